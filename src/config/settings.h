// Build-time settings of the platform this program talks to. Every value is
// non-empty; the URL rules in base_url.cpp and the token views in
// profile_views.cpp depend on how they relate to one another.
#pragma once

#include <string_view>

namespace ks::config::settings {

// Base URL of the production platform's workflow API; the profile "prod" is
// pinned to it. It must be a value NormalizeBaseURL leaves unchanged (it is
// compared with normalised URLs by exact text), so it uses a platform host
// with the path "/workflow".
inline constexpr std::string_view kProductionAddress = "https://app.kestrova.com/workflow";

// Host of the production platform (the host of kProductionAddress).
inline constexpr std::string_view kProductionHost = "app.kestrova.com";

// Host of the development platform; it has the "platform-" + kPlatformDomain
// form that every non-production platform host has.
inline constexpr std::string_view kDevelopmentHost = "platform-dev.kestrova.com";

// Domain suffix, beginning with ".", under which the platform's hosts live.
inline constexpr std::string_view kPlatformDomain = ".kestrova.com";

// One more host of the platform (the API gateway), recognised like the
// production host.
inline constexpr std::string_view kFurtherServerHost = "api.kestrova.com";

// Fixed texts the platform puts at the start of its tokens: device-login
// (development) tokens, CI credentials from the OIDC exchange, and
// organisation API keys.
inline constexpr std::string_view kDevTokenPrefix = "ksd_";
inline constexpr std::string_view kCITokenPrefix = "ksci_";
inline constexpr std::string_view kOrgKeyPrefix = "ksk_";

}  // namespace ks::config::settings

namespace ks::config::settings {

// How the settings must relate for the URL rules to hold.
static_assert(kProductionAddress.substr(0, 8) == "https://" &&
                  kProductionAddress.substr(8, kProductionHost.size()) == kProductionHost &&
                  kProductionAddress.substr(8 + kProductionHost.size()) == "/workflow",
              "the production address is https://<production host>/workflow, as NormalizeBaseURL writes it");
static_assert(kPlatformDomain.size() > 1 && kPlatformDomain[0] == '.', "the platform domain begins with a dot");
static_assert(kDevelopmentHost.substr(0, 9) == "platform-" &&
                  kDevelopmentHost.substr(kDevelopmentHost.size() - kPlatformDomain.size()) == kPlatformDomain,
              "the development host is a platform-* host under the platform domain");
static_assert(!kDevTokenPrefix.empty() && !kCITokenPrefix.empty() && !kOrgKeyPrefix.empty(), "token prefixes are set");

}  // namespace ks::config::settings
