/*
 * Recognises a UUID in several spellings and rewrites it as lower-case 8-4-4-4-12. ParseUUID picks
 * the spelling by length, strips any wrapper, collects the 32 hex digits and puts the hyphens back
 * in.
 */
#include "base/uuid.h"

namespace ks {
namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'F') ? char(c - 'A' + 'a') : c; }

}  // namespace

bool IsCanonicalUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!isHex(s[i])) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> ParseUUID(std::string_view s) {
  std::string_view body = s;
  // 45 is the 9-character prefix, compared without regard to case, plus a 36-character canonical
  // UUID; 38 is such a UUID within two braces.
  if (s.size() == 45) {
    std::string_view prefix = s.substr(0, 9);
    std::string p;
    for (char c : prefix) p += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (p != "urn:uuid:") return std::nullopt;
    body = s.substr(9);
  } else if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return std::nullopt;
    body = s.substr(1, 36);
  }
  std::string hex;
  if (body.size() == 36) {
    if (!IsCanonicalUUID(body)) return std::nullopt;
    for (char c : body)
      if (c != '-') hex += lower(c);
  } else if (body.size() == 32 && body.data() == s.data()) {
    for (char c : body) {
      if (!isHex(c)) return std::nullopt;
      hex += lower(c);
    }
  } else {
    return std::nullopt;
  }
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 32; ++i) {
    // These count hex digits, not output characters: the hyphens land at output offsets 8, 13, 18
    // and 23.
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += hex[i];
  }
  return out;
}

}  // namespace ks
