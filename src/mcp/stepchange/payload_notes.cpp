// The notes a plan's contract shows an agent, and the key tables of the
// contract, by operation name.
#include <initializer_list>

#include "base/strings.h"
#include "mcp/stepchange/payload_contract.h"
#include "mcp/stepchange/step_multipart.h"

namespace ks::mcp {
namespace {

using Notes = std::vector<std::string>;

// Appends the lists in argument order and keeps duplicates. The elements of an initializer_list
// are const copies, so the shared static lists passed in stay untouched. For a project memory
// create, 11 pull notes and 2 create notes give 13 entries, with the general ones first.
Notes joined(std::initializer_list<Notes> parts) {
  Notes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Compares whole names by content and case, unlike the prefix tests used beside it, so
// "step5.tool" does not match "step5.tool.create".
bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Like the other note lists here, this one is a function-local static: it is built once on the
// first call, safely even if threads race, and handed out as a const reference. Callers that
// return it by value make their own copy. Of the keys it names, only code_snippet is enforced by
// the key tables; the two schema ids are described but not checked.
const Notes& ruleDryRunNotes() {
  static const Notes notes{
      "non-mutating static analysis of a rule code_snippet — returns findings with actionable hints so an agent can self-correct before saving",
      "payload: {code_snippet (required), input_schema_ids (optional []uuid), output_schema_id (optional uuid)}",
      "call with dry_run=false to run the analysis and receive the report; ok=true means no error-severity findings",
  };
  return notes;
}

// The ranges and the rule about an identifiers filter are text for the agent: this operation has
// no row in either key table and no typed check, so changing a number here changes only what is
// read. The mode key is valid in this payload, while the retired-key check refuses it inside the
// api_config of a create or patch.
const Notes& memoryPreviewNotes() {
  static const Notes notes{
      "read-only: returns what a pull WOULD fetch and writes nothing, so it is how you check a filter before committing a binding with step1.project_memory.create/.patch",
      "definition_id in path_values is the workflow you are configuring; definition_ids in the payload names the SOURCE workflow whose memory is being read",
      "payload: {definition_ids ([]uuid, send exactly the source workflow), entity_types ([]string, 1..10, required), mode: \"enumerate\", filters ([{field, op: \"EQ\", value}], max 5), filter_groups (optional, one group per entity type), limit (1..20, default 20)}",
      "at least one identifiers.<key> EQ filter is REQUIRED — a preview is scoped to one project exactly like the saved pull, and an unscoped request is 422",
      "filters are equality only on this surface; field is identifiers.<key> or a bare name, and entity_id, entity_type, and schema_version are reserved",
      "discover real entity_types with step1.project_memory.catalog instead of guessing them; an empty result usually means the identifier value, not the entity type, is wrong",
  };
  return notes;
}

// Shared by create and patch, so it holds only what is true of the pull itself.
// validateProjectMemoryPayload enforces part of it: api_config must be an object without the
// retired keys, and a create also needs a non-empty identifier_bindings array and a
// source_workflow_slug. The remaining limits are only described here, such as the shared budget of
// 5, under which 3 bindings leave room for 2 filters.
const Notes& memoryPullNotes() {
  static const Notes notes{
      "a Project Memory pull is a data source of type MNEMORA; the pull itself lives entirely in api_config",
      "api_config: {entity_types ([]string, 1..10, required), source_workflow_slug (string, required), definition_ids ([]uuid, exactly one), identifier_bindings ([{source_identifier, current_identifier}], 1..5, required), filters (max 5)}",
      "a Project Memory pull is filter-only; there is no retrieval mode, query, top_k, or page_size, and api_config rejects unknown fields",
      "every pull is identifier-bound: identifier_bindings, source_workflow_slug, and exactly one definition_ids entry are all required. An unbound pull would match every entity of that definition across every project, so the shape is rejected rather than silently broadened",
      "definition_ids must reference an active workflow in your own organization; any org workflow may be read, and anything else is 422 \"definition_ids must reference an active workflow in your organization\"",
      "identifier keys are the bare metadata key names declared by step6.project_identifier.put on each side; source_identifier belongs to the source workflow, current_identifier to this one",
      "filters are {field, op: \"EQ\"|\"IN\"|\"RANGE\", ...}; field is a bare name, identifiers.<key>, or data_promoted.<key>; entity_id, entity_type, and schema_version are reserved",
      "RANGE takes gte/lte/gt/lt (or within_days, config-only and exclusive with explicit bounds) and is permitted on data_promoted.* fields only; the manifest from step1.project_memory.exported_schemas declares which of those are number or date",
      "filter_groups OR together while the filters inside one group AND, so a multi-entity-type pull scopes each entity type its own predicates instead of a flat AND list that silently excludes records missing a field",
      "identifier_bindings and filters share one budget: their combined count must not exceed 5, and a filter may not target a field a binding already binds",
      "data_promoted.* attribute filters are indexed end to end (keyword, plus typed number/date companions for RANGE); the builder UI still hides them (SHOW_ATTRIBUTE_FILTERS=false), so identifiers.* filters remain the path the product exercises",
  };
  return notes;
}

// Joined after the pull notes for create alone. type, name and api_config are required by the key
// table, while is_enabled and scope may be left out without a fault, which is why the note spells
// out what the server then assumes.
const Notes& memoryCreateNotes() {
  static const Notes notes{
      "create payload: {type: \"MNEMORA\", name, is_enabled, scope, api_config}; type is the discriminator and is required",
      "set scope=\"query_data\" and is_enabled=true — the server defaults are scope=\"shared\" and is_enabled=false, which leave the pull inert in Step 1 query data",
  };
  return notes;
}

// Joined after the pull notes for patch alone, where the key table demands type and api_config but
// not name. The note on merging is the reason validateProjectMemoryPayload does not insist on
// bindings or a slug for a patch; keep the two in step.
const Notes& memoryPatchNotes() {
  static const Notes notes{
      "patch payload: {type: \"MNEMORA\", name, is_enabled, scope, api_config}; type is the discriminator and is REQUIRED on patch as well as create — it selects which config shape the body is validated against, and a tag that disagrees with the stored source is 422",
      "patch takes source_id in path_values; discover it from step1.data_source.list (data.mnemora_sources)",
      "api_config on patch is MERGED into the stored config and the merged result is re-validated, so a partial api_config can still fail validation on fields you did not send",
  };
  return notes;
}

// Covers the general data source patch, whose body takes a different shape for each type. The last
// entry steers pulls to the project memory patch because that operation has the typed check of
// api_config, which this one does not go through.
const Notes& dataSourcePatchNotes() {
  static const Notes notes{
      "type is REQUIRED and names the source family being patched: API, DATABASE, GRAPHQL, or MNEMORA",
      "type selects which shape the body is validated against, so a tag that disagrees with the stored source is 422; read it from step1.data_source.list, whose response groups sources into api_sources, database_sources, graphql_sources, and mnemora_sources",
      "a MNEMORA source is a Project Memory pull — prefer step1.project_memory.patch, which documents the api_config contract",
  };
  return notes;
}

// Shown for any operation under the step1.schema. prefix, though only create and import require
// the schemas key. The contents of each schema object are described here and not tested by the
// contract.
const Notes& schemaNotes() {
  static const Notes notes{
      "schema_definition must be valid JSON Schema",
      "schema create/import uses a top-level schemas array",
      "each schema object must include name, title, and schema_definition",
  };
  return notes;
}

// Reached for the step3.rule. names other than the dry run, which is matched earlier. The key
// table asks only for the rules array on create, so the category values and the result assignment
// are guidance at this point.
const Notes& ruleNotes() {
  static const Notes notes{
      "rule create uses a top-level rules array",
      "rule create requires category; valid values are VALIDATION, RECONCILIATION, PREPROCESSING, COLLATION, and ENRICHMENT",
      "runtime Python snippets must assign result = {...}",
  };
  return notes;
}

// knowledge_base_file_ids is both the one required and the one allowed key of this operation, so
// the body holds exactly that array. An empty array is accepted, a blank ID is not.
const Notes& validationConfigNotes() {
  static const Notes notes{
      "knowledge_base_file_ids is an array of processed Step 3 KB file UUIDs; use step3.kb.list to discover them",
  };
  return notes;
}

// The size limits and the path rules are stated for the agent but not tested by
// validateKnowledgeBaseUpload, which looks only at source_name, file_paths and replace_existing. A
// change of those limits in the upload code has to be repeated in this text.
const Notes& knowledgeBaseUploadNotes() {
  static const Notes notes{
      "typed multipart upload: file_paths is a non-empty array of local paths",
      "files must be regular non-symlinks under the current workspace, OS temp directory, or KS_MCP_UPLOAD_ROOTS; sensitive path components are rejected",
      "each file is limited to 50 MiB and the request to 100 MiB",
      "source_name is sent as a URL-encoded query parameter",
      "is_knowledge_base=true is always set; credentials and arbitrary form fields are not accepted",
  };
  return notes;
}

// Serves the step-scoped and the workflow-wide operations together, so each entry says which kind
// it means. Because page_name is supplied automatically for the step-scoped ones, the required-key
// table demands it only from the workflow-wide one.
const Notes& suggestionNotes() {
  static const Notes notes{
      "typed multipart request: optional file_path is uploaded as form field file and follows the MCP upload-root and size restrictions",
      "step-scoped operations supply the matching page_name and definition_id automatically and reject mismatches",
      "global suggestion generation requires page_name plus definition_id, context_text, or file_path",
  };
  return notes;
}

// Matched by the step4.policy. prefix, so the step4.assignment operations do not get these notes
// even though two of them require a policy_ref.
const Notes& policyNotes() {
  static const Notes notes{
      "policy behavior is driven by policy name and description",
      "metadata is not executable policy logic",
  };
  return notes;
}

// Goes to tool create and tool patch. The first entry mirrors validateStep5ToolCreatePayload,
// which accepts agent_actions and shared as scope and so turns query_data away; a new tool type or
// scope needs a change in both places.
const Notes& toolNotes() {
  static const Notes notes{
      "step5.tool.create requires name and type, defaults scope to agent_actions, validates API/DATABASE/GRAPHQL type-specific fields, and rejects query_data scope",
      "Step 5 tool operations must describe real configured data sources; do not invent external APIs or credentials",
      "data-source changes require step5.agent_plan.regenerate (no payload), which rebuilds the plan in the background",
  };
  return notes;
}

// The fallback for step5. names that no earlier row has taken. The entry on agent_action.put rests
// on two checks: the closed key set refuses fields such as goal, and validateStringArray takes an
// empty array but not null. The order described matters to an agent: write, wait for the rebuild,
// then rely on the plan, since a later compile overwrites one written directly.
const Notes& step5Notes() {
  static const Notes notes{
      "step5.agent_action.put accepts agent_prompt behavior changes or KB-only knowledge_base_file_ids updates; use an empty array to clear and never null; unsupported fields such as goal or behavior are rejected by MCP",
      "step5.agent_plan.put writes the compiled plan verbatim without invoking the LLM compiler; payload is a top-level agent_config object validated server-side as the shared AgentConfig (system_name required) — a later agent_action.put prompt change or agent_plan.regenerate recompiles and OVERWRITES a directly-written plan",
      "agent_prompt changes automatically start plan compilation; data-source and KB-only changes require step5.agent_plan.regenerate (no payload), which returns immediately with status 'regenerating' and rebuilds in the background",
      "after automatic compilation or step5.agent_plan.regenerate, poll step5.agent_plan.get until status is 'generated' (ready) or 'failed' (do not rely on Step 5 while status is 'regenerating')",
      "step5.agent_plan.reset (no payload) clears the compiled plan so runtime skips Step 5 cleanly",
  };
  return notes;
}

// One general entry for the whole step6. prefix; neither key table has a row for these operations,
// so their bodies pass with any keys.
const Notes& step6Notes() {
  static const Notes notes{
      "Step 6 narrative fields should encode final decision/audit values that UAT can inspect",
  };
  return notes;
}

// Applies to every name under step7.view., for which the key tables have no rows, so this text is
// all the contract tells about the body. The entries mix API facts, such as nesting settings under
// config, with advice on building the screens, and none of them is tested by
// validatePayloadContract.
const Notes& viewNotes() {
  static const Notes notes{
      "view create uses definition_id in path_values because the API takes it as a query parameter",
      "Step 7 should create the product entrypoint for browser UAT, not only a read-only work queue",
      "Kestrova UX is document/auth-source first: prefer sourcing fields from authenticated systems, identity, uploaded documents, uploaded JSON, extraction, validation, or policy rules when those sources are available",
      "for file-intake scenarios, configure a data_capture view with file_upload.enabled=true, submission.trigger_run_on_submit=true, submission.git_native_execution=false for draft/local UAT, submission.payload_sources.uploaded_json.enabled=true when JSON request files carry entity facts, file_upload.accepted_types allowing JSON, visible form.fields only for user-provided facts, and form.entity_id_field set to the sourced identifier field used by the uploaded/backend payload",
      "hiding source-derived schema fields and identifiers is not enough; backend-required fields must come from a real source such as uploaded JSON, file extraction, authenticated context, backend data sources, generated IDs, or deterministic rules before the run is triggered",
      "avoid turning a representative payload into a manual data-entry questionnaire; source-derived values usually belong in backend sources, profile context, file extraction, validation rules, or hidden defaults",
      "avoid leaving default data_capture sections as the only visible UI; if you use form.sections, make them a guided capture journey instead of a broad data-entry screen",
      "for run/test scenarios, configure an execution view with trigger.show_payload_editor=true and result.show_result_data=true",
      "use progress_tracker, entity_detail, or work_queue as follow-on views for decision, release/review, file, and audit evidence",
      "view-specific settings must be nested under a top-level config object (e.g. payload.config.file_upload.enabled=true); config keys placed at the top level are rejected, not silently ignored",
  };
  return notes;
}

// Create, list and revoke share this one list, so the entries name the operation they belong to.
// Only definition_id is enforced for a create; the other fields are optional and reach no typed
// check here.
const Notes& shareNotes() {
  static const Notes notes{
      "share-token lifecycle is owned by auth_service; share.create mints a hosted share link (POST /tokens/user-share) and returns a share_url under /app/workflows/s/<token>",
      "share.create payload: definition_id (required); optional permission_level (VIEW_ONLY default, or CAN_SUBMIT, FULL_ACCESS), view_slugs, persona, label, pinned_version, expires_in_days",
      "share_url_base is auto-filled by ks from the configured frontend origin (override with KS_FRONTEND_URL); pass it explicitly only to target a different app origin",
      "share.revoke takes token_id in path_values; share.list filters by definition_id",
      "requires a dev token with the workflow.dist.share.manage capability — re-mint with `ks auth login --capability workflow.dist.share.manage` if share calls return 403",
  };
  return notes;
}

}  // namespace

// Kept apart from the type-specific notes because data sources and step 5 tools both take headers:
// it stands alone for a data source create and is appended for a data source patch and for both
// tool operations. The header names describe what the backend protects, so adding one here
// protects nothing by itself.
std::vector<std::string> dataSourceCredentialPayloadNotes() {
  return {
      "headers accepts existing string values; the backend automatically protects Authorization, Proxy-Authorization, Cookie, API-Key, ApiKey, and X-API-Key",
      "for another custom credential header, send the value as {\"value\": \"...\", \"is_secret\": true}; keep ordinary custom headers as strings",
  };
}

// Matches exact names. Any other project memory operation, such as the catalog, gets an empty
// list, and as payloadNotes passes the whole prefix to this function, no later row is tried for
// it.
std::vector<std::string> projectMemoryPayloadNotes(const std::string& name) {
  if (name == "step1.project_memory.preview") return memoryPreviewNotes();
  if (name == "step1.project_memory.create") return joined({memoryPullNotes(), memoryCreateNotes()});
  if (name == "step1.project_memory.patch") return joined({memoryPullNotes(), memoryPatchNotes()});
  return {};
}

// The rows are tried in order, so a name that two rows cover gets the first:
// the rule analysis its own notes, the step 5 upload the upload notes.
std::vector<std::string> payloadNotes(const std::string& name) {
  if (name == "step3.rule.dry_run") return ruleDryRunNotes();
  // The closing dot in this and the other prefixes keeps a match to whole name segments:
  // "step1.schema." does not take in a name that begins with "step1.schemas".
  if (startsWith(name, "step1.project_memory.")) return projectMemoryPayloadNotes(name);
  if (name == "step1.data_source.create") return dataSourceCredentialPayloadNotes();
  if (name == "step1.data_source.patch") return joined({dataSourcePatchNotes(), dataSourceCredentialPayloadNotes()});
  if (startsWith(name, "step1.schema.")) return schemaNotes();
  if (startsWith(name, "step3.rule.")) return ruleNotes();
  if (name == "step3.validation_config.put") return validationConfigNotes();
  if (isKnowledgeBaseUpload(name)) return knowledgeBaseUploadNotes();
  if (isSuggestionsGenerate(name)) return suggestionNotes();
  if (startsWith(name, "step4.policy.")) return policyNotes();
  // Has to stand before the general step5. row, which would also match both names and give them
  // the agent plan notes instead.
  if (isOneOf(name, {"step5.tool.create", "step5.tool.patch"}))
    return joined({toolNotes(), dataSourceCredentialPayloadNotes()});
  if (startsWith(name, "step5.")) return step5Notes();
  if (startsWith(name, "step6.")) return step6Notes();
  if (startsWith(name, "step7.view.")) return viewNotes();
  if (startsWith(name, "step7.share.")) return shareNotes();
  return {};
}

// The order inside a row decides which missing key is reported first: an empty project memory
// create is told about type, then name, then api_config. Only presence is demanded here, and
// values are left to the typed checks. Where an operation also has a row in allowedPayloadKeys,
// each key required here must appear there too, or no payload could pass both tests.
std::vector<std::string> requiredPayloadKeys(const std::string& name) {
  if (isOneOf(name, {"step1.schema.create", "step1.schema.import"})) return {"schemas"};
  if (name == "step1.project_memory.create") return {"type", "name", "api_config"};
  if (name == "step1.project_memory.patch") return {"type", "api_config"};
  if (name == "step3.rule.create") return {"rules"};
  if (name == "step3.rule.dry_run") return {"code_snippet"};
  if (name == "step3.validation_config.put") return {"knowledge_base_file_ids"};
  if (isKnowledgeBaseUpload(name)) return {"file_paths", "source_name"};
  if (isOneOf(name, {"step4.assignment.profile.assign", "step4.assignment.baseline.assign"})) return {"policy_ref"};
  if (name == "step5.tool.create") return {"type", "name"};
  if (name == "step5.agent_plan.put") return {"agent_config"};
  if (name == "step7.share.create") return {"definition_id"};
  if (name == "kestrova.workflow.suggestions.generate") return {"page_name"};
  return {};
}

// A row closes the key set of its operation, and no row leaves it open. So a newly supported field
// must be added here before it can be sent, optional ones included. The rows differ on purpose
// between close relatives: response_schema_id is accepted on a project memory create but refused
// on a patch. The order of a row is the order shown in the error text.
std::vector<std::string> allowedPayloadKeys(const std::string& name) {
  if (name == "step1.project_memory.create")
    return {"type", "name", "is_enabled", "scope", "api_config", "response_schema_id"};
  if (name == "step1.project_memory.patch") return {"type", "name", "is_enabled", "scope", "api_config"};
  // The names are spelled out instead of using isSuggestionsGenerate, so a further suggestion
  // operation keeps an open key set until it is listed here.
  if (isOneOf(name, {"step1.suggestions.generate", "step2.suggestions.generate", "step3.suggestions.generate",
                     "step4.suggestions.generate", "kestrova.workflow.suggestions.generate"}))
    return {"page_name", "definition_id", "context_text", "force_regenerate", "num_suggestions", "file_path"};
  if (name == "step3.validation_config.put") return {"knowledge_base_file_ids"};
  if (isKnowledgeBaseUpload(name)) return {"file_paths", "source_name", "replace_existing"};
  if (name == "step5.agent_plan.put") return {"agent_config"};
  if (name == "step5.agent_action.put")
    return {"name", "description", "agent_prompt", "active_prompt_session_id", "knowledge_base_file_ids"};
  return {};
}

}  // namespace ks::mcp
