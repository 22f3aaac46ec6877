#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "base/strings.h"
#include "base/utf8.h"
#include "json/json.h"
#include "json/scan.h"

namespace ks::json {

namespace {

// Output buffer: either grows a string, or hands full chunks to a stream.
// Once the stream fails, further output is dropped so that a closed pipe
// does not cost the rest of a large document.
// Most pieces of output are a few bytes long (a token, a newline with its
// indentation); copying them inline beats a call to memcpy.
inline void copy(char* d, const char* s, size_t n) {
  if (n > 32) {
    std::memcpy(d, s, n);
  } else if (n >= 16) {
    char a[16], b[16];
    std::memcpy(a, s, 16);
    std::memcpy(b, s + n - 16, 16);
    std::memcpy(d, a, 16);
    std::memcpy(d + n - 16, b, 16);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

struct IndentText {
  char text[129];
  constexpr IndentText() : text() {
    text[0] = '\n';
    for (size_t i = 1; i < sizeof text; ++i) text[i] = ' ';
  }
};
constexpr IndentText kIndent;

class Sink {
 public:
  explicit Sink(std::string& s) : str_(&s) {
    base_ = s.size();
    s.resize(base_ + kFirstString);
    reset(s.data() + base_, s.data() + s.size());
  }
  explicit Sink(std::ostream& os) : os_(&os), chunk_(new char[kChunk]) {
    reset(chunk_.get(), chunk_.get() + kChunk);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void put(char c) {
    if (cur_ == lim_) make(1);
    *cur_++ = c;
  }
  void put(const char* p, size_t n) {
    if (static_cast<size_t>(lim_ - cur_) < n) {
      if (os_ && n >= kChunk) {
        flush();
        write(p, n);
        return;
      }
      make(n);
    }
    copy(cur_, p, n);
    cur_ += n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }

  // For loops that keep the cursor in a local (RawOut): the space between
  // cursor() and limit() is theirs to fill.
  char* cursor() const { return cur_; }
  char* limit() const { return lim_; }
  void setCursor(char* at) { cur_ = at; }

  // Newline and two spaces per level.
  void newline(int level) {
    if (level < 0) level = 0;
    constexpr size_t kMax = sizeof kIndent.text - 1;  // spaces after the newline
    const char* spaces = kIndent.text;
    size_t n = 2 * static_cast<size_t>(level);
    if (n <= kMax) {
      put(spaces, n + 1);
      return;
    }
    put('\n');
    for (; n > kMax; n -= kMax) put(spaces + 1, kMax);
    put(spaces + 1, n);
  }

  // Ends the output: trims the string or writes the last chunk.
  void finish() {
    if (str_) {
      str_->resize(static_cast<size_t>(cur_ - str_->data()));
      // Callers keep many small outputs (one per leaf of a diff): slack
      // left from doubling would multiply their memory.
      if (str_->capacity() - str_->size() > kMaxSlack && str_->capacity() > 2 * str_->size()) str_->shrink_to_fit();
    } else {
      flush();
    }
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  static constexpr size_t kFirstString = 256;
  static constexpr size_t kMaxSlack = 64;

  void reset(char* b, char* l) {
    cur_ = b;
    lim_ = l;
  }
  void write(const char* p, size_t n) {
    if (os_->good()) os_->write(p, static_cast<std::streamsize>(n));
  }
  void flush() {
    write(chunk_.get(), static_cast<size_t>(cur_ - chunk_.get()));
    reset(chunk_.get(), chunk_.get() + kChunk);
  }
  void make(size_t n) {
    if (os_) {
      flush();
      return;  // n < kChunk here
    }
    size_t used = static_cast<size_t>(cur_ - str_->data());
    size_t want = std::max(str_->size() * 2, used + n);  // geometric: linear overall
    str_->resize(want);
    reset(str_->data() + used, str_->data() + str_->size());
  }

  std::string* str_ = nullptr;
  size_t base_ = 0;
  std::ostream* os_ = nullptr;
  std::unique_ptr<char[]> chunk_;
  char* cur_ = nullptr;
  char* lim_ = nullptr;
};

constexpr const char* kHex = "0123456789abcdef";
constexpr const char kReplacement[] = "\xEF\xBF\xBD";

template <class S>
void putEscape(S& s, unsigned c) {
  char e[6] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  s.put(e, 6);
}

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

template <class S>
void putString(S& s, std::string_view str) {
  s.put('"');
  const char* p = str.data();
  const char* e = p + str.size();
  const char* run = p;
  while (p < e) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (kPlain.plain[c]) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      auto [r, n] = utf8::decode(std::string_view(p, static_cast<size_t>(e - p)));
      bool invalid = r == utf8::kInvalid && n == 1;
      if (!invalid && r != 0x2028 && r != 0x2029) {
        p += n;
        continue;
      }
      s.put(run, static_cast<size_t>(p - run));
      if (invalid) {
        s.put(kReplacement, 3);
      } else {
        s.put(r == 0x2028 ? "\\u2028" : "\\u2029", 6);
      }
      p += n;
      run = p;
      continue;
    }
    s.put(run, static_cast<size_t>(p - run));
    switch (c) {
      case '"': s.put("\\\"", 2); break;
      case '\\': s.put("\\\\", 2); break;
      case '\n': s.put("\\n", 2); break;
      case '\r': s.put("\\r", 2); break;
      case '\t': s.put("\\t", 2); break;
      default: putEscape(s, c); break;  // other controls, < > &
    }
    ++p;
    run = p;
  }
  s.put(run, static_cast<size_t>(p - run));
  s.put('"');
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
  explicit RawOut(Sink& s) : s_(s), o_(s.cursor()), lim_(s.limit()) {}
  RawOut(const RawOut&) = delete;
  RawOut& operator=(const RawOut&) = delete;
  ~RawOut() { s_.setCursor(o_); }

  void put(char c) {
    if (o_ == lim_) spill(&c, 1);
    else *o_++ = c;
  }
  void put(const char* p, size_t n) {
    if (static_cast<size_t>(lim_ - o_) < n) {
      spill(p, n);
      return;
    }
    copy(o_, p, n);
    o_ += n;
  }
  // A character and then a newline with the indentation of `level`.
  void putLine(char c, int level) {
    constexpr size_t kMax = sizeof kIndent.text - 1;
    size_t n = 2 * static_cast<size_t>(level < 0 ? 0 : level);
    if (n > kMax || static_cast<size_t>(lim_ - o_) < n + 2) {
      if (c) put(c);
      s_.setCursor(o_);
      s_.newline(level);
      reload();
      return;
    }
    if (c) *o_++ = c;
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

  Sink& s_;
  char* o_;
  char* lim_;
};

// Copies a string of valid raw text starting at its opening quote; returns
// the position after the closing quote. Only < > & U+2028 U+2029 change;
// escapes and any other bytes (invalid UTF-8 included) pass through, so a
// string without those is copied in one piece, quotes included.
const char* putRawString(RawOut& s, const char* p, const char* e) {
  const char* run = p;
  ++p;
  for (;;) {
    const char* q = detail::findOutputSpecial(p, e);
    if (q == e) {  // cannot happen for valid text
      s.put(run, static_cast<size_t>(e - run));
      return e;
    }
    unsigned char c = static_cast<unsigned char>(*q);
    switch (c) {
      case '"':
        s.put(run, static_cast<size_t>(q + 1 - run));
        return q + 1;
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
          s.put(run, static_cast<size_t>(q - run));
          s.put(q[2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
          p = q + 3;
          run = p;
        } else {
          p = q + 1;
        }
        break;
      default:  // < > &
        s.put(run, static_cast<size_t>(q - run));
        putEscape(s, c);
        p = q + 1;
        run = p;
        break;
    }
  }
}

// Writes valid raw text at nesting `level`, re-indented (pretty) or with all
// white space between tokens removed. One pass, no allocation.
void putRaw(Sink& sink, std::string_view raw, int level, bool pretty) {
  RawOut s(sink);
  const char* p = raw.data();
  const char* e = p + raw.size();
  int depth = level;
  while (p < e) {
    char c = *p;
    switch (c) {
      case ' ': case '\t': case '\n': case '\r':
        ++p;
        break;
      case '{': case '[': {
        const char* q = detail::skipSpace(p + 1, e);
        if (q < e && (*q == '}' || *q == ']')) {
          char pair[2] = {c, *q};
          s.put(pair, 2);
          p = q + 1;
          break;
        }
        ++depth;
        if (pretty) s.putLine(c, depth); else s.put(c);
        p = q;
        break;
      }
      case '}': case ']':
        --depth;
        if (pretty) s.putLine(0, depth);
        s.put(c);
        ++p;
        break;
      case ',':
        if (pretty) s.putLine(',', depth); else s.put(',');
        ++p;
        break;
      case ':':
        if (pretty) s.put(": ", 2); else s.put(':');
        ++p;
        break;
      case '"':
        p = putRawString(s, p, e);
        break;
      default: {
        const char* q = p + 1;
        while (q < e && !kDelim.delim[static_cast<unsigned char>(*q)]) ++q;
        s.put(p, static_cast<size_t>(q - p));
        p = q;
        break;
      }
    }
  }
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
    default:
      return Error();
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
      const auto& items = v->items();
      for (auto it = items.rbegin(); it != items.rend(); ++it) pending.push_back(&*it);
    } else if (v->isObject()) {
      const auto& ms = v->members();
      for (auto it = ms.rbegin(); it != ms.rend(); ++it) pending.push_back(&it->value);
    }
  }
  return Error();
}

// Writes a tree with an explicit stack of open containers: documents as
// deep as the parser accepts never touch the call stack.
class Writer {
 public:
  Writer(Sink& s, bool pretty) : s_(s), pretty_(pretty) {}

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
      if (f.items) {
        next = &(*f.items)[f.i];
      } else {
        const Member& m = f.sorted.empty() ? (*f.members)[f.i] : *f.sorted[f.i];
        putString(s_, m.key);
        if (pretty_) s_.put(": ", 2); else s_.put(':');
        next = &m.value;
      }
      nextLevel = f.level + 1;
      ++f.i;
    }
  }

 private:
  struct Frame {
    const std::vector<Value>* items = nullptr;
    const std::vector<Member>* members = nullptr;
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
        if (v.boolean()) s_.put("true", 4); else s_.put("false", 5);
        break;
      case Value::Type::Number:
        if (v.numberText().empty()) s_.put('0'); else s_.put(v.numberText());
        break;
      case Value::Type::String: putString(s_, v.str()); break;
      case Value::Type::Raw:
        if (v.str().empty()) s_.put("null", 4); else putRaw(s_, v.str(), level, pretty_);
        break;
      case Value::Type::Array: {
        const auto& items = v.items();
        if (items.empty()) {
          s_.put("[]", 2);
          break;
        }
        s_.put('[');
        Frame f;
        f.items = &items;
        f.n = items.size();
        f.level = level;
        f.close = ']';
        open.push_back(std::move(f));
        break;
      }
      case Value::Type::Object: {
        Frame f;
        f.members = &v.members();
        if (v.isSorted()) {
          f.sorted = detail::sortedMembers(v.members());
          f.n = f.sorted.size();
        } else {
          f.n = f.members->size();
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

  Sink& s_;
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
};

}  // namespace

namespace detail {
void appendQuoted(std::string& out, std::string_view s) {
  AppendSink sink{out};
  putString(sink, s);
}
}  // namespace detail

Result<std::string> encode(const Value& v) { return encodeString(v, true); }

Result<std::string> encodeCompact(const Value& v) { return encodeString(v, false); }

Error encodeTo(std::ostream& out, const Value& v) {
  if (Error err = check(v)) return err;
  Sink s(out);
  Writer(s, true).value(v, 0);
  s.put('\n');
  s.finish();
  return Error();
}

void reindentRaw(std::string_view raw, int level, std::string& out) {
  Sink s(out);
  putRaw(s, raw, level, true);
  s.finish();
}

void compactRaw(std::string_view raw, std::string& out) {
  Sink s(out);
  putRaw(s, raw, 0, false);
  s.finish();
}

std::string quoteString(std::string_view str) {
  std::string out;
  Sink s(out);
  putString(s, str);
  s.finish();
  return out;
}

}  // namespace ks::json
