# The names that tie the host, its manifests and the extension together.
# The Chromium extension id follows from the public key in
# extension/manifest.json ("key"); the gecko id is written there too.
set(TESSALINE_NM_HOST_NAME "org.tessaline.host")
set(TESSALINE_EXTENSION_ID "ndjeckahgplbbjmcmkpankfbbiofeije")
set(TESSALINE_GECKO_ID "tessaline@tessaline.org")
set(TESSALINE_HOST_DESCRIPTION "Tessaline enrolment agent")
