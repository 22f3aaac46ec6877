// What only a real process shows: exit codes and the two streams.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "temp_dir.h"

extern char** environ;

namespace ks::test {
namespace {

struct Proc {
  int code = -1;
  std::string out, err;
};

// Standard input is `input` (empty: /dev/null).
Proc runKs(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& input = "") {
  const char* bin = std::getenv("KS_BIN");
  EXPECT_NE(bin, nullptr) << "KS_BIN names the built program";
  TempDir tmp;
  std::string outPath = tmp.file("out"), errPath = tmp.file("err");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string inPath = input.empty() ? std::string("/dev/null") : tmp.write("in", input);
  posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv{const_cast<char*>(bin)};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  Proc p;
  if (posix_spawn(&pid, bin, &fa, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    p.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&fa);
  p.out = readFile(outPath);
  p.err = readFile(errPath);
  return p;
}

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

TEST_F(EndToEnd, StepChangeWarningsGoToStderrBesideTheFrames) {
  FakePlatform auth;
  auth.on("POST", "/tokens/user-share", json(200, R"({"share_url":"u"})"));
  home.write(".kestrova/ks/profiles/e2e.json", R"({"base_url":"workflow-api","token":"tok-0123456789abcdefghij"})");
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrova.workflow.apply_step_change",)"
      R"("arguments":{"operation":"step7.share.create","dry_run":false,"payload":{"definition_id":"d1"}}}})";
  auto vars = env();
  vars.push_back("KS_AUTH_URL=" + auth.url());
  Proc p = runKs({"--profile", "e2e", "mcp"}, vars, call + "\n" + call + "\n");
  EXPECT_EQ(p.code, 0) << p.err;
  const std::string line =
      "ks-cli: warning: could not derive share_url_base from profile; set KS_FRONTEND_URL or pass share_url_base "
      "explicitly\n";
  EXPECT_EQ(p.err, line + line);
  EXPECT_EQ(auth.count(), 2u);
  EXPECT_NE(p.out.find(R"(\"status\": \"applied\")"), std::string::npos) << p.out;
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
