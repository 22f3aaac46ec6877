// A controlled environment for profile-store tests: a temporary home and
// working folder, the real PATH (for git), git isolated from the user's and
// the system's configuration, and a stream that collects warnings.
#pragma once

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/env.h"
#include "base/subprocess.h"
#include "config/profile.h"
#include "profile_file.h"
#include "temp_dir.h"

namespace ks::config::test {

class ConfigFixture : public ::testing::Test {
 protected:
  ks::test::TempDir tmp;
  Env env;
  std::ostringstream warn;

  ConfigFixture() {
    tmp.write("home/.keep", "");
    tmp.write("work/.keep", "");
    env = Env::fromMap({{"HOME", tmp.file("home")},
                        {"PATH", Env::process().get("PATH")},
                        {"GIT_CONFIG_NOSYSTEM", "1"},
                        {"GIT_AUTHOR_NAME", "t"},
                        {"GIT_AUTHOR_EMAIL", "t@example.com"},
                        {"GIT_COMMITTER_NAME", "t"},
                        {"GIT_COMMITTER_EMAIL", "t@example.com"}},
                       tmp.file("work"));
  }

  // The store keeps a reference to `env`, so later changes to it apply.
  void setEnv(const std::string& k, const std::string& v) { env = env.with(k, v); }
  void setCwd(const std::string& dir) { env = env.withCwd(dir); }

  Store store(const std::string& name = "prod") {
    auto s = Store::NewStore(name, env);
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s->WithWarnings(&warn);
  }
  std::string home() const { return tmp.file("home"); }
  // A file at tmp/<rel> of mode 0600, as ks saves a profile: one others may
  // read is warned of.
  std::string writePrivate(const std::string& rel, const std::string& content) {
    const std::string path = tmp.write(rel, content);
    EXPECT_EQ(::chmod(path.c_str(), 0600), 0) << path;
    return path;
  }
  std::string profilePath(const std::string& name) const { return ks::test::profileFilePath(home(), name); }
  std::string takeWarnings() {
    std::string s = warn.str();
    warn.str("");
    return s;
  }

  // git in `dir`; the test fails when git does not succeed.
  std::string git(const std::string& dir, std::vector<std::string> args) {
    Invocation invocation;
    invocation.program = "git";
    invocation.args = std::move(args);
    invocation.dir = dir;
    invocation.captureStdout = invocation.captureStderr = true;
    auto r = RunProgram(invocation, env);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    if (!r.ok()) return "";
    EXPECT_EQ(r->exitCode, 0) << r->stderrText;
    return r->stdoutText;
  }
  bool gitSucceeds(const std::string& dir, std::vector<std::string> args) {
    Invocation invocation;
    invocation.program = "git";
    invocation.args = std::move(args);
    invocation.dir = dir;
    auto r = RunProgram(invocation, env);
    return r.ok() && r->exitCode == 0;
  }
  // A fresh repository at tmp/<rel>; returns its path.
  std::string initRepo(const std::string& rel) {
    std::string dir = tmp.file(rel);
    tmp.write(rel + "/.keep", "");
    git(dir, {"init", "-q"});
    return dir;
  }
};

inline unsigned modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Names in a folder that look like a save's temporary files.
std::vector<std::string> tempFilesIn(const std::string& dir);

inline Profile complete(const std::string& base, const std::string& token = "tok-0123456789abcdefghij") {
  Profile p;
  p.BaseURL = base;
  p.Token = token;
  return p;
}

}  // namespace ks::config::test
