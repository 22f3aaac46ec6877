/*
 * Turns the workflow reference in a call's arguments into a definition id and shapes the
 * resolution for answers and path values. A reference goes to the platform resolver, whose
 * failures are given MCP error kinds; a plain definition id skips that lookup. The resulting
 * resolution can then be rendered with its resource URIs or used to fill path variables.
 */
#include "mcp/resources/workflow_ref.h"

#include "base/strings.h"
#include "mcp/core/errors.h"
#include "mcp/resources/resources_uri.h"

namespace ks::mcp {

Result<platform::WorkflowResolution> resolveWorkflowRefForMCP(const CallContext& call, const std::string& ref) {
  auto profile = call.profile();
  if (!profile) return profile.error();
  auto r = platform::ResolveWorkflowRef(call.ctx(), ref, *profile);
  if (r) return r;
  const Error& e = r.error();
  if (const auto* refErr = e.as<platform::WorkflowRefError>()) {
    if (refErr->Kind == "ambiguous") return classified("AmbiguousWorkflowRef", refErr->message());
    if (refErr->Kind == "not_found") return classified("PlatformNotFound", refErr->message());
  }
  // Recognised by its text, so rewording that message where it is raised would lose the
  // ProfileMissing kind.
  if (contains(e.message(), "missing required profile values")) return classified("ProfileMissing", e.message());
  return e;
}

Result<DefinitionRef> definitionIDForToolArgs(const CallContext& call, const json::Value& args) {
  const json::Value* ref = args.find("workflow_ref");
  // A blank or non-string workflow_ref counts as absent and falls through to definition_id.
  if (ref && ref->isString() && !isBlank(ref->str())) {
    auto r = resolveWorkflowRefForMCP(call, ref->str());
    if (!r) return r.error();
    // Copied before the next line moves the resolution that holds it.
    std::string id = r->DefinitionID;
    return DefinitionRef{std::move(id), std::move(r).value()};
  }
  const json::Value* id = args.find("definition_id");
  // Only trimmed, not looked up, so the resolution stays empty and callers must check for it.
  if (id && id->isString() && !isBlank(id->str())) return DefinitionRef{trim(id->str()), std::nullopt};
  return errorf("workflow_ref or definition_id is required");
}

json::Value workflowResolutionResponse(const platform::WorkflowResolution& r) {
  const std::string& id = r.DefinitionID;
  json::Value uris = json::Value::object();
  uris.set("summary", workflowResourceURI(id, "summary"));
  uris.set("config", workflowResourceURI(id, "config"));
  uris.set("steps", workflowResourceURI(id, "steps"));
  uris.set("runs_recent", workflowResourceURI(id, "runs/recent"));
  uris.set("deploy", workflowResourceURI(id, "deploy"));
  uris.set("versions", workflowResourceURI(id, "versions"));
  json::Value v = json::Value::object();
  v.set("input", r.Input);
  v.set("definition_id", id);
  v.set("resolved_by", r.ResolvedBy);
  v.set("verified", r.Verified);
  v.set("enterprise_id", r.OrgID);
  v.set("match", r.Match.toJSON());
  v.set("resource_uris", std::move(uris));
  return v;
}

// Blank ids are not written, so a path variable without a value stays visibly unset. With
// definition_id already "a" and a resolution of "b", "a" remains.
void fillPathValuesFromResolution(std::map<std::string, std::string>& values, const platform::WorkflowResolution& r) {
  if (!isBlank(r.DefinitionID) && !values.count("definition_id")) values["definition_id"] = r.DefinitionID;
  if (!isBlank(r.OrgID) && !values.count("enterprise_id")) values["enterprise_id"] = r.OrgID;
}

// Same rules as the map form, for values held in a JSON object.
void fillPathValuesFromResolution(json::Value& values, const platform::WorkflowResolution& r) {
  if (!isBlank(r.DefinitionID) && !values.has("definition_id")) values.set("definition_id", r.DefinitionID);
  if (!isBlank(r.OrgID) && !values.has("enterprise_id")) values.set("enterprise_id", r.OrgID);
}

}  // namespace ks::mcp
