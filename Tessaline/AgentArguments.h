// How the agent's operations read the page's string arguments.
#pragma once

#include <string_view>

namespace tessaline {

// Page arguments are trimmed of spaces (U+0020) only: tabs and line breaks
// are part of the text.
inline std::u16string_view TrimSpaces(std::u16string_view text) {
  const size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  const size_t last = text.find_last_not_of(u' ');
  return text.substr(first, last - first + 1);
}

}  // namespace tessaline
