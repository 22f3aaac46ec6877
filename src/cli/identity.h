// Requests to the identity service (organisations, members, invites), which
// sits next to the workflow API but not under its path.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/env.h"
#include "base/error.h"
#include "config/context.h"
#include "config/profile.h"
#include "json/json.h"
#include "platform/client.h"

namespace ks::cli {

// One request with the profile's credentials to the identity service (its
// root from config::IdentityBaseURL); the
// path begins with "/" and is escaped by the caller. Returns what Do of
// Client returns, so AuthError and BillingError stay recognisable.
std::pair<platform::Response, Error> doIdentityRequest(const config::Context& ctx, const std::string& method,
                                                       const std::string& path,
                                                       const std::optional<json::Value>& body = std::nullopt);

}  // namespace ks::cli
