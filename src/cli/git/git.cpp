// `ks git`: the organisation's platform-managed workflow branches, their pull
// requests and sync status, and the platform's auto-merge. Branch operations
// are organisation-wide: the platform has no per-workflow branch filter, and
// sync status is asked by branch name.
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/group.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "usage/usage_table.h"
#include "platform/reply.h"
#include "config/context.h"
#include "platform/client.h"
#include "platform/path.h"

namespace ks::cli {

namespace {

// The steps of `git sync-status` and `git auto-merge`, defined below their
// callers.
int runGitSyncStatus(const Context& ctx, const std::string& path, const std::string& branch, std::ostream& out,
                     std::ostream& err);
int runGitAutoMerge(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);

// GET on this path lists the branches and POST creates one; the sync-status check reads the same
// listing to tell whether a name exists.
constexpr const char* kBranchesPath = "/api/git/branches";

// A write whose body is the JSON file named by --body.
int bodyCommand(const Context& ctx, const Words& words, const std::string& path, std::ostream& out, std::ostream& err) {
  // The body is read before anything is sent, so a missing or unreadable file ends the command
  // without a request. The routine has already written its refusal to err, so only the exit code
  // is left to return.
  auto body = requiredBodyFile(ctx, words, err);
  if (!body) return exitCodeFor(body);
  return platformCall(ctx, out, err, "POST", path, *body);
}

int runBranchesList(const Context& ctx, const Words&, std::ostream& out, std::ostream& err) {
  return platformCall(ctx, out, err, "GET", kBranchesPath);
}

int runBranchesCreate(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // args still starts with the word `create`; it is dropped so that the flag parser sees only what
  // follows.
  return bodyCommand(ctx, after(args, 1), kBranchesPath, out, err);
}

// A word after `branches` is most often a workflow the caller hoped to
// filter by, so the refusal says why there is none.
int unknownBranchesWord(const CommandTable& t, const std::string& word, std::ostream&, std::ostream& err) {
  return exitCodeFor(
      writeRefusal(err,
                   format("unknown git branches command: %s — ks git branches lists every branch in your org and "
                          "takes no arguments (the platform branch API has no per-workflow filter). Usage: %s",
                          {word, usage::Lookup(t.path)}),
                   FailureKind::Misuse));
}

// `ks git branches` alone runs the listing through bareRun, `create` has its own row, and another
// word ends in unknownBranchesWord. The table is a function-local static, so the pointer that
// gitCommands keeps to it stays valid.
const CommandTable& branchesCommands() {
  static const CommandTable t{.path = "git branches",
                              .commands = {{"create", runBranchesCreate, "git branches create"}},
                              .unknown = unknownBranchesWord,
                              .bareRun = runBranchesList};
  return t;
}

int runBranches(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(branchesCommands(), ctx, args, out, err);
}

int runSyncStatus(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The flag variables are references that parsing fills in, so they hold their defaults until
  // parseReferenceAndFlags has run, and fs has to outlive their last use.
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& branchName = fs->String("branch-name", "", "Git branch name");
  std::string& workflowSlug = fs->String("workflow-slug", "", "Optional workflow slug filter");
  std::string& sessionID = fs->String("auto-merge-session-id", "", "Optional auto-merge session ID");
  int64_t& limit = fs->Int("limit", 10, "Maximum items per category");
  // branchName is not read directly here: its address goes to the parser, and the branch is taken
  // from ref->ref.
  auto ref = parseReferenceAndFlags(*fs, args, usageRowOf(ctx), err, &branchName);
  if (!ref) return exitCodeFor(ref);
  // Trimming comes before the check, so a name made only of spaces is refused as missing.
  const std::string branch = trim(ref->ref);
  if (branch.empty()) return writeError(err, "--branch-name is required");

  url::Values q;
  // branch_name and limit go into every query, the two optional filters only when something is
  // left after trimming. With just the branch `dev`, the query carries branch_name=dev and
  // limit=10.
  q.Set("branch_name", branch);
  q.Set("limit", std::to_string(limit));
  if (std::string v = trim(workflowSlug); !v.empty()) q.Set("workflow_slug", v);
  if (std::string v = trim(sessionID); !v.empty()) q.Set("auto_merge_session_id", v);
  // The branch is passed beside the path because the path holds it encoded, while the later lookup
  // in the branch listing compares the plain name.
  return runGitSyncStatus(ctx, "/api/git/sync-status?" + q.Encode(), branch, out, err);
}

// True only when the body decodes and none of the three lists has an item; a list that listMember
// succeeds without finding counts as empty. A body that cannot be read answers false, so the
// caller prints the reply as it came instead of reporting an unknown branch.
bool gitSyncStatusIsEmpty(std::string_view body) {
  auto doc = platform::decodeObject(body);
  if (!doc) return false;
  for (std::string_view key : {"git_sync_jobs", "outbox_entries", "view_builds"}) {
    auto list = platform::listMember(*doc, key);
    if (!list) return false;
    if (*list && !(*list)->items().empty()) return false;
  }
  return true;
}

// Has three outcomes the caller must keep apart: true or false from a listing that was read, and
// an error when the request or the parsing failed. The name must match an item exactly.
Result<bool> gitBranchIsKnown(const Context& ctx, const platform::Client& client, const std::string& branch) {
  auto [resp, e] = client.Do(ctx, "GET", kBranchesPath);
  if (e) return e;
  auto parseFault = [](const Error& cause) { return wrap("parse git branch listing: ", cause); };
  auto doc = platform::decodeObject(resp.Body);
  if (!doc) return parseFault(doc.error());
  auto list = platform::listMember(*doc, "branches");
  if (!list) return parseFault(list.error());
  // A readable reply without the list means no branches, which is an answer and not a fault.
  if (!*list) return false;
  bool found = false;
  for (const json::Value& item : (*list)->items()) {
    if (item.isNull()) continue;
    if (!item.isString()) return parseFault(errorf("branches holds an item that is not a string"));
    // The loop goes on after a match so that every item is checked: for ["main", 7] and the name
    // main, found becomes true, but the 7 still turns the result into an error.
    if (item.str() == branch) found = true;
  }
  return found;
}

int runGitSyncStatus(const Context& ctx, const std::string& path, const std::string& branch, std::ostream& out,
                     std::ostream& err) {
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  // One client serves both the status request and the possible branch listing, so both go to the
  // same profile.
  const platform::Client client = platform::Client::New(*profile);

  auto [resp, e] = client.Do(ctx, "GET", path);
  if (e) return writePlatformCallResult(out, err, e, resp);
  if (!gitSyncStatusIsEmpty(resp.Body)) return writeJSON(out, resp.toJSON());

  // Nothing recorded yet: either a branch pushed a moment ago, or a name the
  // org does not have. Only a listing that was read can tell them apart.
  auto known = gitBranchIsKnown(ctx, client, branch);
  // The order matters: *known may be read only when known holds a value. A failed listing or a
  // known branch prints the empty status as a success; only a definite false goes on to the
  // not-found error.
  if (!known || *known) return writeJSON(out, resp.toJSON());
  return writeError(err, notFound("git branch", branch,
                                  "no sync activity and not yet imported — if this branch was just pushed, retry "
                                  "shortly; otherwise run 'ks git branches' to list the branches in this org. ks git "
                                  "sync-status takes a branch name, not a workflow id"));
}

int runAutoMergeCandidates(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The one word allowed is `candidates` itself, which is still args[0].
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 1, err); !fits) return exitCodeFor(fits);
  return platformCall(ctx, out, err, "GET", "/api/git/auto-merge/candidates");
}

int runAutoMergeExecute(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& bodyFile = fs->String("body", "", "JSON body file");
  std::string& branches = fs->String("branches", "", "Comma-separated branch names");
  if (auto parsed = parseFlags(*fs, after(args, 1), err); !parsed) return exitCodeFor(parsed);
  json::Value body;
  // --body is looked at first and, when not blank, supplies the whole request; --branches is then
  // not used.
  if (std::string path = trim(bodyFile); !path.empty()) {
    auto doc = readJSONFile(ctx, path);
    if (!doc) return writeError(err, doc.error());
    body = std::move(*doc);
  } else if (isBlank(branches)) {
    return writeError(err, "--body or --branches is required");
  } else {
    // Builds the same kind of document a body file would hold: `--branches a,b` becomes
    // {"branches": ["a", "b"]}.
    json::Value names = json::Value::array();
    for (std::string& name : splitCSV(branches)) names.push(std::move(name));
    body = json::Value::object();
    body.set("branches", std::move(names));
  }
  return platformCall(ctx, out, err, "POST", "/api/git/auto-merge/execute", body);
}

int runAutoMergeStatus(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The two words are `status` and the session id. This check must stay ahead of the call below,
  // which reads args[1].
  if (auto exact = exactArgs(ctx.commandPath, args, 2, err); !exact) return exitCodeFor(exact);
  return platformCallAt(ctx, out, err, "GET", "/api/git/auto-merge/status/{session_id}", {{"session_id", args[1]}});
}

const CommandTable& autoMergeCommands() {
  static const CommandTable t{.path = "git auto-merge",
                              .commands =
                                  {
                                      {"candidates", runAutoMergeCandidates, "git auto-merge candidates"},
                                      {"execute", runAutoMergeExecute, "git auto-merge execute"},
                                      {"status", runAutoMergeStatus, "git auto-merge status"},
                                  },
                              .bare = bareUsageError};
  // Unlike `git branches`, this group has no listing of its own to run, so the bare words are a
  // usage error.
  return t;
}

int runPRStatus(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return bodyCommand(ctx, after(args, 1), "/api/git/check-pr-status", out, err);
}

int runResourceState(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return bodyCommand(ctx, after(args, 1), "/api/git/get-resource-state", out, err);
}

const CommandTable& gitCommands() {
  // Rows wrapped in afterVerb get the words after their verb, because those handlers parse or
  // dispatch from args[0]. The two plain rows get the verb too and drop it with after(args, 1);
  // wrapping them as well would lose a word the caller typed. The nested tables are the same
  // objects that runBranches and runGitAutoMerge dispatch on.
  static const CommandTable t{
      .path = "git",
      .commands =
          {
              {"branches", afterVerb<runBranches>, "git branches", &branchesCommands()},
              {"sync-status", afterVerb<runSyncStatus>, "git sync-status"},
              {"auto-merge", afterVerb<runGitAutoMerge>, "git auto-merge", &autoMergeCommands()},
              {"resource-state", runResourceState, "git resource-state"},
              {"pr-status", runPRStatus, "git pr-status"},
          },
      .bare = bareUsageError};
  return t;
}

int runGitAutoMerge(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(autoMergeCommands(), ctx, args, out, err);
}

}  // namespace

int runGit(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(gitCommands(), ctx, args, out, err);
}

int writeGitHelp(std::ostream& out) {
  // The usage line comes from the command table, while the text below it is fixed and has to be
  // kept in step by hand.
  out << usageLine(gitCommands()) << R"(

Git commands inspect and coordinate platform-managed workflow branches. They are
operational/status tools; workflow configuration writes still belong in MCP.

ks git branches is org-wide and takes no arguments; ks git sync-status takes a
branch name, not a workflow id.
)";
  return exitcode::kSuccess;
}

const Group& gitGroup() {
  // Ties the word `git` to its entry point, its help and its table; .commands is the table runGit
  // dispatches on, so what the group shows and what it runs come from one place.
  static const Group g{.word = "git",
                       .entry = contextEntry<runGit>,
                       .help = {{"git", writeGitHelp}},
                       .commands = &gitCommands()};
  return g;
}

}  // namespace ks::cli
