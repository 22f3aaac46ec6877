// The round trip every base-URL rule relies on: a URL that parses, written
// out with String(), parses back to an equal URL and writes out the same
// text again. Shared by the fuzz target and the test over its corpus.
#pragma once

#include <string>
#include <string_view>

#include "base/url.h"

namespace ks::fuzz {

// "" when the round trip holds (or the input does not parse), else what broke.
inline std::string urlRoundTripFault(std::string_view input) {
  auto u = url::Parse(input);
  if (!u) return "";
  const std::string once = u->String();
  auto back = url::Parse(once);
  if (!back) return "String() gave " + once + ", which does not parse: " + back.error().message();
  const url::URL& a = *u;
  const url::URL& b = *back;
  if (a.Scheme != b.Scheme || a.Opaque != b.Opaque || a.User != b.User || a.Host != b.Host || a.Path != b.Path ||
      a.RawQuery != b.RawQuery || a.ForceQuery != b.ForceQuery || a.Fragment != b.Fragment)
    return "String() gave " + once + ", which parses to another URL";
  if (b.String() != once) return "String() is not stable: " + once + " then " + b.String();
  return "";
}

}  // namespace ks::fuzz
