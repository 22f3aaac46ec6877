/*
 * Searches the whole view, so a NUL is found wherever it stands; an empty path passes.
 */
#include "base/nul_path.h"

#include <string>

#include "base/strings.h"

namespace ks {

Error refuseNulInPath(std::string_view what, std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  return errorf(std::string(what) + " must not contain a NUL byte: " + quote(path));
}

}  // namespace ks
