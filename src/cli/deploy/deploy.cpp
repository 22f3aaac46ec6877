// `ks deploy`: a thin layer over the workflow API's deploy endpoints. Draft
// releases of one workflow, the organisation-wide preview and release, deploy
// jobs and released artifacts. Every command is one request (two for a
// workflow's newest job), printed as it came.
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/group.h"
#include "cli/help.h"
#include "cli/release_all.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "platform/client.h"

namespace ks::cli {

namespace {

// The steps of `deploy status`. Every refusal of its words is a misuse.
struct DeployStatusTarget {
  // deployStatusTarget fills one of the two fields. runDeployStatus tests workflowRef first and
  // takes jobID when that is empty.
  std::string jobID;
  std::string workflowRef;
};
Checked<DeployStatusTarget> deployStatusTarget(const Context& ctx, const Words& words, std::ostream& err);
Result<std::string> latestDeployJobID(const Context& ctx, const platform::Client& client,
                                      const std::string& definitionID);


// Goes to platformCallHinted together with status 404. A definition_id fits the path as well as a
// job_id does, so the mix-up shows only in the platform's answer.
constexpr const char* kStatusHint =
    "deploy status takes a deploy job_id, not a definition_id — pass 'ks deploy status --workflow <ref>' for a "
    "workflow's newest deploy job, or get a job_id from 'ks deploy draft <id>' or 'ks deploy list --workflow <ref>'";

// Filling the path can fail, so callers report that error and stop before the job request is sent.
Result<std::string> jobPath(const std::string& jobID) {
  return platform::FillPath("/api/workflows/deploy/{job_id}", {{"job_id", jobID}});
}

// Adds the "?" itself, so path must not have a query yet. Key "tag" and value "v1.0.0" give
// "?tag=v1.0.0" after the path; Encode does the escaping.
std::string withQuery(std::string_view path, const std::string& key, const std::string& value) {
  url::Values q;
  q.Set(key, value);
  return std::string(path) + "?" + q.Encode();
}

// The table names this handler without afterVerb, so args still begins with the verb: `ks deploy
// draft wf1` arrives as {"draft", "wf1"}. That is why the count is 2 and the reference is args[1].
int runDeployDraft(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (auto exact = exactArgs(ctx.commandPath, args, 2, err); !exact) return exitCodeFor(exact);
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  return platformCallAt(ctx, out, err, "POST", "/api/workflows/{definition_id}/deploy-draft", {{"definition_id", *id}});
}

// Runs behind afterVerb, so rest holds only what follows "preview". A word there is refused before
// any request, since the org-wide answer could pass for one about that workflow.
int runDeployPreview(const Context& ctx, const Words& rest, std::ostream& out, std::ostream& err) {
  if (rest.empty()) return platformCall(ctx, out, err, "GET", "/api/workflows/deploy/preview");
  return exitCodeFor(
      writeRefusal(err,
                   format("ks deploy preview takes no arguments — the platform preview is org-wide and has no "
                          "per-workflow filter, so %q would be ignored. For one workflow use 'ks deploy draft "
                          "<definition_id>' or 'ks deploy releases <definition_id>'. Usage: %s",
                          {rest[0], usageRowOf(ctx)}),
                   FailureKind::Misuse));
}

int runDeployRelease(const Context& ctx, const Words& rest, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  // tag and all refer to values the flag set fills while parsing. Before parseFlagsOnly they hold
  // only their defaults, and fs has to live as long as they are used.
  std::string& tag =
      fs->String("tag", "", "Release tag (semver only: vMAJOR.MINOR.PATCH, e.g. v1.0.0; omit to auto-increment)");
  bool& all = fs->Bool("all", false, "Confirm the enterprise-wide production release of ALL deployable workflows");
  if (auto parsed = parseFlagsOnly(*fs, rest); !parsed) return exitCodeFor(parsed);
  // Comes before the --all test, so `ks deploy release --all wf1` is refused even though it is
  // confirmed. Someone who names one workflow does not release all of them.
  if (fs->nArg() > 0)
    return writeError(err,
                      "ks deploy release does not take a workflow argument — a release always covers ALL "
                      "deployable workflows. Use 'ks deploy draft <definition-id>' for one workflow, or 'ks "
                      "deploy releases <definition-id>' to list a workflow's releases");
  // Without the confirmation the command ends here, before releaseAllDeployableWorkflows is
  // called. An omitted --tag passes this point as an empty string.
  if (!all)
    return writeError(err,
                      "ks deploy release publishes an enterprise-wide production release of ALL deployable "
                      "workflows.\n  To proceed: ks deploy release --all [--tag vX.Y.Z]\n  For a single "
                      "workflow: ks deploy draft <definition-id>");
  return releaseAllDeployableWorkflows(ctx, out, err, tag);
}

// Each step needs the result of the one before: reference to definition id, id to newest job id,
// job id to path. The job list only supplies the id; what gets printed is the answer to the last
// GET.
int runDeployStatusForWorkflow(const Context& ctx, const std::string& ref, std::ostream& out, std::ostream& err) {
  auto id = resolveWorkflowForCLI(ctx, ref, err);
  if (!id) return exitCodeFor(id);
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  auto jobID = latestDeployJobID(ctx, platform::Client::New(*profile), *id);
  // latestDeployJobID has no error stream and only returns its error, so it is written here.
  if (!jobID) return writeError(err, jobID.error());
  auto path = jobPath(*jobID);
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "GET", *path);
}

int runDeployStatus(const Context& ctx, const Words& rest, std::ostream& out, std::ostream& err) {
  auto target = deployStatusTarget(ctx, rest, err);
  if (!target) return exitCodeFor(target);
  if (!target->workflowRef.empty()) return runDeployStatusForWorkflow(ctx, target->workflowRef, out, err);
  auto path = jobPath(target->jobID);
  if (!path) return writeError(err, path.error());
  // Only a job id typed by the user gets the hint. The --workflow route takes its id from the job
  // list, where a definition_id cannot slip in by a typing mistake.
  return platformCallHinted(ctx, out, err, "GET", *path, std::nullopt, 404, kStatusHint);
}

int runDeployReleaseStatus(const Context& ctx, const Words& rest, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& tagFlag = fs->String("tag", "", "Release tag");
  if (auto parsed = parseFlagsOnly(*fs, rest); !parsed) return exitCodeFor(parsed);
  std::string tag = trim(tagFlag);
  // Counts the positionals used as the tag. `release-status v1.0.0` uses one; with `--tag v1.0.0
  // v1.0.1` the flag wins, the count stays 0 and v1.0.1 is refused as surplus.
  size_t consumed = 0;
  if (tag.empty() && fs->nArg() > 0) {
    tag = trim(fs->arg(0));
    consumed = 1;
  }
  if (auto fits = rejectPositionalsBeyond(*fs, consumed, usageRowOf(ctx), err); !fits) return exitCodeFor(fits);
  // Reached with an empty tag when none was given or when the positional was only blanks, as both
  // sources are trimmed.
  if (tag.empty()) return exitCodeFor(usageFaultFor(ctx, err));
  return platformCall(ctx, out, err, "GET", withQuery("/api/workflows/deploy/release-status", "tag", tag));
}

int runDeployList(const Context& ctx, const Words& rest, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& workflow = fs->String("workflow", "", "Only deploy jobs for this workflow definition");
  if (auto parsed = parseFlagsOnly(*fs, rest); !parsed) return exitCodeFor(parsed);
  if (fs->nArg() > 0) {
    return exitCodeFor(
        writeRefusal(err,
                     format("unexpected argument %q — scope the listing with --workflow <definition_id>. Usage: %s",
                            {fs->arg(0), usageRowOf(ctx)}),
                     FailureKind::Misuse));
  }
  // Asks whether the flag was given, not whether its value is empty. Leaving it out means the
  // org-wide list, while `--workflow ""` must go on to the refusal below; a test on the value
  // would treat the two alike.
  if (!fs->isSet("workflow")) return platformCall(ctx, out, err, "GET", "/api/workflows/deploys");
  if (isBlank(workflow)) {
    return exitCodeFor(
        writeRefusal(err,
                     format("--workflow was given an empty value — an unset shell variable would silently widen this "
                            "to every deploy in the org. Pass a definition id, or omit --workflow for the org-wide "
                            "listing. Usage: %s",
                            {usageRowOf(ctx)}),
                     FailureKind::Misuse));
  }
  // The blank test above has passed, so something is left to resolve after trimming.
  auto id = resolveWorkflowForCLI(ctx, trim(workflow), err);
  if (!id) return exitCodeFor(id);
  return platformCall(ctx, out, err, "GET", withQuery("/api/workflows/deploys", "definition_id", *id));
}

int runDeployReleases(const Context& ctx, const Words& rest, std::ostream& out, std::ostream& err) {
  constexpr std::string_view kPath = "/api/workflows/deploys/releases";
  if (rest.empty() || isBlank(rest[0])) return platformCall(ctx, out, err, "GET", std::string(kPath));
  auto id = resolveWorkflowForCLI(ctx, rest[0], err);
  if (!id) return exitCodeFor(id);
  return platformCall(ctx, out, err, "GET", withQuery(kPath, "definition_id", *id));
}

// The same endpoint that runDeployList reads, with a limit added. Limit 1 is enough for
// latestDeployJobID, which looks only at the first item.
std::string deployJobsPath(const std::string& definitionID, int limit) {
  url::Values q;
  q.Set("definition_id", definitionID);
  q.Set("limit", std::to_string(limit));
  return "/api/workflows/deploys?" + q.Encode();
}

// On failure the message is already on err, so the caller only turns the result into an exit code
// and must not write it again.
Checked<DeployStatusTarget> deployStatusTarget(const Context& ctx, const Words& words, std::ostream& err) {
  DeployStatusTarget t;
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& workflow =
      fs->String("workflow", "", "Report the newest deploy job for this workflow instead of a job id");
  if (auto parsed = parseFlagsOnly(*fs, words); !parsed) return parsed.failure();
  if (!workflow.empty()) {
    if (fs->nArg() > 0) {
      // The code writeError returns is dropped on purpose: the Failure below decides the exit
      // code, so this refusal counts as misuse like the others.
      writeError(err, "pass either a job_id or --workflow <ref>, not both");
      return Failure{FailureKind::Misuse};
    }
    t.workflowRef = workflow;
  } else if (fs->nArg() == 1) {
    t.jobID = fs->arg(0);
  } else {
    // Both no job id and more than one end here, for example `deploy status a b` with a count of
    // 2.
    return usageFaultFor(ctx, err, FailureKind::Misuse);
  }
  return t;
}

Result<std::string> latestDeployJobID(const Context& ctx, const platform::Client& client,
                                      const std::string& definitionID) {
  // Takes the first item as the newest job, so this relies on the endpoint listing newest first.
  auto [resp, e] = client.Do(ctx, "GET", deployJobsPath(definitionID, 1));
  if (e) return e;
  auto doc = json::parse(resp.Body);
  // Collects whatever is wrong with the reply's shape, so that each such error leaves through one
  // place with the same prefix.
  Error bad;
  std::string id;
  if (!doc) {
    bad = doc.error();
  } else if (!doc->isObject()) {
    bad = errorf("deploy job list is not an object");
  } else if (const json::Value* data = doc->find("data"); data && !data->isNull()) {
    // Only a data value that is present and not null has to be an array. A missing, null or empty
    // list is no error and leaves id empty.
    if (!data->isArray()) {
      bad = errorf("data: expected an array");
    } else if (!data->items().empty()) {
      const json::Value& first = data->items()[0];
      // Stays null for an item that is not an object, which the first branch below then reports.
      // {"data":[{"id":"j7"}]} gives "j7", while a number as id gives "expected a string".
      const json::Value* v = first.isObject() ? first.find("id") : nullptr;
      if (!first.isObject())
        bad = errorf("data item is not an object");
      else if (v && !v->isNull() && !v->isString())
        bad = errorf("data item id: expected a string");
      else if (v && v->isString())
        id = v->str();
    }
  }
  // Has to come before the empty test: a malformed reply leaves id empty too and would otherwise
  // be reported as a workflow that was never deployed.
  if (bad) return wrap("parse deploy job list: ", bad);
  // An item whose id is missing, null or empty ends here as well, so a returned id has at least
  // one character.
  if (id.empty())
    return errorf(format("no deploy job found for workflow %s — deploy it first with `ks deploy draft %s`",
                         {definitionID, definitionID}));
  return id;
}

const CommandTable& deployCommands() {
  // Built on the first call and kept for the whole run, so pointers to its entries stay valid. The
  // order here is the order of the usage line:
  // draft|preview|release|status|release-status|list|releases. Handlers wrapped in afterVerb do
  // not see the verb; runDeployDraft does.
  static const CommandTable t{.path = "deploy",
                              .commands =
                                  {
                                      {"draft", runDeployDraft, "deploy draft"},
                                      {"preview", afterVerb<runDeployPreview>, "deploy preview"},
                                      {"release", afterVerb<runDeployRelease>, "deploy release"},
                                      {"status", afterVerb<runDeployStatus>, "deploy status"},
                                      {"release-status", afterVerb<runDeployReleaseStatus>, "deploy release-status"},
                                      {"list", afterVerb<runDeployList>, "deploy list"},
                                      {"releases", afterVerb<runDeployReleases>, "deploy releases"},
                                  },
                              .bare = bareUsageError};
  return t;
}

}  // namespace

int runDeploy(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // Uses the overload without an input stream, so a deploy verb that read standard input would
  // find it empty.
  return runCommand(deployCommands(), ctx, args, out, err);
}

int writeDeployHelp(std::ostream& out) {
  // Shared by the rows with notes, so that the notes line up; a longer row may need a larger value
  // here.
  constexpr std::size_t kNoteColumn = 43;
  // The verbs in the first line come from the table, the rows below are listed by hand. `deploy
  // status` has two rows, one for each way of naming the job.
  out << usageLine(deployCommands()) << R"(

Deploy commands publish and inspect workflow releases.

)" << helpRowWithNote("deploy draft", "draft release of one workflow", kNoteColumn)
      << helpRowWithNote("deploy preview", "the org-wide release preview", kNoteColumn)
      << helpRowWithNote("deploy release", "release ALL deployable workflows to production", kNoteColumn)
      << helpRowWithNote("deploy status", "one deploy job", kNoteColumn)
      << helpRowWithNote("deploy status", "a workflow's newest deploy job", kNoteColumn, 1)
      << helpRowWithNote("deploy release-status", "one release by its tag", kNoteColumn)
      << helpRows({"deploy list", "deploy releases"}) << R"(
A release always covers every deployable workflow of the organisation; it
is never scoped to one workflow. Without --tag the platform picks the next
version (see ks release tag suggest).
)";
  return exitcode::kSuccess;
}

const Group& deployGroup() {
  // Static because the dispatch works with pointers to groups, which must stay valid after this
  // call.
  static const Group g{.word = "deploy",
                       .entry = contextEntry<runDeploy>,
                       .help = {{"deploy", writeDeployHelp}},
                       .commands = &deployCommands()};
  return g;
}

}  // namespace ks::cli
