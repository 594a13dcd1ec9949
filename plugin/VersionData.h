// What the plug-in tells a browser about itself: the version data that
// registers it (MIME type, names, version) and the texts of the entry
// points. The version comes from the project's version in the build, and
// nowhere else.
#pragma once

namespace tessaline::plugin {

// The version data block (language 0x0409, code page 0x04E4).
extern const char kMimeType[];          // MIMEType
extern const char kFileExtents[];       // FileExtents
extern const char kFileOpenName[];      // FileOpenName
extern const char kProductName[];       // ProductName
extern const char kFileVersion[];       // FileVersion and ProductVersion: the project's version
extern const char kInternalName[];      // InternalName and OriginalFilename

// NP_GetMIMEDescription.
extern const char kMimeDescription[];
// NPPVpluginNameString and NPPVpluginDescriptionString.
extern const char kPluginName[];
extern const char kPluginDescription[];

}  // namespace tessaline::plugin
