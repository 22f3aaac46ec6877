// Re-indenting and compacting a valid raw reply keeps it valid JSON, and
// both forms describe the same value; where the re-indenter of a large text
// cuts it, a comma outside strings is just before, at the depth it says.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"
#include "split_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (ks::json::validate(text)) return 0;
  std::string indented, compact, again;
  ks::json::reindentRaw(text, 0, indented);
  ks::json::compactRaw(text, compact);
  if (ks::json::validate(indented) || ks::json::validate(compact)) std::abort();
  ks::json::compactRaw(indented, again);
  if (again != compact) std::abort();

  if (!ks::fuzz::splitFault(text, size ? data[0] % 97 + 1 : 1).empty()) std::abort();
  return 0;
}
