// The two requests of the CI login.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/auth_service.h"
#include "config/context.h"
#include "http/http.h"

namespace ks::cli {

// The runner's identity token for the audience (trimmed), from the address
// and bearer token the runner put in the environment.
Result<std::string> requestGitHubIDToken(const config::Context& ctx, const http::Client& client,
                                         const std::string& requestURL, const std::string& requestToken,
                                         const std::string& audience);
// The platform credential the auth service issues for an identity token.
Result<DeviceTokenResponse> exchangeGitHubIDToken(const config::Context& ctx, const http::Client& client,
                                                  const std::string& authBase, const std::string& idToken);

}  // namespace ks::cli
