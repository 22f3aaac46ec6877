// The agents' own variables that move their configuration away from the
// home folder. The files ks writes stay below Home whatever those say, so a
// user whose agent reads elsewhere is told, rather than left wondering why
// the agent lists no server.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/strings.h"
#include "config/files.h"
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

// Both paths absolute and lexically normal. The same file reached through
// a link, or one that is not there yet but would be made in the same folder
// under the same names, is no other file.
bool sameFile(const fs::path& a, const fs::path& b) {
  return a == b || config::resolvedLocation(a.string()) == config::resolvedLocation(b.string());
}

}  // namespace

std::string agentFileWarnings(const LifecycleOptions& given) {
  Result<LifecycleOptions> opts = normalize(given);
  if (!opts) return {};
  const Env& env = opts->Environment;
  std::string lines;
  for (const AgentVariable& v : kAgentVariables) {
    if (std::find(opts->Agents.begin(), opts->Agents.end(), v.agent) == opts->Agents.end()) continue;
    std::optional<std::string> value = env.lookup(v.variable);
    if (!value || isBlank(*value)) continue;
    // A relative value is read from the working folder, as the agents read it.
    const fs::path agentFile = (fs::path(absoluteFrom(env, *value)) / v.file).lexically_normal();
    const std::string used = agentConfigPath(std::string(v.agent), opts->Home);
    if (sameFile(agentFile, fs::path(absoluteFrom(env, used)).lexically_normal())) continue;
    lines += escapeControls(format("warning: %s is set, so %s reads %s, not %s",
                                   {v.variable, v.agent, agentFile.string(), used})) +
             "\n";
  }
  return lines;
}

}  // namespace ks::mcplifecycle
