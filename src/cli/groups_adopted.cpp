// Descriptors of built groups whose folders do not define their own yet.
// A group's folder takes its descriptor over by defining the routine itself
// and deleting it here.
#include "cli/commands.h"
#include "cli/group.h"

namespace ks::cli {

// The static local is built on the first call and never moves, so the registry can keep its
// address. runAuth already has the full entry shape and receives standard input, so it needs no
// adapter.
const Group& authGroup() {
  static const Group g{.word = "auth",
                       .entry = runAuth,
                       .help = {{"auth", writeAuthHelp},
                                {"auth login", writeAuthLoginHelp},
                                {"auth configure", writeAuthConfigureHelp}}};
  return g;
}

// contextEntry drops the input stream, because runOrg takes only the context, the words and the
// two output streams.
const Group& orgGroup() {
  static const Group g{.word = "org", .entry = contextEntry<runOrg>, .help = {{"org", writeOrgHelp}}};
  return g;
}

// Help paths are matched whole, so "billing admin" has its own row beside "billing"; without it, a
// lookup would go on to the usage table.
const Group& billingGroup() {
  static const Group g{.word = "billing",
                       .entry = contextEntry<runBilling>,
                       .help = {{"billing", writeBillingHelp},
                                {"billing auto-recharge", writeBillingAutoRechargeHelp},
                                {"billing admin", writeBillingAdminHelp}}};
  return g;
}

const Group& mcpGroup() {
  static const Group g{.word = "mcp", .entry = runMCP, .help = {{"mcp", writeMCPHelp}}};
  return g;
}

const Group& deployGroup() {
  static const Group g{.word = "deploy", .entry = contextEntry<runDeploy>, .help = {{"deploy", writeDeployHelp}}};
  return g;
}

const Group& releaseGroup() {
  static const Group g{.word = "release", .entry = contextEntry<runRelease>, .help = {{"release", writeReleaseHelp}}};
  return g;
}

const Group& environmentGroup() {
  static const Group g{
      .word = "environment", .entry = contextEntry<runEnvironment>, .help = {{"environment", writeEnvironmentHelp}}};
  return g;
}

}  // namespace ks::cli
