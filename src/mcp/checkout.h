// Where a source checkout keeps what the server looks for, and the
// environment rule shared by the searches for it.
#pragma once

#include <string>
#include <string_view>

#include "base/env.h"

namespace ks::mcp {

// The program's module folder inside a checkout (its grandparent is the
// checkout's top).
inline constexpr std::string_view kCheckoutModulePath = "tools/ks-cli";
// The folder at the checkout's top holding one folder per platform service.
inline constexpr std::string_view kServicesFolder = "services";

// The primary variable trimmed when not blank, else the fallback trimmed
// (possibly "").
std::string envWithFallback(const Env& env, std::string_view primary, std::string_view fallback);

}  // namespace ks::mcp
