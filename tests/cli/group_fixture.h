// Tests of one command group (or one sub-group of it): the in-process
// harness with a fake platform behind the profile "dev", answering
// {"ok":true} to anything not routed unless the test makes it strict.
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
  explicit GroupTest(std::string group) : command_{std::move(group)} {}
  // The tests of one sub-group: ks() puts both words before the test's.
  GroupTest(std::string group, std::string sub) : command_{std::move(group), std::move(sub)} {}
  // The tests of a group that writes profiles itself: no profile to start
  // with, and an unrouted request gets the platform's 404.
  struct Bare {};
  GroupTest(std::string group, Bare) : command_{std::move(group)}, bare_(true) {}

  void SetUp() override {
    if (bare_) return;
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
  // `ks --profile dev <group> [<sub>] words...`
  RunResult ks(std::vector<std::string> words, const std::string& input = {}) {
    words.insert(words.begin(), command_.begin(), command_.end());
    words.insert(words.begin(), {"--profile", "dev"});
    return h.run(words, input);
  }
  // Every request received so far as "METHOD target", in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> t;
    for (const Recorded& r : fake.requests()) t.push_back(r.method + " " + r.target);
    return t;
  }
  // Writes a file under the temporary HOME and returns its path.
  std::string file(const std::string& name, const std::string& content) {
    h.homeDir().write(name, content);
    return h.home() + "/" + name;
  }
  // Writes a file under the temporary working folder and returns its path.
  std::string workFile(const std::string& rel, const std::string& content) { return h.workDir().write(rel, content); }
  // Each request also carries the profile's token.
  void expectRequests(std::span<const RequestCase> cases) {
    ks::test::expectRequests(
        fake, [this](const std::vector<std::string>& w) { return ks(w); }, cases, "Bearer tok");
  }
  void expectRefusals(std::span<const RefusalCase> cases) {
    ks::test::expectRefusals(
        fake, [this](const std::vector<std::string>& w) { return ks(w); }, cases);
  }

  FakePlatform fake;
  CliHarness h;

 private:
  std::vector<std::string> command_;
  bool bare_ = false;
};

}  // namespace ks::test
