// The public face of agent integration: which agents a user means, and the
// four operations that install, register, diagnose and remove the MCP
// server for them, each returning a report of what it found or did.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/lifecycle_options.h"

namespace ks::mcplifecycle {

// Every agent, in the order operations visit them.
const std::vector<std::string>& allAgents();

// "", "all": every agent; otherwise a comma list of agent names (blanks and
// case ignored, repeats dropped, first place kept).
Result<std::vector<std::string>> ParseAgents(std::string_view text);

// The outcome of one operation, printed as JSON (see toJSON).
struct Report {
  std::string Status;
  std::string ServerName;
  std::string ServerBinary;
  std::string InstallDir;
  std::string DocsRoot;      // install only
  std::string OpenAPIPath;   // install only
  std::string ManifestPath;  // install only
  std::string UserBinPath;   // install only, when a legacy copy was refreshed
  // nullopt in the empty report of an operation that failed before it
  // built one (printed as null).
  std::optional<std::map<std::string, AgentReport>> Agents;

  // Keys in a fixed order; the install-only texts left out when empty, the
  // agents' keys sorted.
  json::Value toJSON() const;
};

json::Value agentReportJSON(const AgentReport& r);

// A report, and the error that ended the operation early (the report may
// still name what was done before it).
struct Outcome {
  Report report;
  Error error;
  // Lines for standard error, each ended by a line feed: doctor's, for
  // each agent whose entry starts a server that another user could replace;
  // uninstall's, for the installed server it kept and why.
  std::string warnings;
};

Outcome Install(const LifecycleOptions& opts);
Outcome Register(const LifecycleOptions& opts);
Outcome Doctor(const LifecycleOptions& opts);
Outcome Uninstall(const LifecycleOptions& opts);

// The first step of every operation: defaults filled in, agents parsed and
// merged, and the user's relative paths made absolute against the working
// folder, so only absolute paths reach the agents' files.
Result<LifecycleOptions> normalize(LifecycleOptions opts);

// One warning line (ended by a line feed) for each chosen agent, in the
// report's order, whose own variable (CODEX_HOME, CLAUDE_CONFIG_DIR,
// XDG_CONFIG_HOME) makes it read another file than the one below Home that
// the operations use; where it reads that file, one for a file of OpenCode's
// own read over it, and one for a kestrova of Claude Code's local scope in
// the working folder's project that is not ours; "" when there is none or
// the options do not normalise.
std::string agentFileWarnings(const LifecycleOptions& opts);
// One warning line (ended by a line feed) for each file a chosen agent reads
// its servers from (agentFilesRead: the one ks writes, OpenCode's own beside
// it, the files its variables name, project files, trusted projects' and
// Codex's profile files) that a user other than this one and root owns or
// that group or others may write (judged where its links lead): it says
// which program the agent starts. The file keeps its mode. Before those, one
// for each entry on the way to those files, missing ones too, that another
// user could change as the changes refuse it for the files ks writes
// (refuseUnsafeAgentWay): a folder, the home included, or a link; past a
// sound way to a file ks writes, one for another user's entry where the
// file's backup goes (anotherUsersBackup), which the change refuses too.
// Each file, folder or link is named once for the agent. "" when there is
// none or the options do not normalise.
std::string agentFileOwnerWarnings(const LifecycleOptions& opts);
// The warning line (ended by a line feed) that the profile the agents start
// the server with, `profile` as the run loaded it, cannot serve them: every
// platform tool they call fails while it lacks its base URL or token, "warning:
// every platform tool the agents call will fail: " and the profile's own
// refusal (Profile::Validate: "profile "dev" is not configured (missing
// token); run: ks auth login --profile dev --base-url <backend>"), or the
// error that loading it gave. "" for a profile that is configured.
std::string unconfiguredProfileWarning(const Result<config::Profile>& profile);

Report baseReport(const std::string& status, const std::string& serverPath, const std::string& installDir);
// <install folder>/ks
std::string defaultServerPath(const std::string& installDir);
// The server the normalised options register: Server, else the install
// folder's ks.
std::string serverPathFor(const LifecycleOptions& opts);
// <home>/.kestrova/mcp
std::string defaultInstallDir(const std::string& home);

}  // namespace ks::mcplifecycle
