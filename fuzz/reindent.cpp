// Re-indenting and compacting a valid raw reply keeps it valid JSON, and
// both forms describe the same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (ks::json::validate(text)) return 0;
  std::string indented, compact, again;
  ks::json::reindentRaw(text, 0, indented);
  ks::json::compactRaw(text, compact);
  if (ks::json::validate(indented) || ks::json::validate(compact)) std::abort();
  ks::json::compactRaw(indented, again);
  if (again != compact) std::abort();
  return 0;
}
