// Finding a credential for the view SDK's package registry without ever
// reading it into anything that is written: only a variable's name leaves.
#pragma once

#include <string>
#include <string_view>

#include "base/env.h"

namespace ks::cli {

struct RegistryTokenSource {
  bool found = false;
  // The winning variable's name; empty when the token sits in a
  // package-manager configuration file.
  std::string envName;
};

RegistryTokenSource resolveViewSDKPATTokenEnv(const Env& env);
// The configuration named by NPM_CONFIG_USERCONFIG, then ~/.npmrc (the
// operating system's home, not --home), searched for the registry's token line.
bool npmConfigHasViewSDKPATToken(const Env& env);
bool npmConfigContentHasViewSDKPATToken(std::string_view content, const Env& env);

}  // namespace ks::cli
