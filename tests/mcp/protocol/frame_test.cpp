/*
 * Checks both directions of message framing, where a message is either one line or a body behind a
 * Content-Length header block. Input passes from a byte source through a LineReader into
 * readFrame, with small chunks and buffers so that boundaries fall inside lines, headers and
 * bodies. A table covers single frames, and separate tests cover size limits, runs of mixed frames
 * and the byte-order mark. The last test compares the exact bytes produced by frameBytes and
 * frameInPlace.
 */
#include "mcp/protocol/frame.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mcp/core/errors.h"
#include "mcp/server_fixture.h"

namespace ks::mcp {
namespace {

using test::ChunkSource;

// A row with a non-empty error is judged on that message alone, so the body and framing it lists
// are not compared.
struct FrameCase {
  const char* name;
  std::string input;
  std::string body;  // expected body of the first frame
  Framing framing;
  std::string error;       // expected error instead ("EOF" for the end of input)
  bool notHeader = false;  // the body is a line that stood where a header belongs
};

class FrameCases : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameCases, FirstFrame) {
  const FrameCase& c = GetParam();
  // The result must not depend on how the bytes arrive. With a reader buffer of 5, most lines have
  // to be pieced together from several fills, even when the source offers 4096 bytes at once.
  for (size_t chunk : {size_t(1), size_t(3), size_t(4096)}) {
    ChunkSource src(c.input, chunk);
    LineReader r(src, 5);
    auto f = readFrame(r);
    if (!c.error.empty()) {
      ASSERT_FALSE(f.ok()) << c.name;
      EXPECT_EQ(f.error().message(), c.error) << c.name;
      // Moves on to the next chunk size, so a failing input is also tried with every split.
      continue;
    }
    ASSERT_TRUE(f.ok()) << c.name << ": " << f.error().message();
    EXPECT_EQ(f->body, c.body) << c.name;
    EXPECT_EQ(f->framing, c.framing) << c.name;
    EXPECT_EQ(f->notHeader, c.notHeader) << c.name;
  }
}

// A first line that opens with a brace is a whole message; other text without a header's colon
// comes back with notHeader set. When a length is repeated the last one counts: 9 then 2 reads
// "{}". A negative length is reported as missing, not invalid, and 67108865 is one byte over the
// limit. Input ending before a body starts gives "EOF", even after a complete header block, while
// a body cut short gives "unexpected EOF".
INSTANTIATE_TEST_SUITE_P(
    Framing, FrameCases,
    ::testing::Values(
        FrameCase{"line", "  {\"a\":1}  \r\n", "{\"a\":1}", Framing::Line, ""},
        FrameCase{"header", "Content-Length: 7\r\n\r\n{\"a\":1}", "{\"a\":1}", Framing::Header, ""},
        FrameCase{"header name any case, blanks, other headers",
                  "Content-Type: x\r\n  content-LENGTH : 2 \r\nX: y\r\n\r\n{}", "{}", Framing::Header, ""},
        FrameCase{"later length wins", "Content-Length: 9\nContent-Length: 2\n\n{}", "{}", Framing::Header, ""},
        FrameCase{"signed length", "Content-Length: +2\n\n{}", "{}", Framing::Header, ""},
        FrameCase{"zero length", "Content-Length: 0\r\n\r\n", "", Framing::Header, ""},
        FrameCase{"blank line opens a header block", "   \nContent-Length: 2\n\n{}", "{}", Framing::Header, ""},
        FrameCase{"a batch is no header", "[1]\nContent-Length: 2\n\n{}", "[1]", Framing::Line, "", true},
        FrameCase{"a batch of objects is no header", " [{\"id\":1,\"method\":\"ping\"}] \r\n{}\n",
                  "[{\"id\":1,\"method\":\"ping\"}]", Framing::Line, "", true},
        FrameCase{"text after blank lines", "  \n\t\nhello\n", "hello", Framing::Line, "", true},
        FrameCase{"a length without its colon", "Content-Length 2\n\n{}", "Content-Length 2", Framing::Line, "", true},
        FrameCase{"a message after a header", "Content-Type: x\r\n{\"id\":1}\r\n\r\n", "{\"id\":1}", Framing::Header,
                  "", true},
        FrameCase{"byte-order mark before a line", "\xEF\xBB\xBF{\"a\":1}\n", "{\"a\":1}", Framing::Line, ""},
        FrameCase{"byte-order mark before headers",
                  "\xEF\xBB\xBF"
                  "Content-Length: 2\r\n\r\n{}",
                  "{}", Framing::Header, ""},
        FrameCase{"empty line", "\n{\"a\":1}\n", "", Framing::Line, "missing Content-Length header"},
        FrameCase{"carriage returns only", "\r\r\n", "", Framing::Line, "missing Content-Length header"},
        FrameCase{"negative length", "Content-Length: -1\n\n", "", Framing::Line, "missing Content-Length header"},
        FrameCase{"length not a number", "Content-Length: 1x\n\n", "", Framing::Line, "invalid Content-Length \"1x\""},
        FrameCase{"length overflows", "Content-Length: 99999999999999999999\n\n", "", Framing::Line,
                  "invalid Content-Length \"99999999999999999999\""},
        FrameCase{"length over the limit", "Content-Length: 67108865\n\n", "", Framing::Line,
                  "Content-Length 67108865 exceeds the 67108864 byte frame limit"},
        FrameCase{"last line without a line feed", "{\"a\":1}", "", Framing::Line, "EOF"},
        FrameCase{"end inside headers", "Content-Length: 2\n", "", Framing::Line, "EOF"},
        FrameCase{"end after headers", "Content-Length: 2\n\n", "", Framing::Line, "EOF"},
        FrameCase{"body cut short", "Content-Length: 5\n\n{}", "", Framing::Line, "unexpected EOF"}));

// A declared length is refused before any of it is read or reserved: the
// peer never sends the body here, and a read would block for ever.
TEST(Frame, HugeLengthRefusedWithoutReading) {
  // The length is 2^62, which still fits a signed 64-bit integer. It therefore parses as a number
  // and has to be caught by the limit, unlike the overflowing length in the table.
  ChunkSource src("Content-Length: 4611686018427387904\r\n\r\n", 4096);
  LineReader r(src);
  auto f = readFrame(r);
  ASSERT_FALSE(f.ok());
  EXPECT_NE(f.error().message().find("exceeds"), std::string::npos);
}

// An endless line is cut off at the limit instead of growing without bound.
class EndlessSource : public ByteSource {
 public:
  // Fills the whole buffer without ever giving a line feed or an end of input, so only the
  // reader's own limit can stop the line.
  Result<size_t> read(char* buf, size_t n) override {
    std::fill_n(buf, n, 'x');
    total += n;
    return n;
  }
  // Bytes handed out so far, which lets the test bound how much was consumed.
  size_t total = 0;
};

TEST(Frame, EndlessLineStopsAtTheLimit) {
  EndlessSource src;
  LineReader r(src, 1 << 16);
  auto f = readFrame(r);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "frame exceeds the 67108864 byte limit");
  // The reader fetches whole buffers, so it may pass the limit by up to one buffer of 65536 bytes,
  // but no more.
  EXPECT_LE(src.total, kMaxFrameBytes + (1 << 16));
}

TEST(Frame, FramesFollowEachOtherAcrossBufferBoundaries) {
  // Nothing separates the second body from the third message, so the reader must take exactly 7
  // bytes and leave the next brace for the following call.
  std::string input = "{\"n\":1}\nContent-Length: 7\r\n\r\n{\"n\":2}{\"n\":3}\n";
  ChunkSource src(input, 2);
  LineReader r(src, 3);
  std::vector<std::string> bodies;
  for (;;) {
    auto f = readFrame(r);
    if (!f) {
      // The loop ends on the first error, which must be a plain end of input; any other failure
      // between frames is caught here.
      EXPECT_TRUE(isEndOfInput(f.error()));
      break;
    }
    bodies.push_back(f->body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
}

// Only the stream's first bytes may be a byte-order mark; one later on is
// text where a frame should begin.
TEST(Frame, ByteOrderMarkOnlyAtTheStart) {
  // The mark is three bytes, delivered singly into a buffer of two, so it has to be recognised
  // across refills.
  ChunkSource src("\xEF\xBB\xBF{\"n\":1}\n\xEF\xBB\xBF{\"n\":2}\n", 1);
  LineReader r(src, 2);
  auto first = readFrame(r);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->body, "{\"n\":1}");
  auto second = readFrame(r);
  ASSERT_TRUE(second.ok());
  // The second mark stays in the body. The line then no longer starts with a brace, which is why
  // notHeader is set.
  EXPECT_EQ(second->body, "\xEF\xBB\xBF{\"n\":2}");
  EXPECT_TRUE(second->notHeader);
}

TEST(Frame, WritesEachFraming) {
  EXPECT_EQ(frameBytes("{}", Framing::Line), "{}\n");
  // The length counts bytes, not characters: é takes two in UTF-8, so seven characters make 8.
  EXPECT_EQ(frameBytes("{\"é\":1}", Framing::Header), "Content-Length: 8\r\n\r\n{\"é\":1}");
  // The header is written into the room before a message built in place,
  // whatever the length's count of digits.
  for (size_t n : {0, 1, 9, 10, 99, 100, 9999, 10000, 123456}) {
    const std::string json(n, 'x');
    // The filler makes stray bytes visible: any part of the unused room that leaked into the view
    // would break the comparison. The header must end right against the message, so it starts
    // further left as digits are added: 21 bytes for a length of 9, 26 for 123456.
    std::string buf(kFrameHeaderRoom, '#');
    buf += json;
    std::string_view framed = frameInPlace(buf, Framing::Header);
    EXPECT_EQ(framed, "Content-Length: " + std::to_string(n) + "\r\n\r\n" + json) << n;
    // The view must end where the buffer ends, which shows it points into buf and is not a copy.
    // It is therefore not used again once buf is reassigned.
    EXPECT_EQ(framed.data() + framed.size(), buf.data() + buf.size()) << n;
    buf.assign(kFrameHeaderRoom, '#');
    buf += json;
    // Line framing skips the room entirely and puts its line feed after the message.
    EXPECT_EQ(frameInPlace(buf, Framing::Line), json + "\n") << n;
  }
}

}  // namespace
}  // namespace ks::mcp
