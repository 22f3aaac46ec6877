// The process exit codes, by meaning: the one table.
// A refusal that a routine reports comes back as a Failure naming its kind,
// and the handler returns exitCodeFor(it) (cli/failure.h), the one mapping of
// kinds to codes; a handler's own outcome is a named code of
// base/exit_code.h, never a bare number.
// Only the entry of the program turns the code into the process's status.
#pragma once

namespace ks::exitcode {

inline constexpr int kSuccess = 0;
// Any failure that is not a misuse: a platform refusal, a file that cannot
// be read, a billing refusal (BillingError) included, a missing operand of
// most commands.
inline constexpr int kFailure = 1;
// The command line itself is wrong: an unknown flag, a missing or extra word,
// a missing --body or --yes; for the environment commands also an invalid
// contract file or plan document.
inline constexpr int kMisuse = 2;

// The environment group's CI contract: pipelines branch on these, so they
// keep their numbers whatever the rest of the table does.
//
// The credential cannot be used or was refused (an AuthError, or status 401
// or 403).
inline constexpr int kAuthRefused = 3;
// The plan expired or was superseded, or the workflow uses the other
// promotion path.
inline constexpr int kStalePlan = 4;
// Live assignments differ from the contract, or verify could not establish
// the live state.
inline constexpr int kDrift = 5;
// `environment plan`: at least one plan has changes.
inline constexpr int kChanges = 10;

}  // namespace ks::exitcode
