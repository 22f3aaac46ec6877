// Message framing of the stdio transport: one JSON object per line, or
// Content-Length headers and a body. The framing is decided per frame and
// the answer goes back in the framing of its request.
//
// Reading never waits for more than the peer has sent: a source returns as
// soon as any bytes are there, so a request is answered while the peer keeps
// the pipe open. Memory stays bounded: no line and no body may exceed
// kMaxFrameBytes, and a declared length is never reserved up front. Once a
// frame has brought 4 MiB, room for the rest of it is taken at once (address
// space: pages are touched as bytes arrive), so a large frame is neither
// copied as it grows nor held twice while it is.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_read.h"

namespace ks::mcp {

enum class Framing { Line, Header };

// A frame is a body the peer sends, held to the bound of every body.
inline constexpr size_t kMaxFrameBytes = kMaxBodyBytes;

// Where request bytes come from. read() returns how many bytes it put into
// buf (at least one), 0 at the end of input, or an error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

// read(2) on a file descriptor (the process's standard input).
std::unique_ptr<ByteSource> fdSource(int fd);
// A C++ stream: what it holds is handed out without waiting for a full buffer.
std::unique_ptr<ByteSource> streamSource(std::istream& in);

// Where answers go. write() sends all bytes and flushes them.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Error write(std::string_view bytes) = 0;
};

std::unique_ptr<ByteSink> fdSink(int fd);
std::unique_ptr<ByteSink> streamSink(std::ostream& out);

// A buffered reader over a source.
class LineReader {
 public:
  explicit LineReader(ByteSource& src, size_t bufSize = 4096);

  // The next line with its line feed. At the end of input, endOfInput();
  // a partial last line is dropped. A line longer than kMaxFrameBytes is an
  // error. A UTF-8 byte-order mark opening the stream is left out.
  Result<std::string> readLine();
  // Exactly n bytes: endOfInput() when the input ends before the first one,
  // "unexpected EOF" after some.
  Result<std::string> readFull(size_t n);

 private:
  Error fill();

  ByteSource& src_;
  std::string buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool atStart_ = true;
};

struct Frame {
  std::string body;
  Framing framing = Framing::Line;
  // The body is a line that stood where a header belongs (a batch, a stray
  // request, text): it is answered as undecodable, never dispatched, and
  // reading goes on with the line after it.
  bool notHeader = false;
};

// A line that does not begin with "{" opens a header block. A line of the
// block that is neither blank nor "name: value" ends it as a notHeader
// frame, answered in the framing of what came before it: line framing when
// it opened the block, header framing after a header.
Result<Frame> readFrame(LineReader& r);

// One encoded answer in a framing: the JSON and a line feed, or
// "Content-Length: N\r\n\r\n" and the JSON.
std::string frameBytes(std::string_view json, Framing framing);

// The room a message built in place leaves before itself: enough for the
// longest "Content-Length: N\r\n\r\n".
inline constexpr size_t kFrameHeaderRoom = 40;
// The same framing for a message built in place, so that it is never
// copied: buf holds kFrameHeaderRoom bytes of room and then the JSON. The
// line feed is appended, or the header written into the end of the room;
// the answer is the framed bytes, inside buf.
std::string_view frameInPlace(std::string& buf, Framing framing);

}  // namespace ks::mcp
