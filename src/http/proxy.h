// Proxy choice per exchange, from HTTP_PROXY/http_proxy, HTTPS_PROXY/
// https_proxy and NO_PROXY/no_proxy of the caller's environment (upper case
// first, the first non-empty value wins). Loopback hosts never use a proxy.
#pragma once

#include <string>

#include "base/env.h"
#include "base/url.h"

namespace ks::http {

// The proxy address for a request to `target`, "" for a direct connection.
std::string proxyFor(const url::URL& target, const Env* env);

// Whether a NO_PROXY list exempts host (without brackets) and port.
bool noProxyMatches(const std::string& noProxy, const std::string& host, const std::string& port);

}  // namespace ks::http
