// The mcp command group: bare `ks mcp` and `ks mcp serve` run the stdio
// server agents launch; the management words provision that server for the
// agents.
#include <ostream>
#include <string>

#include "base/strings.h"
#include "cli/args.h"
#include "cli/group.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "config/context.h"
#include "mcp/server.h"

namespace ks::cli {
namespace {

bool isManagementWord(const std::string& w) {
  return w == "install" || w == "update" || w == "register" || w == "uninstall" || w == "status" || w == "doctor";
}

// The management options as the flags give them.
struct mcpOptions {
  std::string agents;
  std::string home;
  std::string installDir;
  std::string server;
  std::string profile;
  bool force = false;
};

// The flags of one management word; nullopt after a fault already written
// (exit code 2).
std::optional<mcpOptions> parseMCPOptions(const std::string& word, const Words& words, std::ostream& err,
                                          const config::Store& store) {
  auto fs = newFlagSet("mcp " + word, err);
  mcpOptions o;
  std::string& agent = fs->String("agent", "all", "codex, claude, opencode, comma-list, or all");
  std::string& home = fs->String("home", store.HomeOverride(), "Home directory for agent config files");
  std::string& installDir = fs->String("install-dir", "", "Directory for the local ks MCP binary");
  std::string& server = fs->String("server", "", "Existing ks binary to copy/register");
  bool& force = fs->Bool("force", false,
                         "Refresh managed agent registrations where supported; unmanaged Codex MCP table conflicts "
                         "still require manual removal");
  fs->Bool("json", true, "Accepted for compatibility; output is always JSON");
  if (fs->parse(words)) return std::nullopt;
  if (!rejectExtraPositionals(*fs, err)) return std::nullopt;
  o.agents = agent;
  o.home = home;
  o.installDir = installDir;
  o.server = server;
  o.profile = store.Name();
  o.force = force;
  return o;
}

}  // namespace

int runMCP(const Context& ctx, const Words& args, std::istream& in, std::ostream& out, std::ostream& err) {
  config::Store store = config::StoreFrom(ctx);
  if (args.empty()) return mcp::Run(store, in, out, err);
  const std::string& word = args[0];
  if (word == "serve") {
    if (!rejectExtraArgs("mcp serve", args, 1, err)) return 2;
    return mcp::Run(store, in, out, err);
  }
  if (word == "start" || word == "stop")
    return writeError(err, notImplemented("ks mcp " + word,
                                          "stdio MCP is launched by the agent client; daemon lifecycle is not "
                                          "implemented"));
  if (isManagementWord(word)) {
    auto options = parseMCPOptions(word, after(args, 1), err, store);
    if (!options) return 2;
    return writeError(err, notImplemented("ks mcp " + word));
  }
  return writeError(err, format("unknown mcp command: %s", {word}));
}

int writeMCPHelp(std::ostream& out) {
  out << "usage: ks mcp [serve]\n"
         "       ks mcp install|register|status|doctor|start|stop|update|uninstall [--agent codex,claude,opencode|all]\n"
         "\n"
         "With no subcommand, ks mcp starts the stdio MCP server used by coding-agent clients.\n"
         "Run ks setup once after install to log in and register the server with all agents.\n"
         "Use ks mcp install to copy/register the current ks binary so agents launch it as: ks mcp.\n"
         "--home DIR is the global option wherever it stands (ks --home DIR mcp install): it picks the home folder\n"
         "of the profile and of the agents' config files.\n";
  return 0;
}

const Group& mcpGroup() {
  static const Group g{.word = "mcp", .entry = runMCP, .help = {{"mcp", writeMCPHelp}}};
  return g;
}

}  // namespace ks::cli
