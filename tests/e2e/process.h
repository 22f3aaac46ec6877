// Running the built program as a real process.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace ks::test {

// The built program (KS_BIN).
inline std::string ksBin() {
  const char* bin = std::getenv("KS_BIN");
  EXPECT_NE(bin, nullptr) << "KS_BIN names the built program";
  return bin ? bin : "";
}

// `env` with the build's docs tree named as the docs a server reads, so
// that its search never goes up the working folder's parents (/tmp, where
// any user may keep a docs tree, which ks rightly warns of on stderr).
inline std::vector<std::string> withBuildDocs(std::vector<std::string> env) {
  const std::string assets = KS_DOCS_ASSETS;
  env.push_back("KS_CLI_DOCS_ROOT=" + assets);
  env.push_back("KS_WORKFLOW_SERVICE_OPENAPI=" + assets + "/workflow_service_openapi.json");
  return env;
}

struct Proc {
  int code = -1;
  std::string out, err;
};

// Runs the built program to its end, in a folder of its own that the test
// made (never the build folder or /tmp); standard input is `input` (empty:
// /dev/null).
inline Proc runKs(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& input = "") {
  const std::string program = ksBin();
  const char* bin = program.c_str();
  TempDir tmp;
  std::string outPath = tmp.file("out"), errPath = tmp.file("err");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string inPath = input.empty() ? std::string("/dev/null") : tmp.write("in", input);
  posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string work = tmp.file("work");
  ::mkdir(work.c_str(), 0700);
  posix_spawn_file_actions_addchdir_np(&fa, work.c_str());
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

}  // namespace ks::test
