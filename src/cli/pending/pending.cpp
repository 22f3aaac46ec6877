// Descriptors of the command groups this build does not carry yet. Each
// answers the forms that need no platform (the bare group word, an unknown
// sub-command, its help) the way the finished group will; a group's own
// folder replaces its descriptor here when the group is built.
#include <ostream>
#include <string>
#include <string_view>

#include "cli/group.h"
#include "cli/help.h"
#include "usage/usage_table.h"

namespace ks::cli {
namespace {

using Answer = PendingGroup::Answer;

constexpr std::string_view kDeployGrammar = "ks deploy draft|preview|release|status|release-status|list|releases";
constexpr std::string_view kEnvironmentGrammar =
    "ks environment init|plan|apply|promote|set-precondition|verify|list|show";

// Help writers report 0 whatever happens to the write.
int pending(std::ostream& out, std::string_view row) {
  writeUsage(out, row);
  return 0;
}

int writeSetupHelp(std::ostream& out) { return pending(out, usage::Lookup("setup")); }
int writeMCPHelp(std::ostream& out) {
  out << "usage: ks mcp [serve]\n"
         "       ks mcp install|register|update|uninstall|status|doctor [--agent codex,claude,opencode|all] "
         "[--install-dir <dir>] [--server <ks-binary>] [--force]\n"
         "\n"
         "Run \"ks setup\" once to log in and register the MCP server with your agents.\n";
  return 0;
}
int writeDeployHelp(std::ostream& out) { return pending(out, kDeployGrammar); }
int writeReleaseHelp(std::ostream& out) { return pending(out, usage::Lookup("release tag")); }
int writeViewSourceHelp(std::ostream& out) { return pending(out, "ks view-source init|package|upload"); }
int writeEnvironmentHelp(std::ostream& out) { return pending(out, kEnvironmentGrammar); }

}  // namespace

const Group& mcpGroup() {
  // Bare `ks mcp` is the server itself; start and stop stay unimplemented
  // for good, since the agent client launches the stdio server.
  static const Group g{
      .word = "mcp",
      .help = {{"mcp", writeMCPHelp}},
      .pending = PendingGroup{
          .commands = {"serve", "start", "stop", "install", "register", "update", "uninstall", "status", "doctor"}}};
  return g;
}

const Group& deployGroup() {
  static const Group g{
      .word = "deploy",
      .help = {{"deploy", writeDeployHelp}},
      .pending = PendingGroup{.commands = {"draft", "preview", "release", "status", "release-status", "list",
                                           "releases"},
                              .bare = Answer::UsageError,
                              .usage = kDeployGrammar}};
  return g;
}

const Group& releaseGroup() {
  static const Group g{.word = "release",
                       .help = {{"release", writeReleaseHelp}},
                       .pending = PendingGroup{.commands = {"suggest", "create"},
                                               .bare = Answer::UsageError,
                                               .unknown = Answer::UsageError,
                                               .under = "tag",
                                               .answersHelp = true}};
  return g;
}

const Group& environmentGroup() {
  static const Group g{
      .word = "environment",
      .help = {{"environment", writeEnvironmentHelp}},
      .pending = PendingGroup{.commands = {"init", "plan", "apply", "promote", "set-precondition", "verify", "list",
                                           "show"},
                              .bare = Answer::UsageError,
                              .usage = kEnvironmentGrammar,
                              .answersHelp = true}};
  return g;
}

const Group& viewSourceGroup() {
  static const Group g{
      .word = "view-source",
      .help = {{"view-source", writeViewSourceHelp}},
      .pending = PendingGroup{.commands = {"init", "package", "upload"}, .bare = Answer::HelpOnError}};
  return g;
}

const Group& viewServingGroup() {
  static const Group g{.word = "view-serving",
                       .pending = PendingGroup{.commands = {"smoke", "test"}, .bare = Answer::UsageError}};
  return g;
}

const Group& setupGroup() {
  static const Group g{.word = "setup",
                       .help = {{"setup", writeSetupHelp}},
                       .pending = PendingGroup{.bare = Answer::NotBuilt, .unknown = Answer::NotBuilt}};
  return g;
}

}  // namespace ks::cli
