/*
 * Reads a workflow's schema coverage report from a fake platform and checks the three ways it is
 * presented. The report becomes a status block, is attached to the plan of a step change, or is
 * passed through by a check tool. The block and the attached state turn a failed read into the
 * status "unavailable", while the check tool returns it as an error.
 */
#include "mcp/stepchange/coverage.h"

#include <gtest/gtest.h>

#include "mcp/resources_fixture.h"

namespace ks::mcp {
namespace {

using test::json;
using Value = ks::json::Value;

constexpr const char* kUUID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

class CoverageTest : public test::McpOrgTest {
 protected:
  // Sets the report for workflow d1, the id that block() reads. A later call replaces the earlier
  // report.
  void report(const std::string& body) { fake.on("GET", "/api/workflows/d1/schema-contracts", json(200, body)); }
  Value block() {
    auto b = schemaContractCoverageFor(store(), "d1");
    EXPECT_TRUE(b.has_value());
    return b ? *b : Value();
  }
};

TEST_F(CoverageTest, BlocksByAnalysisAndSeverity) {
  // With no analyzed modes, an empty findings list says nothing about the schemas, so the status
  // is not "ok".
  report(R"({"analyzed_modes":[],"findings":[]})");
  EXPECT_EQ(block().getString("status"), "not_analyzable");
  EXPECT_EQ(block().getString("next_tool"), "kestrova.workflow.check_schemas");

  // An INFO finding alone does not lower the status, and a healthy block names no next tool.
  report(R"({"analyzed_modes":["file"],"findings":[{"severity":"INFO"}]})");
  Value healthy = block();
  EXPECT_EQ(healthy.getString("status"), "ok");
  EXPECT_EQ(healthy.getString("summary"), "Every schema this workflow reads is produced on the paths it supports.");
  EXPECT_FALSE(healthy.has("next_tool"));

  // All three bodies arrive with HTTP 200 and fail only in decoding: an array instead of an
  // object, findings that are not a list, and text that is not JSON.
  for (const char* bad : {"[1,2]", R"({"findings":"x"})", "not json"}) {
    report(bad);
    Value b = block();
    EXPECT_EQ(b.getString("status"), "unavailable") << bad;
    EXPECT_EQ(b.getString("error").rfind("decode schema coverage report: ", 0), 0u) << b.getString("error");
  }
  // Without a workflow id there is nothing to report on, so no block is returned, not even an
  // "unavailable" one.
  EXPECT_FALSE(schemaContractCoverageFor(store(), "").has_value());
}

TEST_F(CoverageTest, AttachedStateOnlyForTheFirstThreeSteps) {
  // The status is "ok", yet the INFO finding is still attached as a warning, together with the
  // check and a hint.
  report(R"({"analyzed_modes":["file"],"findings":[{"severity":"INFO","code":"C"}]})");
  Value plan = Value::object();
  attachSchemaContractState(store(), plan, "step2.classification.create", "d1", "pre_write");
  EXPECT_EQ(plan.find("schema_contract_check")->getString("status"), "ok");
  EXPECT_EQ(plan.find("schema_contract_check")->getString("phase"), "pre_write");
  EXPECT_EQ(plan.find("schema_contract_warnings")->items()[0].getString("code"), "C");
  EXPECT_EQ(plan.getString("schema_contract_hint").rfind("This workflow already has", 0), 0u);

  // A step 4 operation leaves the plan untouched and sends no request; the count is compared
  // because earlier reads have already raised it.
  size_t before = fake.count();
  Value step4 = Value::object();
  attachSchemaContractState(store(), step4, "step4.policy.create", "d1", "pre_write");
  EXPECT_EQ(step4.size(), 0u);
  EXPECT_EQ(fake.count(), before);

  // A report with analyzed modes and no findings adds nothing to the plan.
  report(R"({"analyzed_modes":["file"],"findings":[]})");
  Value clean = Value::object();
  attachSchemaContractState(store(), clean, "step1.schema.create", "d1", "post_write");
  EXPECT_EQ(clean.size(), 0u);

  // A failed read is written into the plan as "unavailable" with its error, and the call itself
  // does not fail.
  fake.on("GET", "/api/workflows/d1/schema-contracts", json(404, "{}"));
  Value failed = Value::object();
  attachSchemaContractState(store(), failed, "step3.rule.create", "d1", "post_write");
  EXPECT_EQ(failed.find("schema_contract_check")->getString("status"), "unavailable");
  EXPECT_EQ(failed.find("schema_contract_check")->getString("error"),
            "PlatformNotFound: /api/workflows/d1/schema-contracts returned HTTP 404");
}

TEST_F(CoverageTest, CheckToolPassesTheReportThrough) {
  // The "extra" field has no meaning to the check; it is there to show that the report is handed
  // on whole, not rebuilt from known fields.
  fake.on("GET", std::string("/api/workflows/") + kUUID + "/schema-contracts",
          json(200, R"({"analyzed_modes":[],"findings":[],"extra":{"n":1.50}})"));
  auto v = checkWorkflowSchemaContracts(store(), kUUID);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_FALSE(v->find("analyzable")->boolean());
  EXPECT_TRUE(v->find("report")->has("extra"));
  EXPECT_EQ(v->find("next_commands")->items()[0].str(), std::string("ks workflow check-schemas ") + kUUID);
  EXPECT_TRUE(v->has("workflow_resolution"));

  // No reply is registered for this id, and the fake's answer comes back as not found, with the
  // tool's own prefix in front of the error.
  auto missing = checkWorkflowSchemaContracts(store(), "0f8fad5b-d9cb-469f-a165-000000000000");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("read schema coverage report: PlatformNotFound: ", 0), 0u);
}

}  // namespace
}  // namespace ks::mcp
