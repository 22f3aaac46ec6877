// `ks memory`: a workflow's Project Memory (the Mnemora store): reads of the
// recorded memory, the backfill of past runs, run retraction and the
// deployment-wide index behind the store. Each sub-command is one request.
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/group.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/help.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "usage/usage_table.h"
#include "platform/path.h"

namespace ks::cli {

// Turns the words after `ks memory` into HTTP calls on the platform. A command table picks a
// runner, which typically answers help, checks its words and flags, resolves the workflow to a
// definition id, fills an escaped path and hands it to platformCall or platformCallHinted, whose
// result becomes the exit code. The index commands skip the workflow step, since their paths are
// fixed. Helpers that can fail take the error stream and report the fault themselves, so a runner
// that gets a failure back only turns it into an exit code. Runners share constants and tables
// built on first use, and no changing state.
int writeMemoryHelp(std::ostream& out);
namespace {

// The retract verbs are told apart inside their runner, not in the command table, so their two
// usage rows stand here. They differ in the brackets: a reason is optional for plan and required
// for apply.
constexpr std::string_view kRetractPlanUsage = "ks memory retract-run plan <workflow> <run_id> [--reason \"<why>\"]";
constexpr std::string_view kRetractApplyUsage = "ks memory retract-run apply <workflow> <run_id> --reason \"<why>\"";

// Serves as the default of --limit, its upper bound and the number in the flag's own help.
// writeMemoryHelp spells out 1-20 by hand, so a change here needs one there too.
constexpr int64_t kMaxSearchLimit = 20;
// Only the upper bound of a history page; the default stays 20. The text in writeMemoryHelp
// repeats 1-100 by hand.
constexpr int64_t kMaxHistoryPage = 100;

// Ends in a space because runMemoryBackfill appends the workflow as it was typed.
constexpr const char* kBackfillHint = "a backfill is already running for this workflow; run ks memory status ";
constexpr const char* kRetractHint =
    "this needs the mnemora.invalidate capability and a user credential - a service token cannot retract a run";
constexpr const char* kRebuildHint = "a rebuild is already in progress; run ks memory index status";


// A request path filled from its template, each value one escaped segment,
// or the error object (exit 1) for a value that would move the request
// elsewhere. In the workflow's templates {v} is its definition id, the name
// the refusal of an empty one gives ("missing path values: v").
Checked<std::string> memoryPath(const std::string& tmpl, const platform::PathValues& values, std::ostream& err) {
  auto path = platform::FillPath(tmpl, values);
  // The fault is written here, once, so callers must not write it again; they only pass the
  // failure to exitCodeFor.
  if (!path) {
    writeError(err, path.error());
    return Failure{FailureKind::Failure};
  }
  return std::move(*path);
}

// The kind becomes part of the template before the path is filled, so it is not escaped as a value
// is. Pass a fixed word such as "catalog", never user input.
Checked<std::string> memoryReadPath(const std::string& definitionID, std::string_view kind, std::ostream& err) {
  return memoryPath("/api/workflows/{v}/project-memory/" + std::string(kind), {{"v", definitionID}}, err);
}

// The backfill resource, or (tail) a fixed resource below it.
Checked<std::string> memoryBackfillPath(const std::string& definitionID, std::string_view tail, std::ostream& err) {
  // With an empty tail this is the backfill resource itself: a GET there reads the latest job and
  // a POST starts one. The tail brings its own leading slash.
  return memoryPath("/api/workflows/{v}/compliance/mnemora/backfill" + std::string(tail), {{"v", definitionID}}, err);
}

// Plan and apply both post to this path; the preview field in the body tells them apart.
Checked<std::string> memoryInvalidatePath(const std::string& definitionID, std::ostream& err) {
  return memoryPath("/api/workflows/{v}/compliance/mnemora/invalidate", {{"v", definitionID}}, err);
}

// The --source workflow's definition id when given, else the target's.
Checked<std::string> sourceID(const Context& ctx, const std::string& source, const std::string& targetID,
                              std::ostream& err) {
  // A blank --source costs no second lookup, as the target has already been resolved. A given one
  // goes through the same resolver as the <workflow> word, so it accepts the same forms.
  if (isBlank(source)) return targetID;
  return resolveWorkflowForCLI(ctx, source, err);
}

// schemas and catalog: a GET keyed by the source workflow.
int runMemorySourceRead(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err,
                        std::string_view kind, std::string_view sourceUsage) {
  const std::string_view row = usageRowOf(ctx);
  // Help is answered before the workflow word is required, and before anything is looked up.
  if (isHelpRequest(words)) return writeUsage(out, row);
  if (words.empty() || isBlank(words[0])) return exitCodeFor(usageFault(err, row));

  auto fs = newFlagSet(ctx.commandPath, err);
  // The reference holds the default until parseFlags fills it, so it is read only after that call.
  std::string& source = fs->String("source", "", std::string(sourceUsage));
  // Parsing starts after the first word, so the workflow has to stand ahead of the flags.
  if (auto parsed = parseFlags(*fs, after(words, 1), err); !parsed) return exitCodeFor(parsed);

  auto id = resolveWorkflowForCLI(ctx, words[0], err);
  if (!id) return exitCodeFor(id);
  // With `catalog A --source B` the path carries A's id and source_definition_id carries B's;
  // without --source both are A's id.
  auto src = sourceID(ctx, source, *id, err);
  if (!src) return exitCodeFor(src);
  auto target = memoryReadPath(*id, kind, err);
  if (!target) return exitCodeFor(target);
  url::Values query;
  query.Set("source_definition_id", *src);
  // The query is joined on after the path is filled, so its question mark is not escaped as part
  // of a segment.
  return platformCall(ctx, out, err, "GET", *target + "?" + query.Encode());
}

// The kind differs from the command word: `schemas` reads the exported-schemas resource.
int runMemorySchemas(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  return runMemorySourceRead(ctx, words, out, err, "exported-schemas",
                             "Source workflow whose manifest to read; defaults to <workflow>");
}

int runMemoryCatalog(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  return runMemorySourceRead(ctx, words, out, err, "catalog",
                             "Workflow whose memory is being read; defaults to <workflow>");
}

// Builds a POST body from the flags. The local checks all run before the workflow is resolved, so
// a command with a bad type, limit or filter fails without a lookup.
int runMemorySearch(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  const std::string_view row = usageRowOf(ctx);
  if (isHelpRequest(words)) return writeUsage(out, row);
  if (words.empty() || isBlank(words[0])) return exitCodeFor(usageFault(err, row));

  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& type = fs->String("type", "", "Entity type to search");
  std::string& source = fs->String("source", "", "Workflow whose memory is being read; defaults to <workflow>");
  std::string& query = fs->String("query", "", "Free-text query; switches the read to search mode");
  int64_t& limit = fs->Int("limit", kMaxSearchLimit, format("Maximum entities to return (1-%d)", {kMaxSearchLimit}));
  RepeatedStringFlag where;
  fs->Var(where, "where", "Filter as field=value, repeatable; at least one identifiers.* is required");
  if (auto parsed = parseFlags(*fs, after(words, 1), err); !parsed) return exitCodeFor(parsed);

  // Flags cannot be marked as required in the flag set used here, so an absent or blank type is
  // caught by hand.
  if (isBlank(type)) return writeError(err, "--type is required");
  if (Error e = checkBounds("limit", limit, 1, kMaxSearchLimit)) return writeError(err, e);

  json::Value filters = json::Value::array();
  bool scoped = false;
  for (const std::string& w : where.values()) {
    // The first equals sign splits the filter, so "identifiers.ref=a=b" gives the field
    // "identifiers.ref" and the value "a=b". The field is trimmed, but the value is kept exactly
    // as typed, spaces included.
    const size_t eq = w.find('=');
    const std::string field = eq == std::string::npos ? std::string() : trim(std::string_view(w).substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : w.substr(eq + 1);
    // One test covers three faults: no equals sign, where both parts were left empty, nothing or
    // only blanks before it, and nothing after it.
    if (field.empty() || value.empty())
      return writeError(err, format("--where must look like field=value, got %q", {w}));
    json::Value filter = json::Value::object();
    filter.set("field", field);
    filter.set("op", "EQ");
    filter.set("value", value);
    filters.push(std::move(filter));
    // One identifiers filter is enough, wherever it stands among the others. The test uses the
    // trimmed field, so a leading space does not hide the prefix.
    if (startsWith(field, "identifiers.")) scoped = true;
  }
  // Checked after the loop because filters may come in any order. A malformed filter is therefore
  // reported ahead of a missing identifier.
  if (!scoped)
    return writeError(err,
                      "at least one --where identifiers.KEY=VALUE is required; Project Memory reads are scoped to "
                      "one project");

  auto id = resolveWorkflowForCLI(ctx, words[0], err);
  if (!id) return exitCodeFor(id);
  auto src = sourceID(ctx, source, *id, err);
  if (!src) return exitCodeFor(src);
  auto target = memoryReadPath(*id, "preview", err);
  if (!target) return exitCodeFor(target);

  json::Value body = json::Value::object();
  // The memory being read is named here by the source's id, while the path names the target
  // workflow. The two differ only when --source names another workflow.
  body.set("definition_ids", json::Value::array({json::Value(*src)}));
  body.set("entity_types", json::Value::array({json::Value(trim(type))}));
  body.set("filters", std::move(filters));
  body.set("limit", limit);
  const std::string text = trim(query);
  // A blank --query counts as none: the body then asks for "enumerate" and carries no query key.
  // Any other text is sent trimmed with the mode "search".
  if (text.empty()) {
    body.set("mode", "enumerate");
  } else {
    body.set("mode", "search");
    body.set("query", text);
  }
  return platformCall(ctx, out, err, "POST", *target, body);
}

// Reads one page of an entity's revisions. Two words are needed ahead of the flags, the workflow
// and the entity id, which is why parsing starts at the third.
int runMemoryHistory(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  const std::string_view row = usageRowOf(ctx);
  if (isHelpRequest(words)) return writeUsage(out, row);
  if (words.size() < 2 || isBlank(words[0]) || isBlank(words[1])) return exitCodeFor(usageFault(err, row));

  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& type = fs->String("type", "", "Entity type of the entity");
  bool& includeInvalidated = fs->Bool("include-invalidated", false, "Also show revisions withdrawn by an invalidation");
  int64_t& limit = fs->Int("limit", 20, format("Revisions per page (1-%d)", {kMaxHistoryPage}));
  std::string& pageToken = fs->String("page-token", "", "next_page_token from a previous page");
  if (auto parsed = parseFlags(*fs, after(words, 2), err); !parsed) return exitCodeFor(parsed);

  if (isBlank(type)) return writeError(err, "--type is required");
  if (Error e = checkBounds("limit", limit, 1, kMaxHistoryPage)) return writeError(err, e);

  auto id = resolveWorkflowForCLI(ctx, words[0], err);
  if (!id) return exitCodeFor(id);
  auto target = memoryReadPath(*id, "history", err);
  if (!target) return exitCodeFor(target);
  url::Values query;
  query.Set("entity_type", trim(type));
  // The entity id travels in the query, not as a path segment, so Encode takes care of characters
  // such as a slash.
  query.Set("entity_id", trim(words[1]));
  query.Set("page_size", std::to_string(limit));
  // The two optional parameters are left out when unset, so a plain call sends just type, id and
  // page size, and a first page sends no token.
  if (includeInvalidated) query.Set("include_invalidated", "true");
  if (!isBlank(pageToken)) query.Set("page_token", trim(pageToken));
  return platformCall(ctx, out, err, "GET", *target + "?" + query.Encode());
}

// preview, missing and status: a GET of the backfill resource.
int runMemoryRead(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err,
                  std::string_view usageLine, std::string_view suffix) {
  if (isHelpRequest(words)) return writeUsage(out, usageLine);
  if (words.empty() || isBlank(words[0])) return exitCodeFor(usageFault(err, usageLine));
  auto id = resolveWorkflowForCLI(ctx, words[0], err);
  if (!id) return exitCodeFor(id);
  auto target = memoryBackfillPath(*id, suffix, err);
  if (!target) return exitCodeFor(target);
  return platformCall(ctx, out, err, "GET", *target);
}

// Takes no flags at all, so anything after the workflow is refused before a job can be started.
int runMemoryBackfill(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  const std::string_view row = usageRowOf(ctx);
  if (isHelpRequest(words)) return writeUsage(out, row);
  if (words.empty() || isBlank(words[0])) return exitCodeFor(usageFault(err, row));
  if (auto fits = rejectExtraArgs(ctx.commandPath, words, 1, err); !fits) return exitCodeFor(fits);
  auto id = resolveWorkflowForCLI(ctx, words[0], err);
  if (!id) return exitCodeFor(id);
  auto target = memoryBackfillPath(*id, "", err);
  if (!target) return exitCodeFor(target);
  // On a 409 the hint repeats the user's own word rather than the resolved id: for "billing" it
  // ends in "run ks memory status billing".
  return platformCallHinted(ctx, out, err, "POST", *target, std::nullopt, 409, kBackfillHint + words[0]);
}

// Reads one job below the backfill resource. The workflow is resolved before the pagination flags
// are parsed, so a workflow that cannot be resolved is reported ahead of a bad flag.
int runMemoryJob(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  const std::string_view row = usageRowOf(ctx);
  if (isHelpRequest(words)) return writeUsage(out, row);
  if (words.size() < 2 || isBlank(words[0]) || isBlank(words[1])) return exitCodeFor(usageFault(err, row));
  auto id = resolveWorkflowForCLI(ctx, words[0], err);
  if (!id) return exitCodeFor(id);
  auto query = paginationQuery(ctx.commandPath, after(words, 2), err);
  if (!query) return exitCodeFor(query);
  auto target = memoryBackfillPath(*id, "", err);
  if (!target) return exitCodeFor(target);
  // The job is filled after the definition id, so that a fault of the id is
  // the one reported; the filled path holds no brace to be taken for one.
  auto job = memoryPath(*target + "/{job}", {{"job", trim(words[1])}}, err);
  if (!job) return exitCodeFor(job);
  // The pagination string is added with no separator, so it has to bring its own question mark or
  // be empty.
  return platformCall(ctx, out, err, "GET", *job + *query);
}

// The text opens with a line break, which sets it apart from the usage printed just before it.
constexpr std::string_view kRetractRunHelp = R"(
Retraction is run-scoped ("unremember"): it withdraws everything that one run
wrote into Project Memory.

  plan   Read-only. Reports how many entities would revert to an earlier
         revision (superseded) and how many would disappear (tombstoned).
         Writes no audit row; --reason is optional.
  apply  Destructive. --reason is required and is recorded in the Mnemora
         audit trail. Applying the same run twice is safe.

History stays inspectable afterwards with
  ks memory history <workflow> <entity-id> --type TYPE --include-invalidated

Both verbs need the mnemora.invalidate capability and a user credential (a
signed-in session, or the device token that `ks auth login` saves), never a
service token.
)";

int writeMemoryRetractRunHelp(std::ostream& out) {
  writeUsage(out, usage::Lookup("memory retract-run"));
  out << kRetractRunHelp;
  return exitcode::kSuccess;
}

// Words parsed by hand: only "--reason VALUE" and "--reason=VALUE".
int runMemoryRetractRun(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  if (words.empty()) return exitCodeFor(usageFaultFor(ctx, err));
  const std::string& verb = words[0];
  if (isHelpArg(verb)) return writeMemoryRetractRunHelp(out);
  // Any other verb stops here, so a mistyped one can neither preview nor retract.
  if (verb != "plan" && verb != "apply")
    return writeError(err, format("unknown retract-run verb: %s (want plan or apply)", {verb}));
  // This one flag decides the usage row, whether a reason is required, and what the request does.
  const bool preview = verb == "plan";
  const std::string_view row = preview ? kRetractPlanUsage : kRetractApplyUsage;

  // From here rest[0] is the workflow, rest[1] the run id, and the options start at rest[2].
  const Words rest = after(words, 1);
  if (isHelpRequest(rest)) return writeUsage(out, row);
  if (rest.size() < 2 || isBlank(rest[0]) || isBlank(rest[1])) return exitCodeFor(usageFault(err, row));

  std::string reason;
  // A repeated --reason replaces the earlier one. Whatever is not a reason is refused, a stray
  // third word included, so an unquoted reason of several words fails instead of being cut short.
  for (size_t i = 2; i < rest.size(); ++i) {
    const std::string& w = rest[i];
    if (w == "--reason") {
      if (i + 1 >= rest.size()) return writeError(err, "--reason needs a value");
      // The next word is taken whole and skipped, even if it starts with dashes: `--reason
      // --reason` sets the reason to "--reason".
      reason = rest[++i];
    } else if (startsWith(w, "--reason=")) {
      // Drops the nine characters of the prefix, so "--reason=a=b" gives "a=b". A bare "--reason="
      // leaves the reason empty, which the check below refuses for apply.
      reason = w.substr(std::string_view("--reason=").size());
    } else {
      return writeError(err, format("unknown flag: %s", {w}));
    }
  }
  if (!preview && isBlank(reason))
    return writeError(err, "--reason is required for apply (recorded in the audit trail)");

  auto id = resolveWorkflowForCLI(ctx, rest[0], err);
  if (!id) return exitCodeFor(id);
  auto target = memoryInvalidatePath(*id, err);
  if (!target) return exitCodeFor(target);
  json::Value body = json::Value::object();
  body.set("run_id", trim(rest[1]));
  body.set("reason", isBlank(reason) ? std::string("plan: no reason given") : reason);
  // The method and path are the same for both verbs, so this field is what keeps a plan from
  // withdrawing anything. It must stay tied to the verb.
  body.set("preview", preview);
  return platformCallHinted(ctx, out, err, "POST", *target, body, 403, kRetractHint);
}

// Starts with its own usage line, so writeMemoryIndexHelp prints it alone, without a call to
// writeUsage.
constexpr std::string_view kIndexHelp = R"(usage: ks memory index status|rebuild|reconcile

The Project Memory index is shared by every workflow of the deployment, so no
verb takes a <workflow>.

NOT USABLE FROM ks TODAY: all three verbs require platform super-admin, which
is held only with a live elevation lease sent in the x-platform-elevation
header. ks cannot mint or send that lease, so every verb answers 403. Until it
can, mint a lease (POST /auth/elevations) and call the endpoints under
/api/admin/mnemora/ directly, or ask a platform admin.

  status     The current index rebuild. "steady" means nothing is running,
             also for an index that was never rebuilt.
  rebuild    Re-projects every recorded entity into a fresh index generation
             and swaps the alias when complete; required after any mapping
             change. Returns once the rebuild is claimed, naming the
             generation. A rebuild already running answers 409.
  reconcile  Hands dead-lettered outbox rows back to the projector and reports
             how many were requeued; 0 means none were parked.
)";

int writeMemoryIndexHelp(std::ostream& out) {
  out << kIndexHelp;
  return exitcode::kSuccess;
}

// status, rebuild and reconcile: one call each, and no words after the verb.
struct IndexCall {
  // The path is sent as it stands, without memoryPath, so it must hold no placeholder.
  std::string_view method, path;
  // The HTTP status that brings out the hint. The calls with no hint pair 0, which is no HTTP
  // status, with an empty text.
  int hintStatus;
  const char* hint;
};
constexpr IndexCall kIndexStatus{"GET", "/api/admin/mnemora/index-rebuilds/current", 0, ""};
constexpr IndexCall kIndexRebuild{"POST", "/api/admin/mnemora/index-rebuilds", 409, kRebuildHint};
constexpr IndexCall kIndexReconcile{"POST", "/api/admin/mnemora/dead-letter-retries", 0, ""};

// Taking the call as a template argument gives each verb a plain function of the shape the table
// stores. The argument must be an object of static storage, as the constants above are.
template <const IndexCall& V>
int runIndexCall(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  // The verb is still words[0] here, so the help check looks only at what follows it.
  if (isHelpRequest(after(words, 1))) return writeUsage(out, "ks " + ctx.commandPath);
  return platformCallHinted(ctx, out, err, std::string(V.method), std::string(V.path), std::nullopt, V.hintStatus,
                            V.hint);
}

// Has the shape of the table's `unknown` hook. The verbs in the message are written by hand, so a
// new table entry needs adding here and in kIndexHelp.
int unknownIndexVerb(const CommandTable&, const std::string& word, std::ostream&, std::ostream& err) {
  return writeError(err, format("unknown index command: %s (want status, rebuild or reconcile)", {word}));
}

// Built on the first call and kept until the program ends, which matters because memoryCommands
// stores its address.
const CommandTable& memoryIndexCommands() {
  static const CommandTable t{.path = "memory index",
                              .commands =
                                  {
                                      {"status", runIndexCall<kIndexStatus>},
                                      {"rebuild", runIndexCall<kIndexRebuild>},
                                      {"reconcile", runIndexCall<kIndexReconcile>},
                                  },
                              .unknown = unknownIndexVerb};
  return t;
}

// A help word answers before any verb, and extra words are refused before
// the verb is looked at.
int runMemoryIndex(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  if (!words.empty() && isHelpArg(words[0])) return writeMemoryIndexHelp(out);
  const Words rest = after(words, 1);
  // Help after a verb is let through for runIndexCall to answer. Otherwise `ks memory index status
  // x` stops here, before any request, and the message names both the verb and "x".
  if (!rest.empty() && !isHelpRequest(rest))
    return writeError(err, format("ks %s %s takes no arguments, got %q", {ctx.commandPath, words[0], rest[0]}));
  return runCommand(memoryIndexCommands(), ctx, words, out, err);
}

// preview, missing and status: one workflow and nothing more.
int runRead(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err, std::string_view suffix) {
  // The limit is 2 because the verb is still args[0]: one place for it and one for the workflow.
  // The verb is dropped only in the call below.
  if (auto fits = rejectExtraArgs(ctx.commandPath, args, 2, err); !fits) return exitCodeFor(fits);
  return runMemoryRead(ctx, after(args, 1), out, err, usageRowOf(ctx), suffix);
}

int runPreview(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runRead(ctx, args, out, err, "/preview");
}
// The path word is longer than the command word: `missing` reads missing-instances.
int runMissing(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runRead(ctx, args, out, err, "/missing-instances");
}
// The empty suffix reads the same resource that runMemoryBackfill posts to.
int runStatus(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runRead(ctx, args, out, err, "");
}

// Runners wrapped in afterVerb get their words without the verb, so words[0] is the workflow or
// the next verb. The three built on runRead are entered bare and still see the verb first. Moving
// a runner from one form to the other shifts its indexes and its limit on extra words.
const CommandTable& memoryCommands() {
  static const CommandTable t{.path = "memory",
                              .commands =
                                  {
                                      {"search", afterVerb<runMemorySearch>, "memory search"},
                                      {"history", afterVerb<runMemoryHistory>, "memory history"},
                                      {"catalog", afterVerb<runMemoryCatalog>, "memory catalog"},
                                      {"schemas", afterVerb<runMemorySchemas>, "memory schemas"},
                                      {"preview", runPreview, "memory preview"},
                                      {"missing", runMissing, "memory missing"},
                                      {"backfill", afterVerb<runMemoryBackfill>, "memory backfill"},
                                      {"status", runStatus, "memory status"},
                                      {"job", afterVerb<runMemoryJob>, "memory job"},
                                      {"retract-run", afterVerb<runMemoryRetractRun>, "memory retract-run"},
                                      {"index", afterVerb<runMemoryIndex>, {}, &memoryIndexCommands()},
                                  },
                              .bare = bareUsageError};
  return t;
}

}  // namespace

int runMemory(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // A leading help word is answered here, ahead of the table. With no words at all the call goes
  // on to the table, whose `bare` entry handles it.
  if (!args.empty() && isHelpArg(args[0])) return writeMemoryHelp(out);
  return runCommand(memoryCommands(), ctx, args, out, err);
}

// The usage line and command rows are looked up by the same keys the table uses, so they follow
// changes there. The prose and the index row are written by hand; the index entry has an empty key
// and so no row to look up.
int writeMemoryHelp(std::ostream& out) {
  out << usageLine(memoryCommands()) << R"(

Project Memory (Mnemora) records a workflow's completed runs as durable,
project-keyed memory. <workflow> accepts a workflow UUID, exact name, or exact slug.

Reading memory:
)" << helpRows({"memory schemas"})
      << R"(      The source workflow's export manifest: the official list of entity types
      its step-6 exported_schemas declares, with per-field types and
      filterability. A pull's entity_types must come from it.
)" << helpRows({"memory catalog"})
      << R"(      The entity types recorded so far; start here. Filterable fields are not
      listed: the response always carries an empty fields array.
)" << helpRows({"memory search"})
      << R"(      Entities of one type in one project. At least one identifiers.* filter
      is required; filters are equality only; --query switches to free-text
      search. --limit is 1-20 (previews carry full payloads).
)" << helpRows({"memory history"})
      << R"(      Every revision of one entity, newest first. --include-invalidated is the
      only place withdrawn revisions remain visible.
      --limit is 1-100 per page; pass the response's next_page_token back as
      --page-token for the next page (keyset cursor, so there is no page N).
      A revision whose payload was too large reports payload_ref with an
      empty payload.
  There is no command that gets one entity: the platform exposes no such route.

Backfill and retraction:
)" << helpRows({"memory preview"})
      << R"(      The coverage a backfill would achieve. The platform returns 400 unless
      Project Memory writes are on.
)" << helpRows({"memory missing"})
      << R"(      Instances lacking the declared project identifier; a backfill skips them.
)" << helpRows({"memory backfill"})
      << R"(      Starts a background backfill of all past runs and returns 202 with the
      staged job. It takes no range; poll with ks memory status.
)" << helpRows({"memory status"})
      << R"(      The most recent backfill job. A reply whose data is null (no backfill
      ever ran) is a normal answer.
)" << helpRows({"memory job"})
      << R"(      Per-instance detail of one backfill job (--limit 1-100).
)" << helpRows({"memory retract-run"})
      << R"(      Withdraw what one run recorded: plan previews, apply retracts.
      See ks memory retract-run help.

Index maintenance (deployment-wide, so no <workflow>):
  ks memory index status|rebuild|reconcile
      The index behind the store; a rebuild is required after any mapping
      change. These need platform super-admin and answer 403 today; see
      ks memory index help for what to run instead.

Recording memory requires Project Memory writes enabled on the workflow's data
trail (compliance mnemora.write_l2) and a declared project_identifier.
)";
  return exitcode::kSuccess;
}

// The group points at the same table that runMemory dispatches from, so both see one list of
// commands. Both objects are static, which keeps the stored address valid.
const Group& memoryGroup() {
  static const Group g{.word = "memory",
                       .entry = contextEntry<runMemory>,
                       .help = {{"memory", writeMemoryHelp}},
                       .commands = &memoryCommands()};
  return g;
}

}  // namespace ks::cli
