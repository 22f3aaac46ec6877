// Tests of the login commands: the group fixture without a profile, its fake
// platform also playing the auth service (under /auth) and the identity
// service, and an xdg-open on PATH that records its arguments.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/group_fixture.h"
#include "fake_platform.h"
#include "profile_file.h"

namespace ks::test {

class AuthTest : public GroupTest {
 protected:
  AuthTest() : GroupTest("auth", Bare{}) {}
  void SetUp() override {
    GroupTest::SetUp();
    bin_.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$XDG_RECORD\"\n");
    ::chmod(bin_.file("xdg-open").c_str(), 0755);
    h.setEnv("PATH", bin_.path() + ":/usr/bin:/bin");
    h.setEnv("XDG_RECORD", bin_.file("xdg-args"));
  }

  // `ks --profile <profile> auth words...`
  RunResult auth(std::vector<std::string> words, const std::string& profile = "dev", const std::string& input = {}) {
    words.insert(words.begin(), {"--profile", profile, "auth"});
    return h.run(words, input);
  }
  std::string base() const { return fake.url(); }
  std::string profilePath(const std::string& name = "dev") const { return profileFilePath(h.home(), name); }
  bool profileExists(const std::string& name = "dev") const { return std::filesystem::exists(profilePath(name)); }
  std::string profileText(const std::string& name = "dev") const { return readFile(profilePath(name)); }

  // The argument lines xdg-open recorded (count first), waiting briefly for
  // the detached program; empty when it never ran.
  std::vector<std::string> browserArgs(std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) const {
    const std::string f = bin_.file("xdg-args");
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      std::error_code ec;
      if (std::filesystem::exists(f, ec) && std::filesystem::file_size(f, ec) > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> lines;
    if (!std::filesystem::exists(f)) return lines;
    std::string text = readFile(f), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  bool browserRan() const { return std::filesystem::exists(bin_.file("xdg-args")); }

 private:
  TempDir bin_;
};

}  // namespace ks::test
