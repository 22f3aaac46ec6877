// Codex's plugins, as Codex 0.177 was seen to read them: each installed
// plugin lies in `plugins/cache/<marketplace>/<plugin>/<version>/` of its
// folder (CODEX_HOME, else ~/.codex), known as a plugin by its manifest
// (`.codex-plugin/plugin.json`, or Claude Code's or Cursor's folder of that
// name), and its servers are the `mcpServers` of that manifest, a table of
// them or the name of a file of them read from the plugin's folder, else
// those of its `.mcp.json`; a file of servers holds them in its
// `mcpServers` or as its whole table. Codex starts them by their own names,
// each `cwd` read from the plugin's folder, where `[plugins."<plugin>@
// <marketplace>"]` of its layers switches the plugin on (its table alone
// does) and `[features] plugins` is not false. A file it cannot read it
// starts none of. Only uninstall reads them: a plugin's server under our
// name counts only where no layer sets mcp_servers.kestrova, which is
// where ks registered none.

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/files.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/places_internal.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

namespace {

// The folders in `dir`, by name.
std::vector<fs::path> foldersIn(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

bool regularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The file that holds a plugin's servers: its manifest's `mcpServers`
// where that is a table of them or names a file, else its `.mcp.json`;
// nullopt for a folder without a manifest, which Codex takes for no
// plugin.
std::optional<std::string> serversFile(const fs::path& plugin) {
  std::optional<fs::path> manifest;
  for (const char* folder : {".codex-plugin", ".claude-plugin", ".cursor-plugin"}) {
    if (regularFile(plugin / folder / "plugin.json")) {
      manifest = plugin / folder / "plugin.json";
      break;
    }
  }
  if (!manifest) return std::nullopt;
  Result<std::string> text = readOptionalFile(manifest->string());
  Result<json::Value> doc = text ? readAgentJSON(manifest->string(), *text, false) : Result<json::Value>(text.error());
  const json::Value* servers = doc ? doc->find("mcpServers") : nullptr;
  if (servers && servers->isObject()) return manifest->string();
  if (servers && servers->isString()) return absPath(servers->str(), plugin.string());
  return (plugin / ".mcp.json").string();
}

}  // namespace

void codexPluginPlaces(PlaceList& out, const std::string& folder, const CodexPluginSwitches& switches,
                       const std::string& cwd) {
  const fs::path cache = fs::path(folder) / "plugins" / "cache";
  for (const fs::path& marketplace : foldersIn(cache)) {
    for (const fs::path& plugin : foldersIn(marketplace)) {
      const std::string name = plugin.filename().string() + "@" + marketplace.filename().string();
      const auto on = switches.plugins.find(name);
      std::string dormant;
      if (switches.feature == false) {
        dormant = "Codex starts it once its plugins feature is switched on";
      } else if (on == switches.plugins.end() || on->second == false) {
        dormant = "Codex starts it once the plugin " + name + " is switched on";
      }
      for (const fs::path& version : foldersIn(plugin)) {
        std::optional<std::string> file = serversFile(version);
        if (!file) continue;
        AgentPlace p{*file, "", cwd, {}};
        p.dormant = dormant;
        p.plugin = version.string();
        out.add(std::move(p));
      }
    }
  }
}

std::vector<RawEntry> codexPluginEntries(const AgentPlace& p) {
  std::vector<RawEntry> out;
  Result<std::string> text = readOptionalFile(p.path);
  Result<json::Value> doc = text ? readAgentJSON(p.path, *text, false) : Result<json::Value>(text.error());
  if (!doc) return out;
  const json::Value* servers = doc->find("mcpServers");
  if (!servers) servers = &*doc;
  if (!servers->isObject()) return out;
  for (const json::Member& m : servers->members()) {
    RawEntry e = jsonEntry("codex", std::string(m.key.view()), m.value);
    const json::Value* cwd = m.value.isObject() ? m.value.find("cwd") : nullptr;
    if (cwd && cwd->isString()) e.cwd = absPath(cwd->str(), p.plugin, PathForm::Joined);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace ks::mcplifecycle
