// The one refusal of a path that came from outside -- an MCP argument, a
// word of the command line, a platform reply -- and holds a NUL byte. The
// system reads a path only up to that byte, so the name every check looked
// at and the file opened (or the address sent) would differ: such a path is
// refused before any other check looks at it.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ks {

// "<what> must not contain a NUL byte: <path quoted>", or no error when the
// path holds none.
Error refuseNulInPath(std::string_view what, std::string_view path);

}  // namespace ks
