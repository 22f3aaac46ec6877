/*
 * Sends one request to the identity service by copying the context's profile settings and
 * replacing only the base URL, so the credentials stay the profile's own.
 */
#include "cli/identity.h"

#include "base/strings.h"
#include "config/base_url.h"

namespace ks::cli {

std::pair<platform::Response, Error> doIdentityRequest(const config::Context& ctx, const std::string& method,
                                                       const std::string& path,
                                                       const std::optional<json::Value>& body) {
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return {platform::Response{}, profile.error()};
  config::Profile p = std::move(*profile);
  p.BaseURL = config::IdentityBaseURL(p.BaseURL, ctx.environment());
  // Called after the rewrite, so the address it gets is the one requested.
  config::StoreFrom(ctx).warnServiceAddress("KS_MESSAGING_BACKEND_URL", p.BaseURL, !isBlank(p.Token));
  return platform::Client::New(std::move(p)).Do(ctx, method, path, body);
}

}  // namespace ks::cli
