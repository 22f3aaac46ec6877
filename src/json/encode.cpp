#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
  // keepCapacity: the string is a buffer reused from one output to the next
  // (an answer frame), so its room is kept for the next one.
  explicit Sink(std::string& s, bool keepCapacity = false) : str_(&s), keepCapacity_(keepCapacity) {
    base_ = s.size();
    s.resize(base_ + kFirstString);
    reset(s.data() + base_, s.data() + s.size());
  }
  explicit Sink(std::ostream& os) : os_(&os), chunk_(new char[kChunk]) { reset(chunk_.get(), chunk_.get() + kChunk); }
  // Writes from the start of s over what it holds, growing it only where
  // the output is longer, and leaves its size: a buffer reused for piece
  // after piece is then not cleared for each. written() says how much. An
  // output that would pass `most` bytes throws TooLong instead.
  struct Overwrite {
    size_t most;
  };
  struct TooLong {};
  Sink(std::string& s, Overwrite o) : str_(&s), keepCapacity_(true), most_(o.most) {
    if (s.size() < kFirstString) s.resize(kFirstString);
    reset(s.data(), s.data() + s.size());
  }
  size_t written() const { return static_cast<size_t>(cur_ - str_->data()); }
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
  // Room for n more bytes at cursor(), n below the chunk size.
  void reserve(size_t n) {
    if (static_cast<size_t>(lim_ - cur_) < n) make(n);
  }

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
      if (!keepCapacity_ && str_->capacity() - str_->size() > kMaxSlack && str_->capacity() > 2 * str_->size())
        str_->shrink_to_fit();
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
    if (used + n > most_) throw TooLong();
    size_t want = std::max(str_->size() * 2, used + n);  // geometric: linear overall
    str_->resize(want);
    reset(str_->data() + used, str_->data() + str_->size());
  }

  std::string* str_ = nullptr;
  bool keepCapacity_ = false;
  size_t most_ = SIZE_MAX;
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

// The content of a string literal for str, without its quotes.
template <class S>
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
    const char* q = detail::findOutputSpecial(p, e);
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

// Writes valid raw text at nesting `level`, re-indented (pretty) or with all
// white space between tokens removed. One pass, no allocation.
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
        const char* q = detail::skipSpace(p + 1, e);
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

// Past this a raw text is re-indented by several threads side by side, each
// taking a segment that starts after a comma (where the re-indenter needs
// nothing but the depth) and the writer putting their outputs in order.
constexpr size_t kSideBySideAbove = size_t(16) << 20;
constexpr size_t kSegment = size_t(256) << 10;
// A segment longer than this (a long string, a list without commas), or
// whose output would be (deep nesting), is written by the writer itself,
// streamed: what waits in the slots stays small whatever the text holds.
constexpr size_t kLongSegment = 4 * kSegment;
constexpr size_t kLongOutput = size_t(4) << 20;

// Re-indents raw side by side; false (nothing written) when no thread could
// be started. This thread finds the cuts a little ahead of the workers and
// writes their outputs in order.
bool putRawSideBySide(Sink& sink, std::string_view raw, int level, bool pretty) {
  const unsigned workers = std::min(4u, std::max(1u, std::thread::hardware_concurrency()) - 1);
  if (workers == 0) return false;
  // Outputs wait in slots until they are written: a few per worker, reused,
  // so memory stays a few segments' worth whatever the text's size.
  const size_t slots = 2 * size_t(workers);
  struct Slot {
    std::string out;
    size_t length = 0;
    bool alone = false;         // the writer writes this segment itself
    size_t segment = SIZE_MAX;  // whose output is ready in it
  };
  std::vector<Slot> slot(slots);
  std::vector<detail::Split> starts{{0, 0}};  // where each segment found so far begins
  bool allFound = false;
  std::mutex mu;
  std::condition_variable ready, more;
  size_t next = 0;     // the next segment a worker takes
  size_t written = 0;  // segments written
  bool stop = false;
  std::exception_ptr failure;  // out of memory in a worker: thrown here

  auto work = [&] {
    for (;;) {
      size_t i;
      detail::Split from;
      size_t to;
      {
        std::unique_lock lock(mu);
        more.wait(lock, [&] {
          return stop || (next + 1 < starts.size() && next < written + slots) ||
                 (allFound && next + 1 >= starts.size());
        });
        if (stop || next + 1 >= starts.size()) return;
        i = next++;
        from = starts[i];
        to = starts[i + 1].at;
      }
      Slot& s = slot[i % slots];
      s.alone = to - from.at > kLongSegment;
      try {
        if (!s.alone) {
          Sink part(s.out, Sink::Overwrite{kLongOutput});
          putRawRun(part, raw.substr(from.at, to - from.at), level + from.depth, pretty);
          s.length = part.written();
        }
      } catch (const Sink::TooLong&) {
        s.alone = true;
      } catch (...) {
        std::lock_guard lock(mu);
        if (!failure) failure = std::current_exception();
        stop = true;
      }
      {
        std::lock_guard lock(mu);
        s.segment = i;
      }
      ready.notify_all();
      more.notify_all();
    }
  };
  std::vector<std::thread> threads;
  auto end = [&] {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    more.notify_all();
    for (auto& t : threads) t.join();
  };
  try {
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
  } catch (const std::system_error&) {
    end();
    return false;
  }
  try {
    detail::SplitFinder finder(raw);
    for (size_t i = 0;; ++i) {
      // Cuts for the segments the workers may take next.
      while (!allFound) {
        std::unique_lock lock(mu);
        if (starts.size() > written + slots + 1) break;
        const size_t after = starts.back().at + kSegment;
        lock.unlock();
        auto cut = finder.next(after);
        lock.lock();
        if (cut) {
          starts.push_back(*cut);
        } else {
          starts.push_back({raw.size(), 0});
          allFound = true;
        }
        lock.unlock();
        more.notify_all();
      }
      Slot& s = slot[i % slots];
      {
        std::unique_lock lock(mu);
        if (allFound && i + 1 >= starts.size()) break;
        ready.wait(lock, [&] { return s.segment == i || failure; });
        if (failure) break;
      }
      if (s.alone) {
        const detail::Split from = starts[i];
        putRawRun(sink, raw.substr(from.at, starts[i + 1].at - from.at), level + from.depth, pretty);
      } else {
        sink.put(s.out.data(), s.length);
      }
      {
        std::lock_guard lock(mu);
        s.segment = SIZE_MAX;
        ++written;
      }
      more.notify_all();
    }
  } catch (...) {
    // Out of memory here: the workers end before it goes on up.
    end();
    throw;
  }
  end();
  if (failure) std::rethrow_exception(failure);
  return true;
}

void putRaw(Sink& sink, std::string_view raw, int level, bool pretty) {
  if (raw.size() >= kSideBySideAbove && putRawSideBySide(sink, raw, level, pretty)) return;
  putRawRun(sink, raw, level, pretty);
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
void writeRaw(Sink& s, std::string_view raw, int level, bool pretty) { putRaw(s, raw, level, pretty); }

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
    putRaw(t, raw, level, pretty);
    t.finish();
  }
  putStringBody(q.inner(), text, kOnce);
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
