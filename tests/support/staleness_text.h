// The staleness warning's fixed parts, spelled out in bytes (U+26A0 U+FE0F,
// and the em dash U+2014), so that tests compare whole lines.
#pragma once

#include <string>

namespace ks::test {

inline const std::string kStalenessSign = "\xE2\x9A\xA0\xEF\xB8\x8F";
inline const std::string kStalenessDash = "\xE2\x80\x94";
inline const std::string kStalenessSuffix =
    " (a run created with git_native_execution=false executes live DB config instead.)";

}  // namespace ks::test
