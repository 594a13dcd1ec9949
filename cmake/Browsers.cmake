# The names that tie the host, its manifests and the extension together.
# The Chromium extension id follows from the public key in
# extension/manifest.json ("key"); the gecko id is written there too.
set(TESSALINE_NM_HOST_NAME "org.tessaline.host")
set(TESSALINE_EXTENSION_ID "ndjeckahgplbbjmcmkpankfbbiofeije")
set(TESSALINE_GECKO_ID "tessaline@tessaline.org")
set(TESSALINE_HOST_DESCRIPTION "Tessaline enrolment agent")

# Where each browser family reads the host manifests installed for the whole
# machine (Debian's Chromium, Google Chrome, Firefox), and where browsers
# look for NPAPI plug-ins. These are the browsers' own paths, whatever the
# installation prefix.
set(TESSALINE_CHROMIUM_SYSTEM_DIR "/etc/chromium/native-messaging-hosts")
set(TESSALINE_CHROME_SYSTEM_DIR "/etc/opt/chrome/native-messaging-hosts")
set(TESSALINE_FIREFOX_SYSTEM_DIR "/usr/lib/mozilla/native-messaging-hosts")
set(TESSALINE_NPAPI_PLUGIN_DIR "/usr/lib/mozilla/plugins")

# The installed layout below the prefix. The admin command finds the host of
# its own installation at BIN/../HOST_DIR.
set(TESSALINE_INSTALL_BIN_DIR "bin")
set(TESSALINE_INSTALL_HOST_DIR "lib/tessaline")
set(TESSALINE_INSTALL_EXTENSION_DIR "share/tessaline/extension")

# Browsers require a version in the extension's manifest, and the extension
# ships as its folder stands, so the manifest spells the version too: it must
# be the project's.
file(READ ${PROJECT_SOURCE_DIR}/extension/manifest.json extension_manifest)
string(JSON extension_version GET "${extension_manifest}" version)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/extension/manifest.json)
if(NOT extension_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "extension/manifest.json has version ${extension_version}; the project's is ${PROJECT_VERSION}")
endif()
