/*
 * Turns a refusal's kind into the exit code with one switch; a value outside the enumerators falls
 * past it to the general failure code.
 */
#include "cli/failure.h"

#include "base/exit_code.h"

namespace ks::cli {

int exitCodeFor(FailureKind kind) {
  switch (kind) {
    case FailureKind::Failure: return exitcode::kFailure;
    case FailureKind::Misuse: return exitcode::kMisuse;
    case FailureKind::AuthRefused: return exitcode::kAuthRefused;
    case FailureKind::StalePlan: return exitcode::kStalePlan;
    case FailureKind::Drift: return exitcode::kDrift;
  }
  return exitcode::kFailure;
}

}  // namespace ks::cli
