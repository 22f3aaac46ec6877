// `ks workflow fork` and the export-job reads: a fork is a background export
// job on the platform; --wait polls it (and the Git branch sync that goes
// with it) until it settles.
#include <algorithm>
#include <array>
#include <ostream>
#include <thread>

#include "base/exit_code.h"
#include "base/strings.h"
#include "base/uuid.h"
#include "cli/args.h"
#include "cli/identity.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "platform/reply.h"
#include "usage/usage_table.h"
#include "cli/workflow/workflow.h"
#include "platform/auth_error.h"

namespace ks::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Starts a workflow export on the platform, optionally waits for its job to finish, and also reads
// a single export job or a workflow's job list. runWorkflowFork checks the flags, then resolves
// the target organization and the workflow, and only then sends the POST. The reply goes straight
// to stdout or to forkWait, which takes the job id from it. Waiting is a loop in waitForExportJob:
// each round fetches a snapshot, from the jobs list first and by id second, and exportJobSettled
// judges it. Failed requests travel as ExportPollError with their status code, which decides
// between another try and giving up.
constexpr int64_t kMaxJobsLimit = 100;
// Page size for the wait loop's list request. A job that is not among these rows is looked up by
// id instead.
constexpr int kWaitJobsLimit = 100;
constexpr const char* kExportJobPath = "/api/workflows/export-jobs/{job_id}";
constexpr const char* kJobsPath = "/api/workflows/{definition_id}/jobs";

// When there is no list under "data" the result is an empty vector, not an error, whereas one
// malformed item fails the whole decode.
Result<std::vector<OrganizationListItem>> decodeOrganizations(std::string_view bytes) {
  auto doc = platform::decodeObject(bytes);
  if (!doc) return doc.error();
  auto data = platform::listMember(*doc, "data");
  if (!data) return data.error();
  std::vector<OrganizationListItem> orgs;
  if (!*data) return orgs;
  for (const json::Value& item : (*data)->items()) {
    OrganizationListItem o;
    // A null item is kept as an entry with blank fields. It cannot match in resolveOrgRef, which
    // has already returned for a blank name, but it does appear in the membership text of the
    // not-found message.
    if (!item.isNull()) {
      if (!item.isObject()) return errorf("data item is not an object");
      auto id = platform::textMember(item, "id");
      auto name = platform::textMember(item, "name");
      auto role = platform::textMember(item, "role");
      if (!id) return id.error();
      if (!name) return name.error();
      if (!role) return role.error();
      o = {std::move(*id), std::move(*name), std::move(*role)};
    }
    orgs.push_back(std::move(o));
  }
  return orgs;
}

// A row without metadata yields the default value. When metadata is present, a member that fails
// to decode makes the whole call fail, so a damaged sync status is not mistaken for an empty one.
Result<ExportJobMetadata> decodeMetadata(const json::Value& row) {
  ExportJobMetadata m;
  auto meta = platform::objectMember(row, "metadata");
  if (!meta) return meta.error();
  if (!*meta) return m;
  auto sync = platform::boolMember(**meta, "sync_to_git_requested");
  auto status = platform::textMember(**meta, "git_sync_status");
  auto syncErr = platform::textMember(**meta, "git_sync_error");
  if (!sync) return sync.error();
  if (!status) return status.error();
  if (!syncErr) return syncErr.error();
  m.sync_to_git_requested = *sync;
  m.git_sync_status = std::move(*status);
  m.git_sync_error = std::move(*syncErr);
  return m;
}

// Returns success only when the job settles successfully. The payload is printed for a settled job
// whatever its outcome, so a failed job leaves JSON on stdout and a message on stderr.
int forkWait(const Context& ctx, const platform::Client& client, const std::string& definitionID, std::ostream& out,
             std::ostream& err, const platform::Response& fork, const ForkFlags& f) {
  auto doc = platform::decodeObject(platform::replyBytes(fork));
  if (!doc) return writeError(err, wrap("parse export response: ", doc.error()));
  auto jobID = platform::textMember(*doc, "export_job_id");
  if (!jobID) return writeError(err, wrap("parse export response: ", jobID.error()));
  const std::string id = trim(*jobID);
  if (id.empty()) return writeError(err, "--wait: platform staged the fork without an export_job_id");

  // Works on a copy so that the caller's context keeps its own deadline. The deadline can only
  // move earlier: with 2 minutes left on the caller's and a timeout of 10 minutes, the 2 minutes
  // stand.
  Context bounded = ctx;
  auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(f.timeout);
  if (!bounded.deadline || at < *bounded.deadline) bounded.deadline = at;
  auto result = waitForExportJob(bounded, client, definitionID, id, f.timeout, f.pollInterval);
  if (!result) return writeError(err, result.error());
  // A failed write returns first, so its code takes precedence over the job's outcome.
  if (int code = writeJSON(out, result->payload)) return code;
  if (result->successful) return exitcode::kSuccess;
  return writeError(err, "export job did not complete successfully; see the job payload on stdout");
}

}  // namespace

// ---- Options -------------------------------------------------------------------

Checked<ForkFlags> parseForkFlags(const Context& ctx, const Words& words, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  ForkFlags f;
  // These references are bound before parsing and hold the parsed values only after parseFlags has
  // run, so the copies into f must stay below that call.
  std::string& targetOrg =
      fs->String("target-org", "", "Target organization id or exact name (omit for a same-org export)");
  std::string& repo = fs->String("repo", "", "Target workflow repo as owner/name");
  std::string& branch =
      fs->String("branch", "", "Source branch to copy (default: the branch the workflow request targets)");
  bool& noConfig = fs->Bool("no-config", false, "Copy the workflow shell only, leaving step config behind");
  bool& noSync = fs->Bool("no-sync-to-git", false, "Skip the Git branch sync in the target org");
  bool& wait = fs->Bool("wait", false, "Poll until the copy (and its Git sync) settles");
  flags::Duration& timeout = fs->Dur("timeout", std::chrono::minutes(10), "How long --wait polls before giving up");
  flags::Duration& interval = fs->Dur("poll-interval", std::chrono::seconds(5), "Delay between --wait polls");
  if (auto parsed = parseFlags(*fs, words, err); !parsed) return parsed.failure();
  f.targetOrg = targetOrg;
  f.repo = repo;
  f.branch = branch;
  f.noConfig = noConfig;
  f.noSyncToGit = noSync;
  f.wait = wait;
  f.timeout = timeout;
  f.pollInterval = interval;
  return f;
}

// A blank flag gives a null value, which callers read as "no repo chosen". Spaces around either
// half are dropped, so " acme / tools " gives owner "acme" and name "tools", while "acme",
// "acme/", "/tools" and "a/b/c" are all rejected.
Result<json::Value> parseRepoFlag(const std::string& repo) {
  const std::string value = trim(repo);
  if (value.empty()) return json::Value();
  size_t slash = value.find('/');
  if (slash != std::string::npos) {
    std::string owner = trim(std::string_view(value).substr(0, slash));
    std::string name = trim(std::string_view(value).substr(slash + 1));
    // The split is at the first slash, so a second one can only end up in the name; the owner
    // needs no such check.
    if (!owner.empty() && !name.empty() && name.find('/') == std::string::npos) {
      json::Value v = json::Value::object();
      v.set("owner", std::move(owner));
      v.set("name", std::move(name));
      return v;
    }
  }
  return errorf(format("--repo must be owner/name, got %q", {repo}));
}

// Checks flag combinations without touching the network, so a bad one fails before any request.
// The two durations are examined only with --wait; otherwise they have no effect.
Result<ForkRepoAndSync> forkRepoAndSync(const ForkFlags& f) {
  if (f.wait) {
    if (f.timeout <= flags::Duration::zero()) return errorf("--timeout must be greater than zero");
    // backoffDelay multiplies this interval, so zero would stay zero however many polls fail, and
    // the loop would run without a pause.
    if (f.pollInterval <= flags::Duration::zero()) return errorf("--poll-interval must be greater than zero");
  }
  auto repo = parseRepoFlag(f.repo);
  if (!repo) return repo.error();
  if (!repo->isNull() && f.noSyncToGit)
    return errorf("--repo requires the Git sync: drop --no-sync-to-git, or drop --repo");
  return ForkRepoAndSync{std::move(*repo), !f.noSyncToGit};
}

std::string describeOrgs(const std::vector<OrganizationListItem>& orgs) {
  if (orgs.empty()) return "(none)";
  std::vector<std::string> parts;
  for (const OrganizationListItem& o : orgs) parts.push_back(format("%s (%s, role=%s)", {o.name, o.id, o.role}));
  return join(parts, "; ");
}

// An empty result means no target was given, which the rest of the command treats as a same-org
// export. A canonical UUID is returned as it is, without a membership lookup; any other text costs
// one request and must match exactly one name.
Result<std::string> resolveOrgRef(const Context& ctx, const std::string& raw) {
  const std::string value = trim(raw);
  if (value.empty()) return std::string();
  if (IsCanonicalUUID(value)) return value;

  auto [resp, e] = doIdentityRequest(ctx, "GET", "/api/organizations");
  if (e) return e;
  auto orgs = decodeOrganizations(platform::replyBytes(resp));
  if (!orgs) return wrap("parse organizations: ", orgs.error());

  std::vector<OrganizationListItem> matches;
  const std::string wanted = toLower(value);
  // Both sides are trimmed and lower-cased. Names that differ only in case therefore all match and
  // lead to the ambiguity error instead of an arbitrary pick.
  for (const OrganizationListItem& o : *orgs)
    if (toLower(trim(o.name)) == wanted) matches.push_back(o);
  if (matches.size() == 1) return matches.front().id;
  if (matches.size() > 1)
    return errorf(
        format("organization name %q is ambiguous (%s); pass the id instead", {value, describeOrgs(matches)}));
  return errorf(format("organization %q not found; you are a member of: %s", {value, describeOrgs(*orgs)}));
}

// Blank options are left out of the body rather than sent as empty strings. Note the inversion:
// --no-config becomes copy_config=false.
json::Value forkBody(const std::string& orgID, const json::Value& targetRepo, bool syncToGit, const ForkFlags& f) {
  json::Value body = json::Value::object();
  body.set("copy_config", !f.noConfig);
  body.set("sync_to_git", syncToGit);
  if (!isBlank(orgID)) body.set("target_enterprise_id", orgID);
  if (!isBlank(f.branch)) body.set("source_branch", trim(f.branch));
  if (!targetRepo.isNull()) body.set("target_repo", targetRepo);
  return body;
}

// A reason code made only of whitespace counts as absent.
bool hasStructuredAuthReason(const Error& e) {
  const auto* auth = e.as<platform::AuthError>();
  return auth && !isBlank(auth->ReasonCode);
}

// The body is lower-cased before the search, so the phrase has to stay in lower case to match.
bool mentionsCrossOrgExportDisabled(std::string_view body) {
  return contains(toLower(body), "cross-organization export is not enabled");
}

// Swaps a bare refusal for advice, and the order of the tests matters. An error with a structured
// reason is kept, since that is more precise than a guess from the status. A 404 is rewritten only
// for a cross-org request whose reply has the expected phrase; a 403 is worded by whether a target
// was given. Anything else passes through unchanged.
Error decorateForkError(const Error& e, int status, const std::string& body, const std::string& text, bool targetOrg) {
  if (hasStructuredAuthReason(e)) return e;
  if (targetOrg && status == 404 && mentionsCrossOrgExportDisabled(body.empty() ? text : body))
    return errorf(
        "cross-organization fork is not enabled on this backend: workflow-service must run with "
        "WORKFLOW_CROSS_ORG_EXPORT_ENABLED=\"true\" (the API gate accepts only that literal, not \"1\"). Confirm the "
        "backend with `ks auth inspect`");
  if (targetOrg && status == 403)
    return errorf(
        "forbidden: a cross-org fork needs admin in BOTH the source and the target organization (or platform "
        "super-admin); check each with `ks org members <org_id>`");
  if (status != 403) return e;
  return errorf("forbidden: a same-org export needs workflow.design.write on this workflow (or platform super-admin)");
}

// ---- Export-job polling ------------------------------------------------------------

bool isExportFailure(std::string_view s) {
  // Expects upper-case input, which exportJobSettled provides. FAIL and ERROR match anywhere, so
  // "EXPORT_FAILED" counts, while DEAD and CONFLICT must be the whole status.
  return contains(s, "FAIL") || contains(s, "ERROR") || s == "DEAD" || s == "CONFLICT";
}

// Recognizes successful endings only: "FAILED" gives false here, so callers must also ask
// isExportFailure or they would wait on a failed job.
bool isTerminalJobStatus(std::string_view status) {
  constexpr std::array<std::string_view, 4> kTerminal{"COMPLETED", "DONE", "SUCCEEDED", "SUCCESS"};
  std::string s = toUpper(trimView(status));
  return std::find(kTerminal.begin(), kTerminal.end(), s) != kTerminal.end();
}

// An empty settlement means keep polling. With a sync requested, COMPLETED plus a sync status of
// DONE is success, COMPLETED plus PENDING keeps waiting, and RUNNING plus a sync status of FAILED
// is already a failure. Without one, the sync status is ignored.
JobSettlement exportJobSettled(const ExportJobSnapshot& snap) {
  const std::string s = toUpper(trim(snap.status));
  const std::string g = toUpper(trim(snap.metadata.git_sync_status));
  const bool terminal = isTerminalJobStatus(s);
  if (!snap.metadata.sync_to_git_requested) {
    if (isExportFailure(s)) return {true, false};
    if (terminal) return {true, true};
    return {};
  }
  // Failures are tested before completion so that a failed sync ends the wait even while the
  // export itself is unfinished.
  if (isExportFailure(s) || isExportFailure(g)) return {true, false};
  if (!terminal) return {};
  if (g == "DONE") return {true, true};
  // Only the jobs list reports the Git sync; an empty status there means no
  // sync step was recorded, while the export-jobs record cannot tell.
  if (g.empty() && snap.fromJobsList) return {true, true};
  return {};
}

// Retries are limited to status 0, 429 and 500 upwards: a 503 is tried again, a 404 ends the wait.
// Decoding faults are not ExportPollError, so they end it too.
bool isTransientPollError(const Error& e) {
  const auto* p = e.as<ExportPollError>();
  if (!p) return false;
  return p->StatusCode == 0 || p->StatusCode == 429 || p->StatusCode > 499;
}

// The timeout is used only for the wording; by now the wait has already ended. The last poll error
// is included when there was one.
Error exportWaitTimeoutError(const std::string& jobID, flags::Duration timeout, const Error& lastTransient) {
  const std::string hint = format("poll it with `ks workflow export-job %s`", {jobID});
  const std::string took = flags::formatDuration(timeout);
  if (lastTransient)
    return wrapText(format("timed out after %s waiting for export job %s; last poll error: %s; %s",
                           {took, jobID, lastTransient.message(), hint}),
                    lastTransient);
  return errorf(format("timed out after %s waiting for export job %s; %s", {took, jobID, hint}));
}

// Doubles from the second consecutive failure and stops growing at eight times the interval. With
// 5s, the delays after 1, 2, 3 and 4 failures are 5s, 10s, 20s and 40s, and stay at 40s. Capping
// the shift also keeps it from overflowing on a long outage.
flags::Duration backoffDelay(flags::Duration interval, int failures) {
  if (failures <= 0) return interval;
  return interval * (int64_t{1} << std::min(failures - 1, 3));
}

// Prefers the jobs list because its rows carry the Git sync status, and falls back to the job's
// own record when no row matches.
Result<ExportJobSnapshot> fetchExportJobItem(const Context& ctx, const platform::Client& c, const std::string& jobsPath,
                                             const std::string& jobID) {
  auto [resp, e] = c.Do(ctx, "GET", jobsPath);
  if (e) return makeError<ExportPollError>(resp.StatusCode, e);
  auto doc = platform::decodeObject(platform::replyBytes(resp), true);
  if (!doc) return wrap("parse workflow jobs: ", doc.error());
  auto data = platform::listMember(*doc, "data");
  if (!data) return wrap("parse workflow jobs: ", data.error());
  if (*data) {
    for (const json::Value& row : (*data)->items()) {
      if (row.isNull()) continue;
      if (!row.isObject()) return wrap("parse workflow job row: ", errorf("the row is not a JSON object"));
      auto id = platform::textMember(row, "id");
      auto itemType = platform::textMember(row, "item_type");
      auto status = platform::textMember(row, "status");
      auto meta = decodeMetadata(row);
      // Faults are checked before the id is compared, so a malformed row ahead of the wanted one
      // fails the poll even if it belongs to another job.
      for (const Error* fault : {&id.error(), &itemType.error(), &status.error(), &meta.error()})
        if (*fault) return wrap("parse workflow job row: ", *fault);
      // The list can hold other kinds of item, so the type must match as well as the id.
      if (*itemType != "workflow_export" || *id != jobID) continue;
      return ExportJobSnapshot{std::move(*status), std::move(*meta), true, row};
    }
  }
  return fetchExportJobState(ctx, c, jobID);
}

// Here the sync flag is a top-level member, not part of a metadata object, and the sync status
// stays unset. exportJobSettled needs fromJobsList to be false to avoid reading that gap as "no
// sync step".
Result<ExportJobSnapshot> fetchExportJobState(const Context& ctx, const platform::Client& c, const std::string& jobID) {
  auto path = platform::FillPath(kExportJobPath, {{"job_id", jobID}});
  if (!path) return path.error();
  auto [resp, e] = c.Do(ctx, "GET", *path);
  if (e) return makeError<ExportPollError>(resp.StatusCode, e);
  const std::string& bytes = platform::replyBytes(resp);
  auto doc = platform::decodeObject(bytes);
  if (!doc) return wrap("parse export job: ", doc.error());
  auto status = platform::textMember(*doc, "status");
  if (!status) return wrap("parse export job: ", status.error());
  auto sync = platform::boolMember(*doc, "sync_to_git_requested");
  if (!sync) return wrap("parse export job: ", sync.error());
  ExportJobSnapshot snap;
  snap.status = std::move(*status);
  snap.metadata.sync_to_git_requested = *sync;
  snap.fromJobsList = false;
  snap.payload = json::Value::raw(bytes);
  return snap;
}

// Polls at once and sleeps afterwards. It does not turn the timeout into a deadline: the caller
// must set ctx.deadline, as forkWait does, and the timeout merely appears in the error text.
Result<ExportWaitResult> waitForExportJob(const Context& ctx, const platform::Client& c,
                                          const std::string& definitionID, const std::string& jobID,
                                          flags::Duration timeout, flags::Duration pollInterval,
                                          const PollTimer& timer) {
  auto jobs = platform::FillPath(kJobsPath, {{"definition_id", definitionID}});
  if (!jobs) return jobs.error();
  const std::string jobsPath = *jobs + format("?limit=%d", {kWaitJobsLimit});
  int failures = 0;
  Error lastTransient;
  for (;;) {
    auto snap = fetchExportJobItem(ctx, c, jobsPath, jobID);
    if (!snap) {
      if (!isTransientPollError(snap.error())) return snap.error();
      // Not cleared by a later good poll, so a timeout reports the most recent error even if
      // polling has since recovered.
      lastTransient = snap.error();
      ++failures;
    } else {
      // One good reply ends the backoff, and the next delay is the plain interval again.
      failures = 0;
      JobSettlement s = exportJobSettled(*snap);
      if (s.settled) return ExportWaitResult{std::move(snap->payload), s.successful};
    }
    if (!timer.wait(backoffDelay(pollInterval, failures), ctx.deadline))
      return exportWaitTimeoutError(jobID, timeout, lastTransient);
  }
}

// ---- Commands ----------------------------------------------------------------------

int runWorkflowFork(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The workflow reference must come first, because flags are parsed only from the second argument
  // on.
  if (args.empty() || isBlank(args[0])) return exitCodeFor(usageFaultFor(ctx, err));
  auto f = parseForkFlags(ctx, Words(args.begin() + 1, args.end()), err);
  if (!f) return exitCodeFor(f);
  auto repoSync = forkRepoAndSync(*f);
  if (!repoSync) return writeError(err, repoSync.error());
  // The organisation comes first: a mistyped target should not cost a
  // workflow search.
  auto orgID = resolveOrgRef(ctx, f->targetOrg);
  if (!orgID) return writeError(err, orgID.error());

  auto id = resolveWorkflowForCLI(ctx, args[0], err);
  if (!id) return exitCodeFor(id);
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  platform::Client client = platform::Client::New(std::move(*profile));

  json::Value body = forkBody(*orgID, repoSync->targetRepo, repoSync->syncToGit, *f);
  auto path = platform::FillPath("/api/workflows/{definition_id}/export", {{"definition_id", *id}});
  if (!path) return writeError(err, path.error());
  auto [resp, e] = client.Do(ctx, "POST", *path, body);
  if (e) {
    // The reply is shown on stderr only if a status came back and the error is not a known
    // platform one; stdout stays free of failure output.
    if (resp.StatusCode != 0 && !isKnownPlatformError(e)) writeJSON(err, resp.toJSON());
    return writeError(err, decorateForkError(e, resp.StatusCode, resp.Body, resp.Text, !orgID->empty()));
  }
  if (!f->wait) return writeJSON(out, resp.toJSON());
  return forkWait(ctx, client, *id, out, err, resp, *f);
}

int runWorkflowExportJob(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || isBlank(args[0])) return exitCodeFor(usageFaultFor(ctx, err));
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 1, err); !fits) return exitCodeFor(fits);
  return platformCallAt(ctx, out, err, "GET", kExportJobPath, {{"job_id", trim(args[0])}});
}

int runWorkflowJobs(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || isBlank(args[0])) return exitCodeFor(usageFaultFor(ctx, err));
  auto fs = newFlagSet(ctx.commandPath, err);
  int64_t& limit = fs->Int("limit", 20, "Maximum jobs to return (1-100)");
  if (auto parsed = parseFlags(*fs, Words(args.begin() + 1, args.end()), err); !parsed) return exitCodeFor(parsed);
  // Checked before the workflow is resolved, so an out-of-range limit costs no request.
  if (limit < 1 || limit > kMaxJobsLimit)
    return writeError(err, format("--limit must be between 1 and %d", {kMaxJobsLimit}));
  auto id = resolveWorkflowForCLI(ctx, args[0], err);
  if (!id) return exitCodeFor(id);
  return platformCallAt(ctx, out, err, "GET", std::string(kJobsPath) + format("?limit=%d", {limit}),
                        {{"definition_id", *id}});
}

}  // namespace ks::cli
