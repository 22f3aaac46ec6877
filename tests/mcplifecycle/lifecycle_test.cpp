#include "mcplifecycle/lifecycle.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "json/json.h"
#include "mcplifecycle/provision.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

using Agents = std::vector<std::string>;

void expectValidTOML(const std::string& path) {
  std::string cmd = "python3 -c 'import tomllib,sys; tomllib.load(open(sys.argv[1],\"rb\"))' '" + path + "'";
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
  EXPECT_EQ(encoded(r), "{\n  \"status\": \"installed\",\n  \"server_name\": \"kestrova\",\n  \"server_binary\": "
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
  EXPECT_EQ(test::readFile(codex()), "# mine\r\n[mcp_servers.other]\r\ncommand = \"o\"\r\n\n" +
                                         codexBlock(server, {"--profile", "dev", "mcp"}));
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

}  // namespace
}  // namespace ks::mcplifecycle
