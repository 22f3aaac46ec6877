/*
 * Starts real programs such as sh and ls and checks what the child receives and what is reported
 * back. A test describes the child in an Invocation and hands it over with an Env, which supplies
 * the variables and the working folder. RunProgram waits and returns the exit status with the
 * captured output; a non-zero exit or a signal is still an ok result, and only a failure to start
 * is an error. StartProgram returns without waiting, so its test polls for a file the child
 * writes.
 */
#include "base/subprocess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "temp_dir.h"

namespace ks {
namespace {

class SubprocessTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  // Must stay below tmp, whose path it uses: members are initialised in the order they are
  // declared. The real PATH is passed on so that sh and ls can be found.
  Env env = Env::fromMap({{"PATH", Env::process().get("PATH")}, {"KS_CHILD_VALUE", "from-env"}}, tmp.path());
};

TEST_F(SubprocessTest, LooksProgramsUpOnTheEnvPath) {
  auto sh = LookPath("sh", env);
  ASSERT_TRUE(sh.ok()) << sh.error().message();
  EXPECT_EQ(sh->front(), '/');

  auto missing = LookPath("ks-no-such-program", env);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "exec: \"ks-no-such-program\": executable file not found in $PATH");

  // Empty and relative PATH entries never find a program in the working folder.
  tmp.write("tool", "#!/bin/sh\n");
  ::chmod(tmp.file("tool").c_str(), 0755);
  // The tool lies in the working folder, which an empty entry and "." would both name in a shell,
  // yet it is not found.
  EXPECT_FALSE(LookPath("tool", env.with("PATH", ":.:bin")).ok());
  EXPECT_TRUE(LookPath("tool", env.with("PATH", tmp.path())).ok());
  // A name with a slash is not looked up on PATH but taken relative to the Env's folder.
  EXPECT_TRUE(LookPath("./tool", env).ok());
}

TEST_F(SubprocessTest, RunsWithArgumentsFolderAndEnvironment) {
  Invocation invocation;
  invocation.program = "sh";
  // Each argument arrives as one word: no shell sees the vector.
  invocation.args = {"-c", "printf '%s|' \"$0\" \"$1\"; pwd; printf %s \"$KS_CHILD_VALUE\"; echo oops >&2; exit 3",
                     "a b", "$HOME;x"};
  invocation.captureStdout = true;
  invocation.captureStderr = true;
  auto r = RunProgram(invocation, env);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->exitCode, 3);
  // After -c and the script, sh takes the next word as $0, so "a b" is $0 and "$HOME;x" is $1.
  // printf repeats its format for each, giving "a b|$HOME;x|", and pwd then adds the Env's folder.
  EXPECT_EQ(r->stdoutText, "a b|$HOME;x|" + tmp.path() + "\nfrom-env");
  EXPECT_EQ(r->stderrText, "oops\n");
  EXPECT_EQ(r->describe(), "exit status 3");
}

// A program we start (git running a repository's hook, the browser opener)
// never sees the credentials of the run.
TEST_F(SubprocessTest, TheCredentialsAreWithheld) {
  Invocation invocation;
  invocation.program = "sh";
  invocation.args = {"-c", "env | cut -d= -f1 | grep -E '^(KS_|ACTIONS_)' | sort"};
  invocation.captureStdout = true;
  Env withSecrets = env.with("KS_TOKEN", "secret")
                        .with("ACTIONS_ID_TOKEN_REQUEST_TOKEN", "secret")
                        .with("ACTIONS_ID_TOKEN_REQUEST_URL", "https://ci.example/token")
                        .with("ACTIONS_RUNTIME_URL", "kept");
  auto r = RunProgram(invocation, withSecrets);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Withholding goes by particular names: other variables that begin with KS_ or ACTIONS_ still
  // reach the child.
  EXPECT_EQ(r->stdoutText, "ACTIONS_RUNTIME_URL\nKS_CHILD_VALUE\n");
}

TEST_F(SubprocessTest, StdinIsEmptyAndUncapturedOutputIsDropped) {
  Invocation invocation;
  invocation.program = "sh";
  // cat ends at once only because stdin is empty; with an inherited terminal it would wait for
  // input.
  invocation.args = {"-c", "cat; echo discarded; echo kept >&2"};
  invocation.captureStderr = true;
  auto r = RunProgram(invocation, env);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->stdoutText, "");
  EXPECT_EQ(r->stderrText, "kept\n");
}

TEST_F(SubprocessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  Invocation invocation;
  invocation.program = "sh";
  // Each stream gets 2000 lines of 41 bytes, 82000 in all, more than a Linux pipe holds by default
  // (64 KiB). Reading one stream to its end before the other would leave both sides waiting.
  invocation.args = {"-c",
                     "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
                     "echo 0123456789012345678901234567890123456789 >&2; i=$((i+1)); done"};
  invocation.captureStdout = invocation.captureStderr = true;
  // The limit holds for each stream by itself. Output past it is dropped, and the child still runs
  // to its end and exits with 0.
  invocation.maxCapture = 1000;
  auto r = RunProgram(invocation, env);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exitCode, 0);
  EXPECT_EQ(r->stdoutText.size(), 1000u);
  EXPECT_EQ(r->stderrText.size(), 1000u);
}

TEST_F(SubprocessTest, ReportsSignalsAndStartFailures) {
  Invocation invocation;
  invocation.program = "sh";
  invocation.args = {"-c", "kill -9 $$"};
  auto r = RunProgram(invocation, env);
  ASSERT_TRUE(r.ok());
  // A child killed by a signal has no exit status, so exitCode is -1 and signal tells the cause.
  EXPECT_EQ(r->exitCode, -1);
  EXPECT_EQ(r->signal, 9);
  EXPECT_EQ(r->describe(), "signal: killed");

  invocation.dir = tmp.file("missing");
  auto noDir = RunProgram(invocation, env);
  ASSERT_FALSE(noDir.ok());
  EXPECT_EQ(noDir.error().message(), "chdir " + tmp.file("missing") + ": no such file or directory");

  // Cleared so that the next failure comes from the program's name and not from the missing
  // folder.
  invocation.dir.clear();
  invocation.program = "ks-no-such-program";
  EXPECT_FALSE(RunProgram(invocation, env).ok());
}

TEST_F(SubprocessTest, ChildGetsNoInheritedDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  // Gives the lowest free descriptor from 50 up, also without close-on-exec, so both a low and a
  // high one are open when the child starts.
  int high = ::fcntl(leaked, F_DUPFD, 50);
  Invocation invocation;
  invocation.program = "ls";
  invocation.args = {"/proc/self/fd"};
  invocation.captureStdout = true;
  auto r = RunProgram(invocation, env);
  ::close(leaked);
  ::close(high);
  ASSERT_TRUE(r.ok());
  // ls sees its three standard streams and the folder it is listing.
  EXPECT_EQ(r->stdoutText, "0\n1\n2\n3\n");
}

TEST_F(SubprocessTest, StartDoesNotWaitAndLeavesNoZombie) {
  Invocation invocation;
  invocation.program = "sh";
  // The value is appended last, so once "from-env" can be read the pwd line is there too. A
  // KS_TOKEN that got through would show up before it.
  invocation.args = {"-c", "pwd > started; printf %s \"${KS_TOKEN-}$KS_CHILD_VALUE\" >> started"};
  ASSERT_TRUE(StartProgram(invocation, env.with("KS_TOKEN", "secret")).ok());
  std::string text;
  // Waits at most about two seconds, 400 rounds of 5 ms.
  for (int i = 0; i < 400 && text.find("from-env") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    text = tmp.read("started");
  }
  EXPECT_EQ(text, tmp.path() + "\nfrom-env");
  int status;
  // With WNOHANG, 0 would mean a child still running and a pid one just reaped; -1 with ECHILD
  // means there is no child at all.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // nothing of ours left to reap
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SubprocessTest, StartReportsAProgramThatCannotBeExecuted) {
  // Executable by its mode but not by its content. The literal is split because the E of ELF would
  // be read as part of the hex escape.
  tmp.write("not-a-program",
            "\x7f"
            "ELF garbage");
  ::chmod(tmp.file("not-a-program").c_str(), 0755);
  Invocation invocation;
  invocation.program = tmp.file("not-a-program");
  Error e = StartProgram(invocation, env);
  ASSERT_TRUE(e);
  // Compares only the start of the message, leaving the system's own reason open.
  EXPECT_EQ(e.message().rfind("fork/exec " + tmp.file("not-a-program") + ": ", 0), 0u) << e.message();
  invocation.program = "ks-no-such-program";
  EXPECT_TRUE(StartProgram(invocation, env));
}

}  // namespace
}  // namespace ks
