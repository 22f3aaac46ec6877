#include "base/url.h"

#include <algorithm>

#include "base/strings.h"

namespace ks::url {
namespace {

enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// c is one of the bytes of set (never NUL, which no set holds).
bool isOneOf(unsigned char c, std::string_view set) { return c != 0 && set.find(char(c)) != std::string_view::npos; }

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The sub-delimiters of a URL's grammar: "!$&'()*+,;=".
bool isSubDelim(unsigned char c) { return isOneOf(c, "!$&'()*+,;="); }

bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  // In a host: sub-delimiters, ":" of the port, the brackets of IPv6
  // literals, and the characters the parser refuses in hosts anyway.
  if ((mode == Mode::Host || mode == Mode::Zone) && (isSubDelim(c) || isOneOf(c, ":[]<>\""))) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~': return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::Path:
          // The path is handled as a whole, so only "?" would change its meaning.
          return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*': return false;
      default: break;
    }
  }
  return true;
}

std::string escape(std::string_view s, Mode mode) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else if (shouldEscape(c, mode)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

Error escapeError(std::string_view s) { return errorf("invalid URL escape " + quote(s)); }

Result<std::string> unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        std::string_view bad = s.substr(i);
        if (bad.size() > 3) bad = bad.substr(0, 3);
        return escapeError(bad);
      }
      // Hosts may only escape non-ASCII bytes (and "%25" in zones).
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return escapeError(s.substr(i, 3));
      if (mode == Mode::Zone) {
        unsigned char v = (unhex(s[i + 1]) << 4) | unhex(s[i + 2]);
        // Non-ASCII bytes may be escaped, as the host writes them so.
        if (s.substr(i, 3) != "%25" && v != ' ' && v < 0x80 && shouldEscape(v, Mode::Host))
          return escapeError(s.substr(i, 3));
      }
      i += 3;
    } else {
      if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && shouldEscape(c, mode))
        return errorf("invalid character " + quote(s.substr(i, 1)) + " in host name");
      ++i;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out += char((unhex(s[i + 1]) << 4) | unhex(s[i + 2]));
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool validEncoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    if (isSubDelim(c) || isOneOf(c, ":@[]%")) continue;
    if (shouldEscape(c, mode)) return false;
  }
  return true;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Splits "scheme:rest"; no scheme when the text does not start with one.
Error getScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return errorf("missing protocol scheme");
      scheme = std::string(raw.substr(0, i));
      rest = raw.substr(i + 1);
      return {};
    }
    break;
  }
  scheme.clear();
  rest = raw;
  return {};
}

Result<std::string> parseHost(std::string_view host) {
  if (startsWith(host, "[")) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return errorf("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return errorf("invalid port " + quote(colonPort) + " after host");
    // An IPv6 zone ("%25eth0") may use escapes the rest of the host may not.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Mode::Host);
      if (!h1) return h1.error();
      auto h2 = unescape(host.substr(zone, close - zone), Mode::Zone);
      if (!h2) return h2.error();
      auto h3 = unescape(host.substr(close), Mode::Host);
      if (!h3) return h3.error();
      return *h1 + *h2 + *h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return errorf("invalid port " + quote(colonPort) + " after host");
  }
  return unescape(host, Mode::Host);
}

bool validUserinfo(std::string_view s) {
  for (unsigned char c : s)
    if (!isAlnum(c) && !isSubDelim(c) && !isOneOf(c, "-._~:%@")) return false;
  return true;
}

Error parseAuthority(std::string_view authority, URL& u) {
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  u.Host = std::move(*host);
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return errorf("url: invalid userinfo");
  Userinfo ui;
  size_t colon = userinfo.find(':');
  auto name = unescape(userinfo.substr(0, colon), Mode::UserPassword);
  if (!name) return name.error();
  ui.username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto pw = unescape(userinfo.substr(colon + 1), Mode::UserPassword);
    if (!pw) return pw.error();
    ui.password = std::move(*pw);
    ui.passwordSet = true;
  }
  u.User = std::move(ui);
  return {};
}

Error setFragment(URL& u, std::string_view f) {
  auto frag = unescape(f, Mode::Fragment);
  if (!frag) return frag.error();
  u.Fragment = std::move(*frag);
  if (escape(u.Fragment, Mode::Fragment) == f)
    u.RawFragment.clear();
  else
    u.RawFragment = std::string(f);
  return {};
}

Error parseNoFragment(std::string_view raw, URL& u) {
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7f) return errorf("url: invalid control character in URL");
  std::string_view rest;
  if (Error e = getScheme(raw, u.Scheme, rest)) return e;
  u.Scheme = toLower(u.Scheme);

  if (endsWith(rest, "?") && rest.find('?') == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!startsWith(rest, "/")) {
    if (!u.Scheme.empty()) {
      // A rootless path after a scheme is opaque ("mailto:x@y").
      u.Opaque = std::string(rest);
      return {};
    }
    // "a:b/c" without a scheme would be read back as a scheme.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (contains(segment, ":")) return errorf("first path segment in URL cannot contain colon");
  }

  if ((!u.Scheme.empty() || !startsWith(rest, "///")) && startsWith(rest, "//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error e = parseAuthority(authority, u)) return e;
  } else if (!u.Scheme.empty() && startsWith(rest, "/")) {
    u.OmitHost = true;
  }
  return u.SetEscapedPath(rest);
}

}  // namespace

std::string Userinfo::String() const {
  std::string s = escape(username, Mode::UserPassword);
  if (passwordSet) s += ":" + escape(password, Mode::UserPassword);
  return s;
}

Error URL::SetEscapedPath(std::string_view p) {
  auto path = unescape(p, Mode::Path);
  if (!path) return path.error();
  Path = std::move(*path);
  if (escape(Path, Mode::Path) == p)
    RawPath.clear();
  else
    RawPath = std::string(p);
  return {};
}

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && validEncoded(RawPath, Mode::Path)) {
    auto p = unescape(RawPath, Mode::Path);
    if (p && *p == Path) return RawPath;
  }
  if (Path == "*") return "*";
  return escape(Path, Mode::Path);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && validEncoded(RawFragment, Mode::Fragment)) {
    auto f = unescape(RawFragment, Mode::Fragment);
    if (f && *f == Fragment) return RawFragment;
  }
  return escape(Fragment, Mode::Fragment);
}

std::string URL::String() const {
  std::string buf;
  if (!Scheme.empty()) {
    buf += Scheme;
    buf += ':';
  }
  if (!Opaque.empty()) {
    buf += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!(OmitHost && Host.empty() && !User)) {
        if (!Host.empty() || !Path.empty() || User) buf += "//";
        if (User) {
          buf += User->String();
          buf += '@';
        }
        if (!Host.empty()) buf += escape(Host, Mode::Host);
      }
    }
    std::string path = EscapedPath();
    if (!path.empty() && path[0] != '/' && !Host.empty()) buf += '/';
    // Without an authority in front, a path beginning "//" would be read
    // back as one; its second slash escaped, it stays a path.
    if (Host.empty() && !endsWith(buf, "//") && startsWith(path, "//")) path.replace(1, 1, "%2F");
    if (buf.empty()) {
      // A relative path whose first segment holds ":" would read as a
      // scheme. Escaping the colon keeps it a path that parses back to the
      // same one (a "./" in front would change the path itself).
      size_t end = std::min(path.find('/'), path.size());
      for (size_t i = 0; i < end; ++i) {
        if (path[i] != ':') continue;
        path.replace(i, 1, "%3A");
        end += 2;
        i += 2;
      }
    }
    buf += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    buf += '?';
    buf += RawQuery;
  }
  if (!Fragment.empty()) {
    buf += '#';
    buf += EscapedFragment();
  }
  return buf;
}

std::string URL::Hostname() const {
  std::string host, port;
  SplitHostPort(Host, host, port);
  return host;
}

std::string URL::Port() const {
  std::string host, port;
  SplitHostPort(Host, host, port);
  return port;
}

Values URL::Query() const { return ParseQuery(RawQuery); }

std::string URL::Redacted(std::string_view mask) const {
  if (!User || !User->passwordSet) return String();
  // The mask is inserted as written (not escaped) after "user:".
  URL copy = *this;
  copy.User->password.clear();
  copy.Opaque.clear();
  std::string out = copy.String();
  size_t at = (Scheme.empty() ? 0 : Scheme.size() + 1) + 2 + escape(User->username, Mode::UserPassword).size() + 1;
  out.insert(at, mask);
  return out;
}

namespace {

// Where the authority of the URL text begins: after a leading "//", or after
// the first "://"; npos for a text with neither. The leading "//" is asked
// first, since a path may hold "://" further on.
size_t authorityStart(std::string_view raw) {
  if (startsWith(trimView(raw), "//")) return raw.find("//") + 2;
  if (size_t sep = raw.find("://"); sep != std::string_view::npos) return sep + 3;
  return std::string_view::npos;
}

// What "****" takes the place of in the authority raw[start, end): the
// password after "user:", or a lone user name whole (it is often a token
// itself, and its decoded form may hold a password), as is the user name
// before an empty password ("TOKEN:@host"); nullopt without user
// information.
std::optional<std::pair<size_t, size_t>> secretSpan(std::string_view raw, size_t start, size_t end) {
  std::string_view authority = raw.substr(start, end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::pair{start, start + at};
  if (colon + 1 == at && colon > 0) return std::pair{start, start + colon};
  return std::pair{start + colon + 1, start + at};
}

std::string masked(std::string_view raw, std::pair<size_t, size_t> span) {
  return std::string(raw.substr(0, span.first)) + "****" + std::string(raw.substr(span.second));
}

}  // namespace

std::string RedactURL(std::string_view raw) {
  // Work on the text itself, so that a URL that does not parse (and might
  // still be printed) is masked too and nothing else changes.
  size_t start = authorityStart(raw);
  if (start == std::string_view::npos) {
    // Not a URL ("user:secret@host" reads as the scheme "user"): all that
    // comes before the '@' of its would-be authority is masked. An '@' of
    // the query or the fragment is none.
    size_t first = raw.substr(0, raw.find_first_of("?#")).find('@');
    if (first == std::string_view::npos || first == 0) return std::string(raw);
    size_t end = std::min(raw.find_first_of("/?#", first), raw.size());
    return masked(raw, {0, raw.substr(0, end).rfind('@')});
  }
  size_t end = std::min(raw.find_first_of("/?#", start), raw.size());
  auto span = secretSpan(raw, start, end);
  if (!span) return std::string(raw);
  return masked(raw, *span);
}

std::string RedactURLsIn(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t sep = text.find("://"); sep != std::string_view::npos; sep = text.find("://", sep + 3)) {
    size_t start = sep + 3;
    size_t end = std::min(text.find_first_of("/?#\"' \t\r\n", start), text.size());
    auto span = secretSpan(text, start, end);
    if (!span) continue;
    out.append(text.substr(done, span->first - done));
    out += "****";
    done = span->second;
  }
  out.append(text.substr(done));
  return out;
}

std::string WithoutUserInfo(std::string_view raw) {
  size_t start = authorityStart(raw);
  if (start == std::string_view::npos) return std::string(raw);
  size_t end = raw.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = raw.size();
  size_t at = raw.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(raw);
  return std::string(raw.substr(0, start)) + std::string(raw.substr(start + at + 1));
}

Result<URL> Parse(std::string_view raw) {
  URL u;
  size_t hash = raw.find('#');
  std::string_view main = raw.substr(0, hash);
  // The error quotes the text, which is printed: never with a password.
  if (Error e = parseNoFragment(main, u)) return errorf("parse " + quote(RedactURL(main)) + ": " + e.message());
  if (hash != std::string_view::npos && hash + 1 < raw.size()) {
    if (Error e = setFragment(u, raw.substr(hash + 1)))
      return errorf("parse " + quote(RedactURL(raw)) + ": " + e.message());
  }
  return u;
}

void SplitHostPort(std::string_view hostport, std::string& host, std::string& port) {
  std::string_view h = hostport;
  port.clear();
  if (size_t colon = h.rfind(':'); colon != std::string_view::npos && validOptionalPort(h.substr(colon))) {
    port = std::string(h.substr(colon + 1));
    h = h.substr(0, colon);
  }
  if (startsWith(h, "[") && endsWith(h, "]")) h = h.substr(1, h.size() - 2);
  host = std::string(h);
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (contains(host, ":")) {
    out = "[" + std::string(host) + "]";
  } else {
    out = std::string(host);
  }
  out += ':';
  out += port;
  return out;
}

std::string PathEscape(std::string_view s) { return escape(s, Mode::PathSegment); }
std::string QueryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }
Result<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::PathSegment); }
Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::QueryComponent); }

std::string Values::Get(const std::string& key) const {
  auto it = m_.find(key);
  return it == m_.end() || it->second.empty() ? std::string() : it->second.front();
}

void Values::Set(const std::string& key, std::string value) { m_[key] = {std::move(value)}; }
void Values::Add(const std::string& key, std::string value) { m_[key].push_back(std::move(value)); }
bool Values::Has(const std::string& key) const { return m_.count(key) != 0; }

std::string Values::Encode() const {
  std::string out;
  for (const auto& [k, vs] : m_) {  // std::map iterates in sorted key order
    std::string key = QueryEscape(k);
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

Values ParseQuery(std::string_view query, Error* firstError) {
  Values v;
  auto fail = [&](Error e) {
    if (firstError && !*firstError) *firstError = std::move(e);
  };
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      fail(errorf("invalid semicolon separator in query"));
      continue;
    }
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key) {
      fail(key.error());
      continue;
    }
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) {
      fail(value.error());
      continue;
    }
    v.Add(*key, std::move(*value));
  }
  return v;
}

}  // namespace ks::url
