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
inline constexpr std::string_view ProductionAddress = "https://app.kestrova.com/workflow";

// Host of the production platform (the host of ProductionAddress).
inline constexpr std::string_view ProductionHost = "app.kestrova.com";

// Host of the development platform; it has the "platform-" + PlatformDomain
// form that every non-production platform host has.
inline constexpr std::string_view DevelopmentHost = "platform-dev.kestrova.com";

// Domain suffix, beginning with ".", under which the platform's hosts live.
inline constexpr std::string_view PlatformDomain = ".kestrova.com";

// One more host of the platform (the API gateway), recognised like the
// production host.
inline constexpr std::string_view FurtherServerHost = "api.kestrova.com";

// Fixed texts the platform puts at the start of its tokens: device-login
// (development) tokens, CI credentials from the OIDC exchange, and
// organisation API keys.
inline constexpr std::string_view DevTokenPrefix = "ksd_";
inline constexpr std::string_view CITokenPrefix = "ksci_";
inline constexpr std::string_view OrgKeyPrefix = "ksk_";

}  // namespace ks::config::settings

namespace ks::config::settings {

// How the settings must relate for the URL rules to hold.
static_assert(ProductionAddress.substr(0, 8) == "https://" &&
                  ProductionAddress.substr(8, ProductionHost.size()) == ProductionHost &&
                  ProductionAddress.substr(8 + ProductionHost.size()) == "/workflow",
              "the production address is https://<production host>/workflow, as NormalizeBaseURL writes it");
static_assert(PlatformDomain.size() > 1 && PlatformDomain[0] == '.', "the platform domain begins with a dot");
static_assert(DevelopmentHost.substr(0, 9) == "platform-" &&
                  DevelopmentHost.substr(DevelopmentHost.size() - PlatformDomain.size()) == PlatformDomain,
              "the development host is a platform-* host under the platform domain");
static_assert(!DevTokenPrefix.empty() && !CITokenPrefix.empty() && !OrgKeyPrefix.empty(), "token prefixes are set");

}  // namespace ks::config::settings
