// `workflow diff` of large artifacts: the memory it holds stays proportional
// to the two files, however small their values, and nesting as deep as the
// parser accepts goes through. Memory is measured as the peak of live heap
// bytes during the run (global operator new of this test binary), not as
// time.
#include <gtest/gtest.h>

#include <string>

#include "cli/harness.h"
#include "heap_meter.h"

namespace ks::test {
namespace {

class WorkflowDiffMemory : public ::testing::Test {
 protected:
  RunResult diff(const std::string& a, const std::string& b) {
    return h.run(
        {"workflow", "diff", "--from", h.workDir().write("a.json", a), "--to", h.workDir().write("b.json", b)});
  }
  CliHarness h;
};

TEST_F(WorkflowDiffMemory, ManySmallValuesStayProportionalToTheFiles) {
  // About 3 MB each of one-digit numbers and tiny objects: a tree of them
  // costs tens of bytes per input byte.
  std::string a = "[", b = "[";
  for (int i = 0; i < 400000; ++i) {
    const char* item = i % 4 == 3 ? "{\"k\":1}" : "1";
    a += i ? "," : "";
    a += item;
    b += i ? "," : "";
    b += i == 123456 ? "2" : item;
  }
  a += "]";
  b += "]";
  HeapMeter meter;
  RunResult r = diff(a, b);
  const size_t peak = meter.peak();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(
      r.out.find("\"path\": \"$[123456]\",\n      \"kind\": \"changed\",\n      \"before\": 1,\n      \"after\": 2"),
      std::string::npos)
      << r.out.substr(0, 400);
  EXPECT_NE(r.out.find("\"total\": 1\n"), std::string::npos);
  EXPECT_LT(peak, 8 * (a.size() + b.size())) << "peak heap " << peak << " for " << a.size() + b.size() << " bytes";
}

TEST_F(WorkflowDiffMemory, NestingUpToTheParserLimit) {
  auto nest = [](int depth, const char* leaf) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += i % 2 ? "{\"k\":" : "[";
    s += leaf;
    for (int i = depth - 1; i >= 0; --i) s += i % 2 ? "}" : "]";
    return s;
  };
  RunResult r = diff(nest(10000, "1"), nest(10000, "2"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"total\": 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("\"path\": \"$[0].k[0].k"), std::string::npos);

  r = diff(nest(10001, "1"), nest(1, "1"));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("parse artifact " + h.cwd() + "/a.json: invalid character '[' exceeded max depth"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace ks::test
