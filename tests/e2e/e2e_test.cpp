// What only a real process shows: exit codes and the two streams.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "fake_platform.h"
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

TEST_F(EndToEnd, StepChangeWarningsGoToStderrBesideTheFrames) {
  FakePlatform auth;
  auth.on("POST", "/tokens/user-share", json(200, R"({"share_url":"u"})"));
  const std::string profile =
      home.write(".kestrova/ks/profiles/e2e.json", R"({"base_url":"workflow-api","token":"tok-0123456789abcdefghij"})");
  ASSERT_EQ(::chmod(profile.c_str(), 0600), 0);
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrova.workflow.apply_step_change",)"
      R"("arguments":{"operation":"step7.share.create","dry_run":false,"payload":{"definition_id":"d1"}}}})";
  auto vars = withBuildDocs(env());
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

// Runs the built program as runKs does, under a limit on the size of the
// files it writes (what `ulimit -f` sets).
Proc runKsWithFileLimit(const std::vector<std::string>& args, const std::vector<std::string>& env, rlim_t bytes) {
  const std::string program = ksBin();
  TempDir tmp;
  const std::string outPath = tmp.file("out"), errPath = tmp.file("err");
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Proc p;
  pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit lim {
      bytes, bytes
    };
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
    p.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  p.out = readFile(outPath);
  p.err = readFile(errPath);
  return p;
}

// Past the file-size limit a write fails instead of the signal ending the
// run: the failure is an error object, the temporary is gone and the old
// archive is whole.
TEST_F(EndToEnd, FileSizeLimitIsAnErrorNotASignal) {
  home.write("proj/package.json", R"({"devDependencies":{"@kestrova-ai/view-sdk":"0.1.0"}})");
  std::mt19937 gen(7);
  std::string noise(3 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(gen());
  home.write("proj/big.bin", noise);
  home.write("out/src.tar.gz", "old archive");
  Proc p = runKsWithFileLimit({"view-source", "package", home.file("proj"), "--out", home.file("out/src.tar.gz")},
                              env(), 1 << 20);
  EXPECT_EQ(p.code, 1) << p.err;
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err.rfind("{\n  \"error\": \"", 0), 0u) << p.err;
  EXPECT_NE(p.err.find("file too large"), std::string::npos) << p.err;
  EXPECT_EQ(home.read("out/src.tar.gz"), "old archive");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(home.file("out"))) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"src.tar.gz"});
}

// A short command's time is mostly the dynamic loader: the program starts
// with the C library alone, and libcurl (with the dozens of libraries it
// pulls in) is loaded only by the first request.
TEST_F(EndToEnd, StartsWithTheCLibraryAlone) {
#ifdef KS_SANITIZE
  GTEST_SKIP() << "sanitizer builds load their shared runtimes";
#endif
  const char* bin = std::getenv("KS_BIN");
  ASSERT_NE(bin, nullptr);
  std::string cmd = std::string("LD_DEBUG=files '") + bin + "' --version 2>&1 >/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string trace;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) trace.append(buf, n);
  pclose(f);
  std::vector<std::string> loaded;
  for (size_t at = 0; (at = trace.find("file=", at)) != std::string::npos; at += 5) {
    std::string name = trace.substr(at + 5, trace.find_first_of(" [\n", at + 5) - at - 5);
    if (std::find(loaded.begin(), loaded.end(), name) == loaded.end()) loaded.push_back(name);
  }
  EXPECT_EQ(loaded, std::vector<std::string>{"libc.so.6"}) << trace;
}

TEST_F(EndToEnd, InstalledServerUpdatesItselfInPlace) {
  const char* bin = std::getenv("KS_BIN");
  ASSERT_NE(bin, nullptr);
  Proc p = runKs({"mcp", "install", "--agent", "claude", "--server", bin}, env());
  ASSERT_EQ(p.code, 0) << p.err;
  const std::string dir = home.path() + "/.kestrova/mcp";
  EXPECT_NE(readFile(dir + "/manifest.json").find("\"source\": \"copied:" + std::string(bin) + "\""),
            std::string::npos);
  EXPECT_EQ(readFile(dir + "/docs/_ks-cli/llms.txt").empty(), false);

  // The installed program run without --server is its own source: nothing
  // is copied, and the update still succeeds while that file is running.
  std::string cmd =
      "HOME='" + home.path() + "' PATH=/usr/bin:/bin '" + dir + "/ks' mcp update --agent claude >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(readFile(dir + "/manifest.json").find("\"source\": \"copied:" + dir + "/ks\""), std::string::npos)
      << readFile(dir + "/manifest.json");
}

}  // namespace
}  // namespace ks::test
