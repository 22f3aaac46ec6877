// Where the re-indenter may cut a valid text: each place the finder gives is
// checked against a byte-by-byte walk of the same text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/scan.h"

namespace ks::json::detail {
namespace {

// Every comma outside strings, with the depth just after it.
std::vector<Split> everyComma(const std::string& t) {
  std::vector<Split> out;
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',') {
      out.push_back({i + 1, depth});
    }
  }
  return out;
}

TEST(SplitFinder, CutsOnlyAfterCommasOutsideStringsAtTheirDepth) {
  // Backslash runs of every length before quotes, commas and brackets
  // inside strings, and texts that cross the 64-byte blocks.
  std::string escapes = "[";
  for (int run = 0; run < 8; ++run) escapes += "\"" + std::string(2 * run, '\\') + "\\\",[{\"" + (run ? "," : "");
  escapes.back() = ']';
  std::string nested = "{\"a\":[";
  for (int i = 0; i < 200; ++i) nested += "[{\"k" + std::to_string(i) + "\":\"v,]\"},[1,2]],";
  nested += "0]}";
  const std::string texts[] = {
      escapes,
      nested,
      R"(["\\",",",["\"",{"x":"\\\\\",","y":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],3]}]])",
      "[1,2,3]",
      "\"no, cut\"",
      "",
  };
  for (const auto& t : texts) {
    const auto want = everyComma(t);
    for (size_t every : {size_t(1), size_t(5), size_t(64), size_t(100), size_t(1000)}) {
      SplitFinder finder(t);
      size_t from = 0;
      size_t found = 0;
      while (auto cut = finder.next(from + every)) {
        // The first comma at or past the mark.
        size_t k = 0;
        while (k < want.size() && want[k].at <= from + every) ++k;
        ASSERT_LT(k, want.size()) << t << " every " << every;
        EXPECT_EQ(cut->at, want[k].at) << t << " every " << every;
        EXPECT_EQ(cut->depth, want[k].depth) << t << " every " << every << " at " << cut->at;
        from = cut->at;
        ++found;
      }
      // None missed at the end either.
      size_t k = 0;
      while (k < want.size() && want[k].at <= from + every) ++k;
      EXPECT_EQ(k, want.size()) << t << " every " << every << " after " << found;
    }
  }
}

}  // namespace
}  // namespace ks::json::detail
