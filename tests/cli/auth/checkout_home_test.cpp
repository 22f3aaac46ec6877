// The commands that save a profile, run in a home that is a fresh git work
// tree with no profile folder yet: each saves, the credential file is
// ignored through one exclude block, and git never lists it.
#include <sys/stat.h>

#include <filesystem>

#include "base/subprocess.h"
#include "cli/auth/auth_fixture.h"

namespace ks::test {
namespace {

constexpr const char* kToken = "ksd_0123456789abcdefghijklmnop";

class CheckoutHomeTest : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    fake.on("POST", "/auth/tokens/device-code",
            json(200, R"({"device_code":"dc","user_code":"ABCD-1234","verification_uri":")" + base() +
                          R"(/auth/tokens/device/ABCD-1234","expires_in":600,"interval":1})"));
    fake.on("POST", "/auth/tokens/device-poll", json(200, std::string(R"({"access_token":")") + kToken + R"("})"));
    fake.on("GET", "/runner/token", json(200, R"({"value":"id-token"})"));
    fake.on("POST", "/auth/tokens/github-oidc", json(200, R"({"access_token":"ksci_0123456789abcdefghij"})"));
    h.setEnv("ACTIONS_ID_TOKEN_REQUEST_URL", base() + "/runner/token");
    h.setEnv("ACTIONS_ID_TOKEN_REQUEST_TOKEN", "runner-secret");
    const std::string server = bin.write("ks", "#!/bin/sh\nexit 0\n");
    ::chmod(server.c_str(), 0755);
    h.setEnv("KS_MCP_SERVER", server);
  }
  TempDir bin;
};

// git in `dir`; the test fails when it does not succeed.
std::string git(const std::string& dir, std::vector<std::string> args) {
  Invocation invocation{.program = "git", .args = std::move(args), .dir = dir, .captureStdout = true};
  auto r = RunProgram(invocation, Env::process());
  EXPECT_TRUE(r.ok() && r->success()) << (r.ok() ? r->describe() : r.error().message());
  return r.ok() ? r->stdoutText : "";
}

TEST_F(CheckoutHomeTest, EveryProfileSaveSucceedsAndKeepsTheCredentialOutOfGit) {
  const std::vector<std::vector<std::string>> commands = {
      {"auth", "configure", "--token", kToken},
      {"auth", "login", "--no-browser", "--poll-interval", "1ms"},
      {"auth", "github-oidc"},
      {"setup", "--no-browser", "--poll-interval", "1ms"},
  };
  const std::string block =
      "\n# Kestrova CLI profile \u2014 holds credentials\n/.kestrova/ks/profiles/dev.json\n"
      "/.kestrova/ks/profiles/.kestrova-*.tmp\n";
  for (const auto& command : commands) {
    TempDir home;
    git(home.path(), {"init", "-q"});
    const std::string exclude = home.file(".git/info/exclude");
    const std::string before = readFile(exclude);
    std::vector<std::string> words = {"--home", home.path(), "--profile", "dev"};
    words.insert(words.end(), command.begin(), command.end());
    words.insert(words.end(), {"--base-url", base()});
    for (int run = 0; run < 2; ++run) {
      RunResult r = h.run(words);
      ASSERT_EQ(r.code, 0) << label(words) << ": " << r.err;
    }
    EXPECT_TRUE(std::filesystem::exists(home.file(".kestrova/ks/profiles/dev.json"))) << label(words);
    EXPECT_EQ(readFile(exclude), before + block) << label(words);  // once over both runs
    // Only the install of `setup` leaves files for git to list.
    const std::string status = git(home.path(), {"status", "--porcelain", "--untracked-files=all"});
    EXPECT_EQ(status.find("profiles"), std::string::npos) << label(words) << ":\n" << status;
    if (command[0] != "setup") {
      EXPECT_EQ(status, "") << label(words);
    }
  }
}

}  // namespace
}  // namespace ks::test
