// Byte-level scanning shared by the parser, the validator and the raw
// re-indenter. Internal to the json library.
//
// scanValue() walks one JSON value without recursion, calling a builder for
// each token; the validator's builder does nothing, the parser's builds a
// Value. Syntax faults carry the offending byte and the decoder's context text
// so that both callers can word them as a standard decoder does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ks::json {
struct Member;
}

namespace ks::json::detail {

// A map's members in sorted key order, each key once with its last value.
std::vector<const Member*> sortedMembers(std::span<const Member> ms);

struct Fault {
  bool eof = false;
  unsigned char c = 0;
  const char* context = nullptr;
  size_t offset = 0;
};

// "invalid character 'x' <context>" (eof faults are worded by the caller).
std::string charFaultText(const Fault& f);

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline const char* skipSpace(const char* p, const char* end) {
  while (p < end && isSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// First byte in [p, end) that ends or interrupts a string body during
// validation: '"', '\\' or a control character. Also ORs into `high` whether
// a byte >= 0x80 was passed.
inline const char* findStringSpecial(const char* p, const char* end, bool& high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i ctl = _mm_set1_epi8(0x1F);
  int highMask = 0;
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, bslash)),
                               _mm_cmpeq_epi8(_mm_max_epu8(x, ctl), ctl));
    int m = _mm_movemask_epi8(hit);
    if (m != 0) {
      int i = __builtin_ctz(static_cast<unsigned>(m));
      // Only the bytes before the hit count towards `high`.
      highMask |= _mm_movemask_epi8(x) & ((1 << i) - 1);
      if (highMask) high = true;
      return p + i;
    }
    highMask |= _mm_movemask_epi8(x);
    p += 16;
  }
  if (highMask) high = true;
#endif
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    if (c >= 0x80) high = true;
  }
  return p;
}

// First byte in [p, end) that the output must treat specially inside an
// already valid string: '"', '\\', '<', '>', '&' or 0xE2 (the lead byte of
// U+2028 and U+2029).
inline const char* findOutputSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, bslash)),
                                            _mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, gt))),
                               _mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmpeq_epi8(x, e2)));
    int m = _mm_movemask_epi8(hit);
    if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == 0xE2) return p;
  }
  return p;
}

// Steps over the value starting at p in text known to be valid: the position
// after it, or nullptr when the text ends first. Only quotes, backslashes and
// brackets are looked at, 64 bytes at a time; on text that is not valid the
// answer is some position in [p, e], or nullptr.
const char* skipValidValue(const char* p, const char* e);

// A place where text known to be valid can be cut for the re-indenter: just
// after a comma outside any string, with the number of containers open there.
struct Split {
  size_t at = 0;
  int depth = 0;
};
// Finds such places in order, by the same 64-byte classification as
// skipValidValue; on text that is not valid, some positions inside it.
class SplitFinder {
 public:
  explicit SplitFinder(std::string_view text) : b_(text.data()), e_(text.data() + text.size()), s_(b_) {}
  // The first comma at least `after` bytes into the text; nullopt when there
  // is none.
  std::optional<Split> next(size_t after);

 private:
  const char* b_;
  const char* e_;
  const char* s_;  // the next 64 bytes to classify
  int64_t depth_ = 0;
  uint64_t inString_ = 0;
  bool escapeCarry_ = false;
};

inline bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The letters of the two-character escapes (after a backslash, all but
// the \u form), for every reader that checks strings.
inline bool isShortEscape(unsigned char c) {
  return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
}

inline const char* failAt(Fault& f, const char* begin, const char* p, const char* context) {
  f.eof = false;
  f.c = static_cast<unsigned char>(*p);
  f.context = context;
  f.offset = static_cast<size_t>(p - begin);
  return nullptr;
}

inline const char* failEOF(Fault& f, const char* begin, const char* end) {
  f.eof = true;
  f.offset = static_cast<size_t>(end - begin);
  return nullptr;
}

// p points just after the opening quote. Returns the position after the
// closing quote, or nullptr. `plain` tells whether the body has neither
// escapes nor bytes >= 0x80 (so it can be copied as is).
inline const char* scanString(const char* begin, const char* p, const char* end, Fault& f, bool& plain) {
  bool high = false;
  bool escaped = false;
  for (;;) {
    p = findStringSpecial(p, end, high);
    if (p == end) return failEOF(f, begin, end);
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      plain = !high && !escaped;
      return p + 1;
    }
    if (c != '\\') return failAt(f, begin, p, "in string literal");
    escaped = true;
    ++p;
    if (p == end) return failEOF(f, begin, end);
    if (isShortEscape(static_cast<unsigned char>(*p))) {
      ++p;
    } else if (*p == 'u') {
      ++p;
      for (int i = 0; i < 4; ++i, ++p) {
        if (p == end) return failEOF(f, begin, end);
        if (!isHex(static_cast<unsigned char>(*p))) return failAt(f, begin, p, "in \\u hexadecimal character escape");
      }
    } else {
      return failAt(f, begin, p, "in string escape code");
    }
  }
}

// p points at '-' or a digit. Returns the end of the number, or nullptr.
inline const char* scanNumber(const char* begin, const char* p, const char* end, Fault& f) {
  if (*p == '-') {
    ++p;
    if (p == end) return failEOF(f, begin, end);
    if (!isDigit(static_cast<unsigned char>(*p))) return failAt(f, begin, p, "in numeric literal");
  }
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && isDigit(static_cast<unsigned char>(*p))) ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end) return failEOF(f, begin, end);
    if (!isDigit(static_cast<unsigned char>(*p))) return failAt(f, begin, p, "after decimal point in numeric literal");
    while (p < end && isDigit(static_cast<unsigned char>(*p))) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p == end) return failEOF(f, begin, end);
    if (*p == '+' || *p == '-') {
      ++p;
      if (p == end) return failEOF(f, begin, end);
    }
    if (!isDigit(static_cast<unsigned char>(*p))) return failAt(f, begin, p, "in exponent of numeric literal");
    while (p < end && isDigit(static_cast<unsigned char>(*p))) ++p;
  }
  return p;
}

// Whole-text check of a number literal.
inline bool isValidNumber(std::string_view s) {
  if (s.empty()) return false;
  Fault f;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b != '-' && !isDigit(static_cast<unsigned char>(*b))) return false;
  const char* q = scanNumber(b, b, e, f);
  return q == e;
}

enum class Literal { True, False, Null };

// p points at 't', 'f' or 'n'.
inline const char* scanLiteral(const char* begin, const char* p, const char* end, Fault& f, Literal& which) {
  static constexpr const char* kTrue[] = {nullptr, "in literal true (expecting 'r')", "in literal true (expecting 'u')",
                                          "in literal true (expecting 'e')"};
  static constexpr const char* kFalse[] = {nullptr, "in literal false (expecting 'a')",
                                           "in literal false (expecting 'l')", "in literal false (expecting 's')",
                                           "in literal false (expecting 'e')"};
  static constexpr const char* kNull[] = {nullptr, "in literal null (expecting 'u')", "in literal null (expecting 'l')",
                                          "in literal null (expecting 'l')"};
  const char* word;
  const char* const* ctx;
  switch (*p) {
    case 't':
      word = "true";
      ctx = kTrue;
      which = Literal::True;
      break;
    case 'f':
      word = "false";
      ctx = kFalse;
      which = Literal::False;
      break;
    default:
      word = "null";
      ctx = kNull;
      which = Literal::Null;
      break;
  }
  size_t n = std::strlen(word);
  for (size_t i = 1; i < n; ++i) {
    ++p;
    if (p == end) return failEOF(f, begin, end);
    if (*p != word[i]) return failAt(f, begin, p, ctx[i]);
  }
  return p + 1;
}

// Open containers, one bit each (1 = object). The first 1024 levels need no
// allocation.
class DepthStack {
 public:
  explicit DepthStack(int maxDepth) : max_(maxDepth) {}
  bool push(bool object) {
    if (depth_ >= max_) return false;
    size_t w = static_cast<size_t>(depth_) / 64;
    uint64_t* word = &inline_[0];
    if (w < kInline) {
      word = &inline_[w];
    } else {
      if (heap_.size() <= w - kInline) heap_.resize(w - kInline + 1, 0);
      word = &heap_[w - kInline];
    }
    uint64_t bit = uint64_t{1} << (depth_ % 64);
    if (object)
      *word |= bit;
    else
      *word &= ~bit;
    ++depth_;
    return true;
  }
  void pop() { --depth_; }
  bool empty() const { return depth_ == 0; }
  bool topIsObject() const {
    size_t i = static_cast<size_t>(depth_ - 1);
    size_t w = i / 64;
    uint64_t word = w < kInline ? inline_[w] : heap_[w - kInline];
    return (word >> (i % 64)) & 1;
  }

 private:
  static constexpr size_t kInline = 16;
  uint64_t inline_[kInline] = {};
  std::vector<uint64_t> heap_;
  int depth_ = 0;
  int max_;
};

// Walks one value starting at p (leading white space allowed). Returns the
// position just after it, or nullptr with f filled in. B receives:
//   beginObject() beginArray() endObject() endArray()
//   key(const char* b, const char* e, bool plain)     body between the quotes
//   string(const char* b, const char* e, bool plain)
//   number(const char* b, const char* e)
//   literal(Literal)
template <class B>
const char* scanValue(const char* begin, const char* p, const char* end, int maxDepth, Fault& f, B& b) {
  enum class St { Value, Key, After };
  DepthStack stack(maxDepth);
  St st = St::Value;
  for (;;) {
    switch (st) {
      case St::Value: {
        p = skipSpace(p, end);
        if (p == end) return failEOF(f, begin, end);
        switch (*p) {
          case '{':
            if (!stack.push(true)) return failAt(f, begin, p, "exceeded max depth");
            b.beginObject();
            p = skipSpace(p + 1, end);
            if (p == end) return failEOF(f, begin, end);
            if (*p == '}') {
              ++p;
              stack.pop();
              b.endObject();
              st = St::After;
            } else if (*p == '"') {
              st = St::Key;
            } else {
              return failAt(f, begin, p, "looking for beginning of object key string");
            }
            break;
          case '[':
            if (!stack.push(false)) return failAt(f, begin, p, "exceeded max depth");
            b.beginArray();
            p = skipSpace(p + 1, end);
            if (p == end) return failEOF(f, begin, end);
            if (*p == ']') {
              ++p;
              stack.pop();
              b.endArray();
              st = St::After;
            }
            break;
          case '"': {
            bool plain = false;
            const char* q = scanString(begin, p + 1, end, f, plain);
            if (!q) return nullptr;
            b.string(p + 1, q - 1, plain);
            p = q;
            st = St::After;
            break;
          }
          case '-':
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7':
          case '8':
          case '9': {
            const char* q = scanNumber(begin, p, end, f);
            if (!q) return nullptr;
            b.number(p, q);
            p = q;
            st = St::After;
            break;
          }
          case 't':
          case 'f':
          case 'n': {
            Literal which;
            const char* q = scanLiteral(begin, p, end, f, which);
            if (!q) return nullptr;
            b.literal(which);
            p = q;
            st = St::After;
            break;
          }
          default: return failAt(f, begin, p, "looking for beginning of value");
        }
        break;
      }
      case St::Key: {  // *p == '"'
        bool plain = false;
        const char* q = scanString(begin, p + 1, end, f, plain);
        if (!q) return nullptr;
        b.key(p + 1, q - 1, plain);
        p = skipSpace(q, end);
        if (p == end) return failEOF(f, begin, end);
        if (*p != ':') return failAt(f, begin, p, "after object key");
        ++p;
        st = St::Value;
        break;
      }
      case St::After: {
        if (stack.empty()) return p;
        p = skipSpace(p, end);
        if (p == end) return failEOF(f, begin, end);
        char c = *p;
        if (stack.topIsObject()) {
          if (c == ',') {
            p = skipSpace(p + 1, end);
            if (p == end) return failEOF(f, begin, end);
            if (*p != '"') return failAt(f, begin, p, "looking for beginning of object key string");
            st = St::Key;
          } else if (c == '}') {
            ++p;
            stack.pop();
            b.endObject();
          } else {
            return failAt(f, begin, p, "after object key:value pair");
          }
        } else {
          if (c == ',') {
            ++p;
            st = St::Value;
          } else if (c == ']') {
            ++p;
            stack.pop();
            b.endArray();
          } else {
            return failAt(f, begin, p, "after array element");
          }
        }
        break;
      }
    }
  }
}

// A builder that builds nothing: plain syntax checking.
struct NullBuilder {
  void beginObject() {}
  void beginArray() {}
  void endObject() {}
  void endArray() {}
  void key(const char*, const char*, bool) {}
  void string(const char*, const char*, bool) {}
  void number(const char*, const char*) {}
  void literal(Literal) {}
};

// Syntax check with the whole-document wording ("unexpected end of JSON
// input", "... after top-level value"); empty text on success.
std::string validateText(const char* b, const char* e, int maxDepth);

// Appends the decoded body of a checked string literal (between the quotes):
// escapes resolved, lone surrogates and invalid UTF-8 bytes as U+FFFD.
void unquoteInto(const char* b, const char* e, std::string& out);
// Appends s as a string literal (with quotes), escaped as in the output.
void appendQuoted(std::string& out, std::string_view s);


}  // namespace ks::json::detail
