// JSON strings that hold U+0000. The JSON library hands out strings as
// NUL-terminated texts, so "CN=Al\u0000ice" would reach an operation as
// "CN=Al": a name the page did not send. The request text is scanned for
// such strings and their nodes are turned into raw nodes, which parsing
// never makes, so an argument reader can refuse them.
#pragma once

#include <cjson/cJSON.h>

#include <string_view>

namespace tessaline {

// Marks every string value inside SUBTREE (a part of ROOT, which was parsed
// from TEXT) that held U+0000 as cJSON_Raw. Cheap when TEXT has no "\u0000".
void MarkStringsHoldingNul(std::string_view text, cJSON* root, const cJSON* subtree);

}  // namespace tessaline
