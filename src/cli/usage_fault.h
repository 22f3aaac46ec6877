// The one way a command refuses words that do not fit its grammar: the
// error object "usage: <row>" on standard error.
#pragma once

#include <iosfwd>
#include <string_view>

#include "cli/failure.h"

namespace ks::config {
struct Context;
}

namespace ks::cli {

// Writes the error object "usage: " + row; the Failure carries `kind` (most
// commands answer a missing operand with a plain failure; the argument
// routines with a misuse).
Failure usageFault(std::ostream& err, std::string_view row, FailureKind kind = FailureKind::Failure);
// The same with the usage table's row for a command path.
Failure usageFaultFor(std::ostream& err, std::string_view path, FailureKind kind = FailureKind::Failure);
// The usage table's row of the command the context runs (the path its
// command table dispatched to), and the usage fault with that row: a handler
// never spells its own path.
std::string_view usageRowOf(const config::Context& ctx);
Failure usageFaultFor(const config::Context& ctx, std::ostream& err, FailureKind kind = FailureKind::Failure);

}  // namespace ks::cli
