// `ks instance`: the live cases of a workflow. The plain sub-commands live
// here; the data document and the files, and the ingest sub-group, have files
// of their own.
#include "cli/group.h"
#include "base/exit_code.h"
#include "cli/instance/instance.h"

#include <ostream>

#include "base/strings.h"
#include "base/url.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "platform/path.h"

namespace ks::cli {
namespace {

constexpr std::string_view kRepairDetail =
    "planned L1 operator repair for re-running file extraction and file-processing materialization on an existing "
    "instance; backend API is not implemented";
constexpr std::string_view kBackfillDetail =
    "planned L1 operator backfill for re-running workflow execution from current instance data without necessarily "
    "repairing files; backend API is not implemented";

// rest is joined to the template before the id is filled in, so it is fixed text such as "/stats";
// runList adds its query to the finished path instead.
Result<std::string> definitionInstances(const std::string& definitionID, std::string_view rest) {
  return platform::FillPath("/api/definitions/{definition_id}/instances" + std::string(rest),
                            {{"definition_id", definitionID}});
}

Result<std::string> instancePath(const std::string& instanceID, std::string_view rest) {
  // With id abc and rest "/close" this gives /api/instances/abc/close. An id that FillPath refuses
  // comes back as an error, which callers test before they send anything.
  return platform::FillPath("/api/instances/{instance_id}" + std::string(rest), {{"instance_id", instanceID}});
}

// The creation body from the words after the workflow reference, or the
// refusal already written to err (a misuse).
Checked<json::Value> instanceCreateBody(const Context& ctx, const Words& words, std::ostream& err) {
  // The references name values that parseFlags fills in, so they hold just the defaults until it
  // has succeeded.
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& bodyFile = fs->String("body", "", "JSON body file");
  std::string& entityID = fs->String("entity-id", "", "External entity identifier");
  std::string& releaseID = fs->String("release-id", "", "Release ID");
  std::string& profileRef = fs->String("profile-ref", "", "Workflow profile ref");
  std::string& policyProfileRef = fs->String("policy-profile-ref", "", "Deprecated alias for --profile-ref");
  std::string& metadata = fs->String("metadata", "", "JSON metadata file");
  if (auto parsed = parseFlags(*fs, words, err); !parsed) return parsed.failure();

  if (!isBlank(bodyFile)) {
    // A whole body from a file is sent as it is; the other flags do not
    // amend it.
    auto doc = readJSONFile(ctx, bodyFile);
    // The message can quote a file name, so its control characters are escaped before it is
    // printed.
    if (!doc) {
      err << escapeControls(doc.error().message()) << "\n";
      return Failure{FailureKind::Misuse};
    }
    return std::move(doc).value();
  }
  // Reached only without --body, so a body file needs no --entity-id. An id made of spaces counts
  // as missing.
  if (isBlank(entityID)) {
    err << "--entity-id or --body is required\n";
    return Failure{FailureKind::Misuse};
  }
  json::Value body = json::Value::object();
  body.set("entity_id", trim(entityID));
  if (!isBlank(releaseID)) body.set("release_id", trim(releaseID));

  // Both spellings are trimmed before they are compared: "p1 " and "p1" agree, "p1" and "p2" are
  // refused, and a blank one counts as not given.
  const std::string ref = trim(profileRef);
  const std::string legacyRef = trim(policyProfileRef);
  if (!ref.empty() && !legacyRef.empty() && ref != legacyRef) {
    err << "--profile-ref and --policy-profile-ref must match when both are provided\n";
    return Failure{FailureKind::Misuse};
  }
  // A warning, not a refusal: it goes to err, so out is left to the reply, and the request is
  // still built.
  if (!legacyRef.empty()) err << "warning: --policy-profile-ref is deprecated; use --profile-ref\n";
  // Either spelling ends up under the one key profile_ref; when both are given they are equal by
  // now, so the order of these branches does not change the value.
  if (!ref.empty())
    body.set("profile_ref", ref);
  else if (!legacyRef.empty())
    body.set("profile_ref", legacyRef);

  // Whatever JSON value the file holds is nested under metadata as it is; no check here asks for
  // an object. A file that can't be read or parsed stops the command before the request.
  if (!isBlank(metadata)) {
    auto doc = readJSONFile(ctx, metadata);
    if (!doc) {
      err << escapeControls(doc.error().message()) << "\n";
      return Failure{FailureKind::Misuse};
    }
    body.set("metadata", std::move(doc).value());
  }
  return body;
}

// "?limit=..&page=.." and the other filters, keys sorted, or the refusal (a
// misuse).
Checked<std::string> instanceListQuery(const Context& ctx, const Words& words, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  int64_t& page = fs->Int("page", 1, "Page number");
  int64_t& limit = fs->Int("limit", 20, "Page size");
  std::string& status = fs->String("status", "", "Instance status");
  std::string& search = fs->String("search", "", "Search text");
  std::string& entityID = fs->String("entity-id", "", "Exact entity_id match");
  std::string& sortBy = fs->String("sort-by", "", "Sort field");
  std::string& sortOrder = fs->String("sort-order", "", "Sort order");
  bool& groupByStatus = fs->Bool("group-by-status", false, "Group response by status");
  if (auto parsed = parseFlags(*fs, words, err); !parsed) return parsed.failure();

  // Page and limit are the platform's to judge: they go out as given.
  url::Values q;
  // Both are set even when the user gave neither, so a plain listing asks for limit=20&page=1 and
  // the "?" below always has something after it.
  q.Set("page", format("%d", {page}));
  q.Set("limit", format("%d", {limit}));
  // A blank filter is left out rather than sent empty, and the others are trimmed: `--status "
  // open " --limit 5` gives "?limit=5&page=1&status=open".
  for (auto [key, value] : {std::pair<const char*, const std::string*>{"status", &status},
                            {"search", &search},
                            {"entity_id", &entityID},
                            {"sort_by", &sortBy},
                            {"sort_order", &sortOrder}}) {
    if (!isBlank(*value)) q.Set(key, trim(*value));
  }
  // Sent only when true; `--group-by-status=false` gives the same query as leaving the flag out.
  if (groupByStatus) q.Set("group_by_status", "true");
  return "?" + q.Encode();
}

// args starts at the verb: args[0] is "create", args[1] the workflow reference, and the flags
// follow. The reference is resolved before the flags are parsed, so when both are wrong the
// reference is the one reported.
int runCreate(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2)
    return exitCodeFor(
        usageFault(err, "ks instance create <definition_id> --entity-id <id> [--metadata file] [--body file]"));
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  // Two kinds of failure meet in these handlers. A step that was given err has reported its own
  // refusal, so it is only turned into an exit code; a path error has not been printed yet and
  // goes through writeError. Mixing them up would print a message twice or not at all.
  if (!id) return exitCodeFor(id);
  auto body = instanceCreateBody(ctx, after(args, 2), err);
  if (!body) return exitCodeFor(body);
  // Built from the resolved id, not from the word the user typed.
  auto path = definitionInstances(*id, "");
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "POST", *path, *body);
}

int runList(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2)
    return exitCodeFor(
        usageFault(err, "ks instance list <definition_id> [--page n] [--limit n] [--status STATUS] [--search text]"));
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  auto query = instanceListQuery(ctx, after(args, 2), err);
  if (!query) return exitCodeFor(query);
  auto path = definitionInstances(*id, "");
  if (!path) return writeError(err, path.error());
  // The query is already encoded, so it is appended after the path has been filled in and is not
  // escaped a second time.
  return platformCall(ctx, out, err, "GET", *path + *query);
}

int runStats(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The count of 2 includes the verb, so the workflow reference is the one word accepted after
  // `stats`, and flags are refused as extra words.
  if (auto exact = exactArgs(ctx.commandPath, args, 2, err); !exact) return exitCodeFor(exact);
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  auto path = definitionInstances(*id, "/stats");
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "GET", *path);
}

// Unlike create and list, this takes the instance id as typed, with no lookup first; the words
// after it are parsed as flags.
int runGet(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& include = fs->String("include", "", "Comma-separated include list");
  if (auto parsed = parseFlags(*fs, after(args, 2), err); !parsed) return exitCodeFor(parsed);
  auto path = instancePath(args[1], "");
  if (!path) return writeError(err, path.error());
  std::string target = *path;
  // The list is escaped as a single value, so an "&" inside it can't begin another parameter. A
  // blank list adds no query at all.
  if (!isBlank(include)) target += "?include=" + url::QueryEscape(trim(include));
  return platformCall(ctx, out, err, "GET", target);
}

// Posts without a body and asks for no confirmation, unlike runDelete.
int runClose(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (auto exact = exactArgs(ctx.commandPath, args, 2, err); !exact) return exitCodeFor(exact);
  auto path = instancePath(args[1], "/close");
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "POST", *path);
}

// Sends the body file to the instance itself, not to its data document. No expected_updated_at is
// added here, as `instance data patch` does, so two writers are not told apart by this command.
int runPatch(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  auto body = requiredBodyFile(ctx, after(args, 2), err);
  if (!body) return exitCodeFor(body);
  auto path = instancePath(args[1], "");
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "PATCH", *path, *body);
}

int runDelete(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  // Must stay ahead of the call below: without the confirmation the command ends here and nothing
  // has been sent.
  if (auto confirm = confirmed(ctx.commandPath, after(args, 2), err); !confirm) return exitCodeFor(confirm);
  auto path = instancePath(args[1], "");
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "DELETE", *path);
}

// Ignores its words and makes no request, so even a missing instance id gets the NotImplemented
// error. The same holds for runBackfill; once either has a backend, the closing sentences of
// writeInstanceHelp need changing too.
int runRepair(const Context& ctx, const Words&, std::ostream&, std::ostream& err) {
  return writeError(err, notImplemented("ks " + ctx.commandPath, std::string(kRepairDetail)));
}

int runBackfill(const Context& ctx, const Words&, std::ostream&, std::ostream& err) {
  return writeError(err, notImplemented("ks " + ctx.commandPath, std::string(kBackfillDetail)));
}

// Handlers in this table get the words from their own verb on. The three sub-groups go through
// afterVerb, which drops one more word: for `instance data get abc`, runInstanceData sees "get"
// and "abc". The table is a function-local static, built on first use and alive until exit, so
// instanceGroup can keep a pointer to it.
const CommandTable& instanceCommands() {
  static const CommandTable t{
      .path = "instance",
      .commands =
          {
              {"create", runCreate, "instance create"},
              {"list", runList, "instance list"},
              {"stats", runStats, "instance stats"},
              {"get", runGet, "instance get"},
              {"patch", runPatch, "instance patch"},
              {"delete", runDelete, "instance delete"},
              {"close", runClose, "instance close"},
              {"repair", runRepair, "instance repair"},
              {"backfill", runBackfill, "instance backfill"},
              {"data", afterVerb<runInstanceData>, "instance data", &instanceDataCommands()},
              {"ingest", afterVerb<runInstanceIngest>, {}, &instanceIngestCommands()},
              {"file", afterVerb<runInstanceFile>, "instance file", &instanceFileCommands()},
          },
  };
  return t;
}

}  // namespace

// args begins with the sub-command, which runCommand looks up in the table; a new one needs a row
// there and no change here.
int runInstance(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(instanceCommands(), ctx, args, out, err);
}

// The usage line is made from the table and follows its rows, while the paragraph under it is
// fixed text that has to be kept in step by hand.
int writeInstanceHelp(std::ostream& out) {
  out << usageLine(instanceCommands())
      << "\n"
         "\n"
         "Instance commands operate live workflow cases: create/list/get cases, patch data,\n"
         "ingest JSON against a named source, upload files, inspect files, close/delete\n"
         "cases, and run planned L1 repair or backfill commands. Planned commands return\n"
         "NotImplemented until backend APIs exist.\n";
  return exitcode::kSuccess;
}

// Ties the word `instance` to its entry, help writer and table. Returned by reference to a static,
// so callers may hold on to it.
const Group& instanceGroup() {
  static const Group g{.word = "instance",
                       .entry = contextEntry<runInstance>,
                       .help = {{"instance", writeInstanceHelp}},
                       .commands = &instanceCommands()};
  return g;
}

}  // namespace ks::cli
