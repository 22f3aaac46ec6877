/*
 * Holds the server's built-in documentation topics and answers which topics there are and what one
 * of them says. The list walks the topic table and adds rule counts when a rulebook corpus is at
 * hand. A read checks its arguments, finds the topic, then hands over to the rulebook query,
 * returns a short summary record, or adds the long content, which comes from compiled-in trees,
 * from StepGateway or from files searched for on each call. The compiled-in trees are local
 * statics, some built out of others, so their builders must not call each other in a circle.
 */
#include "mcp/docs/docs_topics.h"

#include <charconv>

#include "base/strings.h"
#include "config/files.h"
#include "config/settings.h"
#include "json/texts.h"
#include "mcp/core/args.h"
#include "base/checkout.h"
#include "mcp/docs/docs_roots.h"
#include "mcp/core/errors.h"
#include "mcp/docs/rulebook_query.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

using json::texts;
using json::Value;

// The detail modes are advertised by the topic list but not checked on a read: full detail on a
// summary-only topic is still answered, with summaryAndSource(). buildDocsTopics() copies these
// vectors into a table that is built once, so docsTopics() must not be called from another file's
// static initialiser, which may run before they are filled.
const std::vector<std::string> kSummaryFull{"summary", "full"};
const std::vector<std::string> kSummaryOnly{"summary"};

// The full content of a topic that has no longer text. The caller nests it under "content", so
// both values repeat what the outer record already says.
Value summaryAndSource(const DocsTopic& t) {
  Value v = Value::object();
  v.set("summary", t.Summary);
  v.set("source", t.Source);
  return v;
}

Value buildUXContract() {
  Value v = Value::object();
  v.set("core_rule", "Visible fields are strongest when the user is the real source of truth for that fact.");
  v.set("design_checklist",
        "Map each visible field to its source of truth; prefer sourcing fields from identity, authenticated backend "
        "systems, uploaded documents, uploaded JSON, validation, or policy evaluation when those sources are "
        "available.");
  return v;
}

Value uxContract() {
  // The language guards the initialisation of a local static, so even concurrent first calls build
  // the tree once. The other content functions rely on the same rule.
  static const Value v = buildUXContract();
  return v;
}

// Starts from the shared product contract and adds to it, so a change in ProductUXContract() shows
// here as well as under "ux_contract" in the MCP boundary text.
Value buildBuilderUX() {
  Value v = surface::ProductUXContract();
  v.set("principle", "Kestrova UX is document/auth-source first, not broad manual data entry.");
  v.set("field_review_protocol",
        texts({"List every visible field before creating or updating a view.",
               "For each field, name the source of truth: user, identity, backend source, uploaded document, uploaded "
               "JSON, validation rule, policy result, or hidden/default value.",
               "Prefer removing visible fields whose source of truth is not the user, or make the rationale explicit "
               "when manual entry is intentional.",
               "Ensure backend-required hidden/source-derived fields are actually merged into the run payload before "
               "triggering.",
               "Browser UAT must proceed past capture into a visible policy outcome and audit trail."}));
  v.set("example_failure",
        "A document-intake app that asks for every fact already present in documents, identity, or backend systems is "
        "usually a UX failure. Those facts belong in configured sources, uploaded request JSON, document extraction, "
        "or validation rules.");
  return v;
}

// This is the full-detail content of builder.ux. The summary answer attaches the two-key
// uxContract() instead, so a wording change to the principle may be needed in both.
Value builderUX() {
  static const Value v = buildBuilderUX();
  return v;
}

// The narrative of the built-in platform playbook summary.
constexpr const char* kPlaybookOrientation = R"(
Kestrova builds document-heavy decision workflows. A workflow definition is the editable blueprint; an instance is one live case under it; a run executes the definition against an instance's data and files; releases and views make a workflow usable by the people it serves.

A definition is configured in seven builder steps: Step 1 data model and inputs, Step 2 document classification and extraction, Step 3 data quality, Step 4 decision policies, Step 5 agent compiler, Step 6 data trail, Step 7 views. Later steps bind to what earlier steps produce.

Agents using the CLI treat the platform APIs as the source of truth. They never change Git or the database directly; builder-step configuration is written through MCP (kestrova.workflow.apply_step_change), and the ks CLI covers auth, instances and files, runs, traces, deploys, releases and view-serving checks.

Product views are document- and auth-source first: facts that identity, authenticated backends, uploaded documents or JSON, extraction, validation or policies can supply are not asked for again in forms. Visible fields are strongest when the user is the real source of truth.

Good first questions: which documents arrive, which decision is made and by which policy, which systems hold the facts, what the user alone knows, and what evidence proves a case was decided correctly.
)";

// Joins compiled-in text with the playbook page found on disk. The page is required: when it is
// not found or cannot be read, the error is returned and the built-in orientation is not sent
// alone. The search and the read are repeated on each call, so a replaced page is seen without a
// restart.
Result<Value> platformOverview(const DocsTopic& t, const Env& env, std::ostream& warnings) {
  auto path = platformPlaybookPath(env, warnings);
  if (!path.ok()) return path.error();
  auto page = config::readRegularFile(*path, *path);
  if (!page.ok()) return wrap("read platform playbook: ", page.error());
  Value v = Value::object();
  v.set("path", *path);
  v.set("format", "readable_text_from_installed_playbook_html");
  v.set("summary", t.Summary);
  // The raw string opens and closes with a line break to keep the source readable; trim() takes
  // both off.
  v.set("orientation", trim(kPlaybookOrientation));
  v.set("long_form_text", htmlToReadableText(*page));
  return v;
}

}  // namespace

namespace {

// The order of the rows is the order agents see in the list. The IDs are also keys:
// docsTopicFullContent(), the summary contracts and the step titles of the MCP boundary text
// compare them as literals, so a renamed ID has to be changed there too or it falls back to plain
// summary content. IDs must be unique, because the lookup in docsReadTopicWithRulebook() keeps the
// last match while the list would show both rows.
std::vector<DocsTopic> buildDocsTopics() {
  // Source is a label for the agent and is not opened by path. The full content of the topic that
  // uses this one comes from readDocsResource(), which searches for a docs root itself and may
  // find it somewhere else.
  const std::string policySource = std::string(kCheckoutModulePath) + "/docs/_ks-cli/llms.txt";
  return {
      {"platform.overview", "Platform overview",
       "Kestrova's workflow definition, instance, run, seven-step builder, and CLI/MCP responsibility model.",
       "kestrova://platform/playbook-summary", kSummaryFull},
      {"workflow.model", "Workflow object model",
       "Definitions are editable blueprints; instances are case entities; runs execute against data/files; releases "
       "and views make workflows usable.",
       "kestrova://platform/playbook-summary", kSummaryOnly},
      {"builder.steps", "Seven builder steps",
       "Step 1 data model, Step 2 file processing, Step 3 data quality, Step 4 policies, Step 5 agent compiler, Step 6 "
       "data trail, Step 7 views.",
       "surface.StepGateway(1..7)", kSummaryOnly},
      {"builder.step1", "Step 1 Data Model and Inputs",
       "Schemas, build files, query data sources, GraphQL endpoints, suggestions, mappings, and schema tests.",
       "surface.StepGateway(1)", kSummaryFull},
      {"builder.step2", "Step 2 Document Classification and Extraction",
       "File-processing configuration, classifications, extraction prompt, document scope, token count, and "
       "suggestions.",
       "surface.StepGateway(2)", kSummaryFull},
      {"builder.step3", "Step 3 Data Quality",
       "Validation rules, reconciliation, preprocessing, collation, codegen events, suggestions, and linter handoff.",
       "surface.StepGateway(3)", kSummaryFull},
      {"builder.step4", "Step 4 Decision Policies",
       "Policies, profiles, baseline/profile assignments, suggestions, and policy linter handoff.",
       "surface.StepGateway(4)", kSummaryFull},
      {"builder.step5", "Step 5 Agent Compiler",
       "Agent goal/action prompt, real tool/data-source capabilities, OpenAPI/Postman import, scoped auth, and "
       "prompt-builder state.",
       "surface.StepGateway(5)", kSummaryFull},
      {"builder.step6", "Step 6 Data Trail",
       "Compliance config, destinations, generated DDL, connection tests, data sharing, and narrative output state.",
       "surface.StepGateway(6)", kSummaryFull},
      {"builder.step7", "Step 7 Views",
       "View templates/types, views CRUD, builds, previews, share impact, releases, share links, external auth, and "
       "view-serving tests.",
       "surface.StepGateway(7)", kSummaryFull},
      {"builder.ux", "Kestrova UX Principle",
       "Design product views around document capture, authenticated sources, extracted facts, and derived decisions "
       "rather than broad manual data-entry forms.",
       "mcp embedded product guidance", kSummaryFull},
      {"mcp.discovery", "MCP discovery and orientation",
       "Use prompts for narrative orientation, resources/list for literal resources, resources/templates/list for URI "
       "patterns, tools/list for actions.",
       "mcp server instructions", kSummaryOnly},
      {"mcp.boundary", "MCP responsibility boundary",
       "MCP owns builder-step configuration reads/writes, docs queries, workflow orientation, and operation planning "
       "through platform APIs.",
       "design-docs/ks-cli/feature__ks-cli-mcp-server.md", kSummaryFull},
      {"cli.boundary", "CLI responsibility boundary",
       "ks owns customer auth/profile/backend selection, workflow fleet inspection, instances/files, runs/tests, trace "
       "inspection and in-trace search (ks trace list|get|search|step), deploy/release checks, evidence, and "
       "view-serving checks.",
       "design-docs/ks-cli/feature__ks-cli.md", kSummaryFull},
      {"auth.profile", "Auth profile and write readiness",
       "Device login is the default CLI/MCP profile flow; builder writes still require a successful non-mutating "
       "write-auth probe.",
       "ks auth inspect, ks mcp doctor, and ks auth probe-write", kSummaryFull},
      {"testing.zero_shot", "Zero-shot value testing",
       "A fresh coding agent gets only the use-case PRD and must use CLI/MCP to build, test, inspect, and UAT a "
       "working Kestrova workflow.",
       "design-docs/ks-cli/VALUE_CHECKPOINT_CRITERIA.md", kSummaryFull},
      {"use_case.policy_automation", "Policy automation use-case design",
       "Use cases should capture files, extract facts, evaluate explicit policy outcomes, simulate business actions "
       "when required, and audit the whole journey.",
       policySource, kSummaryFull},
      {"docs.ks_cli", "ks CLI docs",
       "Installed agent-readable quickstart, manifest, and generated docs site content for this project.",
       "kestrova://docs/ks-cli", kSummaryFull},
      {"rfc.index", "ks CLI RFC index",
       "The normalized ks CLI RFC set: the API-first source of truth, the CLI and MCP responsibility boundaries, the "
       "docs information architecture, zero-shot value testing, the implementation plan, and the local MCP install.",
       "design-docs/ks-cli/rfcs/README.md", kSummaryFull},
  };
}

// This advice reaches agents by three ways: the summary contract of auth.profile, its full
// content, and "auth_warning" in the CLI boundary text. An edit here changes them together.
Value buildAuthProfileContent() {
  // Gives each token class the same five keys, so an agent can compare the rows. The prefix of the
  // first row is taken from the settings constant and follows it when that changes.
  auto token = [](const char* kind, std::string prefix, const char* meaning, const char* writes, const char* use) {
    Value v = Value::object();
    v.set("token_kind", kind);
    v.set("prefix", prefix);
    v.set("meaning", meaning);
    v.set("builder_writes", writes);
    v.set("use_for", use);
    return v;
  };
  Value v = Value::object();
  v.set("core_rule",
        "Do not treat a complete profile as write-capable until its capability report says workflow_create is "
        "candidate and a live ks auth probe-write succeeds.");
  v.set("first_checks", texts({"ks auth inspect", "ks mcp doctor --agent all --json", "ks auth probe-write"}));
  v.set("token_classes",
        Value::array(
            {token("dev_token", std::string(config::settings::kDevTokenPrefix), "browser-approved device token",
                   "candidate; platform probe decides", "CLI/MCP read, runtime, and workflow-builder write surfaces"),
             token("jwt_or_service_token", "JWT-shaped bearer", "candidate write-capable auth",
                   "platform decides validity and authorization", "workflow create and builder-step writes"),
             token("opaque_bearer", "other", "unknown bearer token", "do not assume",
                   "inspect only until platform capability is proven")}));
  v.set("zero_shot_gate",
        "A zero-shot build must not launch an agent until profile_write_ready is true and ks auth probe-write "
        "succeeds; otherwise the agent will fail at the required fresh ks workflow create step.");
  v.set("write_probe",
        "ks auth probe-write calls a non-mutating builder-write endpoint, GET /api/workflows/name-availability, and "
        "reads the capability profile, to prove the token holds workflow.design.create and workflow.design.write.");
  // The address is spliced in from settings for the same reason as the token prefix. The
  // std::string in the middle is what makes + join the pieces, as two literals cannot be added.
  v.set("write_capable_configuration",
        "Use ks auth login for browser device authorization, or ks auth configure --token <bearer-token> with an "
        "optional --base-url " +
            std::string(config::settings::kProductionAddress) +
            "; organization override headers are advanced-only, and the normal user and organization context is "
            "derived from the token.");
  return v;
}

Value buildCLIBoundaryContent() {
  auto group = [](const char* g, const char* p) {
    Value v = Value::object();
    v.set("group", g);
    v.set("purpose", p);
    return v;
  };
  Value v = Value::object();
  v.set("summary",
        "ks is the customer/user operational CLI. It owns setup, profile/backend selection, MCP lifecycle, workflow "
        "fleet operations, instance/file operations, runs/tests, deploy/release, evidence export, and view-serving "
        "checks.");
  v.set("not_the_builder_write_surface",
        "Do not use ks as the primary builder-step configuration writer. Use MCP for Step 1-7 workflow-builder "
        "configuration writes.");
  v.set("command_groups",
        Value::array(
            {group("auth",
                   "Configure backend/token, install the shared CLI/MCP user context, and inspect write readiness."),
             group("mcp", "Install/register/doctor the local MCP runtime that agents launch as ks mcp."),
             group("surface", "Inspect compact CLI/MCP resources, operations, and step gateways."),
             group("workflow", "Create workflow shells, list/inspect/export/diff workflows, and inspect versions."),
             group("instance", "Create/list/inspect cases and manage data/files."),
             group("run",
                   "Launch test runs, poll status, fetch structured results, inspect files, and rerun after config "
                   "changes."),
             group("deploy/release", "Queue draft/release jobs, create release tags, and inspect status."),
             group("view-serving", "Verify Step 7 built views and produce browser URLs for local UAT.")}));
  // The steps are a sequence. The workflow is created by the CLI before MCP configures its builder
  // steps, and the run commands come after that because a run executes the configured definition.
  // The view checks come last.
  v.set(
      "day_one_flow",
      texts({"ks auth inspect", "ks mcp doctor --agent all --json", "ks workflow create --name <unique use-case name>",
             "Use MCP to configure builder Steps 1-7.", "ks run test <definition_id> --payload <fixture.json>",
             "ks run inspect <run_id>", "ks run result <run_id>",
             "ks view-serving smoke --workflow <definition_id> --view <slug> --instance <instance_id>",
             "ks view-serving test --workflow <definition_id> --view <slug> --instance <instance_id>"}));
  // This call may build the auth tree while the CLI tree is still under construction. That works
  // because the auth builder does not call back here; entering a static again during its own
  // initialisation is undefined behaviour.
  v.set("auth_warning", authProfileContent());
  // The path is only named for the agent. Neither boundary text reads its design document, so both
  // can be served without a checkout.
  v.set("long_form_source_path", "design-docs/ks-cli/feature__ks-cli.md");
  return v;
}

Value buildMCPBoundaryContent() {
  Value steps = Value::array();
  // Builds the topic table first if nothing has asked for it yet. buildDocsTopics() must therefore
  // not use any boundary content.
  for (const auto& t : docsTopics()) {
    // Takes the titles of builder.step1 to builder.step7 in table order. builder.steps shares the
    // prefix but is the summary of them all, so it is left out by name; builder.ux fails the
    // prefix test. A new numbered step row appears here without further change.
    if (startsWith(t.ID, "builder.step") && t.ID != "builder.steps") steps.push(t.Title);
  }
  Value v = Value::object();
  v.set("summary",
        "Kestrova MCP is the agent-native design/configuration interface. It narrates platform basics, exposes docs on "
        "demand, resolves workflows, plans next builder operations, and applies typed Step 1-7 configuration changes "
        "through platform APIs.");
  v.set(
      "primary_jobs",
      texts({"Give agents token-efficient orientation without dumping long docs by default.",
             "Expose resources for literal read-only state and resource templates for workflow-specific URI patterns.",
             "Expose docs list/read tools for structured on-demand platform learning.",
             "Expose workflow resolve/orient/step/next_operations/apply_step_change for builder work.",
             "Keep workflow configuration writes in MCP so agents get step context, operation hints, dependencies, "
             "and product UX guidance."}));
  v.set("builder_steps", steps);
  // The order carries meaning: orientation first, then a workflow that exists, then its next
  // operations, and a dry run before the durable write. Runs and view checks are handed to the CLI
  // at the end, as in its own day-one flow.
  v.set("day_one_agent_order",
        texts({"Call kestrova.start_here.", "Call kestrova.docs.list_topics only when more context is needed.",
               "Call kestrova.workflow.resolve or create a workflow via CLI first.",
               "Call kestrova.workflow.next_operations for the current step.",
               "Call kestrova.workflow.apply_step_change with dry_run=true, inspect payload requirements, then "
               "dry_run=false for durable writes.",
               "Hand off to ks CLI for runs, view-serving, deploy/status, and evidence."}));
  v.set("ux_contract", surface::ProductUXContract());
  v.set("long_form_source_path", "design-docs/ks-cli/feature__ks-cli-mcp-server.md");
  return v;
}

}  // namespace

// The topics and the texts below are compiled-in data, built at the first
// ask and shared by every answer after it (a copy of a tree shares its
// storage until the copy is changed).
const std::vector<DocsTopic>& docsTopics() {
  // The vector is never changed after it is built and lives until the process exits, so callers
  // may keep references and pointers to its rows, as docsReadTopicWithRulebook() does.
  static const std::vector<DocsTopic> topics = buildDocsTopics();
  return topics;
}

Value authProfileContent() {
  static const Value v = buildAuthProfileContent();
  return v;
}

// The first call also builds the auth profile tree, which is embedded in this one.
Value cliBoundaryContent() {
  static const Value v = buildCLIBoundaryContent();
  return v;
}

// The first call also builds the topic table, from which the step titles are taken.
Value mcpBoundaryContent() {
  static const Value v = buildMCPBoundaryContent();
  return v;
}

// Works without a corpus: a null pointer gives each topic zero rule counts and the docs mode
// alone, so agents can still find their way when the rulebook is not loaded. A rulebook read in
// that state is an error instead.
Value docsListTopicsWithRulebook(const RulebookCorpus* corpus) {
  Value counts = Value::object();
  // These totals are constants and are not counted from the corpus passed in. They are reported
  // unchanged even when it is null and the counts per topic are zero.
  counts.set("normalized_entries", static_cast<long long>(kRulebookCuratedCounts.normalized_entries));
  counts.set("durable_source_rules", static_cast<long long>(kRulebookCuratedCounts.durable_rules));
  counts.set("teaching_notes", static_cast<long long>(kRulebookCuratedCounts.teaching_notes));
  Value example = Value::object();
  // This example shows agents the shape of a rulebook call, so its topic_id has to stay one that
  // the topic table holds.
  example.set("topic_id", "builder.step2");
  example.set("mode", "rulebook");
  example.set("detail", "summary");
  example.set("scope", Value::object().set("step", 2));
  Value topics = Value::array();
  for (const auto& t : docsTopics()) {
    RulebookTopicCounts c = corpus ? topicCounts(*corpus, t.ID) : RulebookTopicCounts{};
    Value v = Value::object();
    v.set("topic_id", t.ID);
    v.set("title", t.Title);
    v.set("summary", t.Summary);
    v.set("source", t.Source);
    v.set("detail_modes", texts(t.DetailModes));
    v.set("rule_count", static_cast<long long>(c.rules));
    v.set("design_only_count", static_cast<long long>(c.designOnly));
    // The choice rests on the rule count alone: with rules at 0 a topic offers just docs, whatever
    // design_only_count says. This is a hint to the agent and no gate, since a rulebook read of
    // such a topic still reaches readTopic().
    v.set("content_modes", c.rules > 0 ? texts({"docs", "rulebook"}) : texts({"docs"}));
    topics.push(v);
  }
  Value out = Value::object();
  out.set("query_contract",
          "Choose a topic_id, then call kestrova.docs.read_topic. mode defaults to docs; rulebook summary accepts one "
          "optional typed scope and rulebook full requires scope.rule_id.");
  out.set("rulebook_counts", counts);
  out.set("rulebook_scope_example", example);
  out.set("topics", topics);
  return out;
}

// Picks the content by topic ID. Compiled-in content cannot fail here, while the branches that
// read files can return an error, which the caller passes on.
Result<Value> docsTopicFullContent(const DocsTopic& t, const Env& env, std::ostream& warnings) {
  if (startsWith(t.ID, "builder.step")) {
    // 12 is the length of "builder.step". For builder.step3 the rest is "3", which parses to 3 and
    // gives StepGateway(3). For builder.steps the rest is "s", which is no number, so the topic
    // gets its summary and source. Requiring the parse to reach the end turns down a mixed rest
    // such as "3x".
    std::string_view rest = std::string_view(t.ID).substr(12);
    int n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec == std::errc() && end == rest.data() + rest.size() && !rest.empty()) return surface::StepGateway(n);
    return summaryAndSource(t);
  }
  if (t.ID == "platform.overview") return platformOverview(t, env, warnings);
  // Both topics return the same record of the installed docs: root, llms, index_text and manifest.
  // It is read anew each time, and a missing docs root or a manifest that is not valid JSON makes
  // the call fail.
  if (t.ID == "docs.ks_cli" || t.ID == "use_case.policy_automation") return readDocsResource(env, warnings);
  if (t.ID == "mcp.boundary") return mcpBoundaryContent();
  if (t.ID == "cli.boundary") return cliBoundaryContent();
  if (t.ID == "auth.profile") return authProfileContent();
  // This topic and rfc.index are files of the source checkout. They are looked for in the checkout
  // that the module variable points into, then in the working folder and its parents, so a server
  // started elsewhere without that variable reports them as not found.
  if (t.ID == "testing.zero_shot") return readRepoDoc(env, "design-docs/ks-cli/VALUE_CHECKPOINT_CRITERIA.md", warnings);
  if (t.ID == "rfc.index") return readRepoDoc(env, "design-docs/ks-cli/rfcs/README.md", warnings);
  if (t.ID == "builder.ux") return builderUX();
  // Reached by workflow.model and mcp.discovery, and by a new topic until it gets a branch above.
  return summaryAndSource(t);
}

Result<Value> docsReadTopicWithRulebook(const RulebookCorpus* corpus, const Value& args, const Env& env,
                                        std::ostream& warnings) {
  // Arguments are judged before the topic is looked up, so a call with both an unknown topic_id
  // and a bad detail reports the detail. The first failure ends the call.
  auto topicID = requiredString(args, "topic_id");
  if (!topicID.ok()) return topicID.error();
  auto detail = optionalStringArgument(args, "detail", "summary");
  if (!detail.ok()) return detail.error();
  // Detail and mode are accepted in any letter case, and the lower-case form is what goes on:
  // "FULL" is compared, passed along and echoed as "full". The topic_id gets no such treatment and
  // has to match exactly.
  std::string d = toLower(*detail);
  if (d != "summary" && d != "full") return errorf("detail must be summary or full");
  auto mode = optionalStringArgument(args, "mode", "docs");
  if (!mode.ok()) return mode.error();
  std::string m = toLower(*mode);
  if (m != "docs" && m != "rulebook") return errorf("mode must be docs or rulebook");
  // A scope in docs mode is refused rather than ignored, so an agent that forgot mode=rulebook
  // learns of it instead of getting an unfiltered answer.
  if (m == "docs" && args.has("scope")) return errorf("scope is valid only when mode=rulebook");
  // This has to stay ahead of the readTopic() call below, which dereferences the corpus without
  // another test.
  if (m == "rulebook" && !corpus) return classified("RulebookLoadError", "verified rulebook snapshot is unavailable");
  // Runs in docs mode too, where the test above guarantees there is no scope; the parser must
  // accept its absence.
  auto scope = parseRulebookScope(args);
  if (!scope.ok()) return scope.error();

  // Points into the static topic table, so it stays valid for the rest of the call.
  const DocsTopic* topic = nullptr;
  for (const auto& t : docsTopics()) {
    if (t.ID == *topicID) topic = &t;
  }
  // The kind word becomes part of the error text, "UnknownDocsTopic: " and then the message, and
  // callers can find the classified error in the chain without parsing that text.
  if (!topic) {
    return classified("UnknownDocsTopic", *topicID +
                                              " is not a documented Kestrova topic. Call kestrova.docs.list_topics "
                                              "first and then kestrova.docs.read_topic with one of those topic_id "
                                              "values.");
  }
  // Rulebook answers leave here, so the record below is built for docs mode alone. Detail and
  // scope are passed on together because the query contract ties them: full detail needs
  // scope.rule_id.
  if (m == "rulebook") return readTopic(*corpus, {topic->ID, topic->Title}, d, *scope);

  Value out = Value::object();
  out.set("topic_id", topic->ID);
  out.set("title", topic->Title);
  out.set("summary", topic->Summary);
  out.set("source", topic->Source);
  out.set("detail", d);
  // A summary is answered from compiled-in data without touching the disk, so it works even where
  // no docs are installed. Two topics add a contract so that their main rules reach the agent
  // without a second call.
  if (d == "summary") {
    out.set("next",
            "Call kestrova.docs.read_topic with detail=full if this topic is relevant and you need the long-form "
            "source.");
    if (topic->ID == "builder.ux") out.set("contract", uxContract());
    if (topic->ID == "auth.profile") out.set("contract", authProfileContent());
    return out;
  }
  // A failure to get the content discards the record built so far; the agent receives the error
  // and not a topic with its content left out.
  auto content = docsTopicFullContent(*topic, env, warnings);
  if (!content.ok()) return content.error();
  out.set("content", *content);
  return out;
}

}  // namespace ks::mcp
