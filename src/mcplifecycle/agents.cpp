/*
 * Maps an agent's name to the function that finds its config file or command, or that registers,
 * inspects or unregisters the server for it. Names are matched exactly, so "Codex" is unsupported
 * where "codex" is not. Each report leaves with the name the caller passed, whatever the agent's
 * own function put there.
 */
#include "mcplifecycle/agent_config.h"

namespace ks::mcplifecycle {

namespace {

// Sets the report's status as well as the error, so a caller that looks at either one sees the
// failure.
AgentResult unsupported(const std::string& agent) {
  AgentResult r;
  r.report.agent = agent;
  r.report.status = "error";
  r.error = errorf("unsupported agent: " + agent);
  return r;
}

AgentResult named(AgentResult r, const std::string& agent) {
  r.report.agent = agent;
  return r;
}

}  // namespace

// An unknown name gives an empty string rather than an error, so callers must test for it before
// using it as a path.
std::string agentConfigPath(const std::string& agent, const std::string& home) {
  if (agent == "codex") return codexConfigPath(home);
  if (agent == "claude") return claudeConfigPath(home);
  if (agent == "opencode") return openCodeConfigPath(home);
  return {};
}

std::string agentCommand(const std::string& agent, const std::string& home, const Env& env) {
  if (agent == "codex") return codexCommand(home);
  if (agent == "claude") return claudeCommand(home);
  if (agent == "opencode") return openCodeCommand(home, env);
  return {};
}

// `force` reaches Codex alone; for the other agents it changes nothing.
AgentResult registerAgent(const std::string& agent, const std::string& home, const std::string& serverPath,
                          const std::string& profile, bool force) {
  if (agent == "codex") return named(registerCodex(home, serverPath, profile, force), agent);
  if (agent == "claude") return named(registerClaude(home, serverPath, profile), agent);
  if (agent == "opencode") return named(registerOpenCode(home, serverPath, profile), agent);
  return unsupported(agent);
}

AgentReport inspectAgent(const std::string& agent, const std::string& home, const std::string& serverPath,
                         const std::string& profile, const Env& env) {
  AgentReport rep;
  if (agent == "codex") {
    rep = inspectCodex(home, serverPath, profile, env);
  } else if (agent == "claude") {
    rep = inspectClaude(home, serverPath, profile, env.cwd(), env);
  } else if (agent == "opencode") {
    rep = inspectOpenCode(home, serverPath, profile, env);
  } else {
    rep.status = "error";
    rep.message = "unsupported agent";
  }
  // Must follow the branches: each agent's inspection replaces `rep` whole, so a name set earlier
  // would be lost.
  rep.agent = agent;
  return rep;
}

AgentResult unregisterAgent(const std::string& agent, const std::string& home) {
  if (agent == "codex") return named(unregisterCodex(home), agent);
  // Claude Code and OpenCode share one JSON routine, which differs by file and by the member
  // named: mcpServers or mcp.
  if (agent == "claude") return named(unregisterJSONServer(claudeFile(home), {"mcpServers"}), agent);
  if (agent == "opencode") return named(unregisterJSONServer(openCodeFile(home), {"mcp"}, true), agent);
  return unsupported(agent);
}

}  // namespace ks::mcplifecycle
