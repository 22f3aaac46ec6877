/*
 * Checks the JSON descriptions built for workflow steps 1 to 7, along with the hint lists and the
 * product contract that feed them. Small helpers flatten JSON arrays and object keys into plain
 * vectors, so expected contents can be written as literals. Most tests obtain their object through
 * a wrapper that unwraps the builder's result and records a failure if there is none. The tests
 * cover structure per step, exact text, encoded output and independence of returned objects. They
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/json.h"
#include "surface/internal.h"
#include "surface/surface.h"

namespace ks::surface {
namespace {

// Sorting makes the comparison about which keys exist, not the order they are stored in; storage
// order is tested separately through isSorted().
std::vector<std::string> keysOf(const json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& m : v.members()) keys.push_back(m.key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Keeps the list's order, so comparing the result also checks sequence. A non-string element
// records a failure but does not stop the loop.
std::vector<std::string> texts(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& v : list.items()) {
    EXPECT_TRUE(v.isString());
    out.push_back(v.str());
  }
  return out;
}

std::vector<int64_t> numbers(const json::Value& list) {
  std::vector<int64_t> out;
  for (const auto& v : list.items()) {
    EXPECT_TRUE(v.isNumber());
    // A number that asInt() cannot deliver becomes -1. No expected dependency list contains -1, so
    // the comparison in the caller fails as well.
    out.push_back(v.asInt().value_or(-1));
  }
  return out;
}

json::Value gateway(int step) {
  auto g = StepGateway(step);
  EXPECT_TRUE(g.ok()) << step;
  // ASSERT_* can only be used in functions returning void, so a failed build is recorded with
  // EXPECT_TRUE and a default Value is handed back instead of dereferencing an empty result.
  return g.ok() ? *g : json::Value();
}

TEST(Gateway, StepOutOfRange) {
  // 0 and 8 sit directly outside the valid range 1 to 7; -1 and 1000 cover negative and far-off
  // input.
  for (int step : {0, 8, -1, 1000}) {
    auto g = StepGateway(step);
    // This has to be fatal for the test, because the next line reads error(), which is only
    // meaningful on a failed result.
    ASSERT_FALSE(g.ok()) << step;
    EXPECT_EQ(g.error().message(), "step must be between 1 and 7");
  }
}

TEST(Gateway, ShapePerStep) {
  // Listed in sorted order because keysOf returns sorted keys and the vectors are compared element
  // by element.
  const std::vector<std::string> base{"available_mcp_operations",
                                      "completeness",
                                      "configuration_write_surface",
                                      "current_state",
                                      "dependencies",
                                      "operation_hints",
                                      "operational_cli_handoffs",
                                      "source_operation_inventory",
                                      "step_number",
                                      "title"};
  // These tables are indexed directly by step number, so slot 0 is padding. Each hint total
  // includes the common hints: step 3 has 5 common plus 16 of its own, giving 21.
  const size_t hints[] = {0, 18, 11, 21, 15, 17, 13, 20};
  const size_t ops[] = {0, 35, 19, 15, 26, 29, 11, 21};
  // Dependencies are not simply all earlier steps: step 5 lists 1, 3 and 4 but not 2, and step 6
  // lists only 1 and 5.
  const std::vector<std::vector<int64_t>> deps{{}, {}, {1}, {1, 2}, {1, 2, 3}, {1, 3, 4}, {1, 5}, {1, 5, 6}};
  auto common = commonOperationHints();
  // The prefix comparison in the loop takes exactly five hints, so a change in the number of
  // common hints must stop the test here.
  ASSERT_EQ(common.size(), 5u);

  for (int step = 1; step <= 7; ++step) {
    // Adds the step number to failure messages raised in this iteration, including those from the
    // helpers.
    SCOPED_TRACE(step);
    json::Value g = gateway(step);
    EXPECT_TRUE(g.isSorted());
    std::vector<std::string> want = base;
    if (step == 7) {
      want.push_back("product_ux_contract");
      // The extra key is appended at the end but belongs between "operational_cli_handoffs" and
      // "source_operation_inventory", so the list needs sorting again.
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(keysOf(g), want);
    EXPECT_EQ(g.find("step_number")->asInt(), step);
    EXPECT_EQ(g.getString("title"), stepTitle(step));
    EXPECT_TRUE(g.find("current_state")->isObject());
    // The state must be present as an empty object, not left out.
    EXPECT_EQ(g.find("current_state")->size(), 0u);
    EXPECT_EQ(g.getString("source_operation_inventory"), "design-docs/ks-cli/MCP_BUILDER_STEP_OPERATIONS.md");
    EXPECT_EQ(g.getString("configuration_write_surface"), "mcp");

    ASSERT_TRUE(g.find("dependencies")->isArray());
    EXPECT_EQ(numbers(*g.find("dependencies")), deps[step]);

    const json::Value& c = *g.find("completeness");
    EXPECT_EQ(keysOf(c), (std::vector<std::string>{"dependencies", "missing", "reason", "status"}));
    EXPECT_EQ(c.getString("status"), "not_loaded");
    EXPECT_EQ(c.getString("reason"),
              "call kestrova.workflow.step with workflow_ref or read the workflow step resource with a concrete "
              "definition_id");
    ASSERT_TRUE(c.find("dependencies")->isArray());
    // The same dependency list appears twice, at the top level and inside completeness, and both
    // copies must agree with the table.
    EXPECT_EQ(numbers(*c.find("dependencies")), deps[step]);
    EXPECT_EQ(texts(*c.find("missing")), std::vector<std::string>{"definition_id"});

    auto h = texts(*g.find("operation_hints"));
    EXPECT_EQ(h.size(), hints[step]);
    // The common hints come first and in their own order; the step's own hints follow them.
    EXPECT_EQ(std::vector<std::string>(h.begin(), h.begin() + 5), common);

    auto names = texts(*g.find("available_mcp_operations"));
    EXPECT_EQ(names.size(), ops[step]);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Looks each advertised name up again, proving that it resolves to an operation registered for
    // this same step.
    for (const auto& n : names) EXPECT_EQ(OperationByName(n).operation.Step, step) << n;

    std::vector<std::string> handoffs{"ks run test", "ks deploy draft", "ks deploy status"};
    if (step == 7) {
      // Order matters here: step 7 places the two view-serving commands between the test run and
      // the deploy commands.
      handoffs = {"ks run test", "ks view-serving smoke", "ks view-serving test", "ks deploy draft",
                  "ks deploy status"};
    }
    EXPECT_EQ(texts(*g.find("operational_cli_handoffs")), handoffs);
  }
}

TEST(Gateway, EmptyDependenciesPrintAsArrays) {
  auto text = json::encode(gateway(1));
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Indentation tells the two lists apart: two spaces match the top-level key, four match the one
  // nested in completeness. The trailing comma shows that another key follows.
  EXPECT_NE(text->find("\n  \"dependencies\": [],\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\n    \"dependencies\": [],\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\n  \"current_state\": {},\n"), std::string::npos) << *text;
  // Searches the whole encoded text, so an empty list or object printed as null anywhere would
  // fail.
  EXPECT_EQ(text->find("null"), std::string::npos);
}

TEST(Gateway, OperationNamesSortByteWise) {
  // texts() copies the strings, so the result stays valid after the temporary gateway is
  // destroyed.
  auto step2 = texts(*gateway(2).find("available_mcp_operations"));
  ASSERT_GE(step2.size(), 5u);
  // The dot (0x2E) sorts before the underscore (0x5F), so every "step2.classification." name
  // precedes "step2.classification_assignment.". A locale-aware sort could order them differently.
  EXPECT_EQ(std::vector<std::string>(step2.begin(), step2.begin() + 5),
            (std::vector<std::string>{"step2.classification.create", "step2.classification.delete",
                                      "step2.classification.list", "step2.classification.patch",
                                      "step2.classification_assignment.baseline.assign"}));
  EXPECT_EQ(
      texts(*gateway(6).find("available_mcp_operations")),
      (std::vector<std::string>{"step6.compliance.get", "step6.compliance.put", "step6.destination.create",
                                "step6.destination.delete", "step6.destination.generate_ddl", "step6.destination.list",
                                "step6.destination.put", "step6.destination.test", "step6.mnemora.put",
                                "step6.project_identifier.get", "step6.project_identifier.put"}));
}

// Hints carry inner double quotes, a literal backslash-n and non-ASCII
// dashes; each must come through byte for byte.
TEST(Gateway, HintTextsAreExact) {
  auto h3 = operationHints(3);
  // The exact size protects the fixed indexes used below.
  ASSERT_EQ(h3.size(), 16u);
  EXPECT_EQ(h3[10],
            "send real newline characters in code_snippet; do not double-escape Python code as literal \\n text");
  // The hint holds a backslash followed by the letter n, two characters, and must not contain a
  // real line break.
  EXPECT_EQ(h3[10].find('\n'), std::string::npos);
  EXPECT_EQ(h3[8],
            "single-input snippets can use context.get(\"field\") for payload fields or context.get(\"schema_name\") / "
            "instance.data.select(\"schema_name\").one() for the current schema entry; do not use "
            "context.get(\"body\") or context.get(\"payload\") unless those fields exist");
  EXPECT_NE(h3[14].find("{provider:\"exa\", connection_name,"), std::string::npos);

  auto h4 = operationHints(4);
  ASSERT_EQ(h4.size(), 10u);
  EXPECT_EQ(h4[7],
            "to declare custom policy output status values, set 'status_values' on the policy via create or update "
            "(e.g. {\"status_values\": [\"compliant\",\"non_compliant\",\"pending_review\"]}); empty list means "
            "platform defaults apply; values must be non-empty unique strings, max 50");

  auto h6 = operationHints(6);
  ASSERT_EQ(h6.size(), 8u);
  // rfind with position 0 can only match at the very start, so a result of 0 means the hint begins
  // with this text.
  EXPECT_EQ(h6[5].rfind("step6.mnemora.put writes Project Memory config as the \"mnemora\" section of the compliance "
                        "PUT body, e.g. {\"mnemora\": {\"write_l2\": true}}; ",
                        0),
            0u);

  auto h1 = operationHints(1);
  ASSERT_EQ(h1.size(), 13u);
  EXPECT_EQ(h1[7],
            "a Project Memory pull is filter-only \u2014 identifier bindings, filters, and entity types; there is no "
            "retrieval mode, query, top_k, or page_size, and sending one is rejected as an unknown api_config field");

  auto common = commonOperationHints();
  EXPECT_EQ(common.front(),
            "apply_step_change defaults to dry_run=true; pass dry_run=false to commit durable workflow configuration");
  EXPECT_EQ(common.back(), "next_operations requires workflow_ref and step_number");
  EXPECT_EQ(operationHints(7).back(),
            "make the product entrypoint view is_default=true when view-serving and browser UAT should open there; use "
            "explicit view_slug with ks view-serving smoke/test when validating a non-default view");
  // Out-of-range steps give an empty list here, whereas StepGateway reports an error for them.
  EXPECT_TRUE(operationHints(0).empty());
  EXPECT_TRUE(operationHints(8).empty());

  // The encoder escapes the backslash and the quotes of the hint.
  json::Value one = json::Value::array({json::Value(h3[10])});
  auto text = json::encode(one);
  ASSERT_TRUE(text.ok());
  // The four backslashes in this literal are two in the encoded text, standing for the single one
  // in the hint. The final quote is the JSON string's closing quote, so the match also pins the
  // hint's end.
  EXPECT_NE(text->find("as literal \\\\n text\""), std::string::npos) << *text;
}

TEST(Gateway, ProductUXContract) {
  json::Value c = ProductUXContract();
  EXPECT_TRUE(c.isSorted());
  EXPECT_EQ(keysOf(c), (std::vector<std::string>{"allowed_user_inputs", "anti_patterns", "core_rule", "name",
                                                 "source_first_mapping", "view_expectations", "why"}));
  EXPECT_EQ(c.getString("name"), "document/auth-source first product UX");
  EXPECT_EQ(c.getString("why"),
            "Kestrova should feel like operational automation. A broad manual data-entry form is a design failure for "
            "document and policy workflows because it moves work from configured systems and AI extraction back onto "
            "the user.");
  EXPECT_EQ(c.getString("core_rule").rfind("Prefer visible fields only when the user is the real source", 0), 0u);
  EXPECT_EQ(texts(*c.find("allowed_user_inputs")).size(), 5u);
  EXPECT_EQ(texts(*c.find("view_expectations")).size(), 4u);
  auto anti = texts(*c.find("anti_patterns"));
  ASSERT_EQ(anti.size(), 4u);
  EXPECT_EQ(anti[3], "showing only raw JSON or an upload shell instead of a guided product journey");

  const json::Value& mapping = *c.find("source_first_mapping");
  ASSERT_EQ(mapping.size(), 6u);
  for (const auto& m : mapping.items()) {
    EXPECT_EQ(keysOf(m), (std::vector<std::string>{"fact_type", "preferred_source"}));
  }
  EXPECT_EQ(mapping.items()[5].getString("preferred_source"),
            "Step 7 data_capture submission.payload_sources.uploaded_json merged into the run payload");

  // The contract embedded in step 7 must equal the one built on its own, so the checks above hold
  // for both.
  EXPECT_EQ(*gateway(7).find("product_ux_contract"), c);
}

// Edits one returned object heavily, then builds a new one. If results shared storage with each
// other or with a cached template, the edits would show up in the second object.
TEST(Gateway, CallersOwnTheirObjects) {
  json::Value g = gateway(3);
  g.find("completeness")->set("status", "loaded");
  // 99 is not a valid step, so it is easy to recognise if it leaks into another list.
  g.find("completeness")->find("dependencies")->push(99);
  // The two dependency lists of one gateway are separate lists.
  EXPECT_EQ(numbers(*g.find("dependencies")), (std::vector<int64_t>{1, 2}));
  g.find("operation_hints")->items().clear();
  g.erase("title");
  json::Value again = gateway(3);
  EXPECT_EQ(again.find("completeness")->getString("status"), "not_loaded");
  EXPECT_EQ(numbers(*again.find("completeness")->find("dependencies")), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(numbers(*again.find("dependencies")), (std::vector<int64_t>{1, 2}));
  // The list cleared above is back at its full 21 entries.
  EXPECT_EQ(again.find("operation_hints")->size(), 21u);
  EXPECT_EQ(again.getString("title"), "Data Quality");

  json::Value c = ProductUXContract();
  c.set("name", "other");
  c.find("anti_patterns")->items().clear();
  EXPECT_EQ(ProductUXContract().getString("name"), "document/auth-source first product UX");
  EXPECT_EQ(ProductUXContract().find("anti_patterns")->size(), 4u);
}

}  // namespace
}  // namespace ks::surface
