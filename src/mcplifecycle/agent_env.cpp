// The agents' own variables that move their configuration away from the
// home folder, the older file name Claude Code still reads first, and the
// file of OpenCode's own that it reads over ours. The files ks writes stay
// below Home whatever those say, so a user whose agent reads elsewhere is
// told, rather than left wondering why the agent lists no server.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/strings.h"
#include "config/files.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/lifecycle.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

namespace {

struct AgentVariable {
  std::string_view agent;
  std::string_view variable;
  // The agent's file below the folder the variable names.
  std::string_view file;
};

// In the order the report lists the agents (by name).
constexpr AgentVariable kAgentVariables[] = {
    {"claude", "CLAUDE_CONFIG_DIR", ".claude.json"},
    {"codex", "CODEX_HOME", "config.toml"},
    {"opencode", "XDG_CONFIG_HOME", "opencode/opencode.json"},
};

// Claude Code reads this file in its configuration folder (.claude below
// the home folder, or the folder its variable names) instead of its usual
// one, where it is there.
constexpr std::string_view kClaudeFolder = ".claude";
constexpr std::string_view kClaudeOlderFile = ".config.json";

// Both paths absolute and lexically normal. The same file reached through
// a link, or one that is not there yet but would be made in the same folder
// under the same names, is no other file.
bool sameFile(const fs::path& a, const fs::path& b) {
  return a == b || config::resolvedLocation(a.string()) == config::resolvedLocation(b.string());
}

// OpenCode's own file beside the one ks writes wins where both set
// something, and ks leaves it alone: the user is told it is there.
std::string openCodeOwnFileWarning(const std::string& home) {
  const std::string own = openCodeOwnConfigPath(home);
  struct stat st {};
  if (::lstat(own.c_str(), &st) != 0) return {};
  return escapeControls(format("warning: %s exists, so opencode reads its settings over those of %s",
                               {own, openCodeConfigPath(home)})) +
         "\n";
}

// Claude Code's local scope (what `claude mcp add -s local` writes) wins
// over the user's servers in its project: a kestrova there that is not ours
// is what Claude Code run in the working folder starts.
std::string claudeLocalScopeWarning(const LifecycleOptions& opts) {
  const std::string key =
      claudeLocalOverride(opts.Home, opts.Environment.cwd(), serverPathFor(opts), opts.ProfileName, opts.Environment);
  if (key.empty()) return {};
  return escapeControls(format("warning: %s sets another projects.%s.mcpServers.kestrova, so Claude Code run in %s "
                               "starts that server, not mcpServers.kestrova",
                               {claudeConfigPath(opts.Home), key, key})) +
         "\n";
}

// A project's own file (or another place the agent reads for the working
// folder) that sets our name to something else, or that the agent refuses.
std::string workingFolderWarning(const LifecycleOptions& opts, std::string_view agent) {
  std::optional<Override> o =
      workingFolderOverride(agent, opts.Home, opts.Environment, serverPathFor(opts), opts.ProfileName);
  // OpenCode's own file beside ours is named above already where it sets
  // another server; one that switches ours off or names a missing `cwd` is
  // said here.
  const std::string own = openCodeOwnConfigPath(opts.Home);
  if (!o || (!o->refused && o->path == own && o->warning.starts_with(own + " sets another "))) return {};
  return escapeControls("warning: " + o->warning) + "\n";
}

// Codex run as `codex --profile <name>` reads that profile's file over its
// user file: each that has it start something else is named, as status
// judges Codex run without one.
std::string codexProfileLines(const LifecycleOptions& opts) {
  std::string lines;
  for (const std::string& w : codexProfileWarnings(opts.Home, opts.Environment, serverPathFor(opts), opts.ProfileName))
    lines += escapeControls("warning: " + w) + "\n";
  return lines;
}

}  // namespace

std::string agentFileWarnings(const LifecycleOptions& given) {
  Result<LifecycleOptions> opts = normalize(given);
  if (!opts) return {};
  const Env& env = opts->Environment;
  std::string lines;
  for (const AgentVariable& v : kAgentVariables) {
    if (std::find(opts->Agents.begin(), opts->Agents.end(), v.agent) == opts->Agents.end()) continue;
    // Only an empty value is as good as unset: white space names a folder
    // of that name, which the agents read from the working folder as they
    // read any relative value.
    std::optional<std::string> value = env.lookup(v.variable);
    if (value && value->empty()) value.reset();
    const std::string used = agentConfigPath(std::string(v.agent), opts->Home);
    const fs::path usedFile = fs::path(absoluteFrom(env, used)).lexically_normal();
    std::string reason = value ? format("%s is set", {v.variable}) : std::string();
    fs::path agentFile = value ? (fs::path(absoluteFrom(env, *value)) / v.file).lexically_normal() : usedFile;
    if (v.agent == "claude") {
      const fs::path folder = value ? fs::path(absoluteFrom(env, *value)) : usedFile.parent_path() / kClaudeFolder;
      const fs::path older = (folder / kClaudeOlderFile).lexically_normal();
      std::error_code ec;
      if (fs::exists(older, ec)) {
        reason = value ? format("%s is set and %s exists", {v.variable, older.string()}) : older.string() + " exists";
        agentFile = older;
      }
    }
    if (reason.empty() || sameFile(agentFile, usedFile)) {
      // The agent reads the file ks writes, and perhaps one over it.
      if (v.agent == "opencode") lines += openCodeOwnFileWarning(opts->Home);
      if (v.agent == "claude") lines += claudeLocalScopeWarning(*opts);
      lines += workingFolderWarning(*opts, v.agent);
      if (v.agent == "codex") lines += codexProfileLines(*opts);
      continue;
    }
    // Who could change the file it reads instead is the owner rule's to
    // say, with every other file the agent reads.
    lines +=
        escapeControls(format("warning: %s, so %s reads %s, not %s", {reason, v.agent, agentFile.string(), used})) +
        "\n";
    if (v.agent == "codex") lines += codexProfileLines(*opts);
  }
  return lines;
}

}  // namespace ks::mcplifecycle
