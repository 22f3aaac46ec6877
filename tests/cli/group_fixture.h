// Tests of one command group: the in-process harness with a fake platform
// behind the profile "dev", answering {"ok":true} to anything not routed
// unless the test makes it strict.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "cli/tables.h"
#include "fake_platform.h"
#include "profile_file.h"

namespace ks::test {

class GroupTest : public ::testing::Test {
 protected:
  explicit GroupTest(std::string group) : group_(std::move(group)) {}

  void SetUp() override {
    h.writeProfile("dev", profileJSON(fake.url(), "tok"));
    fake.fallback([](const Recorded&) { return json(200, R"({"ok":true})"); });
  }
  // From here on only declared routes answer: any other request fails the
  // test, and so does a declared route no request used.
  void strict() {
    fake.fallback({});
    fake.strict();
    fake.requireAllRoutesUsed();
  }
  // `ks --profile dev <group> words...`
  RunResult ks(std::vector<std::string> words, const std::string& input = {}) {
    words.insert(words.begin(), {"--profile", "dev", group_});
    return h.run(words, input);
  }
  // Writes a file under the temporary HOME and returns its path.
  std::string file(const std::string& name, const std::string& content) {
    h.homeDir().write(name, content);
    return h.home() + "/" + name;
  }
  void expectRequests(std::span<const RequestCase> cases) {
    ks::test::expectRequests(fake, [this](const std::vector<std::string>& w) { return ks(w); }, cases);
  }
  void expectRefusals(std::span<const RefusalCase> cases) {
    ks::test::expectRefusals(fake, [this](const std::vector<std::string>& w) { return ks(w); }, cases);
  }

  FakePlatform fake;
  CliHarness h;

 private:
  std::string group_;
};

}  // namespace ks::test
