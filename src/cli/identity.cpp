#include "cli/identity.h"

#include "base/strings.h"

namespace ks::cli {
namespace {

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string identityBaseURL(const config::Profile& p, const Env& env) {
  std::string override = env.trimmed("KS_MESSAGING_BACKEND_URL");
  if (!override.empty()) return withoutTrailingSlashes(std::move(override));
  std::string base = withoutTrailingSlashes(trim(p.BaseURL));
  // The workflow API is mounted under /workflow on the shared host; the
  // identity service answers at the host's root.
  constexpr std::string_view kWorkflowSuffix = "/workflow";
  if (endsWith(base, kWorkflowSuffix)) base.resize(base.size() - kWorkflowSuffix.size());
  return base;
}

std::pair<platform::Response, Error> doIdentityRequest(const config::Context& ctx, const std::string& method,
                                                       const std::string& path,
                                                       const std::optional<json::Value>& body) {
  auto profile = config::StoreFrom(ctx).Load();
  if (!profile) return {platform::Response{}, profile.error()};
  config::Profile p = std::move(*profile);
  p.BaseURL = identityBaseURL(p, ctx.environment());
  return platform::Client::New(std::move(p)).Do(ctx, method, path, body);
}

}  // namespace ks::cli
