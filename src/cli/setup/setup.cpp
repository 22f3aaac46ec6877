/*
 * Runs the login and the MCP server installation as one command, in that order: a login that fails
 * ends the run with its own exit code and nothing is installed. The install takes its home,
 * profile name and environment from the context's store. Progress, warnings and failures go to
 * standard error, so standard output carries the install report only when the installation
 * succeeded. The command table has no verbs and hands the words to the login as flags.
 */
#include "cli/setup/setup.h"

#include <ostream>

#include "base/exit_code.h"
#include "cli/command_table.h"
#include "cli/login.h"
#include "cli/help.h"
#include "cli/output.h"
#include "config/context.h"
#include "mcplifecycle/lifecycle.h"
#include "usage/usage_table.h"

namespace ks::cli {

namespace {

const CommandTable& setupCommands() {
  static const CommandTable t{.path = "setup", .flagsOnly = runSetup};
  return t;
}

int runSetupGroup(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(setupCommands(), ctx, args, out, err);
}

}  // namespace

const Group& setupGroup() {
  static const Group g{.word = "setup",
                       .entry = contextEntry<runSetupGroup>,
                       .help = {{"setup", writeSetupHelp}},
                       .commands = &setupCommands()};
  return g;
}

int runSetup(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  config::Store store = config::StoreFrom(ctx);
  // The login's JSON report would otherwise mix with the install report on
  // standard output; a script reads only the latter.
  if (int code = runAuthLogin(ctx, args, err, err)) return code;

  mcplifecycle::LifecycleOptions opts;
  opts.Agents = mcplifecycle::allAgents();
  opts.Home = store.HomeOverride();
  opts.ProfileName = store.Name();
  opts.Environment = store.env();
  mcplifecycle::Outcome installed = mcplifecycle::Install(opts);
  // Collected after the install, because its own warnings are part of the text, and before the
  // error check, because both outcomes print them.
  const std::string warnings =
      mcplifecycle::agentFileWarnings(opts) + mcplifecycle::agentFileOwnerWarnings(opts) + installed.warnings;
  // The report is still written on failure, but to standard error, so a script finds standard
  // output empty rather than holding the report of a failed install.
  if (installed.error) {
    err << warnings;
    writeJSON(err, installed.report.toJSON());
    return writeError(err, installed.error);
  }
  err << "Setup complete. Restart Codex / Claude Code / OpenCode to load the MCP server.\n";
  // The profile is judged as the agents' server will read it, after the
  // login saved it.
  err << mcplifecycle::unconfiguredProfileWarning(config::QuietProfileFrom(ctx)) << warnings;
  return writeJSON(out, installed.report.toJSON());
}

int writeSetupHelp(std::ostream& out) {
  writeUsage(out, usage::Lookup("setup"));
  out << "\n"
         "One-step provisioning: runs browser device login, then installs and registers\n"
         "the MCP server with every supported agent (Codex, Claude Code, OpenCode).\n"
         "Equivalent to: ks auth login  &&  ks mcp install --agent all\n"
         "Auth flags (e.g. --base-url) are passed through to the login step.\n"
         "\n"
         "Named profiles are global. Pass --profile NAME to authenticate that profile;\n"
         "the MCP registration setup selects the same profile, so the agent does\n"
         "not fall back to the default prod profile.\n";
  return exitcode::kSuccess;
}

}  // namespace ks::cli
