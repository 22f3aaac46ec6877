#include "base/plain_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ks {
namespace {

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The cut counts the content's characters, never its bytes or its escapes,
// and falls between two of them.
TEST(Excerpt, KeepsEightyCharactersEscapedAndMarksTheCut) {
  const std::string a80 = times("a", 80);
  struct Case {
    std::string name, in, quoted, bare;
  };
  for (const Case& c : std::vector<Case>{
           {"short, unchanged", "key: value", "\"key: value\"", "key: value"},
           {"empty", "", "\"\"", ""},
           {"exactly 80", a80, "\"" + a80 + "\"", a80},
           {"81 is cut", a80 + "b", "\"" + a80 + "...\"", a80 + "..."},
           // Two-byte characters: 80 of them are 160 bytes, all kept.
           {"UTF-8 counted by character", times("\xc3\xa9", 81), "\"" + times("\xc3\xa9", 80) + "...\"",
            times("\xc3\xa9", 80) + "..."},
           // The 80th character is a four-byte one: kept whole.
           {"no sequence split", times("a", 79) + "\xf0\x9f\x98\x80" + "zz",
            "\"" + times("a", 79) + "\xf0\x9f\x98\x80...\"", times("a", 79) + "\xf0\x9f\x98\x80..."},
           // A NUL at the 80th place shows as its whole escape, the cut after it.
           {"no escape split", times("a", 79) + std::string(1, '\0') + "KS_TOKEN=ksk_secret",
            "\"" + times("a", 79) + "\\x00...\"", times("a", 79) + "\\x00..."},
           // Each byte of invalid UTF-8 is one character.
           {"invalid bytes one each", times("\xff", 81), "\"" + times("\\xff", 80) + "...\"",
            times("\\xff", 80) + "..."},
           {"quotes escaped as %q escapes them", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
       }) {
    EXPECT_EQ(excerpt(c.in), c.quoted) << c.name;
    EXPECT_EQ(excerpt(c.in, Excerpt::Bare), c.bare) << c.name;
    if (c.in.size() <= 80) {
      EXPECT_EQ(excerpt(c.in), quote(c.in)) << c.name;
      EXPECT_EQ(excerpt(c.in, Excerpt::Bare), escapeControls(c.in)) << c.name;
    }
  }
}

TEST(Excerpt, HeadCountsWhatItKept) {
  ContentHead h = contentHead(
      "ab\xc3\xa9"
      "cd",
      3);
  EXPECT_EQ(h.kept, "ab\xc3\xa9");
  EXPECT_EQ(h.chars, 3u);
  EXPECT_TRUE(h.cut);
  h = contentHead("ab", 3);
  EXPECT_EQ(h.kept, "ab");
  EXPECT_EQ(h.chars, 2u);
  EXPECT_FALSE(h.cut);
}

}  // namespace
}  // namespace ks
