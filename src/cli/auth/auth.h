// The auth group's routines that tests and other commands reach.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/group.h"
#include "config/profile.h"
#include "json/json.h"

namespace ks::cli {

// The reply of GET /api/auth/profile; absent lists stay absent.
struct AuthProfileResponse {
  std::string auth_type, tenant_id, enterprise_id, user_id, email, role;
  std::optional<std::vector<std::string>> capabilities;
  bool has_all_workflows = false;
  std::optional<std::vector<std::string>> accessible_workflow_ids;
  std::optional<json::Value> workflow_grants;  // passed through unchanged
};
Result<AuthProfileResponse> decodeAuthProfileResponse(std::string_view body);
json::Value authProfileOutput(const AuthProfileResponse& r);

// The two warning lines (without the final line break) when the profile's
// organisation differs from the server's; "" otherwise.
std::string orgScopeDrift(const std::string& serverOrg, const config::Profile& p);

int runAuthProfile(const Context& ctx, std::ostream& out, std::ostream& err);
int runAuthProbeWrite(const Context& ctx, std::ostream& out, std::ostream& err);
Result<std::vector<std::string>> grantedCapabilities(const Context& ctx, const config::Profile& p);
// The group's verbs; the help prints its usage line.
const CommandTable& authCommands();
// The group's help texts (help.cpp).
int writeAuthHelp(std::ostream& out);
int writeAuthLoginHelp(std::ostream& out);
int writeAuthConfigureHelp(std::ostream& out);

int runAuthGitHubOIDC(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);

}  // namespace ks::cli
