/*
 * Turns incoming bytes into frames and puts answers into their framing. readFrame asks a
 * LineReader for lines, and for a body once a header block has declared its length; the LineReader
 * refills one fixed buffer from a ByteSource. Lines and bodies draw on the same buffer and
 * position, so one LineReader has to serve the whole stream: bytes read ahead past one frame
 * belong to the next. On the way out, frameInPlace works around JSON already lying in the caller's
 * buffer, and a ByteSink sends the result.
 */
#include "mcp/protocol/frame.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <istream>
#include <ostream>
#include <utility>

#include "base/huge_pages.h"
#include "base/strings.h"
#include "mcp/core/errors.h"

namespace ks::mcp {
namespace {

constexpr size_t kReserveAbove = size_t(4) << 20;

// Room for `more` bytes in a frame that can grow to `most`.
void makeRoom(std::string& frame, size_t more, size_t most) {
  const size_t need = frame.size() + more;
  // Small frames grow as the string likes. The first append that neither fits nor stays within 4
  // MiB reserves `most` in one go, after which the capacity test ends every later call for that
  // frame. Callers keep `need` within `most`.
  if (need <= frame.capacity() || need <= kReserveAbove) return;
  frame.reserve(most);
  adviseHugePages(frame.data(), most);
}

class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return size_t(got);
      // A signal came before any byte did; retrying keeps it from ending the session as a read
      // error.
      if (errno == EINTR) continue;
      return errorf(std::string("read stdin: ") + std::strerror(errno));
    }
  }

 private:
  int fd_;
};

class StreamSource : public ByteSource {
 public:
  explicit StreamSource(std::istream& in) : in_(in) {}
  Result<size_t> read(char* buf, size_t n) override {
    std::streambuf* sb = in_.rdbuf();
    if (!sb) return size_t(0);
    // Only one byte may block; the rest is what the stream already holds.
    int c = sb->sbumpc();
    if (c == std::char_traits<char>::eof()) return size_t(0);
    buf[0] = char(c);
    size_t got = 1;
    std::streamsize avail = sb->in_avail();
    // buf[0] is already filled, hence n - 1. With 10 bytes held and n = 4, sbumpc takes one,
    // in_avail says 9, min(9, 3) adds three and 4 is returned.
    if (avail > 0 && n > 1) got += size_t(sb->sgetn(buf + 1, std::min<std::streamsize>(avail, std::streamsize(n - 1))));
    return got;
  }

 private:
  std::istream& in_;
};

class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Error write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return errorf(std::string("write stdout: ") + std::strerror(errno));
      }
      // write(2) may accept only part: if 4 of 10 bytes went out, the next round sends the other
      // 6.
      bytes.remove_prefix(size_t(put));
    }
    return {};
  }

 private:
  int fd_;
};

class StreamSink : public ByteSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  Error write(std::string_view bytes) override {
    out_.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushed before the state is tested, so that a failure of the flush is reported too.
    out_.flush();
    if (!out_) return errorf("write stdout: output stream failed");
    return {};
  }

 private:
  std::ostream& out_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A header field name: the token characters of HTTP.
bool isHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f) return false;
    // Quotes, braces and brackets keep JSON from passing as a header: in [{"a":1}] the text before
    // the first colon is [{"a", which is refused.
    if (std::string_view("\"(),/:;<=>?@[\\]{}").find(char(c)) != std::string_view::npos) return false;
  }
  return true;
}

Error frameTooLarge() { return errorf(format("frame exceeds the %d byte limit", {int64_t(kMaxFrameBytes)})); }

// The header value as a decimal integer with an optional sign.
Result<int64_t> parseLength(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // from_chars takes no sign for an unsigned number, so one sign is removed here and "+-5" fails.
  // "-5" comes back as -5 and is left for readFrame to refuse. The INT64_MAX bound below keeps the
  // negation from overflowing.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n > uint64_t(INT64_MAX))
    return errorf(format("invalid Content-Length %q", {text}));
  return negative ? -int64_t(n) : int64_t(n);
}

}  // namespace

std::unique_ptr<ByteSource> fdSource(int fd) { return std::make_unique<FdSource>(fd); }
std::unique_ptr<ByteSource> streamSource(std::istream& in) { return std::make_unique<StreamSource>(in); }
std::unique_ptr<ByteSink> fdSink(int fd) { return std::make_unique<FdSink>(fd); }
std::unique_ptr<ByteSink> streamSink(std::ostream& out) { return std::make_unique<StreamSink>(out); }

// An empty buffer would make read(2) return 0, which fill() takes for the end of input.
LineReader::LineReader(ByteSource& src, size_t bufSize) : src_(src), buf_(bufSize ? bufSize : 1, '\0') {}

// Overwrites the buffer from its start, so it may be called only when pos_ == len_.
Error LineReader::fill() {
  auto got = src_.read(buf_.data(), buf_.size());
  if (!got) return got.error();
  if (*got == 0) return endOfInput();
  pos_ = 0;
  len_ = *got;
  return {};
}

Result<std::string> LineReader::readLine() {
  std::string line;
  for (;;) {
    if (pos_ == len_) {
      if (Error e = fill()) return e;
    }
    const char* start = buf_.data() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
    size_t take = nl ? size_t(nl - start) + 1 : len_ - pos_;
    // Tested before the append, with the line feed counted, so an endless line is given up at the
    // limit.
    if (line.size() + take > kMaxFrameBytes) return frameTooLarge();
    makeRoom(line, take, kMaxFrameBytes);
    line.append(start, take);
    pos_ += take;
    if (nl) {
      // The flag is cleared by the first complete line whether or not it has a mark. A mark left
      // in place would hide the opening brace and send a JSON line down the header path.
      if (std::exchange(atStart_, false) && startsWith(line, kByteOrderMark)) line.erase(0, kByteOrderMark.size());
      return line;
    }
  }
}

Result<std::string> LineReader::readFull(size_t n) {
  std::string body;
  while (body.size() < n) {
    if (pos_ == len_) {
      if (Error e = fill()) {
        if (isEndOfInput(e) && !body.empty()) return errorf("unexpected EOF");
        return e;
      }
    }
    // Takes no more than the body still lacks: with 10 bytes wanted and 30 buffered, 20 stay for
    // the next frame.
    size_t take = std::min(n - body.size(), len_ - pos_);
    makeRoom(body, take, n);
    body.append(buf_.data() + pos_, take);
    pos_ += take;
  }
  return body;
}

Result<Frame> readFrame(LineReader& r) {
  auto first = r.readLine();
  if (!first) return first.error();
  std::string_view trimmed = trimView(*first);
  if (!trimmed.empty() && trimmed[0] == '{') {
    // The line itself becomes the body when only its end is trimmed, as
    // nearly every request line is.
    if (trimmed.data() != first->data()) return Frame{std::string(trimmed), Framing::Line};
    first->resize(trimmed.size());
    return Frame{std::move(*first), Framing::Line};
  }

  std::optional<int64_t> length;
  bool sawHeader = false;
  std::string line = std::move(*first);
  for (;;) {
    std::string_view h = line;
    while (!h.empty() && (h.back() == '\r' || h.back() == '\n')) h.remove_suffix(1);
    // Only a line with nothing but its line ending closes the block; one of spaces goes on to the
    // isBlank test.
    if (h.empty()) break;
    size_t colon = h.find(':');
    std::string_view name = colon == std::string_view::npos ? std::string_view() : trimView(h.substr(0, colon));
    if (!isHeaderName(name)) {
      // Blank lines pass as they always have; anything else would make the
      // block swallow every request after it until a blank line.
      if (!isBlank(h)) return Frame{std::string(trimView(h)), sawHeader ? Framing::Header : Framing::Line, true};
    } else {
      sawHeader = true;
      if (toLower(name) == "content-length") {
        auto n = parseLength(trimView(h.substr(colon + 1)));
        if (!n) return n.error();
        // A repeated Content-Length replaces the earlier one.
        length = *n;
      }
    }
    auto next = r.readLine();
    if (!next) return next.error();
    line = std::move(*next);
  }
  // Zero is a valid length and gives an empty body without another read.
  if (!length || *length < 0) return errorf("missing Content-Length header");
  // Refused before a byte of it is read: a peer must not make the server
  // reserve memory it never sends.
  if (uint64_t(*length) > kMaxFrameBytes)
    return errorf(format("Content-Length %d exceeds the %d byte frame limit", {*length, int64_t(kMaxFrameBytes)}));
  auto body = r.readFull(size_t(*length));
  if (!body) return body.error();
  return Frame{std::move(*body), Framing::Header};
}

std::string frameBytes(std::string_view json, Framing framing) {
  std::string buf(kFrameHeaderRoom, ' ');
  buf.append(json);
  return std::string(frameInPlace(buf, framing));
}

// buf must already hold the room, or the size subtraction wraps. The view points into buf and
// lasts until buf is next changed.
std::string_view frameInPlace(std::string& buf, Framing framing) {
  if (framing == Framing::Line) {
    buf.push_back('\n');
    return std::string_view(buf).substr(kFrameHeaderRoom);
  }
  constexpr std::string_view kName = "Content-Length: ";
  constexpr std::string_view kEnd = "\r\n\r\n";
  char digits[20] = {};
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, buf.size() - kFrameHeaderRoom);
  (void)ec;  // 20 digits hold any size
  size_t n = size_t(end - digits);
  // The header is set flush against the JSON. For 85 bytes of JSON it takes 16 + 2 + 4 = 22 bytes
  // and starts at 40 - 22 = 18; with 20 digits it fills the room exactly and starts at 0.
  size_t start = kFrameHeaderRoom - (kName.size() + n + kEnd.size());
  char* at = buf.data() + start;
  std::memcpy(at, kName.data(), kName.size());
  std::memcpy(at + kName.size(), digits, n);
  std::memcpy(at + kName.size() + n, kEnd.data(), kEnd.size());
  return std::string_view(buf).substr(start);
}

}  // namespace ks::mcp
