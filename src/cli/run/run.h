// The `run` command family: test runs of a definition, runs of an instance,
// the reads of one run, run lists, and the schema-coverage hints that follow
// a run's result.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/failure.h"
#include "cli/group.h"
#include "json/json.h"
#include "platform/client.h"

namespace ks::cli {

// ---- run test and run list ------------------------------------------------------

// The body of `run test` from the words after the definition reference, or
// the refusal (already on err).
Checked<json::Value> parseRunTestRequest(const Context& ctx, const Words& words, std::ostream& err);

// The test-run body built around a raw payload; schemaName is left out when
// empty.
json::Value testRunBodyFromPayload(json::Value payload, const std::string& schemaName);

// The endpoint and "?"-prefixed query of `run list`, or the refusal (already
// on err; every one a misuse).
struct RunListTarget {
  std::string query;
  std::string path;
};
Checked<RunListTarget> runListTarget(const Context& ctx, const Words& words, std::ostream& err);

// ---- run result and its hints -----------------------------------------------------

// Prints the result of a run, then the schema-coverage hints on err.
int runRunResult(const Context& ctx, const std::string& runID, std::ostream& out, std::ostream& err);

struct RuleOutcome {
  std::string Name;
  std::string Status;      // lower case
  std::string ExecutedBy;  // lower case, "" when absent or not text
};

// Every validation rule outcome anywhere in a decoded result.
std::vector<RuleOutcome> collectRuleOutcomes(const json::Value& v);
// The sorted names, at most five of them and "(+N more)".
std::string namesOf(const std::vector<RuleOutcome>& outcomes);
// The definition behind a run, "" when the lookup fails or names none.
std::string definitionIDForRun(const Context& ctx, const platform::Client& client, const std::string& runID);
// The hints block for a raw result body, or nothing. definitionID is called
// only when a block is written.
void writeRunResultHints(std::ostream& out, std::string_view body, const std::function<std::string()>& definitionID);

}  // namespace ks::cli
