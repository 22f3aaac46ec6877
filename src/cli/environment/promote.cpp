// `environment promote` (the platform path: one call moves one pair), and the
// management reads and writes: list, show and set-precondition.
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "base/url.h"
#include "cli/args.h"
#include "cli/environment/environment.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "cli/usage_fault.h"
#include "usage/usage_table.h"
#include "platform/path.h"

namespace ks::cli {

// Defined below and declared again in verify.cpp, which calls it too. A change of signature has to
// be made in all three places.
std::string envAssignmentsPath(const std::string& workflow, const std::string& environment);

namespace {

// A reply body on standard output, re-indented; an empty reply is null.
int writeReplyBody(std::ostream& out, const platform::Response& r) {
  if (writeJSON(out, json::Value::raw(r.Body)) != 0) return exitcode::kFailure;
  return exitcode::kSuccess;
}

}  // namespace

// Blank filters are left out of the query instead of being sent empty. Workflow " billing " with a
// blank environment gives "/api/environments/assignments?workflow=billing"; with both blank there
// is no "?" at all.
std::string envAssignmentsPath(const std::string& workflow, const std::string& environment) {
  url::Values q;
  if (!isBlank(environment)) q.Set("environment", trim(environment));
  if (!isBlank(workflow)) q.Set("workflow", trim(workflow));
  std::string path = "/api/environments/assignments";
  if (!q.empty()) path += "?" + q.Encode();
  return path;
}

// Checks all words locally, then sends a single POST. The progress lines go to the error stream,
// so standard output carries just the reply.
int runEnvironmentPromote(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& workflow = fs->String("workflow", "", "workflow name to promote");
  std::string& env = fs->String("env", "", "environment key to promote into");
  std::string& release = fs->String("release", "", "immutable release tag or UUID to promote to");
  if (auto parsed = parseFlagsOnly(*fs, words); !parsed) return exitCodeFor(parsed);
  // Checked in this order, so with several flags missing the message names the first: --workflow,
  // then --env, then --release.
  for (auto [name, value] :
       {std::pair{"--workflow", &workflow}, std::pair{"--env", &env}, std::pair{"--release", &release}}) {
    if (isBlank(*value)) {
      return exitCodeFor(
          writeRefusal(err, format("%s is required; usage: %s", {name, usageRowOf(ctx)}), FailureKind::Misuse));
    }
  }
  // Trimmed once here; the checks, the label and the request body below all use these copies, so
  // that they agree.
  const std::string w = trim(workflow), e = trim(env), r = trim(release);
  // "latest" can point at another release later, so it is refused before any request. The test
  // runs on the trimmed text, so " latest " is caught as well.
  if (r == "latest") {
    return exitCodeFor(
        writeRefusal(err, format("--release %q is not an immutable release; name a release tag (v1.2.3) or UUID", {r}),
                     FailureKind::Misuse));
  }
  auto client = envClient(ctx, err);
  if (!client) return exitCodeFor(client);

  const std::string label = envPairLabel(w, e);
  err << escapeControls(format("promote %s -> %s", {label, r})) << "\n";
  json::Value body = json::Value::object();
  body.set("workflow", w);
  body.set("environment", e);
  body.set("release", r);
  auto [resp, failure] = client->Do(ctx, "POST", "/api/environments/promote", body);
  if (!failure) {
    // By now the promotion has been accepted. A failure here means that the reply could not be
    // printed, not that the pair was left unmoved.
    if (writeReplyBody(out, resp) != 0) return exitcode::kFailure;
    err << "  promoted\n";
    return exitcode::kSuccess;
  }
  echoFailedReply(err, resp, failure);
  // This code adds a hint on where to make the change instead. The ordinary error and the exit
  // code follow either way.
  if (platformErrorCode(resp.StatusCode, resp.Body, resp.Text) == "deployment_connector_managed")
    err << escapeControls(format("%s is connector-managed: change its release in environments.yaml and run `ks "
                                 "environment plan` + `ks environment apply` instead of promote",
                                 {label}))
        << "\n";
  writeError(err, wrap(format("promote %s: ", {label}), failure));
  return environmentExitCode(resp, failure);
}

// Blank flags mean no filter; envAssignmentsPath trims them and leaves out the blank ones.
int runEnvironmentList(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& workflow = fs->String("workflow", "", "list only this workflow's assignments");
  std::string& env = fs->String("env", "", "list only this environment key");
  if (auto parsed = parseFlags(*fs, words, err); !parsed) return exitCodeFor(parsed);
  return platformCall(ctx, out, err, "GET", envAssignmentsPath(workflow, env));
}

// Fetches the whole list and looks for the key locally, then prints the matching record alone.
int runEnvironmentShow(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  const std::string key = words.empty() ? std::string() : trim(words[0]);
  if (key.empty()) return exitCodeFor(usageFaultFor(ctx, err));
  auto client = envClient(ctx, err);
  if (!client) return exitCodeFor(client);
  auto [resp, failure] = client->Do(ctx, "GET", "/api/environments");
  if (failure) return writePlatformCallResult(out, err, failure, resp);
  // Kept in the order received: the record is printed as the platform sent it.
  json::ParseOptions asReceived;
  asReceived.keepOrder = true;
  auto doc = json::parse(resp.Body, asReceived);
  // Points into doc, and is null both when the reply did not parse and when it has no "data".
  const json::Value* data = doc && doc->isObject() ? doc->find("data") : nullptr;
  // An absent or null "data" is accepted as an empty list and ends in "not found" below. Data of
  // another type is a parse error, so a malformed reply is not mistaken for a missing environment.
  if (!doc || !doc->isObject() || (data && !data->isNull() && !data->isArray())) {
    Error why = !doc               ? doc.error()
                : !doc->isObject() ? errorf("reply is not an object")
                                   : errorf("data: expected an array");
    return writeError(err, wrap("parse environments list: ", why));
  }
  if (data && data->isArray()) {
    for (const json::Value& record : data->items()) {
      // Records of another shape are passed over.
      if (!record.isObject()) continue;
      // The key must be a string and match exactly, case included. The first match is printed and
      // ends the search.
      const json::Value* k = record.find("key");
      if (k && k->isString() && k->str() == key)
        return writeJSON(out, record) != 0 ? exitcode::kFailure : exitcode::kSuccess;
    }
  }
  return writeError(err, format("environment %q not found; run `ks environment list` or check the key", {key}));
}

// The user names an environment by key but the PATCH path needs its id, so the list is read first
// to translate one into the other. Two requests are made when the key is found.
int runEnvironmentSetPrecondition(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& envFlag = fs->String("env", "", "environment key to change");
  std::string& requiresFlag = fs->String("requires", "", "environment key a release must clear first");
  bool& clear = fs->Bool("clear", false, "remove the precondition, making this a root environment");
  if (auto parsed = parseFlagsOnly(*fs, words); !parsed) return exitCodeFor(parsed);
  const std::string env = trim(envFlag), required = trim(requiresFlag);
  if (env.empty()) {
    return exitCodeFor(
        writeRefusal(err, format("--env is required; usage: %s", {usageRowOf(ctx)}), FailureKind::Misuse));
  }
  // True when both flags or neither are given. With --clear and --requires staging it is true ==
  // true; with neither it is false == false; both are refused. One flag alone makes the sides
  // differ.
  if (clear == !required.empty()) {
    return exitCodeFor(writeRefusal(
        err, format("give exactly one of --requires or --clear; usage: %s", {usageRowOf(ctx)}), FailureKind::Misuse));
  }
  // Cannot fire for --clear: required is then empty, while env was shown above to hold text.
  if (env == required) {
    return exitCodeFor(writeRefusal(err, format("%q cannot require itself", {env}), FailureKind::Misuse));
  }
  auto client = envClient(ctx, err);
  if (!client) return exitCodeFor(client);

  auto [listed, listFailure] = client->Do(ctx, "GET", "/api/environments");
  if (listFailure) {
    writeError(err, wrap("list environments: ", listFailure));
    return environmentExitCode(listed, listFailure);
  }
  auto records = decodeDataRecords(listed.Body);
  if (!records) return writeError(err, wrap("read environments: ", records.error()));
  std::string id;
  bool found = false;
  for (const json::Value& r : *records) {
    auto key = optionalText(r, "key");
    auto rid = optionalText(r, "id");
    // A key or id of the wrong type stops the command at that record. Records after the match are
    // not looked at, so a fault there goes unnoticed.
    if (!key || !rid) return writeError(err, wrap("read environments: ", !key ? key.error() : rid.error()));
    if (key->value_or("") == env) {
      id = rid->value_or("");
      found = true;
      break;
    }
  }
  // A matching record without an id is reported like a missing one, so an empty id never reaches
  // the path below.
  if (!found || id.empty()) return writeError(err, format("environment %q not found", {env}));

  if (clear)
    err << format("clear precondition on %s", {env}) << "\n";
  else
    err << format("%s now promotes from %s", {env, required}) << "\n";
  auto path = platform::FillPath("/api/environments/{id}", {{"id", id}});
  if (!path) return writeError(err, wrap(format("set precondition on %s: ", {env}), path.error()));
  json::Value body = json::Value::object();
  // The field is sent in both cases. Clearing sends it as empty text rather than leaving it out.
  body.set("requires_environment", clear ? std::string() : required);
  auto [resp, failure] = client->Do(ctx, "PATCH", *path, body);
  if (!failure) return writeReplyBody(out, resp);
  echoFailedReply(err, resp, failure);
  writeError(err, wrap(format("set precondition on %s: ", {env}), failure));
  return environmentExitCode(resp, failure);
}

}  // namespace ks::cli
