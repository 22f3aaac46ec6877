// Name normalisation of the inventory lookup, visible to its tests.
#pragma once

#include <string>
#include <string_view>

namespace ks::lifecycleinventory {

// The name trimmed at both ends; a non-empty result that does not begin with
// "ks " gets it put in front. Inner white space and letter case are kept.
std::string normalizeLifecycleName(std::string_view name);

}  // namespace ks::lifecycleinventory
