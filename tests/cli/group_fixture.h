// Tests of one command group: the in-process harness with a fake platform
// behind the profile "dev", answering {"ok":true} to anything not routed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "harness.h"

namespace ks::test {

class GroupTest : public ::testing::Test {
 protected:
  explicit GroupTest(std::string group) : group_(std::move(group)) {}

  void SetUp() override {
    h.writeProfile("dev", R"({"base_url":")" + fake.url() + R"(","token":"tok"})");
    fake.fallback([](const Recorded&) { return json(200, R"({"ok":true})"); });
  }
  // `ks --profile dev <group> words...`
  RunResult ks(std::vector<std::string> words) {
    words.insert(words.begin(), {"--profile", "dev", group_});
    return h.run(words);
  }
  // Writes a file under the temporary HOME and returns its path.
  std::string file(const std::string& name, const std::string& content) {
    h.homeDir().write(name, content);
    return h.home() + "/" + name;
  }

  FakePlatform fake;
  CliHarness h;

 private:
  std::string group_;
};

}  // namespace ks::test
