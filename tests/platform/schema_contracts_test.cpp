#include "platform/schema_contracts.h"

#include <gtest/gtest.h>

namespace ks::platform {
namespace {

SchemaContractReport decode(const std::string& body) {
  auto r = DecodeSchemaContractReport(body);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : SchemaContractReport{};
}

TEST(SchemaContractReport, CountsBySeverityIgnoringCase) {
  auto rep = decode(R"({"findings":[{"severity":"Error"},{"severity":"warning"},{"severity":"INFO"},
                       {"severity":"WARNING"},{"severity":" ERROR"},{"severity":"eRRoR"}]})");
  EXPECT_EQ(rep.Counts(), (SchemaContractCounts{2, 2}));
  EXPECT_EQ(decode(R"({"findings":[]})").Counts(), (SchemaContractCounts{0, 0}));
  EXPECT_EQ(decode("{}").Counts(), (SchemaContractCounts{0, 0}));
}

TEST(SchemaContractReport, AnalyzableNeedsAnAnalysedMode) {
  const char* notAnalyzable[] = {R"({"findings":[{"severity":"ERROR"}]})", R"({"analyzed_modes":null})",
                                 R"({"analyzed_modes":[]})"};
  for (const char* body : notAnalyzable) EXPECT_FALSE(decode(body).Analyzable()) << body;
  EXPECT_TRUE(decode(R"({"analyzed_modes":["document"]})").Analyzable());
}

TEST(SchemaContractReport, DecodesEveryMemberAndIgnoresUnknownOnes) {
  auto rep = decode(R"({
    "definition_id": "wf-1", "extra": {"x": 1},
    "analyzed_modes": ["document", "api"],
    "schemas": [{"schema_id": "s1", "schema_name": "Claim", "is_primary": true,
                 "produced_by": [{"kind": "extraction", "label": "Extract", "modes": ["document"]}]}],
    "findings": [{"code": "missing_producer", "severity": "ERROR", "message": "m", "schema_id": "s1",
                  "schema_name": "Claim", "rule_id": "r1", "rule_name": "R", "mode": "api",
                  "remediation": "add one"}],
    "counts_by_code": {"missing_producer": 1}
  })");
  EXPECT_EQ(rep.DefinitionID, "wf-1");
  ASSERT_TRUE(rep.Schemas && rep.Schemas->size() == 1);
  const auto& node = rep.Schemas->front();
  EXPECT_TRUE(node.IsPrimary);
  ASSERT_TRUE(node.ProducedBy && node.ProducedBy->size() == 1);
  EXPECT_EQ(node.ProducedBy->front().Label, "Extract");
  ASSERT_TRUE(rep.Findings && rep.Findings->size() == 1);
  const auto& f = rep.Findings->front();
  EXPECT_EQ(f.RuleName, "R");
  EXPECT_EQ(f.Remediation, "add one");
  EXPECT_EQ(rep.CountsByCode->at("missing_producer"), 1);
}

TEST(SchemaContractReport, WritesEveryMemberAbsentListsAsNull) {
  auto rep = decode(R"({"definition_id":"d","findings":[{"code":"c"}],"schemas":[{"schema_id":"s"}]})");
  auto text = json::encodeCompact(rep.toJSON());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"definition_id":"d","analyzed_modes":null,)"
                   R"("schemas":[{"schema_id":"s","schema_name":"","is_primary":false,"produced_by":null}],)"
                   R"("findings":[{"code":"c","severity":"","message":"","schema_id":"","schema_name":"",)"
                   R"("rule_id":"","rule_name":"","mode":"","remediation":""}],"counts_by_code":null})");
}

TEST(SchemaContractReport, RefusesMalformedReplies) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"[1]", "schema-contract report is not a JSON object"},
      {R"({"findings":{}})", "findings is not a list"},
      {R"({"findings":[{"severity":3}]})", "findings[0].severity is not a string"},
      {R"({"schemas":[{"produced_by":[{"modes":[1]}]}]})",
       "schemas[0].produced_by[0].modes holds a value that is not a string"},
      {R"({"counts_by_code":{"a":1.5}})", "counts_by_code.a is not a whole number"},
      {R"({"schemas":[{"is_primary":"yes"}]})", "schemas[0].is_primary is not a boolean"},
  };
  for (const auto& [body, want] : cases) {
    auto r = DecodeSchemaContractReport(body);
    ASSERT_FALSE(r.ok()) << body;
    if (*want) {
      EXPECT_EQ(r.error().message(), want) << body;
    }
  }
}

}  // namespace
}  // namespace ks::platform
