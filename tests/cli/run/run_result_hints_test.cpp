// `run result` and its schema-coverage hints: what counts as a skipped or
// LLM-executed rule, how names are listed, where the definition id comes
// from, and that hints never touch standard output or the exit code.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/group_fixture.h"
#include "cli/run/run.h"
#include "fake_platform.h"
#include "json/json.h"

namespace ks::test {
namespace {

// Checks the hints at two levels. The first tests feed result bodies to the hint writer, with a
// callback that supplies the definition id and counts its calls, or call the name and collection
// helpers directly. The later ones run the whole command against a fake platform and look at which
// stream each text lands on and which requests were made. The id is asked for only when there is
// something to report, so the lookup count matters as much as the text.
const std::string kDash = "\xE2\x80\x94";
// The closing line used when no definition id is known; its angle-bracket words are printed
// literally.
const std::string kFixedCheck =
    "  Run `ks workflow check-schemas <definition_id>` to see which (`ks run inspect <run_id>` gives the workflow "
    "id).\n";

// Builds one rule entry by plain concatenation, so arguments must need no JSON escaping. An empty
// `by` leaves executed_by out: rule("b", "FAILED") gives {"rule_name":"b","status":"FAILED"}.
std::string rule(const std::string& name, const std::string& status, const std::string& by = "") {
  std::string s = R"({"rule_name":")" + name + R"(","status":")" + status + "\"";
  if (!by.empty()) s += R"(,"executed_by":")" + by + "\"";
  return s + "}";
}

struct Hints {
  std::string text;
  // Times the definition id was asked for; in the real command each one costs a request.
  int lookups = 0;
};
Hints hintsFor(const std::string& body, const std::string& id = "wf-1") {
  Hints h;
  std::ostringstream out;
  cli::writeRunResultHints(out, body, [&] {
    ++h.lookups;
    return id;
  });
  h.text = out.str();
  return h;
}

// Passed and failed rules are no cause for a hint. Malformed data is passed over silently: a
// validation that is an object instead of an array, a name that is a number, a null status, or an
// entry that is a bare string.
TEST(RunResultHints, NothingToSayMeansNoOutputAndNoLookup) {
  for (std::string body : {std::string(""), std::string("not json"), std::string(R"({"status":"DONE"})"),
                           "{\"validation\":[" + rule("a", "passed", "code") + "," + rule("b", "FAILED") + "]}",
                           std::string(R"({"validation":{"rule_name":"a","status":"skipped"}})"),
                           std::string(R"({"validation":[{"rule_name":1,"status":"skipped"},)"
                                       R"({"rule_name":"x","status":null}, "skipped"]})")}) {
    Hints h = hintsFor(body);
    EXPECT_EQ(h.text, "") << body;
    EXPECT_EQ(h.lookups, 0) << body;
  }
}

TEST(RunResultHints, BlockNamesSkippedAndLLMRulesFoundAtAnyDepth) {
  // Five rules at two depths. Status matches in any letter case, so zeta, alpha and the unnamed
  // rule make 3 of 5 skipped. Alpha is also marked LLM but counts only as skipped, which leaves
  // gamma as the 1 LLM rule.
  const std::string body = R"({"steps":[{"documents":[{"validation":[)" + rule("zeta", "SKIPPED") + "," +
                           rule("alpha", "skipped", "LLM") + "," + rule("gamma", "passed", "LLM") + "," +
                           rule("ok", "passed", "code") + R"(]}]}],"validation":[)" + rule("", "Skipped") + "]}";
  Hints h = hintsFor(body);
  // Both sections are printed, yet the id is fetched once.
  EXPECT_EQ(h.lookups, 1);
  // The unnamed rule sorts first, hence the list that opens with a bare comma.
  EXPECT_EQ(h.text,
            "\nSchema coverage hints:\n"
            "  3 of 5 rule(s) were SKIPPED " +
                kDash +
                " their input schema had no data on this run,\n"
                "  so the run completed without validating it: , alpha, zeta\n"
                "  1 rule(s) executed as an LLM rather than generated code. That is expected for\n"
                "  a deliberately LLM-backed rule, and a silent degradation if code generation\n"
                "  failed: gamma\n"
                "  Run `ks workflow check-schemas wf-1` to see which.\n");
}

TEST(RunResultHints, WithoutADefinitionIDTheFixedLineIsPrinted) {
  Hints h = hintsFor("{\"validation\":[" + rule("r", "passed", "llm") + "]}", "");
  // Compares only the tail, since the LLM section comes before it.
  EXPECT_EQ(h.text.substr(h.text.size() - kFixedCheck.size()), kFixedCheck) << h.text;
  EXPECT_EQ(h.text.find("SKIPPED"), std::string::npos);
}

TEST(RunResultHints, NamesAreSortedAndCutAfterFive) {
  auto outcomes = [](std::vector<std::string> names) {
    std::vector<cli::RuleOutcome> v;
    for (auto& n : names) v.push_back({n, "skipped", ""});
    return v;
  };
  // Sorting comes before the cut: "f" is given first but is the one left out. Exactly five names
  // get no "+1 more" suffix.
  EXPECT_EQ(cli::namesOf(outcomes({"f", "e", "d", "c", "b", "a"})), "a, b, c, d, e (+1 more)");
  EXPECT_EQ(cli::namesOf(outcomes({"e", "d", "c", "b", "a"})), "a, b, c, d, e");
  // Capitals sort before small letters, and repeated names are kept.
  EXPECT_EQ(cli::namesOf(outcomes({"b", "B", "b"})), "B, b, b");
  EXPECT_EQ(cli::namesOf({}), "");
}

TEST(RunResultHints, DuplicateKeysCountAsTheDecodedDocumentHoldsThem) {
  // The earlier "validation" is replaced by the later one when decoded.
  auto doc = json::parse("{\"validation\":[" + rule("gone", "skipped") + "],\"validation\":[" +
                         rule("kept", "skipped") + "]}");
  ASSERT_TRUE(doc.ok());
  auto found = cli::collectRuleOutcomes(*doc);
  // One outcome means "gone" was not counted; the ASSERT also guards the indexing below.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Name, "kept");
}

// Only the routes a test declares answer: the run lookup happens exactly
// when a test routes it.
class RunResultCommand : public GroupTest {
 protected:
  // Both words are put ahead of what a test passes, so ks({"r2"}) runs `run result r2`.
  RunResultCommand() : GroupTest("run", "result") {}
  void SetUp() override {
    GroupTest::SetUp();
    strict();
  }
};

TEST_F(RunResultCommand, ResultOnStdoutHintsOnStderrWithTheRunsDefinition) {
  const std::string result = "{\"validation\":[" + rule("r1", "skipped") + "]}";
  fake.on("GET", "/api/runs/run 1/result", json(200, result));
  // The outer definition_id is empty and the one inside data is wf-7; the hint has to name wf-7,
  // so an empty id does not end the search.
  fake.on("GET", "/api/runs/run 1", json(200, R"({"data":{"definition_id":"wf-7"},"definition_id":""})"));
  RunResult r = ks({"run 1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"status_code\": 200,\n  \"body\": {\n    \"validation\": [", 0), 0u) << r.out;
  EXPECT_EQ(r.err.rfind("\nSchema coverage hints:\n  1 of 1 rule(s) were SKIPPED", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("  Run `ks workflow check-schemas wf-7` to see which.\n"), std::string::npos) << r.err;
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The result is fetched first; the run is looked up only after its rules call for a hint.
  EXPECT_EQ(reqs[0].target, "/api/runs/run%201/result");
  EXPECT_EQ(reqs[1].target, "/api/runs/run%201");
}

TEST_F(RunResultCommand, AFailedRunLookupFallsBackToTheFixedLine) {
  fake.on("GET", "/api/runs/r2/result", json(200, "{\"validation\":[" + rule("r", "passed", "llm") + "]}"));
  // The failed reply does carry a definition_id, and the fixed line shows that it is not used.
  fake.on("GET", "/api/runs/r2", json(500, R"({"definition_id":"wf-1"})"));
  RunResult r = ks({"r2"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err.substr(r.err.size() - kFixedCheck.size()), kFixedCheck) << r.err;
  EXPECT_EQ(r.err.find("status_code"), std::string::npos) << "the lookup's failure stays silent";
}

TEST_F(RunResultCommand, PlainResultsMakeOneRequestAndFailuresPrintNoHints) {
  fake.on("GET", "/api/runs/r3/result", json(200, R"({"status":"DONE"})"));
  RunResult r = ks({"r3"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fake.count(), 1u);

  fake.clear();
  // The body holds a skipped rule that would earn a hint on success; with a 422 there is neither a
  // hint nor a run lookup.
  fake.on("GET", "/api/runs/r4/result", json(422, "{\"error\":\"bad\",\"validation\":[" + rule("x", "skipped") + "]}"));
  r = ks({"r4"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("{\n  \"status_code\": 422,", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("Schema coverage hints"), std::string::npos) << r.err;
  EXPECT_EQ(fake.count(), 1u);
}

}  // namespace
}  // namespace ks::test
