// The tree encoder: a Value written as JSON text, pretty or compact, into a
// string or a stream, or as the content of a string literal. Raw values go
// through the raw re-indenter (reindent.h).
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "json/json.h"
#include "json/reindent.h"
#include "json/scan.h"
#include "json/sink.h"

namespace ks::json {

namespace {

using detail::kHex;
using detail::Sink;

constexpr const char kReplacement[] = "\xEF\xBF\xBD";

// Bytes a string can carry as they are.
struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    plain[static_cast<int>('"')] = false;
    plain[static_cast<int>('\\')] = false;
    plain[static_cast<int>('<')] = false;
    plain[static_cast<int>('>')] = false;
    plain[static_cast<int>('&')] = false;
  }
};
constexpr PlainTable kPlain;

// First byte in [p, e) that a string cannot carry as it is: a control, a
// byte >= 0x80 (the UTF-8 checks), '"', '\\', '<', '>' or '&'.
inline const char* findNotPlain(const char* p, const char* e) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  while (e - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes >= 0x80 compare below 0x20 with the controls.
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, quote)),
                               _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, bslash), _mm_cmpeq_epi8(x, lt)),
                                            _mm_or_si128(_mm_cmpeq_epi8(x, gt), _mm_cmpeq_epi8(x, amp))));
    int m = _mm_movemask_epi8(hit);
    if (m != 0) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#endif
  while (p < e && kPlain.plain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The escapes of one string, written either once (a string literal of the
// output) or twice (a string of the output form that is itself the content
// of a string literal: each escape's backslash escaped again).
struct Escapes {
  std::string_view quote, backslash, newline, cr, tab, uPrefix;
};
constexpr Escapes kOnce{"\\\"", "\\\\", "\\n", "\\r", "\\t", "\\u"};
constexpr Escapes kTwice{"\\\\\\\"", "\\\\\\\\", "\\\\n", "\\\\r", "\\\\t", "\\\\u"};

// p at a byte that does not start valid UTF-8: the code unit of the lone
// surrogate whose three bytes (ED A0 80 to ED BF BF) begin there, or 0.
inline unsigned loneSurrogateAt(const char* p, const char* e) {
  if (e - p < 3 || static_cast<unsigned char>(p[0]) != 0xED) return 0;
  const unsigned b1 = static_cast<unsigned char>(p[1]), b2 = static_cast<unsigned char>(p[2]);
  if ((b1 & 0xE0) != 0xA0 || (b2 & 0xC0) != 0x80) return 0;
  return 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

// The content of a string literal for str, without its quotes. With
// KeepLone, the three bytes of a lone surrogate kept by the parser go back as
// its escape rather than as U+FFFD (a copy of its own, so that the default
// writer does not even test for them).
template <bool KeepLone = false, class S>
void putStringBody(S& s, std::string_view str, const Escapes& esc) {
  const char* p = str.data();
  const char* e = p + str.size();
  const char* run = p;
  for (;;) {
    p = findNotPlain(p, e);
    if (p == e) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      auto [r, n] = utf8::decode(std::string_view(p, static_cast<size_t>(e - p)));
      bool invalid = r == utf8::kInvalid && n == 1;
      if (!invalid && r != 0x2028 && r != 0x2029) {
        p += n;
        continue;
      }
      s.put(run, static_cast<size_t>(p - run));
      if constexpr (KeepLone) {
        if (const unsigned u = invalid ? loneSurrogateAt(p, e) : 0) {
          const char hex[4] = {kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF], kHex[u & 0xF]};
          s.put(esc.uPrefix);
          s.put(hex, 4);
          p += 3;
          run = p;
          continue;
        }
      }
      if (invalid) {
        s.put(kReplacement, 3);
      } else {
        s.put(esc.uPrefix);
        s.put(r == 0x2028 ? "2028" : "2029", 4);
      }
      p += n;
      run = p;
      continue;
    }
    s.put(run, static_cast<size_t>(p - run));
    switch (c) {
      case '"': s.put(esc.quote); break;
      case '\\': s.put(esc.backslash); break;
      case '\n': s.put(esc.newline); break;
      case '\r': s.put(esc.cr); break;
      case '\t': s.put(esc.tab); break;
      default: {  // other controls, < > &
        char hex[4] = {'0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
        s.put(esc.uPrefix);
        s.put(hex, 4);
        break;
      }
    }
    ++p;
    run = p;
  }
  s.put(run, static_cast<size_t>(p - run));
}

template <class S>
void putString(S& s, std::string_view str) {
  s.put('"');
  putStringBody(s, str, kOnce);
  s.put('"');
}

// Refuses what cannot be written: invalid number literals, non-finite
// doubles and invalid raw text. Walks the tree with its own stack, so the
// depth of a document never reaches the call stack.
Error checkOne(const Value& v) {
  switch (v.type()) {
    case Value::Type::Number: {
      const std::string_view t = v.numberText();
      if (t.empty() || detail::isValidNumber(t)) return Error();
      if (t == "NaN" || t == "+Inf" || t == "-Inf") return errorf("json: unsupported value: " + std::string(t));
      return errorf("json: invalid number literal " + quote(t));
    }
    case Value::Type::Raw: {
      const std::string_view t = v.str();
      if (t.empty() || v.boolean()) return Error();
      std::string msg = detail::validateText(t.data(), t.data() + t.size(), kMaxDepth);
      if (msg.empty()) return Error();
      return errorf("json: error calling MarshalJSON for type json.RawMessage: " + msg);
    }
    default: return Error();
  }
}

Error check(const Value& root) {
  std::vector<const Value*> pending{&root};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    if (Error err = checkOne(*v)) return err;
    // Children pushed last-first, so the first fault in document order is
    // the one reported.
    if (v->isArray()) {
      const auto items = v->items();
      for (auto it = items.rbegin(); it != items.rend(); ++it) pending.push_back(&*it);
    } else if (v->isObject()) {
      const auto ms = v->members();
      for (auto it = ms.rbegin(); it != ms.rend(); ++it) pending.push_back(&it->value);
    }
  }
  return Error();
}

void writeString(Sink& s, std::string_view str) { putString(s, str); }
void writeRaw(Sink& s, std::string_view raw, int level, bool pretty) { detail::putRaw(s, raw, level, pretty); }

// The output form written as the content of a string literal in the same
// pass, as quoting the encoded text would give it, without that text. What
// the writer puts itself (brackets, commas, literals, checked number texts,
// indentation) is plain but for its line feeds; a string's escapes are
// escaped again; a raw value, whose bytes the re-indenter passes as they
// came, is re-indented apart and then escaped as any text is.
struct QuotedIndentText {
  char text[130];
  constexpr QuotedIndentText() : text() {
    text[0] = '\\';
    text[1] = 'n';
    for (size_t i = 2; i < sizeof text; ++i) text[i] = ' ';
  }
};
constexpr QuotedIndentText kQuotedIndent;

class QuotedSink {
 public:
  explicit QuotedSink(Sink& s) : s_(s) {}
  void put(char c) { s_.put(c); }
  void put(const char* p, size_t n) { s_.put(p, n); }
  void put(std::string_view v) { s_.put(v); }
  void newline(int level) {
    constexpr size_t kMax = sizeof kQuotedIndent.text - 2;  // spaces after the escaped line feed
    size_t n = 2 * static_cast<size_t>(level < 0 ? 0 : level);
    if (n <= kMax) {
      s_.put(kQuotedIndent.text, n + 2);
      return;
    }
    s_.put(kQuotedIndent.text, 2);
    for (; n > kMax; n -= kMax) s_.put(kQuotedIndent.text + 2, kMax);
    s_.put(kQuotedIndent.text + 2, n);
  }
  Sink& inner() { return s_; }

 private:
  Sink& s_;
};

void writeString(QuotedSink& q, std::string_view str) {
  Sink& s = q.inner();
  const char* e = str.data() + str.size();
  // Most strings (keys above all) need no escape: written in one piece.
  if (str.size() < 4096 && findNotPlain(str.data(), e) == e) {
    s.reserve(str.size() + 4);
    char* o = s.cursor();
    std::memcpy(o, "\\\"", 2);
    std::memcpy(o + 2, str.data(), str.size());
    std::memcpy(o + 2 + str.size(), "\\\"", 2);
    s.setCursor(o + str.size() + 4);
    return;
  }
  s.put("\\\"", 2);
  putStringBody(s, str, kTwice);
  s.put("\\\"", 2);
}

void writeRaw(QuotedSink& q, std::string_view raw, int level, bool pretty) {
  std::string text;
  {
    Sink t(text);
    detail::putRaw(t, raw, level, pretty);
    t.finish();
  }
  putStringBody(q.inner(), text, kOnce);
}

// The output form whose strings write the lone surrogates the parser kept
// back as their escapes.
class SurrogateKeepingSink {
 public:
  explicit SurrogateKeepingSink(Sink& s) : s_(s) {}
  void put(char c) { s_.put(c); }
  void put(const char* p, size_t n) { s_.put(p, n); }
  void put(std::string_view v) { s_.put(v); }
  // Written here rather than by Sink::newline, so that the default writer
  // stays its one caller in this file and keeps it inlined.
  void newline(int level) {
    constexpr size_t kMax = sizeof detail::kIndent.text - 1;
    size_t n = 2 * static_cast<size_t>(level < 0 ? 0 : level);
    s_.put('\n');
    for (; n > kMax; n -= kMax) s_.put(detail::kIndent.text + 1, kMax);
    s_.put(detail::kIndent.text + 1, n);
  }
  Sink& inner() { return s_; }

 private:
  Sink& s_;
};

void writeString(SurrogateKeepingSink& k, std::string_view str) {
  Sink& s = k.inner();
  s.put('"');
  putStringBody<true>(s, str, kOnce);
  s.put('"');
}

void writeRaw(SurrogateKeepingSink& k, std::string_view raw, int level, bool pretty) {
  detail::putRaw(k.inner(), raw, level, pretty);
}

// Writes a tree with an explicit stack of open containers: documents as
// deep as the parser accepts never touch the call stack.
template <class S>
class Writer {
 public:
  Writer(S& s, bool pretty) : s_(s), pretty_(pretty) {}

  void value(const Value& root, int level) {
    std::vector<Frame> open;
    const Value* next = &root;
    int nextLevel = level;
    for (;;) {
      if (next) {
        scalarOrOpen(*next, nextLevel, open);
        next = nullptr;
      }
      if (open.empty()) return;
      Frame& f = open.back();
      if (f.i == f.n) {
        if (pretty_) s_.newline(f.level);
        s_.put(f.close);
        open.pop_back();
        continue;
      }
      if (f.i) s_.put(',');
      if (pretty_) s_.newline(f.level + 1);
      if (f.isArray) {
        next = &f.items[f.i];
      } else {
        const Member& m = f.sorted.empty() ? f.members[f.i] : *f.sorted[f.i];
        writeString(s_, m.key);
        if (pretty_)
          s_.put(": ", 2);
        else
          s_.put(':');
        next = &m.value;
      }
      nextLevel = f.level + 1;
      ++f.i;
    }
  }

 private:
  struct Frame {
    bool isArray = false;
    std::span<const Value> items;
    std::span<const Member> members;
    std::vector<const Member*> sorted;  // maps: members in output order
    size_t i = 0;
    size_t n = 0;
    int level = 0;
    char close = ']';
  };

  void scalarOrOpen(const Value& v, int level, std::vector<Frame>& open) {
    switch (v.type()) {
      case Value::Type::Null: s_.put("null", 4); break;
      case Value::Type::Bool:
        if (v.boolean())
          s_.put("true", 4);
        else
          s_.put("false", 5);
        break;
      case Value::Type::Number:
        if (v.numberText().empty())
          s_.put('0');
        else
          s_.put(v.numberText());
        break;
      case Value::Type::String: writeString(s_, v.str()); break;
      case Value::Type::Raw:
        if (v.str().empty())
          s_.put("null", 4);
        else
          writeRaw(s_, v.str(), level, pretty_);
        break;
      case Value::Type::Array: {
        const auto items = v.items();
        if (items.empty()) {
          s_.put("[]", 2);
          break;
        }
        s_.put('[');
        Frame f;
        f.isArray = true;
        f.items = items;
        f.n = items.size();
        f.level = level;
        f.close = ']';
        open.push_back(std::move(f));
        break;
      }
      case Value::Type::Object: {
        Frame f;
        f.members = v.members();
        if (v.isSorted()) {
          f.sorted = detail::sortedMembers(f.members);
          f.n = f.sorted.size();
        } else {
          f.n = f.members.size();
        }
        if (f.n == 0) {
          s_.put("{}", 2);
          break;
        }
        s_.put('{');
        f.level = level;
        f.close = '}';
        open.push_back(std::move(f));
        break;
      }
    }
  }

  S& s_;
  bool pretty_;
};

Result<std::string> encodeString(const Value& v, bool pretty) {
  if (Error err = check(v)) return err;
  std::string out;
  {
    Sink s(out);
    Writer(s, pretty).value(v, 0);
    if (pretty) s.put('\n');
    s.finish();
  }
  return out;
}

// Appends to a string that keeps growing (geometric growth of the string's
// own, without a sink's per-call slack).
struct AppendSink {
  std::string& s;
  void put(char c) { s.push_back(c); }
  void put(const char* p, size_t n) { s.append(p, n); }
  void put(std::string_view v) { s.append(v); }
};

}  // namespace

namespace detail {
void appendQuoted(std::string& out, std::string_view s) {
  AppendSink sink{out};
  putString(sink, s);
}
}  // namespace detail

Result<std::string> encode(const Value& v) { return encodeString(v, true); }

Result<std::string> encode(const Value& v, const EncodeOptions& opts) {
  if (Error err = check(v)) return err;
  std::string out;
  try {
    Sink s(out, Sink::Overwrite{opts.maxBytes});
    if (opts.keepLoneSurrogates) {
      SurrogateKeepingSink k(s);
      Writer(k, true).value(v, 0);
    } else {
      Writer(s, true).value(v, 0);
    }
    s.put('\n');
    s.finish();
  } catch (const Sink::TooLong&) {
    return makeError<OutputTooLong>(opts.maxBytes);
  }
  // The sink checks its bound only when it grows: the last stretch is
  // measured here.
  if (out.size() > opts.maxBytes) return makeError<OutputTooLong>(opts.maxBytes);
  return out;
}

Result<std::string> encodeCompact(const Value& v) { return encodeString(v, false); }

Error encodeTo(std::ostream& out, const Value& v) {
  if (Error err = check(v)) return err;
  Sink s(out);
  Writer(s, true).value(v, 0);
  s.put('\n');
  s.finish();
  return Error();
}

Error appendCompact(std::string& out, const Value& v) {
  if (Error err = check(v)) return err;
  Sink s(out, true);
  Writer(s, false).value(v, 0);
  s.finish();
  return Error();
}

Error appendQuotedEncoding(std::string& out, const Value& v) {
  if (Error err = check(v)) return err;
  Sink s(out, true);
  s.put('"');
  QuotedSink q(s);
  Writer(q, true).value(v, 0);
  s.put('"');
  s.finish();
  return Error();
}

void reindentRaw(std::string_view raw, int level, std::string& out) {
  Sink s(out);
  detail::putRaw(s, raw, level, true);
  s.finish();
}

void compactRaw(std::string_view raw, std::string& out) {
  Sink s(out);
  detail::putRaw(s, raw, 0, false);
  s.finish();
}

std::string quoteString(std::string_view str) {
  std::string out;
  Sink s(out);
  putString(s, str);
  s.finish();
  return out;
}

std::string quoteMessage(std::string_view s) {
  std::string quoted = quoteString(s);
  // The quoted text is valid UTF-8, where 0xC2 only ever leads a character:
  // followed by 0x80-0x9F it is one of the C1 controls.
  if (quoted.find('\xC2') == std::string::npos) return quoted;
  std::string out;
  out.reserve(quoted.size() + 16);
  for (size_t i = 0; i < quoted.size(); ++i) {
    const auto next = i + 1 < quoted.size() ? static_cast<unsigned char>(quoted[i + 1]) : 0;
    if (quoted[i] == '\xC2' && next >= 0x80 && next <= 0x9F) {
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0xF];
      ++i;
      continue;
    }
    out += quoted[i];
  }
  return out;
}

}  // namespace ks::json
