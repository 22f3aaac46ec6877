#include "cli/usage_fault.h"

#include <string>

#include "cli/output.h"
#include "usage/usage_table.h"

namespace ks::cli {

int usageFault(std::ostream& err, std::string_view row, int code) {
  writeError(err, "usage: " + std::string(row));
  return code;
}

int usageFaultFor(std::ostream& err, std::string_view path, int code) {
  return usageFault(err, usage::Lookup(path), code);
}

}  // namespace ks::cli
