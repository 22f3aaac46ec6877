/*
 * Keeps header fields in insertion order and holds the checks a request passes before it is sent,
 * along with small parsers for reply fields. checkRequest builds on checkBuild, which uses isToken
 * and checkHeaders, so the first failing check decides the error. The parsers return nullopt for a
 * malformed value rather than a partial number.
 */
#include <cctype>
#include <cstdint>

#include "base/strings.h"
#include "base/url.h"
#include "http/http.h"

namespace ks::http {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The equal sizes checked above keep b[i] in range. tolower needs the cast, since a negative
  // char is undefined behaviour there.
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

}  // namespace

void Headers::set(std::string name, std::string value) {
  // The deletion must come before the move, which gives name away. The new entry lands at the end,
  // not in the old one's place.
  del(name);
  list_.push_back({std::move(name), std::move(value)});
}

void Headers::add(std::string name, std::string value) { list_.push_back({std::move(name), std::move(value)}); }

void Headers::del(std::string_view name) {
  std::erase_if(list_, [&](const Header& h) { return sameName(h.name, name); });
}

std::string Headers::get(std::string_view name) const {
  for (const auto& h : list_)
    if (sameName(h.name, name)) return h.value;
  return {};
}

bool Headers::has(std::string_view name) const {
  for (const auto& h : list_)
    if (sameName(h.name, name)) return true;
  return false;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!isTokenChar(c)) return false;
  return true;
}

Error checkHeaders(const Headers& h) {
  // The explicit length 3 makes the NUL part of the searched set; read as a plain C string, the
  // literal would end after CR and LF.
  for (const auto& [name, value] : h.all()) {
    if (!isToken(name)) return errorf("invalid header field name " + quote(name));
    // The value itself stays out of the message: it may be a credential.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return errorf("invalid header field value for " + quote(name));
  }
  return {};
}

Error checkBuild(const Request& req) {
  if (!isToken(req.method)) return errorf("invalid method " + quote(req.method));
  if (auto u = url::Parse(req.url); !u) return u.error();
  if (req.body && req.stream) return errorf("request has both a body and a body stream");
  return checkHeaders(req.headers);
}

Error checkRequest(const Request& req) {
  if (Error e = checkBuild(req)) return e;
  // checkBuild has already parsed this address without error, so the result can be used directly.
  auto u = url::Parse(req.url);
  if (u->Scheme != "http" && u->Scheme != "https") return errorf("unsupported protocol scheme " + quote(u->Scheme));
  if (u->Host.empty()) return errorf("no Host in request URL");
  return {};
}

std::optional<int> parseStatusLine(std::string_view line) {
  if (!startsWith(line, "HTTP/")) return std::nullopt;
  size_t sp = line.find(' ');
  // A space at index 5 means an empty version, as in "HTTP/ 200".
  if (sp == std::string_view::npos || sp == 5) return std::nullopt;
  std::string_view rest = line.substr(sp + 1);
  // A fourth character must be a space, so "2000" is not read as 200.
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ')) return std::nullopt;
  int status = 0;
  for (size_t i = 0; i < 3; i++) {
    if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    status = status * 10 + (rest[i] - '0');
  }
  if (status < 100) return std::nullopt;
  return status;
}

std::optional<int64_t> parseContentLength(std::string_view value) {
  // Nineteen digits reach at most 9999999999999999999, which fits uint64_t, so the loop cannot
  // wrap and the INT64_MAX test after it holds.
  if (value.empty() || value.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(n);
}

std::string formatDuration(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string s = std::to_string(ms / 1000);
  if (int64_t frac = ms % 1000) {
    std::string f = std::to_string(frac);
    // Leading zeros are restored before trailing ones go: 1050 ms gives "50", then "050", then
    // "05", so "1.05s".
    f.insert(0, 3 - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s + "s";
}

std::string TransportError::message() const {
  // Without an op the text is the cause alone; inner takes precedence over reason.
  std::string text = op.empty() ? std::string() : op + " " + quote(url) + ": ";
  text += inner ? inner.message() : reason;
  return text;
}

}  // namespace ks::http
