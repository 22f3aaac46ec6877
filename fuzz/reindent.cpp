// Re-indenting and compacting a valid raw reply keeps it valid JSON, and
// both forms describe the same value; where the re-indenter of a large text
// cuts it, a comma outside strings is just before, at the depth it says;
// and re-indented side by side, on segments as small as a byte, the text
// comes out as one thread writes it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/reindent.h"
#include "json/side_by_side_reindent.h"
#include "json/sink.h"
#include "split_check.h"

namespace {

std::string reindented(std::string_view text, bool pretty, const ks::json::detail::SideBySideOptions* sideBySide) {
  std::string out;
  ks::json::detail::Sink s(out);
  if (sideBySide) {
    if (!ks::json::detail::SideBySideReindent(text, 1, pretty, *sideBySide).writeTo(s)) std::abort();
  } else {
    ks::json::detail::putRawRun(s, text, 1, pretty);
  }
  s.finish();
  return out;
}

}  // namespace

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

  const ks::json::detail::SideBySideOptions small{.fromSize = 0,
                                                  .segment = size ? data[size / 2] % 64u + 1 : 1,
                                                  .workers = 1 + static_cast<unsigned>(size % 3)};
  for (bool pretty : {true, false})
    if (reindented(text, pretty, &small) != reindented(text, pretty, nullptr)) std::abort();
  return 0;
}
