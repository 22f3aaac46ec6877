// What only a real process shows: exit codes and the two streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "temp_dir.h"

namespace ks::test {
namespace {

class EndToEnd : public ::testing::Test {
 protected:
  TempDir home;
  std::vector<std::string> env() const { return {"HOME=" + home.path(), "PATH=/usr/bin:/bin"}; }
};

TEST_F(EndToEnd, VersionExitsZeroWithRecordOnStdout) {
  Proc p = runKs({"--version"}, env());
  EXPECT_EQ(p.code, 0);
  EXPECT_NE(p.out.find("\"version\": \"0.6.36\""), std::string::npos) << p.out;
  EXPECT_EQ(p.err, "");
}

TEST_F(EndToEnd, UnknownCommandExitsTwoOnStderr) {
  Proc p = runKs({"frobnicate"}, env());
  EXPECT_EQ(p.code, 2);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err.rfind("unknown command: frobnicate\n", 0), 0u);
}

TEST_F(EndToEnd, GlobalOptionFaultExitsOne) {
  Proc p = runKs({"--org", "nope", "workflow"}, env());
  EXPECT_EQ(p.code, 1);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err.rfind("{\n  \"error\": \"--org \\\"nope\\\" is not an organization id", 0), 0u) << p.err;
}

TEST_F(EndToEnd, ClosedStdoutDoesNotCrash) {
  // Writing the version record to a closed pipe must end with a failure
  // code, not a signal.
  const char* bin = std::getenv("KS_BIN");
  ASSERT_NE(bin, nullptr);
  std::string cmd = std::string("'") + bin + "' --version >&- 2>/dev/null; echo $?";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  pclose(f);
  EXPECT_EQ(std::string(buf, n), "1\n");
}

}  // namespace
}  // namespace ks::test
