/*
 * Answers a resource URI with one JSON value, taken from built-in texts and listings, from the
 * loaded profile or from platform reads. readResource turns the rulebook into a topic callback and
 * passes on to readResourceWith, which matches the literal URIs and sends those with the workflow
 * prefix to readWorkflowResource. That function parses the URI into an id, a kind and a step, and
 * picks the step listing, a single step, the deploy view or one record read. The first failure
 * ends the answer, so a caller gets either the whole value or an error. No result is kept between
 * calls.
 */
#include "mcp/resources/resources.h"

#include "base/strings.h"
#include "base/url.h"
#include "json/texts.h"
#include "lifecycleinventory/inventory.h"
#include "mcp/core/call_context.h"
#include "mcp/resources/resources_uri.h"
#include "mcp/resources/step_resource.h"
#include "mcp/docs/docs_topics.h"
#include "platform/workflow_reads.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

using json::texts;

json::Value platformOverview() {
  json::Value steps = json::Value::array();
  // Step numbers start at 1, so the bound is included: with a kStepCount of 7 the array is 1 to 7.
  for (int i = 1; i <= surface::kStepCount; ++i) steps.push(i);
  json::Value boundary = json::Value::object();
  boundary.set("mcp", "builder-step configuration operations");
  boundary.set("cli",
               "customer auth/profile/backend selection, testing, SDLC, fleet, deploy/release, instances/files, "
               "evidence, and view-serving checks");
  json::Value v = json::Value::object();
  v.set("product", "Kestrova ks CLI");
  v.set("steps", std::move(steps));
  v.set("product_ux_contract", surface::ProductUXContract());
  v.set("start_here", texts({"tools/call kestrova.start_here", "resources/read kestrova://platform/playbook-summary",
                             "tools/call kestrova.workflow.resolve when you have a workflow name or slug",
                             "tools/call kestrova.workflow.orient after resolving a workflow"}));
  v.set("boundary", std::move(boundary));
  return v;
}

// The seven steps are spelled out in this text, while the JSON listings loop up to
// surface::kStepCount. A change to the steps needs an edit here as well.
constexpr const char* kPlaybookNarrative = R"(
Kestrova builds operational AI workflows. A workflow definition is the editable blueprint; an instance is a live case or entity under that definition; a run is one execution against incoming data.

A workflow is configured in seven build steps. Step 1 sets up schemas, data sources and build files. Step 2 handles document intake, classification and extraction. Step 3 holds validation, reconciliation, preprocessing and collation rules. Step 4 holds decision policies and profile and baseline assignments. Step 5 defines the agent goal and the real external tool capabilities. Step 6 configures the audit and data trail, destinations and narrative outputs. Step 7 builds the views: the workflow-specific interfaces for capture, queues, details, progress and execution.

For agents using the ks CLI: the platform APIs are the source of truth. Do not change Git or the database directly. Write builder-step configuration through MCP, and use the ks CLI for authentication, profile and backend selection, fleet inspection, instances and files, tests, evidence export and diff, deploy and release, and view-serving checks.

Product UX guidance: workflows should feel like intelligent automation, not manual data entry. Show visible fields only where the user is the real source of a fact. Ask users for intent, consent, missing facts and documents the platform cannot reach; pull everything else from configured sources (profile, accounting, CRM, ERP), extract it from files, merge it from uploaded request JSON, or derive it in the validation and policy steps.

Good first questions: Which workflow is this? Which of the seven steps owns the requirement? What current state does that step have? Which MCP operation writes the smallest safe change? Which ks CLI command proves it worked?
)";

json::Value playbookSummary() {
  json::Value v = json::Value::object();
  v.set("source", "frontend/packages/web-app/public/docs/_platform-playbook/platform-playbook.html");
  // The raw literal begins and ends with a line break, which trim takes off.
  v.set("narrative", trim(kPlaybookNarrative));
  v.set("starter_sequence",
        texts({"Call kestrova.start_here",
               "Call kestrova.workflow.resolve with a workflow UUID, exact name, or exact slug",
               "Call kestrova.workflow.orient with the resolved definition_id",
               "Call kestrova.workflow.step or kestrova.workflow.next_operations for the relevant step",
               "Dry-run kestrova.workflow.apply_step_change, then call it again with dry_run=false when the payload is "
               "correct",
               "Use ks run test, ks workflow export/diff, and deploy/view-serving commands for proof"}));
  return v;
}

// The two lists differ in shape: the command line operations are bare names, the MCP ones are
// whole objects from surface::toJSON.
json::Value lifecycleIndex() {
  json::Value ops = json::Value::array();
  for (const auto& op : surface::Operations()) ops.push(surface::toJSON(op));
  json::Value v = json::Value::object();
  v.set("cli_operations", texts(lifecycleinventory::LifecycleOperationNames()));
  v.set("mcp_operations", std::move(ops));
  return v;
}

json::Value cliIndex() {
  json::Value v = json::Value::object();
  // A literal list, so a new command group appears in the answer only once its name is added here.
  v.set("commands", texts({"auth", "mcp", "surface", "workflow", "git", "instance", "run", "trace", "deploy", "release",
                           "view-serving"}));
  return v;
}

// Only a failed load is an error. A profile that loads with parts missing is still answered, with
// profile_valid false, so that a client can find out why other reads fail.
Result<json::Value> mcpRuntime(const CallContext& call) {
  auto p = call.loaded();
  if (!p) return p.error();
  json::Value v = json::Value::object();
  v.set("transport", "stdio");
  // The answer goes to the client, so the profile must pass through Redacted and not be written
  // out whole.
  v.set("profile", p->Redacted());
  v.set("profile_valid", p->Missing().empty());
  return v;
}

json::Value forgewell() {
  json::Value v = json::Value::object();
  v.set("commands",
        texts({"bin/forgewell build platform --ci", "bin/forgewell up platform", "bin/forgewell test smoke platform",
               "bin/forgewell test value platform --scenario <prd> --agents all"}));
  return v;
}

// An empty callback is allowed and leaves topics at a default json::Value. A callback that fails
// fails the whole resource, description included.
Result<json::Value> docsTOC(const DocsTopicsFn& docsTopics) {
  json::Value v = json::Value::object();
  v.set("description",
        "Token-light documentation table of contents. Use kestrova.docs.list_topics, then kestrova.docs.read_topic "
        "with detail=summary or detail=full for the specific topic you need.");
  json::Value topics;
  if (docsTopics) {
    auto t = docsTopics();
    if (!t) return t.error();
    topics = std::move(t).value();
  }
  // Set in both cases, so the key is there even when no callback was given.
  v.set("topics", std::move(topics));
  return v;
}

// One platform read of a resource, its failure wrapped.
Result<json::Value> read(const CallContext& call, const std::string& path, const char* what) {
  // The path is sent as the caller wrote it; readRecord is the variant that takes a path template
  // and an id.
  auto v = platformGETJSON(call, path);
  if (!v) return wrap(std::string(what) + ": ", v.error());
  return v;
}

// One read of a workflow's own record, its failure wrapped.
Result<json::Value> readRecord(const CallContext& call, const char* tmpl, const std::string& id, const char* what) {
  // what names the read in the error: a failed config read starts with "read workflow config: ",
  // followed by the underlying error.
  auto v = workflowGETJSON(call, tmpl, id);
  if (!v) return wrap(std::string(what) + ": ", v.error());
  return v;
}

// The common start of the per-workflow answers built here. The id is the decoded one, not the
// escaped form used in URIs.
json::Value withID(const std::string& id) {
  json::Value v = json::Value::object();
  v.set("definition_id", id);
  return v;
}

// Three reads in a row, joined with command hints. The id goes into definition_id and the draft
// command; the three paths are sent as they stand.
Result<json::Value> deployResource(const CallContext& call, const std::string& id) {
  // The three arrays are parallel and share the loop's index. Index 1, for instance, reads
  // /api/workflows/deploys/releases, stores it under "releases" and reports a failure as "read
  // workflow releases". An added read needs an entry in each array, a higher loop bound and a
  // place in source_endpoints.
  static const char* kPaths[] = {"/api/workflows/deploys", "/api/workflows/deploys/releases",
                                 "/api/workflows/deploy/suggest-version"};
  static const char* kFailures[] = {"read workflow deploy list", "read workflow releases",
                                    "read release tag suggestion"};
  static const char* kKeys[] = {"deploys", "releases", "tag_suggestion"};
  json::Value v = withID(id);
  for (int i = 0; i < 3; ++i) {
    auto r = read(call, kPaths[i], kFailures[i]);
    // Returning here drops what earlier rounds stored, so a failure on the third path discards the
    // first two replies.
    if (!r) return r.error();
    v.set(kKeys[i], std::move(r).value());
  }
  // Only this command is complete. The <tag> and <job_id> in the next two are for the reader to
  // fill in.
  v.set("draft_deploy", "ks deploy draft " + id);
  v.set("release_status", "ks deploy release-status <tag>");
  v.set("deploy_status", "ks deploy status <job_id> | ks deploy status --workflow <definition_id>");
  v.set("write_surface", "cli");
  v.set("source_endpoints", texts({kPaths[0], kPaths[1], kPaths[2]}));
  return v;
}

}  // namespace

json::Value readWorkflowStepsResource(const std::string& definitionID) {
  // The gateway fields that are passed on. A field of the gateway that is not named here does not
  // reach the answer.
  static const char* kCopied[] = {"title",
                                  "dependencies",
                                  "available_mcp_operations",
                                  "operation_hints",
                                  "operational_cli_handoffs",
                                  "configuration_write_surface"};
  json::Value steps = json::Value::array();
  // The gateway is used below without a test for its presence, so the loop must stay within the
  // steps that surface::StepGateway knows.
  for (int step = 1; step <= surface::kStepCount; ++step) {
    auto gateway = surface::StepGateway(step);
    json::Value entry = json::Value::object();
    // A key the gateway lacks is left out of the entry, not written as null.
    for (const char* key : kCopied)
      if (const json::Value* v = gateway->find(key)) entry.set(key, *v);
    // Set after the copying, so these two values come from the loop and the URI builder even if a
    // copied key ever had the same name.
    entry.set("step_number", step);
    entry.set("resource_uri", workflowStepURI(definitionID, step));
    steps.push(std::move(entry));
  }
  json::Value v = withID(definitionID);
  v.set("resources", texts(workflowStepURIs(definitionID)));
  v.set("steps", std::move(steps));
  return v;
}

// The parser refuses malformed, template and unknown URIs before any request is made, and it
// yields a fixed set of kinds. The branches below rely on that set being complete.
Result<json::Value> readWorkflowResource(const CallContext& call, const std::string& uri) {
  auto ref = parseWorkflowResourceURI(uri);
  if (!ref) return ref.error();
  // References into ref, which must therefore stay alive and unmoved until the function returns.
  const std::string& id = ref->DefinitionID;
  const std::string& kind = ref->Kind;

  // These three build their whole answer themselves. The kinds after them share one shape:
  // definition_id plus a single record under its own key.
  if (kind == "steps") return readWorkflowStepsResource(id);
  if (kind == "step") return readWorkflowStepResource(call, id, ref->Step);
  if (kind == "deploy") return deployResource(call, id);

  json::Value v = withID(id);
  if (kind == "summary") {
    auto r = readRecord(call, platform::kWorkflowPath, id, "read workflow summary");
    if (!r) return r.error();
    v.set("summary", std::move(r).value());
    // Built from the decoded id, which workflowResourceURI escapes again, so each link can be sent
    // back as a resource URI.
    v.set("next_resources", texts({workflowResourceURI(id, "config"), workflowResourceURI(id, "steps"),
                                   workflowResourceURI(id, "runs/recent"), workflowResourceURI(id, "deploy"),
                                   workflowResourceURI(id, "versions")}));
  } else if (kind == "config") {
    auto r = readRecord(call, platform::kWorkflowConfigPath, id, "read workflow config");
    if (!r) return r.error();
    v.set("config", std::move(r).value());
  } else if (kind == "runs/recent") {
    auto r = readRecord(call, platform::kDefinitionRunsPath, id, "read recent workflow runs");
    if (!r) return r.error();
    v.set("runs", std::move(r).value());
  } else {  // versions
    // The last branch tests nothing: "versions" is the only kind left. A kind added to
    // parseWorkflowResourceURI without a branch above would be answered with the version history.
    auto r = readRecord(call, platform::kWorkflowVersionHistoryPath, id, "read workflow versions");
    if (!r) return r.error();
    v.set("versions", std::move(r).value());
  }
  return v;
}

// Literal URIs must match in full, so one with a trailing slash or a query falls through to the
// unknown resource error.
Result<json::Value> readResourceWith(const CallContext& call, const DocsTopicsFn& docsTopics, const std::string& uri) {
  if (uri == "kestrova://platform/overview") return platformOverview();
  if (uri == "kestrova://platform/playbook-summary") return playbookSummary();
  if (contains(uri, "{id}") || contains(uri, "{definition_id}")) return resourceTemplateRequired(uri);
  if (uri == "kestrova://platform/lifecycle") return lifecycleIndex();
  if (uri == "kestrova://platform/cli") return cliIndex();
  if (uri == "kestrova://platform/mcp-runtime") return mcpRuntime(call);
  if (uri == "kestrova://platform/forgewell") return forgewell();
  if (uri == "kestrova://docs/ks-cli") return docsTOC(docsTopics);
  if (startsWith(uri, kWorkflowURIPrefix)) return readWorkflowResource(call, uri);
  return unknownResource(uri);
}

// The callback runs only for the docs table of contents, so other URIs never build the topic
// listing. It holds the bare corpus pointer, which is enough because it is used within this call
// only.
Result<json::Value> readResource(const CallContext& call, const RulebookCorpus* corpus, const std::string& uri) {
  return readResourceWith(
      call,
      [corpus]() -> Result<json::Value> {
        json::Value listing = docsListTopicsWithRulebook(corpus);
        const json::Value* topics = listing.find("topics");
        // find points into the local listing, so the topics are copied out before it goes away. A
        // listing without topics gives a default value, not an error.
        return topics ? *topics : json::Value();
      },
      uri);
}

}  // namespace ks::mcp
