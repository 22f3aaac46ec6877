/*
 * Writes a usage row as an error object and returns a Failure of the given kind; both
 * usageFaultFor forms only find the row, by path or from the context, and hand it to usageFault.
 */
#include "cli/usage_fault.h"

#include <string>

#include "cli/output.h"
#include "config/context.h"
#include "usage/usage_table.h"

namespace ks::cli {

Failure usageFault(std::ostream& err, std::string_view row, FailureKind kind) {
  writeError(err, "usage: " + std::string(row));
  return {kind};
}

Failure usageFaultFor(std::ostream& err, std::string_view path, FailureKind kind) {
  return usageFault(err, usage::Lookup(path), kind);
}

std::string_view usageRowOf(const config::Context& ctx) { return usage::Lookup(ctx.commandPath); }

Failure usageFaultFor(const config::Context& ctx, std::ostream& err, FailureKind kind) {
  return usageFault(err, usageRowOf(ctx), kind);
}

}  // namespace ks::cli
