#include "mcplifecycle/lifecycle.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/folder_lock.h"
#include "base/strings.h"
#include "clidocs/clidocs.h"
#include "config/files.h"
#include "config/planted_file.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/provision.h"
#include "machine_folders.h"
#include "other_user.h"
#include "python.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

using Agents = std::vector<std::string>;

void expectValidTOML(const std::string& path) {
  std::string cmd =
      "'" + test::python() + "' -c 'import tomllib,sys; tomllib.load(open(sys.argv[1],\"rb\"))' '" + path + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << test::readFile(path);
}

json::Value strictJSON(const std::string& path) {
  Result<json::Value> v = json::parse(test::readFile(path));
  EXPECT_TRUE(v.ok()) << path << ": " << v.error().message();
  return v.ok() ? *v : json::Value();
}

std::string encoded(const Report& r) {
  Result<std::string> s = json::encode(r.toJSON());
  EXPECT_TRUE(s.ok());
  return s.ok() ? *s : "";
}

TEST(ParseAgents, Table) {
  struct Case {
    std::string text;
    Agents want;
    std::string error;
  } cases[] = {
      {"", {"codex", "claude", "opencode"}, ""},
      {"  all ", {"codex", "claude", "opencode"}, ""},
      {" CODEX , claude,codex", {"codex", "claude"}, ""},
      {"opencode,,claude", {"opencode", "claude"}, ""},
      {"ALL", {}, "unsupported agent \"all\"; expected codex, claude, opencode, or all"},
      {"claude,all", {}, "unsupported agent \"all\"; expected codex, claude, opencode, or all"},
      {"cursor", {}, "unsupported agent \"cursor\"; expected codex, claude, opencode, or all"},
      {" , ,", {}, "at least one agent is required"},
  };
  for (const Case& c : cases) {
    Result<Agents> got = ParseAgents(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(ServerArgs, ProfileNameIsTrimmedAndLowerCased) {
  EXPECT_EQ(serverArgsFor(" DEV "), (Agents{"--profile", "dev", "mcp"}));
  EXPECT_EQ(serverArgsFor("PROD"), (Agents{"mcp"}));
  EXPECT_EQ(serverArgsFor(""), (Agents{"mcp"}));
}

TEST(Normalize, DefaultsAgentsAndAbsolutePaths) {
  LifecycleOptions o;
  o.Agents = {"claude", "all"};
  o.Environment = Env::fromMap({{"HOME", "/home/u"}}, "/work/dir");
  Result<LifecycleOptions> n = normalize(o);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(n->Agents, (Agents{"claude", "codex", "opencode"}));
  EXPECT_EQ(n->Home, "/home/u");
  EXPECT_EQ(n->InstallDir, "/home/u/.kestrova/mcp");
  EXPECT_EQ(n->Server, "");

  // Relative paths are taken from the working folder and cleaned, without
  // resolving links; absolute ones are kept as given.
  o.Agents = {};
  o.Home = "h/../me/";
  o.InstallDir = "./inst";
  o.Server = "  bin/link-to-ks ";
  n = normalize(o);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->Agents, (Agents{"codex", "claude", "opencode"}));
  EXPECT_EQ(n->Home, "/work/dir/me");
  EXPECT_EQ(n->InstallDir, "/work/dir/inst");
  EXPECT_EQ(n->Server, "/work/dir/bin/link-to-ks");
  o.Home = "";
  o.InstallDir = "";
  n = normalize(o);
  EXPECT_EQ(n->InstallDir, "/home/u/.kestrova/mcp");
  o.Home = "/abs/home";
  n = normalize(o);
  EXPECT_EQ(n->InstallDir, "/abs/home/.kestrova/mcp");

  o.Agents = {"codex,vim"};
  EXPECT_EQ(normalize(o).error().message(), "unsupported agent \"vim\"; expected codex, claude, opencode, or all");
  LifecycleOptions homeless;
  homeless.Environment = Env::fromMap({}, "/");
  if (Env::fromMap({}, "/").home().empty()) {
    EXPECT_EQ(normalize(homeless).error().message().rfind("resolve home directory: ", 0), 0u);
  }
}

TEST(ReportJSON, ByteForm) {
  EXPECT_EQ(encoded(Report{}),
            "{\n  \"status\": \"\",\n  \"server_name\": \"\",\n  \"server_binary\": \"\",\n  \"install_dir\": \"\",\n"
            "  \"agents\": null\n}\n");
  Report r = baseReport("installed", "/i/ks", "/i");
  EXPECT_EQ(encoded(r),
            "{\n  \"status\": \"installed\",\n  \"server_name\": \"kestrova\",\n  \"server_binary\": "
            "\"/i/ks\",\n  \"install_dir\": \"/i\",\n  \"agents\": {}\n}\n");
  r.DocsRoot = "/i/docs";
  r.OpenAPIPath = "/i/docs/workflow_service_openapi.json";
  r.ManifestPath = "/i/manifest.json";
  r.UserBinPath = "/h/.kestrova/bin/ks";
  (*r.Agents)["opencode"] = AgentReport{"opencode", "registered", "/h/o.json", true, ""};
  (*r.Agents)["codex"] = AgentReport{"codex", "not_managed", "/h/c.toml", false, "no managed Kestrova block found"};
  EXPECT_EQ(encoded(r),
            "{\n"
            "  \"status\": \"installed\",\n"
            "  \"server_name\": \"kestrova\",\n"
            "  \"server_binary\": \"/i/ks\",\n"
            "  \"install_dir\": \"/i\",\n"
            "  \"docs_root\": \"/i/docs\",\n"
            "  \"openapi_path\": \"/i/docs/workflow_service_openapi.json\",\n"
            "  \"manifest_path\": \"/i/manifest.json\",\n"
            "  \"user_bin_path\": \"/h/.kestrova/bin/ks\",\n"
            "  \"agents\": {\n"
            "    \"codex\": {\n"
            "      \"status\": \"not_managed\",\n"
            "      \"config_path\": \"/h/c.toml\",\n"
            "      \"registered\": false,\n"
            "      \"message\": \"no managed Kestrova block found\"\n"
            "    },\n"
            "    \"opencode\": {\n"
            "      \"status\": \"registered\",\n"
            "      \"config_path\": \"/h/o.json\",\n"
            "      \"registered\": true\n"
            "    }\n"
            "  }\n"
            "}\n");
}

// A home folder with an executable to register and an install folder.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = home.write("bin/ks", "#!/bin/sh\nexit 0\n");
    ::chmod(server.c_str(), 0755);
  }
  LifecycleOptions opts(Agents agents = {}) const {
    LifecycleOptions o;
    o.Agents = std::move(agents);
    o.Home = home.path();
    o.Server = server;
    o.ProfileName = "prod";
    o.Environment = Env::fromMap({{"HOME", home.path()}}, home.path());
    return o;
  }
  std::string installDir() const { return home.file(".kestrova/mcp"); }
  std::string codex() const { return codexConfigPath(home.path()); }
  std::string claude() const { return claudeConfigPath(home.path()); }
  std::string opencode() const { return openCodeConfigPath(home.path()); }

  test::TempDir home;
  MachineFolders machine{home.path()};
  std::string server;
};

TEST_F(LifecycleTest, RegisterWritesEveryAgentAndDoctorFindsThem) {
  home.write(".codex/config.toml", "# mine\r\n[mcp_servers.other]\r\ncommand = \"o\"\r\n");
  home.write(".claude.json", R"({"mcpServers": {"other": {"command": "o"}}, "theme": "dark"})");
  LifecycleOptions o = opts();
  o.ProfileName = "Dev";
  o.Server = "bin/ks";  // relative to the working folder, the home here
  Outcome r = Register(o);
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.report.Status, "registered");
  EXPECT_EQ(r.report.ServerBinary, server);
  EXPECT_EQ(r.report.InstallDir, installDir());
  ASSERT_EQ(r.report.Agents->size(), 3u);
  for (const auto& [name, rep] : *r.report.Agents) {
    EXPECT_EQ(rep.status, "registered") << name;
    EXPECT_TRUE(rep.registered) << name;
  }
  EXPECT_EQ(r.report.Agents->at("claude").configPath, claude());

  expectValidTOML(codex());
  // The user's CR LF lines stay; the block and the line that joins it are written with line feeds.
  EXPECT_EQ(test::readFile(codex()),
            "# mine\r\n[mcp_servers.other]\r\ncommand = \"o\"\r\n\n" + codexBlock(server, {"--profile", "dev", "mcp"}));
  json::Value c = strictJSON(claude());
  EXPECT_EQ(c.getString("theme"), "dark");
  EXPECT_TRUE(c.find("mcpServers")->has("other"));
  EXPECT_EQ(c.find("mcpServers")->find("kestrova")->getString("command"), server);
  EXPECT_EQ(strictJSON(opencode()).find("mcp")->find("kestrova")->find("command")->items()[0].str(), server);

  Outcome d = Doctor(o);
  ASSERT_FALSE(d.error);
  EXPECT_EQ(d.report.Status, "ok");
  EXPECT_EQ(d.report.Agents->at("opencode").status, "registered");
  // Another profile is another launch line: not what is registered.
  o.ProfileName = "prod";
  EXPECT_EQ(Doctor(o).report.Status, "registration_incomplete");
}

TEST_F(LifecycleTest, RegisterStopsAtTheFirstFailingAgent) {
  const std::string bad = "{\"mcpServers\": {\"a\": 1},}\n";
  home.write(".claude.json", bad);
  Outcome r = Register(opts());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.message().rfind("parse JSON config " + claude() + ": ", 0), 0u) << r.error.message();
  EXPECT_EQ(r.report.Status, "registered");
  ASSERT_EQ(r.report.Agents->size(), 2u);
  EXPECT_EQ(r.report.Agents->at("codex").status, "registered");
  const AgentReport& failed = r.report.Agents->at("claude");
  EXPECT_EQ(failed.status, "error");
  EXPECT_FALSE(failed.registered);
  EXPECT_EQ(failed.configPath, claude());
  EXPECT_EQ(failed.message, r.error.message());
  EXPECT_EQ(test::readFile(claude()), bad);
  EXPECT_FALSE(fs::exists(claude() + ".ks-backup"));
  EXPECT_FALSE(fs::exists(opencode()));
  // The entry written before the failure stays.
  EXPECT_TRUE(inspectCodex(home.path(), server, "prod").registered);

  Outcome d = Doctor(opts());
  ASSERT_FALSE(d.error);
  EXPECT_EQ(d.report.Status, "registration_incomplete");
  EXPECT_EQ(d.report.Agents->at("claude").status, "error");
  EXPECT_EQ(d.report.Agents->at("claude").message.rfind("parse JSON config ", 0), 0u);
}

TEST_F(LifecycleTest, AReadOnlyAgentFileIsReportedAndKept) {
  const std::string original = "{\"mcp\": {}}\n";
  home.write(".config/opencode/opencode.json", original);
  ::chmod(opencode().c_str(), 0400);
  Outcome r = Register(opts());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.message(), "write config " + opencode() + ": Permission denied");
  EXPECT_EQ(r.report.Agents->at("claude").status, "registered");
  EXPECT_EQ(r.report.Agents->at("opencode").status, "error");
  EXPECT_EQ(test::readFile(opencode()), original);
  EXPECT_FALSE(fs::exists(opencode() + ".ks-backup"));
}

TEST_F(LifecycleTest, AServerThatCannotRunIsRefusedBeforeAnyFileIsTouched) {
  const std::string plain = home.write("bin/plain", "data");
  ::chmod(plain.c_str(), 0644);
  fs::create_directories(home.file("bin/dir"));
  struct Case {
    std::string server, error;
  } cases[] = {
      {plain, "ks MCP binary is not executable: " + plain},
      {home.file("bin/dir"), "MCP server path is a directory: " + home.file("bin/dir")},
      {home.file("bin/none"), "ks MCP binary is not installed at " + home.file("bin/none") + ": "},
  };
  for (const Case& c : cases) {
    LifecycleOptions o = opts();
    o.Server = c.server;
    Outcome r = Register(o);
    ASSERT_TRUE(r.error) << c.server;
    EXPECT_EQ(r.error.message().rfind(c.error, 0), 0u) << r.error.message();
    EXPECT_EQ(encoded(r.report), encoded(Report{}));
    Outcome d = Doctor(o);
    EXPECT_FALSE(d.error);
    EXPECT_EQ(d.report.Status, "server_missing");
  }
  EXPECT_FALSE(fs::exists(home.file(".codex")));
  EXPECT_FALSE(fs::exists(claude()));
  EXPECT_FALSE(fs::exists(home.file(".config")));
}

TEST_F(LifecycleTest, DoctorWithNothingInstalled) {
  LifecycleOptions o = opts();
  o.Server = "";
  Outcome d = Doctor(o);
  ASSERT_FALSE(d.error);
  EXPECT_EQ(d.report.Status, "server_missing");
  EXPECT_EQ(d.report.ServerBinary, installDir() + "/ks");
  for (const auto& [name, rep] : *d.report.Agents) EXPECT_EQ(rep.status, "not_registered") << name;
  EXPECT_FALSE(fs::exists(home.file(".codex")));  // nothing written
  EXPECT_FALSE(fs::exists(claude()));
}

// An install folder as an install leaves it.
void layInstall(const std::string& dir) {
  fs::create_directories(dir + "/docs/_ks-cli");
  std::ofstream(dir + "/ks") << "#!/bin/sh\n";
  std::ofstream(dir + "/manifest.json") << "{\"server_name\": \"kestrova\"}\n";
  std::ofstream(dir + "/docs/_ks-cli/llms.txt") << "guide\n";
}

TEST_F(LifecycleTest, UninstallRemovesFilesOnlyForEveryAgent) {
  layInstall(installDir());
  ASSERT_FALSE(Register(opts()).error);

  Outcome one = Uninstall(opts({"codex"}));
  ASSERT_FALSE(one.error) << one.error.message();
  EXPECT_EQ(one.report.Status, "uninstalled");
  EXPECT_EQ(one.report.ServerBinary, installDir() + "/ks");
  EXPECT_EQ(one.report.Agents->at("codex").status, "unregistered");
  EXPECT_TRUE(fs::exists(installDir() + "/ks"));
  EXPECT_TRUE(fs::exists(installDir() + "/manifest.json"));
  EXPECT_TRUE(fs::exists(installDir() + "/docs"));

  Outcome all = Uninstall(opts({"opencode,claude", "codex"}));
  ASSERT_FALSE(all.error) << all.error.message();
  EXPECT_EQ(all.report.Agents->at("codex").status, "not_managed");
  EXPECT_EQ(all.report.Agents->at("claude").status, "unregistered");
  EXPECT_EQ(all.report.Agents->at("opencode").status, "unregistered");
  EXPECT_FALSE(fs::exists(installDir() + "/ks"));
  EXPECT_FALSE(fs::exists(installDir() + "/manifest.json"));
  EXPECT_FALSE(fs::exists(installDir() + "/docs"));
  EXPECT_TRUE(fs::is_directory(installDir()));
  strictJSON(claude());
  expectValidTOML(codex());
}

TEST_F(LifecycleTest, UninstallFailureRemovesNothing) {
  layInstall(installDir());
  home.write(".config/opencode/opencode.json", "[1]");
  Outcome r = Uninstall(opts());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.report.Status, "uninstalled");
  EXPECT_EQ(r.report.Agents->at("codex").status, "absent");
  EXPECT_EQ(r.report.Agents->at("claude").status, "absent");
  EXPECT_EQ(r.report.Agents->at("opencode").status, "error");
  EXPECT_EQ(r.report.Agents->at("opencode").configPath, opencode());
  EXPECT_TRUE(fs::exists(installDir() + "/ks"));
  EXPECT_TRUE(fs::exists(installDir() + "/docs/_ks-cli/llms.txt"));
}

TEST_F(LifecycleTest, UninstallLeavesAFolderItDidNotLay) {
  // --install-dir pointed at a folder of the user's own.
  const std::string mine = home.file("projects");
  home.write("projects/docs/notes.md", "mine\n");
  home.write("projects/ks", "my script\n");
  home.write("projects/manifest.json", "{\"name\": \"my project\"}\n");
  LifecycleOptions o = opts();
  o.InstallDir = mine;
  ASSERT_FALSE(Uninstall(o).error);
  EXPECT_EQ(home.read("projects/docs/notes.md"), "mine\n");
  EXPECT_EQ(home.read("projects/ks"), "my script\n");
  EXPECT_EQ(home.read("projects/manifest.json"), "{\"name\": \"my project\"}\n");
}

// The note of an uninstall run in `cwd` where the agents' files name no
// project folder.
std::string noFolderNote(const std::string& cwd) {
  return "warning: uninstall read the project files of " + cwd +
         ", where it ran, and of no other folder, as the agents keep settings for none; a project file in any other "
         "folder is not seen\n";
}

// What `codex mcp add kestrova --env X=1 -- <ks> mcp` makes of our block:
// the table rewritten without the begin marker, the end marker left below.
std::string codexRewrote(const std::string& ks) {
  return "model = \"o3\"\n\n[mcp_servers.kestrova]\ncommand = \"" + ks +
         "\"\nargs = [\"mcp\"]\n\n[mcp_servers.kestrova.env]\nX = \"1\"\n# END Kestrova design-time-agent MCP\n";
}

// An agent's entry that uninstall did not take out and that still starts
// the installed `ks` keeps it, and the manifest that marks the folder ours,
// with a warning naming the file; the docs go, and the agents' reports are
// the same. Once the entry is gone, the next uninstall takes the rest.
TEST_F(LifecycleTest, AnEntryUninstallDidNotRemoveKeepsTheServerItStarts) {
  const std::string ks = installDir() + "/ks";
  fs::create_directories(home.file("links"));
  fs::create_directory_symlink(installDir(), home.file("links/mcp"));
  struct Case {
    std::string name, file, content;
    bool kept;
  } cases[] = {
      {"Codex's own mcp add", ".codex/config.toml", codexRewrote(ks), true},
      {"the same file by a link", ".codex/config.toml", codexRewrote(home.file("links/mcp/ks")), true},
      {"OpenCode's own file", ".config/opencode/opencode.jsonc",
       "{\n  // mine\n  \"mcp\": {\"kestrova\": {\"type\": \"local\", \"command\": [\"" + ks + "\", \"mcp\"],},},\n}\n",
       true},
      {"another program", ".codex/config.toml", codexRewrote("/usr/bin/other"), false},
      {"a relative command", ".codex/config.toml", codexRewrote("ks"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layInstall(installDir());
    ::chmod(ks.c_str(), 0755);
    LifecycleOptions o = opts();
    o.Server = ks;
    ASSERT_FALSE(Register(o).error);
    const std::string path = home.write(c.file, c.content);
    Outcome r = Uninstall(opts());
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(r.report.Status, "uninstalled");
    EXPECT_EQ(r.report.Agents->at("codex").status, c.file == ".codex/config.toml" ? "not_managed" : "unregistered");
    EXPECT_EQ(r.report.Agents->at("opencode").status, "unregistered");
    // Run in the home, which no agent keeps settings for.
    const std::string note = noFolderNote(home.path());
    EXPECT_EQ(r.warnings, note + (c.kept ? "warning: kept " + ks + ": the kestrova entry in " + path +
                                               ", which ks does not manage, still starts it; remove that entry, then "
                                               "run ks mcp uninstall again\n"
                                         : ""));
    EXPECT_EQ(fs::exists(ks), c.kept);
    EXPECT_EQ(fs::exists(installDir() + "/manifest.json"), c.kept);
    EXPECT_FALSE(fs::exists(installDir() + "/docs"));
    EXPECT_EQ(test::readFile(path), c.content);

    fs::remove(path);
    Outcome again = Uninstall(opts());
    ASSERT_FALSE(again.error) << again.error.message();
    EXPECT_EQ(again.warnings, c.kept ? note : "");
    EXPECT_FALSE(fs::exists(ks));
    EXPECT_FALSE(fs::exists(installDir() + "/manifest.json"));
  }

  // A file that cannot be read to tell keeps the server too.
  layInstall(installDir());
  home.write(".codex/config.toml", "a = \n");
  Outcome r = Uninstall(opts());
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(
      r.warnings.rfind(noFolderNote(home.path()) + "warning: kept " + ks + ": parse codex config " + codex() + ": ", 0),
      0u)
      << r.warnings;
  EXPECT_TRUE(fs::exists(ks));
}

// Run outside every folder the agents keep settings for, uninstall first
// says which folders' project files it read: the working folder alone where
// the agents' files name none (a project's own `.mcp.json`, as `claude mcp
// add -s project` writes it, leaves no trace in ~/.claude.json; OpenCode
// keeps no list of projects), else up to ten of those folders by name and
// how many more. Run in one of them, or below one in the same project, it
// says nothing. The server goes all the same: no entry it can see starts it.
TEST_F(LifecycleTest, UninstallSaysWhichFoldersItReadWhenRunOutsideThem) {
  const std::string ks = installDir() + "/ks";
  const std::string startsKs = R"({"mcpServers": {"kx": {"command": ")" + ks + R"("}}})";
  struct Case {
    std::string name;
    int claudeProjects;  // p00, p01, ... in ~/.claude.json
    std::string cwd;
    std::string note;  // the folders the note names, after "keep settings for: "; "-": no note
    std::pair<std::string, std::string> file = {};
    bool codexProject = false;  // Codex trusts the folder q as well
  } cases[] = {
      {"no folder named", 0, "elsewhere", ""},
      {"a project's own .mcp.json", 0, "elsewhere", "", {"proj/.mcp.json", startsKs}},
      {"an OpenCode project",
       0,
       "elsewhere",
       "",
       {"proj/opencode.json", R"({"mcp": {"kx": {"type": "local", "command": [")" + ks + R"("]}}})"}},
      {"one folder", 1, "elsewhere", "p00"},
      {"ten folders", 10, "elsewhere", "p00, p01, p02, p03, p04, p05, p06, p07, p08, p09"},
      {"eleven folders", 11, "elsewhere", "p00, p01, p02, p03, p04, p05, p06, p07, p08, p09 and 1 more"},
      {"many folders", 25, "elsewhere", "p00, p01, p02, p03, p04, p05, p06, p07, p08, p09 and 15 more"},
      {"Codex's project among them, in order",
       10,
       "elsewhere",
       "p00, p01, p02, p03, p04, p05, p06, p07, p08, p09 and 1 more",
       {},
       true},
      {"Codex's project alone", 0, "elsewhere", "q", {}, true},
      {"run in a folder named", 1, "p00", "-"},
      {"run in one of many", 25, "p17", "-"},
      {"run below one in its project", 3, "p01/sub", "-", {"p01/.git/HEAD", "ref: refs/heads/main\n"}},
      {"run in Codex's project", 0, "q", "-", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    fs::create_directories(home.file("elsewhere"));
    fs::create_directories(home.file("p01/sub"));
    server = home.write("bin/ks", "#!/bin/sh\nexit 0\n");
    ::chmod(server.c_str(), 0755);
    layInstall(installDir());
    ::chmod(ks.c_str(), 0755);
    ASSERT_FALSE(Register(opts()).error);
    json::Value projects = json::Value::object();
    for (int i = 0; i < c.claudeProjects; ++i) {
      const std::string f = home.file((i < 10 ? "p0" : "p") + std::to_string(i));
      fs::create_directories(f);
      projects.set(f, json::Value::object());
    }
    if (c.claudeProjects > 0) {
      json::Value doc = strictJSON(claude());
      doc.set("projects", projects);
      home.write(".claude.json", *json::encode(doc));
    }
    if (c.codexProject) {
      fs::create_directories(home.file("q"));
      home.write(".codex/config.toml",
                 test::readFile(codex()) + "\n[projects.\"" + home.file("q") + "\"]\ntrust_level = \"trusted\"\n");
    }
    if (!c.file.first.empty()) {
      fs::create_directories(fs::path(home.file(c.file.first)).parent_path());
      home.write(c.file.first, c.file.second);
    }
    LifecycleOptions u = opts();
    u.Server.clear();
    const std::string wd = home.file(c.cwd);
    u.Environment = Env::fromMap({{"HOME", home.path()}}, wd);
    Outcome r = Uninstall(u);
    ASSERT_FALSE(r.error) << r.error.message();
    std::string note;
    if (c.note.empty()) note = noFolderNote(wd);
    if (!c.note.empty() && c.note != "-") {
      std::string named;
      for (const std::string& f : split(c.note, ", ")) {
        const size_t more = f.find(" and ");
        named += (named.empty() ? "" : ", ") + home.file(f.substr(0, more)) +
                 (more == std::string::npos ? "" : f.substr(more));
      }
      note = "warning: uninstall read the project files of " + wd +
             ", where it ran, and of the folders the agents keep settings for: " + named +
             "; a project file in any other folder is not seen\n";
    }
    EXPECT_EQ(r.warnings, note);
    EXPECT_FALSE(fs::exists(ks));
  }
}

// Every place the agents read for the working folder, and every local scope
// of Claude Code's, is looked at for an entry of any name that starts the
// installed `ks`, spelled as the agent reads it: while one does, uninstall
// keeps it, naming the file and the entry. (As the agents were seen to
// read them: Claude Code replaces ${HOME}, OpenCode {env:HOME}; none
// replaces `~`; a relative command is read from the folder the agent runs
// in, or the entry's own `cwd`; a bare name is looked up on the PATH the
// entry's own variables set, else on the run's.)
TEST(UninstallKeeps, AnEntryInAnyPlaceAnAgentReadsKeepsTheServerItStarts) {
  test::TempDir home;
  const std::string installDir = home.file(".kestrova/mcp");
  const std::string ks = installDir + "/ks";
  struct Case {
    std::string name, file, content;
    std::string entry;  // "" when the server goes
    std::string cwd = "proj";
    std::map<std::string, std::string> vars = {};
    // Why the agent may start it later, where it does not now.
    std::string may = {};
    // The folders Claude Code's user file keeps a local scope for.
    std::vector<std::string> projects = {};
    // The folders the uninstall says it read besides the working folder.
    std::string read = {};
    // A second file laid beside it: its path and content.
    std::pair<std::string, std::string> also = {};
  } cases[] = {
      {"OpenCode's project file", "proj/opencode.json",
       R"({"mcp": {"kestrova": {"type": "local", "command": [")" + ks + R"(", "mcp"]}}})", "kestrova"},
      {"found from a subfolder", "proj/opencode.jsonc",
       R"({"mcp": {"kestrova": {"type": "local", "command": [")" + ks + R"(", "mcp"],},}})", "kestrova",
       "proj/sub/deeper"},
      {"OpenCode's .opencode folder", "proj/.opencode/opencode.json",
       R"({"mcp": {"kestrova": {"type": "local", "command": [")" + ks + R"("]}}})", "kestrova"},
      {"the file OPENCODE_CONFIG names",
       "elsewhere/oc.json",
       R"({"mcp": {"kestrova": {"type": "local", "command": [")" + ks + R"("]}}})",
       "kestrova",
       "proj",
       {{"OPENCODE_CONFIG", "../elsewhere/oc.json"}}},
      {"the .opencode folder of the home OPENCODE_TEST_HOME names",
       "th/.opencode/opencode.json",
       R"({"mcp": {"kestrova": {"type": "local", "command": [")" + ks + R"("]}}})",
       "kestrova",
       "proj",
       {{"OPENCODE_TEST_HOME", "../th"}}},
      {"the real home's .opencode folder beside it",
       ".opencode/opencode.json",
       R"({"mcp": {"kestrova": {"type": "local", "command": [")" + ks + R"("]}}})",
       "kestrova",
       "proj",
       {{"OPENCODE_TEST_HOME", "../th"}}},
      {"OpenCode's {env:}", "proj/opencode.json",
       R"({"mcp": {"mine": {"type": "local", "command": ["{env:HOME}/.kestrova/mcp/ks"]}}})", "mine"},
      {"relative to the working folder", "proj/opencode.json",
       R"({"mcp": {"rel": {"type": "local", "command": ["../.kestrova/mcp/ks"]}}})", "rel"},
      {"relative to the entry's cwd", "proj/opencode.json",
       R"({"mcp": {"rel": {"type": "local", "command": ["./ks"], "cwd": "../.kestrova/mcp"}}})", "rel"},
      {"a ~ no agent replaces", "proj/opencode.json",
       R"({"mcp": {"tilde": {"type": "local", "command": ["~/.kestrova/mcp/ks"]}}})", ""},
      {"the project of another folder", "other/opencode.json",
       R"({"mcp": {"kestrova": {"type": "local", "command": [")" + ks + R"("]}}})", ""},
      {"Claude Code's project .mcp.json", "proj/.mcp.json",
       R"({"mcpServers": {"kestrova": {"type": "stdio", "command": "${HOME}/.kestrova/mcp/ks", "args": ["mcp"]}}})",
       "kestrova"},
      {"a default of Claude Code's", "proj/.mcp.json",
       R"({"mcpServers": {"k": {"command": "${NOT_SET:-)" + ks + R"(}"}}})", "k"},
      {"another name of the user's",
       ".claude.json",
       R"({"mcpServers": {"kestrova-dev": {"command": "ks", "args": ["--profile", "dev", "mcp"]}}})",
       "kestrova-dev",
       "proj",
       {{"PATH", "/nowhere:" + installDir}}},
      {"a bare name not on PATH",
       ".claude.json",
       R"({"mcpServers": {"kestrova-dev": {"command": "ks"}}})",
       "",
       "proj",
       {{"PATH", "/nowhere"}}},
      {"a bare name on the PATH of Claude Code's entry",
       ".claude.json",
       R"({"mcpServers": {"mine": {"command": "ks", "env": {"PATH": "/nowhere:${HOME}/.kestrova/mcp"}}}})",
       "mine",
       "proj",
       {{"PATH", "/nowhere"}}},
      {"a bare name on the PATH of OpenCode's entry",
       "proj/opencode.json",
       R"({"mcp": {"mine": {"type": "local", "command": ["ks"], "environment": {"PATH": ")" + installDir + R"("}}}})",
       "mine",
       "proj",
       {{"PATH", "/nowhere"}}},
      {"a bare name on the PATH of Codex's entry",
       ".codex/config.toml",
       "[mcp_servers.mine]\ncommand = \"ks\"\nenv = { PATH = \"" + installDir + "\" }\n",
       "mine",
       "proj",
       {{"PATH", "/nowhere"}}},
      {"not on the PATH the entry sets",
       ".claude.json",
       R"({"mcpServers": {"mine": {"command": "ks", "env": {"PATH": "/nowhere"}}}})",
       "",
       "proj",
       {{"PATH", installDir}}},
      {"another project's local scope", ".claude.json",
       R"({"projects": {"/elsewhere": {"mcpServers": {"kestrova": {"command": ")" + ks + R"("}}}}})",
       "projects./elsewhere.mcpServers.kestrova"},
      {"Codex's project file", "proj/.codex/config.toml",
       "[mcp_servers.kestrova]\ncommand = \"" + ks + "\"\nargs = [\"mcp\"]\n", "kestrova"},
      {"Codex's own name", ".codex/config.toml", "[mcp_servers.Kestrova]\ncommand = \"" + ks + "\"\n", "Kestrova"},
      {"Codex's relative command", ".codex/config.toml",
       "[mcp_servers.k]\ncommand = \"mcp/ks\"\ncwd = \"" + home.file(".kestrova") + "\"\n", "k"},
      // The project files of the folders the agents keep settings for, read
      // from another folder.
      {"the .mcp.json of a folder Claude Code ran in",
       "A/.mcp.json",
       R"({"mcpServers": {"kx": {"command": "${HOME}/.kestrova/mcp/ks", "args": ["mcp"]}}})",
       "kx",
       "",
       {},
       "",
       {"A"},
       "A, proj"},
      {"the opencode.json of a folder Claude Code ran in",
       "A/sub/opencode.json",
       R"({"mcp": {"kestrova": {"type": "local", "command": ["../../.kestrova/mcp/ks"]}}})",
       "kestrova",
       "",
       {},
       "",
       {"A/sub"},
       "A/sub, proj"},
      {"a trusted Codex project's file",
       "proj/.codex/config.toml",
       "[mcp_servers.kestrova]\ncommand = \"" + ks + "\"\n",
       "kestrova",
       "",
       {},
       "",
       {},
       "proj"},
      {"no note from a folder below a known project", "proj/sub/opencode.json", "{}", "", "proj/sub"},
      // A shell wrapper: an entry whose command or an argument names the
      // program's path.
      {"a shell wrapper of Claude Code's", ".claude.json",
       R"({"mcpServers": {"kx": {"command": "sh", "args": ["-c", "exec )" + ks + R"( mcp"]}}})", "kx"},
      {"a wrapper the shell expands $HOME in", ".claude.json",
       R"({"mcpServers": {"kx": {"command": "sh", "args": ["-c", "exec $HOME/.kestrova/mcp/ks mcp"]}}})", "kx"},
      {"a wrapper with ${HOME}", "proj/.mcp.json",
       R"({"mcpServers": {"kx": {"command": "/bin/sh", "args": ["-c", "${HOME}/.kestrova/mcp/ks mcp"]}}})", "kx"},
      {"a shell wrapper of Codex's", ".codex/config.toml",
       "[mcp_servers.kx]\ncommand = \"sh\"\nargs = [\"-c\", \"exec " + ks + " mcp\"]\n", "kx"},
      {"a shell wrapper of OpenCode's", "proj/opencode.json",
       R"({"mcp": {"kx": {"type": "local", "command": ["sh", "-c", "exec {env:HOME}/.kestrova/mcp/ks mcp"]}}})", "kx"},
      {"a wrapper's path with //", ".claude.json",
       R"({"mcpServers": {"kx": {"command": "sh", "args": ["-c", "exec )" + home.path() +
           R"(//.kestrova/mcp/ks mcp"]}}})",
       "kx"},
      {"a wrapper's path with /./", "proj/opencode.json",
       R"({"mcp": {"kx": {"type": "local", "command": ["sh", "-c", "exec )" + home.path() +
           R"(/./.kestrova/mcp/ks mcp"]}}})",
       "kx"},
      {"a wrapper's path through ..", ".claude.json",
       R"({"mcpServers": {"kx": {"command": "sh", "args": ["-c", "exec )" + home.path() +
           R"(/proj/../.kestrova/mcp/ks mcp"]}}})",
       "kx"},
      {"a login shell's ~", ".codex/config.toml",
       "[mcp_servers.kx]\ncommand = \"bash\"\nargs = [\"-lc\", \"exec ~/.kestrova/mcp/ks mcp\"]\n", "kx"},
      {"a quoted $HOME", ".claude.json",
       R"({"mcpServers": {"kx": {"command": "sh", "args": ["-c", "exec \"$HOME\"/.kestrova/mcp/ks mcp"]}}})", "kx"},
      {"env with the install folder on its PATH", ".claude.json",
       R"({"mcpServers": {"kx": {"command": "env", "args": ["PATH=)" + installDir + R"(:/usr/bin", "ks", "mcp"]}}})",
       "kx"},
      {"a wrapper's path relative to the entry's cwd", "proj/opencode.json",
       R"({"mcp": {"kx": {"type": "local", "command": ["sh", "-c", "exec ./ks mcp"], "cwd": ")" + installDir +
           R"("}}})",
       "kx"},
      {"a wrapper's path relative to the home", ".claude.json",
       R"({"mcpServers": {"kx": {"command": "sh", "args": ["-c", "cd && exec .kestrova/mcp/ks mcp"]}}})", "kx"},
      {"a command Codex does not expand", ".codex/config.toml",
       "[mcp_servers.kx]\ncommand = \"${HOME}/.kestrova/mcp/ks\"\nargs = [\"mcp\"]\n", ""},
      {"its bare name, not on any PATH", ".claude.json",
       R"({"mcpServers": {"kx": {"command": "env", "args": ["PATH=/nowhere", "ks", "mcp"]}}})", ""},
      {"a longer name", ".claude.json",
       R"({"mcpServers": {"kx": {"command": "sh", "args": ["-c", "exec )" + ks + R"(-old mcp"]}}})", ""},
      {"its folder", ".claude.json", R"({"mcpServers": {"kx": {"command": "ls", "args": [")" + installDir + R"("]}}})",
       ""},
      // Not $HOME: the program's name alone, which a shell cannot be
      // followed to tell.
      {"another $HOMEDIR",
       ".claude.json",
       R"({"mcpServers": {"kx": {"command": "sh", "args": ["-c", "exec $HOMEDIR/.kestrova/mcp/ks"]}}})",
       "kx",
       "proj",
       {},
       "the shell script it runs names $HOMEDIR/.kestrova/mcp/ks, and ks cannot tell what a script starts"},
      // What the agent does not start now, but would once switched on or
      // trusted.
      {"an untrusted Codex project",
       "other/.codex/config.toml",
       "[mcp_servers.kestrova]\ncommand = \"" + ks + "\"\n",
       "kestrova",
       "other",
       {},
       "Codex does not trust " + home.file("other") + " yet, and reads that file once it does",
       {},
       "proj"},
      {"switched off in Codex",
       ".codex/config.toml",
       "[mcp_servers.kx]\ncommand = \"" + ks + "\"\nenabled = false\n",
       "kx",
       "proj",
       {},
       "it is switched off now, and starts it once switched on"},
      {"switched off for a project in Claude Code",
       ".claude.json",
       R"({"projects": {")" + home.file("proj") + R"(": {"mcpServers": {"kx": {"command": ")" + ks +
           R"("}}, "disabledMcpServers": ["kx"]}}})",
       "projects." + home.file("proj") + ".mcpServers.kx",
       "proj",
       {},
       "it is switched off now, and starts it once switched on"},
      {"a project server Claude Code was told to skip",
       "proj/.mcp.json",
       R"({"mcpServers": {"kx": {"command": ")" + ks + R"("}}})",
       "kx",
       "proj",
       {},
       "it is switched off now, and starts it once switched on",
       {},
       "",
       {"proj/.claude/settings.json", R"({"disabledMcpjsonServers": ["kx"]})"}},
      {"skipped only for another name",
       "proj/.mcp.json",
       R"({"mcpServers": {"kx": {"command": ")" + ks + R"("}}})",
       "kx",
       "proj",
       {},
       "",
       {},
       "",
       {"proj/.claude/settings.local.json", R"({"disabledMcpjsonServers": ["other"]})"}},
      {"switched off in OpenCode",
       "proj/opencode.json",
       R"({"mcp": {"kestrova": {"type": "local", "command": [")" + ks + R"("], "enabled": false}}})",
       "kestrova",
       "proj",
       {},
       "it is switched off now, and starts it once switched on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    fs::create_directories(home.file("proj/.git"));
    fs::create_directories(home.file("proj/sub/deeper"));
    fs::create_directories(home.file("other"));
    layInstall(installDir);
    ::chmod(ks.c_str(), 0755);
    // Codex reads a project's file once the user trusts the project.
    home.write(".codex/config.toml", "[projects.\"" + home.file("proj") + "\"]\ntrust_level = \"trusted\"\n");
    LifecycleOptions o;
    o.Home = home.path();
    o.Server = ks;
    o.ProfileName = "prod";
    o.Environment = Env::fromMap({{"HOME", home.path()}}, home.path());
    ASSERT_FALSE(Register(o).error);
    const std::string path = home.file(c.file);
    if (c.file == ".codex/config.toml" || c.file == ".claude.json") {
      // Beside ours, which the uninstall takes out.
      const std::string ours = test::readFile(path);
      home.write(c.file, c.file == ".claude.json" ? c.content : c.content + "\n" + ours);
    } else {
      home.write(c.file, c.content);
    }
    if (!c.also.first.empty()) {
      fs::create_directories(fs::path(home.file(c.also.first)).parent_path());
      home.write(c.also.first, c.also.second);
    }
    if (!c.projects.empty()) {
      json::Value doc = strictJSON(home.file(".claude.json"));
      json::Value projects = json::Value::object();
      for (const std::string& f : c.projects) {
        fs::create_directories(home.file(f));
        projects.set(home.file(f), json::Value::object());
      }
      doc.set("projects", projects);
      home.write(".claude.json", *json::encode(doc));
    }
    LifecycleOptions u = o;
    u.Server.clear();
    const std::string wd = c.cwd.empty() ? home.path() : home.file(c.cwd);
    u.Environment =
        Env::fromMap({{"HOME", home.path()}, {"OPENCODE_TEST_MANAGED_CONFIG_DIR", home.file("managed")}}, wd);
    for (const auto& [k, v] : c.vars) u.Environment = u.Environment.with(k, v);
    Outcome r = Uninstall(u);
    ASSERT_FALSE(r.error) << r.error.message();
    const bool kept = !c.entry.empty();
    std::string read;
    for (const std::string& f : split(c.read, ", "))
      if (!f.empty()) read += (read.empty() ? "" : ", ") + home.file(f);
    if (!read.empty()) {
      read = "warning: uninstall read the project files of " + wd +
             ", where it ran, and of the folders the agents keep settings for: " + read +
             "; a project file in any other folder is not seen\n";
    }
    const std::string starts = c.may.empty() ? "still starts it" : "may start it (" + c.may + ")";
    EXPECT_EQ(r.warnings, read + (kept ? "warning: kept " + ks + ": the " + c.entry + " entry in " + path +
                                             ", which ks does not manage, " + starts +
                                             "; remove that entry, then run ks mcp uninstall again\n"
                                       : ""));
    EXPECT_EQ(fs::exists(ks), kept);
    EXPECT_EQ(fs::exists(installDir + "/manifest.json"), kept);
  }
}

// An entry of the user's that starts a shell with a script: a script cannot
// be followed word by word, so one that names the install folder, a folder
// above it up to the home in any spelling, or the program's name keeps the
// program, saying it may start it; one that names neither lets it go. In
// Claude Code's user scope and in a trusted Codex project, each shell named
// as the user writes it.
TEST(UninstallKeeps, AShellScriptNamingTheWayToTheProgramMayStartIt) {
  test::TempDir home;
  const std::string installDir = home.file(".kestrova/mcp");
  const std::string ks = installDir + "/ks";
  const std::string proj = home.file("proj");
  const std::string scriptPath = home.file("start.sh");
  const auto inFile = [&](const std::string& word) { return word + " in " + scriptPath; };
  struct Case {
    std::string name;
    // The entry's command and arguments; `{}` in them is the script.
    std::string command;
    std::vector<std::string> args;
    // The word the kept line names ("" where it still starts it as
    // written; nullopt where the program goes), for Claude Code and Codex.
    std::optional<std::string> claude, codex;
    std::string script = {};
    // A HOME the entry's own variables set.
    std::string entryHome = {};
    // The script file `{f}` in the command or arguments names, where one is
    // written.
    std::string fileText = {};
  } cases[] = {
      {"cd into the install folder",
       "sh",
       {"-c", "{}"},
       "~/.kestrova/mcp",
       "~/.kestrova/mcp",
       "cd ~/.kestrova/mcp && exec ./ks mcp"},
      {"cd into a quoted $HOME",
       "sh",
       {"-c", "{}"},
       "$HOME/.kestrova/mcp",
       "$HOME/.kestrova/mcp",
       R"(cd "$HOME/.kestrova/mcp"; exec ./ks mcp)"},
      {"cd into a folder above it",
       "sh",
       {"-c", "{}"},
       "~/.kestrova",
       "~/.kestrova",
       "cd ~/.kestrova && exec mcp/ks mcp"},
      {"a variable",
       "sh",
       {"-c", "{}"},
       "d=$HOME/.kestrova/mcp",
       "d=$HOME/.kestrova/mcp",
       "d=$HOME/.kestrova/mcp; exec $d/ks mcp"},
      {"a glob",
       "sh",
       {"-c", "{}"},
       "$HOME/.kestrova/mc?/ks",
       "$HOME/.kestrova/mc?/ks",
       "exec $HOME/.kestrova/mc?/ks mcp"},
      {"a PATH the script sets",
       "sh",
       {"-c", "{}"},
       "PATH=~/.kestrova/mcp:$PATH",
       "PATH=~/.kestrova/mcp:$PATH",
       "PATH=~/.kestrova/mcp:$PATH exec ks mcp"},
      // Claude Code replaces ${HOME:-/x} itself; Codex leaves it to the
      // shell.
      {"a default of $HOME",
       "sh",
       {"-c", "{}"},
       "",
       "${HOME:-/x}/.kestrova/mcp/ks",
       R"(exec "${HOME:-/x}/.kestrova/mcp/ks" mcp)"},
      {"/bin/sh",
       "/bin/sh",
       {"-ec", "{}"},
       "~/.kestrova/mcp",
       "~/.kestrova/mcp",
       "cd ~/.kestrova/mcp && exec ./ks mcp"},
      {"bash through env",
       "/usr/bin/env",
       {"bash", "-lc", "{}"},
       "~/.kestrova",
       "~/.kestrova",
       "cd ~/.kestrova && exec mcp/ks mcp"},
      {"env -S",
       "env",
       {"-S", "dash -c '{}'"},
       "$HOME/.kestrova/mcp",
       "$HOME/.kestrova/mcp",
       "cd $HOME/.kestrova/mcp && exec ./ks mcp"},
      {"exec -a", "bash", {"-c", "{}"}, "", "", "exec -a other ~/.kestrova/mcp/ks mcp"},
      {"zsh", "zsh", {"-c", "{}"}, "ks", "ks", "exec ks mcp"},
      {"ksh", "/bin/ksh", {"-c", "{}"}, "~/.kestrova/mcp", "~/.kestrova/mcp", "cd ~/.kestrova/mcp; exec ./ks"},
      // Neither the way nor the name.
      {"another program", "sh", {"-c", "{}"}, std::nullopt, std::nullopt, "exec /bin/true"},
      {"the way in a comment",
       "sh",
       {"-c", "{}"},
       std::nullopt,
       std::nullopt,
       "exec /bin/true # cd ~/.kestrova/mcp && exec ./ks mcp"},
      {"another folder of the home", "bash", {"-c", "{}"}, std::nullopt, std::nullopt, "exec $HOME/bin/server mcp"},
      // The shell's $HOME is the one the entry sets.
      {"another HOME",
       "sh",
       {"-c", "{}"},
       std::nullopt,
       std::nullopt,
       "exec $HOME/.kestrova/mcp/server mcp",
       "/elsewhere"},
      // A script file the shell reads, by its operand or its #! line.
      {"a script file",
       "sh",
       {"{f}"},
       inFile("~/.kestrova/mcp"),
       inFile("~/.kestrova/mcp"),
       "",
       "",
       "cd ~/.kestrova/mcp && exec ./ks mcp\n"},
      {"a script file after the shell's options",
       "bash",
       {"--login", "-e", "-o", "pipefail", "--", "{f}"},
       inFile("$HOME/.kestrova/mcp/ks"),
       inFile("$HOME/.kestrova/mcp/ks"),
       "",
       "",
       "exec \"$HOME/.kestrova/mcp/ks\" mcp\n"},
      {"a script file through env -S",
       "/usr/bin/env",
       {"-S", "bash -e", "{f}", "x"},
       inFile("~/.kestrova"),
       inFile("~/.kestrova"),
       "",
       "",
       "cd ~/.kestrova && exec mcp/ks mcp\n"},
      {"a script started by its #! line",
       "{f}",
       {"mcp"},
       inFile("~/.kestrova/mcp"),
       inFile("~/.kestrova/mcp"),
       "",
       "",
       "#!/bin/sh\ncd ~/.kestrova/mcp && exec ./ks \"$@\"\n"},
      {"a #! line through env",
       "{f}",
       {},
       inFile("$HOME/.kestrova/mcp"),
       inFile("$HOME/.kestrova/mcp"),
       "",
       "",
       "#!/usr/bin/env bash\ncd $HOME/.kestrova/mcp; exec ./ks mcp\n"},
      {"a script file naming neither", "sh", {"{f}"}, std::nullopt, std::nullopt, "", "", "exec /bin/true\n"},
      {"a #! line of another program",
       "{f}",
       {},
       std::nullopt,
       std::nullopt,
       "",
       "",
       "#!/usr/bin/python3\nimport os # ~/.kestrova/mcp\n"},
      {"a script file not there", "sh", {"{f}"}, std::nullopt, std::nullopt},
      // A script the script runs in turn, one level down.
      {"a script it sources",
       "bash",
       {"-c", "{}"},
       inFile("~/.kestrova/mcp"),
       inFile("~/.kestrova/mcp"),
       "source ~/start.sh",
       "",
       "cd ~/.kestrova/mcp && exec ./ks mcp\n"},
      {"a script it gives sh",
       "sh",
       {"-c", "{}"},
       inFile("$HOME/.kestrova/mcp/ks"),
       inFile("$HOME/.kestrova/mcp/ks"),
       R"(exec sh "$HOME/start.sh")",
       "",
       "exec \"$HOME/.kestrova/mcp/ks\" mcp\n"},
      {"a script it starts by its path",
       "sh",
       {"-c", "{}"},
       inFile("~/.kestrova/mcp"),
       inFile("~/.kestrova/mcp"),
       "exec ~/start.sh mcp",
       "",
       "#!/bin/sh\ncd ~/.kestrova/mcp && exec ./ks \"$@\"\n"},
      {"another program it starts",
       "sh",
       {"-c", "{}"},
       std::nullopt,
       std::nullopt,
       "exec ~/start.sh",
       "",
       "#!/usr/bin/python3\n# ~/.kestrova/mcp\n"},
      {"a script it starts, naming neither",
       "sh",
       {"-c", "{}"},
       std::nullopt,
       std::nullopt,
       "exec ~/start.sh",
       "",
       "exec /bin/true\n"},
  };
  for (const Case& c : cases) {
    for (const std::string agent : {"claude", "codex"}) {
      SCOPED_TRACE(c.name + " (" + agent + ")");
      fs::remove_all(home.path());
      fs::create_directories(proj);
      layInstall(installDir);
      ::chmod(ks.c_str(), 0755);
      if (!c.fileText.empty()) {
        home.write("start.sh", c.fileText);
        ::chmod(scriptPath.c_str(), 0755);
      }
      const auto placed = [&](std::string a) {
        if (const size_t at = a.find("{}"); at != std::string::npos) a.replace(at, 2, c.script);
        if (const size_t at = a.find("{f}"); at != std::string::npos) a.replace(at, 3, scriptPath);
        return a;
      };
      const std::string command = placed(c.command);
      json::Value args = json::Value::array();
      std::string toml = "[";
      for (std::string a : c.args) {
        a = placed(a);
        args.push(a);
        toml += (toml.size() > 1 ? ", " : "") + *json::encode(json::Value(a));
      }
      toml += "]";
      std::string path;
      if (agent == "claude") {
        json::Value entry = json::Value::object();
        entry.set("command", json::Value(command));
        entry.set("args", args);
        if (!c.entryHome.empty()) {
          json::Value env = json::Value::object();
          env.set("HOME", json::Value(c.entryHome));
          entry.set("env", env);
        }
        json::Value servers = json::Value::object();
        servers.set("mine", entry);
        json::Value doc = json::Value::object();
        doc.set("mcpServers", servers);
        // Claude Code ran in the working folder: uninstall says nothing of
        // the folders it read.
        json::Value projects = json::Value::object();
        projects.set(proj, json::Value::object());
        doc.set("projects", projects);
        path = home.write(".claude.json", *json::encode(doc));
      } else {
        home.write(".codex/config.toml", "[projects.\"" + proj + "\"]\ntrust_level = \"trusted\"\n");
        path = home.write("proj/.codex/config.toml",
                          "[mcp_servers.mine]\ncommand = " + *json::encode(json::Value(command)) + "\nargs = " + toml +
                              "\n" + (c.entryHome.empty() ? "" : "env = { HOME = \"" + c.entryHome + "\" }\n"));
      }
      LifecycleOptions u;
      u.Home = home.path();
      u.ProfileName = "prod";
      u.Environment = Env::fromMap({{"HOME", home.path()},
                                    {"PATH", "/usr/bin:/bin"},
                                    {"OPENCODE_TEST_MANAGED_CONFIG_DIR", home.file("managed")}},
                                   proj);
      Outcome r = Uninstall(u);
      ASSERT_FALSE(r.error) << r.error.message();
      const std::optional<std::string>& word = agent == "claude" ? c.claude : c.codex;
      const std::string starts = !word || word->empty() ? "still starts it"
                                                        : "may start it (the shell script it runs names " + *word +
                                                              ", and ks cannot tell what a script starts)";
      EXPECT_EQ(r.warnings, word ? "warning: kept " + ks + ": the mine entry in " + path +
                                       ", which ks does not manage, " + starts +
                                       "; remove that entry, then run ks mcp uninstall again\n"
                                 : std::string());
      EXPECT_EQ(fs::exists(ks), word.has_value());
    }
  }
}

// Our entry with its command changed to a relative path or a bare name is
// judged by the program the agent finds from it, as the agents were seen to
// find it: a relative path read from the entry's `cwd` (Codex, OpenCode;
// Claude Code takes none) or the folder the agent runs in, a bare name
// looked up on the PATH the entry's own variables set, else the run's.
TEST(DoctorJudges, ARelativeOrBareCommandByTheProgramTheAgentFinds) {
  test::TempDir home;
  const std::string installDir = home.file(".kestrova/mcp");
  const std::string ks = installDir + "/ks";
  const std::string onPath = installDir + ":/usr/bin:/bin";
  struct Case {
    std::string name, agent, command;
    bool registered;
    std::string cwd = {};
    // The PATH the entry's variables set, and the run's.
    std::string entryPath = {};
    std::string runPath = "/usr/bin:/bin";
    // Codex: its env as a table after our block rather than in it.
    bool envTable = false;
    // Where the agent runs, below the home.
    std::string folder = "proj";
  } cases[] = {
      {"relative to the cwd", "opencode", "./.kestrova/mcp/ks", true, home.path()},
      {"relative to the cwd", "codex", "./.kestrova/mcp/ks", true, home.path()},
      {"relative to a relative cwd", "opencode", "./mcp/ks", true, "../.kestrova"},
      {"relative to the working folder", "opencode", "../.kestrova/mcp/ks", true},
      {"relative to the working folder", "codex", "../.kestrova/mcp/ks", true},
      {"relative to the working folder", "claude", "../.kestrova/mcp/ks", true},
      {"run in the home", "claude", "./.kestrova/mcp/ks", true, {}, {}, "/usr/bin:/bin", false, ""},
      {"a cwd Claude Code does not take", "claude", "./ks", false, installDir},
      {"relative to neither", "opencode", "./ks", false},
      {"on the entry's PATH", "opencode", "ks", true, {}, onPath},
      {"on the entry's PATH", "codex", "ks", true, {}, onPath},
      {"on the entry's PATH table", "codex", "ks", true, {}, onPath, "/usr/bin:/bin", true},
      {"on the entry's PATH", "claude", "ks", true, {}, onPath},
      {"on the run's PATH", "opencode", "ks", true, {}, {}, onPath},
      {"on the run's PATH", "claude", "ks", true, {}, {}, onPath},
      {"on the run's PATH only", "opencode", "ks", false, {}, "/usr/bin:/bin", onPath},
      {"on the run's PATH only", "codex", "ks", false, {}, "/usr/bin:/bin", onPath},
      {"on no PATH", "claude", "ks", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent + ": " + c.name);
    fs::remove_all(home.path());
    fs::create_directories(home.file("proj"));
    layInstall(installDir);
    ::chmod(ks.c_str(), 0755);
    LifecycleOptions o;
    o.Agents = {c.agent};
    o.Home = home.path();
    o.ProfileName = "prod";
    o.Environment = Env::fromMap(
        {{"HOME", home.path()}, {"PATH", c.runPath}, {"OPENCODE_TEST_MANAGED_CONFIG_DIR", home.file("managed")}},
        home.file(c.folder));
    ASSERT_FALSE(Register(o).error);
    if (c.agent == "codex") {
      const std::string path = home.file(".codex/config.toml");
      std::string text = test::readFile(path);
      const size_t at = text.find("command = ");
      text.replace(at, text.find('\n', at) - at, "command = \"" + c.command + "\"");
      std::string lines = c.cwd.empty() ? "" : "cwd = \"" + c.cwd + "\"\n";
      if (!c.entryPath.empty() && !c.envTable) lines += "env = { PATH = \"" + c.entryPath + "\" }\n";
      text.insert(text.find('\n', text.find("command = ")) + 1, lines);
      if (c.envTable) text += "\n[mcp_servers.kestrova.env]\nPATH = \"" + c.entryPath + "\"\n";
      home.write(".codex/config.toml", text);
    } else {
      const std::string file = c.agent == "claude" ? ".claude.json" : ".config/opencode/opencode.json";
      json::Value doc = strictJSON(home.file(file));
      json::Value* entry = doc.find(c.agent == "claude" ? "mcpServers" : "mcp")->find("kestrova");
      if (c.agent == "claude") {
        entry->set("command", json::Value(c.command));
      } else {
        json::Value command = json::Value::array();
        command.push(c.command);
        command.push("mcp");
        entry->set("command", command);
      }
      if (!c.cwd.empty()) entry->set("cwd", json::Value(c.cwd));
      if (!c.entryPath.empty())
        entry->set(c.agent == "claude" ? "env" : "environment", json::Value::object().set("PATH", c.entryPath));
      home.write(file, *json::encode(doc));
    }
    Outcome d = Doctor(o);
    ASSERT_FALSE(d.error) << d.error.message();
    const AgentReport& rep = d.report.Agents->at(c.agent);
    EXPECT_EQ(rep.status, c.registered ? "registered" : "not_registered") << rep.message;
  }
}

// Status and doctor judge the entry each agent run in the working folder
// would start, in the agent's own order of places (as the agents were seen
// to choose): one that is not ours, or that the agent refuses, makes the
// agent not registered and is named on standard error. `decider` is the file
// named, `how` "other" or the reason OpenCode refuses it.
TEST(DoctorJudges, TheEntryTheAgentStartsFromTheWorkingFolder) {
  test::TempDir home;
  const std::string installDir = home.file(".kestrova/mcp");
  const std::string ks = installDir + "/ks";
  const std::string falseEntry = R"({"mcp": {"kestrova": {"type": "local", "command": ["/bin/false"]}}})";
  // Claude Code's managed settings, where an administrator would put them.
  const std::string managedWas = std::exchange(claudeManagedFolder(), home.file("claude-managed"));
  struct Case {
    std::string name, agent, file, content;
    std::string decider;  // "": registered
    std::string how = "other";
    std::string cwd = "proj";
    std::map<std::string, std::string> vars = {};
    // The folders Codex's user file names, with their trust levels.
    std::vector<std::pair<std::string, std::string>> trust = {{"proj", "trusted"}};
  } cases[] = {
      {"OpenCode's project file", "opencode", "proj/opencode.json", falseEntry, "proj/opencode.json"},
      {"the file OPENCODE_CONFIG names",
       "opencode",
       "elsewhere/oc.json",
       falseEntry,
       "elsewhere/oc.json",
       "other",
       "proj",
       {{"OPENCODE_CONFIG", home.file("elsewhere/oc.json")}}},
      {"switched off from a subfolder", "opencode", "proj/opencode.jsonc",
       "{\"mcp\": {\"kestrova\": {\"enabled\": false}}, // mine\n}", "proj/opencode.jsonc", "off", "proj/sub"},
      {"switched off in OpenCode's own file", "opencode", ".config/opencode/opencode.jsonc",
       "{\"mcp\": {\"kestrova\": {\"enabled\": false}}}", ".config/opencode/opencode.jsonc", "off"},
      // A `cwd` that is not a folder: read from the working folder, no `~`
      // replaced, as the agents were seen to (`cwd <the folder named>`).
      {"our entry's cwd is gone", "opencode", "", "cwd=/nonexistent", ".config/opencode/opencode.json",
       "cwd /nonexistent"},
      {"our entry's relative cwd", "opencode", "", "cwd=gone", ".config/opencode/opencode.json", "cwd proj/gone"},
      {"no ~ in our entry's cwd", "opencode", "", "cwd=~/x", ".config/opencode/opencode.json", "cwd proj/~/x"},
      {"our entry's cwd names a file", "opencode", "", "cwd=" + ks, ".config/opencode/opencode.json",
       "cwd .kestrova/mcp/ks"},
      {"our entry's cwd, a folder below the working folder", "opencode", "", "cwd=sub", ""},
      {"a project file's cwd is gone", "opencode", "proj/opencode.json",
       R"({"mcp": {"kestrova": {"type": "local", "command": [")" + ks + R"(", "mcp"], "cwd": "/nonexistent"}}})",
       "proj/opencode.json", "cwd /nonexistent"},
      {"a cwd added to our table", "codex", "", "cwd=/nonexistent", ".codex/config.toml", "cwd /nonexistent"},
      {"a project file's cwd is gone", "codex", "proj/.codex/config.toml",
       "[mcp_servers.kestrova]\ncwd = \"/nonexistent\"\n", "proj/.codex/config.toml", "cwd /nonexistent"},
      {"no ~ in a project file's cwd", "codex", "proj/.codex/config.toml", "[mcp_servers.kestrova]\ncwd = \"~/x\"\n",
       "proj/.codex/config.toml", "cwd proj/~/x"},
      {"a project file's cwd, a folder below the working folder", "codex", "proj/.codex/config.toml",
       "[mcp_servers.kestrova]\ncwd = \"sub\"\n", ""},
      // The agent enters the folder as the system resolves it: the ".."
      // after the link `x/down` (to proj/sub/deeper) leads to proj/sub, which
      // holds `deeper`, though x holds none.
      {"a cwd whose .. follows a link", "codex", "", "cwd=" + home.file("x/down/../deeper"), ""},
      {"a cwd whose .. follows a link", "opencode", "", "cwd=" + home.file("x/down/../deeper"), ""},
      // Claude Code's allow and deny lists, in every settings file it reads
      // and each form their entries take (`list <what the file lists>`).
      {"the user's allow list without it", "claude", ".claude/settings.json",
       R"({"allowedMcpServers": [{"serverName": "github"}]})", ".claude/settings.json",
       "list lists no kestrova in allowedMcpServers"},
      {"the user's deny list", "claude", ".claude/settings.json",
       R"({"deniedMcpServers": [{"serverName": "kestrova"}]})", ".claude/settings.json",
       "list lists kestrova in deniedMcpServers"},
      {"the project's deny list", "claude", "proj/.claude/settings.json",
       R"({"deniedMcpServers": [{"serverName": "kestrova"}]})", "proj/.claude/settings.json",
       "list lists kestrova in deniedMcpServers"},
      {"an empty allow list in the project's local settings", "claude", "proj/.claude/settings.local.json",
       R"({"allowedMcpServers": []})", "proj/.claude/settings.local.json",
       "list lists no kestrova in allowedMcpServers"},
      {"the managed deny list, by command", "claude", "claude-managed/managed-settings.json",
       R"({"deniedMcpServers": [{"serverCommand": [")" + ks + R"(", "mcp"]}]})", "claude-managed/managed-settings.json",
       "list lists the command of kestrova in deniedMcpServers"},
      {"a managed drop-in's deny list", "claude", "claude-managed/managed-settings.d/10-policy.json",
       R"({"deniedMcpServers": [{"serverName": "kestrova"}]})", "claude-managed/managed-settings.d/10-policy.json",
       "list lists kestrova in deniedMcpServers"},
      {"the project's shared settings, from a subfolder", "claude", "proj/.claude/settings.json",
       R"({"deniedMcpServers": [{"serverName": "kestrova"}]})", "", "other", "proj/sub"},
      {"the project's local settings, from a subfolder", "claude", "proj/.claude/settings.local.json",
       R"({"deniedMcpServers": [{"serverName": "kestrova"}]})", "proj/.claude/settings.local.json",
       "list lists kestrova in deniedMcpServers", "proj/sub"},
      {"a managed drop-in named with a dot", "claude", "claude-managed/managed-settings.d/.10-policy.json",
       R"({"deniedMcpServers": [{"serverName": "kestrova"}]})", ""},
      {"a managed allow list that is no list", "claude", "claude-managed/managed-settings.json",
       R"({"allowedMcpServers": "kestrova"})", "claude-managed/managed-settings.json",
       "list lists no kestrova in allowedMcpServers"},
      {"a managed file of no object", "claude", "claude-managed/managed-settings.json", "null",
       "claude-managed/managed-settings.json", "broken"},
      {"a managed drop-in that does not parse", "claude", "claude-managed/managed-settings.d/10-policy.json",
       R"({"deniedMcpServers": [)", "claude-managed/managed-settings.d/10-policy.json", "broken"},
      {"allowed by name", "claude", ".claude/settings.json", R"({"allowedMcpServers": [{"serverName": "kestrova"}]})",
       ""},
      {"allowed by its command", "claude", ".claude/settings.json",
       R"({"allowedMcpServers": [{"serverCommand": [")" + ks + R"(", "mcp"]}]})", ""},
      {"an allowed command without its words", "claude", ".claude/settings.json",
       R"({"allowedMcpServers": [{"serverCommand": [")" + ks + R"("]}]})", ".claude/settings.json",
       "list lists no command of kestrova in allowedMcpServers"},
      {"allowed by name where commands are listed", "claude", ".claude/settings.json",
       R"({"allowedMcpServers": [{"serverName": "kestrova"}, {"serverCommand": ["other"]}]})", ".claude/settings.json",
       "list lists no command of kestrova in allowedMcpServers"},
      {"an allow entry of two forms", "claude", ".claude/settings.json",
       R"({"allowedMcpServers": [{"serverName": "kestrova", "serverCommand": ["x"]}]})", ".claude/settings.json",
       "list lists no kestrova in allowedMcpServers"},
      {"an allow list of addresses", "claude", ".claude/settings.json",
       R"({"allowedMcpServers": [{"serverUrl": "https://x.example/*"}]})", ".claude/settings.json",
       "list lists no kestrova in allowedMcpServers"},
      {"an allow list that is no list", "claude", ".claude/settings.json",
       R"({"allowedMcpServers": {"serverName": "github"}})", ""},
      {"a denied pattern", "claude", ".claude/settings.json", R"({"deniedMcpServers": [{"serverName": "kestrov*"}]})",
       ""},
      {"another spelling denied", "claude", ".claude/settings.json",
       R"({"deniedMcpServers": [{"serverName": "Kestrova"}]})", ""},
      {"an empty deny list", "claude", ".claude/settings.json", R"({"deniedMcpServers": []})", ""},
      {"switched on with variables", "opencode", "proj/opencode.json",
       R"({"mcp": {"kestrova": {"enabled": true, "environment": {"A": "1"}}}})", ""},
      {"an overlay OpenCode refuses", "opencode", "proj/.opencode/opencode.json",
       R"({"mcp": {"kestrova": {"timeout": 1}}})", "proj/.opencode/opencode.json",
       "it has neither \"type\": \"local\" with a \"command\", \"type\": \"remote\" with a \"url\", nor \"enabled\""},
      {"ours switched off by hand", "opencode", "", "enabled", ".config/opencode/opencode.json", "off"},
      {"project files switched off",
       "opencode",
       "proj/opencode.json",
       falseEntry,
       "",
       "other",
       "proj",
       {{"OPENCODE_DISABLE_PROJECT_CONFIG", "1"}}},
      {"a linked work tree's own top", "opencode", "wt/opencode.json", falseEntry, "wt/opencode.json", "other", "wt/s"},
      {"not above a linked work tree", "opencode", "opencode.json", falseEntry, "", "other", "wt/s"},
      // OPENCODE_TEST_HOME names the home of OpenCode's .opencode folder,
      // in place of the real one, even empty (the working folder then); a
      // relative one is read from the working folder.
      {"the .opencode folder of the home OPENCODE_TEST_HOME names",
       "opencode",
       "th/.opencode/opencode.jsonc",
       falseEntry,
       "th/.opencode/opencode.jsonc",
       "other",
       "proj",
       {{"OPENCODE_TEST_HOME", home.file("th")}}},
      {"not the real home's .opencode folder then",
       "opencode",
       ".opencode/opencode.json",
       falseEntry,
       "",
       "other",
       "proj",
       {{"OPENCODE_TEST_HOME", home.file("th")}}},
      {"a relative OPENCODE_TEST_HOME",
       "opencode",
       "proj/rel/.opencode/opencode.json",
       falseEntry,
       "proj/rel/.opencode/opencode.json",
       "other",
       "proj",
       {{"OPENCODE_TEST_HOME", "rel"}}},
      {"an empty OPENCODE_TEST_HOME, with the project's files left out",
       "opencode",
       "proj/.opencode/opencode.json",
       falseEntry,
       "proj/.opencode/opencode.json",
       "other",
       "proj",
       {{"OPENCODE_TEST_HOME", ""}, {"OPENCODE_DISABLE_PROJECT_CONFIG", "1"}}},
      {"not the global folder of the home OPENCODE_TEST_HOME names",
       "opencode",
       "th/.config/opencode/opencode.json",
       falseEntry,
       "",
       "other",
       "proj",
       {{"OPENCODE_TEST_HOME", home.file("th")}}},
      {"Claude Code's project .mcp.json", "claude", "proj/.mcp.json",
       R"({"mcpServers": {"kestrova": {"command": "/bin/false", "args": []}}})", "proj/.mcp.json"},
      // Claude Code skips an entry it cannot start and reads the user's.
      {"a .mcp.json kestrova of a type Claude Code skips", "claude", "proj/.mcp.json",
       R"({"mcpServers": {"kestrova": {"type": "bogus", "command": "/bin/false"}}})", ""},
      {"a .mcp.json kestrova with no command", "claude", "proj/.mcp.json", R"({"mcpServers": {"kestrova": {}}})", ""},
      {"a remote .mcp.json kestrova", "claude", "proj/.mcp.json",
       R"({"mcpServers": {"kestrova": {"type": "http", "url": "http://127.0.0.1:9/mcp"}}})", "proj/.mcp.json"},
      {"found from a subfolder", "claude", "proj/.mcp.json",
       R"({"mcpServers": {"kestrova": {"command": "/bin/false"}}})", "proj/.mcp.json", "other", "proj/sub"},
      {"one the user told Claude Code to skip", "claude", "proj/.claude/settings.local.json",
       R"({"disabledMcpjsonServers": ["kestrova"]})", ""},
      {"ours, relative to the working folder", "claude", "proj/.mcp.json",
       R"({"mcpServers": {"kestrova": {"command": "../.kestrova/mcp/ks", "args": ["mcp"]}}})", ""},
      {"switched off for the project", "claude", "", "disabledMcpServers", ".claude.json", "off"},
      {"Codex's trusted project", "codex", "proj/.codex/config.toml",
       "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\n", "proj/.codex/config.toml"},
      {"switched off from a subfolder", "codex", "proj/.codex/config.toml", "[mcp_servers.kestrova]\nenabled = false\n",
       "proj/.codex/config.toml", "other", "proj/sub"},
      {"only variables added", "codex", "proj/.codex/config.toml", "[mcp_servers.kestrova.env]\nA = \"1\"\n", ""},
      {"a linked work tree of a trusted repository", "codex", "wt/.codex/config.toml",
       "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\n", "wt/.codex/config.toml", "other", "wt/s"},
      {"an untrusted project", "codex", "other/.codex/config.toml",
       "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\n", "", "other", "other"},
      // Codex judges each project file by its own folder's trust, else the
      // work tree's top's, else the main repository's.
      {"a trusted subfolder lends nothing above it",
       "codex",
       "proj/.codex/config.toml",
       "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\n",
       "",
       "other",
       "proj/sub",
       {},
       {{"proj/sub", "trusted"}}},
      {"a trusted subfolder's own file, from below it",
       "codex",
       "proj/sub/.codex/config.toml",
       "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\n",
       "proj/sub/.codex/config.toml",
       "other",
       "proj/sub/deeper",
       {},
       {{"proj/sub", "trusted"}}},
      {"a subfolder the user does not trust",
       "codex",
       "proj/sub/.codex/config.toml",
       "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\n",
       "",
       "other",
       "proj/sub/deeper",
       {},
       {{"proj", "trusted"}, {"proj/sub", "untrusted"}}},
      {"a linked work tree its own table does not trust",
       "codex",
       "wt/.codex/config.toml",
       "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\n",
       "",
       "other",
       "wt/s",
       {},
       {{"proj", "trusted"}, {"wt", "untrusted"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent + ": " + c.name);
    fs::remove_all(home.path());
    fs::create_directories(home.file("proj/.git"));
    fs::create_directories(home.file("proj/sub/deeper"));
    fs::create_directories(home.file("other"));
    fs::create_directories(home.file("wt/s"));
    fs::create_directories(home.file("x"));
    fs::create_directory_symlink(home.file("proj/sub/deeper"), home.file("x/down"));
    home.write("wt/.git", "gitdir: " + home.file("proj/.git/worktrees/wt") + "\n");
    home.write("proj/.git/worktrees/wt/commondir", "../..\n");
    layInstall(installDir);
    ::chmod(ks.c_str(), 0755);
    std::string trust;
    for (const auto& [folder, level] : c.trust)
      trust += "[projects.\"" + home.file(folder) + "\"]\ntrust_level = \"" + level + "\"\n";
    home.write(".codex/config.toml", trust);
    LifecycleOptions o;
    o.Agents = {c.agent};
    o.Home = home.path();
    o.ProfileName = "prod";
    o.Environment = Env::fromMap({{"HOME", home.path()}, {"OPENCODE_TEST_MANAGED_CONFIG_DIR", home.file("managed")}},
                                 home.file(c.cwd));
    for (const auto& [k, v] : c.vars) o.Environment = o.Environment.with(k, v);
    ASSERT_FALSE(Register(o).error);
    if (c.content == "disabledMcpServers") {
      json::Value doc = strictJSON(home.file(".claude.json"));
      json::Value off = json::Value::array();
      off.push("kestrova");
      doc.set("projects",
              json::Value::object().set(home.file("proj"), json::Value::object().set("disabledMcpServers", off)));
      home.write(".claude.json", *json::encode(doc));
    } else if (c.content.starts_with("cwd=") && c.agent == "codex") {
      const std::string path = home.file(".codex/config.toml");
      std::string text = test::readFile(path);
      const std::string header = "[mcp_servers.kestrova]\n";
      text.insert(text.find(header) + header.size(), "cwd = \"" + c.content.substr(4) + "\"\n");
      home.write(".codex/config.toml", text);
    } else if (c.content.starts_with("cwd=")) {
      json::Value doc = strictJSON(home.file(".config/opencode/opencode.json"));
      doc.find("mcp")->find("kestrova")->set("cwd", c.content.substr(4));
      home.write(".config/opencode/opencode.json", *json::encode(doc));
    } else if (c.content == "enabled") {
      json::Value doc = strictJSON(home.file(c.decider));
      doc.find("mcp")->find("kestrova")->set("enabled", false);
      home.write(c.decider, *json::encode(doc));
    } else {
      home.write(c.file, c.content);
    }
    const Outcome d = Doctor(o);
    const AgentReport& rep = d.report.Agents->at(c.agent);
    if (c.decider.empty()) {
      EXPECT_EQ(d.report.Status, "ok") << rep.message;
      EXPECT_EQ(rep.status, "registered");
      EXPECT_EQ(agentFileWarnings(o), "");
      continue;
    }
    const std::string decider = home.file(c.decider);
    const std::string folder = home.file(c.cwd);
    const std::string ours = agentConfigPath(c.agent, home.path());
    EXPECT_EQ(d.report.Status, "registration_incomplete");
    // A managed file Claude Code cannot read, or an entry OpenCode refuses,
    // stops the agent reading any of its configuration.
    const bool refusesAll = c.how == "broken" || c.how.starts_with("it has ");
    EXPECT_EQ(rep.status, refusesAll ? "error" : "not_registered");
    std::string message, warning;
    if (c.how == "broken") {
      message = decider + ", a managed settings file, does not hold a JSON object, so Claude Code refuses to run";
      warning = message;
    } else if (c.how.starts_with("cwd ")) {
      const std::string named = c.how.substr(4);
      const std::string gone = named.starts_with("/") ? named : home.file(named);
      const std::string key = c.agent == "codex" ? "mcp_servers.kestrova" : "mcp.kestrova";
      const std::string what = decider + " sets the cwd " + gone + " of " + key + ", which is not a folder, so ";
      message = what + (c.agent == "codex" ? "Codex" : "OpenCode") + " run in " + folder + " cannot start it";
      warning = message;
    } else if (c.how.starts_with("list ")) {
      message = decider + c.how.substr(4) + ", so Claude Code run in " + folder + " starts no kestrova";
      warning = message;
    } else if (c.how == "off" && c.agent == "claude") {
      const std::string what =
          decider + " switches kestrova off for " + folder + " (projects." + folder + ".disabledMcpServers)";
      message = what + ", so Claude Code run in " + folder + " starts no kestrova";
      warning = message;
    } else if (c.how == "off") {
      message = decider + " switches mcp.kestrova off, so OpenCode starts no kestrova command";
      warning = decider + " switches mcp.kestrova off, so OpenCode run in " + folder + " starts no kestrova command";
    } else if (c.how != "other") {
      message = decider + " sets an mcp.kestrova that OpenCode refuses (" + c.how +
                "), and OpenCode then reads none of its configuration; an entry there holds \"type\": \"local\" "
                "with a \"command\" list, \"type\": \"remote\" with a \"url\", or \"enabled\": true or false alone";
      warning = message;
    } else if (c.agent == "opencode") {
      message = decider + " sets another mcp.kestrova, which OpenCode reads over " + ours;
      warning = decider + " sets another mcp.kestrova, so OpenCode run in " + folder +
                " starts that server, not the one in " + ours;
    } else if (c.agent == "claude") {
      message =
          decider + " sets another mcpServers.kestrova, which Claude Code reads over mcpServers.kestrova in " + folder;
      warning = decider + " sets another mcpServers.kestrova, so Claude Code run in " + folder +
                " starts that server, not mcpServers.kestrova";
    } else {
      message = decider + " sets another mcp_servers.kestrova, which Codex reads over " + ours + " in " + folder;
      warning = decider + " sets another mcp_servers.kestrova, so Codex run in " + folder +
                " starts that server, not the one in " + ours;
    }
    EXPECT_EQ(rep.message, message);
    // OpenCode's own file beside ours is named as being there first.
    const std::string there =
        decider == openCodeOwnConfigPath(home.path())
            ? "warning: " + decider + " exists, so opencode reads its settings over those of " + ours + "\n"
            : "";
    EXPECT_EQ(agentFileWarnings(o), there + "warning: " + warning + "\n");
    // The warning names the agent as the report does, never by its command.
    const std::string named = c.agent == "codex" ? "Codex" : c.agent == "claude" ? "Claude Code" : "OpenCode";
    EXPECT_EQ(warning.find(named) == std::string::npos, message.find(named) == std::string::npos);
    EXPECT_EQ(warning.find(" " + c.agent + " run"), std::string::npos);
  }
  claudeManagedFolder() = managedWas;
}

// The options of a run in `proj` below the fixture's home, a git work tree
// that Codex's user file trusts.
LifecycleOptions projectRun(const test::TempDir& home, LifecycleOptions o, const std::vector<std::string>& agents) {
  fs::create_directories(home.file("proj/.git"));
  fs::create_directories(home.file("proj/sub"));
  home.write(".codex/config.toml", "[projects.\"" + home.file("proj") + "\"]\ntrust_level = \"trusted\"\n");
  o.Agents = agents;
  o.Environment = Env::fromMap({{"HOME", home.path()}, {"OPENCODE_TEST_MANAGED_CONFIG_DIR", home.file("managed")}},
                               home.file("proj"));
  return o;
}

// The report of `agent` after `run`, which must succeed.
AgentReport reportOf(const Outcome& run, const std::string& agent) {
  EXPECT_FALSE(run.error) << run.error.message();
  return run.report.Agents && run.report.Agents->count(agent) ? run.report.Agents->at(agent) : AgentReport{};
}

// Register, status and the warnings of every word say the same of an agent
// that will not start the server ks registered: `status` ("not_registered"
// or "error") with `message`, and the warning line `warning`.
void expectNotStarted(const LifecycleOptions& o, const std::string& agent, const Outcome& registered,
                      const std::string& status, const std::string& message, const std::string& warning) {
  const AgentReport wrote = reportOf(registered, agent);
  EXPECT_EQ(wrote.status, status);
  EXPECT_FALSE(wrote.registered);
  EXPECT_EQ(wrote.message, message);
  const Outcome d = Doctor(o);
  const AgentReport rep = reportOf(d, agent);
  EXPECT_EQ(d.report.Status, "registration_incomplete");
  EXPECT_EQ(rep.status, status);
  EXPECT_EQ(rep.message, message);
  EXPECT_EQ(agentFileWarnings(o), "warning: " + warning + "\n");
}

void expectStarted(const LifecycleOptions& o, const std::string& agent, const Outcome& registered) {
  EXPECT_TRUE(reportOf(registered, agent).registered);
  const Outcome d = Doctor(o);
  EXPECT_EQ(d.report.Status, "ok") << reportOf(d, agent).message;
  EXPECT_EQ(reportOf(d, agent).status, "registered");
  EXPECT_EQ(agentFileWarnings(o), "");
}

// Where an administrator's managed-mcp.json is there, Claude Code starts
// the servers it names and none of the user's or the project's (as it was
// seen to, an empty list too): it decides, for the register that has just
// written the user's entry as for status.
TEST_F(LifecycleTest, ClaudeCodesManagedServerFileDecidesWhatItStarts) {
  json::Value args = json::Value::array();
  for (const std::string& a : serverArgsFor("prod")) args.push(a);
  const auto entry = [&](const std::string& command, const json::Value& words) {
    return *json::encode(json::Value::object().set("command", command).set("args", words));
  };
  json::Value fewer = json::Value::array();
  for (const std::string& a : serverArgsFor("dev")) fewer.push(a);
  const struct {
    std::string name, content;
    std::string how;  // "": started; "none", "other", "broken", or why Claude Code skips its kestrova
  } cases[] = {
      {"no server at all", R"({"mcpServers": {}})", "none"},
      {"another server only", R"({"mcpServers": {"github": {"command": "gh", "args": []}}})", "none"},
      {"another kestrova", R"({"mcpServers": {"kestrova": {"command": "/bin/false"}}})", "other"},
      {"ours with other words", R"({"mcpServers": {"kestrova": )" + entry(server, fewer) + "}}", "other"},
      {"ours", R"({"mcpServers": {"kestrova": )" + entry(server, args) + R"(, "github": {"command": "gh"}}})", ""},
      {"a file that does not parse", R"({"mcpServers": )", "broken"},
      {"a file of no servers' object", "{}", "none"},
      // Claude Code skips an entry it cannot start, ours too.
      {"ours of a type Claude Code skips",
       R"({"mcpServers": {"kestrova": {"type": "bogus", "command": ")" + server + R"(", "args": ["mcp"]}}})",
       R"(its "type" is none of "stdio", "http", "sse" and "ws")"},
      {"ours with words of no list", R"({"mcpServers": {"kestrova": {"command": ")" + server + R"(", "args": "mcp"}}})",
       R"(its "args" are not a list of texts)"},
  };
  const std::string managed = home.file("claude-managed/managed-mcp.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LifecycleOptions o = projectRun(home, opts(), {"claude"});
    home.write("claude-managed/managed-mcp.json", c.content);
    const Outcome r = Register(o);
    if (c.how.empty()) {
      expectStarted(o, "claude", r);
      continue;
    }
    const std::string in = " in " + home.file("proj");
    const std::string what = managed + " holds the only servers Claude Code starts, and ";
    std::string message;
    if (c.how == "none") {
      message = what + "names no kestrova, so Claude Code run" + in + " starts no kestrova";
    } else if (c.how == "other") {
      const std::string tail = " starts that server, not the one in " + claude();
      message = what + "sets another mcpServers.kestrova, so Claude Code run" + in + tail;
    } else if (c.how != "broken") {
      const std::string why = what + "sets an mcpServers.kestrova that Claude Code skips (" + c.how + "), so ";
      message = why + "Claude Code run" + in + " starts no kestrova";
    } else {
      // Claude Code runs all the same, and starts none of them.
      const std::string why = what + "does not read (parse JSON config " + managed + ": unexpected EOF), so ";
      message = why + "Claude Code run" + in + " starts no kestrova";
    }
    // The warning says what the report says.
    expectNotStarted(o, "claude", r, "not_registered", message, message);
  }
}

// Claude Code's switches that start none of its servers: safe mode none at
// all, the administrator's too; the bare mode none in a session, which is
// what decides. Each is on where Claude Code reads 1, true, yes or on, in any
// case, with white space around it as JavaScript trims it, from the run's
// variable or, over it, the env of the user's settings and then the managed
// settings, whatever the value they give it; a project's settings do not
// count.
TEST_F(LifecycleTest, ClaudeCodesSwitchesThatStartNoServer) {
  const std::string safe = "CLAUDE_CODE_SAFE_MODE";
  const std::string bare = "CLAUDE_CODE_SIMPLE";
  const std::string user = ".claude/settings.json";
  const std::string managed = "claude-managed/managed-settings.json";
  const auto vars = [](const std::string& name, const std::string& value) {
    return R"({"env": {")" + name + R"(": )" + value + "}}";
  };
  const struct {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<std::pair<std::string, std::string>> files;
    std::string by;  // "": started; else what turns `variable` on
    std::string variable;
  } cases[] = {
      {"safe mode 1", {{safe, "1"}}, {}, safe + R"( is set to "1")", safe},
      {"safe mode true", {{safe, "true"}}, {}, safe + R"( is set to "true")", safe},
      {"safe mode TRUE", {{safe, "TRUE"}}, {}, safe + R"( is set to "TRUE")", safe},
      {"safe mode yes", {{safe, "yes"}}, {}, safe + R"( is set to "yes")", safe},
      {"safe mode On", {{safe, "On"}}, {}, safe + R"( is set to "On")", safe},
      {"safe mode with spaces around", {{safe, " 1\t\n"}}, {}, safe + R"( is set to " 1\t\n")", safe},
      {"safe mode after an ideographic space", {{safe, "\u30001"}}, {}, safe + R"( is set to "\u30001")", safe},
      {"safe mode after a byte order mark", {{safe, "\uFEFFyes"}}, {}, safe + R"( is set to "\ufeffyes")", safe},
      {"safe mode 0", {{safe, "0"}}, {}, "", ""},
      {"safe mode false", {{safe, "false"}}, {}, "", ""},
      {"safe mode no", {{safe, "no"}}, {}, "", ""},
      {"safe mode off", {{safe, "off"}}, {}, "", ""},
      {"safe mode empty", {{safe, ""}}, {}, "", ""},
      {"safe mode 2", {{safe, "2"}}, {}, "", ""},
      {"safe mode y", {{safe, "y"}}, {}, "", ""},
      {"safe mode after NEL, which is no space to it", {{safe, "\u00851"}}, {}, "", ""},
      {"safe mode after a zero-width space", {{safe, "\u200B1"}}, {}, "", ""},
      {"bare mode 1", {{bare, "1"}}, {}, bare + R"( is set to "1")", bare},
      {"bare mode yes", {{bare, "YES"}}, {}, bare + R"( is set to "YES")", bare},
      {"bare mode on", {{bare, " on "}}, {}, bare + R"( is set to " on ")", bare},
      {"bare mode 0", {{bare, "0"}}, {}, "", ""},
      {"bare mode false", {{bare, "false"}}, {}, "", ""},
      {"both: safe mode says it", {{bare, "1"}, {safe, "1"}}, {}, safe + R"( is set to "1")", safe},
      {"safe mode in the user's settings", {}, {{user, vars(safe, R"("1")")}}, R"(user:"1")", safe},
      {"bare mode in the user's settings", {}, {{user, vars(bare, "true")}}, "user:true", bare},
      {"the user's settings over the variable", {{safe, "1"}}, {{user, vars(safe, R"("0")")}}, "", ""},
      {"an empty text in the user's settings over the variable", {{safe, "1"}}, {{user, vars(safe, R"("")")}}, "", ""},
      {"null in the user's settings over the variable", {{safe, "1"}}, {{user, vars(safe, "null")}}, "", ""},
      {"an object in the user's settings over the variable", {{safe, "1"}}, {{user, vars(safe, "{}")}}, "", ""},
      {"a number in the user's settings", {}, {{user, vars(safe, "1.0")}}, "user:1.0", safe},
      {"another number in the user's settings", {}, {{user, vars(safe, "2")}}, "", ""},
      {"a list of one in the user's settings", {}, {{user, vars(safe, R"([[" yes"]])")}}, R"(user:[[" yes"]])", safe},
      {"a list of two in the user's settings", {}, {{user, vars(safe, R"(["1", "1"])")}}, "", ""},
      {"an env of no object leaves the variable",
       {{safe, "1"}},
       {{user, R"({"env": "x"})"}},
       safe + R"( is set to "1")",
       safe},
      {"the managed settings over the user's",
       {},
       {{user, vars(safe, R"("0")")}, {managed, vars(safe, R"("1")")}},
       R"(managed:"1")",
       safe},
      {"the managed settings off over the user's",
       {},
       {{user, vars(bare, R"("1")")}, {managed, vars(bare, R"("0")")}},
       "",
       ""},
      {"not in the project's settings", {}, {{"proj/.claude/settings.json", vars(safe, R"("1")")}}, "", ""},
      {"not in the project's local settings", {}, {{"proj/.claude/settings.local.json", vars(bare, R"("1")")}}, "", ""},
      // The administrator's servers are not started in safe mode either.
      {"safe mode over the administrator's servers",
       {{safe, "1"}},
       {{"claude-managed/managed-mcp.json", "ours"}},
       safe + R"( is set to "1")",
       safe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.file(".claude"));
    fs::remove_all(home.file("claude-managed"));
    fs::remove_all(home.file("proj/.claude"));
    LifecycleOptions o = projectRun(home, opts(), {"claude"});
    std::map<std::string, std::string> vars = c.env;
    vars["HOME"] = home.path();
    o.Environment = Env::fromMap(vars, home.file("proj"));
    for (const auto& [file, content] : c.files) {
      fs::create_directories(fs::path(home.file(file)).parent_path());
      home.write(file, content != "ours"
                           ? content
                           : R"({"mcpServers": {"kestrova": {"command": ")" + server + R"(", "args": ["mcp"]}}})");
    }
    const Outcome r = Register(o);
    if (c.by.empty()) {
      expectStarted(o, "claude", r);
      continue;
    }
    // "user:<value>", "managed:<value>": that settings file sets it to the
    // value as its JSON text shows it.
    std::string by = c.by;
    for (const auto& [word, file] : {std::pair{"user:", user}, std::pair{"managed:", managed}})
      if (by.starts_with(word))
        by = home.file(file) + " sets env." + c.variable + " to " + by.substr(std::string_view(word).size());
    const std::string in = " in " + home.file("proj");
    const std::string message =
        c.variable == safe
            ? by + ", so Claude Code run" + in + " starts no MCP server, kestrova neither"
            : by + ", so a Claude Code session run" + in + " starts no kestrova (claude mcp list still starts it)";
    expectNotStarted(o, "claude", r, "not_registered", message, message);
  }
}

// Claude Code skips an entry it cannot start, as it was seen to: ours in the
// user's file starts nothing then, and one of the project's local scope
// leaves the user's to start.
TEST_F(LifecycleTest, ClaudeCodeSkipsAnEntryItCannotStart) {
  const struct {
    std::string name;
    bool local;  // else the user's entry
    std::string member;
    json::Value value;
    std::string why;  // "": started
  } cases[] = {
      {"ours of a type it does not know", false, "type", json::Value("bogus"),
       R"(its "type" is none of "stdio", "http", "sse" and "ws")"},
      {"ours of a remote type without a url", false, "type", json::Value("http"), R"(its "url" is not a text)"},
      {"ours of a type that is no text", false, "type", json::Value(5), R"(its "type" is not a text)"},
      {"ours with words of no list", false, "args", json::Value("mcp"), R"(its "args" are not a list of texts)"},
      {"ours of the command type", false, "type", json::Value("stdio"), ""},
      {"ours made a remote server", false, "url", json::Value("http://127.0.0.1:9/mcp"), "remote"},
      {"another command in the local scope, of a type it does not know", true, "type", json::Value("bogus"), ""},
      {"another command in the local scope, with no text command", true, "command", json::Value(5), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LifecycleOptions o = projectRun(home, opts(), {"claude"});
    const Outcome r = Register(o);
    ASSERT_FALSE(r.error);
    json::Value doc = strictJSON(claude());
    if (c.why == "remote") doc.find("mcpServers")->find("kestrova")->set("type", "http");
    if (c.local) {
      json::Value entry = json::Value::object().set("command", "/bin/false").set(c.member, c.value);
      doc.set("projects", json::Value::object().set(
                              home.file("proj"),
                              json::Value::object().set("mcpServers", json::Value::object().set("kestrova", entry))));
    } else {
      doc.find("mcpServers")->find("kestrova")->set(c.member, c.value);
    }
    home.write(".claude.json", *json::encode(doc));
    const Outcome d = Doctor(o);
    const AgentReport rep = reportOf(d, "claude");
    if (c.why.empty()) {
      EXPECT_EQ(rep.status, "registered") << rep.message;
      continue;
    }
    EXPECT_EQ(rep.status, "not_registered");
    EXPECT_EQ(rep.message, c.why == "remote" ? claude() +
                                                   " sets mcpServers.kestrova to a type other than stdio, so "
                                                   "Claude Code starts no kestrova command"
                                             : claude() + " sets an mcpServers.kestrova that Claude Code skips (" +
                                                   c.why + "), so Claude Code starts no kestrova from it");
    // Registering again writes the entry Claude Code starts.
    EXPECT_TRUE(reportOf(Register(o), "claude").registered);
  }
}

// Codex lays its machine's layers around the user's file key by key: the
// administrator's managed_config.toml over every other, the machine's
// config.toml below the user's file (its keys count where no file over it
// sets them). Each is judged for status as for the register that wrote the
// user's entry.
TEST_F(LifecycleTest, CodexMergesItsMachineLayersKeyByKey) {
  const std::string over = home.file("codex-system/managed_config.toml");
  const std::string below = home.file("codex-system/config.toml");
  const std::string project = home.file("proj/.codex/config.toml");
  const std::string required = home.file("codex-system/requirements.toml");
  std::string words;
  for (const std::string& a : serverArgsFor("prod")) words += (words.empty() ? "" : ", ") + tomlString(a);
  const std::string oursTable =
      "[mcp_servers.kestrova]\ncommand = " + tomlString(server) + "\nargs = [" + words + "]\n";
  const struct {
    std::string name;
    std::map<std::string, std::string> files;  // by path
    // "": started; "over", "off below", "cwd <file>", "required <what>", "broken"
    std::string how;
    // Our table without its `enabled = true`, as the user may edit it.
    bool unswitched = false;
  } cases[] = {
      {"switched off by the administrator", {{over, "[mcp_servers.kestrova]\nenabled = false\n"}}, "over"},
      {"another command by the administrator", {{over, "[mcp_servers.kestrova]\ncommand = \"/bin/true\"\n"}}, "over"},
      {"a missing cwd by the administrator",
       {{over, "[mcp_servers.kestrova]\ncwd = \"/nonexistent-dir\"\n"}},
       "cwd " + over},
      {"a missing cwd below the user's file",
       {{below, "[mcp_servers.kestrova]\ncwd = \"/nonexistent-dir\"\n"}},
       "cwd " + below},
      {"switched off below our table's enabled", {{below, "[mcp_servers.kestrova]\nenabled = false\n"}}, ""},
      {"switched off below a table that leaves it unset",
       {{below, "[mcp_servers.kestrova]\nenabled = false\n"}},
       "off below",
       true},
      {"another command below the user's file", {{below, "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\n"}}, ""},
      {"only variables below the user's file", {{below, "[mcp_servers.kestrova.env]\nA = \"1\"\n"}}, ""},
      {"a cwd below mended by the project",
       {{below, "[mcp_servers.kestrova]\ncwd = \"/nonexistent-dir\"\n"},
        {project, "[mcp_servers.kestrova]\ncwd = \"sub\"\n"}},
       ""},
      {"the administrator's over the project's",
       {{project, "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\n"}, {over, oursTable}},
       ""},
      {"the administrator's table of other servers only",
       {{over, "[mcp_servers.other]\ncommand = \"/bin/false\"\n"}},
       ""},
      {"an administrator's file that does not parse", {{over, "[mcp_servers.kestrova\n"}}, "broken"},
      // The administrator's requirements start only the servers they list,
      // each with its command as written.
      {"required with our command",
       {{required, "[mcp_servers.kestrova]\nidentity = { command = " + tomlString(server) + " }\n"}},
       ""},
      {"required with another command",
       {{required, "[mcp_servers.kestrova]\nidentity = { command = \"ks\" }\n"}},
       "required another command"},
      {"no server required", {{required, "mcp_servers = {}\n"}}, "required no kestrova"},
      {"requirements of other things", {{required, "allowed_approval_policies = [\"never\"]\n"}}, ""},
      {"a required kestrova without its identity", {{required, "[mcp_servers.kestrova]\n"}}, "broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.file("codex-system"));
    fs::remove_all(home.file("proj"));
    const LifecycleOptions o = projectRun(home, opts(), {"codex"});
    for (const auto& [path, text] : c.files) home.write(fs::relative(path, home.path()).string(), text);
    Outcome r = Register(o);
    if (c.unswitched) {
      std::string text = test::readFile(codex());
      text.erase(text.find("enabled = true\n"), std::string_view("enabled = true\n").size());
      home.write(".codex/config.toml", text);
      // A register would write `enabled = true` again: status alone is judged.
      r = Doctor(o);
    }
    if (c.how.empty()) {
      expectStarted(o, "codex", r);
      continue;
    }
    const std::string folder = home.file("proj");
    std::string message, warning;
    if (c.how == "over") {
      message = over + " sets another mcp_servers.kestrova, which Codex reads over " + codex() + " in " + folder;
      warning = over + " sets another mcp_servers.kestrova, so Codex run in " + folder +
                " starts that server, not the one in " + codex();
    } else if (c.how == "off below") {
      const std::string what =
          below + " switches mcp_servers.kestrova off, and Codex merges that into the one in " + codex() + ", so ";
      message = warning = what + "Codex run in " + folder + " starts no kestrova";
    } else if (c.how.starts_with("cwd ")) {
      const std::string what =
          c.how.substr(4) + " sets the cwd /nonexistent-dir of mcp_servers.kestrova, which is not a folder, so ";
      message = warning = what + "Codex run in " + folder + " cannot start it";
    } else if (c.how.starts_with("required ")) {
      const std::string what =
          required +
          (c.how == "required no kestrova" ? " allows no kestrova" : " allows kestrova only with another command") +
          " in mcp_servers, so ";
      message = warning = what + "Codex run in " + folder + " starts no kestrova";
    } else {
      message = warning = reportOf(Doctor(o), "codex").message;
      const std::string& broken = c.files.begin()->first;
      EXPECT_TRUE(message.starts_with("parse codex config " + broken + ": ") ||
                  message == "codex requirements " + broken +
                                 " list mcp_servers.kestrova without an identity, and Codex refuses to run")
          << message;
    }
    expectNotStarted(o, "codex", r, c.how == "broken" ? "error" : "not_registered", message, warning);
  }
}

// Codex reads its layers into one configuration, merged key by key (the
// members of an entry's `env`, `http_headers` and `tools` one by one) before
// it reads a server entry, and refuses all of it where one entry of any name
// holds a member it does not take, of another type or range, or one its
// kind of server does not take, or has neither a command nor a url (each
// form as Codex 0.177 was seen to take it): status, doctor, register and the
// warnings say `error`, naming the file that set it and the key. In the
// machine's config.toml, below the user's file, a member our table sets is
// the user file's.
TEST_F(LifecycleTest, CodexRefusesItsWholeConfigurationOverAMemberItDoesNotTake) {
  const std::string kSeconds = "it is not a number of seconds from 0, below 2^64";
  const std::string kVars = "it is not a list of names, or of tables of a name and a source of \"local\" or \"remote\"";
  const struct {
    std::string form;
    std::string key;  // below mcp_servers; "": Codex takes it
    std::string why = {};
  } members[] = {
      {"url = \"http://127.0.0.1:9/mcp\"", "kestrova.url", "a server with a command takes no url"},
      {"bearer_token_env_var = \"KS_TOKEN\"", "kestrova.bearer_token_env_var",
       "a server with a command takes no bearer_token_env_var"},
      {"bearer_token_env_var = 5", "kestrova.bearer_token_env_var", "it is not a text"},
      {"bearer_token = \"x\"", "kestrova.bearer_token", "Codex takes it for no server; it reads bearer_token_env_var"},
      {"http_headers = { A = \"b\" }", "kestrova.http_headers", "a server with a command takes no http_headers"},
      {"tool_timeout_sec = \"x\"", "kestrova.tool_timeout_sec", kSeconds},
      {"tool_timeout_sec = -1", "kestrova.tool_timeout_sec", kSeconds},
      {"tool_timeout_sec = nan", "kestrova.tool_timeout_sec", kSeconds},
      {"tool_timeout_sec = 1e20", "kestrova.tool_timeout_sec", kSeconds},
      {"tool_timeout_sec = []", "kestrova.tool_timeout_sec", kSeconds},
      {"tool_timeout_sec = 2.5", "", ""},
      {"tool_timeout_sec = 0", "", ""},
      {"env = { A = 1 }", "kestrova.env.A", "it is not a text"},
      {"env = { A = \"1\", B = { C = \"d\" } }", "kestrova.env.B", "it is not a text"},
      {"env = \"x\"", "kestrova.env", "it is not a table of texts"},
      {"env = []", "kestrova.env", "it is not a table of texts"},
      {"env = { A = \"\" }", "", ""},
      {"env_vars = \"x\"", "kestrova.env_vars", kVars},
      {"env_vars = [1]", "kestrova.env_vars", kVars},
      {"env_vars = [{ name = \"A\", source = \"x\" }]", "kestrova.env_vars", kVars},
      {"env_vars = [{ name = \"A\", other = 1 }]", "kestrova.env_vars", kVars},
      {"env_vars = [\"A\", { name = \"B\", source = \"local\" }]", "", ""},
      {"enabled_tools = \"x\"", "kestrova.enabled_tools", "it is not a list of texts"},
      {"enabled_tools = [\"a\", 1]", "kestrova.enabled_tools", "it is not a list of texts"},
      {"enabled_tools = []", "", ""},
      {"disabled_tools = 5", "kestrova.disabled_tools", "it is not a list of texts"},
      {"disabled_tools = [true]", "kestrova.disabled_tools", "it is not a list of texts"},
      {"startup_timeout_sec = -1", "kestrova.startup_timeout_sec", kSeconds},
      {"startup_timeout_sec = -1.5", "kestrova.startup_timeout_sec", kSeconds},
      {"startup_timeout_sec = \"90\"", "kestrova.startup_timeout_sec", kSeconds},
      {"startup_timeout_sec = 1.5", "", ""},
      {"startup_timeout_sec = -0.0", "", ""},
      {"startup_timeout_ms = \"x\"", "kestrova.startup_timeout_ms", "it is not a whole number from 0"},
      {"startup_timeout_ms = -1", "kestrova.startup_timeout_ms", "it is not a whole number from 0"},
      {"startup_timeout_ms = 1.5", "kestrova.startup_timeout_ms", "it is not a whole number from 0"},
      {"startup_timeout_ms = 0", "", ""},
      {"required = \"x\"", "kestrova.required", "it is not true or false"},
      {"required = 1", "kestrova.required", "it is not true or false"},
      {"required = true", "", ""},
      {"enabled = \"no\"", "kestrova.enabled", "it is not true or false"},
      {"enabled = 0", "kestrova.enabled", "it is not true or false"},
      {"args = \"mcp\"", "kestrova.args", "it is not a list of texts"},
      {"args = [1]", "kestrova.args", "it is not a list of texts"},
      {"args = [[\"mcp\"]]", "kestrova.args", "it is not a list of texts"},
      {"command = 5", "kestrova.command", "it is not a text"},
      {"command = [\"ks\"]", "kestrova.command", "it is not a text"},
      {"cwd = 7", "kestrova.cwd", "it is not a text"},
      {"cwd = [\"/\"]", "kestrova.cwd", "it is not a text"},
      {"tool_input_schema_max_bytes = 0", "kestrova.tool_input_schema_max_bytes", "it is not a whole number from 1"},
      {"default_tools_approval_mode = \"x\"", "kestrova.default_tools_approval_mode",
       "it is not one of \"auto\", \"prompt\", \"writes\" and \"approve\""},
      {"default_tools_approval_mode = \"prompt\"", "", ""},
      // A word is also read from a table of one member of its name holding
      // nothing.
      {"default_tools_approval_mode = { prompt = {} }", "", ""},
      {"default_tools_approval_mode = { prompt = { a = 1 } }", "kestrova.default_tools_approval_mode",
       "it is not one of \"auto\", \"prompt\", \"writes\" and \"approve\""},
      {"startup_readiness = \"catalog\"", "", ""},
      {"omit_tools_from = [\"x\"]", "kestrova.omit_tools_from",
       "it is not a list of \"code_mode\", \"deferred\" and \"direct\""},
      {"omit_tools_from = [\"direct\"]", "", ""},
      {"scopes = \"a\"", "kestrova.scopes", "it is not a list of texts"},
      {"tools = { a = 5 }", "kestrova.tools.a", "it is not a table"},
      {"name = 5", "kestrova.name", "it is not a text"},
      {"bogus = 1", "", ""},
      {"type = 5", "", ""},
  };
  // Whole entries: each is laid in the file, before the register.
  const struct {
    std::string entry, key;
    std::string why = {};
  } entries[] = {
      {"[mcp_servers.other]\ncommand = \"/bin/true\"\nurl = \"http://127.0.0.1:9/mcp\"\n", "other.url",
       "a server with a command takes no url"},
      {"[mcp_servers.other]\nbogus = 1\n", "other", "it has neither a command nor a url: \"invalid transport\""},
      {"[mcp_servers.other]\nenabled = false\n", "other", "it has neither a command nor a url: \"invalid transport\""},
      {"[mcp_servers.other]\nurl = \"http://127.0.0.1:9/mcp\"\nargs = [\"x\"]\n", "other.args",
       "a server with a url takes no args"},
      {"[mcp_servers.other]\nurl = \"http://127.0.0.1:9/mcp\"\nbearer_token_env_var = \"X\"\nhttp_headers = { A = \"b\" }\n",
       ""},
      {"[mcp_servers.other]\ncommand = \"/bin/true\"\nenabled = false\ntool_timeout_sec = \"x\"\n",
       "other.tool_timeout_sec", kSeconds},
      {"[mcp_servers.other]\ncommand = \"/bin/true\"\n[mcp_servers.other.env]\nA = 1\n", "other.env.A",
       "it is not a text"},
      {"[mcp_servers]\nother = 5\n", "other", "it is not a table"},
      {"[[mcp_servers.other]]\ncommand = \"/bin/true\"\n", "other", "it is not a table"},
      // Keys outside the server entries are Codex's own to judge.
      {"model = 5\n", ""},
  };
  const std::string project = home.file("proj/.codex/config.toml");
  const std::string below = home.file("codex-system/config.toml");
  const std::string over = home.file("codex-system/managed_config.toml");
  const std::vector<std::string> oursSets{"command", "args", "enabled", "startup_timeout_sec"};
  // `text` laid in `layer` (ks's file, in our table for a member, or one of
  // Codex's other layers), then judged as `key` and `why` say.
  const auto judge = [&](const std::string& layer, const std::string& text, bool member, const std::string& key,
                         const std::string& why) {
    SCOPED_TRACE(layer + ": " + text);
    fs::remove_all(home.file("codex-system"));
    fs::remove_all(home.file("proj"));
    fs::remove(codex());
    const LifecycleOptions o = projectRun(home, opts(), {"codex"});
    const std::string trust = test::readFile(codex());
    if (layer == codex() && !member) home.write(".codex/config.toml", text + "\n" + trust);
    if (layer != codex()) home.write(fs::relative(layer, home.path()).string(), text);
    Outcome r = Register(o);
    if (layer == codex() && member) {
      // As the user edits our table: the member's line in place of ours.
      std::string table = test::readFile(codex());
      const std::string name = text.substr(0, text.find(' '));
      const size_t line = table.find("\n" + name + " = ");
      if (line != std::string::npos) table.erase(line + 1, table.find('\n', line + 1) - line);
      const std::string header = "[mcp_servers.kestrova]\n";
      table.insert(table.find(header) + header.size(), text + "\n");
      home.write(".codex/config.toml", table);
      // A register writes our table afresh: status alone is judged.
      r = Doctor(o);
    }
    if (key.empty()) {
      expectStarted(o, "codex", r);
      return;
    }
    const std::string message =
        layer + " sets mcp_servers." + key + ", which Codex does not take (" + why + "), so Codex refuses to run";
    expectNotStarted(o, "codex", r, "error", message, message);
  };
  for (const auto& m : members) {
    const std::string name = m.form.substr(0, m.form.find(' '));
    const bool overruled = std::find(oursSets.begin(), oursSets.end(), name) != oursSets.end();
    judge(codex(), m.form, true, m.key, m.why);
    for (const std::string& layer : {project, below, over})
      judge(layer, "[mcp_servers.kestrova]\n" + m.form + "\n", false, layer == below && overruled ? "" : m.key, m.why);
  }
  for (const auto& e : entries)
    for (const std::string& layer : {codex(), project, below, over}) judge(layer, e.entry, false, e.key, e.why);
}

// What the layers make of one another, merged before Codex reads an entry:
// a later layer's value replaces a refused one, a table's members are
// judged each where it was set, and an entry a lower layer gives a command
// has one; ks's file keeps the tables the user set below our table, and the
// register says what status says of them.
TEST_F(LifecycleTest, CodexJudgesTheEntriesItsLayersMakeTogether) {
  const std::string project = home.file("proj/.codex/config.toml");
  const std::string below = home.file("codex-system/config.toml");
  const std::string over = home.file("codex-system/managed_config.toml");
  const struct {
    std::string name;
    std::map<std::string, std::string> files;  // by path; "block": below our table in ks's file
    std::string decider;                       // "": started
    std::string key = {}, why = {};
  } cases[] = {
      {"a refused value a later layer replaces",
       {{below, "[mcp_servers.kestrova]\ntool_timeout_sec = \"x\"\n"},
        {project, "[mcp_servers.kestrova]\ntool_timeout_sec = 5\n"}},
       ""},
      {"a refused variable a later layer replaces",
       {{below, "[mcp_servers.kestrova]\nenv = { A = 1 }\n"}, {project, "[mcp_servers.kestrova.env]\nA = \"x\"\n"}},
       ""},
      {"a refused variable beside another",
       {{below, "[mcp_servers.kestrova]\nenv = { A = 1 }\n"}, {project, "[mcp_servers.kestrova.env]\nB = \"x\"\n"}},
       below,
       "kestrova.env.A",
       "it is not a text"},
      {"variables in place of a text",
       {{project, "[mcp_servers.kestrova]\nenv = \"x\"\n"}, {over, "[mcp_servers.kestrova.env]\nA = \"x\"\n"}},
       ""},
      {"an entry a lower layer gives its command",
       {{below, "[mcp_servers.other]\ncommand = \"/bin/true\"\n"}, {project, "[mcp_servers.other]\nenabled = false\n"}},
       ""},
      {"a url over a lower layer's command",
       {{below, "[mcp_servers.other]\ncommand = \"/bin/true\"\n"},
        {project, "[mcp_servers.other]\nurl = \"http://127.0.0.1:9/mcp\"\n"}},
       project,
       "other.url",
       "a server with a command takes no url"},
      {"a table below ours kept by the register",
       {{"block", "[mcp_servers.kestrova.env]\nA = 1\n"}},
       "block",
       "kestrova.env.A",
       "it is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.file("codex-system"));
    fs::remove_all(home.file("proj"));
    fs::remove(codex());
    const LifecycleOptions o = projectRun(home, opts(), {"codex"});
    for (const auto& [path, text] : c.files) {
      if (path != "block") home.write(fs::relative(path, home.path()).string(), text);
    }
    if (c.files.count("block")) {
      ASSERT_FALSE(Register(o).error);
      std::string text = test::readFile(codex());
      text.insert(text.find(std::string(kCodexEndMarker)), "\n" + c.files.at("block"));
      home.write(".codex/config.toml", text);
    }
    const Outcome r = Register(o);
    if (c.decider.empty()) {
      expectStarted(o, "codex", r);
      continue;
    }
    const std::string from = c.decider == "block" ? codex() : c.decider;
    const std::string message =
        from + " sets mcp_servers." + c.key + ", which Codex does not take (" + c.why + "), so Codex refuses to run";
    expectNotStarted(o, "codex", r, "error", message, message);
  }
}

// Codex reads a project's trust from every layer it reads it from, merged
// as its other keys are (as it was seen to): the machine's config.toml, the
// user file over it, the administrator's managed_config.toml over both.
// Status judges the project's file by that trust, and an uninstall run
// elsewhere reads the files of every folder a layer names, keeping the
// program that one starts and naming the folder in its note.
TEST_F(LifecycleTest, CodexTrustsAProjectAsEveryLayerItReadsSays) {
  const std::string below = home.file("codex-system/config.toml");
  const std::string over = home.file("codex-system/managed_config.toml");
  const std::string user = codex();
  const struct {
    std::string name;
    std::map<std::string, std::string> levels;  // by file
    bool trusted;
  } cases[] = {
      {"trusted by the machine's file", {{below, "trusted"}}, true},
      {"trusted by the administrator's file", {{over, "trusted"}}, true},
      {"the user's level over the machine's", {{below, "trusted"}, {user, "untrusted"}}, false},
      {"the machine's level under the user's", {{below, "untrusted"}, {user, "trusted"}}, true},
      {"the administrator's level over the user's", {{user, "trusted"}, {over, "untrusted"}}, false},
      {"the administrator's trust over the user's", {{user, "untrusted"}, {over, "trusted"}}, true},
      {"the administrator's trust over the machine's", {{below, "untrusted"}, {over, "trusted"}}, true},
      {"the administrator's level over the machine's", {{below, "trusted"}, {over, "untrusted"}}, false},
  };
  const std::string ks = installDir() + "/ks";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    server = home.write("bin/ks", "#!/bin/sh\nexit 0\n");
    ::chmod(server.c_str(), 0755);
    const LifecycleOptions o = projectRun(home, opts(), {"codex"});
    const std::string proj = home.file("proj");
    fs::remove(user);
    for (const auto& [file, level] : c.levels)
      home.write(fs::relative(file, home.path()).string(),
                 "[projects.\"" + proj + "\"]\ntrust_level = \"" + level + "\"\n");
    const std::string project =
        home.write("proj/.codex/config.toml", "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\n");
    const Outcome r = Register(o);
    if (c.trusted) {
      expectNotStarted(o, "codex", r, "not_registered",
                       project + " sets another mcp_servers.kestrova, which Codex reads over " + user + " in " + proj,
                       project + " sets another mcp_servers.kestrova, so Codex run in " + proj +
                           " starts that server, not the one in " + user);
    } else {
      expectStarted(o, "codex", r);
    }

    layInstall(installDir());
    ::chmod(ks.c_str(), 0755);
    home.write("proj/.codex/config.toml", "[mcp_servers.kestrova]\ncommand = \"" + ks + "\"\n");
    fs::create_directories(home.file("elsewhere"));
    LifecycleOptions u = opts();
    u.Server.clear();
    u.Environment = Env::fromMap({{"HOME", home.path()}}, home.file("elsewhere"));
    const Outcome gone = Uninstall(u);
    ASSERT_FALSE(gone.error) << gone.error.message();
    const std::string starts =
        c.trusted ? "still starts it"
                  : "may start it (Codex does not trust " + proj + " yet, and reads that file once it does)";
    EXPECT_EQ(gone.warnings, "warning: uninstall read the project files of " + home.file("elsewhere") +
                                 ", where it ran, and of the folders the agents keep settings for: " + proj +
                                 "; a project file in any other folder is not seen\n"
                                 "warning: kept " +
                                 ks + ": the kestrova entry in " + project + ", which ks does not manage, " + starts +
                                 "; remove that entry, then run ks mcp uninstall again\n");
    EXPECT_TRUE(fs::exists(ks));
  }
}

// Where CODEX_HOME has Codex read another user file than the one ks writes,
// status, doctor and register judge the file Codex reads, with the layers
// around it: ours there is registered, whatever ks's file holds, and a file
// without it is not, though ks's file holds it. Codex refuses to run where
// the variable names no folder.
TEST_F(LifecycleTest, CodexHomeNamesTheFileStatusJudges) {
  test::TempDir elsewhere;
  fs::create_directories(home.file(".codex"));
  const std::string ours = codexBlock(server, serverArgsFor("prod"));
  const struct {
    std::string name;
    std::string content;    // of the file CODEX_HOME names; "-": none
    std::string how;        // "": registered; "none", "other", "off", "refused", "no folder"
    bool linked = false;    // CODEX_HOME leads to ~/.codex
    bool registers = true;  // ks's file holds ours (else it holds nothing)
    std::string at = "";    // what CODEX_HOME names: "" a folder, "nothing" or "file"
  } cases[] = {
      {"no file there", "-", "none"},
      {"a file without ours", "[mcp_servers.other]\ncommand = \"/bin/true\"\n", "none"},
      {"ours there", ours, ""},
      {"ours there, and none in ks's file", ours, "", false, false},
      {"another command there", "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\nargs = [\"mcp\"]\n", "other"},
      {"ours there with tables below it", ours + "[mcp_servers.kestrova.tools]\n", ""},
      {"ours there, switched off",
       "[mcp_servers.kestrova]\ncommand = " + tomlString(server) + "\nargs = [\"mcp\"]\nenabled = false\n", "off"},
      {"ours there beside an entry Codex refuses", ours + "[mcp_servers.other]\nbogus = 1\n", "refused"},
      {"the same folder through a link", "-", "", true},
      {"nothing there", "-", "no folder", false, true, "nothing"},
      {"a file there", "-", "no folder", false, true, "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(elsewhere.path());
    fs::create_directories(elsewhere.path());
    fs::remove(codex());
    LifecycleOptions o = projectRun(home, opts(), {"codex"});
    std::string folder = elsewhere.file("codex");
    if (c.linked) {
      fs::create_directory_symlink(home.file(".codex"), folder);
    } else if (c.at == "file") {
      elsewhere.write("codex", "");
    } else if (c.at.empty()) {
      fs::create_directories(folder);
    }
    if (c.content != "-") elsewhere.write("codex/config.toml", c.content);
    o.Environment = o.Environment.with("CODEX_HOME", folder);
    const Outcome r = c.registers ? Register(o) : Doctor(o);
    const Outcome d = Doctor(o);
    for (const Outcome* run : {&r, &d}) {
      const AgentReport rep = reportOf(*run, "codex");
      if (c.how.empty()) {
        EXPECT_EQ(rep.status, "registered") << rep.message;
        continue;
      }
      const std::string reads = folder + "/config.toml";
      const std::string what =
          "CODEX_HOME is set, so Codex reads " + reads + ", not " + codex() + ", and Codex run in " + home.file("proj");
      std::string message;
      if (c.how == "none") message = what + " finds no mcp_servers.kestrova";
      if (c.how == "off") message = what + " starts no kestrova, as mcp_servers.kestrova is switched off";
      if (c.how == "other") message = what + " starts another server than the one ks registered";
      if (c.how == "refused")
        message = reads +
                  " sets mcp_servers.other, which Codex does not take (it has neither a command nor a url: "
                  "\"invalid transport\"), so Codex refuses to run";
      if (c.how == "no folder")
        message = "CODEX_HOME names " + folder + ", which is not a folder, so Codex refuses to run";
      EXPECT_EQ(rep.status, message.starts_with("CODEX_HOME is set") ? "not_registered" : "error");
      EXPECT_EQ(rep.message, message);
    }
    EXPECT_EQ(d.report.Status, c.how.empty() ? "ok" : "registration_incomplete");
  }
}

// Where XDG_CONFIG_HOME has OpenCode read another global folder than the
// one ks writes in, status, doctor and register judge the files OpenCode
// reads there (config.json, opencode.json, opencode.jsonc, each as OpenCode
// reads it, comments and trailing commas allowed), with the places around
// them: ours there is registered, whatever ks's file holds, and a folder
// without it is not, though ks's file holds it. The variable naming ks's own
// folder, however spelled, is no other folder; an empty one is unset, and
// any other, blank or `~` too, names a folder read from the working folder.
TEST_F(LifecycleTest, XdgConfigHomeNamesTheFolderOpenCodeStatusJudges) {
  test::TempDir elsewhere;
  fs::create_directories(home.file(".config"));
  fs::create_symlink(home.file(".config"), elsewhere.file("config-link"));
  const auto entry = [](const std::string& command, const std::string& more = "") {
    return R"({"mcp": {"kestrova": {"type": "local", "command": [")" + command + R"(", "mcp"])" + more + "}}}";
  };
  const std::string ours = entry(server);
  const std::string xdg = elsewhere.file("xdg");
  const struct {
    std::string name;
    std::string value;                         // of XDG_CONFIG_HOME
    std::map<std::string, std::string> files;  // below the home or `elsewhere` ("@/...")
    std::string how;        // "": registered; "none", "other", "off", "no command"; else the whole message
    bool registers = true;  // ks's file holds ours (else it is not there)
  } cases[] = {
      {"an empty folder", xdg, {}, "none"},
      {"ours in its opencode.json", xdg, {{"@/xdg/opencode/opencode.json", ours}}, ""},
      {"ours in its opencode.jsonc", xdg, {{"@/xdg/opencode/opencode.jsonc", ours}}, ""},
      {"ours in its config.json", xdg, {{"@/xdg/opencode/config.json", ours}}, ""},
      {"ours there, and none in ks's file", xdg, {{"@/xdg/opencode/opencode.json", ours}}, "", false},
      {"ours there with a comment on top", xdg, {{"@/xdg/opencode/opencode.json", "// mine\n" + ours}}, ""},
      {"ours there with trailing commas",
       xdg,
       {{"@/xdg/opencode/opencode.json",
         R"({"mcp": {"kestrova": {"type": "local", "command": [")" + server + R"(", "mcp",],},},})"}},
       ""},
      {"another server there", xdg, {{"@/xdg/opencode/opencode.json", entry("/bin/false")}}, "other"},
      {"ours there, switched off",
       xdg,
       {{"@/xdg/opencode/opencode.json", entry(server, R"(, "enabled": false)")}},
       "off"},
      {"ours there, switched off by its opencode.jsonc",
       xdg,
       {{"@/xdg/opencode/opencode.json", ours},
        {"@/xdg/opencode/opencode.jsonc", "/* mine */ {\"mcp\": {\"kestrova\": {\"enabled\": false}}}"}},
       "off"},
      {"its opencode.json over its config.json",
       xdg,
       {{"@/xdg/opencode/config.json", entry("/bin/false")}, {"@/xdg/opencode/opencode.json", ours}},
       ""},
      {"a switch there and nothing to switch",
       xdg,
       {{"@/xdg/opencode/opencode.json", R"({"mcp": {"kestrova": {"enabled": true}}})"}},
       "no command"},
      {"an entry OpenCode refuses there",
       xdg,
       {{"@/xdg/opencode/opencode.json", R"({"mcp": {"other": {"type": "local"}}})"}},
       xdg + "/opencode/opencode.json" +
           " sets an mcp.other that OpenCode refuses (it has no \"command\"), and OpenCode then reads none of its "
           "configuration; an entry there holds \"type\": \"local\" with a \"command\" list, \"type\": \"remote\" "
           "with a \"url\", or \"enabled\": true or false alone"},
      {"a file there that does not read",
       xdg,
       {{"@/xdg/opencode/opencode.json", "{\"mcp\": "}},
       "parse JSON config " + xdg + "/opencode/opencode.json: unexpected EOF"},
      {"ours in the home's opencode.jsonc only", xdg, {{".config/opencode/opencode.jsonc", ours}}, "none"},
      // OpenCode makes the folder and stops where it cannot.
      {"a file",
       elsewhere.file("xdg/file"),
       {{"@/xdg/file", ""}},
       "XDG_CONFIG_HOME is set, so OpenCode reads " + xdg + "/file/opencode/opencode.json, but " + xdg +
           "/file is not a folder, so OpenCode refuses to run"},
      {"a file in its place of opencode",
       xdg,
       {{"@/xdg/opencode", ours}},
       "XDG_CONFIG_HOME is set, so OpenCode reads " + xdg + "/opencode/opencode.json, but " + xdg +
           "/opencode is not a folder, so OpenCode refuses to run"},
      {"a folder not there yet", elsewhere.file("xdg/new"), {}, "none"},
      // ks's own folder.
      {"the home's .config", home.file(".config"), {}, ""},
      {"the home's .config with a slash", home.file(".config") + "/", {}, ""},
      {"a link to the home's .config", elsewhere.file("config-link"), {}, ""},
      {"the home's .config, relative", "../.config", {}, ""},
      {"the home's .config through ..", home.file("x/../.config"), {}, ""},
      {"empty", "", {}, ""},
      {"blank", " ", {}, "none"},
      {"blank, holding ours", " ", {{"proj/ /opencode/opencode.json", ours}}, ""},
      {"a ~ OpenCode does not replace", "~/.config", {}, "none"},
      {"relative, holding ours", "cfg", {{"proj/cfg/opencode/opencode.json", ours}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.file(".config/opencode"));
    fs::remove_all(xdg);
    fs::remove_all(home.file("proj"));
    fs::create_directories(xdg);
    LifecycleOptions o = projectRun(home, opts(), {"opencode"});
    o.Environment = o.Environment.with("XDG_CONFIG_HOME", c.value);
    for (const auto& [file, content] : c.files) {
      const std::string path = file.starts_with("@/") ? elsewhere.file(file.substr(2)) : home.file(file);
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path) << content;
    }
    const Outcome r = c.registers ? Register(o) : Doctor(o);
    const Outcome d = Doctor(o);
    const std::string read = (fs::path(absPath(c.value, home.file("proj"))) / "opencode" / "opencode.json").string();
    std::string message = c.how;
    const std::string what = "XDG_CONFIG_HOME is set, so OpenCode reads " + read + ", not " + opencode() +
                             ", and OpenCode run in " + home.file("proj");
    if (c.how == "none") message = what + " finds no mcp.kestrova";
    if (c.how == "off") message = what + " starts no kestrova, as mcp.kestrova is switched off";
    if (c.how == "other") message = what + " starts another server than the one ks registered";
    if (c.how == "no command") message = what + " starts no kestrova command";
    for (const Outcome* run : {&r, &d}) {
      const AgentReport rep = reportOf(*run, "opencode");
      EXPECT_EQ(rep.configPath, opencode());
      if (message.empty()) {
        EXPECT_EQ(rep.status, "registered") << rep.message;
        EXPECT_TRUE(rep.registered);
        continue;
      }
      EXPECT_EQ(rep.status, message.starts_with("XDG_CONFIG_HOME is set") && !message.ends_with("refuses to run")
                                ? "not_registered"
                                : "error");
      EXPECT_EQ(rep.message, message);
    }
    EXPECT_EQ(d.report.Status, message.empty() ? "ok" : "registration_incomplete");
    // ks writes below the home whatever the variable says.
    if (c.registers) {
      EXPECT_EQ(strictJSON(opencode()).find("mcp")->find("kestrova")->find("command")->items()[0].str(), server);
    }
  }

  // Uninstall reads those files too, as OpenCode reads them, beside ks's
  // own: an entry there that starts the program keeps it.
  {
    const std::string ks = installDir() + "/ks";
    const std::string starts = R"({"mcp": {"mine": {"type": "local", "command": [")" + ks +
                               R"("],},} // mine)"
                               "\n}";
    const struct {
      std::string value;  // of XDG_CONFIG_HOME
      std::string file;   // below the home, holding `starts`
    } uninstalls[] = {
        {home.file("xdg"), "xdg/opencode/opencode.json"},
        {home.file("xdg"), "xdg/opencode/opencode.jsonc"},
        {home.file("xdg") + "/", "xdg/opencode/config.json"},
        {"../xdg", "xdg/opencode/opencode.json"},
        {" ", "proj/ /opencode/opencode.json"},
        {home.file("xdg"), ".config/opencode/opencode.jsonc"},
    };
    for (const auto& c : uninstalls) {
      SCOPED_TRACE(c.value + " " + c.file);
      fs::remove_all(home.file("xdg"));
      fs::remove_all(home.file("proj"));
      fs::remove_all(home.file(".config"));
      layInstall(installDir());
      ::chmod(ks.c_str(), 0755);
      LifecycleOptions o = projectRun(home, opts(), {});
      o.Server = ks;
      o.Environment = o.Environment.with("XDG_CONFIG_HOME", c.value);
      ASSERT_FALSE(Register(o).error);
      fs::create_directories(fs::path(home.file(c.file)).parent_path());
      home.write(c.file, starts);
      o.Server.clear();
      const Outcome r = Uninstall(o);
      ASSERT_FALSE(r.error) << r.error.message();
      EXPECT_NE(r.warnings.find("warning: kept " + ks + ": the mine entry in " + home.file(c.file) +
                                ", which ks does not manage, still starts it"),
                std::string::npos)
          << r.warnings;
      EXPECT_TRUE(fs::exists(ks));
      EXPECT_EQ(reportOf(r, "opencode").status, "unregistered");
    }
  }
}

// OpenCode reads its files with comments and trailing commas: status and
// doctor read ks's file as OpenCode reads it, and find ours there. ks cannot
// write them back, so install, register and update refuse the file as
// before, changing nothing; so does uninstall, which would take ours out
// (and keeps the program OpenCode still starts), while a file without ours
// has nothing to take out.
TEST_F(LifecycleTest, OpenCodesFileWithCommentsIsReadAsOpenCodeReadsIt) {
  const std::string hint =
      " (the file holds comments or trailing commas, which ks cannot keep; nothing was changed: remove them and try "
      "again)";
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const struct {
    std::string name;
    std::function<std::string(const std::string&)> form;  // of the file ks wrote
    bool ours = true;                                     // ours is still in it
  } cases[] = {
      {"a line comment on top", [](const std::string& t) { return "// mine\n" + t; }},
      {"a block comment on top", [](const std::string& t) { return "/* mine,\n   all of it */ " + t; }},
      {"a trailing comma in an object",
       [&](const std::string& t) { return replaced(t, "\"local\"\n", "\"local\",\n"); }},
      {"a trailing comma in a list", [&](const std::string& t) { return replaced(t, "\"mcp\"\n", "\"mcp\",\n"); }},
      {"a comment after the last member",
       [&](const std::string& t) { return replaced(t, "\"local\"\n", "\"local\" // ours\n"); }},
      {"a comment and no entry of ours", [](const std::string&) { return "// mine\n{\"theme\": \"dark\",}\n"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.file(".config"));
    layInstall(installDir());
    ::chmod((installDir() + "/ks").c_str(), 0755);
    LifecycleOptions o = projectRun(home, opts(), {"opencode"});
    o.Server = installDir() + "/ks";
    ASSERT_FALSE(Register(o).error);
    const std::string text = c.form(test::readFile(opencode()));
    home.write(".config/opencode/opencode.json", text);
    const AgentReport seen = reportOf(Doctor(o), "opencode");
    EXPECT_EQ(seen.status, c.ours ? "registered" : "not_registered") << seen.message;
    EXPECT_EQ(seen.message, c.ours ? "" : "missing OpenCode mcp.kestrova command");
    LifecycleOptions install = o;
    install.InstallDir = home.file("install");
    for (const Outcome& refused : {Register(o), Install(install)}) {
      const std::string message = refused.error.message();
      EXPECT_TRUE(message.starts_with("parse JSON config " + opencode() + ": ") &&
                  message.find(hint) != std::string::npos)
          << message;
      EXPECT_EQ(test::readFile(opencode()), text);
    }
    EXPECT_FALSE(fs::exists(opencode() + ".ks-backup"));
    LifecycleOptions every = o;
    every.Agents.clear();
    every.Server.clear();
    const Outcome gone = Uninstall(every);
    if (c.ours) {
      EXPECT_TRUE(gone.error.message().ends_with(hint)) << gone.error.message();
    } else {
      EXPECT_EQ(reportOf(gone, "opencode").status, "absent");
    }
    EXPECT_EQ(test::readFile(opencode()), text);
    // The program OpenCode still starts stays.
    EXPECT_EQ(fs::exists(installDir() + "/ks"), c.ours);
  }
  // OpenCode's own file beside it, read as it reads it too.
  fs::remove_all(home.file(".config"));
  const LifecycleOptions o = projectRun(home, opts(), {"opencode"});
  ASSERT_FALSE(Register(o).error);
  home.write(".config/opencode/opencode.jsonc", "// mine\n{\"theme\": \"dark\", /* and */ \"mcp\": {},}\n");
  EXPECT_EQ(reportOf(Doctor(o), "opencode").status, "registered");
  home.write(".config/opencode/opencode.jsonc", "// mine\n{\"mcp\": {\"kestrova\": {\"enabled\": false,},},}\n");
  EXPECT_EQ(reportOf(Doctor(o), "opencode").message,
            home.file(".config/opencode/opencode.jsonc") +
                " switches mcp.kestrova off, so OpenCode starts no kestrova command");
  // Ours there, and none in ks's file: OpenCode merges the two.
  fs::remove(opencode());
  home.write(
      ".config/opencode/opencode.jsonc",
      "// mine\n{\"mcp\": {\"kestrova\": {\"type\": \"local\", \"command\": [\"" + server + "\", \"mcp\",],},},}\n");
  EXPECT_EQ(reportOf(Doctor(o), "opencode").status, "registered");
  home.write("proj/opencode.json", R"({"mcp": {"kestrova": {"enabled": false}}})");
  EXPECT_EQ(reportOf(Doctor(o), "opencode").message,
            home.file("proj/opencode.json") + " switches mcp.kestrova off, so OpenCode starts no kestrova command");
}


// Codex refuses to run with a user file that does not parse, whatever our
// block in it holds.
TEST_F(LifecycleTest, ACodexUserFileThatDoesNotParseIsAnError) {
  const LifecycleOptions o = projectRun(home, opts(), {"codex"});
  ASSERT_FALSE(Register(o).error);
  home.write(".codex/config.toml", test::readFile(codex()) + "[broken\n");
  const AgentReport rep = reportOf(Doctor(o), "codex");
  EXPECT_EQ(rep.status, "error");
  EXPECT_TRUE(rep.message.starts_with("parse codex config " + codex() + ": ")) << rep.message;
}

// Codex starts no server whose `cwd` is empty ("MCP startup failed: No such
// file or directory"), where OpenCode starts it in the folder it runs in.
TEST_F(LifecycleTest, AnEmptyCwdIsJudgedAsEachAgentStartsIt) {
  const std::string project = home.file("proj/.codex/config.toml");
  const struct {
    std::string name, agent, cwd;
    std::string file;  // "": the entry ks wrote
    std::string how;   // "": started; "empty", or the folder named
  } cases[] = {
      {"in our Codex table", "codex", "", "", "empty"},
      {"in a trusted project's table", "codex", "", project, "empty"},
      {"blank in our Codex table", "codex", " ", "", "proj/ "},
      {"in our OpenCode entry", "opencode", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + ": " + c.name);
    fs::remove_all(home.file("proj"));
    const LifecycleOptions o = projectRun(home, opts(), {c.agent});
    ASSERT_FALSE(Register(o).error);
    const std::string ours = agentConfigPath(c.agent, home.path());
    if (c.agent == "opencode") {
      json::Value doc = strictJSON(ours);
      doc.find("mcp")->find("kestrova")->set("cwd", c.cwd);
      home.write(fs::relative(ours, home.path()).string(), *json::encode(doc));
    } else if (c.file.empty()) {
      std::string text = test::readFile(ours);
      const std::string header = "[mcp_servers.kestrova]\n";
      text.insert(text.find(header) + header.size(), "cwd = \"" + c.cwd + "\"\n");
      home.write(fs::relative(ours, home.path()).string(), text);
    } else {
      home.write(fs::relative(c.file, home.path()).string(), "[mcp_servers.kestrova]\ncwd = \"" + c.cwd + "\"\n");
    }
    const Outcome d = Doctor(o);
    const AgentReport rep = reportOf(d, c.agent);
    if (c.how.empty()) {
      EXPECT_EQ(rep.status, "registered") << rep.message;
      EXPECT_EQ(agentFileWarnings(o), "");
      continue;
    }
    const std::string from = c.file.empty() ? ours : c.file;
    const std::string folder = home.file("proj");
    const std::string what = c.how == "empty" ? from + " sets an empty cwd for mcp_servers.kestrova, so "
                                              : from + " sets the cwd " + home.file(c.how) +
                                                    " of mcp_servers.kestrova, which is not a folder, so ";
    EXPECT_EQ(rep.status, "not_registered");
    EXPECT_EQ(rep.message, what + "Codex run in " + folder + " cannot start it");
    EXPECT_EQ(agentFileWarnings(o), "warning: " + rep.message + "\n");
  }
}

// A registration over an OpenCode entry keeps its `cwd`: where that is not a
// folder, register's and update's reports say what status says.
TEST_F(LifecycleTest, RegisterReportsAKeptCwdAsStatusDoes) {
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "register");
    fs::remove_all(home.file(".config"));
    LifecycleOptions o = projectRun(home, opts(), {"opencode"});
    ASSERT_FALSE(Register(o).error);
    json::Value doc = strictJSON(opencode());
    doc.find("mcp")->find("kestrova")->set("cwd", "/nonexistent");
    home.write(".config/opencode/opencode.json", *json::encode(doc));
    if (update) o.Server = server;
    const Outcome r = update ? Install(o) : Register(o);
    if (update) o.Server.clear();
    const std::string what = opencode() + " sets the cwd /nonexistent of mcp.kestrova, which is not a folder, so ";
    const std::string said = what + "OpenCode run in " + home.file("proj") + " cannot start it";
    expectNotStarted(o, "opencode", r, "not_registered", said, said);
  }
}

// A project's .mcp.json kestrova that the user told Claude Code to skip
// leaves the user's entry, ours, the one it starts: the answer counts where
// Claude Code was seen to read it, from the folder it runs in (a subfolder
// of the project), in the project's shared settings too.
TEST(DoctorJudges, AProjectServerClaudeCodeWasToldToSkip) {
  test::TempDir home;
  const std::string installDir = home.file(".kestrova/mcp");
  const std::string skip = R"({"disabledMcpjsonServers": ["kestrova"]})";
  const struct {
    std::string name, file, content;
    bool skipped;
  } cases[] = {
      {"in the project's own local settings", "proj/.claude/settings.local.json", skip, true},
      {"in the local settings of the folder it runs in", "proj/sub/.claude/settings.local.json", skip, true},
      {"in the user's settings", ".claude/settings.json", skip, true},
      {"in the project's entry of the user file", ".claude.json", "projects", true},
      {"in the shared settings of the folder it runs in", "proj/sub/.claude/settings.json", skip, true},
      {"not in the project's shared settings, from a subfolder", "proj/.claude/settings.json", skip, false},
      {"not for another name", "proj/sub/.claude/settings.local.json", R"({"disabledMcpjsonServers": ["other"]})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    fs::create_directories(home.file("proj/.git"));
    fs::create_directories(home.file("proj/sub"));
    layInstall(installDir);
    ::chmod((installDir + "/ks").c_str(), 0755);
    LifecycleOptions o;
    o.Agents = {"claude"};
    o.Home = home.path();
    o.ProfileName = "prod";
    o.Environment = Env::fromMap({{"HOME", home.path()}}, home.file("proj/sub"));
    ASSERT_FALSE(Register(o).error);
    const std::string mcp = home.write("proj/.mcp.json", R"({"mcpServers": {"kestrova": {"command": "/bin/false"}}})");
    if (c.content == "projects") {
      json::Value doc = strictJSON(home.file(".claude.json"));
      json::Value off = json::Value::array();
      off.push("kestrova");
      doc.set("projects",
              json::Value::object().set(home.file("proj"), json::Value::object().set("disabledMcpjsonServers", off)));
      home.write(".claude.json", *json::encode(doc));
    } else {
      fs::create_directories(fs::path(home.file(c.file)).parent_path());
      home.write(c.file, c.content);
    }
    const AgentReport rep = Doctor(o).report.Agents->at("claude");
    EXPECT_EQ(rep.status, c.skipped ? "registered" : "not_registered") << rep.message;
    EXPECT_EQ(rep.message, c.skipped ? ""
                                     : mcp +
                                           " sets another mcpServers.kestrova, which Claude Code reads over "
                                           "mcpServers.kestrova in " +
                                           home.file("proj/sub"));
  }
}

// The places each agent reads for a working folder, from the first to the
// one that wins, as the agents were seen to read them; and the entries of
// every name in each, in every place the agent takes one from in a file.
TEST_F(LifecycleTest, ThePlacesAnAgentReadsForTheWorkingFolder) {
  fs::create_directories(home.file("proj/.git"));
  fs::create_directories(home.file("proj/sub"));
  const Env env = Env::fromMap({{"HOME", home.path()},
                                {"OPENCODE_CONFIG", "oc.json"},
                                {"OPENCODE_CONFIG_DIR", home.file("ocdir")},
                                {"OPENCODE_TEST_MANAGED_CONFIG_DIR", home.file("managed")}},
                               home.file("proj/sub"));
  auto paths = [&](const std::string& agent, bool every = false) {
    std::vector<std::string> out;
    for (const AgentPlace& p : agentPlaces(agent, home.path(), env, every))
      out.push_back(p.scope.empty() ? p.path : p.path + " " + p.scope);
    return out;
  };
  const std::string proj = home.file("proj"), sub = home.file("proj/sub");
  // An untrusted project's own file is read only to keep the installed ks;
  // the machine's layers lie below the user file and over every other.
  const std::string below = home.file("codex-system/config.toml");
  const std::string over = home.file("codex-system/managed_config.toml");
  EXPECT_EQ(paths("codex"), (std::vector<std::string>{below, codex(), over}));
  EXPECT_EQ(paths("codex", true), (std::vector<std::string>{below, codex(), proj + "/.codex/config.toml",
                                                            sub + "/.codex/config.toml", over}));
  home.write(".codex/config.toml", "[projects.\"" + proj + "\"]\ntrust_level = \"trusted\"\n");
  EXPECT_EQ(paths("codex"), (std::vector<std::string>{below, codex(), proj + "/.codex/config.toml",
                                                      sub + "/.codex/config.toml", over}));
  std::vector<std::string> claudes{claude()};
  for (fs::path at = sub; at != at.parent_path(); at = at.parent_path())
    claudes.insert(claudes.begin() + 1, (at / ".mcp.json").string());
  claudes.insert(claudes.begin() + 1, "/.mcp.json");
  claudes.push_back(claude() + " projects." + proj);
  EXPECT_EQ(paths("claude"), claudes);
  const std::string g = home.file(".config/opencode");
  EXPECT_EQ(
      paths("opencode"),
      (std::vector<std::string>{
          g + "/config.json", g + "/opencode.json", g + "/opencode.jsonc", sub + "/oc.json", proj + "/opencode.json",
          proj + "/opencode.jsonc", sub + "/opencode.json", sub + "/opencode.jsonc", sub + "/.opencode/opencode.json",
          sub + "/.opencode/opencode.jsonc", proj + "/.opencode/opencode.json", proj + "/.opencode/opencode.jsonc",
          home.file(".opencode/opencode.json"), home.file(".opencode/opencode.jsonc"), home.file("ocdir/opencode.json"),
          home.file("ocdir/opencode.jsonc"), home.file("managed/opencode.json"), home.file("managed/opencode.jsonc")}));

  // Every entry of every name, for uninstall: the top of Claude Code's file
  // and each project's local scope.
  const std::string ks = home.write(".kestrova/mcp/ks", "#!/bin/sh\n");
  ::chmod(ks.c_str(), 0755);
  home.write(".codex/config.toml",
             "mcp_servers = { kestrova = { command = \"/a/ks\" }, other = { command = \"" + ks + "\" } }\n");
  home.write(".claude.json", R"({"mcpServers": {"kestrova": {"command": "/top"}, "mine": {"command": ")" + ks +
                                 R"("}}, "projects": {"/p": {"mcpServers": {"kestrova": {"command": ")" + ks +
                                 R"("}}}, "/q": {}, "/r": 1}})");
  home.write(".config/opencode/opencode.jsonc",
             "{\"mcp\": {\"kestrova\": {\"command\": [\"" + ks + "\"]}}, // mine\n}");
  auto starting = [&](const std::string& agent) {
    std::vector<std::string> out;
    const PlaceVerdict v = entriesStarting(agent, home.path(), env, ks, knownProjectFolders(home.path(), env));
    for (const StartingEntry& e : v.starting) out.push_back(e.path + " " + e.entry);
    for (const auto& [path, error] : v.unreadable) out.push_back(path + ": " + error.message());
    return out;
  };
  // An administrator's entry that starts it keeps it too.
  home.write("codex-system/managed_config.toml", "[mcp_servers.admin]\ncommand = \"" + ks + "\"\n");
  home.write("claude-managed/managed-mcp.json", R"({"mcpServers": {"admin": {"command": ")" + ks + R"("}}})");
  EXPECT_EQ(starting("codex"), (std::vector<std::string>{codex() + " other", over + " admin"}));
  EXPECT_EQ(starting("claude"),
            (std::vector<std::string>{home.file("claude-managed/managed-mcp.json") + " admin", claude() + " mine",
                                      claude() + " projects./p.mcpServers.kestrova"}));
  EXPECT_EQ(starting("opencode"), std::vector<std::string>{g + "/opencode.jsonc kestrova"});
  EXPECT_TRUE(agentPlaces("other", home.path(), env).empty());
}

TEST_F(LifecycleTest, InstallLaysTheFilesAndRegistersTheInstalledCopy) {
  fs::create_directories(home.file(".kestrova/bin"));
  const std::string legacy = home.write(".kestrova/bin/ks", "old\n");
  LifecycleOptions o = opts();
  o.ProfileName = "dev";
  Outcome r = Install(o);
  ASSERT_FALSE(r.error) << r.error.message();
  const std::string installed = installDir() + "/ks";
  EXPECT_EQ(r.report.Status, "installed");
  EXPECT_EQ(r.report.ServerBinary, installed);
  EXPECT_EQ(r.report.DocsRoot, installDir() + "/docs");
  EXPECT_EQ(r.report.ManifestPath, installDir() + "/manifest.json");
  EXPECT_EQ(r.report.OpenAPIPath.rfind(installDir() + "/docs/", 0), 0u) << r.report.OpenAPIPath;
  EXPECT_EQ(r.report.UserBinPath, legacy);
  EXPECT_EQ(test::readFile(installed), test::readFile(server));
  EXPECT_EQ(test::readFile(legacy), test::readFile(server));
  EXPECT_TRUE(fs::exists(r.report.OpenAPIPath));
  EXPECT_EQ(strictJSON(r.report.ManifestPath).getString("server_binary"), installed);
  for (const auto& [name, rep] : *r.report.Agents) EXPECT_TRUE(rep.registered) << name;
  EXPECT_TRUE(inspectClaude(home.path(), installed, "dev").registered);
  expectValidTOML(codex());
  LifecycleOptions d = opts();
  d.Server = "";
  d.ProfileName = "dev";
  EXPECT_EQ(Doctor(d).report.Status, "ok");

  // Uninstall for every agent takes the installed files away again.
  ASSERT_FALSE(Uninstall(d).error);
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_FALSE(fs::exists(installDir() + "/docs"));
  EXPECT_TRUE(fs::exists(legacy));
}

TEST_F(LifecycleTest, InstallFailuresGiveTheEmptyReport) {
  // Registration fails: the files laid so far stay.
  home.write(".claude.json", "{");
  Outcome r = Install(opts());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.message().rfind("parse JSON config " + claude(), 0), 0u) << r.error.message();
  EXPECT_EQ(encoded(r.report), encoded(Report{}));
  EXPECT_TRUE(fs::exists(installDir() + "/ks"));
  EXPECT_TRUE(fs::exists(installDir() + "/manifest.json"));
  EXPECT_TRUE(fs::is_directory(installDir() + "/docs"));
  EXPECT_EQ(test::readFile(claude()), "{");

  // An install folder that is a file: nothing is written anywhere.
  test::TempDir other;
  const std::string blocker = other.write("inst", "not a folder\n");
  LifecycleOptions o = opts();
  o.Home = other.path();
  o.InstallDir = blocker;
  Outcome f = Install(o);
  ASSERT_TRUE(f.error);
  EXPECT_FALSE(f.error.message().empty());
  EXPECT_EQ(encoded(f.report), encoded(Report{}));
  EXPECT_EQ(test::readFile(blocker), "not a folder\n");
  EXPECT_FALSE(fs::exists(other.file(".codex")));
  EXPECT_FALSE(fs::exists(other.file(".claude.json")));
}

// The docs the install passes over are said in the outcome's warnings
// (standard error), on failure and on success alike.
TEST_F(LifecycleTest, InstallSaysWhichDocsItPassedOver) {
  const std::string llms = home.write("shared/_ks-cli/llms.txt", "guide");
  home.write("shared/_ks-cli/index.html", "<p>page</p>");
  home.write("shared/_ks-cli/manifest.json", "{}");
  ::chmod(llms.c_str(), 0666);
  LifecycleOptions o = opts();
  o.Environment = o.Environment.with("KS_CLI_DOCS_ROOT", home.file("shared"));
  const std::string line = "ks-cli: warning: ignoring " + llms + ": writable by group or others\n";
  Outcome f = Install(o);
  ASSERT_TRUE(f.error);
  EXPECT_EQ(f.error.message(), "cannot locate ks-cli docs; set KS_CLI_DOCS_ROOT or run from the repo checkout");
  EXPECT_EQ(f.warnings, line);
  EXPECT_FALSE(fs::exists(installDir() + "/manifest.json"));
  EXPECT_FALSE(fs::exists(installDir() + "/ks"));

  // The docs usable, a playbook beside them that others could change: the
  // install goes through without it, and says so.
  ::chmod(llms.c_str(), 0644);
  home.write("shared/_platform-playbook/platform-playbook.html", "page");
  ::chmod(home.file("shared/_platform-playbook").c_str(), 0777);
  o.Environment =
      o.Environment.with("KS_WORKFLOW_SERVICE_OPENAPI", home.write("api.json", R"({"paths": {"/api/x": {}}})"));
  Outcome ok = Install(o);
  ASSERT_FALSE(ok.error) << ok.error.message();
  EXPECT_EQ(ok.warnings, "ks-cli: warning: ignoring " + home.file("shared/_platform-playbook/platform-playbook.html") +
                             ": the folder " + home.file("shared/_platform-playbook") +
                             " on its path is writable by group or others and not sticky\n");
  EXPECT_FALSE(fs::exists(installDir() + "/docs/_platform-playbook"));
}

// ---- hostile agent files, interrupted and concurrent runs

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The names in a folder, "" when there is no such folder.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Something that is no regular file, or too large a one, where an agent
// keeps its configuration; and the reason a read of it gives.
struct Hostile {
  const char* kind;
  std::string reason;
  void (*make)(const std::string& path);
};

const Hostile kHostile[] = {
    // A FIFO with no writer would block a plain open for ever.
    {"fifo", "not a regular file", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"link to a fifo", "not a regular file",
     [](const std::string& p) {
       ASSERT_EQ(::mkfifo((p + ".pipe").c_str(), 0600), 0);
       ASSERT_EQ(::symlink((p + ".pipe").c_str(), p.c_str()), 0);
     }},
    {"folder", "Is a directory", [](const std::string& p) { fs::create_directories(p); }},
    {"sparse file past the bound", "file is larger than 64 MiB",
     [](const std::string& p) {
       std::ofstream(p) << "";
       ASSERT_EQ(::truncate(p.c_str(), (off_t(64) << 20) + 1), 0);
     }},
};

TEST_F(LifecycleTest, AgentFilesThatAreNoRegularFileOrTooLargeAreRefusedByNameWithNothingWritten) {
  layInstall(installDir());
  for (const Hostile& h : kHostile) {
    for (const std::string& agent : allAgents()) {
      const std::string path = agentConfigPath(agent, home.path());
      const std::string folder = fs::path(path).parent_path().string();
      fs::create_directories(folder);
      const std::set<std::string> before = namesIn(folder);
      h.make(path);
      const std::set<std::string> made = namesIn(folder);
      const std::string error =
          std::string(agent == "codex" ? "read config " : "read JSON config ") + path + ": " + h.reason;
      const std::string label = agent + " " + h.kind;

      Outcome reg = Register(opts({agent}));
      ASSERT_TRUE(reg.error) << label;
      EXPECT_EQ(reg.error.message(), error) << label;
      EXPECT_EQ(reg.report.Agents->at(agent).status, "error") << label;
      Outcome inst = Install(opts({agent}));
      ASSERT_TRUE(inst.error) << label;
      EXPECT_EQ(inst.error.message(), error +
                                          "; the earlier MCP server program, docs, OpenAPI document and manifest in " +
                                          installDir() + " were put back; no agent file was changed")
          << label;
      Outcome doc = Doctor(opts({agent}));
      EXPECT_FALSE(doc.error) << label;
      EXPECT_EQ(doc.report.Status, "registration_incomplete") << label;
      EXPECT_EQ(doc.report.Agents->at(agent).message, error) << label;
      Outcome un = Uninstall(opts());
      ASSERT_TRUE(un.error) << label;
      EXPECT_EQ(un.error.message(), error) << label;
      EXPECT_TRUE(fs::exists(installDir() + "/ks")) << label;

      // No backup, no temporary, and the thing itself as it was.
      EXPECT_EQ(namesIn(folder), made) << label;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0) << label;
      EXPECT_EQ(S_ISFIFO(st.st_mode), h.reason == "not a regular file") << label;
      fs::remove_all(path);
      fs::remove_all(path + ".pipe");
      EXPECT_EQ(namesIn(folder), before) << label;
    }
  }
}

// Every entry below `root` (links not followed): its mode, owner, and what
// it holds or where it leads.
std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(p).string();
    if (S_ISREG(st.st_mode)) what += " " + test::readFile(p);
    tree[p] = what;
  }
  return tree;
}

// What `run` gives when this user cannot write past a folder's modes: as
// another user when the test runs as root (who may write anywhere), the
// files below `tree` handed to that user first. None when that fails.
std::optional<std::string> runUnprivileged(const std::string& tree, const std::function<std::string()>& run) {
  if (::geteuid() != 0) return run();
  for (const auto& e : fs::recursive_directory_iterator(tree))
    if (::lchown(e.path().c_str(), test::kOtherUser, test::kOtherUser) != 0) return std::nullopt;
  if (::lchown(tree.c_str(), test::kOtherUser, test::kOtherUser) != 0) return std::nullopt;
  return test::outputAs(test::kOtherUser, run);
}

// OpenCode passes over a file of its that the user cannot read as if it
// were not there, and so does Claude Code over a project's .mcp.json,
// starting the server the others set: ours in the file ks writes stays
// registered. Run as another user when the test runs as root (who reads
// every file).
TEST(DoctorJudges, AFileTheUserCannotReadThatTheAgentPassesOver) {
  struct Case {
    std::string name;
    std::string agent;
    // Below the temporary folder: the file that cannot be read.
    std::string unreadable;
    std::map<std::string, std::string> vars;
    // Where ours is copied to, below the temporary folder, from the file ks
    // writes.
    std::string ours = {};
    // The verdict, where it is not "registered": "-" is that the agent
    // finds no kestrova there.
    std::string judged = "registered";
  } cases[] = {
      {"the file OPENCODE_CONFIG names", "opencode", "elsewhere.json", {{"OPENCODE_CONFIG", "elsewhere.json"}}},
      {"the global folder's opencode.jsonc",
       "opencode",
       "xdg/opencode/opencode.jsonc",
       {{"XDG_CONFIG_HOME", "xdg"}},
       "xdg/opencode/opencode.json"},
      {"the working folder's opencode.json", "opencode", "home/proj/opencode.json", {}},
      {"the .opencode folder's", "opencode", "home/proj/.opencode/opencode.jsonc", {}},
      {"the file of OPENCODE_CONFIG_DIR", "opencode", "dir/opencode.json", {{"OPENCODE_CONFIG_DIR", "dir"}}},
      {"Claude Code's project .mcp.json", "claude", "home/proj/.mcp.json", {}},
      // Where that file is the one the agent reads its servers from, it
      // starts none.
      {"the .claude.json of CLAUDE_CONFIG_DIR", "claude", "cc/.claude.json", {{"CLAUDE_CONFIG_DIR", "cc"}}, "", "-"},
  };
  const bool asRoot = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir t;
    ::chmod(t.path().c_str(), 0755);
    const std::string home = t.file("home");
    fs::create_directories(home + "/proj");
    layInstall(home + "/.kestrova/mcp");
    ::chmod((home + "/.kestrova/mcp/ks").c_str(), 0755);
    LifecycleOptions o;
    o.Agents = {c.agent};
    o.Home = home;
    o.ProfileName = "prod";
    std::map<std::string, std::string> vars = {{"HOME", home},
                                               {"PATH", "/usr/bin:/bin"},
                                               {"OPENCODE_TEST_MANAGED_CONFIG_DIR", t.file("managed")}};
    for (const auto& [name, value] : c.vars) vars[name] = t.file(value);
    o.Environment = Env::fromMap(vars, home + "/proj");
    ASSERT_FALSE(Register(o).error);
    if (!c.ours.empty()) t.write(c.ours, test::readFile(home + "/.config/opencode/opencode.json"));
    const std::string file =
        t.write(c.unreadable, c.agent == "claude" ? R"({"mcpServers": {"kestrova": {"command": "/bin/true"}}})"
                                                  : R"({"mcp": {"kestrova": {"enabled": false}}})");
    if (asRoot) {
      for (const auto& e : fs::recursive_directory_iterator(home))
        ASSERT_EQ(::lchown(e.path().c_str(), test::kOtherUser, test::kOtherUser), 0);
      ASSERT_EQ(::lchown(home.c_str(), test::kOtherUser, test::kOtherUser), 0);
      ASSERT_EQ(::lchown(file.c_str(), 0, 0), 0);
      ::chmod(file.c_str(), 0600);
    } else {
      ::chmod(file.c_str(), 0);
    }
    const auto judged = [&] {
      Outcome d = Doctor(o);
      if (d.error) return "error: " + d.error.message();
      const AgentReport& rep = d.report.Agents->at(c.agent);
      return rep.status + (rep.message.empty() ? "" : ": " + rep.message);
    };
    const std::optional<std::string> got = asRoot ? test::outputAs(test::kOtherUser, judged) : judged();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.judged == "-"
                        ? "not_registered: CLAUDE_CONFIG_DIR is set, so Claude Code reads " + file + ", not " + home +
                              "/.claude.json, and that file sets no mcpServers.kestrova, "
                              "so Claude Code run in " +
                              home + "/proj starts no kestrova"
                        : c.judged);
    ::chmod(file.c_str(), 0600);
  }
}

// An update whose agents' step fails, on an agent's file or folder made
// read-only, puts the earlier program, docs tree, OpenAPI copy and manifest
// back byte for byte, and its error names every agent file it had already
// changed (one rewritten with the bytes it held is no change).
TEST_F(LifecycleTest, AnUpdateWhoseAgentsFailPutsBackTheEarlierInstallAndNamesTheFilesItChanged) {
  struct Case {
    std::string name, readOnly;  // relative to the home
    Agents agents;               // of the update, in the order visited
    std::string profile;         // of the update ("prod": what the install wrote)
    std::string failure;         // the agent's error, "<home>" for the home
    std::vector<std::string> changed;
  };
  const std::string denied = ": permission denied";
  const std::vector<Case> cases = {
      {".claude.json read-only",
       ".claude.json",
       {},
       "dev",
       "write config <home>/.claude.json: Permission denied",
       {".codex/config.toml"}},
      {".claude.json read-only, the file before it as it was",
       ".claude.json",
       {"opencode", "claude"},
       "prod",
       "write config <home>/.claude.json: Permission denied",
       {}},
      {".codex/config.toml read-only",
       ".codex/config.toml",
       {},
       "dev",
       "write config <home>/.codex/config.toml: Permission denied",
       {}},
      {".codex read-only",
       ".codex",
       {},
       "dev",
       "write backup <home>/.codex/config.toml.ks-backup: create <home>/.codex/config.toml.ks-backup" + denied,
       {}},
      {".config/opencode read-only",
       ".config/opencode",
       {},
       "dev",
       "write backup <home>/.config/opencode/opencode.json.ks-backup: create "
       "<home>/.config/opencode/opencode.json.ks-backup" +
           denied,
       {".codex/config.toml", ".claude.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir fresh;
    const std::string h = fresh.path();
    auto executable = [&](const std::string& rel, const std::string& body) {
      const std::string p = fresh.write(rel, "#!/bin/sh\necho " + body + "\n");
      ::chmod(p.c_str(), 0755);
      return p;
    };
    const std::string v1 = executable("src/v1/ks", "v1");
    const std::string v2 = executable("src/v2/ks", "v2");
    fresh.write("src/docs/_ks-cli/llms.txt", "guide one");
    fresh.write("src/docs/_ks-cli/index.html", "<p>one</p>");
    fresh.write("src/docs/_ks-cli/manifest.json", "{}");
    const std::string api = fresh.write("src/openapi.json", R"({"paths": {"/api/one": {}}})");
    LifecycleOptions o;
    o.Home = h;
    o.Server = v1;
    o.ProfileName = "prod";
    o.Environment = Env::fromMap(
        {{"HOME", h}, {"KS_CLI_DOCS_ROOT", fresh.file("src/docs")}, {"KS_WORKFLOW_SERVICE_OPENAPI", api}}, h);
    const std::string dir = h + "/.kestrova/mcp";

    const std::optional<std::string> installed = runUnprivileged(h, [&] {
      const Outcome r = Install(o);
      if (r.error) return r.error.message();
      return std::string(::chmod((h + "/" + c.readOnly).c_str(), 0500) == 0 ? "" : "chmod failed");
    });
    ASSERT_EQ(installed, std::optional<std::string>(""));
    const std::map<std::string, std::string> earlier = treeOf(dir);
    ASSERT_EQ(earlier.count(dir + "/ks"), 1u);
    ASSERT_EQ(earlier.count(dir + "/docs/workflow_service_openapi.json"), 1u);
    std::map<std::string, std::string> agentFiles;
    for (const std::string& agent : allAgents()) agentFiles[agent] = test::readFile(agentConfigPath(agent, h));

    // The update brings other bytes for every piece.
    fresh.write("src/docs/_ks-cli/llms.txt", "guide two");
    fresh.write("src/openapi.json", R"({"paths": {"/api/two": {}}})");
    o.Server = v2;
    o.ProfileName = c.profile;
    o.Agents = c.agents;
    const std::optional<std::string> updated = runUnprivileged(h, [&] {
      const Outcome r = Install(o);
      return encoded(r.report) + r.error.message();
    });
    ASSERT_TRUE(updated.has_value());
    std::string want = c.failure;
    for (size_t at; (at = want.find("<home>")) != std::string::npos;) want.replace(at, 6, h);
    want += "; the earlier MCP server program, docs, OpenAPI document and manifest in " + dir + " were put back";
    std::string changed;
    for (const std::string& rel : c.changed) {
      if (!changed.empty()) changed += &rel == &c.changed.back() ? " and " : ", ";
      changed += h + "/" + rel;
    }
    want += changed.empty() ? "; no agent file was changed" : "; agent files already changed: " + changed;
    EXPECT_EQ(*updated, encoded(Report{}) + want);
    EXPECT_EQ(treeOf(dir), earlier) << "the earlier install byte for byte, and nothing aside left";
    for (const std::string& agent : allAgents()) {
      const std::string path = agentConfigPath(agent, h);
      const bool named = std::find(c.changed.begin(), c.changed.end(), path.substr(h.size() + 1)) != c.changed.end();
      EXPECT_EQ(test::readFile(path) != agentFiles[agent], named) << path;
    }
    static_cast<void>(::chmod((h + "/" + c.readOnly).c_str(), 0700));
  }
}

// A first install whose agents' step fails has no earlier pieces to put
// back: what it laid goes again while no agent file names it, and stays for
// those that already do.
TEST_F(LifecycleTest, AFirstInstallWhoseAgentsFailKeepsItsFilesOnlyForTheAgentFilesItChanged) {
  home.write(".claude.json", "{");
  Outcome r = Install(opts({"claude"}));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.message().rfind("parse JSON config " + claude(), 0), 0u) << r.error.message();
  EXPECT_NE(r.error.message().find("; the new MCP server files in " + installDir() +
                                   " were taken away again; no agent file was changed"),
            std::string::npos)
      << r.error.message();
  EXPECT_EQ(namesIn(installDir()), std::set<std::string>{});

  r = Install(opts());
  ASSERT_TRUE(r.error);
  const std::string tail = "; the new MCP server files in " + installDir() +
                           " stay, as the agent files changed start them; agent files already changed: " + codex();
  EXPECT_EQ(r.error.message().substr(r.error.message().size() - std::min(r.error.message().size(), tail.size())), tail)
      << r.error.message();
  EXPECT_EQ(r.error.message().find("taken away"), std::string::npos) << r.error.message();
  EXPECT_EQ(namesIn(installDir()), (std::set<std::string>{"docs", "ks", "manifest.json"}));
}

TEST_F(LifecycleTest, AClaudeFileThatWasAFolderStillGetsItsBackupWhenItBecomesAFile) {
  fs::create_directories(claude());
  ASSERT_TRUE(Register(opts({"claude"})).error);
  EXPECT_FALSE(fs::exists(claude() + ".ks-backup"));
  fs::remove(claude());
  const std::string mine = "{\"theme\": \"dark\"}\n";
  home.write(".claude.json", mine);
  ASSERT_FALSE(Register(opts({"claude"})).error);
  EXPECT_EQ(test::readFile(claude() + ".ks-backup"), mine);
  EXPECT_EQ(strictJSON(claude()).getString("theme"), "dark");
}

TEST_F(LifecycleTest, ARewriteKeepsEachFilesOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  home.write(".codex/config.toml", "model = \"o3\"\n");
  home.write(".claude.json", "{}");
  home.write(".config/opencode/opencode.json", "{}");
  for (const std::string& agent : allAgents()) {
    const std::string path = agentConfigPath(agent, home.path());
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  }
  ASSERT_FALSE(Register(opts()).error);
  ASSERT_FALSE(Uninstall(opts({"claude"})).error);
  for (const std::string& agent : allAgents()) {
    const std::string path = agentConfigPath(agent, home.path());
    for (const std::string& file : {path, path + ".ks-backup"}) {
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_uid, 1234u) << file;
      EXPECT_EQ(st.st_gid, 5678u) << file;
    }
    EXPECT_EQ(modeOf(path), 0640u) << path;
  }
  EXPECT_TRUE(inspectCodex(home.path(), server, "prod").registered);
}

TEST_F(LifecycleTest, AnOwnerThatCannotBeKeptLeavesTheFileUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  // Another user's file that we may write but not give back to them, in
  // our own home.
  ASSERT_EQ(::chown(home.path().c_str(), 4321, 4321), 0);
  const std::string original = "{\"theme\": \"dark\"}";
  home.write(".claude.json", original);
  ASSERT_EQ(::chown(claude().c_str(), 1234, 1234), 0);
  ASSERT_EQ(::chmod(claude().c_str(), 0666), 0);
  const std::optional<std::string> msg =
      test::outputAs(4321, [&] { return registerClaude(home.path(), server, "prod").error.message(); });
  ASSERT_TRUE(msg.has_value());
  const std::string backup = claude() + ".ks-backup";
  EXPECT_EQ(*msg, "write backup " + backup + ": keep owner 1234:1234 of " + backup + ": operation not permitted");
  EXPECT_EQ(test::readFile(claude()), original);
  EXPECT_EQ(namesIn(home.path()), (std::set<std::string>{".claude.json", "bin"}));
}

// A second process holding the lock of `path` (a folder or a file) until
// told to go; with `uid` set it drops to that user first.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path, uid_t uid = 0) {
    EXPECT_EQ(::pipe(held_), 0);
    EXPECT_EQ(::pipe(go_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(held_[0]);
      ::close(go_[1]);
      if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(5);
      int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
      char c = 'x';
      if (::write(held_[1], &c, 1) != 1) ::_exit(3);
      ssize_t n = ::read(go_[0], &c, 1);  // EOF when the parent lets go
      ::_exit(n < 0 ? 4 : 0);
    }
    ::close(held_[1]);
    ::close(go_[0]);
    char c;
    EXPECT_EQ(::read(held_[0], &c, 1), 1);
    ::close(held_[0]);
  }
  void release() {
    if (pid_ <= 0) return;
    ::close(go_[1]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  ~LockHolder() { release(); }

 private:
  int held_[2], go_[2];
  pid_t pid_ = 0;
};

TEST_F(LifecycleTest, ASecondRunWaitsForTheLockAndThenDoesItsWholeWork) {
  // The run's lock is a private file of ours below the home folder.
  const std::string lock = home.file(".kestrova/mcp.lock");
  fs::create_directories(home.file(".kestrova"));
  ASSERT_FALSE(FolderLocks().AcquireFile(lock));
  LockHolder other(lock);
  Outcome r;
  std::thread run([&] { r = Register(opts()); });
  // Nothing is read or written while the other run holds the lock (the
  // pause only gives the run time to get there; the waiting run polls, so
  // no waiter shows in /proc/locks).
  ::usleep(200 * 1000);
  EXPECT_FALSE(fs::exists(codex()));
  EXPECT_FALSE(fs::exists(claude()));
  other.release();
  run.join();
  ASSERT_FALSE(r.error) << r.error.message();
  for (const auto& [name, rep] : *r.report.Agents) EXPECT_TRUE(rep.registered) << name;
}

// Any user who may open the home folder could hold its lock for ever; the
// run's lock is elsewhere, in a file only this user may open.
TEST_F(LifecycleTest, AnotherUserLockingTheHomeFolderStallsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lock as another user";
  ::chmod(home.path().c_str(), 0755);
  LockHolder attacker(home.path(), 65534);
  Outcome r = Install(opts());
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.report.Status, "installed");
  attacker.release();
}

// Every agent starts the install folder's `ks`: a folder or a `ks` that
// someone else owns or may write is refused by name, the agent files as
// they were.
TEST_F(LifecycleTest, AnInstallFolderOthersCouldChangeIsRefused) {
  const std::string dir = installDir();
  fs::create_directories(dir);
  const std::string why = "it is writable by group or others, who could replace the server every agent starts; run ";
  ::chmod(dir.c_str(), 0777);
  Outcome r = Install(opts());
  EXPECT_EQ(r.error.message(), "refusing MCP install dir " + dir + ": " + why + "chmod go-w " + dir);
  LifecycleOptions byDefault = opts();
  byDefault.Server = "";
  EXPECT_EQ(Register(byDefault).error.message(), r.error.message());
  EXPECT_FALSE(fs::exists(codex()));
  EXPECT_FALSE(fs::exists(claude()));
  EXPECT_FALSE(fs::exists(opencode()));

  ::chmod(dir.c_str(), 0700);
  const std::string binary = home.write(".kestrova/mcp/ks", "#!/bin/sh\nexit 0\n");
  ::chmod(binary.c_str(), 0775);
  EXPECT_EQ(Install(opts()).error.message(),
            "refusing MCP server binary " + binary + ": " + why + "chmod go-w " + binary);
  EXPECT_EQ(Register(byDefault).error.message(),
            "refusing MCP server binary " + binary + ": " + why + "chmod go-w " + binary);
  EXPECT_FALSE(fs::exists(codex()));
  ::chmod(binary.c_str(), 0755);

  if (::geteuid() == 0) {  // only root can hand a folder to another user
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Install(opts()).error.message(), "refusing MCP install dir " + dir + ": it is owned by user " +
                                                   test::userShownAs(test::kOtherUser) +
                                                   ", who could replace the server every agent starts");
    ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
    // A link to a folder of another user is judged by where it leads.
    const std::string theirs = home.file("theirs");
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    LifecycleOptions linked = opts();
    linked.InstallDir = home.file("linked");
    ASSERT_EQ(::symlink(theirs.c_str(), linked.InstallDir.c_str()), 0);
    EXPECT_EQ(Install(linked).error.message().rfind("refusing MCP install dir " + linked.InstallDir +
                                                        ": it is owned by user " + test::userShownAs(test::kOtherUser),
                                                    0),
              0u);
  }
  fs::remove(binary);  // a folder of ours, empty: installed into
  Error ok = Install(opts()).error;
  EXPECT_FALSE(ok) << ok.message();
}

// The folders above the install folder are judged too, up to the root: a
// folder of ours inside a folder that others may write (not sticky) or that
// another user owns can be renamed away and replaced by theirs.
TEST_F(LifecycleTest, AnInstallFolderBelowAFolderOthersCouldChangeIsRefused) {
  const std::string shared = home.file("shared");
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  LifecycleOptions o = opts();
  o.InstallDir = shared + "/mine";
  const std::string refusal = "refusing MCP install dir " + o.InstallDir + ": the folder " + shared +
                              " on its path is writable by group or others and not sticky, who could replace the "
                              "server every agent starts; run chmod go-w " +
                              shared;
  EXPECT_EQ(Install(o).error.message(), refusal);
  LifecycleOptions byDefault = o;
  byDefault.Server = "";
  EXPECT_EQ(Register(byDefault).error.message(), refusal);
  EXPECT_FALSE(fs::exists(o.InstallDir));
  EXPECT_FALSE(fs::exists(codex()));
  EXPECT_FALSE(fs::exists(claude()));

  // Others cannot rename what is ours in a sticky folder.
  ::chmod(shared.c_str(), 01777);
  Outcome r = Install(o);
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.report.Status, "installed");
  if (::geteuid() != 0) return;  // only root can hand a folder to another user
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Install(o).error.message(), "refusing MCP install dir " + o.InstallDir + ": the folder " + shared +
                                            " on its path is owned by user " + test::userShownAs(test::kOtherUser) +
                                            ", who could replace "
                                            "the server every agent starts");
}

// A server named by --server is started as it is, so it is held to the
// install folder's rule, before any file is touched.
TEST_F(LifecycleTest, ARegisteredServerOthersCouldChangeIsRefused) {
  const bool asRoot = ::geteuid() == 0;
  const std::string why = ", who could replace the server every agent starts";
  auto program = [&](const std::string& rel, unsigned mode) {
    const std::string path = home.write(rel, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), mode);
    return path;
  };
  const std::string loose = program("loose/ks", 0777);
  const std::string open = program("open/ks", 0755);
  ::chmod(home.file("open").c_str(), 0777);
  const std::string theirs = program("theirs/ks", 0755);
  const std::string sticky = program("sticky/ks", 0755);
  const std::string link = home.file("sticky/link");
  ASSERT_EQ(::symlink(sticky.c_str(), link.c_str()), 0);
  ::chmod(home.file("sticky").c_str(), 01777);
  if (asRoot) {
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  }
  struct Case {
    std::string server, error;
    bool needsRoot = false;
  } cases[] = {
      {loose, "it is writable by group or others" + why + "; run chmod go-w " + loose},
      {open, "the folder " + home.file("open") + " on its path is writable by group or others and not sticky" + why +
                 "; run chmod go-w " + home.file("open")},
      {theirs, "it is owned by user " + test::userShownAs(test::kOtherUser) + why, true},
      {link,
       "the link " + link + " on its path, in a folder others may write, is owned by user " +
           test::userShownAs(test::kOtherUser) + why,
       true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !asRoot) continue;
    LifecycleOptions o = opts();
    o.Server = c.server;
    EXPECT_EQ(Register(o).error.message(), "refusing MCP server binary " + c.server + ": " + c.error);
    EXPECT_FALSE(fs::exists(codex())) << c.server;
    EXPECT_FALSE(fs::exists(claude())) << c.server;
    EXPECT_FALSE(fs::exists(opencode())) << c.server;
  }
  LifecycleOptions o = opts();
  o.Server = sticky;
  Outcome r = Register(o);
  EXPECT_FALSE(r.error) << r.error.message();
}

// install and update copy their source into the install folder, and every
// agent then starts the copy as this user: a source another user could
// change or swap, through any folder or link on the way, is refused as
// register refuses such a server, however it is named, nothing copied or
// registered.
TEST_F(LifecycleTest, ACopySourceOthersCouldChangeIsRefused) {
  const bool asRoot = ::geteuid() == 0;
  const std::string why = ", who could choose the server every agent starts";
  auto program = [&](const std::string& rel, unsigned mode) {
    const std::string path = home.write(rel, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), mode);
    return path;
  };
  const std::string w777 = home.file("w777");
  const std::string evil = program("w777/evil_ks", 0755);
  ::chmod(w777.c_str(), 0777);
  const std::string loose = program("loose/ks", 0777);
  const std::string theirs = program("theirs/ks", 0755);
  const std::string sticky = program("sticky/ks", 0755);
  const std::string stickyLink = home.file("sticky/link");
  ASSERT_EQ(::symlink(sticky.c_str(), stickyLink.c_str()), 0);
  ::chmod(home.file("sticky").c_str(), 01777);
  const std::string chain = home.file("bin/chain");
  ASSERT_EQ(::symlink("../w777/evil_ks", chain.c_str()), 0);
  const std::string hard = home.file("bin/hard");
  ASSERT_EQ(::link(theirs.c_str(), hard.c_str()), 0);
  if (asRoot) {
    ASSERT_EQ(::chown(w777.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(stickyLink.c_str(), 65534, 65534), 0);
  }
  const std::string w777Fault =
      asRoot ? "the folder " + w777 + " on its path is owned by user " + test::userShownAs(test::kOtherUser) + why
             : "the folder " + w777 + " on its path is writable by group or others and not sticky" + why +
                   "; run chmod go-w " + w777;
  struct Case {
    std::string server, variable, shown, error;  // shown: the source as the refusal names it
    bool needsRoot = false;
  } cases[] = {
      {evil, "", evil, w777Fault},
      {"", evil, evil, w777Fault},
      {"w777/../w777/evil_ks", "", evil, w777Fault},
      {"", "w777/evil_ks", evil, w777Fault},
      {chain, "", chain, w777Fault},
      {loose, "", loose, "it is writable by group or others" + why + "; run chmod go-w " + loose},
      {theirs, "", theirs, "it is owned by user " + test::userShownAs(test::kOtherUser) + why, true},
      {hard, "", hard, "it is owned by user " + test::userShownAs(test::kOtherUser) + why, true},
      {stickyLink, "", stickyLink,
       "the link " + stickyLink + " on its path, in a folder others may write, is owned by user " +
           test::userShownAs(test::kOtherUser) + why,
       true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !asRoot) continue;
    SCOPED_TRACE(c.server + c.variable);
    LifecycleOptions o = opts();
    o.Server = c.server;
    if (!c.variable.empty()) o.Environment = o.Environment.with("KS_MCP_SERVER", c.variable);
    EXPECT_EQ(Install(o).error.message(), "refusing MCP server source " + c.shown + ": " + c.error);
    EXPECT_FALSE(fs::exists(installDir() + "/ks"));
    EXPECT_FALSE(fs::exists(codex()));
    EXPECT_FALSE(fs::exists(claude()));
    EXPECT_FALSE(fs::exists(opencode()));
  }
  // A sticky folder's own file, and one of ours, are copied.
  for (const std::string& source : {sticky, server}) {
    LifecycleOptions o = opts();
    o.Server = source;
    Outcome r = Install(o);
    EXPECT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(test::readFile(installDir() + "/ks"), test::readFile(source));
  }
}

// status and doctor name the server each agent's entry starts when others
// could change it, whichever server the run expected; the report is as it
// was.
TEST_F(LifecycleTest, DoctorWarnsOfAnEntryStartingAServerOthersCouldChange) {
  const std::string shared = home.file("shared");
  LifecycleOptions o = opts();
  o.InstallDir = shared + "/mine";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  ASSERT_FALSE(Install(o).error);
  const std::string ks = o.InstallDir + "/ks";
  LifecycleOptions asked = o;
  asked.Server = "";
  Outcome clean = Doctor(asked);
  EXPECT_EQ(clean.report.Status, "ok");
  EXPECT_EQ(clean.warnings, "");

  ::chmod(shared.c_str(), 0777);
  auto expected = [&](const std::string& reason, const std::string& hint = "") {
    std::string lines;
    for (const char* agent : {"claude", "codex", "opencode"})
      lines += "warning: " + std::string(agent) + " starts MCP server binary " + ks + ": " + reason +
               ", who could replace the server every agent starts" + hint + "\n";
    return lines;
  };
  const std::string open = "the folder " + shared + " on its path is writable by group or others and not sticky";
  Outcome d = Doctor(asked);
  EXPECT_EQ(d.report.Status, "ok");
  EXPECT_EQ(d.warnings, expected(open, "; run chmod go-w " + shared));
  // Asked about the default folder, the entries are not its server; what
  // they start is still named.
  Outcome elsewhere = Doctor(opts());
  EXPECT_EQ(elsewhere.report.Agents->at("claude").status, "not_registered");
  EXPECT_EQ(elsewhere.warnings, d.warnings);
  // Codex's own `codex mcp add kestrova` over the block drops its begin
  // marker; Codex still starts what the table names.
  const std::string block = test::readFile(codex());
  const std::string begin = "# BEGIN Kestrova design-time-agent MCP\n";
  ASSERT_NE(block.find(begin), std::string::npos);
  std::string rewritten = block;
  rewritten.erase(rewritten.find(begin), begin.size());
  home.write(".codex/config.toml", rewritten);
  EXPECT_EQ(Doctor(asked).warnings, d.warnings);
  home.write(".codex/config.toml", block);

  if (::geteuid() != 0) return;
  // The owner of the sticky folder's neighbour swaps our folder for theirs.
  ::chmod(shared.c_str(), 01777);
  fs::rename(o.InstallDir, shared + "/gone");
  layInstall(o.InstallDir);
  ::chmod(ks.c_str(), 0755);
  ASSERT_EQ(::chown(o.InstallDir.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Doctor(asked).warnings, expected("the folder " + o.InstallDir + " on its path is owned by user " +
                                             test::userShownAs(test::kOtherUser)));
}

// The owner of an agent file or folder is named as every message names an
// owner: a uid the user database does not know by its number.
TEST_F(LifecycleTest, AnOwnerWithoutANameIsNamedByNumber) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  uid_t unnamed = 3999999;
  while (::getpwuid(unnamed)) --unnamed;
  const std::string uid = std::to_string(unnamed);
  home.write(".claude.json", "{}");
  fs::create_directories(home.file(".codex"));
  home.write(".codex/config.toml", "");
  ASSERT_EQ(::chown(claude().c_str(), unnamed, unnamed), 0);
  ASSERT_EQ(::chown(home.file(".codex").c_str(), unnamed, unnamed), 0);
  EXPECT_EQ(agentFileOwnerWarnings(opts({"claude", "codex"})),
            "warning: " + claude() + " is owned by user " + uid +
                ", not by you; it says which program claude starts\n" + "warning: " + home.file(".codex") +
                " is owned by user " + uid + ", not by you; it holds the file that says which program codex starts\n");
}

// Every message that names the owner of another user's entry (a server
// source or install folder, a docs root's file or folder, an agent's file or
// the folder it lies in, a profile file, a link on the way) names them one
// way: "owned by user <name>", the user database's name, else the number.
TEST_F(LifecycleTest, EveryMessageNamesAnotherUsersEntryByItsOwnersName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  uid_t unnamed = 3999999;
  while (::getpwuid(unnamed)) --unnamed;
  struct Form {
    std::string name;
    // The message, with the entry it names given to `owner`.
    std::function<std::string(const test::TempDir& t, uid_t owner)> message;
  };
  auto give = [](const std::string& path, uid_t owner) { EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path; };
  const std::vector<Form> forms = {
      {"the server source",
       [&](const test::TempDir& t, uid_t owner) {
         LifecycleOptions o = opts();
         o.Home = t.path();
         o.Server = t.write("src/ks", "#!/bin/sh\n");
         ::chmod(o.Server.c_str(), 0755);
         give(o.Server, owner);
         return Install(o).error.message();
       }},
      {"the folder of the server source",
       [&](const test::TempDir& t, uid_t owner) {
         LifecycleOptions o = opts();
         o.Home = t.path();
         o.Server = t.write("theirs/ks", "#!/bin/sh\n");
         ::chmod(o.Server.c_str(), 0755);
         give(t.file("theirs"), owner);
         return Install(o).error.message();
       }},
      {"the install folder",
       [&](const test::TempDir& t, uid_t owner) {
         LifecycleOptions o = opts();
         o.Home = t.path();
         o.InstallDir = t.file("mcp");
         fs::create_directories(o.InstallDir);
         give(o.InstallDir, owner);
         return Install(o).error.message();
       }},
      {"a docs root's file",
       [&](const test::TempDir& t, uid_t owner) {
         const std::string file = t.write("docs/_ks-cli/llms.txt", "guide");
         give(file, owner);
         std::ostringstream warnings;
         EXPECT_FALSE(config::plantedFileUsable(file, "", warnings));
         return warnings.str();
       }},
      {"a docs root's folder",
       [&](const test::TempDir& t, uid_t owner) {
         const std::string file = t.write("docs/_ks-cli/llms.txt", "guide");
         give(t.file("docs"), owner);
         std::ostringstream warnings;
         EXPECT_FALSE(config::plantedFileUsable(file, "", warnings));
         return warnings.str();
       }},
      {"a link on the way to a docs root",
       [&](const test::TempDir& t, uid_t owner) {
         const std::string file = t.write("real/_ks-cli/llms.txt", "guide");
         fs::create_directories(t.file("sticky"));
         ::chmod(t.file("sticky").c_str(), 01777);
         fs::create_symlink(t.file("real"), t.file("sticky/docs"));
         give(t.file("sticky/docs"), owner);
         std::ostringstream warnings;
         EXPECT_FALSE(config::plantedFileUsable(t.file("sticky/docs/_ks-cli/llms.txt"), "", warnings));
         return warnings.str();
       }},
      {"an agent's file",
       [&](const test::TempDir& t, uid_t owner) {
         const std::string file = t.write(".claude.json", "{}");
         give(file, owner);
         LifecycleOptions o = opts({"claude"});
         o.Home = t.path();
         return agentFileOwnerWarnings(o);
       }},
      {"the folder of an agent's file",
       [&](const test::TempDir& t, uid_t owner) {
         t.write(".codex/config.toml", "");
         give(t.file(".codex"), owner);
         LifecycleOptions o = opts({"codex"});
         o.Home = t.path();
         return Register(o).error.message();
       }},
      {"a profile file",
       [&](const test::TempDir& t, uid_t owner) {
         const std::string file = t.write("p.json", "{}");
         return config::refuseForeignOwner(file, file, file, owner).message();
       }},
  };
  for (const uid_t owner : {test::kOtherUser, unnamed}) {
    const std::string shown = owner == unnamed ? std::to_string(unnamed) : test::userShownAs(owner);
    for (const Form& f : forms) {
      SCOPED_TRACE(f.name + ", owner " + shown);
      test::TempDir t;
      const std::string message = f.message(t, owner);
      const std::string says = "owned by user " + shown;
      const size_t at = message.find(says);
      if (at == std::string::npos) {
        ADD_FAILURE() << message;
        continue;
      }
      const size_t after = at + says.size();
      EXPECT_TRUE(after == message.size() || std::string(",;\n").find(message[after]) != std::string::npos) << message;
      EXPECT_EQ(message.find("uid"), std::string::npos) << message;
    }
  }
}

// Each agent file says which program the agent starts: one another user
// could change is named, with its mode kept.
TEST_F(LifecycleTest, AgentFilesOthersCouldChangeAreNamed) {
  home.write(".claude.json", "{}");
  ::chmod(claude().c_str(), 0666);
  const std::string target = home.write("dots/config.toml", "");
  ::chmod(target.c_str(), 0620);
  fs::create_directories(home.file(".codex"));
  ASSERT_EQ(::symlink("../dots/config.toml", codex().c_str()), 0);
  const std::string own = home.write(".config/opencode/opencode.jsonc", "{}");
  const std::string says = "; it says which program ";
  std::string want = "warning: " + claude() + " is writable by group or others" + says + "claude starts: chmod 600 " +
                     claude() + "\n" + "warning: " + target + ", where " + codex() +
                     " leads, is writable by group or others" + says + "codex starts: chmod 600 " + target + "\n";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    const struct passwd* nobody = ::getpwuid(65534);
    want += "warning: " + own + " is owned by user " + (nobody ? std::string(nobody->pw_name) : "65534") +
            ", not by you" + says + "opencode starts\n";
  }
  EXPECT_EQ(agentFileOwnerWarnings(opts()), want);
  ASSERT_FALSE(Register(opts()).error);
  EXPECT_EQ(agentFileOwnerWarnings(opts()), want);
  EXPECT_EQ(modeOf(claude()), 0666u);
  EXPECT_EQ(modeOf(target), 0620u);
  EXPECT_EQ(agentFileOwnerWarnings(opts({"opencode"})), ::geteuid() == 0 ? want.substr(want.rfind("warning: ")) : "");
  ::chmod(claude().c_str(), 0600);
  ::chmod(target.c_str(), 0600);
  EXPECT_EQ(agentFileOwnerWarnings(opts({"claude", "codex"})), "");

  // The agent's own folders below the home, as the file: one others may
  // write (not sticky) or another user's lets them put their file there.
  ::chmod(home.file(".codex").c_str(), 0777);
  ::chmod(home.file(".config").c_str(), 0770);
  const std::string holds =
      " is writable by group or others and not sticky; it holds the file that says which program ";
  EXPECT_EQ(agentFileOwnerWarnings(opts({"claude", "codex"})),
            "warning: " + home.file(".codex") + holds + "codex starts: chmod go-w " + home.file(".codex") + "\n");
  std::string opencodeWant =
      "warning: " + home.file(".config") + holds + "opencode starts: chmod go-w " + home.file(".config") + "\n";
  if (::geteuid() == 0) {
    ::chmod(home.file(".config").c_str(), 0755);
    ASSERT_EQ(::chown(home.file(".config/opencode").c_str(), 65534, 65534), 0);
    const struct passwd* nobody = ::getpwuid(65534);
    opencodeWant = "warning: " + home.file(".config/opencode") + " is owned by user " +
                   (nobody ? std::string(nobody->pw_name) : "65534") +
                   ", not by you; it holds the file that says which program opencode starts\n" +
                   want.substr(want.rfind("warning: "));
  }
  EXPECT_EQ(agentFileOwnerWarnings(opts({"opencode"})), opencodeWant);
  ::chmod(home.file(".codex").c_str(), 01777);
  EXPECT_EQ(agentFileOwnerWarnings(opts({"codex"})), "");
  // Kept as a link, the folder is named where it leads.
  fs::rename(home.file(".codex"), home.file("dots/codex"));
  ASSERT_EQ(::symlink("dots/codex", home.file(".codex").c_str()), 0);
  ::chmod(home.file("dots/codex").c_str(), 0777);
  const std::string linked = agentFileOwnerWarnings(opts({"codex"}));
  EXPECT_EQ(linked.substr(0, linked.find('\n') + 1), "warning: " + home.file("dots/codex") + ", where " +
                                                         home.file(".codex") + " leads," + holds +
                                                         "codex starts: chmod go-w " + home.file("dots/codex") + "\n");
}

// The entries made, changed or gone between two trees.
std::vector<std::string> changedEntries(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, what] : after)
    if (auto was = before.find(path); was == before.end() || was->second != what) changed.push_back(path);
  for (const auto& [path, what] : before)
    if (!after.count(path)) changed.push_back(path);
  return changed;
}

// Hands `path` to the other user, and with `below` everything in it.
void handOver(const std::string& path, bool below) {
  ASSERT_EQ(::lchown(path.c_str(), test::kOtherUser, test::kOtherUser), 0) << path;
  if (!below) return;
  for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), test::kOtherUser, test::kOtherUser), 0) << it->path();
}

// Another user who may change a folder on the way to an agent's file (the
// home itself, a folder above it, the agent's own folder, one the file or a
// folder of the user's leads through, or any folder others may write), or
// who put a link in a sticky folder on it, chooses which file a change lands
// in: links there to the user's other files, and an empty backup of their
// making beside them. Install, register
// and uninstall are refused before anything is made anywhere, naming the
// folder and why; the status words name it (how the CLI prints them).
TEST(AgentFileWays, AFolderAnotherUserMayChangeOnTheWayRefusesEveryChange) {
  const bool root = ::geteuid() == 0;
  const std::string nobody = test::userShownAs(test::kOtherUser);
  struct Agent {
    const char* name;
    std::string rel;
    std::string content;
  } const agents[] = {
      {"codex", ".codex/config.toml", "# mine\n\n" + codexBlock("/victim/ks", {"mcp"})},
      {"claude", ".claude.json", R"({"mcpServers":{"kestrova":{"command":"/victim/ks","args":["mcp"]}},"mine":1})"},
      {"opencode", ".config/opencode/opencode.json",
       R"({"mcp":{"kestrova":{"type":"local","command":["/victim/ks","mcp"]}},"mine":1})"},
  };
  // What a form laid out: the home to give, the folder at fault, and how
  // the warning names it; no home where the form is another's for the agent.
  struct Laid {
    std::string home, folder, shown;
    // What is at fault: the folder is theirs, others may write it, or it
    // holds their link `link` (others may write it, sticky).
    enum class Fault { Theirs, Open, TheirLink } fault = Fault::Theirs;
    std::string link;
  };
  // `theirs` is the other user's folder (made, handed over by the form),
  // `victim` the user's own file the change must not reach.
  using Lay =
      std::function<Laid(const test::TempDir& t, const Agent& a, const std::string& theirs, const std::string& victim)>;
  auto linkTo = [](const std::string& target, const std::string& at) {
    fs::create_directories(fs::path(at).parent_path());
    fs::create_symlink(target, at);
  };
  auto plantBackup = [](const std::string& file) {
    const std::string backup = file + ".ks-backup";
    std::ofstream(backup).close();
    ::chmod(backup.c_str(), 0666);
  };
  auto firstPart = [](const std::string& rel) { return rel.substr(0, rel.find('/')); };
  struct Form {
    const char* name;
    bool needsRoot;
    Lay lay;
  } const forms[] = {
      {"the home is theirs", true,
       [&](const test::TempDir&, const Agent& a, const std::string& theirs, const std::string& victim) {
         linkTo(victim, theirs + "/" + a.rel);
         plantBackup(theirs + "/" + a.rel);
         handOver(theirs, true);
         return Laid{theirs, theirs, theirs, Laid::Fault::Theirs, {}};
       }},
      {"a folder above the home is theirs", true,
       [&](const test::TempDir&, const Agent& a, const std::string& theirs, const std::string&) {
         const std::string home = theirs + "/home";
         fs::create_directories(fs::path(home + "/" + a.rel).parent_path());
         std::ofstream(home + "/" + a.rel) << a.content;
         handOver(theirs, false);
         return Laid{home, theirs, theirs, Laid::Fault::Theirs, {}};
       }},
      {"the agent's own folder is theirs", true,
       [&](const test::TempDir& t, const Agent& a, const std::string&, const std::string& victim) {
         // Claude Code's own folder is the home: the first form.
         if (a.rel.find('/') == std::string::npos) return Laid{};
         const std::string home = t.file("home"), folder = home + "/" + fs::path(a.rel).parent_path().string();
         linkTo(victim, home + "/" + a.rel);
         plantBackup(home + "/" + a.rel);
         handOver(folder, true);
         return Laid{home, folder, folder, Laid::Fault::Theirs, {}};
       }},
      {"the agent's file links into their folder", true,
       [&](const test::TempDir& t, const Agent& a, const std::string& theirs, const std::string& victim) {
         const std::string home = t.file("home"), hop = theirs + "/" + std::string(a.name) + ".hop";
         linkTo(victim, hop);
         linkTo(hop, home + "/" + a.rel);
         handOver(theirs, true);
         return Laid{home,
                     theirs,
                     theirs + ", on the way to where " + home + "/" + a.rel + " leads,",
                     Laid::Fault::Theirs,
                     {}};
       }},
      {"a folder of the user's links into theirs", true,
       [&](const test::TempDir& t, const Agent& a, const std::string& theirs, const std::string& victim) {
         // ~/.codex -> <theirs>/.codex; the home itself for Claude Code.
         const std::string home = t.file("home");
         const bool inHome = a.rel.find('/') == std::string::npos;
         const std::string link = inHome ? home : home + "/" + firstPart(a.rel);
         linkTo(inHome ? theirs : theirs + "/" + firstPart(a.rel), link);
         linkTo(victim, theirs + "/" + a.rel);
         plantBackup(theirs + "/" + a.rel);
         handOver(theirs, true);
         return Laid{home,
                     theirs,
                     theirs + (inHome ? ", where " + link + " leads," : ", on the way to where " + link + " leads,"),
                     Laid::Fault::Theirs,
                     {}};
       }},
      {"a folder on the way others may write", false,
       [&](const test::TempDir& t, const Agent& a, const std::string&, const std::string&) {
         const std::string home = t.file("open");
         fs::create_directories(fs::path(home + "/" + a.rel).parent_path());
         std::ofstream(home + "/" + a.rel) << a.content;
         ::chmod(home.c_str(), 0777);
         return Laid{home, home, home, Laid::Fault::Open, {}};
       }},
      {"their link in a sticky folder on the way", true,
       [&](const test::TempDir& t, const Agent& a, const std::string&, const std::string& victim) {
         const std::string home = t.file("home"), file = home + "/" + a.rel;
         const std::string folder = fs::path(file).parent_path().string();
         linkTo(victim, file);
         plantBackup(file);
         handOver(file, false);
         handOver(file + ".ks-backup", false);
         ::chmod(folder.c_str(), 01777);
         return Laid{home, folder, folder, Laid::Fault::TheirLink, file};
       }},
  };
  int laidOut = 0;
  for (const Form& form : forms) {
    if (form.needsRoot && !root) continue;
    for (const Agent& a : agents) {
      SCOPED_TRACE(std::string(form.name) + ", " + a.name);
      test::TempDir t;
      const std::string victim = t.write("victim/.config/app/" + fs::path(a.rel).filename().string(), a.content);
      const std::string theirs = t.file("shared/hm");
      fs::create_directories(theirs);
      const Laid laid = form.lay(t, a, theirs, victim);
      if (laid.home.empty()) continue;
      ++laidOut;
      ::chmod(theirs.c_str(), 0755);
      const std::string server = t.write("bin/ks", "#!/bin/sh\nexit 0\n");
      ::chmod(server.c_str(), 0755);
      LifecycleOptions o;
      o.Agents = {a.name};
      o.Home = laid.home;
      o.InstallDir = t.file("inst");
      o.Server = server;
      o.ProfileName = "prod";
      o.Environment = Env::fromMap({{"HOME", laid.home}}, t.path());
      const std::string path = agentConfigPath(a.name, laid.home);
      const std::string says = "the file that says which program " + std::string(a.name) + " starts";
      const std::string theirLink = "the symbolic link " + laid.link + " is owned by user " + nobody +
                                    ", not by you or the owner of " + laid.folder;
      std::string refusal = "write config " + path + ": ", warning = "warning: ";
      switch (laid.fault) {
        case Laid::Fault::Theirs:
          refusal += "the folder " + laid.folder + " on its path is owned by user " + nobody +
                     ", not by you, who could choose which of your files the change lands in; nothing was changed";
          warning += laid.shown + " is owned by user " + nobody + ", not by you; it holds " + says;
          break;
        case Laid::Fault::Open:
          refusal += "the folder " + laid.folder +
                     " on its path is writable by group or others and not sticky, so another user could choose "
                     "which of your files the change lands in; nothing was changed; run chmod go-w " +
                     laid.folder;
          warning += laid.shown + " is writable by group or others and not sticky; it holds " + says + ": chmod go-w " +
                     laid.folder;
          break;
        case Laid::Fault::TheirLink:
          refusal += theirLink + "; nothing was changed";
          warning += theirLink + "; it leads to " + says;
          break;
      }
      const auto before = treeOf(t.path());
      for (Outcome (*change)(const LifecycleOptions&) : {Install, Register, Uninstall}) {
        const Outcome r = change(o);
        EXPECT_EQ(r.error.message(), refusal);
        if (r.report.Agents && !r.report.Agents->empty()) {
          EXPECT_EQ(r.report.Agents->at(a.name).status, "error");
          EXPECT_EQ(r.report.Agents->at(a.name).configPath, path);
        }
        EXPECT_EQ(changedEntries(before, treeOf(t.path())), std::vector<std::string>{});
      }
      EXPECT_EQ(agentFileOwnerWarnings(o), warning + "\n");
      EXPECT_FALSE(Doctor(o).error);
      EXPECT_EQ(changedEntries(before, treeOf(t.path())), std::vector<std::string>{});
      EXPECT_EQ(test::readFile(victim), a.content);
      ::chmod(t.file("open").c_str(), 0700);
      ::chmod(fs::path(path).parent_path().c_str(), 0700);
    }
  }
  // Every form, for each agent it applies to (not Claude Code's own folder).
  EXPECT_EQ(laidOut, root ? 20 : 3);
}

// The thread is asleep: blocked on a lock, or pausing between tries.
bool asleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name = stat.rfind(')');
  return name != std::string::npos && stat.size() > name + 2 && stat[name + 2] == 'S';
}

// An uninstall and a register at the same time: the register that waited
// for the uninstall's turn finds the executable gone and registers nothing,
// rather than leaving every agent starting a missing file. The uninstall is
// held amid its work by Claude Code's lock, which the test holds.
TEST_F(LifecycleTest, ARegisterThatWaitedForAnUninstallSeesTheExecutableGone) {
  if (!fs::exists("/proc/self/task")) GTEST_SKIP() << "no /proc to see the wait";
  layInstall(installDir());
  ::chmod((installDir() + "/ks").c_str(), 0755);
  LifecycleOptions o = opts();
  o.Server = "";
  ASSERT_FALSE(Register(o).error);
  const std::string lock = claude() + ".lock";
  ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0);

  Outcome removed;
  std::thread uninstall([&] { removed = Uninstall(o); });
  // Past Codex, so holding its turn and waiting for Claude Code's lock.
  bool atClaude = false;
  for (int i = 0; i < 20000 && !atClaude; ++i) {
    atClaude = !hasManagedBlock(test::readFile(codex()));
    if (!atClaude) ::usleep(1000);
  }
  EXPECT_TRUE(atClaude);
  Outcome registered;
  std::atomic<pid_t> tid{0};
  std::thread reg([&] {
    tid = pid_t(::syscall(SYS_gettid));
    registered = Register(o);
  });
  bool waiting = false;
  for (int i = 0; i < 20000 && !waiting; ++i) {
    waiting = tid != 0 && asleep(tid);
    if (!waiting) ::usleep(1000);
  }
  EXPECT_TRUE(waiting);
  ::rmdir(lock.c_str());
  uninstall.join();
  reg.join();

  ASSERT_FALSE(removed.error) << removed.error.message();
  EXPECT_FALSE(fs::exists(installDir() + "/ks"));
  ASSERT_TRUE(registered.error);
  EXPECT_EQ(registered.error.message().rfind("ks MCP binary is not installed at " + installDir() + "/ks: ", 0), 0u)
      << registered.error.message();
  EXPECT_EQ(encoded(registered.report), encoded(Report{}));
  const Outcome after = Doctor(o);
  for (const auto& [name, rep] : *after.report.Agents) EXPECT_FALSE(rep.registered) << name;
}

TEST_F(LifecycleTest, ConcurrentInstallsTakeTurnsAndLeaveOneWholeInstall) {
  ASSERT_TRUE(clidocs::Available());
  home.write(".claude.json", "{\"theme\": \"dark\"}");
  std::vector<pid_t> runs;
  for (int i = 0; i < 4; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(Install(opts()).error ? 1 : 0);
    runs.push_back(pid);
  }
  for (pid_t pid : runs) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::set<std::string> want;
  for (const auto& f : clidocs::Files()) want.insert(std::string(f.path));
  std::set<std::string> got;
  for (const auto& e : fs::recursive_directory_iterator(installDir() + "/docs")) {
    if (!e.is_directory()) got.insert(e.path().lexically_relative(installDir() + "/docs").string());
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(namesIn(installDir()), (std::set<std::string>{"docs", "ks", "manifest.json"}));
  EXPECT_EQ(namesIn(home.path()),
            (std::set<std::string>{".claude.json", ".claude.json.ks-backup", ".codex", ".config", ".kestrova", "bin"}));
  EXPECT_EQ(strictJSON(claude()).getString("theme"), "dark");
  EXPECT_EQ(test::readFile(claude() + ".ks-backup"), "{\"theme\": \"dark\"}");
  expectValidTOML(codex());
  LifecycleOptions d = opts();
  d.Server = "";
  EXPECT_EQ(Doctor(d).report.Status, "ok");
}

TEST_F(LifecycleTest, LeftoversOfInterruptedRunsAreClearedAndNeverBlockAnInstall) {
  // What kill -9 leaves: copies of the executable, manifest and OpenAPI
  // temporaries, staging and scratch folders, agent-file temporaries.
  const std::vector<std::string> leftovers = {".kestrova/mcp/.ks.a1B2c3",
                                              ".kestrova/mcp/.ks.Zz9Yy8",
                                              ".kestrova/mcp/.manifest.json.Q1w2E3",
                                              ".kestrova/mcp/.ks-build.abc123/bin/ks",
                                              ".kestrova/mcp/docs.new/index.html",
                                              ".kestrova/mcp/docs.new.R4t5Y6/llms.txt",
                                              ".kestrova/mcp/docs.old.Uu7Ii8/llms.txt",
                                              ".kestrova/mcp/docs/.workflow_service_openapi.json.Oo9Pp0",
                                              ".kestrova/mcp/docs/_ks-cli.new.Aa1Ss2/x",
                                              "..claude.json.Dd3Ff4",
                                              "..claude.json.ks-backup.Gg5Hh6",
                                              ".codex/.config.toml.Jj7Kk8",
                                              ".config/opencode/.opencode.json.Ll9Mm0",
                                              ".kestrova/bin/.ks.Nn1Bb2"};
  // Look-alikes that are not ours stay; those in the install folder are
  // laid only once it is ours (in a folder of nobody's they are foreign).
  const std::vector<std::string> kept = {"..claude.json.bak1", ".codex/.config.toml.bak",
                                         ".config/opencode/.opencode.json.AbCdE"};
  const std::vector<std::string> keptInInstall = {".kestrova/mcp/.ks.toolong1", ".kestrova/mcp/docs.newer",
                                                  ".kestrova/mcp/docs.new.toolong"};
  bool installIsOurs = false;
  auto lay = [&] {
    for (const std::string& rel : leftovers) home.write(rel, "cut");
    for (const std::string& rel : kept) home.write(rel, "mine");
    if (installIsOurs) {
      for (const std::string& rel : keptInInstall) home.write(rel, "mine");
    }
  };
  auto expectCleared = [&](const char* after) {
    for (const std::string& rel : leftovers) EXPECT_FALSE(fs::exists(home.file(rel))) << after << ": " << rel;
    for (const char* rel : {".kestrova/mcp/.ks-build.abc123", ".kestrova/mcp/docs.new"})
      EXPECT_FALSE(fs::exists(home.file(rel))) << after << ": " << rel;
    for (const std::string& rel : kept) EXPECT_EQ(home.read(rel), "mine") << after << ": " << rel;
    if (installIsOurs) {
      for (const std::string& rel : keptInInstall) EXPECT_EQ(home.read(rel), "mine") << after << ": " << rel;
    }
  };
  // An install folder holding nothing but leftovers (as an uninstall of an
  // older release left it) is no foreign folder.
  lay();
  fs::remove_all(home.file(".kestrova/mcp/docs"));
  Outcome first = Install(opts());
  ASSERT_FALSE(first.error) << first.error.message();
  expectCleared("install");

  lay();
  ASSERT_FALSE(Uninstall(opts()).error);
  expectCleared("uninstall");
  EXPECT_EQ(namesIn(installDir()), std::set<std::string>{});
  ASSERT_FALSE(Install(opts()).error);

  installIsOurs = true;
  lay();
  ASSERT_FALSE(Install(opts()).error);  // the update
  expectCleared("update");
  EXPECT_EQ(namesIn(installDir()),
            (std::set<std::string>{".ks.toolong1", "docs", "docs.new.toolong", "docs.newer", "ks", "manifest.json"}));

  // A folder of the user's own keeps its look-alike names: it is refused.
  test::TempDir other;
  other.write("project/notes.md", "mine");
  other.write("project/.ks.a1B2c3", "mine");
  LifecycleOptions o = opts();
  o.InstallDir = other.file("project");
  Outcome refused = Install(o);
  ASSERT_TRUE(refused.error);
  EXPECT_NE(refused.error.message().find("holds no Kestrova manifest"), std::string::npos);
  EXPECT_EQ(other.read("project/.ks.a1B2c3"), "mine");
}


// An agent's own variable may point it at another file than the one below
// Home that every operation uses; only a file that is not the same one,
// however the path is spelled or linked, is named.
TEST_F(LifecycleTest, AgentsThatReadAnotherFileThanTheOneBelowHomeAreNamed) {
  test::TempDir elsewhere;
  fs::create_directories(home.file(".codex"));
  fs::create_directories(home.file(".config"));
  home.write(".codex/config.toml", "");
  elsewhere.write("copy/config.toml", "");  // same content, another file
  fs::create_symlink(home.file(".codex"), elsewhere.file("codex-link"));
  fs::create_symlink(home.path(), elsewhere.file("home-link"));
  // opencode/ is not there yet: the folders it would be made in are compared.
  fs::create_symlink(home.file(".config"), elsewhere.file("config-link"));
  const std::map<std::string, std::pair<std::string, std::string>> agents{
      {"CODEX_HOME", {"codex", codex()}},
      {"CLAUDE_CONFIG_DIR", {"claude", claude()}},
      {"XDG_CONFIG_HOME", {"opencode", opencode()}},
  };
  // A folder others may write, where another user could put the file the
  // agent reads instead.
  const std::string open = elsewhere.file("open");
  fs::create_directories(open);
  ::chmod(open.c_str(), 0777);
  struct Case {
    std::string variable, value;
    std::string reads;      // "" for no warning
    std::string also = "";  // what is said of the way to the file read
  } cases[] = {
      {"CODEX_HOME", open + "/codex", open + "/codex/config.toml",
       "warning: " + open +
           " is writable by group or others and not sticky; it holds the file that says which program codex "
           "starts: chmod go-w " +
           open},
      {"XDG_CONFIG_HOME", open, open + "/opencode/opencode.json",
       "warning: " + open +
           " is writable by group or others and not sticky; it holds the file that says which program opencode "
           "starts: chmod go-w " +
           open},
      {"CODEX_HOME", elsewhere.path(), elsewhere.file("config.toml")},
      {"CODEX_HOME", elsewhere.file("copy"), elsewhere.file("copy/config.toml")},
      {"CODEX_HOME", "rel/./dir/", home.file("rel/dir/config.toml")},  // the working folder is the home
      {"CODEX_HOME", home.file(".codex"), ""},
      {"CODEX_HOME", home.file(".codex") + "/", ""},
      {"CODEX_HOME", home.file("x/../.codex/."), ""},
      {"CODEX_HOME", ".codex", ""},
      {"CODEX_HOME", elsewhere.file("codex-link"), ""},
      {"CODEX_HOME", elsewhere.file("home-link/.codex/"), ""},
      {"CODEX_HOME", "", ""},
      // White space is a folder of that name, read from the working folder.
      {"CODEX_HOME", "  ", home.file("  /config.toml")},
      {"CLAUDE_CONFIG_DIR", elsewhere.path(), elsewhere.file(".claude.json")},
      {"CLAUDE_CONFIG_DIR", home.file(".claude"), home.file(".claude/.claude.json")},
      {"CLAUDE_CONFIG_DIR", home.path() + "//", ""},
      {"CLAUDE_CONFIG_DIR", elsewhere.file("home-link"), ""},  // no .claude.json on either side yet
      {"CLAUDE_CONFIG_DIR", "", ""},
      {"XDG_CONFIG_HOME", elsewhere.path(), elsewhere.file("opencode/opencode.json")},
      {"XDG_CONFIG_HOME", elsewhere.file("home-link"), elsewhere.file("home-link/opencode/opencode.json")},
      {"XDG_CONFIG_HOME", home.file(".config/"), ""},
      {"XDG_CONFIG_HOME", elsewhere.file("config-link"), ""},
      {"XDG_CONFIG_HOME", " ", home.file(" /opencode/opencode.json")},
      {"CLAUDE_CONFIG_DIR", " ", home.file(" /.claude.json")},
  };
  EXPECT_EQ(agentFileWarnings(opts()), "");  // none set
  for (const Case& c : cases) {
    LifecycleOptions o = opts();
    o.Environment = o.Environment.with(c.variable, c.value);
    const auto& [agent, used] = agents.at(c.variable);
    const std::string want = c.reads.empty() ? ""
                                             : "warning: " + c.variable + " is set, so " + agent + " reads " + c.reads +
                                                   ", not " + used + "\n" + (c.also.empty() ? "" : c.also + "\n");
    // The way to the file read instead is the owner rule's to judge, as
    // every other file the agent reads.
    EXPECT_EQ(agentFileWarnings(o) + agentFileOwnerWarnings(o), want) << c.variable << "=" << c.value;
  }

  // The chosen agents only, in the report's order; the path ks uses as it
  // is built, compared in its normal form.
  LifecycleOptions o = opts({"opencode,codex"});
  o.Home = home.path() + "/sub/..";
  o.Environment = o.Environment.with("XDG_CONFIG_HOME", "/x").with("CODEX_HOME", "/c").with("CLAUDE_CONFIG_DIR", "/d");
  EXPECT_EQ(agentFileWarnings(o), "warning: CODEX_HOME is set, so codex reads /c/config.toml, not " + home.path() +
                                      "/sub/../.codex/config.toml\n"
                                      "warning: XDG_CONFIG_HOME is set, so opencode reads /x/opencode/opencode.json, "
                                      "not " +
                                      home.path() + "/sub/../.config/opencode/opencode.json\n");
  o.Agents = {};
  o.Environment = o.Environment.with("XDG_CONFIG_HOME", home.file(".config")).with("CODEX_HOME", home.file(".codex"));
  EXPECT_EQ(agentFileWarnings(o), "warning: CLAUDE_CONFIG_DIR is set, so claude reads /d/.claude.json, not " +
                                      home.path() + "/sub/../.claude.json\n");
  // The environment is outside input: its controls are shown, not sent.
  o.Environment = o.Environment.with("CLAUDE_CONFIG_DIR", "/d\n\x1b[2J");
  EXPECT_EQ(agentFileWarnings(o),
            "warning: CLAUDE_CONFIG_DIR is set, so claude reads /d\\n\\x1b[2J/.claude.json, not " + home.path() +
                "/sub/../.claude.json\n");
  // Options that do not normalise name no file.
  o.Agents = {"vim"};
  EXPECT_EQ(agentFileWarnings(o), "");
}

// Claude Code reads .config.json in its configuration folder, where that is
// there, instead of the file its variable or Home would give.
TEST_F(LifecycleTest, ClaudesOlderFileInItsFolderIsNamedWhereItIsThere) {
  test::TempDir elsewhere;
  const LifecycleOptions claudeOnly = opts({"claude"});
  auto with = [&](const std::string& dir) {
    LifecycleOptions o = claudeOnly;
    o.Environment = o.Environment.with("CLAUDE_CONFIG_DIR", dir);
    return o;
  };
  // Below Home, and only there: no variable is set.
  const std::string older = home.write(".claude/.config.json", "{}");
  EXPECT_EQ(agentFileWarnings(claudeOnly),
            "warning: " + older + " exists, so claude reads " + older + ", not " + claude() + "\n");
  // The variable's folder is the one that counts once it is set.
  EXPECT_EQ(agentFileWarnings(with(elsewhere.path())), "warning: CLAUDE_CONFIG_DIR is set, so claude reads " +
                                                           elsewhere.file(".claude.json") + ", not " + claude() + "\n");
  const std::string there = elsewhere.write(".config.json", "{}");
  EXPECT_EQ(agentFileWarnings(with(elsewhere.path())), "warning: CLAUDE_CONFIG_DIR is set and " + there +
                                                           " exists, so claude reads " + there + ", not " + claude() +
                                                           "\n");
  EXPECT_EQ(agentFileWarnings(with("")),
            "warning: " + older + " exists, so claude reads " + older + ", not " + claude() + "\n");
  // A link to the file ks writes is that file.
  fs::remove(older);
  home.write(".claude.json", "{}");
  fs::create_symlink(claude(), older);
  EXPECT_EQ(agentFileWarnings(claudeOnly), "");
  fs::remove(older);
  EXPECT_EQ(agentFileWarnings(claudeOnly), "");
}

// OpenCode's own opencode.jsonc beside the file ks writes wins where both
// set something: named for every run that chooses OpenCode and reads that
// folder, and left as it was.
TEST_F(LifecycleTest, OpenCodesOwnFileBesideOursIsNamed) {
  const std::string own =
      home.write(".config/opencode/opencode.jsonc", "{\"mcp\": {\"kestrova\": {\"enabled\": false}}}");
  const std::string line =
      "warning: " + own + " exists, so opencode reads its settings over those of " + opencode() + "\n";
  EXPECT_EQ(agentFileWarnings(opts({"opencode"})), line);
  EXPECT_EQ(agentFileWarnings(opts({"codex", "claude"})), "");
  LifecycleOptions elsewhere = opts({"opencode"});
  elsewhere.Environment = elsewhere.Environment.with("XDG_CONFIG_HOME", home.file("xdg"));
  EXPECT_EQ(agentFileWarnings(elsewhere), "warning: XDG_CONFIG_HOME is set, so opencode reads " +
                                              home.file("xdg/opencode/opencode.json") + ", not " + opencode() + "\n");
  ASSERT_FALSE(Register(opts()).error);
  const Outcome d = Doctor(opts());
  EXPECT_EQ(d.report.Status, "registration_incomplete");
  EXPECT_EQ(d.report.Agents->at("opencode").status, "not_registered");
  ASSERT_FALSE(Uninstall(opts()).error);
  EXPECT_EQ(home.read(".config/opencode/opencode.jsonc"), "{\"mcp\": {\"kestrova\": {\"enabled\": false}}}");
}


// Claude Code run in the working folder starts the kestrova of its project
// (the local scope) over the user's: one there that is not ours is named for
// every run that chooses Claude Code and reads that file, makes doctor say
// not registered, and stays.
TEST_F(LifecycleTest, ClaudesLocalScopeOfTheWorkingFolderIsNamed) {
  ASSERT_FALSE(Register(opts()).error);
  json::Value doc = strictJSON(claude());
  json::Value entry = json::Value::object().set("command", "/bin/false").set("args", json::Value::array());
  doc.set("projects",
          json::Value::object().set(
              home.path(), json::Value::object().set("mcpServers", json::Value::object().set("kestrova", entry))));
  Result<std::string> text = json::encode(doc);
  ASSERT_TRUE(text.ok());
  home.write(".claude.json", *text);
  const std::string line = "warning: " + claude() + " sets another projects." + home.path() +
                           ".mcpServers.kestrova, so Claude Code run in " + home.path() +
                           " starts that server, not mcpServers.kestrova\n";
  EXPECT_EQ(agentFileWarnings(opts({"claude"})), line);
  EXPECT_EQ(agentFileWarnings(opts({"codex", "opencode"})), "");
  LifecycleOptions elsewhere = opts({"claude"});
  elsewhere.Environment = elsewhere.Environment.withCwd(home.file(".kestrova"));
  EXPECT_EQ(agentFileWarnings(elsewhere), "");
  EXPECT_EQ(Doctor(elsewhere).report.Agents->at("claude").status, "registered");
  const Outcome d = Doctor(opts());
  EXPECT_EQ(d.report.Status, "registration_incomplete");
  EXPECT_EQ(d.report.Agents->at("claude").status, "not_registered");
  ASSERT_FALSE(Uninstall(opts()).error);
  EXPECT_EQ(agentFileWarnings(opts({"claude"})), line);
  EXPECT_TRUE(strictJSON(claude()).find("projects")->find(home.path()));
}
}  // namespace
}  // namespace ks::mcplifecycle
