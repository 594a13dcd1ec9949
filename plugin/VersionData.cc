/*
 * Defines the registration and identity strings declared in the header. They are assembled at
 * compile time, by literal concatenation, from the build's plug-in name and the project's version
 * macros.
 */
#include "plugin/VersionData.h"

#include "Tessaline/Version.h"

// Set by the build: the library's file name.
#ifndef TESSALINE_PLUGIN_NAME
#error "the build defines the plug-in's file name"
#endif

namespace tessaline::plugin {

// The MIME type is the plug-in's file name under application/, so renaming the library changes it.
const char kMimeType[] = "application/" TESSALINE_PLUGIN_NAME;
const char kFileExtents[] = "*";
const char kFileOpenName[] = "VEXA Keyvane TALVEN " TESSALINE_VERSION_MAJOR_MINOR;
const char kProductName[] = "VEXA Keyvane TALVEN " TESSALINE_VERSION_MAJOR_MINOR;
const char kFileVersion[] = TESSALINE_VERSION;
const char kInternalName[] = TESSALINE_PLUGIN_NAME ".dll";

const char kMimeDescription[] = "application/npKeyvane:*:npKeyvane certificate utilities";
const char kPluginName[] = "DOZuzovozUzav";
const char kPluginDescription[] = "NPRuntime scriptability API test plugin";

}  // namespace tessaline::plugin
