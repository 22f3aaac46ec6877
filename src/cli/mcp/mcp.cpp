// The mcp command group: bare `ks mcp` and `ks mcp serve` run the stdio
// server agents launch; the management words provision that server for the
// agents.
#include <optional>
#include <ostream>
#include <string>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/group.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "config/context.h"
#include "mcp/protocol/server.h"
#include "mcplifecycle/lifecycle.h"

namespace ks::cli {
namespace {

// The flags of one management word (the command `path` names) as lifecycle
// options, or the fault already written (a misuse).
Checked<mcplifecycle::LifecycleOptions> parseMCPOptions(const std::string& path, const Words& words, std::ostream& err,
                                                        const config::Store& store) {
  auto fs = newFlagSet(path, err);
  std::string& agent = fs->String("agent", "all", "codex, claude, opencode, comma-list, or all");
  std::string& home = fs->String("home", store.HomeOverride(), "Home directory for agent config files");
  std::string& installDir = fs->String("install-dir", "", "Directory for the local ks MCP binary");
  std::string& server = fs->String("server", "", "Existing ks binary to copy/register");
  bool& force = fs->Bool("force", false,
                         "Refresh managed agent registrations where supported; unmanaged Codex MCP table conflicts "
                         "still require manual removal");
  fs->Bool("json", true, "Accepted for compatibility; output is always JSON");
  if (auto parsed = parseFlagsOnly(*fs, words); !parsed) return parsed.failure();
  if (auto fits = rejectExtraPositionals(*fs, err); !fits) return fits.failure();
  Result<std::vector<std::string>> agents = mcplifecycle::ParseAgents(agent);
  if (!agents) {
    err << agents.error().message() << "\n";
    return Failure{FailureKind::Misuse};
  }
  mcplifecycle::LifecycleOptions o;
  o.Agents = *agents;
  o.Home = home;
  o.InstallDir = installDir;
  o.Server = server;
  o.ProfileName = store.Name();
  o.Force = force;
  o.Environment = store.env();
  return o;
}

// The report goes out in every case: on standard output when the action
// worked, else on standard error ahead of the error that stopped it. Where
// the action registered the agents (not an uninstall), a profile their
// entries name that is not configured is warned of first, on standard error;
// then the warnings about agents reading other files and (again not for
// uninstall) those about files another user could change; then the action's
// own (what an uninstall kept).
int writeOutcome(const mcplifecycle::Outcome& o, const mcplifecycle::LifecycleOptions& opts, bool registers,
                 const Context& ctx, std::ostream& out, std::ostream& err) {
  if (registers && !o.error) err << mcplifecycle::unconfiguredProfileWarning(config::QuietProfileFrom(ctx));
  err << mcplifecycle::agentFileWarnings(opts);
  if (registers) err << mcplifecycle::agentFileOwnerWarnings(opts);
  err << o.warnings;
  if (!o.error) return writeJSON(out, o.report.toJSON());
  writeJSON(err, o.report.toJSON());
  writeError(err, o.error);
  return exitcode::kFailure;
}

json::Value registrationsJSON(const mcplifecycle::Report& r) {
  json::Value agents = json::Value::object();
  if (r.Agents)
    for (const auto& [name, rep] : *r.Agents) agents.set(name, mcplifecycle::agentReportJSON(rep));
  return agents;
}

enum class StatusWord { Status, Doctor };

// status and doctor: the agents' state beside the profile the server would
// start with. doctor also lets a profile that cannot work decide the status.
template <StatusWord Word>
int runStatus(const mcplifecycle::LifecycleOptions& opts, const Context& ctx, std::ostream& out, std::ostream& err) {
  const config::Store store = config::StoreFrom(ctx);
  mcplifecycle::Outcome doctor = mcplifecycle::Doctor(opts);
  if (doctor.error) return writeError(err, doctor.error);
  Result<config::Profile> profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  Result<std::string> path = store.Path();
  if (!path) return writeError(err, path.error());
  const config::Capabilities caps = profile->Capabilities();
  const bool valid = profile->Missing().empty();
  std::string status = doctor.report.Status;
  if (Word == StatusWord::Doctor) {
    if (!valid) {
      status = "profile_incomplete";
    } else if (!caps.ZeroShotReady) {
      status = "profile_write_blocked";
    }
  }
  json::Value v = json::Value::object();
  v.set("status", status);
  v.set("profile_name", store.Name());
  v.set("profile_valid", valid);
  v.set("profile_write_ready", caps.ZeroShotReady);
  v.set("profile_capabilities", caps.toJSON());
  v.set("profile", profile->Redacted());
  v.set("profile_path", *path);
  v.set("server_binary", doctor.report.ServerBinary);
  v.set("transport", "stdio");
  v.set("registrations", registrationsJSON(doctor.report));
  // doctor's own status names a profile that cannot work; status's is the
  // agents' alone, so it says so beside it.
  if (Word == StatusWord::Status) err << mcplifecycle::unconfiguredProfileWarning(profile);
  err << mcplifecycle::agentFileWarnings(opts) << mcplifecycle::agentFileOwnerWarnings(opts) << doctor.warnings;
  return writeJSON(out, v);
}

// install, update, register and uninstall: the lifecycle action and its
// report.
template <mcplifecycle::Outcome (*Action)(const mcplifecycle::LifecycleOptions&)>
int runAction(const mcplifecycle::LifecycleOptions& opts, const Context& ctx, std::ostream& out, std::ostream& err) {
  const mcplifecycle::Outcome outcome = Action(opts);
  // install (and update) copy --server into the install folder and register
  // that copy: the warnings judge what the agents were given.
  mcplifecycle::LifecycleOptions registered = opts;
  if (Action == mcplifecycle::Install) registered.Server.clear();
  return writeOutcome(outcome, registered, Action != mcplifecycle::Uninstall, ctx, out, err);
}

// What a management verb does once its flags are options.
using ManagementRun = int (*)(const mcplifecycle::LifecycleOptions&, const Context&, std::ostream& out,
                              std::ostream& err);

// A management verb of the command table (args[0]) and its flags, which
// every management verb shares; its entry names what it does.
template <ManagementRun Run>
int runManagementVerb(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  auto options = parseMCPOptions(ctx.commandPath, after(args, 1), err, config::StoreFrom(ctx));
  if (!options) return exitCodeFor(options);
  return Run(*options, ctx, out, err);
}

int runServer(const Context& ctx, const Words&, std::istream& in, std::ostream& out, std::ostream& err) {
  // The server may run for hours before a call reads the profile: what the
  // run's read found wrong with it (a file others may read or write) is said
  // on standard error as it starts, never on the protocol's stream. A
  // profile that cannot be read is each call's error, not the start's.
  (void)config::ProfileFrom(ctx);
  return mcp::Run(config::StoreFrom(ctx), in, out, err);
}

int runServe(const Context& ctx, const Words& args, std::istream& in, std::ostream& out, std::ostream& err) {
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 1, err); !fits) return exitCodeFor(fits);
  return runServer(ctx, args, in, out, err);
}

int runDaemonWord(const Context& ctx, const Words&, std::ostream&, std::ostream& err) {
  return writeError(err, notImplemented("ks " + ctx.commandPath,
                                        "stdio MCP is launched by the agent client; daemon lifecycle is not "
                                        "implemented"));
}

// The verb that names what a bare `ks mcp` does; the help lists it apart.
constexpr std::string_view kServe = "serve";

const CommandTable& mcpCommands() {
  static const CommandTable t{
      .path = "mcp",
      .commands =
          {
              {kServe, runServe, "mcp serve"},
              {"install", runManagementVerb<runAction<mcplifecycle::Install>>, "mcp install"},
              {"register", runManagementVerb<runAction<mcplifecycle::Register>>, "mcp register"},
              {"status", runManagementVerb<runStatus<StatusWord::Status>>, "mcp status"},
              {"doctor", runManagementVerb<runStatus<StatusWord::Doctor>>, "mcp doctor"},
              {"start", runDaemonWord, "mcp start"},
              {"stop", runDaemonWord, "mcp stop"},
              // update provisions everything again, exactly as install does.
              {"update", runManagementVerb<runAction<mcplifecycle::Install>>, "mcp update"},
              {"uninstall", runManagementVerb<runAction<mcplifecycle::Uninstall>>, "mcp uninstall"},
          },
      .bareRun = runServer};
  return t;
}

}  // namespace

int runMCP(const Context& ctx, const Words& args, std::istream& in, std::ostream& out, std::ostream& err) {
  return runCommand(mcpCommands(), ctx, args, in, out, err);
}

int writeMCPHelp(std::ostream& out) {
  std::string verbs;
  for (const Command& c : mcpCommands().commands) {
    if (c.word == kServe || c.unlisted) continue;
    verbs += (verbs.empty() ? "" : "|") + std::string(c.word);
  }
  out << "usage: ks mcp [" << kServe << "]\n"
      << "       ks mcp " << verbs << " [--agent codex,claude,opencode|all]\n"
      << "\n"
         "With no subcommand, ks mcp starts the stdio MCP server used by coding-agent clients.\n"
         "Run ks setup once after install to log in and register the server with all agents.\n"
         "Use ks mcp install to copy/register the current ks binary so agents launch it as: ks mcp.\n"
         "--home DIR is the global option wherever it stands (ks --home DIR mcp install): it picks the home folder\n"
         "of the profile and of the agents' config files.\n";
  return exitcode::kSuccess;
}

const Group& mcpGroup() {
  static const Group g{.word = "mcp", .entry = runMCP, .help = {{"mcp", writeMCPHelp}}, .commands = &mcpCommands()};
  return g;
}

}  // namespace ks::cli
