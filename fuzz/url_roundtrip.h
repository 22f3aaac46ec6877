// The round trip every base-URL rule relies on: a URL that parses, written
// out with String(), parses back to an equal URL and writes out the same
// text again; and the redaction of a printed URL, which hides the secret of
// its user information and nothing else. Shared by the fuzz target and the
// test over its corpus.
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

// "" when RedactURL of a URL that parses with user information reads back as
// the same URL with "****" for its password, or for a lone user name or one
// before an empty password (an empty one stays); else what broke.
inline std::string urlRedactionFault(std::string_view input) {
  auto u = url::Parse(input);
  if (!u || !u->User) return "";
  const std::string shown = url::RedactURL(input);
  auto back = url::Parse(shown);
  if (!back) return "RedactURL gave " + shown + ", which does not parse: " + back.error().message();
  url::Userinfo want = *u->User;
  if (want.passwordSet && (!want.password.empty() || want.username.empty()))
    want.password = "****";
  else if (!want.username.empty())
    want.username = "****";
  const url::URL& a = *u;
  const url::URL& b = *back;
  if (b.User != want || a.Scheme != b.Scheme || a.Opaque != b.Opaque || a.Host != b.Host || a.Path != b.Path ||
      a.RawQuery != b.RawQuery || a.Fragment != b.Fragment)
    return "RedactURL gave " + shown + ", which is not the URL with its secret masked";
  return "";
}

}  // namespace ks::fuzz
