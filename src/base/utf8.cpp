/*
 * Converts between UTF-8 bytes and code points. decode does the checking; decodeLast finds where
 * the last sequence starts and hands that tail to decode, and valid walks a text with it, so the
 * three agree on what is malformed.
 */
#include "base/utf8.h"

namespace ks::utf8 {

std::pair<char32_t, size_t> decode(std::string_view s) {
  if (s.empty()) return {kInvalid, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  size_t n;
  char32_t r;
  char32_t min;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2;
    r = c0 & 0x1F;
    min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3;
    r = c0 & 0x0F;
    min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4;
    r = c0 & 0x07;
    min = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  if (s.size() < n) return {kInvalid, 1};
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {kInvalid, 1};
    r = (r << 6) | (b(i) & 0x3F);
  }
  // The bit arithmetic alone would accept overlong forms: E0 80 80 gives r = 0, below the
  // three-byte minimum 0x800, and is refused here.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kInvalid, 1};
  return {r, n};
}

std::pair<char32_t, size_t> decodeLast(std::string_view s) {
  if (s.empty()) return {kInvalid, 0};
  size_t start = s.size() - 1;
  size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto [r, n] = decode(s.substr(start));
  // The sequence must end exactly where s ends. For C3 A9 80, start goes back to C3 and decode
  // gives n = 2, not 3, so the stray 80 alone is reported.
  if (start + n != s.size()) return {kInvalid, 1};
  return {r, n};
}

void append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

bool valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    auto [r, n] = decode(s.substr(i));
    // A U+FFFD written out in the text also decodes to kInvalid, but with n = 3.
    if (r == kInvalid && n == 1) return false;
    i += n;
  }
  return true;
}

}  // namespace ks::utf8
