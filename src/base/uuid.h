// UUID parsing: canonical 8-4-4-4-12, braced, "urn:uuid:" and 32 hex digits,
// either letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ks {

// The canonical lower-case hyphenated form, or nullopt when s is not a UUID.
std::optional<std::string> ParseUUID(std::string_view s);
// True for the canonical hyphenated form only (either letter case, nothing around it).
bool IsCanonicalUUID(std::string_view s);

}  // namespace ks
