// Refusals and failures as values. A kit routine that writes a refusal
// returns a Failure naming its kind and the handler returns exitCodeFor(it),
// so the exit code of such a refusal is chosen here and nowhere else (the
// rule in full: base/exit_code.h).
#pragma once

#include "base/error.h"

namespace ks::cli {

enum class FailureKind {
  // Anything that is not a misuse: a platform refusal, a file that cannot be
  // read, a missing operand of most commands.
  Failure,
  // The words do not fit the grammar: a flag fault, a surplus word, a
  // missing --body or --yes, an invalid contract or plan document.
  Misuse,
  // The environment group's CI outcomes that a platform refusal or a helper
  // reports (base/exit_code.h); a plan with changes is the handler's own.
  AuthRefused,
  StalePlan,
  Drift,
};

// A refusal already reported on standard error.
struct Failure {
  FailureKind kind = FailureKind::Failure;
};

// The misuse a routine reports after writing its own refusal (a plain line).
inline constexpr Failure kMisused{FailureKind::Misuse};

// The exit code of each kind: the one mapping.
int exitCodeFor(FailureKind kind);
inline int exitCodeFor(const Failure& f) { return exitCodeFor(f.kind); }

// A value, or the Failure that was reported instead of it. Tests true when
// the value is there, as a std::optional does.
template <class T = void>
class [[nodiscard]] Checked : public Result<T, Failure> {
 public:
  using Result<T, Failure>::Result;
  const Failure& failure() const { return this->error(); }
};

// A check that yields nothing. It is asked only as `!check` (or ok()): an
// integer status, 0 for success, used to answer some of these checks, and a
// check read as `if (check)` must not compile rather than mean the opposite.
template <>
class [[nodiscard]] Checked<void> {
 public:
  Checked() = default;
  Checked(Failure f) : failed_(true), failure_(f) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return !failed_; }
  bool operator!() const { return failed_; }
  const Failure& failure() const { return failure_; }

 private:
  bool failed_ = false;
  Failure failure_;
};

template <class T>
int exitCodeFor(const Checked<T>& c) {
  return exitCodeFor(c.failure());
}

}  // namespace ks::cli
