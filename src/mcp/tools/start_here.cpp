/*
 * Builds the first orientation answer for an agent: mostly fixed guidance text, with two parts
 * that depend on the call. One is the profile status, read from the call context; the other is an
 * extra first step when the arguments name a workflow. startHere returns no error of its own: a
 * profile that cannot be loaded is described inside the answer, and an unusable workflow_ref is
 * passed over.
 */
#include "mcp/tools/start_here.h"

#include <string>

#include "base/strings.h"
#include "config/settings.h"
#include "json/texts.h"
#include "mcp/tools/tools.h"

namespace ks::mcp {
namespace {

using json::texts;

// Gives one of two shapes. A profile that fails to load yields configured=false with an error and
// a login hint, and has no profile, capabilities or organizations keys.
json::Value profileStatus(const CallContext& call) {
  json::Value v = json::Value::object();
  auto p = call.loaded();
  if (!p) {
    v.set("configured", false);
    v.set("error", p.error().message());
    v.set("recommended_check", "Run ks auth login --base-url " + std::string(config::settings::kProductionAddress) +
                                   " (or configure another backend with --profile <name> --base-url <backend>) "
                                   "before live workflow writes.");
    return v;
  }
  // A loaded profile with missing parts also reports configured=false, but without an error key,
  // so that key is what tells the two cases apart.
  v.set("configured", p->Missing().empty());
  // Only the redacted form goes into the answer, because the agent reads it as it stands.
  v.set("profile", p->Redacted());
  v.set("capabilities", p->Capabilities().toJSON());
  v.set("recommended_check",
        "Run ks auth inspect, ks mcp doctor --agent all --json, and ks auth probe-write before launching live workflow "
        "writes.");
  v.set("organizations", organizationGuidance(*p));
  return v;
}

}  // namespace

Result<json::Value> startHere(const CallContext& call, const json::Value& args) {
  // The order of this list is the order of the advice, so the step for a given workflow has to be
  // pushed before the fixed ones.
  json::Value next = json::Value::array();
  const json::Value* ref = args.find("workflow_ref");
  // A value that is not text, or is blank, counts as absent instead of failing the call. A
  // reference of " invoices " puts "kestrova.workflow.resolve with workflow_ref=invoices" first,
  // ahead of the eight fixed steps.
  if (ref && ref->isString() && !isBlank(ref->str()))
    next.push("kestrova.workflow.resolve with workflow_ref=" + trim(ref->str()));
  // The loop variable hides the call parameter inside the loop only; profileStatus further down
  // gets the context again. The last entry is two adjacent literals that join into one step, so a
  // comma between them would split it.
  for (
      const char* call : {
          "kestrova.single_pane_of_glass for the canonical SME-layer recipe and live readiness",
          "kestrova.docs.list_topics only when you need deeper docs or scoped curated rulebook guidance",
          "ks workflow create --name <unique use-case name> for a fresh workflow",
          "kestrova.workflow.resolve when the user gives an existing workflow name, slug, or UUID",
          "kestrova.workflow.orient after you have a definition_id",
          "kestrova.workflow.next_operations with the relevant builder step",
          "kestrova.workflow.apply_step_change with dry_run=true, then dry_run=false for durable builder writes",
          "ks run test, ks run inspect/result, ks trace get/search when a run needs debugging, ks deploy draft, and ks "
          "view-serving smoke/test for proof",
      })
    next.push(call);

  json::Value boundary = json::Value::object();
  boundary.set("ks_cli",
               "Use for auth/profile/backend selection, workflow shells, fleet inspection, instances/files, tests, "
               "deploy/release/status, view-serving, evidence, traces (ks trace list|get|search|step), and L1 operator "
               "commands.");
  boundary.set("mcp", "Use for builder-step configuration writes and agent-native discovery of Step 1-7 operations.");

  json::Value v = json::Value::object();
  v.set("purpose", "Compact first breadcrumb for a brand-new Kestrova coding agent.");
  v.set("what_kestrova_is",
        "Kestrova turns document-heavy business processes into versioned, auditable AI workflows: ingest files/data, "
        "extract facts, validate/reconcile, apply policies, run agent behavior, and present the outcome in "
        "workflow-specific views.");
  // Each argument of texts is one entry, written as a term, a colon and its meaning.
  v.set("object_model",
        texts({"definition: editable workflow blueprint", "instance: live case/entity under a definition",
               "run: one execution against data/files", "release/view: how a workflow becomes usable and testable"}));
  v.set("cli_vs_mcp", std::move(boundary));
  v.set("builder_steps", texts({"1 data model and inputs", "2 file processing and extraction",
                                "3 data quality and reconciliation", "4 decision policies", "5 agent compiler",
                                "6 data trail and narrative outputs", "7 views and browser UAT surfaces"}));
  // The one field here that reflects the caller's setup; it is worked out on each call.
  v.set("profile_status", profileStatus(call));
  v.set(
      "rulebook",
      "Use kestrova.docs.read_topic with mode=rulebook for scoped, source-curated builder guidance; start with summary "
      "and request one rule_id for full detail.");
  // Moves the list out, so any further step must be pushed before this point.
  v.set("next_calls", std::move(next));
  v.set("docs_topics", texts({"platform.overview", "workflow.model", "builder.steps", "builder.ux", "cli.boundary",
                              "mcp.boundary", "testing.zero_shot"}));
  // Five entries, several of them spread over adjacent literals. The comma ends an entry, so
  // dropping one would silently merge two warnings, and the space closing each partial literal
  // keeps the words apart.
  v.set(
      "common_traps",
      texts({"Do not inspect the source repo to learn Kestrova during zero-shot tests; use MCP docs and ks help.",
             "Do not guess kestrova:// URIs; use resources/list for literals and resources/templates/list for "
             "templates.",
             "Do not treat dry_run output as a write; call apply_step_change again with dry_run=false.",
             "Do not build broad manual data-entry forms when facts can come from identity, backend systems, uploaded "
             "files, uploaded JSON, extraction, validation, or policy results.",
             "Do not confuse platform auth with generated app auth; local Step 7 UAT should not add a login wall "
             "unless the use case requires one."}));
  return v;
}

}  // namespace ks::mcp
