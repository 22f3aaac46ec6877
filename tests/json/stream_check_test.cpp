/*
 * Holds StreamCheck, which judges JSON text fed in pieces, to the verdict validate gives for the
 * whole text at once. Fixed cases go through expectSameVerdict and random ones through a loop of
 * their own; both feed a StreamCheck piece by piece and then ask valid(). A checker carries its
 * state from one feed to the next, so a new text needs a new object or a reset() first.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/stream_check.h"

namespace ks::json {
namespace {

// The piecewise verdict for text cut at every position, and in single bytes.
void expectSameVerdict(const std::string& text, int maxDepth = kMaxDepth) {
  // validate gives something that tests true when the text is refused, so the ! turns it into the
  // sense of valid().
  const bool want = !validate(text, maxDepth);
  StreamCheck whole(maxDepth);
  whole.feed(text);
  ASSERT_EQ(whole.valid(), want) << text;
  // The cut runs from 0 to size() inclusive, so an empty first piece and an empty last piece are
  // tried too, and the empty text still gets one round.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    StreamCheck c(maxDepth);
    c.feed(std::string_view(text).substr(0, cut));
    c.feed(std::string_view(text).substr(cut));
    ASSERT_EQ(c.valid(), want) << text << " cut at " << cut;
  }
  StreamCheck bytes(maxDepth);
  for (char ch : text) bytes.feed(std::string_view(&ch, 1));
  ASSERT_EQ(bytes.valid(), want) << text;
}

TEST(StreamCheck, AgreesWithValidate) {
  const std::vector<std::string> cases = {
      "",
      " ",
      "{}",
      " [ ] ",
      "[",
      "]",
      "{",
      "}",
      "null",
      "nul",
      "nullx",
      "true",
      "false",
      "tru e",
      "0",
      "-0",
      "-",
      "01",
      "1.",
      "1.5",
      "1.5e",
      "1.5e+",
      "1.5e+3",
      "1E9",
      "0e1",
      "-12.25e-3",
      "1 2",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\":1}",
      "{\"a\" : 1 , \"b\":[true,null]}",
      "{\"a\"}",
      "{\"a\":}",
      "{1:2}",
      "{\"a\":1,}",
      "{,}",
      "\"abc\"",
      "\"abc",
      "\"a\\\"b\"",
      "\"\\u00e9\"",
      "\"\\u00g9\"",
      "\"\\u12\"",
      "\"\\x\"",
      "\"tab\there\"",
      "\"caf\xC3\xA9 \xFF\"",
      "[\"<&>\",\"\xE2\x80\xA8\"]",
      "[[[[]]]]",
      "[[[[]]]",
      "{}}",
      "[1]x",
      "\n{\"k\":[0,-1,2.0e10]}\n",
      "[-]",
      "[1e]",
      "[.5]",
      "[0.]",
      "\"\x01\"",
      "[1,2,{\"x\":\"y\"}]",
      "{\"a\":{\"b\":{}}}",
      "{\"a\":{\"b\":{}}",
      "123abc",
      "[true false]",
      "{\"a\":1 \"b\":2}",
  };
  for (const auto& text : cases) expectSameVerdict(text);
}

TEST(StreamCheck, DepthLimit) {
  // Both texts nest three deep, so the limits 2, 3 and 4 lie just under, at and just over their
  // depth.
  for (int depth : {2, 3, 4}) {
    expectSameVerdict(std::string(3, '[') + std::string(3, ']'), depth);
    expectSameVerdict("{\"a\":{\"b\":[1]}}", depth);
  }
  std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  StreamCheck c;
  c.feed(deep);
  EXPECT_FALSE(c.valid());
  // An unfinished text is not valid either; failed() shows that this one was refused outright.
  EXPECT_TRUE(c.failed());
}

// Random mutations of a document with every kind of token: both checks must
// agree on each, whatever the cuts.
TEST(StreamCheck, AgreesOnMutations) {
  const std::string base = "{\"id\":\"a\\\"b\\u00e9\",\"n\":[0,-1.5e+3,12,true,false,null,{}],\"o\":{\"k\":[[],\"\"]}}";
  const std::string alphabet = "{}[]\",:\\u0123456789.-+eEtrufalsn \x01\xE2";
  // The fixed seed gives the same texts and cuts on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (int i = 0; i < 3000; ++i) {
    std::string text = base;
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits; ++k) {
      // The position may equal size(): an insert there appends, while erase and replace leave the
      // text as it is.
      size_t at = rng() % (text.size() + 1);
      char ch = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: text.insert(text.begin() + static_cast<long>(at), ch); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = ch;
          break;
      }
    }
    const bool want = !validate(text);
    StreamCheck c;
    size_t pos = 0;
    while (pos < text.size()) {
      // Pieces are 1 to 7 bytes. substr shortens the last one, and pos may then pass the end,
      // which stops the loop.
      size_t n = 1 + rng() % 7;
      c.feed(std::string_view(text).substr(pos, n));
      pos += n;
    }
    ASSERT_EQ(c.valid(), want) << text;
  }
}

TEST(StreamCheck, ResetStartsOver) {
  StreamCheck c;
  // Without the reset the second text would go on inside this array, as [1,{"a":2}, and stay
  // unclosed.
  c.feed("[1,");
  c.reset();
  c.feed("{\"a\":2}");
  EXPECT_TRUE(c.valid());
}

}  // namespace
}  // namespace ks::json
