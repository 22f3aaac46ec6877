// `environment verify`: the contract against the live assignments, the last
// step of the connector path in CI. It never answers "ok" for a state it did
// not read: any read failure short of an authentication refusal or a 404
// gives the status "incomplete" and exit 5.
#include <map>
#include <set>
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/environment/environment.h"
#include "cli/output.h"
#include "cli/usage_fault.h"
#include "platform/auth_error.h"

namespace ks::cli {

// Defined in promote.cpp; the two declarations must stay the same.
std::string envAssignmentsPath(const std::string& workflow, const std::string& environment);

// A live assignment's release as tag and id, either of which may be absent. The contract may name
// either one: tags compare exactly, ids without regard to case, since a UUID may be written in
// either.
struct EnvLiveRelease {
  std::optional<std::string> Tag, ID;
  bool matches(const std::string& expected) const {
    return (Tag && *Tag == expected) || (ID && toLower(*ID) == toLower(expected));
  }
};

struct EnvPair {
  std::string workflow, environment;
};
// Declared outside the unnamed namespace, so it has external linkage, unlike the helpers below.
std::vector<EnvPair> envContractPairs(const std::vector<EnvEntry>& entries, const std::string& environment);

namespace {


// The NUL byte keeps the two names apart. Joined directly, ("ab", "c") and ("a", "bc") would both
// give "abc" and share one map entry.
std::string envPairKey(std::string_view workflow, std::string_view environment) {
  std::string k(workflow);
  k.push_back('\0');
  k.append(environment);
  return k;
}

// Collects findings while verify runs. Differences decide between "ok" and "drift"; warnings are
// just reported.
struct VerifyResult {
  json::Value differences = json::Value::array();
  std::vector<std::string> warnings;

  void difference(const EnvEntry& e, std::optional<std::string> live) {
    json::Value d = json::Value::record();
    d.set("workflow", e.Workflow);
    d.set("environment", e.Environment);
    d.set("expected", e.Release);
    // The "live" key is written even when there is no live release, so each difference has the
    // same four keys.
    d.set("live", live ? json::Value(*live) : json::Value());
    differences.push(std::move(d));
  }
  json::Value toJSON(std::string_view status) const {
    json::Value w = json::Value::array();
    for (const std::string& s : warnings) w.push(s);
    json::Value v = json::Value::record();
    v.set("differences", differences);
    v.set("status", std::string(status));
    v.set("warnings", std::move(w));
    return v;
  }
};

// A live state that could not be read counts as drift in the CI contract.
Failure incomplete(std::ostream& out, const std::string& warning) {
  // Starts from a fresh result, so differences and warnings gathered before the failed read are
  // not printed: a partial comparison could be taken for a full one.
  VerifyResult r;
  r.warnings.push_back(warning);
  writeJSON(out, r.toJSON("incomplete"));
  return Failure{FailureKind::Drift};
}

}  // namespace

// Keeps the first occurrence of each pair, in contract order. A blank environment lets all entries
// through. Entries (a, prod), (a, prod), (b, staging) with "prod" give the one pair (a, prod).
std::vector<EnvPair> envContractPairs(const std::vector<EnvEntry>& entries, const std::string& environment) {
  const std::string env = trim(environment);
  std::vector<EnvPair> pairs;
  std::set<std::string> seen;
  for (const EnvEntry& e : entries) {
    if (!env.empty() && e.Environment != env) continue;
    if (seen.insert(envPairKey(e.Workflow, e.Environment)).second) pairs.push_back({e.Workflow, e.Environment});
  }
  return pairs;
}

// Works in three passes: read the live assignments for each distinct pair, index them by pair,
// then compare every contract entry with the index. Nothing is compared until all reads are done.
int runEnvironmentVerify(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  const ContractFlags contract = contractFlags(*fs, "verify");
  if (auto parsed = parseFlagsOnly(*fs, words); !parsed) return exitCodeFor(parsed);
  auto run = openContractRun(ctx, contract, usageRowOf(ctx), err);
  if (!run) return exitCodeFor(run);

  VerifyResult result;
  std::vector<EnvAssignment> live;
  for (const EnvPair& p : envContractPairs(run->entries, contract.env)) {
    auto [resp, failure] = run->client.Do(ctx, "GET", envAssignmentsPath(p.workflow, p.environment));
    if (failure) {
      // Refused credentials end the run with an error and no result document, unlike other read
      // failures.
      if (const FailureKind kind = environmentFailureKind(resp, failure); kind == FailureKind::AuthRefused) {
        writeError(err, wrap("verify: ", failure));
        return exitCodeFor(kind);
      }
      // A 404 is an answer, not a failed read. The pair stays out of the index, so the last pass
      // records it as a difference and the status becomes "drift".
      if (resp.StatusCode == 404) {
        result.warnings.push_back(format("%q has no assignments on the server", {p.workflow}));
        continue;
      }
      echoFailedReply(err, resp, failure);
      return exitCodeFor(incomplete(out, "could not read live assignments: " + failure.message()));
    }
    auto assignments = decodeAssignments(resp.Body);
    if (!assignments)
      return exitCodeFor(incomplete(out, "could not parse the assignments response: " + assignments.error().message()));
    live.insert(live.end(), assignments->begin(), assignments->end());
  }

  std::map<std::string, EnvLiveRelease> liveMap;
  for (const EnvAssignment& a : live) {
    // Without both names there is no key to file the assignment under.
    if (!a.workflow || !a.environment) {
      result.warnings.push_back("skipped an assignment whose workflow or environment is null (soft-deleted)");
      continue;
    }
    // Should a pair occur twice in the replies, the later assignment replaces the earlier one.
    liveMap[envPairKey(*a.workflow, *a.environment)] = EnvLiveRelease{a.release, a.release_id};
  }
  // Walks the entries and not the distinct pairs, so a pair listed twice in the contract is judged
  // for each release it expects.
  for (const EnvEntry& e : run->entries) {
    auto it = liveMap.find(envPairKey(e.Workflow, e.Environment));
    const std::string label = envPairLabel(e.Workflow, e.Environment);
    if (it == liveMap.end()) {
      result.warnings.push_back(format("%s has no live assignment", {label}));
      result.difference(e, std::nullopt);
    } else if (it->second.matches(e.Release)) {
      continue;
    } else if (it->second.Tag) {
      // The entry expects v1.2.3 and the live tag is v1.2.2: the difference then shows "live" as
      // v1.2.2.
      result.difference(e, it->second.Tag);
    } else {
      result.warnings.push_back(format("%s is assigned a release that no longer exists (soft-deleted)", {label}));
      result.difference(e, std::nullopt);
    }
  }
  // Warnings alone leave the status at "ok" with a success exit.
  const size_t n = result.differences.size();
  const std::string status = n > 0 ? "drift" : "ok";
  if (writeJSON(out, result.toJSON(status)) != 0) return exitcode::kFailure;
  err << format("verified %d pair(s): %s (%d difference(s))", {run->entries.size(), status, n}) << "\n";
  return n > 0 ? exitcode::kDrift : exitcode::kSuccess;
}

}  // namespace ks::cli
