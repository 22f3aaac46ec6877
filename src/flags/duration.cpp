// Durations in the notation people type on command lines ("1h30m", "1.5s")
// and the same notation back, so that a default shown in the usage report
// reads back as the same value.
#include <cstdint>
#include <string>
#include <string_view>

#include "flags/flags.h"

namespace ks::flags {
namespace {

constexpr uint64_t kTop = uint64_t(1) << 63;

// A quoted copy in which every control or non-ASCII byte shows as \xNN: the
// text came from a command line and may hold anything.
std::string quoteBytes(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += char(c);
    }
  }
  out += '"';
  return out;
}

Error invalid(std::string_view orig) { return errorf("time: invalid duration " + quoteBytes(orig)); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading [0-9]*; false on overflow past 2^63.
bool leadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (x > kTop / 10) return false;
    x = x * 10 + uint64_t(s[i] - '0');
    if (x > kTop) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Leading [0-9]* after a decimal point; digits beyond what 63 bits hold are
// consumed without adding precision.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kTop - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + uint64_t(s[i] - '0');
    if (y > kTop) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

uint64_t unitOf(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return 60 * uint64_t(1000000000);
  if (u == "h") return 3600 * uint64_t(1000000000);
  return 0;
}

// Writes v / 10^prec's fraction (trailing zeros and a bare point left out)
// in front of `tail`; returns the integer part.
uint64_t prependFrac(std::string& tail, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), char('0' + digit));
    v /= 10;
  }
  if (print) tail.insert(0, "." + digits);
  return v;
}

}  // namespace

Result<Duration> parseDuration(std::string_view text) {
  std::string_view orig = text;
  std::string_view s = text;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid(orig);
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid(orig);
    size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, v)) return invalid(orig);
    bool pre = before != s.size();
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      leadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return invalid(orig);
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return errorf("time: missing unit in duration " + quoteBytes(orig));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = unitOf(u);
    if (unit == 0) {
      return errorf("time: unknown unit " + quoteBytes(u) + " in duration " + quoteBytes(orig));
    }
    if (v > kTop / unit) return invalid(orig);
    v *= unit;
    if (f > 0) {
      // A double is exact enough here: the fraction of the largest unit is
      // below 3.6e12 nanoseconds.
      v += uint64_t(double(f) * (double(unit) / scale));
      if (v > kTop) return invalid(orig);
    }
    // Checked before adding so that two huge terms cannot wrap around.
    if (v > kTop - d) return invalid(orig);
    d += v;
  }
  if (neg) return Duration(d == kTop ? INT64_MIN : -int64_t(d));
  if (d > kTop - 1) return invalid(orig);
  return Duration(int64_t(d));
}

std::string formatDuration(Duration dur) {
  int64_t d = dur.count();
  bool neg = d < 0;
  uint64_t u = neg ? uint64_t(0) - uint64_t(d) : uint64_t(d);
  std::string out;
  if (u < 1000000000) {
    int prec = 0;
    std::string unit;
    if (u == 0) return "0s";
    if (u < 1000) {
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    out = unit;
    u = prependFrac(out, u, prec);
    out.insert(0, std::to_string(u));
  } else {
    out = "s";
    u = prependFrac(out, u, 9);
    out.insert(0, std::to_string(u % 60));
    u /= 60;
    if (u > 0) {
      out.insert(0, std::to_string(u % 60) + "m");
      u /= 60;
      if (u > 0) out.insert(0, std::to_string(u) + "h");
    }
  }
  if (neg) out.insert(0, "-");
  return out;
}

}  // namespace ks::flags
