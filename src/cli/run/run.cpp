// `ks run`: the live-evidence surface of a workflow. Every sub-command is one
// platform request; what lives here is the checking of words, the test-run
// body, the choice of the list endpoint and the staleness warning before a
// run is created. The hints after `run result` have a file of their own.
#include "cli/group.h"
#include "base/exit_code.h"
#include "cli/run/run.h"

#include <ostream>

#include "base/strings.h"
#include "base/url.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "usage/usage_table.h"
#include "config/context.h"
#include "platform/path.h"
#include "platform/staleness.h"

namespace ks::cli {
namespace {

// The request path for one id; an empty id or a "." / ".." segment would
// address another resource, so both are refused (error object written).
Checked<std::string> idPath(const std::string& tmpl, const std::string& name, const std::string& id,
                            std::ostream& err) {
  auto path = platform::FillPath(tmpl, {{name, id}});
  if (!path) {
    // The error object is written here, so a caller that gets the Failure only turns it into an
    // exit code and must not print again.
    writeError(err, path.error());
    return Failure{FailureKind::Failure};
  }
  return std::move(*path);
}

// The commands that send the one request and print its outcome.
int callWithID(const Context& ctx, std::ostream& out, std::ostream& err, const std::string& method,
               const std::string& tmpl, const std::string& name, const std::string& id,
               const std::optional<json::Value>& body = std::nullopt) {
  return platformCallAt(ctx, out, err, method, tmpl, {{name, id}}, body);
}

// The handlers in this file receive the verb as args[0], so the workflow is args[1] and the flags
// start at index 2. The body is parsed before the workflow is resolved, so wrong flags or an
// unreadable file end the command without a lookup.
int runTest(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err, FailureKind::Misuse));
  auto body = parseRunTestRequest(ctx, after(args, 2), err);
  if (!body) return exitCodeFor(body);
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  return callWithID(ctx, out, err, "POST", "/api/workflows/{definition_id}/test-run", "definition_id", *id, *body);
}

// Does not go through callWithID, because the staleness check and the run share one client. The
// path is built before the profile is loaded, so an id that cannot fill it stops the command
// before anything is sent.
int runCreate(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  auto body = optionalBodyFile(ctx, after(args, 2), err);
  if (!body) return exitCodeFor(body);
  auto path = idPath("/api/instances/{instance_id}/runs", "instance_id", args[1], err);
  if (!path) return exitCodeFor(path);
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  // The profile is not needed after this, so it is moved into the client.
  platform::Client client = platform::Client::New(std::move(*profile));
  // Advisory only: it prints at most one line and never stops the run.
  platform::warnIfInstanceConfigStale(ctx, client, args[1], err);
  // Sent whatever the check above found. The reply is then printed by the same rules as for
  // platformCall.
  auto [resp, e] = client.Do(ctx, "POST", *path, *body);
  return writePlatformCallResult(out, err, e, resp);
}

// The shared body of partial, which must have a body file, and rerun, which may go without. `name`
// has to be the placeholder that stands in tmpl, since callWithID uses it as the key for args[1].
int runWithBody(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err, bool required,
                const std::string& tmpl, const std::string& name) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(ctx, err));
  auto body = required ? requiredBodyFile(ctx, after(args, 2), err) : optionalBodyFile(ctx, after(args, 2), err);
  if (!body) return exitCodeFor(body);
  return callWithID(ctx, out, err, "POST", tmpl, name, args[1], *body);
}

// The shared body of the plain reads. The suffix joins the template before the id is filled in, so
// it must be fixed text and not user input: with "/files" and id r1 the path is
// /api/runs/r1/files, with an empty suffix /api/runs/r1.
int runRead(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err, const std::string& suffix) {
  // The count of 2 covers the verb and the id.
  if (auto exact = exactArgs(ctx.commandPath, args, 2, err); !exact) return exitCodeFor(exact);
  return callWithID(ctx, out, err, "GET", "/api/runs/{run_id}" + suffix, "run_id", args[1]);
}

int runList(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  auto target = runListTarget(ctx, after(args, 1), err);
  if (!target) return exitCodeFor(target);
  // The query already begins with its question mark, so the two parts are simply joined.
  return platformCall(ctx, out, err, "GET", target->path + target->query);
}

int runPartial(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runWithBody(ctx, args, out, err, true, "/api/instances/{instance_id}/runs/partial", "instance_id");
}

int runRerun(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runWithBody(ctx, args, out, err, false, "/api/runs/{run_id}/rerun", "run_id");
}

int runInspect(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runRead(ctx, args, out, err, "");
}

int runArtifact(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runRead(ctx, args, out, err, "/artifact");
}

int runFiles(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runRead(ctx, args, out, err, "/files");
}

// Makes the same argument check as runRead, but hands the id to runRunResult and does not send the
// GET from here.
int runResult(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (auto exact = exactArgs(ctx.commandPath, args, 2, err); !exact) return exitCodeFor(exact);
  return runRunResult(ctx, args[1], out, err);
}

// The handlers are listed without afterVerb, so they see the verb as args[0]; wrapping one would
// shift the indexes it uses. The order of the rows is also the order in which writeRunHelp prints
// them.
const CommandTable& runCommands() {
  static const CommandTable t{
      .path = "run",
      .commands =
          {
              {"test", runTest, "run test"},
              {"create", runCreate, "run create"},
              {"partial", runPartial, "run partial"},
              {"inspect", runInspect, "run inspect"},
              {"result", runResult, "run result"},
              // The bare group's line leaves it out; the help's usage line
              // names it.
              {.word = "artifact", .run = runArtifact, .usage = "run artifact", .leftOutOfBare = true},
              {"files", runFiles, "run files"},
              {"rerun", runRerun, "run rerun"},
              {"list", runList, "run list"},
          },
      .bare = bareUsageError};
  return t;
}

}  // namespace

int runRun(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(runCommands(), ctx, args, out, err);
}

// ---- run test ----------------------------------------------------------------------

json::Value testRunBodyFromPayload(json::Value payload, const std::string& schemaName) {
  // Wraps a bare payload in the request envelope. Payload {"a":1} with schema "s" gives
  // git_native_execution false, payload {"a":1} and schema_name "s"; with an empty name,
  // schema_name is left out.
  json::Value body = json::Value::object();
  body.set("git_native_execution", false);
  body.set("payload", std::move(payload));
  if (!schemaName.empty()) body.set("schema_name", schemaName);
  return body;
}

Checked<json::Value> parseRunTestRequest(const Context& ctx, const Words& words, std::ostream& err) {
  // The body comes from one of three places: --payload is wrapped by testRunBodyFromPayload,
  // --body is taken as the whole request, and with neither it starts as an empty object.
  // --instance is applied last, on top of whichever was used. Flag conflicts are settled before a
  // file is opened.
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& payloadFlag = fs->String("payload", "", "JSON payload file");
  std::string& bodyFlag = fs->String("body", "", "Full JSON request body file");
  std::string& schemaName = fs->String(
      "schema-name", "", "Entity schema to validate and bind --payload against (defaults to the primary schema)");
  std::string& instanceFlag = fs->String(
      "instance", "",
      "Existing instance ID to run against (reuses its uploaded files instead of an isolated empty instance)");
  if (auto parsed = parseFlags(*fs, words, err); !parsed) return parsed.failure();

  // The flag combinations are misuse; an unreadable file is not.
  auto refuse = [&err](std::string_view text) {
    writeError(err, std::string(text));
    return Failure{FailureKind::Misuse};
  };
  // The value alone cannot tell `--schema-name ""` from a flag left out, since both read as empty.
  // isSet can, so the first is refused and the second means the default schema.
  const bool schemaSet = fs->isSet("schema-name");
  const std::string payloadPath = trim(payloadFlag), bodyPath = trim(bodyFlag), instance = trim(instanceFlag);
  if (schemaSet && isBlank(schemaName)) return refuse("--schema-name must not be empty");
  if (!payloadPath.empty() && !bodyPath.empty()) return refuse("only one of --payload or --body may be set");
  // The order of these two tests picks the message: a schema name beside --body gets the advice to
  // put it in the body, and one with neither file is told that it needs --payload.
  if (!schemaName.empty() && !bodyPath.empty())
    return refuse("--schema-name may only be used with --payload; put schema_name in the full request body instead");
  if (!schemaName.empty() && payloadPath.empty()) return refuse("--schema-name requires --payload");

  json::Value body;
  if (!payloadPath.empty() || !bodyPath.empty()) {
    // At most one of the paths is non-empty by now, so the choice below just picks the one that
    // was given.
    auto doc = readJSONFile(ctx, payloadPath.empty() ? bodyPath : payloadPath);
    if (!doc) {
      writeError(err, doc.error());
      return Failure{FailureKind::Failure};
    }
    body = payloadPath.empty() ? std::move(*doc) : testRunBodyFromPayload(std::move(*doc), schemaName);
  } else {
    body = json::Value::object();
  }

  if (!instance.empty()) {
    // Only a --body file can fail this, for example one holding an array; the other two sources
    // always yield an object.
    if (!body.isObject()) return refuse("--instance requires a JSON object body");
    body.set("instance_id", instance);
  }
  return body;
}

// ---- run list ------------------------------------------------------------------------

// Every fault of the listing is a misuse, an unresolved workflow included.
Checked<RunListTarget> runListTarget(const Context& ctx, const Words& words, std::ostream& err) {
  // The helpers called below report kind Failure. Returning this constant in their place turns
  // those faults into misuse, as the rule above asks.
  constexpr Failure kMisused{FailureKind::Misuse};
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& workflow = fs->String("workflow", "", "Workflow definition ID");
  std::string& instance = fs->String("instance", "", "Workflow instance ID");
  int64_t& page = fs->Int("page", 1, "Page number");
  int64_t& limit = fs->Int("limit", 20, "Page size");
  std::string& status = fs->String("status", "", "Run status");
  std::string& triggerSource = fs->String("trigger-source", "", "Trigger source");
  std::string& dateStart = fs->String("date-start", "", "Date start");
  std::string& dateEnd = fs->String("date-end", "", "Date end");
  if (auto parsed = parseFlags(*fs, words, err); !parsed) return parsed.failure();

  // The page, limit and status go to either listing. The remaining filters are added only in the
  // workflow branch.
  url::Values q;
  q.Set("page", std::to_string(page));
  q.Set("limit", std::to_string(limit));
  if (!isBlank(status)) q.Set("status", trim(status));

  const std::string wf = trim(workflow), inst = trim(instance);
  // Tested on the trimmed values, so a flag holding only blanks counts as not given.
  if (!wf.empty() && !inst.empty()) {
    err << "only one of --workflow or --instance may be set\n";
    return kMisused;
  }
  // Starts out as a failure and is replaced by idPath in whichever branch runs.
  Checked<std::string> path = kMisused;
  if (!wf.empty()) {
    auto id = resolveWorkflowForCLI(ctx, wf, err);
    // The resolver has already written its error object, so nothing more is printed.
    if (!id) return kMisused;
    // The pairs hold pointers to the flag values, so a new filter needs a flag above and a pair
    // here. Blank values are skipped and the others are sent trimmed.
    for (auto [key, value] : {std::pair<const char*, std::string*>{"trigger_source", &triggerSource},
                              {"date_start", &dateStart},
                              {"date_end", &dateEnd}}) {
      if (!isBlank(*value)) q.Set(key, trim(*value));
    }
    // The path takes the resolved id, not the text the user typed. An instance id has no such
    // lookup and is used as given, apart from the trim.
    path = idPath("/api/definitions/{definition_id}/runs", "definition_id", *id, err);
  } else if (!inst.empty()) {
    path = idPath("/api/instances/{instance_id}/runs", "instance_id", inst, err);
  } else {
    err << "--workflow or --instance is required\n";
    return kMisused;
  }
  // idPath has written the reason; only the kind of the failure changes here.
  if (!path) return kMisused;
  // The query comes first in this initialiser and the path second, matching the struct. For
  // workflow id w1 with default flags the path is /api/definitions/w1/runs, and the query carries
  // page 1 and limit 20.
  return RunListTarget{"?" + q.Encode(), std::move(*path)};
}

// ---- help ----------------------------------------------------------------------------

int writeRunHelp(std::ostream& out) {
  out << usageLine(runCommands()) << R"(

Run commands are the live evidence surface. Use them after MCP has configured
the workflow to launch fixture cases, poll terminal status, fetch structured
results, inspect files, and rerun cases after configuration changes.

Common flow:
  ks run test <definition_id> --payload fixture-case.json [--schema-name schema]
  ks run inspect <run_id>
  ks run result <run_id>
  ks run artifact <run_id>
  ks run files <run_id>

Commands:
)";
  // The rows are read from the command table, so a command added there shows up here by itself.
  // leftOutOfBare is not consulted, which is how artifact comes to be listed.
  for (const Command& c : runCommands().commands) out << "  " << usage::Lookup(c.usage) << "\n";
  return exitcode::kSuccess;
}

const Group& runGroup() {
  // The group points at the same table that runRun dispatches from, so a command needs to be
  // registered only once.
  static const Group g{.word = "run",
                       .entry = contextEntry<runRun>,
                       .help = {{"run", writeRunHelp}},
                       .commands = &runCommands()};
  return g;
}

}  // namespace ks::cli
