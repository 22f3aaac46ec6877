// Filling API path templates such as /api/workflows/{definition_id}/steps.
#pragma once

#include <map>
#include <string>

#include "base/error.h"

namespace ks::platform {

using PathValues = std::map<std::string, std::string>;

// Replaces every brace-enclosed placeholder with its value, escaped as one
// path segment, or as a query component when the placeholder stands after a
// "?" (and not inside a "#" fragment that follows it). Fails with
// "unclosed path variable in %q", "missing path values: %s" (absent or empty
// values, in the order met) or "invalid path segment %q" (a value of "." or
// ".." in a path position, which would move the request to another resource).
Result<std::string> FillPath(const std::string& tmpl, const PathValues& values = {});

}  // namespace ks::platform
