// Codex's plugins, whose MCP servers it starts beside those of its layers
// (as Codex 0.177 was seen to): each installed plugin lies in
// `plugins/cache/<marketplace>/<plugin>/<version>/` of its folder, its
// servers in the `mcpServers` of its manifest (a table of servers, or the
// name of a file of them) or else in its `.mcp.json`.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcplifecycle/agent_places.h"
#include "machine_folders.h"
#include "mcplifecycle/lifecycle.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

// The folder of the plugin plug@local's version 1.0.0 below a Codex folder.
constexpr std::string_view kVersion = "plugins/cache/local/plug/1.0.0";

// `text` with each `from` in it replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// An uninstall keeps the installed program where a plugin's server starts
// it, naming the file and the entry, in every version of every plugin of
// the cache below the folder Codex reads (and below ~/.codex, where
// CODEX_HOME names another): a plugin no layer switches on, or with
// plugins switched off, may start it. A server of another program, a file
// that does not read (Codex starts nothing of it) and a folder without a
// manifest (no plugin to Codex) let it go.
TEST(CodexPlugins, UninstallKeepsTheProgramAPluginsServerStarts) {
  test::TempDir home;
  MachineFolders machine{home.path()};
  const std::string installDir = home.file(".kestrova/mcp");
  const std::string ks = installDir + "/ks";
  const std::string manifest = "{\"name\": \"plug\", \"version\": \"1.0.0\"}\n";
  const std::string ours = "{\"mcpServers\": {\"plugsrv\": {\"command\": \"KS\", \"args\": [\"mcp\"]}}}\n";
  const std::string on = "[plugins.\"plug@local\"]\nenabled = true\n";
  const struct {
    std::string name;
    std::map<std::string, std::string> files;  // below the Codex folder; V: the version's folder
    std::string config = {};                   // the user file
    std::string file = {};                     // the file named; "": the program goes
    std::string entry = "plugsrv";
    std::string may = {};    // why Codex may start it later; "": it starts it now
    bool moved = false;      // CODEX_HOME names another folder
    std::string where = {};  // the Codex folder of the files: "" the one Codex reads
  } cases[] = {
      {"the plugin's .mcp.json", {{"V/.codex-plugin/plugin.json", manifest}, {"V/.mcp.json", ours}}, on, "V/.mcp.json"},
      {"a bare table of servers",
       {{"V/.codex-plugin/plugin.json", manifest}, {"V/.mcp.json", "{\"plugsrv\": {\"command\": \"KS\"}}\n"}},
       on,
       "V/.mcp.json"},
      {"servers in the manifest",
       {{"V/.codex-plugin/plugin.json",
         "{\"name\": \"plug\", \"mcpServers\": {\"plugsrv\": {\"command\": \"KS\", \"args\": [\"mcp\"]}}}\n"},
        {"V/.mcp.json", "{\"mcpServers\": {}}\n"}},
       on,
       "V/.codex-plugin/plugin.json"},
      {"a file the manifest names",
       {{"V/.codex-plugin/plugin.json", "{\"name\": \"plug\", \"mcpServers\": \"./servers/all.json\"}\n"},
        {"V/servers/all.json", ours},
        {"V/.mcp.json", "{\"mcpServers\": {}}\n"}},
       on,
       "V/servers/all.json"},
      {"Claude Code's manifest folder",
       {{"V/.claude-plugin/plugin.json", manifest}, {"V/.mcp.json", ours}},
       on,
       "V/.mcp.json"},
      {"Cursor's manifest folder",
       {{"V/.cursor-plugin/plugin.json", manifest}, {"V/.mcp.json", ours}},
       on,
       "V/.mcp.json"},
      {"a plugin without a manifest", {{"V/.mcp.json", ours}}, on},
      {"switched on by its table alone",
       {{"V/.codex-plugin/plugin.json", manifest}, {"V/.mcp.json", ours}},
       "[plugins.\"plug@local\"]\n",
       "V/.mcp.json"},
      {"switched off",
       {{"V/.codex-plugin/plugin.json", manifest}, {"V/.mcp.json", ours}},
       "[plugins.\"plug@local\"]\nenabled = false\n",
       "V/.mcp.json",
       "plugsrv",
       "Codex starts it once the plugin plug@local is switched on"},
      {"not in the configuration",
       {{"V/.codex-plugin/plugin.json", manifest}, {"V/.mcp.json", ours}},
       "",
       "V/.mcp.json",
       "plugsrv",
       "Codex starts it once the plugin plug@local is switched on"},
      {"plugins switched off",
       {{"V/.codex-plugin/plugin.json", manifest}, {"V/.mcp.json", ours}},
       on + "[features]\nplugins = false\n",
       "V/.mcp.json",
       "plugsrv",
       "Codex starts it once its plugins feature is switched on"},
      {"another version of the plugin",
       {{"plugins/cache/local/plug/0.9.0/.codex-plugin/plugin.json", manifest},
        {"plugins/cache/local/plug/0.9.0/.mcp.json", ours}},
       on,
       "plugins/cache/local/plug/0.9.0/.mcp.json"},
      {"relative to the folder the plugin gives",
       {{"V/.codex-plugin/plugin.json", manifest},
        {"V/.mcp.json",
         "{\"mcpServers\": {\"rel\": {\"command\": \"./ks\", \"cwd\": \"../../../../../../.kestrova/mcp\"}}}\n"}},
       on,
       "V/.mcp.json",
       "rel"},
      {"a shell that starts it",
       {{"V/.codex-plugin/plugin.json", manifest},
        {"V/.mcp.json",
         "{\"mcpServers\": {\"sh\": {\"command\": \"/bin/sh\", \"args\": [\"-c\", \"exec $HOME/.kestrova/mcp/ks "
         "mcp\"]}}}\n"}},
       on,
       "V/.mcp.json",
       "sh"},
      {"the cache of the folder CODEX_HOME names",
       {{"V/.codex-plugin/plugin.json", manifest}, {"V/.mcp.json", ours}},
       on,
       "V/.mcp.json",
       "plugsrv",
       "",
       true},
      {"the cache below ~/.codex, where CODEX_HOME names another",
       {{"V/.codex-plugin/plugin.json", manifest}, {"V/.mcp.json", ours}},
       on,
       "V/.mcp.json",
       "plugsrv",
       "",
       true,
       ".codex"},
      {"another program",
       {{"V/.codex-plugin/plugin.json", manifest},
        {"V/.mcp.json", "{\"mcpServers\": {\"plugsrv\": {\"command\": \"/bin/true\", \"args\": [\"mcp\"]}}}\n"}},
       on},
      {"a file that does not read",
       {{"V/.codex-plugin/plugin.json", manifest}, {"V/.mcp.json", "{\"mcpServers\": {\"plugsrv\": \n"}},
       on},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    fs::create_directories(installDir + "/docs");
    home.write(".kestrova/mcp/ks", "#!/bin/sh\n");
    ::chmod(ks.c_str(), 0755);
    home.write(".kestrova/mcp/manifest.json", "{\"server_name\": \"kestrova\"}\n");
    const std::string read = home.file(c.moved ? "elsewhere" : ".codex");
    const std::string folder = c.where.empty() ? read : home.file(c.where);
    fs::create_directories(read);
    fs::create_directories(folder);
    std::map<std::string, std::string> env{{"HOME", home.path()}};
    if (c.moved) env["CODEX_HOME"] = read;
    home.write(fs::relative(folder + "/config.toml", home.path()).string(), c.config);
    const auto below = [&](const std::string& path) {
      return folder + "/" + (path.starts_with("V/") ? std::string(kVersion) + path.substr(1) : path);
    };
    for (const auto& [path, text] : c.files)
      home.write(fs::relative(below(path), home.path()).string(), replaced(text, "KS", ks));
    LifecycleOptions u;
    u.Home = home.path();
    u.ProfileName = "prod";
    u.Environment = Env::fromMap(env, home.path());
    const Outcome r = Uninstall(u);
    ASSERT_FALSE(r.error) << r.error.message();
    const std::string note = "warning: uninstall read the project files of " + home.path() +
                             ", where it ran, and of no other folder, as the agents keep settings for none; a "
                             "project file in any other folder is not seen\n";
    if (c.file.empty()) {
      EXPECT_EQ(r.warnings, note);
      EXPECT_FALSE(fs::exists(ks));
      continue;
    }
    const std::string starts = c.may.empty() ? "still starts it" : "may start it (" + c.may + ")";
    EXPECT_EQ(r.warnings, note + "warning: kept " + ks + ": the " + c.entry + " entry in " + below(c.file) +
                              ", which ks does not manage, " + starts +
                              "; remove that entry, then run ks mcp uninstall again\n");
    EXPECT_TRUE(fs::exists(ks));
  }
}

}  // namespace
}  // namespace ks::mcplifecycle
