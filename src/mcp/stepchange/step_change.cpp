/*
 * Turns tool arguments naming one catalogue operation into either a JSON plan or a sent request
 * with its reply. applyStepChange reads dry_run, then prepare gathers the operation, path, checked
 * payload and any multipart form into one PreparedChange, which feeds planOf or execute, so both
 * start from the same checks. planOf begins at status "planned" and lets the target, authorisation
 * and contract checks change it in that order. applyLegacyStepChange rewrites step-shaped
 * arguments into the same form and hands them on.
 */
#include "mcp/stepchange/step_change.h"

#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "base/strings.h"
#include "config/base_url.h"
#include "mcp/core/args.h"
#include "mcp/stepchange/coverage.h"
#include "mcp/core/errors.h"
#include "mcp/stepchange/payload_contract.h"
#include "mcp/core/call_context.h"
#include "mcp/stepchange/step_multipart.h"
#include "mcp/resources/workflow_ref.h"
#include "platform/path.h"

namespace ks::mcp {
namespace {

using json::Value;

// The catalogue lists the rule code-generation event channel, but it is a
// subscription rather than a request: sending its channel name as a path
// would reach no endpoint of the workflow API.
constexpr const char* kEventSubscription = "step3.rule.codegen_events";

// The static null lets an absent key be returned by reference, and makes it look the same to
// callers as an explicit null.
const Value& member(const Value& args, std::string_view key) {
  static const Value null;
  const Value* v = args.find(key);
  return v ? *v : null;
}

std::string nonBlankText(const Value& args, std::string_view key) {
  const Value* v = args.find(key);
  return v && v->isString() && !isBlank(v->str()) ? v->str() : std::string();
}

// An absent or null flag means a dry run, so a caller has to write false to change anything. Text
// such as "false" or a number such as 0 is an error, not converted, so a mistyped flag cannot
// start a write.
Result<bool> dryRunOf(const Value& args) {
  const Value& v = member(args, "dry_run");
  if (v.isNull()) return true;
  if (v.isBool()) return v.boolean();
  return errorf("dry_run must be a boolean or null; only explicit false executes the operation");
}

Value textMap(const std::map<std::string, std::string>& m) {
  Value v = Value::object();
  for (const auto& [k, s] : m) v.set(k, s);
  return v;
}

Value requestPreview(const MultipartStepRequest& req) {
  Value files = Value::array();
  for (const auto& f : req.Files) files.push(Value::record().set("field_name", f.FieldName).set("local_path", f.Path));
  return Value::object()
      .set("transport", "multipart/form-data")
      .set("multipart_fields", textMap(req.Fields))
      .set("files", std::move(files));
}

std::string valueOr(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// The plan-status rule of the pre-write schema-contract state.
void applySchemaContractPlanStatus(Value& plan) {
  // An earlier check that set executable to false has the last word: its status stays, and the
  // contract findings below cannot replace it.
  const Value* executable = plan.find("executable");
  if (executable && executable->isBool() && !executable->boolean()) {
    plan.erase("execute_by");
    return;
  }
  // A contract that could not be checked blocks the plan, whereas warnings change the status and
  // leave executable alone. This case returns first, so a warnings status cannot replace
  // planned_unverified.
  const Value* check = plan.find("schema_contract_check");
  if (check && check->isObject() && check->getString("status") == "unavailable") {
    plan.set("status", "planned_unverified");
    plan.set("executable", false);
    plan.set("verification_error",
             "Schema contract preflight is unavailable; inspect schema_contract_check before execution.");
    plan.erase("execute_by");
    return;
  }
  const Value* warnings = plan.find("schema_contract_warnings");
  if (warnings && !warnings->isNull()) plan.set("status", "planned_with_warnings");
}

// multipart is engaged for multipart operations and then decides which path is shown or sent: its
// Path may carry a query that path lacks. resolution is set when the caller gave workflow_ref.
struct PreparedChange {
  surface::Operation op;
  std::map<std::string, std::string> pathValues;
  std::optional<platform::WorkflowResolution> resolution;
  std::string path;
  Value payload;
  std::optional<MultipartStepRequest> multipart;
};

// Everything a dry run and an execution share: the lookup, the path, the
// payload with its defaults and contract, and the multipart request.
Result<PreparedChange> prepare(const CallContext& call, const Value& args) {
  PreparedChange c;
  const Value& opArg = member(args, "operation");
  const std::string name = opArg.isString() ? opArg.str() : std::string();
  auto found = surface::OperationByName(name);
  if (!found.found) return errorf(format("unknown operation: %s", {name}));
  c.op = std::move(found.operation);
  if (c.op.Name == kEventSubscription)
    return errorf(format("operation %s is an event subscription and cannot be executed", {c.op.Name}));

  c.pathValues = mapString(member(args, "path_values"));
  if (std::string ref = nonBlankText(args, "workflow_ref"); !ref.empty()) {
    auto r = resolveWorkflowRefForMCP(call, ref);
    if (!r) return r.error();
    fillPathValuesFromResolution(c.pathValues, *r);
    c.resolution = std::move(r).value();
  }
  auto path = platform::FillPath(c.op.Path, c.pathValues);
  if (!path) return path.error();
  c.path = std::move(path).value();

  // Defaults go in before the contract check, so a step5.tool.create payload without scope is
  // checked, planned and sent with the default in place.
  c.payload = withBuilderOperationDefaults(member(args, "payload"), c.op);
  if (Error e = validatePayloadContract(c.payload, c.op)) return e;
  if (isMultipartOperation(c.op.Name)) {
    auto req = buildMultipartStepRequest(call.store(), c.path, c.pathValues, c.payload, c.op);
    if (!req) return req.error();
    c.multipart = std::move(req).value();
  }
  return c;
}

Value planOf(const CallContext& call, PreparedChange& c, const StepChangeOptions& opts) {
  Value plan = Value::object();
  plan.set("status", "planned");
  plan.set("operation", surface::toJSON(c.op));
  plan.set("method", c.op.Method);
  plan.set("path", c.multipart ? c.multipart->Path : c.path);
  plan.set("payload", c.payload);
  plan.set("contract", payloadContract(c.op));
  // The starting value, for the case where the target check below returns false and the
  // authorisation step is skipped.
  plan.set("write_authorization", "unverified");
  if (c.multipart) plan.set("request_preview", requestPreview(*c.multipart));
  if (c.resolution) plan.set("workflow_resolution", workflowResolutionResponse(*c.resolution));

  const std::string definitionID = valueOr(c.pathValues, "definition_id");
  // Takes the unfilled template, since the check looks for {definition_id} in it. The contract
  // status is applied last because it reads the executable flag and schema_contract_check that the
  // calls before it may have set.
  if (verifyStepChangeTarget(call, plan, definitionID, c.op.Path, opts.limits.Target)) {
    verifySchemaWriteAuthorization(call, plan, c.op.Name, definitionID, opts.limits.WriteAuthorization);
    attachSchemaContractState(call, plan, c.op.Name, definitionID, "pre_write");
    applySchemaContractPlanStatus(plan);
  }
  return plan;
}

Result<Value> execute(const CallContext& call, PreparedChange& c, const StepChangeOptions& opts) {
  auto profile = call.profile();
  if (!profile) return profile.error();
  std::ostream& warnings = opts.warnings ? *opts.warnings : std::cerr;
  // The share_url_base default needs the profile and is added here, so a dry run's payload does
  // not show it. Multipart operations send the fields built in prepare instead of this value.
  const Value payload = withAuthServiceDefaults(c.payload, *profile, c.op, call.env(), warnings);
  const platform::Client client = clientForOperation(call.store(), *profile, c.op);
  const config::Context ctx = call.ctx();

  std::string sent = c.path;
  std::pair<platform::Response, Error> reply;
  if (c.multipart) {
    sent = c.multipart->Path;
    reply = client.DoMultipart(ctx, sent, c.multipart->Fields, c.multipart->Files);
  } else {
    std::optional<Value> body;
    if (!payload.isNull()) body = payload;
    reply = client.Do(ctx, c.op.Method, sent, body);
  }
  auto& [res, err] = reply;
  // A 404 becomes a PlatformNotFound error naming the path that was sent; other errors pass
  // through unchanged.
  if (err) {
    if (res.StatusCode == 404) return classified("PlatformNotFound", sent + " returned HTTP 404");
    return err;
  }

  // Reached once the write has succeeded, so the contract state is attached as post_write. res is
  // moved from below and must not be read after that.
  Value result = Value::object();
  result.set("status", "applied");
  result.set("operation", c.op.Name);
  result.set("response", std::move(res).toJSON());
  if (c.resolution) result.set("workflow_resolution", workflowResolutionResponse(*c.resolution));
  attachSchemaContractState(call, result, c.op.Name, valueOr(c.pathValues, "definition_id"), "post_write");
  return result;
}

}  // namespace

// A missing or blank scope gets the default, while a scope of another type is left for the
// contract check: {"scope": " "} becomes agent_actions, but {"scope": null} stays null.
Value withBuilderOperationDefaults(const Value& payload, const surface::Operation& op) {
  if (op.Name != "step5.tool.create" || !payload.isObject()) return payload;
  const Value* scope = payload.find("scope");
  if (scope && !(scope->isString() && isBlank(scope->str()))) return payload;
  Value out = payload;
  out.set("scope", "agent_actions");
  return out;
}

// Unlike scope above, share_url_base is replaced whenever it is not text with content, so null or
// a number also gives way to the derived origin. Without an origin the payload goes on unchanged
// and execution continues.
Value withAuthServiceDefaults(const Value& payload, const config::Profile& profile, const surface::Operation& op,
                              const Env& env, std::ostream& warnings) {
  if (op.Name != "step7.share.create" || !payload.isObject()) return payload;
  const Value* given = payload.find("share_url_base");
  if (given && given->isString() && !isBlank(given->str())) return payload;
  std::string origin = config::FrontendBaseURL(profile.BaseURL, env);
  if (origin.empty()) {
    warnings << "ks-cli: warning: could not derive share_url_base from profile; set KS_FRONTEND_URL or pass "
                "share_url_base explicitly\n";
    warnings.flush();
    return payload;
  }
  Value out = payload;
  out.set("share_url_base", origin);
  return out;
}

platform::Client clientForOperation(const config::Store& store, const config::Profile& profile,
                                    const surface::Operation& op) {
  // auth is moved into the client at the end, so the warning, which reads its address and token,
  // has to come first.
  if (op.Service != "auth") return platform::Client::New(profile);
  config::Profile auth = profile.ForAuthService(store.env());
  store.warnServiceAddress("KS_AUTH_URL", auth.BaseURL, !isBlank(auth.Token));
  return platform::Client::NewKeepingToOrigin(std::move(auth));
}

Result<Value> applyStepChange(const CallContext& call, const Value& args) {
  return applyStepChange(call, args, StepChangeOptions{});
}

// dry_run is parsed before anything else, so a malformed flag fails before a workflow is resolved
// or a local file is opened.
Result<Value> applyStepChange(const CallContext& call, const Value& args, const StepChangeOptions& opts) {
  auto dryRun = dryRunOf(args);
  if (!dryRun) return dryRun.error();
  auto change = prepare(call, args);
  if (!change) return change.error();
  if (*dryRun) return planOf(call, *change, opts);
  return execute(call, *change, opts);
}

Result<Value> applyLegacyStepChange(const CallContext& call, const Value& args) {
  return applyLegacyStepChange(call, args, StepChangeOptions{});
}

// Completes a short operation name: with step 3, both rule.create and .rule.create become
// step3.rule.create. A name already starting with "step" is kept, and the step argument is then
// not read.
Result<Value> applyLegacyStepChange(const CallContext& call, const Value& args, const StepChangeOptions& opts) {
  auto given = requiredString(args, "operation");
  if (!given) return given.error();
  std::string name = *given;
  if (!startsWith(name, "step")) {
    auto step = stepArg(args);
    if (!step) return step.error();
    std::string_view rest = name;
    if (startsWith(rest, ".")) rest.remove_prefix(1);
    name = format("step%d.%s", {*step, rest});
  }

  Value pathValues = Value::object();
  if (const Value& given = member(args, "path_values"); given.isObject())
    for (const auto& m : given.members()) pathValues.set(m.key, m.value);
  // workflow_ref takes precedence over a top-level definition_id, which is used when path_values
  // has no such key. The reference is resolved here and not passed on, so applyStepChange does not
  // resolve it again.
  if (std::string ref = nonBlankText(args, "workflow_ref"); !ref.empty()) {
    auto r = resolveWorkflowRefForMCP(call, ref);
    if (!r) return r.error();
    fillPathValuesFromResolution(pathValues, *r);
  } else if (std::string id = nonBlankText(args, "definition_id"); !id.empty() && !pathValues.has("definition_id")) {
    pathValues.set("definition_id", trim(id));
  }

  // Absent payload and dry_run are passed on as null, so a call without dry_run still ends as a
  // dry run.
  Value mapped = Value::object();
  mapped.set("operation", name);
  mapped.set("path_values", std::move(pathValues));
  mapped.set("payload", member(args, "payload"));
  mapped.set("dry_run", member(args, "dry_run"));
  return applyStepChange(call, mapped, opts);
}

}  // namespace ks::mcp
