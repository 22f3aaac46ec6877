/*
 * Pins the exact text that the string, UUID and control-stripping helpers return, since their
 * output ends up in messages and on terminals. Most tests walk a table of inputs and expected
 * results and print the input when one fails. The tests share no state and may run in any order.
 * Non-ASCII input is spelled as UTF-8 bytes, so the tables show which characters are kept, escaped
 * or refused.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace ks {
namespace {

TEST(Quote, EscapesLikeAQuotedText) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", "\"plain\""},
           {"a\"b\\c", "\"a\\\"b\\\\c\""},
           {"tab\tnl\n", "\"tab\\tnl\\n\""},
           {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
           {"\xff", "\"\\xff\""},
           {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
           {"\xc2\xa0", "\"\\u00a0\""},
           {"", "\"\""},
       })
    EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(EscapeControls, KeepsOneLineAndNoTerminalCodes) {
  struct Case {
    std::string in, out;
  };
  // Quotes and backslashes stay as they are, unlike in quote(). Line breaks become visible text,
  // so input holding "\r\nks: warning: b" cannot start a line of its own. The explicit length 4 is
  // needed to keep the NUL in the string.
  for (const Case& c : std::vector<Case>{
           {"plain \"q\" \\ caf\xc3\xa9", "plain \"q\" \\ caf\xc3\xa9"},
           {"a\r\nks: warning: b", "a\\r\\nks: warning: b"},
           {"\x1b[2J\x07\t", "\\x1b[2J\\x07\\t"},
           {std::string("nul\0", 4), "nul\\x00"},
           {"\x7f\xc2\x9b", "\\x7f\\u009b"},  // DEL and the C1 control introducer
           {"\xe2\x80\xae", "\\u202e"},       // a right-to-left override
           {"\xff\xc3", "\\xff\\xc3"},        // invalid UTF-8
       })
    EXPECT_EQ(escapeControls(c.in), c.out) << c.in;
}

TEST(ByteSize, NamesWholeUnits) {
  EXPECT_EQ(byteSize(uint64_t(1) << 30), "1 GiB");
  EXPECT_EQ(byteSize(uint64_t(256) << 20), "256 MiB");
  EXPECT_EQ(byteSize(4096), "4 KiB");
  // A unit is named only when it divides the size evenly: 4096 is 4 * 1024, while 1500 is not a
  // multiple of 1024 and stays in bytes.
  EXPECT_EQ(byteSize(1500), "1500 bytes");
  EXPECT_EQ(byteSize(1), "1 byte");
}

TEST(Format, FillsVerbsInOrder) {
  EXPECT_EQ(format("unexpected argument %q; usage: %s", {"x y", "ks version"}),
            "unexpected argument \"x y\"; usage: ks version");
  EXPECT_EQ(format("HTTP %d: %s%%", {404, "gone"}), "HTTP 404: gone%");
  // A verb with no argument left leaves a visible marker in the text instead of failing.
  EXPECT_EQ(format("%s and %s", {"one"}), "one and %!s(MISSING)");
}

// The one trim of the slashes at an end: an address loses every one, a path
// keeps the root's own, since "" would name the working folder instead.
TEST(TrimTrailingSlashes, AnAddressLosesEveryOneAPathKeepsTheRoot) {
  struct Case {
    std::string given, address, path;
  } cases[] = {
      {"http://h/a//", "http://h/a", "http://h/a"},
      {"dir/sub/", "dir/sub", "dir/sub"},
      {"dir//", "dir", "dir"},
      {"/abs/", "/abs", "/abs"},
      {"/", "", "/"},
      {"///", "", "/"},
      {"", "", ""},
      {".", ".", "."},
      {"a/./", "a/.", "a/."},
      {"no-slash", "no-slash", "no-slash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimTrailingSlashes(c.given), c.address) << c.given;
    // Leaving the mode out means SlashTrim::Every.
    EXPECT_EQ(trimTrailingSlashes(c.given, SlashTrim::Every), c.address) << c.given;
    EXPECT_EQ(trimTrailingSlashes(c.given, SlashTrim::KeepRoot), c.path) << c.given;
  }
}

TEST(Trim, RemovesUnicodeSpace) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xc2\xa0x\xe3\x80\x80"), "x");
  EXPECT_TRUE(isBlank(" \t "));
  EXPECT_FALSE(isBlank(" x "));
  // U+FFFD given as input is an ordinary character, not space, so it stays.
  EXPECT_EQ(trim("\xef\xbf\xbd"), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace ks

#include "base/uuid.h"

namespace ks {
namespace {

TEST(UUID, AcceptsTheFourFormsAndCanonicalises) {
  const std::string canon = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
  for (const char* in : {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",
                         "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", "urn:uuid:0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",
                         "URN:UUID:0A1B2C3D-4e5f-6071-8293-a4b5c6d7e8f9", "0a1b2c3d4e5f60718293a4b5c6d7e8f9"})
    EXPECT_EQ(ParseUUID(in).value_or("none"), canon) << in;
  // Among the refused: one digit short, braces around the undashed form, a non-hex digit, and an
  // underscore in place of a dash.
  for (const char* in : {"", "workflow", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f", "{0a1b2c3d4e5f60718293a4b5c6d7e8f9}",
                         "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg", "0a1b2c3d_4e5f-6071-8293-a4b5c6d7e8f9"})
    EXPECT_FALSE(ParseUUID(in)) << in;
  EXPECT_TRUE(IsCanonicalUUID(canon));
  EXPECT_FALSE(IsCanonicalUUID("{" + canon + "}"));
  // Upper case counts as canonical here, although ParseUUID returns lower case.
  EXPECT_TRUE(IsCanonicalUUID("123E4567-E89B-12D3-A456-426614174ABC"));
  for (std::string_view s : {"", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-426614174000\n",
                             " 123e4567-e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-42661417400",
                             "123e4567-e89b-12d3-a456-42661417400g", "123e4567-e89b-12d3a-456-426614174000"})
    EXPECT_FALSE(IsCanonicalUUID(s)) << s;
}

TEST(StripControls, ControlsDroppedInvalidBytesReplaced) {
  // Only the escape byte goes; the printable "[31m" after it stays. The literal is split before
  // "d" because \x80d would be read as one hex escape.
  EXPECT_EQ(stripControls("a\x1b[31mb\x07\tc\x7f\xc2\x9b\xc2\x80"
                          "d\r"),
            "a[31mbcd");
  // The dash's bytes 0x80 and 0x94 would be C1 controls as code points, so this fails if bytes are
  // judged one by one.
  EXPECT_EQ(stripControls("caf\xc3\xa9 \xe2\x80\x94 ok"), "caf\xc3\xa9 \xe2\x80\x94 ok");
  EXPECT_EQ(stripControls("bad\xff"), "bad\xef\xbf\xbd");
}

}  // namespace
}  // namespace ks
