/*
 * Derives a view's addresses from the environment and the front end's origin. ViewServingRoots
 * lets a variable win over a default built by defaultServiceURL, and that default turns on whether
 * isLoopbackOrigin finds the origin local.
 */
#include "config/view_roots.h"

#include "base/strings.h"
#include "base/url.h"
#include "config/base_url.h"

namespace ks::config {
namespace {

// A variable that comes back empty counts as unset, so setting one to nothing cannot blank out a
// root.
std::string envOrDefault(const Env& env, std::string_view name, std::string_view def) {
  std::string v = env.trimmed(name);
  return v.empty() ? std::string(def) : v;
}

}  // namespace

std::string originHost(std::string_view address) {
  std::string a = trim(address);
  if (a.empty()) return "";
  // Without a scheme, "localhost:5001" would give the parser "localhost" as the scheme rather than
  // the host.
  if (!contains(a, "://")) a = "http://" + a;
  auto u = url::Parse(a);
  // An address that does not parse has no host either, which isLoopbackOrigin then counts as
  // local.
  if (!u) return "";
  return u->Hostname();
}

bool isLoopbackOrigin(std::string_view address) {
  const std::string h = originHost(address);
  // Letter case counts here, and a front end bound to every address is this
  // machine's too.
  return h.empty() || isLoopbackName(h) || h == "0.0.0.0";
}

std::string defaultServiceURL(std::string_view origin, std::string_view suffix, std::string_view loopbackDefault) {
  if (isLoopbackOrigin(origin)) return std::string(loopbackDefault);
  // The suffixes begin with "/", so a slash left on the origin would be doubled.
  return trimTrailingSlashes(std::string(origin)) + std::string(suffix);
}

std::string ViewServingOrigin(std::string_view base, const Env& env) {
  std::string origin = trimTrailingSlashes(FrontendBaseURL(base, env));
  if (origin.empty()) origin = trimTrailingSlashes(envOrDefault(env, "KS_FRONTEND_URL", "http://localhost:3006"));
  return origin;
}

ViewServiceRoots ViewServingRoots(std::string_view origin, const Env& env) {
  return {
      .messaging =
          envOrDefault(env, "KS_MESSAGING_BACKEND_URL", defaultServiceURL(origin, "/api", "http://localhost:5001")),
      .trace = envOrDefault(env, "KS_TRACE_SERVICE_URL",
                            defaultServiceURL(origin, "/trace/api", "http://localhost:5010/api")),
      .sse = envOrDefault(env, "KS_SSE_URL", defaultServiceURL(origin, "/notification/event", "http://localhost:5011")),
      .feedback = envOrDefault(env, "KS_FEEDBACK_SERVICE_URL", defaultServiceURL(origin, "/feedback", "")),
      .environment = envOrDefault(env, "KS_PLATFORM_ENVIRONMENT", "development"),
  };
}

}  // namespace ks::config
