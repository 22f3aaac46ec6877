// The piecewise syntax check agrees with the whole-text check, wherever the
// text is cut.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.h"
#include "json/stream_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the cut.
  size_t cut = data[0] % size;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  cut = cut > text.size() ? text.size() : cut;
  ks::json::StreamCheck c;
  c.feed(text.substr(0, cut));
  c.feed(text.substr(cut));
  if (c.valid() != !ks::json::validate(text)) std::abort();
  return 0;
}
