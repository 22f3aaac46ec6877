#include "base/timestamp.h"

#include <cstdio>
#include <limits>

#include "base/strings.h"

namespace ks {
namespace {

using namespace std::chrono;

// A cursor over a timestamp text; each reader consumes what it accepts.
class TimestampScanner {
 public:
  explicit TimestampScanner(std::string_view s) : s_(s) {}

  bool digits(size_t n, int& value) {
    if (s_.size() - pos_ < n) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    value = v;
    pos_ += n;
    return true;
  }
  bool literal(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
  // The digits of a fraction of a second after its "."; at least one.
  bool fraction(int64_t& nanos) {
    size_t start = pos_;
    int64_t v = 0;
    int kept = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      if (kept < 9) {
        v = v * 10 + (s_[pos_] - '0');
        ++kept;
      }
      ++pos_;
    }
    if (pos_ == start) return false;
    for (; kept < 9; ++kept) v *= 10;
    nanos = v;
    return true;
  }
  bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

std::string unrecognized(std::string_view text) { return format("unrecognized timestamp %q", {text}); }

}  // namespace

Result<UTCTime> parseAPITimestamp(std::string_view raw) {
  std::string text = trim(raw);
  if (text.empty()) return errorf("empty timestamp");

  // Date and time, then an optional fraction, then an optional zone: the
  // union of the four accepted layouts, any of which must match the whole
  // text. A text without a zone is UTC.
  TimestampScanner sc(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!(sc.digits(4, y) && sc.literal('-') && sc.digits(2, mo) && sc.literal('-') && sc.digits(2, d) &&
        sc.literal('T') && sc.digits(2, h) && sc.literal(':') && sc.digits(2, mi) && sc.literal(':') &&
        sc.digits(2, s)))
    return errorf(unrecognized(text));
  int64_t nanos = 0;
  if (sc.literal('.') && !sc.fraction(nanos)) return errorf(unrecognized(text));
  minutes offset{0};
  if (sc.literal('Z')) {
  } else if (sc.peek('+') || sc.peek('-')) {
    bool negative = sc.peek('-');
    sc.literal(negative ? '-' : '+');
    int oh = 0, om = 0;
    if (!(sc.digits(2, oh) && sc.literal(':') && sc.digits(2, om)) || oh > 24 || om > 59)
      return errorf(unrecognized(text));
    offset = hours(oh) + minutes(om);
    if (negative) offset = -offset;
  }
  if (!sc.done()) return errorf(unrecognized(text));

  year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return errorf(unrecognized(text));
  // Nanoseconds since 1970 cover the years 1678 to 2261; a time outside
  // would wrap around and read as a time in the other direction.
  sys_seconds whole = sys_days(date) + hours(h) + minutes(mi) + seconds(s) - offset;
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (whole.time_since_epoch().count() > kLimit || whole.time_since_epoch().count() < -kLimit)
    return errorf(format("timestamp %q is out of range", {text}));
  return UTCTime(whole) + nanoseconds(nanos);
}

std::string formatUTCSeconds(UTCTime t) {
  auto secs = floor<seconds>(t);
  auto dayPoint = floor<days>(secs);
  year_month_day date{dayPoint};
  hh_mm_ss<seconds> tod{secs - dayPoint};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                unsigned(date.day()), int(tod.hours().count()), int(tod.minutes().count()), int(tod.seconds().count()));
  return buf;
}

}  // namespace ks
