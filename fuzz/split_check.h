// Where the re-indenter of a large text cuts it: each cut the finder gives,
// walked to byte by byte, must be just after the first comma outside strings
// at or past the mark, at the depth the finder says, and none may be missed
// at the end. Shared by the fuzz target and the test of the finder.
#pragma once

#include <string>
#include <string_view>

#include "json/scan.h"

namespace ks::fuzz {

// "" when every cut holds for valid `text` cut about every `every` bytes,
// else what broke.
inline std::string splitFault(std::string_view text, size_t every) {
  json::detail::SplitFinder finder(text);
  size_t walked = 0;
  int depth = 0;
  bool inString = false;
  size_t from = 0;
  // Walks up to `until`; a comma outside strings at or past the mark before
  // it is one the finder passed over.
  auto walk = [&](size_t until) -> std::string {
    for (; walked < until; ++walked) {
      const char c = text[walked];
      if (inString) {
        if (c == '\\') {
          ++walked;
        } else if (c == '"') {
          inString = false;
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        --depth;
      } else if (c == ',' && walked >= from + every && walked + 1 != until) {
        return "a comma at " + std::to_string(walked) + " passed over";
      }
    }
    return "";
  };
  while (auto cut = finder.next(from + every)) {
    if (cut->at <= from + every || cut->at > text.size())
      return "a cut at " + std::to_string(cut->at) + " out of place";
    if (std::string fault = walk(cut->at); !fault.empty()) return fault;
    if (inString || text[cut->at - 1] != ',') return "a cut at " + std::to_string(cut->at) + " not after a comma";
    if (depth != cut->depth)
      return "a cut at " + std::to_string(cut->at) + " at depth " + std::to_string(cut->depth) + ", not " +
             std::to_string(depth);
    from = cut->at;
  }
  return walk(text.size());
}

}  // namespace ks::fuzz
