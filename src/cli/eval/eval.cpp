// `ks eval`: thin transport over the platform's workflow-native evaluation
// API. Nothing is evaluated here: each command checks its words, reads its
// body file, resolves the workflow reference and sends one request. Bodies
// are passed through as read; the platform owns their schema.
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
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
namespace {

using platform::PathValues;

// Bundles what each eval handler needs, so that their signatures stay short. It holds references
// only and must not outlive the call that withIO makes it for.
struct IO {
  const Context& ctx;
  std::ostream& out;
  std::ostream& err;
};

// Fills the template (the resolved definition id as "wf"; every value one
// escaped segment, "." and ".." refused) and sends the request.
int send(const IO& io, const std::string& method, const std::string& tmpl, const PathValues& values,
         const std::optional<json::Value>& body = std::nullopt) {
  return platformCallAt(io.ctx, io.out, io.err, method, tmpl, values, body);
}

// Resolves ref, then sends; the resolution's error object exits 1.
int resolveAndSend(const IO& io, const std::string& ref, const std::string& method, const std::string& tmpl,
                   PathValues values, const std::optional<json::Value>& body = std::nullopt) {
  // Callers check their words and read the body file before coming here, so a local mistake is
  // reported before the reference is resolved.
  auto id = resolveWorkflowForCLI(io.ctx, ref, io.err);
  if (!id) return exitCodeFor(id);
  // Values is the function's own copy. Callers leave "wf" out, and any value they did set under
  // that name would be replaced by the resolved id.
  values["wf"] = *id;
  return send(io, method, tmpl, values, body);
}

// The names in braces are the keys the handlers put into PathValues, so renaming one here means
// renaming it at each use. "wf" is filled by resolveAndSend or, for results and comments, by the
// handler itself.
constexpr const char* kLists = "/api/workflows/{wf}/eval-lists";
constexpr const char* kList = "/api/workflows/{wf}/eval-lists/{list}";
constexpr const char* kAnnotations = "/api/workflows/{wf}/instances/{instance}/annotations";
constexpr const char* kEvalRuns = "/api/workflows/{wf}/eval-runs";
constexpr const char* kEvalRun = "/api/workflows/{wf}/eval-runs/{run}";
constexpr const char* kResults = "/api/workflows/{wf}/eval-runs/{run}/results";
constexpr const char* kResult = "/api/workflows/{wf}/eval-runs/{run}/results/{result}";

// Shared by add, remove and reorder. The words are verb, workflow reference, list id and then the
// body flag, hence the minimum of 3 and the flags read from index 3 on.
int evalListBodyCall(const IO& io, const Words& args, const std::string& action) {
  if (args.size() < 3)
    return exitCodeFor(
        usageFault(io.err, format("ks %s <workflow_ref> <eval_list_id> --body json-file", {io.ctx.commandPath})));
  auto body = requiredBodyFile(io.ctx, after(args, 3), io.err);
  if (!body) return exitCodeFor(body);
  // The method hangs on the exact action text: "items:reorder" goes out as PATCH, the other two as
  // POST. The action becomes the last path segment, as in ".../eval-lists/{list}/items:reorder".
  const std::string method = action == "items:reorder" ? "PATCH" : "POST";
  return resolveAndSend(io, args[1], method, std::string(kList) + "/" + action, {{"list", args[2]}}, *body);
}

// The method also selects the shape of the command: PATCH means update, which takes one more word,
// the annotation id.
int evalAnnotationBodyCall(const IO& io, const Words& args, const std::string& method) {
  const bool update = method == "PATCH";
  // The number of words before the flags, the verb included: verb, workflow and instance make 3,
  // and the annotation id makes 4. The body flag is looked for right after them.
  const size_t n = update ? 4 : 3;
  if (args.size() < n) {
    return exitCodeFor(
        usageFault(io.err, update ? "ks eval annotation update <workflow_ref> <instance_id> <annotation_id> "
                                    "--body json-file"
                                  : "ks eval annotation create <workflow_ref> <instance_id> --body json-file"));
  }
  auto body = requiredBodyFile(io.ctx, after(args, n), io.err);
  if (!body) return exitCodeFor(body);
  if (update)
    return resolveAndSend(io, args[1], method, std::string(kAnnotations) + "/{annotation}",
                          {{"instance", args[2]}, {"annotation", args[3]}}, *body);
  return resolveAndSend(io, args[1], method, kAnnotations, {{"instance", args[2]}}, *body);
}

// The action is joined to the run id with a colon, not a slash: "cancel" gives
// ".../eval-runs/{run}:cancel". The caller must have made sure of three words, as args[1] and
// args[2] are read unchecked.
int evalRunActionCall(const IO& io, const Words& args, const std::string& action, const json::Value& body) {
  return resolveAndSend(io, args[1], "POST", std::string(kEvalRun) + ":" + action, {{"run", args[2]}}, body);
}

// The eval verbs: each takes the words from its own verb on, as the tables
// hand them.
using EvalRun = int (*)(const IO&, const Words&);
// Turns a handler taking IO into a plain function with the four parameters that the command tables
// call. The handler is a template argument, so each one gets its own function and no state is
// carried along.
template <EvalRun F>
int withIO(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return F(IO{ctx, out, err}, args);
}

// The new list has no id yet, so the workflow reference is the one positional word and the flags
// start at index 2.
int runListCreate(const IO& io, const Words& args) {
  if (args.size() < 2) return exitCodeFor(usageFault(io.err, "ks eval list create <workflow_ref> --body json-file"));
  auto body = requiredBodyFile(io.ctx, after(args, 2), io.err);
  if (!body) return exitCodeFor(body);
  return resolveAndSend(io, args[1], "POST", kLists, {}, *body);
}

// The count of 3 includes the verb itself: "items", the workflow reference and the list id.
int runListItems(const IO& io, const Words& args) {
  if (auto exact = exactArgs(io.ctx.commandPath, args, 3, io.err); !exact) return exitCodeFor(exact);
  return resolveAndSend(io, args[1], "GET", std::string(kList) + "/items", {{"list", args[2]}});
}

int runListAdd(const IO& io, const Words& args) { return evalListBodyCall(io, args, "items:batch-add"); }
int runListRemove(const IO& io, const Words& args) { return evalListBodyCall(io, args, "items:batch-remove"); }
// This action text also makes evalListBodyCall choose PATCH, so the two have to change together.
int runListReorder(const IO& io, const Words& args) { return evalListBodyCall(io, args, "items:reorder"); }

// Built on the first call and kept for the life of the program, which lets evalCommands store its
// address. The name "eval list items" is the one writeEvalHelp passes to helpRows; the verbs
// without a name have their lines written out there by hand.
const CommandTable& evalListCommands() {
  static const CommandTable t{.path = "eval list",
                              .commands = {
                                  {"create", withIO<runListCreate>},
                                  {"items", withIO<runListItems>, "eval list items"},
                                  {"add", withIO<runListAdd>},
                                  {"remove", withIO<runListRemove>},
                                  {"reorder", withIO<runListReorder>},
                              }};
  return t;
}

// Reads the annotations of one instance; no body and no flags are taken.
int runAnnotationList(const IO& io, const Words& args) {
  if (auto exact = exactArgs(io.ctx.commandPath, args, 3, io.err); !exact) return exitCodeFor(exact);
  return resolveAndSend(io, args[1], "GET", kAnnotations, {{"instance", args[2]}});
}

// Create and update differ in the method passed here, from which evalAnnotationBodyCall derives
// the word count, the usage text and the path.
int runAnnotationCreate(const IO& io, const Words& args) { return evalAnnotationBodyCall(io, args, "POST"); }
int runAnnotationUpdate(const IO& io, const Words& args) { return evalAnnotationBodyCall(io, args, "PATCH"); }

int runAnnotationDelete(const IO& io, const Words& args) {
  if (args.size() < 4) return exitCodeFor(usageFaultFor(io.ctx, io.err));
  // Deleting needs a confirmation among the words after the annotation id. Without it the command
  // ends here, before the workflow is resolved or a request is sent.
  if (auto confirm = confirmed(io.ctx.commandPath, after(args, 4), io.err); !confirm) return exitCodeFor(confirm);
  return resolveAndSend(io, args[1], "DELETE", std::string(kAnnotations) + "/{annotation}",
                        {{"instance", args[2]}, {"annotation", args[3]}});
}

// The first word after "annotation" picks the entry, and the handler receives that word as
// args[0]. That is why the handlers count from the verb.
const CommandTable& evalAnnotationCommands() {
  static const CommandTable t{.path = "eval annotation",
                              .commands = {
                                  {"list", withIO<runAnnotationList>, "eval annotation list"},
                                  {"create", withIO<runAnnotationCreate>},
                                  {"update", withIO<runAnnotationUpdate>},
                                  {"delete", withIO<runAnnotationDelete>, "eval annotation delete"},
                              }};
  return t;
}

// The eval list to run is named in the body, not on the command line, so the workflow reference is
// the only positional word.
int runRunStart(const IO& io, const Words& args) {
  if (args.size() < 2) return exitCodeFor(usageFault(io.err, "ks eval run start <workflow_ref> --body json-file"));
  auto body = requiredBodyFile(io.ctx, after(args, 2), io.err);
  if (!body) return exitCodeFor(body);
  return resolveAndSend(io, args[1], "POST", kEvalRuns, {}, *body);
}

int runRunList(const IO& io, const Words& args) {
  if (args.size() < 2) return exitCodeFor(usageFaultFor(io.ctx, io.err));
  auto fs = newFlagSet(io.ctx.commandPath, io.err);
  // A blank filter counts as no filter, the same as leaving the flag out.
  std::string& evalList = fs->String("eval-list", "", "Eval list ID filter");
  if (auto parsed = parseFlags(*fs, after(args, 2), io.err); !parsed) return exitCodeFor(parsed);
  std::string tmpl = kEvalRuns;
  PathValues values;
  if (!isBlank(evalList)) {
    // The filter joins the template as a placeholder and its value goes through PathValues, so it
    // is filled in like the path values and not pasted into the URL. With --eval-list " 42 " the
    // template ends in "?eval_list_id={eval_list_id}" and the value is "42".
    tmpl += "?eval_list_id={eval_list_id}";
    values["eval_list_id"] = trim(evalList);
  }
  return resolveAndSend(io, args[1], "GET", tmpl, values);
}

// Takes the verb, the workflow reference and the run id, and reads that single run.
int runRunInspect(const IO& io, const Words& args) {
  if (auto exact = exactArgs(io.ctx.commandPath, args, 3, io.err); !exact) return exitCodeFor(exact);
  return resolveAndSend(io, args[1], "GET", kEvalRun, {{"run", args[2]}});
}

// cancel and reconcile: the action is the verb.
int runRunAction(const IO& io, const Words& args) {
  if (auto exact = exactArgs(io.ctx.commandPath, args, 3, io.err); !exact) return exitCodeFor(exact);
  // args[0] is the word the user typed, so the table entries decide which actions can reach the
  // platform. Mapping another verb to this handler sends that verb as the action, with an empty
  // object as the body.
  return evalRunActionCall(io, args, args[0], json::Value::object());
}

// Unlike cancel and reconcile, this action carries options, so a body file is required and its
// flag is read after the run id.
int runRunRerun(const IO& io, const Words& args) {
  if (args.size() < 3)
    return exitCodeFor(usageFault(io.err, "ks eval run rerun <workflow_ref> <eval_run_id> --body json-file"));
  auto body = requiredBodyFile(io.ctx, after(args, 3), io.err);
  if (!body) return exitCodeFor(body);
  return evalRunActionCall(io, args, "rerun", *body);
}

// cancel and reconcile share one handler, which tells them apart by args[0]. rerun has its own
// because of its body.
const CommandTable& evalRunCommands() {
  static const CommandTable t{.path = "eval run",
                              .commands = {
                                  {"start", withIO<runRunStart>},
                                  {"list", withIO<runRunList>, "eval run list"},
                                  {"inspect", withIO<runRunInspect>, "eval run inspect"},
                                  {"cancel", withIO<runRunAction>, "eval run cancel"},
                                  {"reconcile", withIO<runRunAction>, "eval run reconcile"},
                                  {"rerun", withIO<runRunRerun>},
                              }};
  return t;
}

// The verbs of `eval result` and `eval comment` get their words with the
// workflow reference already resolved: args[1] is the definition id.
int runResultList(const IO& io, const Words& args) {
  // Checks for surplus words only, since runEvalResult has already made sure that the three needed
  // ones are there.
  if (auto fits = rejectExtraArgs(io.ctx.commandPath, args, 3, io.err); !fits) return exitCodeFor(fits);
  // Calls send directly: args[1] is already an id, and going through resolveAndSend would resolve
  // it a second time.
  return send(io, "GET", kResults, {{"wf", args[1]}, {"run", args[2]}});
}

// Needs one word more than runEvalResult guarantees, so the count is checked here before args[3]
// is read.
int runResultGet(const IO& io, const Words& args) {
  if (auto exact = exactArgs(io.ctx.commandPath, args, 4, io.err); !exact) return exitCodeFor(exact);
  return send(io, "GET", kResult, {{"wf", args[1]}, {"run", args[2]}, {"result", args[3]}});
}

// These handlers expect a resolved id in args[1], so the table has to be entered through
// runEvalResult.
const CommandTable& evalResultCommands() {
  static const CommandTable t{.path = "eval result",
                              .commands = {
                                  {"list", withIO<runResultList>, "eval result list"},
                                  {"get", withIO<runResultGet>, "eval result get"},
                              }};
  return t;
}

// The reference is resolved before the verb is looked at, so an unknown
// verb after an unknown workflow reports the workflow.
int runEvalResult(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // With no words at all the verbs are listed. With one or two words the usage is reported
  // instead, because both verbs need at least a verb, a workflow reference and a run id.
  if (args.empty()) return bareUsageError(evalResultCommands(), out, err);
  if (args.size() < 3) return exitCodeFor(usageFaultFor(ctx, err));
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  // The words arrive as const, so a copy carries the id in place of the reference. The positions
  // stay the same and the verb is still at index 0 for the table.
  Words resolved = args;
  resolved[1] = *id;
  return runCommand(evalResultCommands(), ctx, resolved, out, err);
}

// Reads up to args[3] without a check. runEvalComment turns away anything under four words before
// a comment handler can run.
PathValues commentValues(const Words& args) { return {{"wf", args[1]}, {"run", args[2]}, {"result", args[3]}}; }
// Built once from the result path, so a change to kResult carries over to all three comment
// commands.
const std::string kComments = std::string(kResult) + "/comments";

int runCommentList(const IO& io, const Words& args) {
  if (auto fits = rejectExtraArgs(io.ctx.commandPath, args, 4, io.err); !fits) return exitCodeFor(fits);
  return send(io, "GET", kComments, commentValues(args));
}

// Has no word count of its own: runEvalComment has seen the verb, workflow, run and result, and
// the body flag is read from index 4 on.
int runCommentCreate(const IO& io, const Words& args) {
  auto body = requiredBodyFile(io.ctx, after(args, 4), io.err);
  if (!body) return exitCodeFor(body);
  return send(io, "POST", kComments, commentValues(args), *body);
}

int runCommentPromote(const IO& io, const Words& args) {
  // The comment id is a fifth word, which the shared check for four does not cover.
  if (args.size() < 5)
    return exitCodeFor(
        usageFault(io.err, "ks eval comment promote <workflow_ref> <eval_run_id> <result_id> <comment_id>"));
  PathValues withComment = commentValues(args);
  // Adds the comment id to the shared values for the last placeholder. The action follows it after
  // a colon, giving ".../comments/{comment}:promote-to-annotation", and no body is sent.
  withComment["comment"] = args[4];
  return send(io, "POST", kComments + "/{comment}:promote-to-annotation", withComment);
}

// Like the result table, it is meant for words whose reference runEvalComment has already
// resolved.
const CommandTable& evalCommentCommands() {
  static const CommandTable t{.path = "eval comment",
                              .commands = {
                                  {"list", withIO<runCommentList>, "eval comment list"},
                                  {"create", withIO<runCommentCreate>},
                                  {"promote", withIO<runCommentPromote>},
                              }};
  return t;
}

// As `eval result`: the reference first, then the verb.
int runEvalComment(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // Four words are the least any comment verb takes: the verb, the workflow reference, the run id
  // and the result id. The handlers rely on this check.
  if (args.size() < 4) return exitCodeFor(usageFaultFor(ctx, err));
  auto id = resolveWorkflowForCLI(ctx, args[1], err);
  if (!id) return exitCodeFor(id);
  Words resolved = args;
  resolved[1] = *id;
  return runCommand(evalCommentCommands(), ctx, resolved, out, err);
}

// Here args[0] is the workflow reference and not the verb, because evalCommands registers this
// handler through afterVerb. The indexes are therefore one lower than in the other handlers, and
// dropping afterVerb there would shift them all.
int runEvalReview(const IO& io, const Words& args) {
  if (args.size() < 3)
    return exitCodeFor(usageFault(io.err, "ks eval review <workflow_ref> <eval_run_id> <result_id> --body json-file"));
  auto body = requiredBodyFile(io.ctx, after(args, 3), io.err);
  if (!body) return exitCodeFor(body);
  return resolveAndSend(io, args[0], "PATCH", std::string(kResult) + "/review", {{"run", args[1]}, {"result", args[2]}},
                        *body);
}

// Registered without afterVerb, so args[0] is "lists" and the count of 2 covers it and the
// workflow reference.
int runLists(const IO& io, const Words& args) {
  if (auto exact = exactArgs(io.ctx.commandPath, args, 2, io.err); !exact) return exitCodeFor(exact);
  return resolveAndSend(io, args[1], "GET", kLists, {});
}

// As for lists, the verb is still args[0], which makes the three words "packet", the workflow
// reference and the run id.
int runPacket(const IO& io, const Words& args) {
  if (auto exact = exactArgs(io.ctx.commandPath, args, 3, io.err); !exact) return exitCodeFor(exact);
  return resolveAndSend(io, args[1], "GET", std::string(kEvalRun) + "/review-packet", {{"run", args[2]}});
}

// Receives the words after "list", so the first one is the verb that runCommand looks up in the
// nested table.
int runEvalList(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(evalListCommands(), ctx, args, out, err);
}
int runEvalAnnotation(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(evalAnnotationCommands(), ctx, args, out, err);
}
int runEvalRun(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(evalRunCommands(), ctx, args, out, err);
}

// Entries through afterVerb get the words behind their own; "lists" and "packet" keep theirs as
// args[0]. An entry with a nested table names it twice, by the function that runs it and by the
// table's address, and the two must refer to the same table.
const CommandTable& evalCommands() {
  static const CommandTable t{
      .path = "eval",
      .commands = {
          {"lists", withIO<runLists>, "eval lists"},
          {"list", afterVerb<runEvalList>, "eval list", &evalListCommands()},
          {"annotation", afterVerb<runEvalAnnotation>, "eval annotation", &evalAnnotationCommands()},
          {"run", afterVerb<runEvalRun>, "eval run", &evalRunCommands()},
          {"result", afterVerb<runEvalResult>, "eval result", &evalResultCommands()},
          {"comment", afterVerb<runEvalComment>, "eval comment", &evalCommentCommands()},
          {"review", afterVerb<withIO<runEvalReview>>},
          {"packet", withIO<runPacket>, "eval packet"},
      }};
  return t;
}

}  // namespace

int runEval(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  return runCommand(evalCommands(), ctx, args, out, err);
}

// ---- help ----------------------------------------------------------------------

int writeEvalHelp(std::ostream& out) {
  // The usage line is derived from the command table, so a new command shows up in it by itself.
  // The flow and the body examples below are fixed text and need editing by hand.
  out << usageLine(evalCommands()) << R"(

Eval commands are thin transport over the workflow-native Platform Evals API.
They share the same contract as the Test Runner UI and intentionally do not
simulate eval execution locally.

Common flow:
  ks eval lists <workflow_ref>
  ks eval list add <workflow_ref> <eval_list_id> --body add-items.json
  ks eval annotation create <workflow_ref> <instance_id> --body annotation.json
  ks eval run start <workflow_ref> --body eval-run.json
  ks eval result list <workflow_ref> <eval_run_id>
  ks eval comment create <workflow_ref> <eval_run_id> <result_id> --body comment.json
  ks eval comment promote <workflow_ref> <eval_run_id> <result_id> <comment_id>
  ks eval run rerun <workflow_ref> <eval_run_id> --body rerun.json
  ks eval packet <workflow_ref> <eval_run_id>

Body examples:
  add-items.json: {"instance_ids":["<instance_uuid>"]}
  eval-run.json: {"eval_list_id":"<eval_list_uuid>","run_evals":true}
  comment.json: {"body":"QA finding text","category":"qa_finding","severity":"medium"}
  rerun.json: {"run_evals":true,"only_failed":false}

Commands:
)";
  // Mixes rows fetched by name with lines written out here. The verbs that take a body file, among
  // others, are written by hand, so a change to their words has to be repeated here and in their
  // usage messages.
  out << helpRows({"eval lists"}) << "  ks eval list create <workflow_ref> --body json-file\n"
      << helpRows({"eval list items"})
      << "  ks eval list add|remove|reorder <workflow_ref> <eval_list_id> --body json-file\n"
      << helpRows({"eval annotation list"})
      << "  ks eval annotation create <workflow_ref> <instance_id> --body json-file\n"
         "  ks eval annotation update <workflow_ref> <instance_id> <annotation_id> --body json-file\n"
      << helpRows({"eval annotation delete"}) << "  ks eval run start <workflow_ref> --body json-file\n"
      << helpRows({"eval run list"})
      << "  ks eval run inspect|cancel|reconcile <workflow_ref> <eval_run_id>\n"
         "  ks eval run rerun <workflow_ref> <eval_run_id> --body json-file\n"
      << helpRows({"eval result list", "eval result get", "eval comment list"})
      << "  ks eval comment create <workflow_ref> <eval_run_id> <result_id> --body json-file\n"
         "  ks eval comment promote <workflow_ref> <eval_run_id> <result_id> <comment_id>\n"
         "  ks eval review <workflow_ref> <eval_run_id> <result_id> --body json-file\n"
      << helpRows({"eval packet"}) << R"(
Use the singular eval_list_id for eval runs and instance_ids for list add.
Create a comment with body, then pass the resulting comment id as the
positional <comment_id> to promote. After promoting a comment into an
annotation, run a post-annotation eval rerun to verify that the durable review
context is observed by the next eval cycle.
)";
  return exitcode::kSuccess;
}

namespace {

// usage line, blank line, the examples (if any), then the note (if any).
int writeBodyHelp(std::ostream& out, std::string_view usageLine, std::initializer_list<std::string_view> examples,
                  std::string_view note = {}) {
  // Shared by the per-command help writers below, so that they keep one layout. The parameter
  // usageLine hides the function of the same name inside this body.
  out << "usage: " << usageLine << "\n\n";
  if (examples.size() > 0) {
    // The heading follows the number of examples: two give "JSON body examples:", one gives the
    // singular.
    out << (examples.size() > 1 ? "JSON body examples:\n" : "JSON body example:\n");
    for (std::string_view e : examples) out << "  " << e << "\n";
    // The blank line parts the examples from the note, so it is printed only when both exist.
    // Without examples the one after the usage line already does this.
    if (!note.empty()) out << "\n";
  }
  if (!note.empty()) out << note << "\n";
  return exitcode::kSuccess;
}

}  // namespace

// The raw string literals in these writers let the JSON be typed without escaped quotes, just as
// it would stand in a body file.
int writeEvalListCreateHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval list create <workflow_ref> --body json-file",
                       {R"({"name":"Golden cases","description":"Stable eval cases for this workflow"})"});
}

int writeEvalListAddHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval list add <workflow_ref> <eval_list_id> --body json-file",
                       {R"({"instance_ids":["<instance_uuid>"]})"},
                       "The body field is instance_ids. Do not wrap items as objects unless the API adds\n"
                       "that shape later.");
}

int writeEvalListRemoveHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval list remove <workflow_ref> <eval_list_id> --body json-file",
                       {R"({"item_ids":["<eval_list_item_uuid>"]})"});
}

// Each item pairs an item id with a position; the sample uses position 0.
int writeEvalListReorderHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval list reorder <workflow_ref> <eval_list_id> --body json-file",
                       {R"({"items":[{"item_id":"<eval_list_item_uuid>","position":0}]})"});
}

int writeEvalAnnotationCreateHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval annotation create <workflow_ref> <instance_id> --body json-file",
                       {R"({"body":"Expected behavior or review note","source":"USER"})"});
}

int writeEvalAnnotationUpdateHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval annotation update <workflow_ref> <instance_id> <annotation_id> --body json-file",
                       {R"({"body":"Updated expected behavior or review note","source":"USER"})"});
}

// Two examples, which differ in run_evals alone, so the plural heading is printed.
int writeEvalRunStartHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval run start <workflow_ref> --body json-file",
                       {R"({"eval_list_id":"<eval_list_uuid>","run_evals":false})",
                        R"({"eval_list_id":"<eval_list_uuid>","run_evals":true})"},
                       "Use singular eval_list_id. Judge configuration is managed by the platform.");
}

int writeEvalRunRerunHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval run rerun <workflow_ref> <eval_run_id> --body json-file",
                       {R"({"run_evals":true,"only_failed":false})", R"({"run_evals":true,"only_failed":true})"},
                       "Use only_failed=false after promoting a comment to an annotation when you want a\n"
                       "post-annotation eval cycle over the same eval list.");
}

int writeEvalCommentCreateHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval comment create <workflow_ref> <eval_run_id> <result_id> --body json-file",
                       {R"({"body":"QA finding text","category":"qa_finding","severity":"medium"})"},
                       "The comment text field is body.");
}

// The empty example list makes writeBodyHelp skip the JSON part and print the note straight after
// the usage line, which fits a command that takes no body.
int writeEvalCommentPromoteHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval comment promote <workflow_ref> <eval_run_id> <result_id> <comment_id>", {},
                       "comment_id is positional. It is not read from the JSON body.");
}

int writeEvalReviewHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval review <workflow_ref> <eval_run_id> <result_id> --body json-file",
                       {R"({"review_status":"REVIEWED"})"});
}

// Ties the command word, its alias, the entry function and the help texts together. The help keys
// are the full command words, so a renamed verb needs its key changed here as well as its table
// entry.
const Group& evalGroup() {
  static const Group g{.word = "eval",
                       .aliases = {"evals"},
                       .entry = contextEntry<runEval>,
                       .help = {{"eval", writeEvalHelp},
                                {"eval list create", writeEvalListCreateHelp},
                                {"eval list add", writeEvalListAddHelp},
                                {"eval list remove", writeEvalListRemoveHelp},
                                {"eval list reorder", writeEvalListReorderHelp},
                                {"eval annotation create", writeEvalAnnotationCreateHelp},
                                {"eval annotation update", writeEvalAnnotationUpdateHelp},
                                {"eval run start", writeEvalRunStartHelp},
                                {"eval run rerun", writeEvalRunRerunHelp},
                                {"eval comment create", writeEvalCommentCreateHelp},
                                {"eval comment promote", writeEvalCommentPromoteHelp},
                                {"eval review", writeEvalReviewHelp}},
                       .commands = &evalCommands()};
  return g;
}

}  // namespace ks::cli
