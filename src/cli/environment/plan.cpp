// `environment plan` and `environment apply`: the connector path. plan asks
// the platform for one plan per contract entry and writes the plan document;
// apply sends each plan's apply call in order. The plan document is the only
// hand-over between the two.
#include <chrono>
#include <ostream>

#include "base/atomic_file.h"
#include "config/files.h"
#include "base/exit_code.h"
#include "base/file_read.h"
#include "base/plain_text.h"
#include "base/strings.h"
#include "base/timestamp.h"
#include "cli/args.h"
#include "cli/environment/environment.h"
#include "cli/output.h"
#include "cli/usage_fault.h"
#include "platform/path.h"

namespace ks::cli {

namespace {

// The plan fields read here, as text. decodeEnvPlanRef turns an absent field into an empty string,
// so callers test for blank and cannot tell "missing" from "empty". The rest of a plan travels as
// raw reply text in the document and is not modelled.
struct EnvPlanRef {
  std::string plan_id, workflow, environment, expires_at, outcome;
};
// What the progress line of `environment plan` shows for one reply; the outcome also feeds the
// count that picks the exit code.
struct EnvPlanSummary {
  std::string outcome, expiresAt;
};


// Every plan reply kept whole, beside the schema version, in key order.
json::Value document(std::string_view listKey, const std::vector<std::string>& replies) {
  // Replies go in as raw JSON text, so fields this program does not know survive the trip through
  // the plan document. The caller must have checked that each reply is JSON.
  json::Value list = json::Value::array();
  for (const std::string& r : replies) list.push(json::Value::raw(r));
  json::Value doc = json::Value::object();
  doc.set(std::string(listKey), std::move(list));
  doc.set("schemaVersion", std::string(kEnvSchemaVersion));
  return doc;
}

// True when the reply is an object whose "replayed" is the boolean true. Any other reply,
// unparsable ones included, gives false, so the progress line then says "applied".
bool envApplyReplayed(std::string_view reply) {
  auto doc = json::parse(reply);
  if (!doc || !doc->isObject()) return false;
  const json::Value* v = doc->find("replayed");
  return v && v->isBool() && v->boolean();
}

std::string nowRFC3339() {
  return formatUTCSeconds(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

// Fails on a value that is not an object and on a field that optionalText rejects. Fields before
// the rejected one are dropped with it, since the error replaces the whole result.
Result<EnvPlanRef> decodeEnvPlanRef(const json::Value& v) {
  if (!v.isObject()) return errorf(format("expected a JSON object, got %s", {json::typeName(v)}));
  EnvPlanRef p;
  // Pairs each JSON key with the member it fills, so one loop applies the same absent-to-empty
  // rule to all five. A new field needs a member in EnvPlanRef and a pair here.
  for (auto [key, field] :
       {std::pair{"plan_id", &p.plan_id}, std::pair{"workflow", &p.workflow}, std::pair{"environment", &p.environment},
        std::pair{"expires_at", &p.expires_at}, std::pair{"outcome", &p.outcome}}) {
    auto t = optionalText(v, key);
    if (!t) return t.error();
    *field = t->value_or("");
  }
  return p;
}

// Never fails: a reply that cannot be decoded is summarised as "unknown" with no expiry, and so is
// not counted as a change. The reply itself still goes into the document.
EnvPlanSummary envPlanSummary(std::string_view reply) {
  EnvPlanSummary s{"unknown", ""};
  auto doc = json::parse(reply);
  if (!doc) return s;
  auto ref = decodeEnvPlanRef(*doc);
  if (!ref) return s;
  // An empty outcome keeps the "unknown" set above, while the expiry is taken over even when it is
  // empty.
  if (!ref->outcome.empty()) s.outcome = ref->outcome;
  s.expiresAt = ref->expires_at;
  return s;
}

// Drops the parse error on purpose of the caller's fallback: runEnvironmentApply treats an
// unreadable expiry as a warning, not as a reason to stop.
std::optional<UTCTime> parseEnvExpiry(std::string_view text) {
  auto t = parseAPITimestamp(text);
  if (!t) return std::nullopt;
  return *t;
}

Error writeEnvPlanFile(const Context& ctx, const std::string& path, const std::string& document) {
  const std::string target = trim(path);
  // Blank and "-" both mean that no file is written; the document then goes to standard output
  // alone. That is success, not an error.
  if (target.empty() || target == "-") return {};
  // Mode 0600 keeps the document readable by its owner only. The absolute path is used for writing
  // and the path as the user typed it for messages.
  if (Error e = config::writeUserFile(envAbsPath(ctx, target), target, document, 0600, {.throughFinalLink = false}))
    return wrap(format("write plan document %s: ", {target}), e);
  return {};
}

}  // namespace

// Asks for the plans one by one and writes the document only after the last reply. Any failure in
// the loop returns first, so a plan file from an earlier run stays as it was and nothing reaches
// standard output.
int runEnvironmentPlan(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  const ContractFlags contract = contractFlags(*fs, "plan");
  std::string& commit = fs->String("commit", "", "git commit SHA this plan was computed from");
  std::string& outPath =
      fs->String("out", "plan.json", "path to write the aggregate plan document (\"-\" writes stdout only)");
  if (auto parsed = parseFlagsOnly(*fs, words); !parsed) return exitCodeFor(parsed);
  auto run = openContractRun(ctx, contract, usageRowOf(ctx), err);
  if (!run) return exitCodeFor(run);

  std::vector<std::string> replies;
  size_t changes = 0;
  for (const EnvEntry& e : run->entries) {
    // Names and the platform's words are outside text: escaped, they cannot
    // forge a line or drive the terminal.
    err << escapeControls(format("plan %s/%s -> %s", {e.Workflow, e.Environment, e.Release})) << "\n";
    json::Value body = json::Value::object();
    body.set("workflow", e.Workflow);
    body.set("environment", e.Environment);
    body.set("desired_release", e.Release);
    if (!isBlank(commit)) body.set("repository_commit", trim(commit));
    auto [resp, failure] = run->client.Do(ctx, "POST", "/api/environments/plans", body);
    if (failure) {
      echoFailedReply(err, resp, failure);
      writeError(err, wrap(format("plan %s/%s: ", {e.Workflow, e.Environment}), failure));
      return environmentExitCode(resp, failure);
    }
    // A reply that is not one whole JSON value (an HTML page, JSON with
    // trailing bytes) is no plan: counting it would put null over the old
    // plan document.
    if (resp.Body.empty()) {
      // The reason is looked up in the raw text. If that validates after all, the fixed message
      // stands in, so the wrapped error is never empty.
      Error invalid = json::validate(resp.Text);
      if (!invalid) invalid = errorf("unexpected end of JSON input");
      writeError(err, wrap(format("plan %s/%s: parse plan response: ", {e.Workflow, e.Environment}), invalid));
      return exitcode::kFailure;
    }
    EnvPlanSummary summary = envPlanSummary(resp.Body);
    // Only the exact word "changes" counts. With outcomes "changes", "no_changes" and "changes"
    // the count is 2, the last line reads "planned 3 pair(s), 2 with changes" and the exit code is
    // kChanges.
    if (summary.outcome == "changes") ++changes;
    err << escapeControls(format("  outcome=%s expires_at=%s", {summary.outcome, summary.expiresAt})) << "\n";
    // Moves the body out of the response, so this must stay after the summary that reads it.
    replies.push_back(std::move(resp.Body));
  }

  auto text = json::encode(document("plans", replies));
  if (!text) return writeError(err, wrap("encode plan document: ", text.error()));
  // The file comes before standard output: if it cannot be written, the command fails without
  // having printed a document.
  if (Error e = writeEnvPlanFile(ctx, outPath, *text)) return writeError(err, e);
  out << *text;
  out.flush();
  // Checked after the flush, because a buffered write can fail as late as that.
  if (!out) return exitcode::kFailure;
  err << format("planned %d pair(s), %d with changes", {run->entries.size(), changes}) << "\n";
  return changes > 0 ? exitcode::kChanges : exitcode::kSuccess;
}

// Checks the document as a whole before a client is made, then walks its plans in order. The first
// faulty, expired or failing plan ends the run: later plans are not sent, and earlier ones stay
// applied.
int runEnvironmentApply(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& planPath = fs->String("plan", "plan.json", "path to the plan document written by `ks environment plan`");
  if (auto parsed = parseFlagsOnly(*fs, words); !parsed) return exitCodeFor(parsed);
  if (isBlank(planPath)) {
    return exitCodeFor(
        writeRefusal(err, format("--plan is required; usage: %s", {usageRowOf(ctx)}), FailureKind::Misuse));
  }
  auto data = readEnvInputFile(ctx, planPath, kMaxBodyBytes);
  if (!data) {
    return exitCodeFor(writeRefusal(err, wrap("read plan document: ", data.error()), FailureKind::Misuse));
  }
  auto notPlanDocument = [&](const Error& e) {
    return exitCodeFor(
        writeRefusal(err, wrap(format("%s: not a plan document: ", {planPath}), e), FailureKind::Misuse));
  };
  auto doc = decodeJSONDocument(*data);
  if (!doc) return notPlanDocument(doc.error());
  if (!doc->isObject())
    return notPlanDocument(errorf(format("expected a JSON object, got %s", {json::typeName(*doc)})));
  // A version of the wrong type is an error here, while an absent one becomes empty text and meets
  // the schema comparison below.
  auto version = optionalText(*doc, "schemaVersion");
  if (!version) return notPlanDocument(version.error());
  const json::Value* plansValue = doc->find("plans");
  // An absent or null list passes this check and is reported further down as "contains no plans".
  // The schema is compared in between, so a document of another version is refused for its version
  // first.
  if (plansValue && !plansValue->isNull() && !plansValue->isArray())
    return notPlanDocument(errorf("plans: expected an array"));
  const std::string schema = version->value_or("");
  if (schema != kEnvSchemaVersion) {
    return exitCodeFor(writeRefusal(err,
                                    format("%s: unsupported schemaVersion %s; this ks build applies %q",
                                           {planPath, excerpt(schema), kEnvSchemaVersion}),
                                    FailureKind::Misuse));
  }
  if (!plansValue || plansValue->isNull() || plansValue->items().empty()) {
    return exitCodeFor(writeRefusal(err, format("%s: contains no plans", {planPath}), FailureKind::Misuse));
  }

  auto client = envClient(ctx, err);
  if (!client) return exitCodeFor(client);

  std::vector<std::string> replies;
  // A view into doc, which must outlive the loop.
  const std::span<const json::Value> plans = plansValue->items();
  for (size_t i = 0; i < plans.size(); ++i) {
    // Checked as each plan is reached: the plans before a faulty one have
    // already been applied, as the document promised.
    auto plan = decodeEnvPlanRef(plans[i]);
    if (!plan) {
      return exitCodeFor(writeRefusal(err, wrap(format("%s: plan %d is not an object: ", {planPath, i}), plan.error()),
                                      FailureKind::Misuse));
    }
    if (isBlank(plan->plan_id)) {
      return exitCodeFor(writeRefusal(err, format("%s: plan %d has no plan_id", {planPath, i}), FailureKind::Misuse));
    }
    const std::string label = envPairLabel(plan->workflow, plan->environment);
    // Tested before the expiry, so an expired plan without changes does not stop the run. A
    // skipped plan adds no reply and is left out of the final count: one "no_changes" and one
    // "changes" plan end in "applied 1 plan(s)".
    if (plan->outcome == "no_changes") {
      err << escapeControls(format("skip %s (plan %s): no changes", {label, plan->plan_id})) << "\n";
      continue;
    }
    // Three cases: a readable expiry is compared with the clock, an unreadable one gives a
    // warning, and a blank one passes silently. The last two leave the decision to the server.
    if (auto expiry = parseEnvExpiry(plan->expires_at)) {
      auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
      // A plan expiring at exactly the current moment already counts as expired.
      if (*expiry <= now) {
        writeError(err, format("plan %s for %s expired at %s (now %s) — re-run `ks environment plan` and apply the "
                               "fresh plan.json",
                               {plan->plan_id, label, formatUTCSeconds(*expiry), nowRFC3339()}));
        return exitcode::kStalePlan;
      }
    } else if (!isBlank(plan->expires_at)) {
      err << PlainText().add("warning: plan %s has an unreadable expires_at %s; letting the server decide\n",
                             {plan->plan_id, excerpt(plan->expires_at)});
    }
    err << escapeControls(format("apply %s (plan %s)", {label, plan->plan_id})) << "\n";
    // The id comes from a file, so it is put into the path by FillPath and not by joining strings;
    // an id it refuses stops the run before the request.
    auto path = platform::FillPath("/api/environments/plans/{plan_id}/apply", {{"plan_id", plan->plan_id}});
    if (!path) {
      writeError(err, wrap(format("apply %s: ", {label}), path.error()));
      return exitcode::kFailure;
    }
    auto [resp, failure] = client->Do(ctx, "POST", *path);
    if (failure) {
      echoFailedReply(err, resp, failure);
      writeError(err, wrap(format("apply %s: ", {label}), failure));
      return environmentExitCode(resp, failure);
    }
    err << (envApplyReplayed(resp.Body) ? "  replayed (already applied; no change made)" : "  applied") << "\n";
    replies.push_back(std::move(resp.Body));
  }
  if (writeJSON(out, document("applies", replies)) != 0) return exitcode::kFailure;
  err << format("applied %d plan(s)", {replies.size()}) << "\n";
  return exitcode::kSuccess;
}

}  // namespace ks::cli
