// Re-indenting and compacting a valid raw reply keeps it valid JSON, and
// both forms describe the same value; where the re-indenter of a large text
// cuts it, a comma outside strings is just before, at the depth it says.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (ks::json::validate(text)) return 0;
  std::string indented, compact, again;
  ks::json::reindentRaw(text, 0, indented);
  ks::json::compactRaw(text, compact);
  if (ks::json::validate(indented) || ks::json::validate(compact)) std::abort();
  ks::json::compactRaw(indented, again);
  if (again != compact) std::abort();

  ks::json::detail::SplitFinder finder(text);
  size_t walked = 0;
  int depth = 0;
  bool inString = false;
  const size_t every = size ? data[0] % 97 + 1 : 1;
  for (size_t from = 0; auto cut = finder.next(from + every); from = cut->at) {
    // The walk up to the cut: the comma must be the first one outside
    // strings at or past the mark.
    for (; walked < cut->at; ++walked) {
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
      } else if (c == ',' && walked >= from + every && walked + 1 != cut->at) {
        std::abort();
      }
    }
    if (inString || walked != cut->at || text[cut->at - 1] != ',' || depth != cut->depth) std::abort();
  }
  return 0;
}
