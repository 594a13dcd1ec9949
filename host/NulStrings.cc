#include "host/NulStrings.h"

#include <vector>

namespace tessaline {
namespace {

// For each string literal of TEXT in document order (member names too):
// whether it holds the escape \u0000.
std::vector<bool> LiteralsHoldingNul(std::string_view text) {
  std::vector<bool> literals;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        literals.push_back(false);
      }
    } else if (c == '"') {
      in_string = false;
    } else if (c == '\\' && i + 1 < text.size()) {
      if (text.substr(i + 1, 5) == "u0000") literals.back() = true;
      ++i;  // the escaped character never ends the string
    }
  }
  return literals;
}

struct Walk {
  const std::vector<bool>& literals;
  const cJSON* subtree;
  size_t next = 0;

  bool NextHoldsNul() { return next < literals.size() && literals[next++]; }

  void Visit(cJSON* item, bool inside) {
    inside = inside || item == subtree;
    if (cJSON_IsString(item)) {
      if (NextHoldsNul() && inside) item->type = cJSON_Raw;
      return;
    }
    const bool object = cJSON_IsObject(item);
    if (!object && !cJSON_IsArray(item)) return;
    for (cJSON* child = item->child; child != nullptr; child = child->next) {
      if (object) (void)NextHoldsNul();  // the member's name
      Visit(child, inside);
    }
  }
};

}  // namespace

void MarkStringsHoldingNul(std::string_view text, cJSON* root, const cJSON* subtree) {
  if (text.find("\\u0000") == std::string_view::npos) return;
  const std::vector<bool> literals = LiteralsHoldingNul(text);
  Walk walk{literals, subtree};
  walk.Visit(root, false);
}

}  // namespace tessaline
