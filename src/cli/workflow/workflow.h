// The `workflow` command family: the hand-offs runWorkflow makes to the
// heavier sub-commands, and the routines behind them that are worth reaching
// on their own (body builders, the artifact diff, the export-job wait, the
// schema report's text form).
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/failure.h"
#include "cli/group.h"
#include "cli/poll_timer.h"
#include "config/user_reads.h"
#include "flags/flags.h"
#include "json/json.h"
#include "json/leaves.h"
#include "platform/client.h"
#include "platform/reply.h"
#include "platform/schema_contracts.h"
#include "platform/staleness.h"

namespace ks::cli {

// ---- Sub-command entries (the words after the sub-command word) -------------

int runWorkflowExport(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runWorkflowDiff(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runWorkflowFork(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runWorkflowExportJob(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runWorkflowJobs(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runWorkflowCheckSchemas(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);

// The body of `ks workflow inspect` for a resolved definition id: the
// workflow's details on standard output, the staleness warning (if any) on
// standard error first.
int runWorkflowInspectWithStaleness(const Context& ctx, const std::string& definitionID, std::ostream& out,
                                    std::ostream& err, std::chrono::milliseconds budget = platform::kStalenessBudget);

// ---- Request bodies of the workflow family ------------------------------------

enum class UpdateForm { Rename, Metadata };

// Each reads the words with the flag set of the command `ctx` runs, writes
// its refusal to err (plain lines, or the flag layer's report) and returns it
// as a misuse.
Checked<json::Value> workflowCreateBody(const Context& ctx, const Words& words, std::ostream& err);
Checked<std::pair<json::Value, UpdateForm>> workflowUpdateBody(const Context& ctx, const Words& words,
                                                               std::ostream& err);
Checked<json::Value> workflowDuplicateBody(const Context& ctx, const Words& words, std::ostream& err);
// "?limit=L&offset=O"; range faults are error objects.
Checked<std::string> versionHistoryQuery(const Context& ctx, const Words& words, std::ostream& err);
// Stores the JSON document of a non-blank path under key.
Error addJSONFile(const Context& ctx, json::Value& body, const std::string& key, const std::string& path);

// ---- Export and artifact diff -------------------------------------------------

struct Artifact {
  json::Value value;
  std::string label;
};
// A file, or a directory: its first well-known export file, else the tree of
// its JSON files. The path is judged first by the one gate of a user-named
// read (`reads`: its links, and what never leaves). A file named directly is
// read to its end, a pipe or a terminal too, at most 64 MiB of it (any other
// device refused unread), and is refused when it never leaves. What a
// directory holds is read as a repository document is (bounded, regular
// files reached through no link out of it, nothing that never leaves); a
// file or folder passed over says why on `warnings`.
Result<Artifact> loadArtifact(const std::string& path, const config::UserReads& reads, std::ostream& warnings);

// An artifact read as its leaves only (files without a tree).
struct ArtifactLeaves {
  json::Leaves leaves;
  std::string label;
};
Result<ArtifactLeaves> loadArtifactLeaves(const std::string& path, const config::UserReads& reads,
                                          std::ostream& warnings);

// Change records (path, kind, before, after) in byte order of their paths,
// as the compact text of a JSON array.
struct LeafDiff {
  std::string changes;
  int64_t added = 0, removed = 0, changed = 0;
  int64_t total() const { return added + removed + changed; }
};
LeafDiff diffLeaves(const json::Leaves& from, const json::Leaves& to);

// The file an export with --out `out` (relative to `cwd`) writes, as shown:
// an existing folder's workflow-export.json, an existing entry itself, a
// name with an extension (its parents made), else the folder of that name,
// made, and its workflow-export.json. Folders are made only where the
// path's links allow (config::mkdirUserFolder).
Result<std::string> exportTarget(const std::string& out, const std::string& cwd);

// ---- Fork and export-job polling ------------------------------------------------

struct ForkFlags {
  std::string targetOrg;
  std::string repo;
  std::string branch;
  bool noConfig = false;
  bool noSyncToGit = false;
  bool wait = false;
  flags::Duration timeout{};
  flags::Duration pollInterval{};
};

Checked<ForkFlags> parseForkFlags(const Context& ctx, const Words& words, std::ostream& err);
// The target_repo object (or null) from the --repo text.
Result<json::Value> parseRepoFlag(const std::string& repo);
struct ForkRepoAndSync {
  json::Value targetRepo;  // null when --repo is absent
  bool syncToGit = true;
};
Result<ForkRepoAndSync> forkRepoAndSync(const ForkFlags& f);
// The organisation id for --target-org: "" when blank, a canonical UUID as
// given, else the one organisation of the caller with that name.
Result<std::string> resolveOrgRef(const Context& ctx, const std::string& value);

struct OrganizationListItem {
  std::string id;
  std::string name;
  std::string role;
};
std::string describeOrgs(const std::vector<OrganizationListItem>& orgs);
json::Value forkBody(const std::string& orgID, const json::Value& targetRepo, bool syncToGit, const ForkFlags& f);
Error decorateForkError(const Error& e, int status, const std::string& body, const std::string& text, bool targetOrg);
bool hasStructuredAuthReason(const Error& e);
bool mentionsCrossOrgExportDisabled(std::string_view body);

struct ExportJobMetadata {
  bool sync_to_git_requested = false;
  std::string git_sync_status;
  std::string git_sync_error;
};
struct ExportJobSnapshot {
  std::string status;
  ExportJobMetadata metadata;
  bool fromJobsList = false;
  json::Value payload;
};

// One poll request that failed; status 0 when no reply arrived.
class ExportPollError : public ErrorDetail {
 public:
  ExportPollError(int status, Error err) : StatusCode(status), Err(std::move(err)) {}
  std::string message() const override { return Err.message(); }
  const Error* cause() const override { return &Err; }
  int StatusCode = 0;
  Error Err;
};

struct JobSettlement {
  bool settled = false;
  bool successful = false;
};
JobSettlement exportJobSettled(const ExportJobSnapshot& s);
bool isExportFailure(std::string_view upperStatus);
// Whether a job status ends polling; the status is trimmed and upper-cased
// first, so " done" counts.
bool isTerminalJobStatus(std::string_view status);
bool isTransientPollError(const Error& e);
Error exportWaitTimeoutError(const std::string& jobID, flags::Duration timeout, const Error& lastTransient);
flags::Duration backoffDelay(flags::Duration interval, int consecutiveFailures);

Result<ExportJobSnapshot> fetchExportJobItem(const Context& ctx, const platform::Client& c, const std::string& jobsPath,
                                             const std::string& jobID);
Result<ExportJobSnapshot> fetchExportJobState(const Context& ctx, const platform::Client& c, const std::string& jobID);

struct ExportWaitResult {
  json::Value payload;
  bool successful = false;
};
// Polls until the job settles, a poll fails for good, or the context's
// deadline passes.
Result<ExportWaitResult> waitForExportJob(const Context& ctx, const platform::Client& c,
                                          const std::string& definitionID, const std::string& jobID,
                                          flags::Duration timeout, flags::Duration pollInterval,
                                          const PollTimer& timer = PollTimer::real());

// ---- Schema-contract check -------------------------------------------------------

int schemaContractExitCode(bool failOnWarning, const platform::SchemaContractReport& r);
void writeSchemaContractText(std::ostream& out, const platform::SchemaContractReport& r);

}  // namespace ks::cli
