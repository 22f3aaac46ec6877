// The management words of `ks mcp`: their options, reports and failures,
// against real agent files under a temporary HOME.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/harness.h"
#include "json/json.h"
#include "mcplifecycle/provision.h"
#include "other_user.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDevToken = "ksd_0123456789abcdefghijklmnop";

class MCPWordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = h.workDir().write("bin/ks", "#!/bin/sh\nexit 0\n");
    ::chmod(server.c_str(), 0755);
    profile("dev", kDevToken);
  }
  void profile(const std::string& name, const std::string& token) {
    h.writeProfile(name, R"({"base_url":"http://127.0.0.1:9","token":")" + token + R"("})");
  }
  // The default profile given a token (its base URL the pinned one), for a
  // test of other warnings: an unconfigured one is warned of too.
  void loggedInProd() { h.setEnv("KS_TOKEN", kDevToken); }
  std::string home(const std::string& rel) const { return h.homeDir().file(rel); }
  static json::Value only(const std::string& text) {
    auto d = documents(text);
    EXPECT_EQ(d.size(), 1u) << text;
    return d.empty() ? json::Value() : d[0];
  }

  CliHarness h;
  std::string server;
};

TEST_F(MCPWordsTest, RegisterPrintsTheReport) {
  // A relative --server is registered by its absolute path; --json=false
  // changes nothing.
  RunResult r = h.run(
      {"--profile", "dev", "mcp", "register", "--agent", " Claude ", "--server", "./x/../bin/ks", "--json=false"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n"
            "  \"status\": \"registered\",\n"
            "  \"server_name\": \"kestrova\",\n"
            "  \"server_binary\": \"" +
                server +
                "\",\n"
                "  \"install_dir\": \"" +
                home(".kestrova/mcp") +
                "\",\n"
                "  \"agents\": {\n"
                "    \"claude\": {\n"
                "      \"status\": \"registered\",\n"
                "      \"config_path\": \"" +
                home(".claude.json") +
                "\",\n"
                "      \"registered\": true\n"
                "    }\n"
                "  }\n"
                "}\n");
  auto entry = json::parse(readFile(home(".claude.json")));
  ASSERT_TRUE(entry.ok());
  const json::Value* k = entry->find("mcpServers")->find("kestrova");
  EXPECT_EQ(k->getString("command"), server);
  EXPECT_EQ(json::encodeCompact(*k->find("args")).value(), R"(["--profile","dev","mcp"])");
  EXPECT_FALSE(fs::exists(home(".codex")));
}

// Whichever way the server is named, a relative path is taken from the
// working folder and the manifest records the same absolute source.
TEST_F(MCPWordsTest, TheServerOptionAndTheVariableRecordTheSameSource) {
  struct Case {
    std::vector<std::string> flags;
    std::string variable;  // KS_MCP_SERVER, unset when ""
  };
  const Case cases[] = {
      {{"--server", "bin/ks"}, ""}, {{}, "bin/ks"}, {{"--server", "./x/../bin/ks"}, ""},
      {{}, " ./x/../bin/ks "},      {{}, server},
  };
  for (const Case& c : cases) {
    if (c.variable.empty()) {
      h.unsetEnv("KS_MCP_SERVER");
    } else {
      h.setEnv("KS_MCP_SERVER", c.variable);
    }
    std::vector<std::string> words = {"mcp", "install", "--agent", "claude"};
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    RunResult r = h.run(words);
    ASSERT_EQ(r.code, 0) << label(words) << " " << c.variable << ": " << r.err;
    auto manifest = json::parse(readFile(home(".kestrova/mcp/manifest.json")));
    ASSERT_TRUE(manifest.ok()) << label(words);
    EXPECT_EQ(manifest->getString("source"), "copied:" + server) << label(words) << " " << c.variable;
  }
}

TEST_F(MCPWordsTest, FailuresPrintTheReportThenTheError) {
  h.homeDir().write(".codex/config.toml", "[mcp_servers.kestrova]\ncommand = \"/mine\"\n");
  RunResult r = h.run({"mcp", "register", "--server", server});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  auto docs = documents(r.err);
  ASSERT_EQ(docs.size(), 2u) << r.err;
  EXPECT_EQ(docs[0].getString("status"), "registered");
  const json::Value* codex = docs[0].find("agents")->find("codex");
  EXPECT_EQ(codex->getString("status"), "error");
  EXPECT_EQ(codex->getString("config_path"), home(".codex/config.toml"));
  // No managed block in the file: the fixed text, without the file's name.
  const std::string conflict =
      "codex MCP server \"kestrova\" already exists outside the managed block; remove or rename that table before "
      "registering Kestrova";
  EXPECT_EQ(codex->getString("message"), conflict);
  EXPECT_EQ(docs[1].getString("error"), conflict);
  EXPECT_EQ(readFile(home(".codex/config.toml")), "[mcp_servers.kestrova]\ncommand = \"/mine\"\n");
  EXPECT_FALSE(fs::exists(home(".claude.json")));

  // A server that cannot run: the empty report, then the error.
  RunResult missing = h.run({"mcp", "register", "--agent", "claude"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.rfind("{\n  \"status\": \"\",\n  \"server_name\": \"\",\n  \"server_binary\": \"\",\n"
                              "  \"install_dir\": \"\",\n  \"agents\": null\n}\n{\n  \"error\": \"ks MCP binary is not "
                              "installed at " +
                                  home(".kestrova/mcp/ks") + ": ",
                              0),
            0u)
      << missing.err;
}

TEST_F(MCPWordsTest, BadAgentListsAreUsageFaults) {
  struct Case {
    std::string agents, line;
  } cases[] = {
      {"codex,cursor", "unsupported agent \"cursor\"; expected codex, claude, opencode, or all\n"},
      {"claude,all", "unsupported agent \"all\"; expected codex, claude, opencode, or all\n"},
      {" , ", "at least one agent is required\n"},
  };
  for (const Case& c : cases) {
    for (const char* word : {"install", "register", "doctor", "uninstall"}) {
      RunResult r = h.run({"mcp", word, "--agent", c.agents, "--server", server});
      EXPECT_EQ(r.code, 2) << word << c.agents;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.line);
    }
  }
  EXPECT_FALSE(fs::exists(home(".codex")));
  EXPECT_FALSE(fs::exists(home(".claude.json")));
}

TEST_F(MCPWordsTest, StatusAndDoctor) {
  ASSERT_EQ(h.run({"--profile", "dev", "mcp", "register", "--server", server}).code, 0);
  RunResult st = h.run({"--profile", "dev", "mcp", "status", "--server", server});
  ASSERT_EQ(st.code, 0) << st.err;
  json::Value v = only(st.out);
  std::vector<std::string> keys;
  for (const auto& m : v.members()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"profile", "profile_capabilities", "profile_name", "profile_path",
                                            "profile_valid", "profile_write_ready", "registrations", "server_binary",
                                            "status", "transport"}));
  EXPECT_EQ(v.getString("status"), "ok");
  EXPECT_EQ(v.getString("profile_name"), "dev");
  EXPECT_EQ(v.getString("profile_path"), home(".kestrova/ks/profiles/dev.json"));
  EXPECT_TRUE(v.find("profile_valid")->boolean());
  EXPECT_TRUE(v.find("profile_write_ready")->boolean());
  EXPECT_EQ(v.find("profile")->getString("token"), "ksd_...mnop");
  EXPECT_EQ(v.getString("server_binary"), server);
  EXPECT_EQ(v.getString("transport"), "stdio");
  EXPECT_EQ(v.find("registrations")->find("opencode")->getString("status"), "registered");
  EXPECT_EQ(st.out.find(kDevToken), std::string::npos);

  // The default profile has no registration and no token: doctor says why
  // the profile cannot work, status keeps the agents' verdict; both exit 0.
  struct Case {
    std::vector<std::string> words;
    std::string status;
  } cases[] = {
      {{"mcp", "status"}, "server_missing"},
      {{"mcp", "doctor"}, "profile_incomplete"},
      {{"mcp", "status", "--server", server}, "registration_incomplete"},
      {{"--profile", "dev", "mcp", "doctor", "--server", server}, "ok"},
  };
  for (const Case& c : cases) {
    RunResult r = h.run(c.words);
    ASSERT_EQ(r.code, 0) << label(c.words) << r.err;
    json::Value d = only(r.out);
    EXPECT_EQ(d.getString("status"), c.status) << label(c.words);
    EXPECT_EQ(d.getString("profile_name"), c.words[0] == "--profile" ? "dev" : "prod");
  }
  RunResult prod = h.run({"mcp", "doctor"});
  EXPECT_FALSE(only(prod.out).find("profile_valid")->boolean());

  // A token that is not known to allow writes.
  profile("plain", "opaque-token");
  RunResult blocked = h.run({"--profile", "plain", "mcp", "doctor"});
  EXPECT_EQ(only(blocked.out).getString("status"), "profile_write_blocked");
}

// The agents start the server with the profile the words register, so one
// that is not configured (a typo of a name, or the default one where only
// another is logged in) fails their first platform call: every word that
// registers says so on standard error, naming the login that mends it, and
// so does status, whose verdict stays the agents'; doctor's own status says
// it. Standard output and the exit code are those of a configured profile.
TEST_F(MCPWordsTest, AProfileNotConfiguredIsWarnedOfByEveryWordThatRegisters) {
  h.writeProfile("nobase", R"({"token":")" + std::string(kDevToken) + R"("})");
  profile("notoken", "");
  const std::string prefix = "warning: every platform tool the agents call will fail: ";
  const struct {
    std::string name;
    std::vector<std::string> global;
    std::string warning;  // "": none
  } profiles[] = {
      {"no profile of that name",
       {"--profile", "dve"},
       prefix + "profile \"dve\" is not configured (missing base_url, token); run: ks auth login --profile dve "
                "--base-url <backend>\n"},
      {"no base URL",
       {"--profile", "nobase"},
       prefix + "profile \"nobase\" is not configured (missing base_url); run: ks auth login --profile nobase "
                "--base-url <backend>\n"},
      {"no token",
       {"--profile", "notoken"},
       prefix + "profile \"notoken\" is not configured (missing token); run: ks auth login --profile notoken "
                "--base-url <backend>\n"},
      {"the default profile, only another logged in",
       {},
       prefix + "profile \"prod\" is not configured (missing token); run: ks auth login\n"},
      {"configured", {"--profile", "dev"}, ""},
  };
  // status and doctor judge the copy that install and update registered last.
  const struct {
    std::vector<std::string> words;
    std::string status;
    bool warns;
  } words[] = {
      {{"register", "--server", server}, "registered", true},
      {{"install", "--server", server}, "installed", true},
      {{"update", "--server", server}, "installed", true},
      {{"status"}, "ok", true},
      {{"doctor"}, "", false},
  };
  for (const auto& p : profiles) {
    for (const auto& w : words) {
      std::vector<std::string> run = p.global;
      run.push_back("mcp");
      run.insert(run.end(), w.words.begin(), w.words.end());
      SCOPED_TRACE(p.name + ": " + label(run));
      RunResult r = h.run(run);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, w.warns ? p.warning : "");
      const json::Value out = only(r.out);
      // doctor's status names the profile that cannot work.
      const std::string status = !w.status.empty() ? w.status : p.warning.empty() ? "ok" : "profile_incomplete";
      EXPECT_EQ(out.getString("status"), status);
    }
  }
}

TEST_F(MCPWordsTest, AnAgentFileThatIsAFIFONeitherHangsAWordNorIsWritten) {
  const std::string fifo = home(".claude.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string error = "read JSON config " + fifo + ": not a regular file";
  // Install and update say what became of the install folder's pieces and
  // which agent file they changed before the failure.
  const std::string dir = home(".kestrova/mcp");
  const std::string installed =
      error + "; the new MCP server files in " + dir +
      " stay, as the agent files changed start them; agent files already changed: " + home(".codex/config.toml");
  const std::string updated = error + "; the earlier MCP server program, docs, OpenAPI document and manifest in " +
                              dir + " were put back; no agent file was changed";
  struct Case {
    std::vector<std::string> words;
    int code;
    const char* report;        // where the agent's "error" report is printed
    std::string failure = "";  // the error, when other than the agent's
  } cases[] = {
      {{"mcp", "register", "--server", server}, 1, "err"},
      {{"mcp", "install", "--server", server}, 1, "", installed},  // the empty report
      {{"mcp", "update", "--server", server}, 1, "", updated},
      {{"mcp", "uninstall"}, 1, "err"},
      {{"mcp", "doctor", "--server", server}, 0, "out"},
      {{"mcp", "status", "--server", server}, 0, "out"},
  };
  for (const Case& c : cases) {
    RunResult r = h.run(c.words);
    EXPECT_EQ(r.code, c.code) << label(c.words) << r.err;
    auto docs = documents(std::string(c.report) == "out" ? r.out : r.err);
    ASSERT_FALSE(docs.empty()) << label(c.words);
    if (c.code != 0) {
      EXPECT_EQ(docs.back().getString("error"), c.failure.empty() ? error : c.failure) << label(c.words);
    }
    if (*c.report) {
      const json::Value* agents = docs[0].find(std::string(c.report) == "out" ? "registrations" : "agents");
      ASSERT_TRUE(agents && agents->find("claude")) << label(c.words);
      EXPECT_EQ(agents->find("claude")->getString("status"), "error") << label(c.words);
      EXPECT_EQ(agents->find("claude")->getString("message"), error) << label(c.words);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << label(c.words);
    EXPECT_FALSE(fs::exists(fifo + ".ks-backup")) << label(c.words);
  }
}

TEST_F(MCPWordsTest, TheGlobalHomeIsTheDefaultOfTheHomeFlag) {
  TempDir other;
  RunResult r = h.run({"--home", other.path(), "mcp", "register", "--agent", "opencode", "--server", server});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(other.path() + "/.config/opencode/opencode.json"));
  EXPECT_EQ(only(r.out).getString("install_dir"), other.path() + "/.kestrova/mcp");
  EXPECT_FALSE(fs::exists(home(".config")));
}

TEST_F(MCPWordsTest, UninstallReportsEachAgent) {
  ASSERT_EQ(h.run({"mcp", "register", "--server", server}).code, 0);
  RunResult r = h.run({"mcp", "uninstall", "--agent", "codex,claude"});
  ASSERT_EQ(r.code, 0) << r.err;
  json::Value v = only(r.out);
  EXPECT_EQ(v.getString("status"), "uninstalled");
  EXPECT_EQ(v.getString("server_binary"), home(".kestrova/mcp/ks"));
  EXPECT_EQ(v.find("agents")->size(), 2u);
  EXPECT_EQ(v.find("agents")->find("codex")->getString("status"), "unregistered");
  EXPECT_EQ(v.find("agents")->find("claude")->getString("status"), "unregistered");
  RunResult again = h.run({"mcp", "uninstall", "--agent", "codex"});
  EXPECT_EQ(only(again.out).find("agents")->find("codex")->getString("message"), "no managed Kestrova block found");
}

// Codex's own `mcp add` rewrote the block without its begin marker: the
// uninstall still answers 0, and says on standard error why the installed
// `ks` stays.
TEST_F(MCPWordsTest, UninstallWarnsOfTheServerAnEntryItDidNotRemoveStillStarts) {
  ASSERT_EQ(h.run({"mcp", "install", "--server", server}).code, 0);
  const std::string ks = home(".kestrova/mcp/ks");
  h.homeDir().write(".codex/config.toml", "[mcp_servers.kestrova]\ncommand = \"" + ks +
                                              "\"\nargs = [\"mcp\"]\n# END Kestrova design-time-agent MCP\n");
  RunResult r = h.run({"mcp", "uninstall"});
  ASSERT_EQ(r.code, 0) << r.err;
  // First the folders whose project files it read: the run's alone, as
  // the agents keep settings for none.
  EXPECT_EQ(r.err, "warning: uninstall read the project files of " + h.cwd() +
                       ", where it ran, and of no other folder, as the agents keep settings for none; a project file "
                       "in any other folder is not seen\n"
                       "warning: kept " +
                       ks + ": the kestrova entry in " + home(".codex/config.toml") +
                       ", which ks does not manage, still starts it; remove that entry, then run ks mcp uninstall "
                       "again\n");
  json::Value v = only(r.out);
  EXPECT_EQ(v.getString("status"), "uninstalled");
  EXPECT_EQ(v.find("agents")->find("codex")->getString("status"), "not_managed");
  EXPECT_TRUE(fs::exists(ks));
}

// A `cwd` the user set on our OpenCode entry is kept by a registration over
// it; where it is not a folder, OpenCode cannot start the server there, and
// register and update say so, naming the file and the folder, their reports
// as status does.
TEST_F(MCPWordsTest, RegisterAndUpdateWarnOfACwdTheyKeepThatIsNoFolder) {
  loggedInProd();
  const std::string file =
      h.homeDir().write(".config/opencode/opencode.json",
                        R"({"mcp": {"kestrova": {"type": "local", "command": ["x"], "cwd": "/nonexistent"}}})");
  for (const std::string word : {"register", "update"}) {
    SCOPED_TRACE(word);
    RunResult r = h.run({"mcp", word, "--agent", "opencode", "--server", server});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string what = file + " sets the cwd /nonexistent of mcp.kestrova, which is not a folder, so ";
    EXPECT_EQ(r.err, "warning: " + what + "OpenCode run in " + h.cwd() + " cannot start it\n");
    const json::Value out = only(r.out);
    const json::Value* report = out.find("agents")->find("opencode");
    EXPECT_EQ(report->getString("status"), "not_registered");
    EXPECT_EQ(report->getString("message"), what + "OpenCode run in " + h.cwd() + " cannot start it");
    auto doc = json::parse(readFile(file));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->find("mcp")->find("kestrova")->getString("cwd"), "/nonexistent");
  }
}

TEST_F(MCPWordsTest, UpdateIsInstall) {
  RunResult install = h.run({"mcp", "install", "--server", server, "--json=false"});
  ASSERT_EQ(install.code, 0) << install.err;
  json::Value v = only(install.out);
  EXPECT_EQ(v.getString("status"), "installed");
  EXPECT_EQ(v.getString("server_binary"), home(".kestrova/mcp/ks"));
  EXPECT_EQ(v.getString("docs_root"), home(".kestrova/mcp/docs"));
  EXPECT_EQ(v.getString("manifest_path"), home(".kestrova/mcp/manifest.json"));
  EXPECT_FALSE(v.has("user_bin_path"));
  RunResult update = h.run({"mcp", "update", "--server", server});
  ASSERT_EQ(update.code, 0) << update.err;
  EXPECT_EQ(update.out, install.out);
  RunResult doctor = h.run({"--profile", "dev", "mcp", "doctor"});
  EXPECT_EQ(only(doctor.out).getString("status"), "registration_incomplete");  // installed for prod
  RunResult status = h.run({"mcp", "status"});
  EXPECT_EQ(only(status.out).getString("status"), "ok");

  // An install folder that is a file: the empty report, then the error.
  h.homeDir().write("blocker", "x");
  RunResult blocked = h.run({"mcp", "install", "--server", server, "--install-dir", home("blocker")});
  EXPECT_EQ(blocked.code, 1);
  auto docs = documents(blocked.err);
  ASSERT_EQ(docs.size(), 2u) << blocked.err;
  EXPECT_TRUE(docs[0].find("agents")->isNull());
  EXPECT_FALSE(docs[1].getString("error").empty());
}


// Entries installed for a profile (or registered for another server) are
// not_registered to a plain status run, which judges them for prod: each message says what the
// entry starts and names the status run that judges it, which then finds
// every agent registered.
TEST_F(MCPWordsTest, AStatusForAnotherProfileSaysWhatTheEntryStartsAndWhoJudgesIt) {
  const std::string installed = home(".kestrova/mcp/ks");
  const struct Case {
    std::vector<std::string> words;
    std::string starts, judge;
  } cases[] = {
      {{"--profile", "dev", "mcp", "install", "--server", server},
       installed + " --profile dev mcp",
       "ks --profile dev mcp status"},
      {{"--profile", "dev", "mcp", "register", "--server", server},
       server + " --profile dev mcp",
       "ks --profile dev mcp status --server " + server},
  };
  const std::map<std::string, std::string> entries{{"codex", "Codex mcp_servers.kestrova"},
                                                   {"claude", "Claude mcpServers.kestrova"},
                                                   {"opencode", "OpenCode mcp.kestrova"}};
  for (const Case& c : cases) {
    RunResult set = h.run(c.words);
    ASSERT_EQ(set.code, 0) << set.err;
    RunResult plain = h.run({"mcp", "status"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    json::Value v = only(plain.out);
    for (const auto& [agent, entry] : entries) {
      const json::Value* rep = v.find("registrations")->find(agent);
      ASSERT_NE(rep, nullptr) << agent;
      EXPECT_EQ(rep->getString("status"), "not_registered") << agent;
      EXPECT_EQ(rep->getString("message"),
                entry + " starts " + c.starts + ", not " + installed + " mcp; " + c.judge + " judges that entry")
          << agent;
    }
    std::vector<std::string> judge;
    std::istringstream words(c.judge);
    for (std::string w; words >> w;) judge.push_back(w);
    judge.erase(judge.begin());  // "ks"
    RunResult judged = h.run(judge);
    ASSERT_EQ(judged.code, 0) << judged.err;
    for (const auto& [agent, entry] : entries)
      EXPECT_EQ(only(judged.out).find("registrations")->find(agent)->getString("status"), "registered")
          << label(c.words) << " " << agent;
  }
}

// install and update register the install folder's copy of --server: an
// entry of Claude Code's local scope that starts that copy is ours.
TEST_F(MCPWordsTest, TheLocalScopeIsJudgedByTheCopyInstallRegisters) {
  ASSERT_EQ(h.run({"mcp", "install", "--agent", "claude", "--server", server}).code, 0);
  auto doc = json::parse(readFile(home(".claude.json")));
  ASSERT_TRUE(doc.ok());
  json::Value entry = *doc->find("mcpServers")->find("kestrova");
  doc->set("projects", json::Value::object().set(
                           h.workDir().path(),
                           json::Value::object().set("mcpServers", json::Value::object().set("kestrova", entry))));
  h.homeDir().write(".claude.json", json::encode(*doc).value());
  for (const char* word : {"install", "update"}) {
    RunResult r = h.run({"mcp", word, "--agent", "claude", "--server", server});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("sets another projects."), std::string::npos) << word << ": " << r.err;
  }
  // A server of its own there is still named.
  entry.set("command", "/bin/false");
  doc->set("projects", json::Value::object().set(
                           h.workDir().path(),
                           json::Value::object().set("mcpServers", json::Value::object().set("kestrova", entry))));
  h.homeDir().write(".claude.json", json::encode(*doc).value());
  RunResult r = h.run({"mcp", "install", "--agent", "claude", "--server", server});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("sets another projects."), std::string::npos) << r.err;
}


// What an agent that reads another file than ks's says of it where that
// file holds no entry of ours: the start of the message, and its end.
struct ReadingElsewhere {
  std::string prefix;
  std::string ending;
};

// The report `plain` (JSON) with each report in it, of an agent `judged`
// names, that says registered or not_registered of ks's file saying what
// `warned`'s says instead, which must be that the agent reads another file
// without our entry (as that agent's ReadingElsewhere says it); a doctor's
// `ok` becomes `registration_incomplete`.
json::Value readingElsewhere(const std::string& plain, const std::string& warned,
                             const std::map<std::string, ReadingElsewhere>& judged) {
  Result<json::Value> want = json::parse(plain);
  Result<json::Value> got = json::parse(warned);
  EXPECT_TRUE(want.ok() && got.ok()) << plain << warned;
  if (!want.ok() || !got.ok()) return {};
  bool changed = false;
  // Reports sit at most a few objects deep.
  const auto mend = [&](auto& self, json::Value& at, const json::Value& seen, int depth) -> void {
    if (!at.isObject() || !seen.isObject() || depth > 4) return;
    for (const json::Member& m : at.members()) {
      json::Value* mine = at.find(m.key.view());
      const json::Value* theirs = seen.find(m.key.view());
      if (!mine || !theirs) continue;
      const auto agent = judged.find(std::string(m.key.view()));
      const std::string was = mine->isObject() ? mine->getString("status") : std::string();
      if (agent != judged.end() && (was == "registered" || was == "not_registered")) {
        const std::string message = theirs->getString("message");
        EXPECT_TRUE(message.starts_with(agent->second.prefix) && message.ends_with(agent->second.ending)) << message;
        mine->set("status", "not_registered").set("registered", false).set("message", message);
        changed = true;
        continue;
      }
      self(self, *mine, *theirs, depth + 1);
    }
  };
  mend(mend, *want, *got, 0);
  if (changed && want->getString("status") == "ok") want->set("status", "registration_incomplete");
  return *want;
}

// With an agent's own variable pointing it elsewhere, every word still
// writes and reads the files below the home folder and prints the same
// report and exit code, but for Codex's and OpenCode's, which judge the
// files each reads;
// standard error names each chosen agent that will not see them, ahead of
// the report.
TEST_F(MCPWordsTest, AgentsReadingAnotherFileAreWarnedOfAheadOfTheUnchangedReport) {
  loggedInProd();
  TempDir elsewhere;
  // Codex runs only with a CODEX_HOME that is a folder.
  fs::create_directories(elsewhere.file("codex"));
  const std::map<std::string, std::string> vars{{"CODEX_HOME", elsewhere.file("codex")},
                                                {"CLAUDE_CONFIG_DIR", elsewhere.file("claude")},
                                                {"XDG_CONFIG_HOME", elsewhere.file("xdg")}};
  const std::string claude = "warning: CLAUDE_CONFIG_DIR is set, so claude reads " +
                             elsewhere.file("claude/.claude.json") + ", not " + home(".claude.json") + "\n";
  const std::string codex = "warning: CODEX_HOME is set, so codex reads " + elsewhere.file("codex/config.toml") +
                            ", not " + home(".codex/config.toml") + "\n";
  const std::string opencode = "warning: XDG_CONFIG_HOME is set, so opencode reads " +
                               elsewhere.file("xdg/opencode/opencode.json") + ", not " +
                               home(".config/opencode/opencode.json") + "\n";
  const std::string all = claude + codex + opencode;
  auto setVars = [&](bool set) {
    for (const auto& [name, value] : vars) set ? h.setEnv(name, value) : h.unsetEnv(name);
  };
  // Each word against the same files, with and without the variables; an
  // uninstall gets a fresh install before each run, so it has entries to
  // take out both times.
  auto compare = [&](const std::vector<std::string>& words, const std::string& warnings, bool fails) {
    const bool undoes = std::find(words.begin(), words.end(), "uninstall") != words.end();
    setVars(false);
    if (undoes) {
      ASSERT_EQ(h.run({"mcp", "install", "--server", server}).code, 0);
    }
    RunResult plain = h.run(words);
    setVars(true);
    if (undoes) {
      ASSERT_EQ(h.run({"mcp", "install", "--server", server}).code, 0);
    }
    // Status judges the file Claude Code reads: it holds what the home's
    // does, so the report is the same (uninstall would keep what it starts).
    fs::remove(elsewhere.file("claude/.claude.json"));
    if (!undoes && fs::exists(home(".claude.json")))
      elsewhere.write("claude/.claude.json", readFile(home(".claude.json")));
    RunResult warned = h.run(words);
    EXPECT_EQ(plain.code, fails ? 1 : 0) << label(words) << plain.err;
    EXPECT_EQ(warned.code, plain.code) << label(words);
    // The reports of Codex and OpenCode say what each reads: no entry of
    // ours.
    std::map<std::string, ReadingElsewhere> judged;
    if (!undoes && !fails && warnings.find("CODEX_HOME") != std::string::npos) {
      judged["codex"] = {"CODEX_HOME is set, so Codex reads " + elsewhere.file("codex/config.toml") + ", not " +
                             home(".codex/config.toml") + ", and Codex run in ",
                         " finds no mcp_servers.kestrova"};
    }
    if (!undoes && !fails && warnings.find("XDG_CONFIG_HOME") != std::string::npos) {
      judged["opencode"] = {"XDG_CONFIG_HOME is set, so OpenCode reads " +
                                elsewhere.file("xdg/opencode/opencode.json") + ", not " +
                                home(".config/opencode/opencode.json") + ", and OpenCode run in ",
                            " finds no mcp.kestrova"};
    }
    if (!judged.empty()) {
      EXPECT_EQ(json::parse(warned.out).value(), readingElsewhere(plain.out, warned.out, judged))
          << label(words) << warned.out;
    } else {
      EXPECT_EQ(warned.out, plain.out) << label(words);
    }
    EXPECT_EQ(warned.err, warnings + plain.err) << label(words);
  };
  struct Case {
    std::vector<std::string> words;
    std::string warnings;
  } cases[] = {
      {{"mcp", "install", "--server", server}, all},
      {{"mcp", "update", "--server", server}, all},
      {{"mcp", "register", "--server", server}, all},
      {{"mcp", "register", "--agent", "opencode,codex", "--server", server}, codex + opencode},
      {{"mcp", "uninstall"}, all},
      {{"mcp", "uninstall", "--agent", "claude"}, claude},
      {{"--profile", "dev", "mcp", "doctor"}, all},
      {{"mcp", "doctor", "--agent", "opencode"}, opencode},
      {{"--profile", "dev", "mcp", "status"}, all},
      {{"mcp", "status", "--agent", "codex"}, codex},
  };
  for (const Case& c : cases) compare(c.words, c.warnings, false);

  // A word that fails prints them ahead of the report on standard error.
  h.homeDir().write(".kestrova/mcp/blocker/ks", "");
  compare({"mcp", "install", "--server", server, "--install-dir", home(".kestrova/mcp/blocker")}, all, true);
  compare({"mcp", "register", "--agent", "claude", "--server", home("missing/ks")}, claude, true);

  // The very folders ks uses, as the agents would read them: no warning.
  fs::create_symlink(home(".config"), elsewhere.file("config-link"));
  h.setEnv("CODEX_HOME", home(".codex/"));
  h.setEnv("CLAUDE_CONFIG_DIR", h.home());
  h.setEnv("XDG_CONFIG_HOME", elsewhere.file("config-link"));
  RunResult same = h.run({"mcp", "register", "--server", server});
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.err, "");
}

// Ahead of the report, standard error names what another user could change:
// an agent file, for every word but uninstall (which leaves no entry of ours
// in it), and for status and doctor the server an entry starts.
TEST_F(MCPWordsTest, WhatOthersCouldChangeIsWarnedOfAheadOfTheReport) {
  loggedInProd();
  ASSERT_EQ(h.run({"mcp", "install", "--agent", "claude", "--server", server}).code, 0);
  const std::string claude = home(".claude.json");
  ::chmod(claude.c_str(), 0666);
  const std::string file = "warning: " + claude +
                           " is writable by group or others; it says which program claude starts: chmod 600 " + claude +
                           "\n";
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"mcp", "register", "--agent", "claude", "--server", server},
           {"mcp", "install", "--agent", "claude", "--server", server},
           {"mcp", "update", "--agent", "claude", "--server", server},
           {"mcp", "status", "--agent", "claude"},
           {"--profile", "dev", "mcp", "doctor", "--agent", "claude"},
       }) {
    RunResult r = h.run(words);
    EXPECT_EQ(r.code, 0) << label(words) << r.err;
    EXPECT_EQ(r.err, file) << label(words);
    EXPECT_EQ(documents(r.out).size(), 1u) << label(words);
  }
  const std::string folder = home(".kestrova");
  ::chmod(folder.c_str(), 0777);
  RunResult status = h.run({"mcp", "status", "--agent", "claude"});
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(status.err, file + "warning: claude starts MCP server binary " + home(".kestrova/mcp/ks") +
                            ": the folder " + folder +
                            " on its path is writable by group or others and not sticky, who could replace the "
                            "server every agent starts; run chmod go-w " +
                            folder + "\n");
  EXPECT_EQ(only(status.out).getString("status"), "ok");
  RunResult gone = h.run({"mcp", "uninstall", "--agent", "claude"});
  EXPECT_EQ(gone.code, 0) << gone.err;
  EXPECT_EQ(gone.err, "");
}

// The files the agents read through their own variables are held to the
// rule of the home's: an OPENCODE_CONFIG file others may write, in a folder
// others may write, and CODEX_HOME's config.toml others may write. Each word
// that registers, and status and doctor, name each of them once, ahead of
// the report, the files keeping their modes.
TEST_F(MCPWordsTest, EachWordNamesEveryFileAnAgentReadsThatOthersCouldChangeOnce) {
  loggedInProd();
  const std::string shared = h.workDir().file("shared");
  const std::string file = h.workDir().write("shared/mine.json", "{}");
  const std::string toml = h.workDir().write("codex/config.toml", "");
  ::chmod(file.c_str(), 0666);
  ::chmod(shared.c_str(), 0777);
  ::chmod(toml.c_str(), 0666);
  h.setEnv("OPENCODE_CONFIG", file);
  h.setEnv("CODEX_HOME", h.workDir().file("codex"));
  const std::string says = "the file that says which program ";
  const std::vector<std::string> lines = {
      "warning: " + shared + " is writable by group or others and not sticky; it holds " + says +
          "opencode starts: chmod go-w " + shared + "\n",
      "warning: " + file + " is writable by group or others; it says which program opencode starts: chmod 600 " + file +
          "\n",
      "warning: " + toml + " is writable by group or others; it says which program codex starts: chmod 600 " + toml +
          "\n",
  };
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"mcp", "install", "--server", server},
           {"mcp", "update", "--server", server},
           {"mcp", "register", "--server", server},
           {"mcp", "status"},
           {"--profile", "dev", "mcp", "doctor"},
       }) {
    RunResult r = h.run(words);
    EXPECT_EQ(r.code, 0) << label(words) << r.err;
    for (const std::string& line : lines) {
      size_t times = 0;
      for (size_t at = r.err.find(line); at != std::string::npos; at = r.err.find(line, at + 1)) ++times;
      EXPECT_EQ(times, 1u) << label(words) << ": " << line << r.err;
    }
    EXPECT_EQ(documents(r.out).size(), 1u) << label(words);
  }
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0666));
  EXPECT_EQ(fs::status(toml).permissions(), fs::perms(0666));
}

// Another user's shared home holds the agents' files as links to the user's
// own, with empty backups of theirs beside them: `--home` or HOME naming it,
// or the user's own ~/.codex kept as a link into it, changes none of the
// user's files, fails, and names the folder; status names it for each agent.
TEST_F(MCPWordsTest, AnotherUsersFolderOnTheWayToTheAgentFilesChangesNothing) {
  loggedInProd();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  const std::string settings = h.homeDir().write(".config/app/settings.json", R"({"mine":true})");
  const std::string toml = h.homeDir().write(".config/app/config.toml", "model = \"mine\"\n");
  const std::string shared = h.workDir().file("shared/hm");
  fs::create_directories(shared + "/.codex");
  fs::create_symlink(settings, shared + "/.claude.json");
  fs::create_symlink(toml, shared + "/.codex/config.toml");
  for (const std::string& backup : {shared + "/.claude.json.ks-backup", shared + "/.codex/config.toml.ks-backup"}) {
    h.workDir().write(backup.substr(h.workDir().path().size() + 1), "");
    ::chmod(backup.c_str(), 0666);
  }
  for (const auto& e : fs::recursive_directory_iterator(shared))
    ASSERT_EQ(::lchown(e.path().c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chown(shared.c_str(), kOtherUser, kOtherUser), 0);
  ::chmod(shared.c_str(), 0755);
  auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(readFile(settings), R"({"mine":true})") << what;
    EXPECT_EQ(readFile(toml), "model = \"mine\"\n") << what;
    EXPECT_EQ(readFile(shared + "/.claude.json.ks-backup"), "") << what;
    EXPECT_FALSE(fs::exists(shared + "/.kestrova")) << what;
    EXPECT_FALSE(fs::exists(home(".kestrova/mcp"))) << what;
  };
  const std::string owner = "user " + userShownAs(kOtherUser);
  auto warning = [&](const std::string& folder, const std::string& agent) {
    return "warning: " + folder + " is owned by " + owner + ", not by you; it holds the file that says which program " +
           agent + " starts\n";
  };
  auto refusal = [&](const std::string& file) {
    return "write config " + file + ": the folder " + shared + " on its path is owned by user " +
           userShownAs(kOtherUser) +
           ", not by you, who could choose which of your files the change lands in; nothing was changed";
  };

  RunResult status = h.run({"--home", shared, "mcp", "status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.err, warning(shared, "claude") + warning(shared, "codex") + warning(shared, "opencode"));
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--home", shared, "mcp", "register", "--server", server},
           {"mcp", "register", "--home", shared, "--agent", "claude", "--server", server},
           {"mcp", "uninstall", "--home", shared},
       }) {
    RunResult r = h.run(words);
    EXPECT_EQ(r.code, 1) << label(words);
    const bool claude = std::find(words.begin(), words.end(), "claude") != words.end();
    EXPECT_EQ(lastError(r.err), refusal(shared + (claude ? "/.claude.json" : "/.codex/config.toml"))) << label(words);
    unchanged(label(words));
  }
  // The install folder below that home is refused first, as ever.
  RunResult install = h.run({"--home", shared, "mcp", "install", "--server", server});
  EXPECT_EQ(install.code, 1);
  EXPECT_EQ(lastError(install.err).rfind("refusing MCP install dir " + shared + "/.kestrova/mcp: ", 0), 0u)
      << install.err;
  unchanged("install");
  h.setEnv("HOME", shared);
  RunResult viaHome = h.run({"mcp", "register", "--agent", "claude", "--server", server});
  h.setEnv("HOME", h.homeDir().path());
  EXPECT_EQ(viaHome.code, 1);
  EXPECT_EQ(lastError(viaHome.err), refusal(shared + "/.claude.json"));
  unchanged("HOME");

  // The user's own ~/.codex kept as a link into that home.
  fs::create_symlink(shared + "/.codex", home(".codex"));
  const std::string codex = home(".codex/config.toml");
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"mcp", "install", "--server", server},
           {"mcp", "update", "--agent", "codex", "--server", server},
           {"mcp", "register", "--agent", "codex", "--server", server},
           {"mcp", "uninstall", "--agent", "codex"},
       }) {
    RunResult r = h.run(words);
    EXPECT_EQ(r.code, 1) << label(words);
    EXPECT_EQ(lastError(r.err), refusal(codex)) << label(words);
    unchanged(label(words));
  }
  const std::string linked = warning(shared + ", on the way to where " + home(".codex") + " leads,", "codex");
  for (const char* word : {"status", "doctor"}) {
    RunResult r = h.run({"--profile", "dev", "mcp", word, "--agent", "codex"});
    EXPECT_EQ(r.code, 0) << word << r.err;
    EXPECT_EQ(r.err, linked) << word;
  }
}

}  // namespace
}  // namespace ks::test
