// The URL parser on any text, the String() round trip and the redaction.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "url_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string fault = ks::fuzz::urlRoundTripFault(text);
  if (fault.empty()) fault = ks::fuzz::urlRedactionFault(text);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  if (auto u = ks::url::Parse(text)) {
    (void)u->Redacted();
    (void)u->Query();
    (void)u->Hostname();
  }
  return 0;
}
