// The encoder's output buffer, shared by the tree encoder and the raw
// re-indenters. Internal to the json library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace ks::json::detail {

// The digits of the \u escapes both writers write.
constexpr const char* kHex = "0123456789abcdef";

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

// Output buffer: either grows a string, or hands full chunks to a stream.
// Once the stream fails, further output is dropped so that a closed pipe
// does not cost the rest of a large document.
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

}  // namespace ks::json::detail
