// `ks setup`: the device login, then the install for every agent.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/auth/auth_fixture.h"
#include "cli/setup/setup.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "ksd_0123456789abcdefghijklmnop";

class SetupTest : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    h.writeProfile("dev", R"({"base_url":")" + base() + R"(","token":"old-token"})");
    fake.on("POST", "/auth/tokens/device-code",
            json(200, R"({"device_code":"dc","user_code":"ABCD-1234","verification_uri":")" + base() +
                          R"(/auth/tokens/device/ABCD-1234","expires_in":600,"interval":1})"));
    fake.on("POST", "/auth/tokens/device-poll", json(200, std::string(R"({"access_token":")") + kToken + R"("})"));
  }
  RunResult setup(std::vector<std::string> extra = {}) {
    std::vector<std::string> words = {"--profile", "dev", "setup", "--no-browser", "--poll-interval", "1ms"};
    words.insert(words.end(), extra.begin(), extra.end());
    return h.run(words);
  }
  std::string home(const std::string& rel) const { return h.homeDir().file(rel); }
  bool anyAgentFile() const {
    return fs::exists(home(".codex")) || fs::exists(home(".claude.json")) || fs::exists(home(".config"));
  }
};

TEST_F(SetupTest, Help) {
  RunResult r = h.run({"setup", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(
      r.out,
      "usage: ks setup [--profile <name>] [--global] [--base-url <url>] [--auth-url <url>] [--device-name <name>] "
      "[--capability <name>] [--workflow <definition_id>] [--no-browser] [--timeout 15m] [--poll-interval "
      "<duration>]\n"
      "\n"
      "One-step provisioning: runs browser device login, then installs and registers\n"
      "the MCP server with every supported agent (Codex, Claude Code, OpenCode).\n"
      "Equivalent to: ks auth login  &&  ks mcp install --agent all\n"
      "Auth flags (e.g. --base-url) are passed through to the login step.\n"
      "\n"
      "Named profiles are global. Pass --profile NAME to authenticate that profile;\n"
      "the MCP registration setup selects the same profile, so the agent does\n"
      "not fall back to the default prod profile.\n");
}

TEST_F(SetupTest, AFailedLoginInstallsNothing) {
  RunResult bad = setup({"--frob"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("flag provided but not defined: -frob"), std::string::npos) << bad.err;
  // setup has no verbs: a word is the login's extra argument.
  bad = setup({"install"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(lastError(bad.err), "unexpected argument \"install\"");

  fake.on("POST", "/auth/tokens/device-poll", json(400, R"({"error":"expired_token"})"));
  RunResult expired = setup();
  EXPECT_EQ(expired.code, 1);
  EXPECT_EQ(expired.out, "");
  EXPECT_FALSE(fs::exists(home(".kestrova/mcp")));
  EXPECT_FALSE(anyAgentFile());
  EXPECT_NE(readFile(home(".kestrova/ks/profiles/dev.json")).find("old-token"), std::string::npos);
}

TEST_F(SetupTest, AFailedInstallPrintsTheEmptyReportAfterTheLogin) {
  h.homeDir().write(".kestrova/mcp", "a file where the install folder goes\n");
  RunResult r = setup();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The login reports on standard error, then the install's empty report
  // and its error.
  auto docs = documents(r.err);
  ASSERT_EQ(docs.size(), 3u) << r.err;
  EXPECT_EQ(docs[0].getString("status"), "authenticated");
  EXPECT_EQ(docs[1].getString("status"), "");
  EXPECT_TRUE(docs[1].find("agents")->isNull());
  EXPECT_FALSE(docs[2].getString("error").empty());
  EXPECT_EQ(r.err.find("Setup complete."), std::string::npos);
  EXPECT_NE(readFile(home(".kestrova/ks/profiles/dev.json")).find(kToken), std::string::npos);
  EXPECT_FALSE(anyAgentFile());
}

TEST_F(SetupTest, AnAgentFileThatIsAFIFOStopsTheInstallWithItsName) {
  const std::string server = h.homeDir().write("tools/ks", "#!/bin/sh\nexit 0\n");
  ::chmod(server.c_str(), 0755);
  h.setEnv("KS_MCP_SERVER", server);
  const std::string fifo = home(".codex/config.toml");
  fs::create_directories(home(".codex"));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RunResult r = setup();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  auto docs = documents(r.err);
  ASSERT_EQ(docs.size(), 3u) << r.err;
  // The first agent's file failed: nothing of the install is left.
  EXPECT_EQ(docs[2].getString("error"), "read config " + fifo + ": not a regular file; the new MCP server files in " +
                                            home(".kestrova/mcp") +
                                            " were taken away again; no agent file was changed");
  EXPECT_FALSE(fs::exists(home(".kestrova/mcp/ks")));
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fs::exists(home(".claude.json")));
}

TEST_F(SetupTest, LogsInThenInstallsForEveryAgentUnderTheProfile) {
  const std::string server = h.homeDir().write("tools/ks", "#!/bin/sh\nexit 0\n");
  ::chmod(server.c_str(), 0755);
  h.setEnv("KS_MCP_SERVER", server);
  RunResult r = setup();
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string done = "Setup complete. Restart Codex / Claude Code / OpenCode to load the MCP server.\n";
  ASSERT_GE(r.err.size(), done.size());
  EXPECT_EQ(r.err.substr(r.err.size() - done.size()), done);
  EXPECT_EQ(documents(r.err)[0].getString("status"), "authenticated");
  auto report = documents(r.out);
  ASSERT_EQ(report.size(), 1u) << r.out;
  EXPECT_EQ(report[0].getString("status"), "installed");
  const std::string installed = home(".kestrova/mcp/ks");
  EXPECT_EQ(report[0].getString("server_binary"), installed);
  for (const char* agent : {"codex", "claude", "opencode"})
    EXPECT_TRUE(report[0].find("agents")->find(agent)->find("registered")->boolean()) << agent;
  EXPECT_NE(readFile(home(".codex/config.toml")).find("args = [\"--profile\", \"dev\", \"mcp\"]"), std::string::npos);
  auto claude = json::parse(readFile(home(".claude.json")));
  ASSERT_TRUE(claude.ok());
  EXPECT_EQ(json::encodeCompact(*claude->find("mcpServers")->find("kestrova")->find("args")).value(),
            R"(["--profile","dev","mcp"])");
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
  EXPECT_EQ(r.err.find(kToken), std::string::npos);
}


// setup installs for every agent: one whose own variable points it at
// another file is named after the closing line, ahead of the same report
// but for Codex's, which judges the file Codex reads.
TEST_F(SetupTest, AnAgentReadingAnotherFileIsWarnedOfAfterTheInstall) {
  const std::string server = h.homeDir().write("tools/ks", "#!/bin/sh\nexit 0\n");
  ::chmod(server.c_str(), 0755);
  h.setEnv("KS_MCP_SERVER", server);
  RunResult plain = setup();
  ASSERT_EQ(plain.code, 0) << plain.err;
  TempDir elsewhere;
  h.setEnv("CODEX_HOME", elsewhere.path());
  h.setEnv("CLAUDE_CONFIG_DIR", h.home() + "/");  // the very folder
  h.setEnv("XDG_CONFIG_HOME", "");
  RunResult warned = setup();
  ASSERT_EQ(warned.code, 0) << warned.err;
  const std::string ours = "\"config_path\": \"" + home(".codex/config.toml") + "\",\n      \"registered\": ";
  std::string want = plain.out;
  const size_t codex = want.find("\"status\": \"registered\",\n      " + ours + "true");
  ASSERT_NE(codex, std::string::npos) << plain.out;
  want.replace(codex, std::string("\"status\": \"registered\",\n      ").size() + ours.size() + 4,
               "\"status\": \"not_registered\",\n      " + ours +
                   "false,\n      \"message\": \"CODEX_HOME is set, so Codex reads " + elsewhere.file("config.toml") +
                   ", not " + home(".codex/config.toml") + ", and Codex run in " + h.cwd() +
                   " finds no mcp_servers.kestrova\"");
  EXPECT_EQ(warned.out, want);
  const std::string tail =
      "Setup complete. Restart Codex / Claude Code / OpenCode to load the MCP server.\n"
      "warning: CODEX_HOME is set, so codex reads " +
      elsewhere.file("config.toml") + ", not " + home(".codex/config.toml") + "\n";
  ASSERT_GE(warned.err.size(), tail.size());
  EXPECT_EQ(warned.err.substr(warned.err.size() - tail.size()), tail);
  EXPECT_FALSE(fs::exists(elsewhere.file("config.toml")));
}

}  // namespace
}  // namespace ks::test
