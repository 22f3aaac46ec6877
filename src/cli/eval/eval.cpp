// `ks eval`: thin transport over the platform's workflow-native evaluation
// API. Nothing is evaluated here: each command checks its words, reads its
// body file, resolves the workflow reference and sends one request. Bodies
// are passed through as read; the platform owns their schema.
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/group.h"
#include "cli/args.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "usage/usage_table.h"
#include "platform/path.h"

namespace ks::cli {
namespace {

using platform::PathValues;

struct IO {
  const Context& ctx;
  std::ostream& out;
  std::ostream& err;
};

// Fills the template (the resolved definition id as "wf"; every value one
// escaped segment, "." and ".." refused) and sends the request.
int send(const IO& io, const std::string& method, const std::string& tmpl, const PathValues& values,
         const std::optional<json::Value>& body = std::nullopt) {
  auto path = platform::FillPath(tmpl, values);
  if (!path) return writeError(io.err, path.error());
  return platformCall(io.ctx, io.out, io.err, method, *path, body);
}

// Resolves ref, then sends; the resolution's error object exits 1.
int resolveAndSend(const IO& io, const std::string& ref, const std::string& method, const std::string& tmpl,
                   PathValues values, const std::optional<json::Value>& body = std::nullopt) {
  auto id = resolveWorkflowForCLI(io.ctx, ref, io.err);
  if (!id) return exitCodeFor(id);
  values["wf"] = *id;
  return send(io, method, tmpl, values, body);
}

constexpr const char* kLists = "/api/workflows/{wf}/eval-lists";
constexpr const char* kList = "/api/workflows/{wf}/eval-lists/{list}";
constexpr const char* kAnnotations = "/api/workflows/{wf}/instances/{instance}/annotations";
constexpr const char* kEvalRuns = "/api/workflows/{wf}/eval-runs";
constexpr const char* kEvalRun = "/api/workflows/{wf}/eval-runs/{run}";
constexpr const char* kResults = "/api/workflows/{wf}/eval-runs/{run}/results";
constexpr const char* kResult = "/api/workflows/{wf}/eval-runs/{run}/results/{result}";

int evalListBodyCall(const IO& io, const Words& args, const std::string& action) {
  if (args.size() < 3)
    return exitCodeFor(
        usageFault(io.err, format("ks eval list %s <workflow_ref> <eval_list_id> --body json-file", {args[0]})));
  auto body = requiredBodyFile("eval list " + args[0], after(args, 3), io.err);
  if (!body) return exitCodeFor(body);
  const std::string method = action == "items:reorder" ? "PATCH" : "POST";
  return resolveAndSend(io, args[1], method, std::string(kList) + "/" + action, {{"list", args[2]}}, *body);
}

int evalAnnotationBodyCall(const IO& io, const Words& args, const std::string& method) {
  const bool update = method == "PATCH";
  const size_t n = update ? 4 : 3;
  if (args.size() < n) {
    return exitCodeFor(
        usageFault(io.err, update ? "ks eval annotation update <workflow_ref> <instance_id> <annotation_id> "
                                    "--body json-file"
                                  : "ks eval annotation create <workflow_ref> <instance_id> --body json-file"));
  }
  auto body = requiredBodyFile(update ? "eval annotation update" : "eval annotation create", after(args, n), io.err);
  if (!body) return exitCodeFor(body);
  if (update)
    return resolveAndSend(io, args[1], method, std::string(kAnnotations) + "/{annotation}",
                          {{"instance", args[2]}, {"annotation", args[3]}}, *body);
  return resolveAndSend(io, args[1], method, kAnnotations, {{"instance", args[2]}}, *body);
}

int evalRunActionCall(const IO& io, const Words& args, const std::string& action, const json::Value& body) {
  return resolveAndSend(io, args[1], "POST", std::string(kEvalRun) + ":" + action, {{"run", args[2]}}, body);
}

// The plain reads: at most n words (else the path's usage row, exit 2) and at
// least n (else the same row as a usage fault, exit 1).
std::optional<int> exactWords(const Words& args, size_t n, std::string_view path, std::ostream& err) {
  if (!rejectExtraArgs(path, args, n, err)) return exitcode::kMisuse;
  if (args.size() < n) return exitCodeFor(usageFaultFor(err, path));
  return std::nullopt;
}

int runEvalList(const IO& io, const Words& args) {
  if (args.empty()) return exitCodeFor(usageFault(io.err, "ks eval list create|items|add|remove|reorder"));
  const std::string& sub = args[0];
  if (sub == "create") {
    if (args.size() < 2) return exitCodeFor(usageFault(io.err, "ks eval list create <workflow_ref> --body json-file"));
    auto body = requiredBodyFile("eval list create", after(args, 2), io.err);
    if (!body) return exitcode::kMisuse;
    return resolveAndSend(io, args[1], "POST", kLists, {}, *body);
  }
  if (sub == "items") {
    if (auto code = exactWords(args, 3, "eval list items", io.err)) return *code;
    return resolveAndSend(io, args[1], "GET", std::string(kList) + "/items", {{"list", args[2]}});
  }
  if (sub == "add") return evalListBodyCall(io, args, "items:batch-add");
  if (sub == "remove") return evalListBodyCall(io, args, "items:batch-remove");
  if (sub == "reorder") return evalListBodyCall(io, args, "items:reorder");
  return writeError(io.err, format("unknown eval list command: %s", {sub}));
}

int runEvalAnnotation(const IO& io, const Words& args) {
  if (args.empty()) return exitCodeFor(usageFault(io.err, "ks eval annotation list|create|update|delete"));
  const std::string& sub = args[0];
  if (sub == "list") {
    if (auto code = exactWords(args, 3, "eval annotation list", io.err)) return *code;
    return resolveAndSend(io, args[1], "GET", kAnnotations, {{"instance", args[2]}});
  }
  if (sub == "create") return evalAnnotationBodyCall(io, args, "POST");
  if (sub == "update") return evalAnnotationBodyCall(io, args, "PATCH");
  if (sub == "delete") {
    if (args.size() < 4) return exitCodeFor(usageFaultFor(io.err, "eval annotation delete"));
    if (!confirmed("eval annotation delete", after(args, 4), io.err)) return exitcode::kMisuse;
    return resolveAndSend(io, args[1], "DELETE", std::string(kAnnotations) + "/{annotation}",
                          {{"instance", args[2]}, {"annotation", args[3]}});
  }
  return writeError(io.err, format("unknown eval annotation command: %s", {sub}));
}

int runEvalRun(const IO& io, const Words& args) {
  if (args.empty()) return exitCodeFor(usageFault(io.err, "ks eval run start|list|inspect|cancel|reconcile|rerun"));
  const std::string& sub = args[0];
  if (sub == "start") {
    if (args.size() < 2) return exitCodeFor(usageFault(io.err, "ks eval run start <workflow_ref> --body json-file"));
    auto body = requiredBodyFile("eval run start", after(args, 2), io.err);
    if (!body) return exitcode::kMisuse;
    return resolveAndSend(io, args[1], "POST", kEvalRuns, {}, *body);
  }
  if (sub == "list") {
    if (args.size() < 2) return exitCodeFor(usageFaultFor(io.err, "eval run list"));
    auto fs = newFlagSet("eval run list", io.err);
    std::string& evalList = fs->String("eval-list", "", "Eval list ID filter");
    if (auto parsed = parseFlags(*fs, after(args, 2), io.err); !parsed) return exitCodeFor(parsed);
    std::string tmpl = kEvalRuns;
    PathValues values;
    if (!isBlank(evalList)) {
      tmpl += "?eval_list_id={eval_list_id}";
      values["eval_list_id"] = trim(evalList);
    }
    return resolveAndSend(io, args[1], "GET", tmpl, values);
  }
  if (sub == "inspect") {
    if (auto code = exactWords(args, 3, "eval run inspect", io.err)) return *code;
    return resolveAndSend(io, args[1], "GET", kEvalRun, {{"run", args[2]}});
  }
  if (sub == "cancel" || sub == "reconcile") {
    if (auto code = exactWords(args, 3, "eval run " + sub, io.err)) return *code;
    return evalRunActionCall(io, args, sub, json::Value::object());
  }
  if (sub == "rerun") {
    if (args.size() < 3)
      return exitCodeFor(usageFault(io.err, "ks eval run rerun <workflow_ref> <eval_run_id> --body json-file"));
    auto body = requiredBodyFile("eval run rerun", after(args, 3), io.err);
    if (!body) return exitcode::kMisuse;
    return evalRunActionCall(io, args, "rerun", *body);
  }
  return writeError(io.err, format("unknown eval run command: %s", {sub}));
}

// Resolves the reference before it looks at the sub-command word.
int runEvalResult(const IO& io, const Words& args) {
  if (args.empty()) return exitCodeFor(usageFault(io.err, "ks eval result list|get"));
  if (args.size() < 3) return exitCodeFor(usageFaultFor(io.err, "eval result"));
  auto id = resolveWorkflowForCLI(io.ctx, args[1], io.err);
  if (!id) return exitcode::kFailure;
  const std::string& sub = args[0];
  if (sub == "list") {
    if (!rejectExtraArgs("eval result list", args, 3, io.err)) return exitcode::kMisuse;
    return send(io, "GET", kResults, {{"wf", *id}, {"run", args[2]}});
  }
  if (sub == "get") {
    if (!rejectExtraArgs("eval result get", args, 4, io.err)) return exitcode::kMisuse;
    if (args.size() < 4) return exitCodeFor(usageFaultFor(io.err, "eval result get"));
    return send(io, "GET", kResult, {{"wf", *id}, {"run", args[2]}, {"result", args[3]}});
  }
  return writeError(io.err, format("unknown eval result command: %s", {sub}));
}

// As `eval result`: the reference first, then the sub-command word.
int runEvalComment(const IO& io, const Words& args) {
  if (args.size() < 4) return exitCodeFor(usageFaultFor(io.err, "eval comment"));
  auto id = resolveWorkflowForCLI(io.ctx, args[1], io.err);
  if (!id) return exitcode::kFailure;
  const std::string& sub = args[0];
  const PathValues values{{"wf", *id}, {"run", args[2]}, {"result", args[3]}};
  const std::string comments = std::string(kResult) + "/comments";
  if (sub == "list") {
    if (!rejectExtraArgs("eval comment list", args, 4, io.err)) return exitcode::kMisuse;
    return send(io, "GET", comments, values);
  }
  if (sub == "create") {
    auto body = requiredBodyFile("eval comment create", after(args, 4), io.err);
    if (!body) return exitcode::kMisuse;
    return send(io, "POST", comments, values, *body);
  }
  if (sub == "promote") {
    if (args.size() < 5)
      return exitCodeFor(
          usageFault(io.err, "ks eval comment promote <workflow_ref> <eval_run_id> <result_id> <comment_id>"));
    PathValues withComment = values;
    withComment["comment"] = args[4];
    return send(io, "POST", comments + "/{comment}:promote-to-annotation", withComment);
  }
  return writeError(io.err, format("unknown eval comment command: %s", {sub}));
}

int runEvalReview(const IO& io, const Words& args) {
  if (args.size() < 3)
    return exitCodeFor(usageFault(io.err, "ks eval review <workflow_ref> <eval_run_id> <result_id> --body json-file"));
  auto body = requiredBodyFile("eval review", after(args, 3), io.err);
  if (!body) return exitCodeFor(body);
  return resolveAndSend(io, args[0], "PATCH", std::string(kResult) + "/review", {{"run", args[1]}, {"result", args[2]}},
                        *body);
}

}  // namespace

int runEval(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  const IO io{ctx, out, err};
  if (args.empty())
    return exitCodeFor(usageFault(err, "ks eval lists|list|annotation|run|result|comment|review|packet"));
  const std::string& sub = args[0];
  if (sub == "lists") {
    if (auto code = exactWords(args, 2, "eval lists", err)) return *code;
    return resolveAndSend(io, args[1], "GET", kLists, {});
  }
  if (sub == "packet") {
    if (auto code = exactWords(args, 3, "eval packet", err)) return *code;
    return resolveAndSend(io, args[1], "GET", std::string(kEvalRun) + "/review-packet", {{"run", args[2]}});
  }
  if (sub == "list") return runEvalList(io, after(args, 1));
  if (sub == "annotation") return runEvalAnnotation(io, after(args, 1));
  if (sub == "run") return runEvalRun(io, after(args, 1));
  if (sub == "result") return runEvalResult(io, after(args, 1));
  if (sub == "comment") return runEvalComment(io, after(args, 1));
  if (sub == "review") return runEvalReview(io, after(args, 1));
  return writeError(err, format("unknown eval command: %s", {sub}));
}

// ---- help ----------------------------------------------------------------------

int writeEvalHelp(std::ostream& out) {
  out << R"(usage: ks eval lists|list|annotation|run|result|comment|review|packet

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
  ks eval lists <workflow_ref>
  ks eval list create <workflow_ref> --body json-file
  ks eval list items <workflow_ref> <eval_list_id>
  ks eval list add|remove|reorder <workflow_ref> <eval_list_id> --body json-file
  ks eval annotation list <workflow_ref> <instance_id>
  ks eval annotation create <workflow_ref> <instance_id> --body json-file
  ks eval annotation update <workflow_ref> <instance_id> <annotation_id> --body json-file
  ks eval annotation delete <workflow_ref> <instance_id> <annotation_id> --yes
  ks eval run start <workflow_ref> --body json-file
  ks eval run list <workflow_ref> [--eval-list id]
  ks eval run inspect|cancel|reconcile <workflow_ref> <eval_run_id>
  ks eval run rerun <workflow_ref> <eval_run_id> --body json-file
  ks eval result list <workflow_ref> <eval_run_id>
  ks eval result get <workflow_ref> <eval_run_id> <result_id>
  ks eval comment list <workflow_ref> <eval_run_id> <result_id>
  ks eval comment create <workflow_ref> <eval_run_id> <result_id> --body json-file
  ks eval comment promote <workflow_ref> <eval_run_id> <result_id> <comment_id>
  ks eval review <workflow_ref> <eval_run_id> <result_id> --body json-file
  ks eval packet <workflow_ref> <eval_run_id>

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
  out << "usage: " << usageLine << "\n\n";
  if (examples.size() > 0) {
    out << (examples.size() > 1 ? "JSON body examples:\n" : "JSON body example:\n");
    for (std::string_view e : examples) out << "  " << e << "\n";
    if (!note.empty()) out << "\n";
  }
  if (!note.empty()) out << note << "\n";
  return exitcode::kSuccess;
}

}  // namespace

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

int writeEvalCommentPromoteHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval comment promote <workflow_ref> <eval_run_id> <result_id> <comment_id>", {},
                       "comment_id is positional. It is not read from the JSON body.");
}

int writeEvalReviewHelp(std::ostream& out) {
  return writeBodyHelp(out, "ks eval review <workflow_ref> <eval_run_id> <result_id> --body json-file",
                       {R"({"review_status":"REVIEWED"})"});
}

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
                                {"eval review", writeEvalReviewHelp}}};
  return g;
}

}  // namespace ks::cli
