// An agent keeps the installed server running while the user updates it: the
// running process must keep answering, and the next start runs the new file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "temp_dir.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;

// `<program> mcp` on two pipes, spoken to one line at a time.
class RunningServer {
 public:
  RunningServer(const std::string& program, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("mcp"), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    toServer_ = in[1];
    fromServer_ = out[0];
  }
  ~RunningServer() {
    if (toServer_ >= 0) ::close(toServer_);
    if (pid_ > 0) {
      int status = 0;
      // End of input ends the server; a hung one is not left behind.
      for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(20000);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (fromServer_ >= 0) ::close(fromServer_);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // One request line out, one answer line back ("" after 10 s of silence).
  std::string ask(const std::string& line) {
    std::string msg = line + "\n";
    if (::write(toServer_, msg.data(), msg.size()) != ssize_t(msg.size())) return "";
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return answer;
      }
      pollfd p{fromServer_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return "";
      char buf[4096];
      ssize_t n = ::read(fromServer_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, size_t(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int toServer_ = -1, fromServer_ = -1;
  std::string buffer_;
};

std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }
std::string pong(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})"; }

TEST(MCPUpdate, TheRunningServerKeepsAnsweringAndTheNextStartRunsTheNewFile) {
  TempDir home;
  const std::vector<std::string> env{"HOME=" + home.path(), "PATH=/usr/bin:/bin"};
  Proc install = runKs({"mcp", "install", "--agent", "codex", "--server", ksBin()}, env);
  ASSERT_EQ(install.code, 0) << install.err;
  const std::string installed = home.file(".kestrova/mcp/ks");
  ASSERT_TRUE(fs::exists(installed));

  RunningServer old(installed, env);
  ASSERT_TRUE(old.started());
  EXPECT_EQ(old.ask(ping(1)), pong(1));

  // A new build: the same program with bytes of its own at the end, so the
  // installed file shows which one it is.
  const std::string next = home.file("next-ks");
  fs::copy_file(ksBin(), next);
  std::ofstream(next, std::ios::app) << "next build";
  ::chmod(next.c_str(), 0755);
  Proc update = runKs({"mcp", "update", "--agent", "codex", "--server", next}, env);
  ASSERT_EQ(update.code, 0) << update.err;
  EXPECT_EQ(readFile(installed), readFile(next));

  EXPECT_EQ(old.ask(ping(2)), pong(2));
  RunningServer fresh(installed, env);
  ASSERT_TRUE(fresh.started());
  EXPECT_EQ(fresh.ask(ping(3)), pong(3));
  // The old process still runs the file it started from; the new one runs
  // the file now installed.
  struct stat oldExe {
  }, freshExe{}, file{};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(old.pid()) + "/exe").c_str(), &oldExe), 0);
  ASSERT_EQ(::stat(("/proc/" + std::to_string(fresh.pid()) + "/exe").c_str(), &freshExe), 0);
  ASSERT_EQ(::stat(installed.c_str(), &file), 0);
  EXPECT_EQ(freshExe.st_ino, file.st_ino);
  EXPECT_NE(oldExe.st_ino, file.st_ino);
  EXPECT_EQ(old.ask(ping(4)), pong(4));
}

}  // namespace
}  // namespace ks::test
