// Where the re-indenter may cut a valid text: each place the finder gives is
// checked against a byte-by-byte walk of the same text (as the fuzz target
// checks its inputs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/split_check.h"

namespace ks {
namespace {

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
  for (const auto& t : texts)
    for (size_t every : {size_t(1), size_t(5), size_t(64), size_t(100), size_t(1000)})
      EXPECT_EQ(fuzz::splitFault(t, every), "") << t << " every " << every;
}

}  // namespace
}  // namespace ks
