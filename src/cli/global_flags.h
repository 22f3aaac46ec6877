// The global options --home, --profile and --org, taken from any position,
// and the run's profile store built from them.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "config/profile.h"

namespace ks::cli {

struct GlobalOptions {
  std::vector<std::string> words;  // what is left, in order
  std::string profile;             // trimmed, lower-cased, valid; "" when not given
  std::string home;                // trimmed; "" when not given
  std::string org;                 // canonical UUID; "" when not given
};

Result<GlobalOptions> applyGlobalFlags(const std::vector<std::string>& words);
Result<std::string> normalizeOrgSelector(const std::string& value);
Result<config::Store> profileStore(const std::string& profile, const std::string& home, const std::string& org,
                                   std::ostream& warnings, const Env& env);

}  // namespace ks::cli
