// The process exit codes, by meaning. A command returns one of these; only
// the entry of the program turns it into the process's status.
#pragma once

namespace ks::exitcode {

inline constexpr int kSuccess = 0;
// Any failure that is not a misuse: a platform refusal, a file that cannot
// be read, a billing refusal (BillingError) included.
inline constexpr int kFailure = 1;
// The command line itself is wrong: an unknown flag, a missing or extra word.
inline constexpr int kMisuse = 2;
// The environment commands: the credential cannot be used or was refused
// (an AuthError, or status 401 or 403).
inline constexpr int kAuthRefused = 3;
// The environment commands: the plan expired or was superseded, or the
// workflow uses the other promotion path.
inline constexpr int kStalePlan = 4;
// The environment commands: live assignments differ from the contract.
inline constexpr int kDrift = 5;
// `environment plan`: at least one plan has changes.
inline constexpr int kChanges = 10;

}  // namespace ks::exitcode
