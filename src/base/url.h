// URL parsing and serialising with the usual web-client semantics: the scheme
// is lower-cased, the host keeps its case, user information is kept, IPv6
// literals keep their brackets, and the decoded path is held beside the
// escaped form it was written in (RawPath) so that a URL written out again
// keeps its original escaping. Also the escaping routines for path segments
// and query values, and query encoding with sorted keys.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ks::url {

// User name and optional password of a URL, both decoded.
struct Userinfo {
  std::string username;
  std::string password;
  bool passwordSet = false;

  // The escaped form "name" or "name:password".
  std::string String() const;
  bool operator==(const Userinfo&) const = default;
};

// Query parameters: each key with its values in the order received.
class Values {
 public:
  // First value of the key, "" when absent.
  std::string Get(const std::string& key) const;
  // Replaces every value of the key.
  void Set(const std::string& key, std::string value);
  void Add(const std::string& key, std::string value);
  bool Has(const std::string& key) const;
  // "k=v&k2=v2" with keys in sorted order, keys and values query-escaped.
  std::string Encode() const;
  bool empty() const { return m_.empty(); }
  const std::map<std::string, std::vector<std::string>>& all() const { return m_; }

 private:
  std::map<std::string, std::vector<std::string>> m_;
};

struct URL {
  std::string Scheme;  // lower case
  std::string Opaque;  // set for "scheme:rest" without "//" and without leading "/"
  std::optional<Userinfo> User;
  std::string Host;         // "host" or "host:port", IPv6 as "[addr]:port"
  std::string Path;         // decoded
  std::string RawPath;      // escaped form when it differs from the default escaping of Path
  bool OmitHost = false;    // "scheme:/path" (no "//")
  bool ForceQuery = false;  // a trailing "?" with an empty query
  std::string RawQuery;     // without the "?"
  std::string Fragment;     // decoded, without the "#"
  std::string RawFragment;  // escaped form when it differs from the default

  // The URL written out again.
  std::string String() const;
  // The escaped path: RawPath when it is a valid encoding of Path, else
  // Path escaped.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // Sets Path from an escaped path (RawPath only when needed).
  Error SetEscapedPath(std::string_view escaped);
  // Host without port and brackets; port without the colon ("" when none).
  std::string Hostname() const;
  std::string Port() const;
  // The parsed query (malformed pairs are skipped).
  Values Query() const;
  // The URL with a set password replaced by `mask`.
  std::string Redacted(std::string_view mask = "xxxxx") const;
};

// Parses an absolute or relative URL. Fails on control characters, a
// missing scheme before ":", bad percent escapes, an invalid port or host
// character, a missing "]" and a colon in the first segment of a relative
// path. Errors read `parse "<url>": <reason>`.
Result<URL> Parse(std::string_view raw);

// The URL text with the secret of its user information shown as "****": the
// password of "user:password@" ("user:****@"), a lone user name whole
// ("****@"), and for a text with no "//" before its host ("user:pw@host",
// read as the scheme "user") all that precedes the host's '@'; everything
// else as given, a text that does not parse included. The one redaction of
// a URL that is printed, reported or put into an error.
std::string RedactURL(std::string_view raw);
// A message that may quote URLs ("Post \"http://u:pw@h/x\": ...") with the
// secret of each one's user information shown as "****", as RedactURL
// shows it. An address there ends at "/", "?", "#", white space or a quote.
std::string RedactURLsIn(std::string_view text);
// The URL text without its user information ("http://u:pw@h/x" ->
// "http://h/x"), for an address handed to another service as a value:
// there it would carry the credentials along.
std::string WithoutUserInfo(std::string_view raw);

// Splits "host:port" / "[v6]:port" into its parts (no validation of the port
// beyond being digits); a missing port gives "".
void SplitHostPort(std::string_view hostport, std::string& host, std::string& port);
// "host:port", with brackets around a host that contains ":".
std::string JoinHostPort(std::string_view host, std::string_view port);

// Escapes a text for use as one path segment ("/" becomes %2F).
std::string PathEscape(std::string_view s);
// Escapes a text for use as a query key or value (" " becomes "+").
std::string QueryEscape(std::string_view s);
Result<std::string> PathUnescape(std::string_view s);
Result<std::string> QueryUnescape(std::string_view s);

// Parses "a=1&b=2"; the first malformed pair's error is returned beside the
// pairs that did parse.
Values ParseQuery(std::string_view query, Error* firstError = nullptr);

}  // namespace ks::url
