// Help texts of the auth group.
#include <ostream>
#include <string>

#include "cli/auth/auth.h"
#include "cli/command_table.h"
#include "base/exit_code.h"
#include "config/settings.h"

namespace ks::cli {
namespace {

// Built during static initialization from the settings constants, so the help follows a change of
// the production address without an edit here. The writers below read these strings, so they must
// not be called from another static initializer, which could run before them.
const std::string kDefaultBackend(config::settings::kProductionAddress);
const std::string kDevBackend = "https://" + std::string(config::settings::kDevelopmentHost);
// The path is part of the base URL, not decoration: the examples below pass the whole string to
// --base-url. Unlike the other two, this address does not come from the settings, so a change of
// the local port or path has to be made here.
const std::string kLocalBackend = "http://localhost:5007/workflow";

}  // namespace

// The usage line is generated from the command table, but the descriptions under it are literal
// text: a command added to authCommands() reaches the first and not the second. Adjacent literals
// are joined into one string, so each text line needs its own "\n", and a runtime value such as
// kDevBackend ends the literal and needs a new <<.
int writeAuthHelp(std::ostream& out) {
  out << usageLine(authCommands())
      << "\n"
         "\n"
         "Commands:\n"
         "  login        Run browser device authorization and save a device token for CLI/MCP.\n"
         "  github-oidc\n"
         "               Exchange the GitHub Actions OIDC token for a 15-minute CI credential.\n"
         "               The job needs \"permissions: id-token: write\"; no secret is stored.\n"
         "  inspect      Inspect the saved profile, token class, and write readiness with the token redacted.\n"
         "  profile      Fetch the server-authoritative current org, user, and allowed actions.\n"
         "  configure    Save an explicit bearer token and backend URL.\n"
         "  probe-write\n"
         "               Non-mutating platform probe for builder-write readiness.\n"
         "\n"
         "Profiles are global and work from every worktree:\n"
      << "  ks --profile dev auth login --base-url " << kDevBackend << "\n"
      << "  ks --profile prod auth login\n"
         "  ks --profile dev auth inspect\n"
         "\n"
         "Profile precedence: --profile, then KS_PROFILE, then the built-in prod.\n"
         "--global remains accepted as a compatibility no-op; --local is rejected.\n"
         "\n"
         "Browser-approved device tokens use the same user context for the CLI and the\n"
         "local MCP server. After login, `ks auth profile` confirms the current org,\n"
         "user, and allowed actions, and `ks auth probe-write` then confirms that the\n"
         "configured backend accepts the token for workflow-builder writes.\n"
         "\n"
      << "The default backend is " << kDefaultBackend << ". For the development platform,\n"
      << "a local backend, or another endpoint, use an explicit named profile with --base-url.\n";
  return exitcode::kSuccess;
}

// Everything but the two backend addresses is literal here, the usage line included, so a renamed
// flag or a new default (the 15m of --timeout, for instance) must be repeated in this text. The
// stated order for the auth service matches resolveAuthBaseURL: --auth-url first, then
// KS_AUTH_URL, then the address derived from --base-url.
int writeAuthLoginHelp(std::ostream& out) {
  out << "usage: ks auth login [--profile NAME] [--base-url URL] [--auth-url URL]\n"
         "                     [--capability NAME ...] [--workflow UUID ...]\n"
         "\n"
         "Starts browser device authorization: a POST to the auth service's /tokens/device-code,\n"
         "the browser opened on the approval page, polling of /tokens/device-poll, and the\n"
         "issued device token saved to the selected named profile, shared by the CLI and the\n"
         "local MCP server.\n"
         "\n"
         "The result reports the org the token was scoped to as an \"org\" object with \"id\"\n"
         "and \"name\". The name comes from one best-effort lookup: when it cannot be read,\n"
         "the id is still reported and the login still succeeds.\n"
         "\n"
         "Options:\n"
         "  --base-url URL            Kestrova workflow backend URL.\n"
         "  --backend-url URL         Alias for --base-url.\n"
         "  --auth-url URL            Auth service URL; defaults to one derived from --base-url.\n"
         "                            KS_AUTH_URL overrides the derived URL.\n"
         "  --device-name NAME        Device name shown on the browser approval page.\n"
         "  --capability NAME         Capability to preselect, e.g. workflow.runtime.run; repeatable.\n"
         "                            You can still adjust the selection before approving.\n"
         "  --workflow UUID           Workflow definition to preselect; repeatable. Without it\n"
         "                            the request is org-wide.\n"
         "  --no-browser              Print the authorization URL without opening a browser.\n"
         "  --timeout DURATION        Maximum time to wait for browser authorization (default 15m).\n"
         "  --poll-interval DURATION  Override the backend polling interval.\n"
         "\n"
         "Examples:\n"
         "  ks auth login\n"
         "  ks auth login --capability workflow.design.read --capability workflow.runtime.run\n"
         "  ks auth login --capability workflow.runtime.run --workflow 123e4567-e89b-12d3-a456-426614174000\n"
      << "  ks --profile dev auth login --base-url " << kDevBackend << "\n"
      << "  ks --profile local auth login --base-url " << kLocalBackend << "\n"
      << "\n"
         "Run ks auth probe-write after login to verify the backend accepts the token.\n";
  return exitcode::kSuccess;
}

// The three closing examples cover the three kinds of backend: without --base-url the default
// printed just above them applies, while the development and local ones name both a profile and an
// address. Tokens are shown as "..." so that nothing in the help can be mistaken for a usable
// value.
int writeAuthConfigureHelp(std::ostream& out) {
  out << "usage: ks auth configure [--profile NAME] --token TOKEN [--base-url URL]\n"
         "\n"
         "Options:\n"
         "  --base-url URL     Kestrova workflow backend URL.\n"
         "  --backend-url URL  Alias for --base-url.\n"
         "  --token TOKEN      Bearer token for an authenticated ks profile.\n"
         "  --token-stdin      Read the token from the first line of standard input instead,\n"
         "                     so it does not appear in the process list.\n"
         "\n"
         "Zero-shot workflow creation/configuration uses the same authenticated ks profile\n"
         "as ordinary CLI/MCP work. API keys are still runtime-only. Run ks auth\n"
         "probe-write after configuring the profile.\n"
         "\n"
      << "Default backend: " << kDefaultBackend << "\n"
      << "  ks auth configure --token ...\n"
      << "  ks --profile dev auth configure --base-url " << kDevBackend << " --token ...\n"
      << "  ks --profile local auth configure --base-url " << kLocalBackend << " --token ...\n";
  return exitcode::kSuccess;
}

}  // namespace ks::cli
