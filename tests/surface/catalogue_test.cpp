/*
 * Pins the catalogue of operations, resources and templates that the surface library offers: its
 * order, counts, names, paths, descriptions and JSON form. Most tests take a fresh copy from
 * Operations or a lookup by name or step and compare it with literals written here, while one
 * calls the description builder directly with names made up for its edge cases. The tests share no
 * state and can run in any order. The totals depend on one another, so adding or removing an
 * operation means changing several of them together, along with the fixed positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json/json.h"
#include "surface/internal.h"
#include "surface/surface.h"

namespace ks::surface {
namespace {

// Returns the keys in member order, so comparing the result checks the order of a JSON object as
// well as its contents.
std::vector<std::string> keysOf(const json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& m : v.members()) keys.push_back(m.key);
  return keys;
}

// Fixed indexes catch an insertion or a swap that the totals alone would miss. Positions 14 and 15
// are the border between the cross-step operations and step 1.
TEST(Catalogue, OrderAndPositions) {
  auto ops = Operations();
  // Must be an ASSERT: the fixed indexes below would read past the end of a shorter list.
  ASSERT_EQ(ops.size(), 171u);
  EXPECT_EQ(ops[0].Name, "kestrova.workflow.summary");
  EXPECT_EQ(ops[14].Name, "kestrova.workflow.lint_step");
  EXPECT_EQ(ops[15].Name, "step1.schema.list");
  EXPECT_EQ(ops[170].Name, "step7.external_auth.test");
  // The SSE subscription sits between the step-3 knowledge-base and
  // suggestions operations.
  EXPECT_EQ(ops[78].Name, "step3.kb.upload");
  EXPECT_EQ(ops[79].Name, "step3.kb.list");
  EXPECT_EQ(ops[80].Name, "step3.rule.codegen_events");
  EXPECT_EQ(ops[81].Name, "step3.suggestions.generate");

  // Cross-step first, then the steps in ascending order, with the stated sizes.
  std::map<int, int> perStep;
  // Starting from 0 also rejects a negative step on the first operation.
  int last = 0;
  for (const auto& o : ops) {
    EXPECT_GE(o.Step, last) << o.Name;
    last = o.Step;
    perStep[o.Step]++;
  }
  // The sizes add up to 171. With the ascending order they fix the borders as well: 15 + 35 + 19 =
  // 69, so step 3 fills positions 69 to 83, which is where 78 to 81 above belong.
  EXPECT_EQ(perStep, (std::map<int, int>{{0, 15}, {1, 35}, {2, 19}, {3, 15}, {4, 26}, {5, 29}, {6, 11}, {7, 21}}));
}

TEST(Catalogue, NamesAreUniqueAndShaped) {
  std::set<std::string> seen;
  for (const auto& o : Operations()) {
    // insert reports false in second when the name is already in the set, so the message names the
    // repeated entry.
    EXPECT_TRUE(seen.insert(o.Name).second) << "duplicate " << o.Name;
    // Parts are dots plus one: step1.schema.list has two dots and three parts,
    // step2.classification_assignment.baseline.list has four.
    auto parts = std::count(o.Name.begin(), o.Name.end(), '.') + 1;
    EXPECT_TRUE(parts == 3 || parts == 4) << o.Name;
    // The closing dot belongs to the prefix, so that step1 would not also accept a name starting
    // with step10.
    std::string prefix = o.Step == 0 ? "kestrova." : "step" + std::to_string(o.Step) + ".";
    // rfind with position 0 tries a match at the start alone, which makes this a starts-with test.
    EXPECT_EQ(o.Name.rfind(prefix, 0), 0u) << o.Name;
  }
}

// The counts check one another: both maps add up to 171, and the 63 GET operations plus the three
// reads listed below as not GET give the 66 reads.
TEST(Catalogue, KindsMethodsAndServices) {
  std::map<std::string, int> kinds, methods;
  std::vector<std::string> nonGetReads, auth;
  for (const auto& o : Operations()) {
    kinds[o.Kind]++;
    methods[o.Method]++;
    // GET implies read, but the reverse does not hold; the exceptions are collected next.
    if (o.Method == "GET") {
      EXPECT_EQ(o.Kind, "read") << o.Name;
    }
    if (o.Kind == "read" && o.Method != "GET") nonGetReads.push_back(o.Name);
    // An empty service is the usual case. The one other value allowed is auth, and the names that
    // carry it are listed below in catalogue order.
    if (!o.Service.empty()) {
      EXPECT_EQ(o.Service, "auth") << o.Name;
      auth.push_back(o.Name);
    }
    EXPECT_FALSE(o.Description.empty()) << o.Name;
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"read", 66}, {"write", 105}}));
  EXPECT_EQ(
      methods,
      (std::map<std::string, int>{{"POST", 64}, {"GET", 63}, {"DELETE", 21}, {"PUT", 12}, {"PATCH", 10}, {"SSE", 1}}));
  EXPECT_EQ(nonGetReads, (std::vector<std::string>{"step1.project_memory.preview", "step3.rule.dry_run",
                                                   "step3.rule.codegen_events"}));
  EXPECT_EQ(auth, (std::vector<std::string>{"step7.share.create", "step7.share.list", "step7.share.revoke",
                                            "step7.external_auth.get", "step7.external_auth.put",
                                            "step7.external_auth.delete", "step7.external_auth.test"}));
}

// Counts distinct paths, distinct pairs of method and path, and the placeholder names used in
// them. The 171 operations make 138 pairs, so a pair does not identify an operation.
TEST(Catalogue, PathsAndPlaceholders) {
  std::set<std::string> paths, pairs, placeholders;
  int withDefinition = 0;
  for (const auto& o : Operations()) {
    paths.insert(o.Path);
    pairs.insert(o.Method + " " + o.Path);
    // The subscription's path is a dotted channel name rather than a URL path, so it has no
    // leading slash.
    if (o.Method == "SSE") {
      EXPECT_EQ(o.Path, "notifications.{enterprise}.workflow.validation_rule_codegen.{rule_id}");
    } else {
      EXPECT_EQ(o.Path.rfind("/", 0), 0u) << o.Name;
    }
    // Braces only ever enclose a placeholder name.
    EXPECT_EQ(std::count(o.Path.begin(), o.Path.end(), '{'), std::count(o.Path.begin(), o.Path.end(), '}'));
    for (size_t open = o.Path.find('{'); open != std::string::npos; open = o.Path.find('{', open + 1)) {
      size_t close = o.Path.find('}', open);
      // Stops before substr would compute a length from a brace that was not found.
      ASSERT_NE(close, std::string::npos) << o.Path;
      // For "{field}" alone, open is 0 and close is 6, which gives the five letters between them.
      std::string name = o.Path.substr(open + 1, close - open - 1);
      // An empty name would pass this check, but the comparison with the expected set below would
      // then fail.
      EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << o.Path;
      placeholders.insert(name);
    }
    // Counts operations, not distinct paths, so two operations with the same path both add to the
    // 136.
    if (o.Path.find("{definition_id}") != std::string::npos) withDefinition++;
  }
  EXPECT_EQ(paths.size(), 98u);
  EXPECT_EQ(pairs.size(), 138u);
  EXPECT_EQ(withDefinition, 136);
  EXPECT_EQ(placeholders, (std::set<std::string>{"definition_id",
                                                 "source_id",
                                                 "profile_ref",
                                                 "view_id",
                                                 "session_id",
                                                 "policy_id",
                                                 "schema_id",
                                                 "classification_id",
                                                 "source_definition_id",
                                                 "rule_id",
                                                 "enterprise_id",
                                                 "endpoint_id",
                                                 "policy_ref",
                                                 "destination_id",
                                                 "entity_type",
                                                 "collection_id",
                                                 "page_type",
                                                 "question_id",
                                                 "file_id",
                                                 "field",
                                                 "enterprise",
                                                 "new_persona",
                                                 "token_id"}));

  // Query parts with fixed values and with several placeholders survive as written.
  EXPECT_EQ(OperationByName("step3.kb.list").operation.Path,
            "/api/workflows/{definition_id}/build-files?is_knowledge_base=true");
  // Three placeholders in one query, and the ampersands between them stay as plain characters.
  EXPECT_EQ(OperationByName("step1.project_memory.catalog_values").operation.Path,
            "/api/workflows/{definition_id}/project-memory/catalog?source_definition_id={source_definition_id}"
            "&entity_type={entity_type}&field={field}");
  // The slash before the question mark is part of the expected path.
  EXPECT_EQ(OperationByName("step7.view.create").operation.Path, "/api/views/?definition_id={definition_id}");
}

// Different names may lead to the same request, so code that needs one particular operation has to
// go by its name.
TEST(Catalogue, SharedMethodAndPath) {
  std::vector<std::string> generate;
  for (const auto& o : Operations()) {
    if (o.Method == "POST" && o.Path == "/api/suggestions/generate") generate.push_back(o.Name);
  }
  // One cross-step name and one for each of steps 1 to 4, in catalogue order; steps 5 to 7 have
  // none.
  EXPECT_EQ(generate, (std::vector<std::string>{"kestrova.workflow.suggestions.generate", "step1.suggestions.generate",
                                                "step2.suggestions.generate", "step3.suggestions.generate",
                                                "step4.suggestions.generate"}));
  // These pairs are compared with each other, not with a literal, so a path may change as long as
  // both sides change alike.
  auto mnemora = OperationByName("step6.mnemora.put").operation;
  auto compliance = OperationByName("step6.compliance.put").operation;
  EXPECT_EQ(mnemora.Method, compliance.Method);
  EXPECT_EQ(mnemora.Path, compliance.Path);
  EXPECT_EQ(OperationByName("step5.kb.upload").operation.Path,
            OperationByName("step1.build_file.upload").operation.Path);
}

// Step 0 has an empty title, and its descriptions are whole sentences without the "title: " start
// that the numbered steps have.
TEST(Catalogue, CrossStepDescriptionsAreFixed) {
  auto ops = OperationsByStep(0);
  ASSERT_EQ(ops.size(), 15u);
  EXPECT_EQ(ops[0].Description, "Read workflow identity, branch, status, and metadata.");
  EXPECT_EQ(ops[4].Description, "Read persisted suggestion content for a builder page (page_type in path_values).");
  EXPECT_EQ(ops[12].Name, "kestrova.prompt_session.generate_prompt");
  // Being a read that is missing from the list of reads that are not GET, this operation must use
  // GET.
  EXPECT_EQ(ops[12].Kind, "read");
  EXPECT_EQ(ops[12].Description, "Generate final prompt from prompt-builder session.");
  EXPECT_EQ(ops[14].Description, "Run workflow linter for a step-aware change.");
  for (const auto& o : ops) EXPECT_TRUE(o.Service.empty()) << o.Name;
}

// Descriptions of numbered steps read "title: verb resource." An action without a verb of its own
// falls back on the kind: dry_run is a read and gives "read", while upload is a write and gives
// "configure".
TEST(Catalogue, StepDescriptions) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"step1.schema.enrich_fields", "Data Model and Inputs: enrich fields for data schemas and input models."},
      {"step5.postman.key.set", "Agent Compiler: set Postman integration context."},
      {"step1.build_file.upload", "Data Model and Inputs: configure build-time context files."},
      {"step1.project_memory.preview", "Data Model and Inputs: read Project Memory read pulls."},
      {"step2.classification_assignment.baseline.list",
       "Document Classification and Extraction: list classification assignment.baseline."},
      {"step3.rule.codegen_events",
       "Data Quality: subscribe to code-generation events for data-quality validation rules."},
      {"step3.rule.dry_run", "Data Quality: read data-quality validation rules."},
      {"step4.assignment.baseline.assign", "Decision Policies: assign policy assignments."},
      {"step4.profile_requirement.patch", "Decision Policies: patch profile requirements."},
      {"step5.agent_plan.reset", "Agent Compiler: configure agent execution plan."},
      {"step5.postman.workspaces", "Agent Compiler: read Postman integration context."},
      {"step5.graphql.source.create", "Agent Compiler: create GraphQL-backed data sources."},
      {"step6.project_identifier.put", "Data Trail: replace the project identifier required to create an instance."},
      {"step7.view.share_impact", "Views: analyze share impact for Step 7 product views."},
      {"step7.external_auth.test", "Views: test external view authentication."},
  };
  for (const auto& c : cases) {
    auto found = OperationByName(c.name);
    // Without this stop a misspelt name would go on to compare the empty description of a default
    // operation.
    ASSERT_TRUE(found.found) << c.name;
    EXPECT_EQ(found.operation.Description, c.want) << c.name;
  }
}

// Calls the builder directly because these names are not in the catalogue. The title comes from
// the step argument, not from the name: step 1 with step8.schema.list still begins with "Data
// Model and Inputs".
TEST(Catalogue, DescriptionAlgorithmEdges) {
  struct Case {
    int step;
    const char* name;
    const char* kind;
    const char* want;
  };
  // Empty parts are dropped, so step3..rule..lint reads as rule and lint. With nothing left, the
  // title and the fallback verb remain, with no space before the full stop. A single part serves
  // as both resource and action, hence "list list". Matching is case-sensitive: LIST is not known
  // as list and becomes "configure". Step 9 has no title, so its text starts with the colon.
  const Case cases[] = {
      {1, "step1", "write", "Data Model and Inputs: configure."},
      {1, "step1..", "read", "Data Model and Inputs: read."},
      {1, "step1.list", "read", "Data Model and Inputs: list list."},
      // Step parts are dropped wherever they stand; others stay, exactly.
      {2, "step1.schema.step2.list", "read",
       "Document Classification and Extraction: list data schemas and input models."},
      {1, "step8.schema.list", "read", "Data Model and Inputs: list step8.schema."},
      {1, "Step1.schema.list", "read", "Data Model and Inputs: list Step1.schema."},
      {1, "step1.Schema.LIST", "write", "Data Model and Inputs: configure Schema."},
      {3, "step3..rule..lint", "write", "Data Quality: lint data-quality validation rules."},
      {9, "step9.rule.lint", "write", ": lint step9.rule."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(operationDescription(c.step, c.name, c.kind), c.want) << c.name;
  }
  // The last part is the action, and what lies between it and the step part is the resource, with
  // its dots kept.
  auto ra = operationResourceAndAction("step1.graphql.endpoint.list");
  EXPECT_EQ(ra.resource, "graphql.endpoint");
  EXPECT_EQ(ra.action, "list");
  // A resource without a phrase of its own has underscores turned into spaces, while dots stay.
  EXPECT_EQ(resourceDescription("a_b.c_d"), "a b.c d");
}

// The lookup neither trims, folds case nor accepts the beginning of a name: step1.schema misses
// although step1.schema.list exists.
TEST(Catalogue, OperationByNameIsExact) {
  auto mnemora = OperationByName("step6.mnemora.put");
  ASSERT_TRUE(mnemora.found);
  EXPECT_EQ(mnemora.operation.Step, 6);
  EXPECT_EQ(mnemora.operation.Method, "PUT");
  EXPECT_EQ(mnemora.operation.Description, "Data Trail: replace Project Memory write configuration.");
  EXPECT_TRUE(OperationByName("kestrova.prompt_session.review").found);

  for (const char* miss : {" step6.mnemora.put", "step6.mnemora.put ", "STEP6.MNEMORA.PUT", "step1.schema", ""}) {
    auto r = OperationByName(miss);
    EXPECT_FALSE(r.found) << "'" << miss << "'";
    // A miss returns a default operation instead of failing, so callers have to look at found
    // first.
    EXPECT_EQ(r.operation, Operation{});
  }
}

// Rebuilds each step's list by filtering the full catalogue. Comparing whole vectors checks the
// fields and the order, which the sizes would not.
TEST(Catalogue, OperationsByStep) {
  const std::map<int, size_t> want{{0, 15}, {1, 35}, {2, 19}, {3, 15}, {4, 26}, {5, 29}, {6, 11}, {7, 21}};
  auto all = Operations();
  for (auto [step, n] : want) {
    auto ops = OperationsByStep(step);
    EXPECT_EQ(ops.size(), n) << step;
    // Catalogue order within the step.
    std::vector<Operation> filtered;
    for (const auto& o : all) {
      if (o.Step == step) filtered.push_back(o);
    }
    EXPECT_EQ(ops, filtered) << step;
  }
  // Steps outside 0 to 7, negative ones included, give an empty list rather than an error.
  for (int step : {8, -1, 100}) EXPECT_TRUE(OperationsByStep(step).empty()) << step;
  // An empty list becomes JSON null, not an empty array, so a reader of this output has to accept
  // both.
  EXPECT_TRUE(toJSON(OperationsByStep(8)).isNull());
  EXPECT_TRUE(toJSON(OperationsByStep(3)).isArray());
}

// Changes a name, a description and the length of one result, then asks again. A function that
// handed out a reference to shared data, bound by a caller, could let one caller's edit reach the
// next.
TEST(Catalogue, CallersOwnTheirCopies) {
  auto first = Operations();
  first[0].Name = "changed";
  first[0].Description.clear();
  first.pop_back();
  auto second = Operations();
  ASSERT_EQ(second.size(), 171u);
  EXPECT_EQ(second[0].Name, "kestrova.workflow.summary");
  EXPECT_EQ(second[0].Description, "Read workflow identity, branch, status, and metadata.");

  auto res = Resources();
  res[0].URI = "x";
  // Asks afresh, since res holds the edited copy.
  EXPECT_EQ(Resources()[0].URI, "kestrova://platform/overview");
}

// Members keep the order in which they are written, not sorted by key. Step 0 and an empty service
// are left out, so the summary has five keys and the share operation all seven.
TEST(Catalogue, OperationJSONKeys) {
  auto summary = toJSON(OperationByName("kestrova.workflow.summary").operation);
  EXPECT_FALSE(summary.isSorted());
  EXPECT_EQ(keysOf(summary), (std::vector<std::string>{"name", "kind", "method", "path", "description"}));

  auto share = toJSON(OperationByName("step7.share.list").operation);
  EXPECT_EQ(keysOf(share),
            (std::vector<std::string>{"name", "step", "kind", "method", "path", "service", "description"}));
  EXPECT_EQ(share.find("step")->asInt(), 7);
  EXPECT_EQ(share.getString("service"), "auth");
  EXPECT_EQ(share.getString("path"), "/tokens/user-share?definition_id={definition_id}");

  auto text = json::encode(share);
  // The text may be read through *text only after the encoding is known to have succeeded.
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Fixes the layout too: two spaces of indent, the path's punctuation unescaped, and a newline
  // after the closing brace.
  EXPECT_EQ(*text,
            "{\n"
            "  \"name\": \"step7.share.list\",\n"
            "  \"step\": 7,\n"
            "  \"kind\": \"read\",\n"
            "  \"method\": \"GET\",\n"
            "  \"path\": \"/tokens/user-share?definition_id={definition_id}\",\n"
            "  \"service\": \"auth\",\n"
            "  \"description\": \"Views: list shared view access.\"\n"
            "}\n");
}

// Checks the sizes and a few entries in full. The two lists share a shape but not a key: a
// resource is written with uri, a template with uriTemplate.
TEST(Catalogue, ResourcesAndTemplates) {
  auto res = Resources();
  ASSERT_EQ(res.size(), 7u);
  // Both functions must give the same entries in the same order.
  EXPECT_EQ(res, DirectResources());
  EXPECT_EQ(res[0], (Resource{"kestrova://platform/overview", "Platform overview",
                              "Start-here boundary, narrative prompt, and next discovery calls."}));
  EXPECT_EQ(res[6], (Resource{"kestrova://platform/forgewell", "Forgewell engineering contract",
                              "Engineering-only build/up/smoke/diff plus manual value-test entrypoints; not an ks "
                              "customer surface."}));

  auto tpl = ResourceTemplates();
  ASSERT_EQ(tpl.size(), 13u);
  for (const auto& t : tpl) {
    // The definition_id placeholder is part of the shared start, so a template needs a workflow
    // before it names anything.
    EXPECT_EQ(t.URITemplate.rfind("kestrova://workflow/{definition_id}/", 0), 0u) << t.URITemplate;
  }
  EXPECT_EQ(tpl[5], (ResourceTemplate{"kestrova://workflow/{definition_id}/step/3-validation-reconciliation",
                                      "Step 3 Data Quality",
                                      "Validation, reconciliation, preprocessing, collation rules, "
                                      "schema/classification dependencies, codegen events, suggestions, and linter."}));
  EXPECT_EQ(tpl[12].Name, "Version context");

  EXPECT_EQ(keysOf(toJSON(res[0])), (std::vector<std::string>{"uri", "name", "description"}));
  EXPECT_EQ(keysOf(toJSON(tpl[0])), (std::vector<std::string>{"uriTemplate", "name", "description"}));
}

TEST(Catalogue, StepTitles) {
  const char* titles[] = {"",
                          "Data Model and Inputs",
                          "Document Classification and Extraction",
                          "Data Quality",
                          "Decision Policies",
                          "Agent Compiler",
                          "Data Trail",
                          "Views",
                          ""};
  // Runs one past the last step, so both ends of the range are seen to give an empty title.
  for (int step = 0; step <= 8; ++step) EXPECT_EQ(stepTitle(step), titles[step]) << step;
  // Kept out of the loop because the array has no entry for a negative step.
  EXPECT_EQ(stepTitle(-1), "");
}

}  // namespace
}  // namespace ks::surface
