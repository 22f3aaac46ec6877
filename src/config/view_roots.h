// The service roots a custom view is opened with: the web front end's origin
// and, as that front end reaches them, the messaging, trace, SSE and
// feedback services and the platform environment's name. Each is its
// variable when set; otherwise a front end on this machine gets the local
// services' ports and any other the service's path below its own origin.
// (The workflow API's, auth's and billing's roots are base_url.h's and
// billing_url.h's.)
#pragma once

#include <string>
#include <string_view>

#include "base/env.h"

namespace ks::config {

// The host of an address given with or without a scheme
// ("example.com:8080/x" -> "example.com"); "" when it has none.
std::string originHost(std::string_view address);
// An origin on this machine as a front end names it: no host, a loopback
// name as written (isLoopbackName, case kept) or "0.0.0.0".
bool isLoopbackOrigin(std::string_view address);
// `origin` + `suffix`, or `loopbackDefault` for an origin on this machine.
std::string defaultServiceURL(std::string_view origin, std::string_view suffix, std::string_view loopbackDefault);

// The front end a view is served from: FrontendBaseURL of the workflow-API
// base (KS_FRONTEND_URL when set), else the local front end
// http://localhost:3006. Never ends in "/".
std::string ViewServingOrigin(std::string_view base, const Env& env);

struct ViewServiceRoots {
  std::string messaging;    // KS_MESSAGING_BACKEND_URL, else <origin>/api or http://localhost:5001
  std::string trace;        // KS_TRACE_SERVICE_URL, else <origin>/trace/api or http://localhost:5010/api
  std::string sse;          // KS_SSE_URL, else <origin>/notification/event or http://localhost:5011
  std::string feedback;     // KS_FEEDBACK_SERVICE_URL, else <origin>/feedback or "" (none) locally
  std::string environment;  // KS_PLATFORM_ENVIRONMENT, else "development"
};
ViewServiceRoots ViewServingRoots(std::string_view origin, const Env& env);

}  // namespace ks::config
