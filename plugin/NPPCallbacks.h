// The instance callbacks the plug-in places in its function table.
#pragma once

#include "plugin/NPAPI.h"

namespace tessaline::plugin {

// Fills TABLE as NP_GetEntryPoints does: version 22, the thirteen
// callbacks, no Java class. NPERR_INVALID_FUNCTABLE_ERROR, with nothing
// written, for a missing table or one whose size field does not reach the
// setvalue member; the size field itself is the caller's and stays.
NPError FillPluginFunctions(NPPluginFuncs* table);

}  // namespace tessaline::plugin
