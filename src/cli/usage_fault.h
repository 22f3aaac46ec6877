// The one way a command refuses words that do not fit its grammar: the
// error object "usage: <row>" on standard error.
#pragma once

#include <iosfwd>
#include <string_view>

#include "base/exit_code.h"

namespace ks::cli {

// Writes the error object "usage: " + row and returns code (most commands
// answer a missing operand with a failure; the argument routines with a
// misuse).
int usageFault(std::ostream& err, std::string_view row, int code = exitcode::kFailure);
// The same with the usage table's row for a command path.
int usageFaultFor(std::ostream& err, std::string_view path, int code = exitcode::kFailure);

}  // namespace ks::cli
