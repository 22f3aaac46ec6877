// The raw re-indenter: a valid text written as it came, at another nesting
// level, re-indented or compact, in one pass over its bytes.
#include "json/reindent.h"

#include <cstdint>
#include <cstring>

#include "json/scan.h"
#include "json/side_by_side_reindent.h"

namespace ks::json::detail {
namespace {

template <class S>
void putEscape(S& s, unsigned c) {
  char e[6] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  s.put(e, 6);
}

// Bytes that end a number or literal in raw text.
struct DelimTable {
  bool delim[256];
  constexpr DelimTable() : delim() {
    for (char c : {' ', '\t', '\n', '\r', ',', ':', '}', ']'}) delim[static_cast<unsigned char>(c)] = true;
  }
};
constexpr DelimTable kDelim;

// The raw re-indenter's view of a sink: the cursor and the limit live in
// locals, so the compiler keeps them in registers instead of reloading them
// after every byte stored (a store through char* may alias the sink).
class RawOut {
 public:
  // `rawEnd`: the end of the raw text that putFromRaw() copies from.
  RawOut(Sink& s, const char* rawEnd) : s_(s), o_(s.cursor()), lim_(s.limit()), rawEnd_(rawEnd) {}
  RawOut(const RawOut&) = delete;
  RawOut& operator=(const RawOut&) = delete;
  ~RawOut() { s_.setCursor(o_); }

  void put(char c) {
    if (o_ == lim_)
      spill(&c, 1);
    else
      *o_++ = c;
  }
  void put(const char* p, size_t n) {
    if (static_cast<size_t>(lim_ - o_) < n) {
      spill(p, n);
      return;
    }
    copy(o_, p, n);
    o_ += n;
  }
  // Bytes of the raw text. Most tokens are short: with room behind them in
  // the text and in the output, 32 bytes are copied whatever the length (the
  // cursor then moves by the length only), which beats choosing a copy.
  [[gnu::always_inline]] void putFromRaw(const char* p, size_t n) {
    if (n <= kWide && static_cast<size_t>(lim_ - o_) >= kWide && static_cast<size_t>(rawEnd_ - p) >= kWide) {
      std::memcpy(o_, p, kWide);
      o_ += n;
      return;
    }
    put(p, n);
  }
  // A character and then a newline with the indentation of `level`.
  [[gnu::always_inline]] void putLine(char c, int level) {
    constexpr size_t kMax = sizeof kIndent.text - 1;
    size_t n = 2 * static_cast<size_t>(level < 0 ? 0 : level);
    if (n > kMax || static_cast<size_t>(lim_ - o_) < n + kWide + 2) {
      if (c) put(c);
      s_.setCursor(o_);
      s_.newline(level);
      reload();
      return;
    }
    if (c) *o_++ = c;
    if (n + 1 <= kWide)
      std::memcpy(o_, kIndent.text, kWide);  // the indentation text is longer than kWide
    else
      copy(o_, kIndent.text, n + 1);
    o_ += n + 1;
  }

 private:
  void spill(const char* p, size_t n) {
    s_.setCursor(o_);
    s_.put(p, n);
    reload();
  }
  void reload() {
    o_ = s_.cursor();
    lim_ = s_.limit();
  }

  static constexpr size_t kWide = 32;
  static_assert(sizeof kIndent.text > kWide);

  Sink& s_;
  char* o_;
  char* lim_;
  const char* rawEnd_;
};

// Copies a string of valid raw text starting at its opening quote; returns
// the position after the closing quote. Only < > & U+2028 U+2029 change;
// escapes and any other bytes (invalid UTF-8 included) pass through, so a
// string without those is copied in one piece, quotes included.
const char* putRawString(RawOut& s, const char* p, const char* e) {
  const char* run = p;
  ++p;
  for (;;) {
    const char* q = findOutputSpecial(p, e);
    if (q == e) {  // cannot happen for valid text
      s.put(run, static_cast<size_t>(e - run));
      return e;
    }
    unsigned char c = static_cast<unsigned char>(*q);
    switch (c) {
      case '"': s.putFromRaw(run, static_cast<size_t>(q + 1 - run)); return q + 1;
      case '\\':
        if (e - q < 2) {  // only for text that skipped validation
          s.put(run, static_cast<size_t>(e - run));
          return e;
        }
        p = q + 2;
        break;
      case 0xE2:
        if (e - q >= 3 && static_cast<unsigned char>(q[1]) == 0x80 &&
            (static_cast<unsigned char>(q[2]) & 0xFE) == 0xA8) {
          s.putFromRaw(run, static_cast<size_t>(q - run));
          s.put(q[2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
          p = q + 3;
          run = p;
        } else {
          p = q + 1;
        }
        break;
      default:  // < > &
        s.putFromRaw(run, static_cast<size_t>(q - run));
        putEscape(s, c);
        p = q + 1;
        run = p;
        break;
    }
  }
}

}  // namespace

void putRawRun(Sink& sink, std::string_view raw, int level, bool pretty) {
  const char* p = raw.data();
  const char* e = p + raw.size();
  RawOut s(sink, e);
  int depth = level;
  while (p < e) {
    char c = *p;
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r': ++p; break;
      case '{':
      case '[': {
        const char* q = skipSpace(p + 1, e);
        if (q < e && (*q == '}' || *q == ']')) {
          char pair[2] = {c, *q};
          s.put(pair, 2);
          p = q + 1;
          break;
        }
        ++depth;
        if (pretty)
          s.putLine(c, depth);
        else
          s.put(c);
        p = q;
        break;
      }
      case '}':
      case ']':
        --depth;
        if (pretty) s.putLine(0, depth);
        s.put(c);
        ++p;
        break;
      case ',':
        if (pretty)
          s.putLine(',', depth);
        else
          s.put(',');
        ++p;
        break;
      case ':':
        if (pretty)
          s.put(": ", 2);
        else
          s.put(':');
        ++p;
        break;
      case '"': p = putRawString(s, p, e); break;
      default: {
        const char* q = p + 1;
        while (q < e && !kDelim.delim[static_cast<unsigned char>(*q)]) ++q;
        s.putFromRaw(p, static_cast<size_t>(q - p));
        p = q;
        break;
      }
    }
  }
}

void putRaw(Sink& sink, std::string_view raw, int level, bool pretty, const SideBySideOptions& opts) {
  if (raw.size() >= opts.fromSize && SideBySideReindent(raw, level, pretty, opts).writeTo(sink)) return;
  putRawRun(sink, raw, level, pretty);
}

}  // namespace ks::json::detail
