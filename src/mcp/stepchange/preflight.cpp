/*
 * Settles in a plan whether a step change may go ahead by asking the platform.
 * verifyStepChangeTarget finds out whether the workflow can be read;
 * verifySchemaWriteAuthorization, which counts on that having been done under the same id, then
 * asks for the right to write schemas. Both report through the caller's plan and begin from an
 * unverified state, so doubt ends in a plan that is not executable. Authorization refusals go
 * through one helper that records the check and blocks the plan, while an explicit allowed
 * decision adds execute_by.
 */
#include "mcp/stepchange/preflight.h"

#include "base/strings.h"
#include "platform/workflow_reads.h"
#include "mcp/core/call_context.h"
#include "platform/client.h"

namespace ks::mcp {
namespace {

using json::Value;

// The capability an allowed reply has to name exactly; the mismatch message below repeats it as
// plain text, so change both together.
constexpr const char* kDesignWrite = "workflow.design.write";
constexpr const char* kExecuteBy =
    "Write authorization was allowed at preflight time. Explicit dry_run=false still executes under server "
    "authorization.";

// The reason must be in the check before it is stored, because setWriteAuthorizationCheck also
// lifts it into the plan. write_authorization is left alone, so a caller that knows the answer is
// a denial sets that itself.
void refuse(Value& check, Value& plan, const std::string& reason, const std::string& error, const std::string& status) {
  check.set("reason", reason);
  check.set("error", error);
  setWriteAuthorizationCheck(plan, check);
  blockStepChangeExecution(plan, status);
}

// The two text fields of an authorization reply; nullopt when the body is
// not an object of that shape (null decodes as an object with neither).
struct AuthorizationDecision {
  std::string authorization;
  std::string capability;
};
// A missing or null field stays empty, while one of another type spoils the whole reply. So {}
// later counts as unknown_decision, but {"authorization": 1} as malformed_response.
std::optional<AuthorizationDecision> decodeDecision(const std::string& body) {
  auto v = json::parse(body);
  if (!v) return std::nullopt;
  AuthorizationDecision d;
  if (v->isNull()) return d;
  if (!v->isObject()) return std::nullopt;
  for (auto [key, out] : {std::pair{"authorization", &d.authorization}, std::pair{"capability", &d.capability}}) {
    const Value* f = v->find(key);
    if (!f || f->isNull()) continue;
    if (!f->isString()) return std::nullopt;
    *out = f->str();
  }
  return d;
}

}  // namespace

// Returns true only for HTTP 200. A path template without {definition_id} names no workflow to
// look up, so the plan is marked unverified without a request.
bool verifyStepChangeTarget(const CallContext& call, Value& plan, const std::string& definitionID,
                            const std::string& pathTemplate, std::chrono::milliseconds limit) {
  if (pathTemplate.find("{definition_id}") == std::string::npos) {
    plan.set("status", "planned_unverified");
    plan.set("executable", false);
    plan.set("target_verification", Value::object()
                                        .set("status", "unverified")
                                        .set("error", "This operation has no workflow-scoped target verification."));
    return false;
  }
  // Pessimistic until the platform says otherwise.
  Value target = Value::object().set("definition_id", definitionID).set("status", "unverified");
  plan.set("status", "planned_unverified");
  plan.set("executable", false);
  // Each exit after this point goes through here, since target is changed along the way and only
  // reaches the plan at this step.
  auto record = [&](bool readable) {
    plan.set("target_verification", target);
    return readable;
  };

  auto client = call.client();
  if (!client) {
    target.set("error", "No valid profile is available for target verification.");
    return record(false);
  }
  auto ctx = config::WithTimeout(call.ctx(), limit);
  auto [status, err] = platform::GetWorkflowStatus(ctx, **client, definitionID);
  // Zero stands for no HTTP answer at all, so no http_status is recorded and the request error is
  // cleaned up before it enters the plan.
  if (status == 0) {
    target.set("error", sanitizedRequestError("workflow target verification", 0, err));
    return record(false);
  }
  target.set("http_status", status);
  const std::string refused = format("Workflow target verification returned HTTP %d.", {status});
  switch (status) {
    case 200:
      target.set("status", "readable");
      plan.set("status", "planned");
      // Takes back the pessimistic false set above; a readable target leaves the key absent
      // instead of setting it to true.
      plan.erase("executable");
      return record(true);
    case 401:
      target.set("status", "authentication_required");
      plan.set("status", "authentication_required");
      break;
    case 403:
      target.set("status", "forbidden");
      plan.set("status", "target_forbidden");
      break;
    case 404:
      target.set("status", "not_found");
      plan.set("status", "target_not_found");
      break;
    // Other codes, such as 500, prove nothing about the target, so the unverified states set at
    // the start remain.
    default: break;
  }
  target.set("error", refused);
  return record(false);
}

// Returns nothing: the outcome is read from write_authorization, which ends as allowed, denied or
// still unverified, and from the plan's status.
void verifySchemaWriteAuthorization(const CallContext& call, Value& plan, const std::string& operation,
                                    const std::string& definitionID, std::chrono::milliseconds limit) {
  plan.set("write_authorization", "unverified");
  Value check = Value::object().set("status", "unverified");
  setWriteAuthorizationCheck(plan, check);
  // Stops before any request, and blocks the plan even if its target was found readable.
  if (!schemaWriteAuthorizationMapped(operation)) {
    refuse(check, plan, "unsupported_operation",
           "Write authorization is unverified for this operation; only mapped schema create/import preflight is "
           "supported.",
           "planned_unverified");
    return;
  }
  // The target was verified under the same id, so its path fills here too.
  auto filled = schemaWriteAuthorizationPath(definitionID);
  if (!filled) {
    refuse(check, plan, "preflight_unavailable", filled.error().message(), "planned_unverified");
    return;
  }
  const std::string& path = *filled;
  check.set("path", path);
  auto client = call.client();
  if (!client) {
    refuse(check, plan, "preflight_unavailable", "No valid profile is available for write authorization preflight.",
           "planned_unverified");
    return;
  }
  auto ctx = config::WithTimeout(call.ctx(), limit);
  auto [res, err] = (*client)->Do(ctx, "GET", path);
  const int status = res.StatusCode;
  if (status == 0) {
    refuse(check, plan, "network_error", sanitizedRequestError("schema write authorization preflight", 0, err),
           "planned_unverified");
    return;
  }
  check.set("http_status", status);
  const std::string refused = format("Schema write authorization returned HTTP %d.", {status});
  switch (status) {
    case 200: applyAllowedSchemaWriteAuthorization(plan, check, res.Body); return;
    // A missing login does not answer the question, so write_authorization stays unverified; only
    // 403 below turns it into denied. The check's own status is set before refuse, which stores
    // the check.
    case 401:
      check.set("status", "authentication_required");
      refuse(check, plan, "authentication_required", refused, "authentication_required");
      return;
    case 403:
      check.set("status", "denied");
      plan.set("write_authorization", "denied");
      refuse(check, plan, "denied", refused, "blocked");
      return;
    // Here 404 speaks of the endpoint and not of the caller's rights, so the check remains
    // unverified.
    case 404:
      refuse(check, plan, "preflight_not_found",
             "Schema write authorization endpoint was not found; write authorization is unverified.",
             "planned_unverified");
      return;
    case 409:
      check.set("status", "branch_state_rejected");
      refuse(check, plan, "branch_state_rejected", refused, "branch_rejected");
      return;
    default: refuse(check, plan, "preflight_unavailable", refused, "planned_unverified"); return;
  }
}

// HTTP 200 alone is not consent: the body must decode, say exactly "allowed" and name the expected
// capability, in that order. An absent capability reads as "" and fails the last test. On success
// the plan's status is left as target verification set it.
void applyAllowedSchemaWriteAuthorization(Value& plan, Value& check, const std::string& body) {
  auto d = decodeDecision(body);
  if (!d) {
    refuse(check, plan, "malformed_response", "Schema write authorization returned a malformed HTTP 200 body.",
           "planned_unverified");
    return;
  }
  if (d->authorization != "allowed") {
    refuse(check, plan, "unknown_decision",
           "Schema write authorization HTTP 200 did not include an explicit allowed decision.", "planned_unverified");
    return;
  }
  if (d->capability != kDesignWrite) {
    refuse(check, plan, "malformed_response",
           "Schema write authorization HTTP 200 capability did not match workflow.design.write.", "planned_unverified");
    return;
  }
  plan.set("write_authorization", "allowed");
  check.set("status", "allowed");
  check.set("capability", d->capability);
  setWriteAuthorizationCheck(plan, check);
  plan.set("execute_by", kExecuteBy);
}

// A check without a reason, or with an empty one, leaves any reason already in the plan as it is.
void setWriteAuthorizationCheck(Value& plan, const Value& check) {
  plan.set("write_authorization_check", check);
  const Value* reason = check.find("reason");
  if (reason && reason->isString() && !reason->str().empty()) plan.set("write_authorization_reason", *reason);
}

// Erases execute_by as well, so a blocked plan does not carry the text that explains how to run
// it.
void blockStepChangeExecution(Value& plan, const std::string& status) {
  plan.set("status", status);
  plan.set("executable", false);
  plan.erase("execute_by");
}

// Adding a name here lets its plans be approved by the schema authorization endpoint, so it must
// be an operation that endpoint decides on.
bool schemaWriteAuthorizationMapped(const std::string& operation) {
  return operation == "step1.schema.create" || operation == "step1.schema.import";
}

// An id that yields no path comes back as an error, which the caller reports as
// preflight_unavailable.
Result<std::string> schemaWriteAuthorizationPath(const std::string& definitionID) {
  return platform::WorkflowPath(platform::kSchemaWriteAuthorizationPath, definitionID);
}

}  // namespace ks::mcp
