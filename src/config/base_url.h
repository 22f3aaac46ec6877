// Base-URL rules: the canonical form of a workflow-API base URL, the roots of
// the auth, identity and trace services and the web front end derived from
// it, a profile name suggested by it, and how a base URL is shown without its
// password. (The billing roots are in billing_url.h.)
#pragma once

#include <string>
#include <string_view>

#include "base/env.h"
#include "base/url.h"

namespace ks::config {

// The canonical workflow-API base URL (white space and trailing "/"
// removed; a local front-end port moved to the local backend port; platform
// hosts get the path "/workflow"). Text that is not a URL with a host comes
// back trimmed and otherwise unchanged.
std::string NormalizeBaseURL(std::string_view raw);
// The auth service's base URL derived from a workflow-API base URL.
std::string AuthBaseURL(std::string_view base);
// KS_AUTH_URL (trailing "/" removed) when set, else AuthBaseURL(base).
std::string ResolveAuthBaseURL(std::string_view base, const Env& env);
// The web front end's origin: KS_FRONTEND_URL when set, else derived;
// "" when nothing can be derived.
std::string FrontendBaseURL(std::string_view base, const Env& env);
// The identity service's root: KS_MESSAGING_BACKEND_URL when set, else the
// workflow-API base without a final "/workflow" (the identity service
// answers at the shared host's root); never with a trailing "/".
std::string IdentityBaseURL(std::string_view base, const Env& env);
// The KS_TRACE_SERVICE_URL override reduced to the service root: blanks and
// trailing "/" removed, then one trailing "/api", then trailing "/" again.
std::string NormalizeTraceBase(std::string_view override);
// The trace service's root: the override when set, else the workflow-API
// base with a final "/workflow" turned into "/trace" (or "/trace"
// appended). Never ends in "/".
std::string TraceBaseURL(std::string_view base, const Env& env);
// A profile name suggested by the URL's host; "" when none. Not validated.
std::string InferredProfileName(std::string_view base);

// The names of this machine: "localhost", "127.0.0.1" and "::1", compared
// as written.
bool isLoopbackName(std::string_view host);
// A loopback name after trimming and lower-casing.
bool isLoopbackHost(std::string_view host);
// A loopback host on one of the local web front end's ports (3006, 8001);
// `hostport` is a URL's host with its port ("localhost:3006", "[::1]:8001").
bool isLocalFrontendHost(std::string_view hostport);
// The platform's own hosts: production, the further server host, and
// "platform-*" under the platform domain (case-insensitive).
bool isPlatformHost(std::string_view host);

// The URL text with the password of its user information shown as "****"
// (base/url.h). Use it wherever a base URL is printed.
using url::RedactURL;
// True for a plain-http URL whose host is not a loopback address
// (localhost, 127.0.0.0/8, ::1): a bearer token sent there is readable on
// the way.
bool sendsTokenUnencrypted(std::string_view base);

}  // namespace ks::config
