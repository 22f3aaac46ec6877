// What the agents' rooms (codex/, claude/, opencode/) share to list their
// places and to judge what an entry starts: the room of one agent holds its
// places, expansions, member tables and checks; the one place list, the one
// judge of what an entry starts and the dispatch over the three agents are
// in agent_places.cpp above them. Not for use outside src/mcplifecycle.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "json/json.h"
#include "mcplifecycle/agent_places.h"

namespace ks::mcplifecycle {

// The working folder as the agents see it (they read the system's own
// working folder, links resolved).
std::string physical(const std::string& path);
// The folder holding the nearest `.git` at or above `dir` (a linked work
// tree's own top too); nullopt outside a work tree.
std::optional<std::filesystem::path> workTreeTop(const std::filesystem::path& dir);
// The folders from `top` down to `dir` (both included), `top` first.
std::vector<std::filesystem::path> foldersDown(const std::filesystem::path& top, const std::filesystem::path& dir);
// A variable the agents take as set: "true" or "1", in any case.
bool truthy(const Env& env, std::string_view name);
// A variable's folder, as the agents read it: an empty value is unset, a
// relative one is read from the working folder.
std::optional<std::string> variableFolder(const Env& env, std::string_view name);

bool isExecutableFile(const std::string& path);
// The texts of a JSON list from `skip` on; nullopt where it is no list of
// texts.
std::optional<std::vector<std::string>> texts(const json::Value* list, size_t skip = 0);
// A JSON entry as Claude Code (`command` a text) or OpenCode (`command` a
// list) spells it.
RawEntry jsonEntry(std::string_view agent, std::string name, const json::Value& v);
// The text of a place: its file (empty when missing) or its own content.
Result<std::string> placeText(const AgentPlace& p);
// A JSON place read as its agent reads it (OpenCode: comments, its
// replacements).
Result<json::Value> readPlaceJSON(std::string_view agent, const AgentPlace& p, const Env& env);

// The documents of the files read so far in one question, by path: Claude
// Code's file is one place per project, and is read and parsed once.
using Documents = std::map<std::string, Result<json::Value>, std::less<>>;
// Every entry of a place, under any name.
Result<std::vector<RawEntry>> placeEntries(std::string_view agent, const AgentPlace& p, const Env& env,
                                           Documents* seen = nullptr);

// The places of one question in the agent's order, each file (and each
// scope of one) listed once, where it first comes. A home whose agents keep
// settings for thousands of projects lists hundreds of thousands of places,
// most of them the same folders above the projects: each is looked up among
// the keys listed so far, not compared with every place before it.
class PlaceList {
 public:
  void add(AgentPlace p) {
    if (!p.content && !keys_.insert(p.path + '\0' + p.scope).second) return;
    places_.push_back(std::move(p));
  }
  std::vector<AgentPlace> take() && { return std::move(places_); }

 private:
  std::vector<AgentPlace> places_;
  std::unordered_set<std::string> keys_;
};

// Whether the entry starts our server with the profile's words, switched on
// and of a form the agent starts.
bool startsOurs(std::string_view agent, const RawEntry& e, const std::string& base, const Env& env,
                const std::string& serverPath, const std::vector<std::string>& args);
// The folder an entry's `cwd` names, where it is not a folder (see
// agent_places.cpp).
std::optional<std::string> missingCwd(const std::optional<std::string>& given, const std::string& base);
// The override of an entry of ours whose `cwd` (set in `from`, as the file
// spells it) is not a folder.
Override cwdOverride(std::string_view agent, const std::string& from, const std::string& key, const std::string& cwd,
                     const std::string& folder);

using TrustLevels = std::map<std::string, std::string, std::less<>>;

// ---- each agent's room: what the common part asks of it

// codex/places.cpp
std::string codexUserFile(const std::string& home, const Env& env);
// What Codex reads of its layers before it looks for a working folder's
// project files: the trust level of each folder, and the names that mark
// a project's top (`project_root_markers`).
struct CodexProjects {
  TrustLevels levels;
  std::vector<std::string> markers;
};
CodexProjects codexProjects(const std::string& home, const Env& env, bool every, const CodexProfile* profile = nullptr);
TrustLevels codexLevels(const std::string& home, const Env& env, bool every, const CodexProfile* profile = nullptr);
void codexProjectPlaces(PlaceList& out, const std::string& cwd, const CodexProjects& projects, bool every);
void codexPlaces(PlaceList& out, const std::string& home, const Env& env, const std::string& cwd, bool every,
                 const CodexProjects& projects, const CodexProfile* profile = nullptr);
// The files Codex reads beyond the working folder's places: its
// requirements file, every trusted project's .codex/config.toml (read where
// Codex runs there), and the profile files beside the user file it reads
// (read with --profile).
void codexOtherFiles(std::vector<std::string>& out, const std::string& home, const Env& env);
std::optional<Override> codexOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                      const std::vector<std::string>& args, const CodexProfile* profile = nullptr);

// codex/plugins.cpp
// The files of servers of every plugin installed in the Codex folder
// `folder` (its every version), each dormant where `switches` leave the
// plugin off.
void codexPluginPlaces(PlaceList& out, const std::string& folder, const CodexPluginSwitches& switches,
                       const std::string& cwd);
// The entries of a plugin's file of servers (AgentPlace::plugin), none
// where it does not read, as Codex then starts none of them.
std::vector<RawEntry> codexPluginEntries(const AgentPlace& p);

// claude/places.cpp
std::vector<std::string> claudeUserFiles(const std::string& home, const Env& env, bool every);
std::vector<std::string> claudeProjectKeys(const std::string& user);
void claudeProjectPlaces(PlaceList& out, const std::string& cwd);
void claudePlaces(PlaceList& out, const std::string& home, const Env& env, const std::string& cwd, bool every);
bool claudeSwitchedOff(const std::string& home, const Env& env, const AgentPlace& p, const std::string& name,
                       Documents& seen);
// The files Claude Code reads beyond the working folder's places: the
// administrator's managed-mcp.json.
void claudeOtherFiles(std::vector<std::string>& out);
std::optional<Override> claudeOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                       const std::vector<std::string>& args);

// opencode/places.cpp
// Whether the file at `path` is there but this user may not open it
// (EACCES).
bool mayNotOpen(const std::string& path);
// Whether the agent takes the place's file, which this user may not open,
// for one that is not there, and reads its other places.
bool openCodePassesOver(const std::string& path);
bool claudePassesOver(const std::string& path);
void openCodeProjectPlaces(PlaceList& out, const Env& env, const std::string& cwd);
void openCodePlaces(PlaceList& out, const std::string& home, const Env& env, const std::string& cwd, bool every);
// The files OpenCode reads beyond the working folder's `places`: those of
// its global folder that XDG_CONFIG_HOME names, and those the {file:}
// references of all of them name.
void openCodeOtherFiles(std::vector<std::string>& out, const std::vector<AgentPlace>& places, const Env& env);
// `startsOursToo`: set where the entry OpenCode starts is ours, wherever it
// was set, though ks's file may hold none.
std::optional<Override> openCodeOverride(const std::string& home, const Env& env, const std::string& serverPath,
                                         const std::vector<std::string>& args, bool* startsOursToo = nullptr);

}  // namespace ks::mcplifecycle
