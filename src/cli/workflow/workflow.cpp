// `ks workflow`: the fleet and evidence surface for workflow definitions.
// The plain sub-commands live here; export and diff, fork and export jobs,
// the schema check and inspect (with its staleness warning) have files of
// their own.
#include "cli/group.h"
#include "base/exit_code.h"
#include "cli/workflow/workflow.h"

#include <ostream>

#include "base/plain_text.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "usage/usage_table.h"

namespace ks::cli {
namespace {

// Turns the sub-commands of `ks workflow` into platform API requests. A typical handler checks its
// words, has a builder function turn the flags into a JSON body or query string, resolves the
// workflow to an id, and passes everything to a platform call whose result is the exit code.
// Handlers defined here receive the verb as args[0], so the workflow is args[1] and its flags
// start at index 2. Commands wrapped in afterVerb get their words without the verb. The builders
// print their own errors and return only a failure kind.
constexpr int64_t kMaxVersionPage = 100;

// The braces mark a placeholder that is filled from the path values given with each call. Longer
// endpoints are made by appending to this template, and the id itself is never concatenated.
constexpr std::string_view kWorkflowPath = "/api/workflows/{definition_id}";

// The key has to match the placeholder name in kWorkflowPath.
platform::PathValues definition(const std::string& id) { return {{"definition_id", id}}; }

int runList(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The limit of one counts the verb itself, so any word after `list` is refused.
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 1, err); !fits) return exitCodeFor(fits);
  return platformCall(ctx, out, err, "POST", "/api/dashboard/workflows", json::Value::object());
}

int runCreate(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // Creation names no existing workflow, so flags begin right after the verb and nothing is
  // resolved first.
  auto body = workflowCreateBody(ctx, after(args, 1), err);
  if (!body) return exitCodeFor(body);
  return platformCall(ctx, out, err, "POST", "/api/workflows", *body);
}

int runInspect(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // Two words means the verb and the workflow; this command takes no flags of its own.
  if (auto exact = exactArgs(ctx.commandPath, args, 2, err); !exact) return exitCodeFor(exact);
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  return runWorkflowInspectWithStaleness(ctx, *id, out, err);
}

int runUpdate(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  // The body is built before any lookup because its form decides the endpoint, and whether the
  // workflow has to be resolved at all.
  auto body = workflowUpdateBody(ctx, after(args, 2), err);
  if (!body) return exitCodeFor(body);
  if (body->second == UpdateForm::Rename) {
    // The display name is addressed by slug and is not looked up first.
    std::string slug = trim(args[1]);
    // A word made only of spaces passes the count check above but trims to nothing, which would
    // leave the path without its slug segment.
    if (slug.empty()) return writeError(err, "workflow slug is required");
    return platformCallAt(ctx, out, err, "PATCH", "/api/workflows/{slug}/display-name", {{"slug", slug}}, body->first);
  }
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  return platformCallAt(ctx, out, err, "PATCH", std::string(kWorkflowPath), definition(*id), body->first);
}

int runDuplicate(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  // Here the workflow is resolved before the flags are read, so an unknown workflow is reported
  // ahead of a bad flag.
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  auto body = workflowDuplicateBody(ctx, after(args, 2), err);
  if (!body) return exitCodeFor(body);
  return platformCallAt(ctx, out, err, "POST", std::string(kWorkflowPath) + "/duplicate", definition(*id), *body);
}

int runDelete(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  auto fs = newFlagSet(ctx.commandPath, err);
  bool& yes = fs->Bool("yes", false, "Confirm soft deletion (suspends the workflow)");
  if (auto parsed = parseFlags(*fs, after(args, 2), err); !parsed) return exitCodeFor(parsed);
  // Confirmation is demanded before the workflow is resolved, so a delete without --yes ends
  // without sending the delete request or looking the workflow up.
  if (auto confirm = confirmedByFlag(yes, "delete workflow", err); !confirm) return exitCodeFor(confirm);
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  int code = platformCallAt(ctx, out, err, "DELETE", std::string(kWorkflowPath), definition(*id));
  // Printed only when the request succeeded, and on the error stream so that standard output
  // carries just the platform's response.
  if (code == 0) err << "soft-deleted: workflow is suspended; the definition is retained\n";
  return code;
}

int runVersionHistory(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  // The paging flags are checked before the workflow is resolved. The result already begins with a
  // question mark and is appended to the path as it stands; with no flags the path ends in
  // `/version-history?limit=50&offset=0`.
  auto query = versionHistoryQuery(ctx, after(args, 2), err);
  if (!query) return exitCodeFor(query);
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  return platformCallAt(ctx, out, err, "GET", std::string(kWorkflowPath) + "/version-history" + *query,
                        definition(*id));
}

int runVersion(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // Three words: the verb, the workflow and the version. The version goes into the path as typed,
  // with no numeric check here.
  if (auto exact = exactArgs(ctx.commandPath, args, 3, err); !exact) return exitCodeFor(exact);
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  return platformCallAt(ctx, out, err, "GET", std::string(kWorkflowPath) + "/version-history/{version}",
                        {{"definition_id", *id}, {"version", args[2]}});
}

int runVersionDiff(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& from = fs->String("from", "", "Earlier version number");
  std::string& to = fs->String("to", "", "Later version number");
  if (auto parsed = parseFlags(*fs, after(args, 2), err); !parsed) return exitCodeFor(parsed);
  // Trimming first makes a missing flag and one holding only spaces fail the same test. Beyond
  // that, both values are passed on as text.
  const std::string a = trim(from), b = trim(to);
  if (a.empty() || b.empty()) return writeError(err, "--from and --to are required");
  return platformCallAt(ctx, out, err, "GET", std::string(kWorkflowPath) + "/version-history/{from}/diff/{to}",
                        {{"definition_id", *id}, {"from", a}, {"to", b}});
}

int runVersions(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (auto exact = exactArgs(ctx.commandPath, args, 2, err); !exact) return exitCodeFor(exact);
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  return platformCallAt(ctx, out, err, "GET", std::string(kWorkflowPath) + "/versions", definition(*id));
}

// Handlers listed bare see the verb at args[0], while those in afterVerb do not, so moving one
// between the two forms means shifting its indexes. For example, `ks workflow version claims 3`
// reaches runVersion as three words, with the version at args[2]. The table is static because the
// group at the end keeps a pointer to it.
const CommandTable& workflowCommands() {
  static const CommandTable t{
      .path = "workflow",
      .commands =
          {
              {"list", runList, "workflow list"},
              {"create", runCreate, "workflow create"},
              {"inspect", runInspect, "workflow inspect"},
              {"update", runUpdate, "workflow update"},
              {"duplicate", runDuplicate, "workflow duplicate"},
              {"delete", runDelete, "workflow delete"},
              {"export", afterVerb<runWorkflowExport>, "workflow export"},
              {"fork", afterVerb<runWorkflowFork>, "workflow fork"},
              {"export-job", afterVerb<runWorkflowExportJob>, "workflow export-job"},
              {"jobs", afterVerb<runWorkflowJobs>, "workflow jobs"},
              {"diff", afterVerb<runWorkflowDiff>, "workflow diff"},
              {"check-schemas", afterVerb<runWorkflowCheckSchemas>, "workflow check-schemas"},
              {"version-history", runVersionHistory, "workflow version-history"},
              {"version", runVersion, "workflow version"},
              {"version-diff", runVersionDiff, "workflow version-diff"},
              {"versions", runVersions, "workflow versions"},
          },
      .bare = bareUsageLine,
  };
  return t;
}

}  // namespace

int runWorkflow(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(workflowCommands(), ctx, args, out, err);
}

// ---- Bodies ----------------------------------------------------------------------

Error addJSONFile(const Context& ctx, json::Value& body, const std::string& key, const std::string& path) {
  if (isBlank(path)) return {};
  auto doc = readJSONFile(ctx, path);
  if (!doc) return doc.error();
  body.set(key, std::move(*doc));
  return {};
}

// Each problem is printed here and returned as a failure kind, so runCreate only has to map it to
// an exit code. Required fields are checked before any file is read.
Checked<json::Value> workflowCreateBody(const Context& ctx, const Words& words, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& name = fs->String("name", "", "Workflow name");
  std::string& type = fs->String("type", "policy_agent", "Workflow type");
  std::string& description = fs->String("description", "", "Workflow description");
  std::string& teamID = fs->String("team-id", "", "Team ID");
  std::string& config = fs->String("config", "", "JSON file for initial config");
  std::string& platformConfig = fs->String("platform-config", "", "JSON file for platform_config");
  if (auto parsed = parseFlags(*fs, words, err); !parsed) return parsed.failure();

  json::Value body = json::Value::object();
  if (isBlank(name)) {
    err << "--name is required\n";
    return Failure{FailureKind::Misuse};
  }
  body.set("name", trim(name));
  // The type has a default, so this fails only when the flag was given explicitly with a blank
  // value.
  if (isBlank(type)) {
    err << "--type is required\n";
    return Failure{FailureKind::Misuse};
  }
  body.set("type", trim(type));
  // Blank optional fields are left out of the request instead of being sent empty. The description
  // keeps its spacing as typed, while the name, type and team id are trimmed.
  if (!isBlank(description)) body.set("description", description);
  if (!isBlank(teamID)) body.set("team_id", trim(teamID));
  // Pairs each request key with the flag that names its file; pointers avoid copying the paths.
  // The loop stops at the first file that fails, so a bad config file is reported before
  // platform_config is tried.
  for (auto [key, path] :
       {std::pair<const char*, std::string*>{"config", &config}, {"platform_config", &platformConfig}}) {
    if (Error e = addJSONFile(ctx, body, key, *path)) {
      err << PlainText().addOutside(e.message()).add("\n");
      return Failure{FailureKind::Misuse};
    }
  }
  return body;
}

// Returns the body together with the form that tells runUpdate which endpoint to use. Rename
// carries only the display name, and Metadata carries the description, status and platform_config
// fields.
Checked<std::pair<json::Value, UpdateForm>> workflowUpdateBody(const Context& ctx, const Words& words,
                                                               std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& name = fs->String("name", "", "Workflow display name");
  std::string& description = fs->String("description", "", "Workflow description");
  std::string& status = fs->String("status", "", "Workflow status");
  std::string& platformConfig = fs->String("platform-config", "", "JSON file for platform_config");
  if (auto parsed = parseFlags(*fs, words, err); !parsed) return parsed.failure();

  // Only the branch fields are collected here. The display name stays out, so the size of this
  // object shows whether any of them was given.
  json::Value body = json::Value::object();
  if (!isBlank(description)) body.set("description", description);
  if (!isBlank(status)) body.set("status", trim(status));
  if (Error e = addJSONFile(ctx, body, "platform_config", platformConfig)) {
    err << PlainText().addOutside(e.message()).add("\n");
    return Failure{FailureKind::Misuse};
  }

  const std::string displayName = trim(name);
  if (!displayName.empty()) {
    // With `--name Claims --status active` the body already holds one field, so the command is
    // refused. With `--name Claims` alone it is empty, and a separate rename body is returned.
    if (body.size() != 0) {
      // The display name belongs to the workflow, the rest to one branch:
      // two endpoints, so two commands.
      err << "--name cannot be combined with branch-specific update flags; run the display-name update and branch "
             "metadata update as two commands\n";
      return Failure{FailureKind::Misuse};
    }
    json::Value rename = json::Value::object();
    rename.set("name", displayName);
    return std::pair{std::move(rename), UpdateForm::Rename};
  }
  // Blank values were skipped above, so a command whose only flag is `--status ""` ends here just
  // like one with no flags.
  if (body.size() == 0) {
    err << "at least one update field is required\n";
    return Failure{FailureKind::Misuse};
  }
  return std::pair{std::move(body), UpdateForm::Metadata};
}

Checked<json::Value> workflowDuplicateBody(const Context& ctx, const Words& words, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  bool& copyConfig = fs->Bool("copy-config", true, "Copy source workflow config");
  std::string& branchName = fs->String("branch-name", "", "New branch name");
  if (auto parsed = parseFlags(*fs, words, err); !parsed) return parsed.failure();
  json::Value body = json::Value::object();
  // Sent even when the flag is not given, so the request states the choice explicitly. The branch
  // name, by contrast, is left out when blank.
  body.set("copy_config", copyConfig);
  if (!isBlank(branchName)) body.set("branch_name", trim(branchName));
  return body;
}

Checked<std::string> versionHistoryQuery(const Context& ctx, const Words& words, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  int64_t& limit = fs->Int("limit", 50, "Maximum versions to return (1-100)");
  int64_t& offset = fs->Int("offset", 0, "Number of versions to skip");
  if (auto parsed = parseFlags(*fs, words, err); !parsed) return parsed.failure();
  // Both ends are inclusive: 1 and 100 pass, 0 and 101 are refused. The error text takes its bound
  // from the constant, but the flag's help text spells out the range, so the two must be changed
  // together.
  if (limit < 1 || limit > kMaxVersionPage) {
    // The code returned by writeError is dropped; the Misuse failure below determines the exit
    // code.
    writeError(err, format("--limit must be between 1 and %d", {kMaxVersionPage}));
    return Failure{FailureKind::Misuse};
  }
  if (offset < 0) {
    writeError(err, "--offset must be zero or greater");
    return Failure{FailureKind::Misuse};
  }
  // A limit of 20 with an offset of 40 gives `?limit=20&offset=40`. Both values are checked
  // integers, so nothing in them needs escaping.
  return format("?limit=%d&offset=%d", {limit, offset});
}

// ---- Help ----------------------------------------------------------------------------

int writeWorkflowHelp(std::ostream& out) {
  // `workflow delete` must stay last in the list of rows, because the indented text after it
  // continues that row. Adding a command behind it would attach the soft-delete note to the wrong
  // one.
  out << usageLine(workflowCommands()) << R"(

Workflow commands are the CLI's fleet and evidence surface: create a workflow
shell, inspect and export its persisted config, duplicate it, soft-delete it by
suspension, and read its version history. Builder-step configuration writes go
through the Kestrova MCP tools once a workflow exists.

Common flow:
  ks auth inspect
  ks workflow create --name "Claims triage"
  ks workflow inspect <definition_id-or-exact-name-or-slug>
  ks workflow export <definition_id> --out artifacts/
  ks workflow check-schemas <definition_id>
      Report schema coverage breaks before shipping; exits 1 on errors.

Copying a workflow — three different verbs, three different things:
  export     write this workflow's config to a local file
  duplicate  copy it inside the SAME org, as a new branch
  fork       copy it INTO ANOTHER org you administer

Fork stages a background job and returns an export_job_id. The copy lands as a
DRAFT in the target org with secrets blanked; track it with --wait, or poll
`ks workflow export-job <export_job_id>` and `ks workflow jobs <definition_id>`.

Commands:
)"
      << helpRows({"workflow list", "workflow create", "workflow inspect", "workflow update", "workflow duplicate",
                   "workflow export", "workflow diff", "workflow fork", "workflow export-job", "workflow jobs",
                   "workflow check-schemas", "workflow version-history", "workflow version", "workflow version-diff",
                   "workflow versions", "workflow delete"})
      << R"(      Soft-delete: sets status to SUSPENDED and records deleted_at.
      The definition is retained; this is not a hard delete. --yes is required.
)";
  return exitcode::kSuccess;
}

// Longer help for the single command, registered in the group under the key `workflow delete`. Its
// usage line is looked up in the shared usage table, so only the explanation is kept here.
int writeWorkflowDeleteHelp(std::ostream& out) {
  out << "usage: " << usage::Lookup("workflow delete") << R"(

Soft-deletes the workflow. The command still calls DELETE
/api/workflows/{definition_id} and still requires --yes; the platform sets the
status to SUSPENDED and records deleted_at. The definition is retained: this is
not a hard delete.
)";
  return exitcode::kSuccess;
}

// Joins the entry point, the help writers and the command table. The help entries are keyed by
// command path, which gives delete its own page beside the general one.
const Group& workflowGroup() {
  static const Group g{.word = "workflow",
                       .entry = contextEntry<runWorkflow>,
                       .help = {{"workflow", writeWorkflowHelp}, {"workflow delete", writeWorkflowDeleteHelp}},
                       .commands = &workflowCommands()};
  return g;
}

}  // namespace ks::cli
