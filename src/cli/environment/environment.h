// What the `environment` sub-commands share: the client builder, the
// mapping of platform refusals to the CI outcomes (base/exit_code.h), the contract
// reading and filtering, and the small record readers of the platform's
// environment replies.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/failure.h"
#include "cli/group.h"
#include "cli/environment/contract.h"
#include "flags/flags.h"
#include "json/json.h"
#include "platform/client.h"

namespace ks::cli {

inline constexpr std::string_view kEnvSchemaVersion = "kestrova.cli/v1";

int writeEnvironmentHelp(std::ostream& out);

int runEnvironmentPlan(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err);
int runEnvironmentApply(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err);
int runEnvironmentPromote(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err);
int runEnvironmentVerify(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err);
int runEnvironmentList(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err);
int runEnvironmentShow(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err);
int runEnvironmentSetPrecondition(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err);
int runEnvironmentInit(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err);

// The profile's client, or an AuthRefused failure after the error object: a
// profile that cannot be loaded or lacks its base URL or token.
Checked<platform::Client> envClient(const Context& ctx, std::ostream& err);

// The kind of a failed platform call: AuthRefused, StalePlan, Drift or
// Failure.
FailureKind environmentFailureKind(int status, std::string_view body, std::string_view text, const Error& e);
inline FailureKind environmentFailureKind(const platform::Response& r, const Error& e) {
  return environmentFailureKind(r.StatusCode, r.Body, r.Text, e);
}
// Its exit code: 3, 4, 5 or 1.
inline int environmentExitCode(const platform::Response& r, const Error& e) {
  return exitCodeFor(environmentFailureKind(r, e));
}
// The reply's non-empty `code`, else a text `detail.code`; "" otherwise.
std::string platformErrorCode(int status, std::string_view body, std::string_view text);

// The reply envelope on standard error when the platform answered and the
// failure is not an authentication or billing refusal.
void echoFailedReply(std::ostream& err, const platform::Response& r, const Error& e);

std::vector<EnvEntry> filterEnvEntries(const std::vector<EnvEntry>& entries, const std::string& workflow,
                                       const std::string& environment);
// "workflow/environment", each "<unknown>" when empty.
std::string envPairLabel(std::string_view workflow, std::string_view environment);

// A file of at most `limit` bytes named relative to the run's working folder,
// read as every body is (readWholeFile): a pipe, a FIFO or /dev/stdin to its
// end, a CI job's generated contract or plan streamed in, and no device but
// the user's terminal.
Result<std::string> readEnvInputFile(const Context& ctx, const std::string& path, size_t limit);
// A path as the run sees it: relative ones against the Env's working folder,
// nothing cleaned as text (".." after a link leads where the system leads it).
std::string envAbsPath(const Context& ctx, const std::string& path);

// The flags that choose a contract's entries, as `plan` and `verify` both
// take them ("<verb> only this workflow name").
struct ContractFlags {
  std::string& file;
  std::string& workflow;
  std::string& env;
};
ContractFlags contractFlags(flags::FlagSet& fs, std::string_view verb);

// What a verb that works through the contract starts from: the selected
// entries and the client that sends their calls.
struct ContractRun {
  std::vector<EnvEntry> entries;
  platform::Client client;
};
// The selected entries of the contract named by --file, and the client; a
// misuse after the error object for a missing --file (with `usage`) and for
// read, parse and filter faults, and the client's own refusal.
Checked<ContractRun> openContractRun(const Context& ctx, const ContractFlags& flags, std::string_view usage,
                                     std::ostream& err);

// One live assignment as the platform lists it; each member a text or null.
struct EnvAssignment {
  std::optional<std::string> workflow, environment, release, release_id;
};
// The `data` array of an assignments reply.
Result<std::vector<EnvAssignment>> decodeAssignments(std::string_view body);
// The `data` array of a reply as raw records (objects), in order.
Result<std::vector<json::Value>> decodeDataRecords(std::string_view body);

// A member that must be a text when present: nullopt for absent or null.
Result<std::optional<std::string>> optionalText(const json::Value& obj, std::string_view key);

}  // namespace ks::cli
