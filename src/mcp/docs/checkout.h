// The checkout layout and the environment rule, as the server's searches
// name them.
#pragma once

#include "base/checkout.h"
#include "base/env.h"

namespace ks::mcp {

using ks::envWithFallback;
using ks::kCheckoutModulePath;
using ks::kServicesFolder;
using ks::kWebAppDocs;

}  // namespace ks::mcp
