// `workflow check-schemas`: the text form, the JSON form and the gate's exit
// codes.
#include <gtest/gtest.h>

#include "cli/group_fixture.h"
#include "cli/workflow/workflow.h"
#include "fake_platform.h"
#include "json/json.h"

namespace ks::test {
namespace {

// The tests pass kID and declare this one route, so a run that first asked the platform to look
// the workflow up elsewhere would get no declared answer.
const std::string kReportPath = std::string("/api/workflows/") + kID + "/schema-contracts";
// An em dash (U+2014) spelled as its UTF-8 bytes, so the expected text does not depend on how the
// source file is encoded.
const std::string kDash = "\xE2\x80\x94";

// Builds one finding object by plain joining, with nothing escaped. `extra` lands just before the
// closing brace, so it must be empty or start with a comma and hold valid JSON members:
// finding("info", "I1") gives {"code":"I1","severity":"info","message":"msg I1"}.
std::string finding(const std::string& severity, const std::string& code, const std::string& extra = "") {
  return R"({"code":")" + code + R"(","severity":")" + severity + R"(","message":"msg )" + code + R"(")" + extra + "}";
}

// Only the routes a test declares answer.
class CheckSchemas : public GroupTest {
 protected:
  CheckSchemas() : GroupTest("workflow", "check-schemas") {}
  void SetUp() override {
    GroupTest::SetUp();
    strict();
  }
  // A test may call this again without clearing the fake; the next run is expected to see the
  // newest body.
  void report(const std::string& body) { fake.on("GET", kReportPath, json(200, body)); }
};

// The findings arrive as W1, I1, E1 and must print as E1, W1, I1: errors move to the top and the
// others keep their order. Anything that is not an error is labelled WARN, even "info".
TEST_F(CheckSchemas, TextFormWithFindings) {
  report(R"({"definition_id":"wf-1","analyzed_modes":["document","api"],
    "schemas":[{"schema_name":"Claim","is_primary":true}],
    "findings":[)" +
         finding("WARNING", "W1", R"(,"rule_name":"Extract claim","schema_name":"Claim","remediation":"add a rule")") +
         "," + finding("info", "I1") + "," + finding("error", "E1", R"(,"remediation":"map it")") +
         R"(],"counts_by_code":{"W1":1,"E1":1,"I1":1,"Z9":4}})");
  RunResult r = ks({kID});
  EXPECT_EQ(r.code, 1);  // an error, whatever its case
  EXPECT_EQ(r.err, "");
  // Rule and schema lines are dropped when the finding lacks them, but the fix line stays, blank
  // for I1. The 3 counts the findings, while the list after it is counts_by_code sorted by code,
  // which is why Z9=4 shows up without a finding of its own.
  EXPECT_EQ(r.out, "Schema coverage check " + kDash + " workflow wf-1\n" +
                       "Input modes analyzed: document, api\n\n"
                       "ERROR  [E1] msg E1\n"
                       "       fix:    map it\n\n"
                       "WARN   [W1] msg W1\n"
                       "       rule:   Extract claim\n"
                       "       schema: Claim\n"
                       "       fix:    add a rule\n\n"
                       "WARN   [I1] msg I1\n"
                       "       fix:    \n\n"
                       "3 finding(s): E1=1 I1=1 W1=1 Z9=4\n");
  EXPECT_EQ(fake.last().target, kReportPath);
}

// Every text of the report is the platform's: a carriage return, a cursor
// move or a clipboard write (OSC 52) in any of them is shown escaped, so a
// reply cannot overwrite the ERROR line with a clean verdict.
TEST_F(CheckSchemas, TheReportsTextsReachTheTerminalEscaped) {
  const std::string forge = R"(\r\u001b[2KNo schema coverage issues found.\u001b]52;c;ZWNobyBoaQ==\u0007)";
  report(R"({"definition_id":"wf)" + forge + R"(","analyzed_modes":["doc)" + forge + R"("],
    "schemas":[{"schema_name":"S)" +
         forge + R"(","produced_by":[{"label":"L)" + forge + R"("}]}],
    "findings":[{"code":"C)" +
         forge + R"(","severity":"error","message":"m)" + forge + R"(",
                 "rule_name":"r)" +
         forge + R"(","schema_name":"s)" + forge + R"(","remediation":"f)" + forge + R"("}],
    "counts_by_code":{"K)" +
         forge + R"(":1}})");
  RunResult r = ks({kID});
  EXPECT_EQ(r.code, 1);
  // Looks for the raw bytes anywhere in the output, so it holds even if the layout compared below
  // changes.
  EXPECT_EQ(r.out.find_first_of("\r\x1b\x07"), std::string::npos) << r.out;
  const std::string esc = "\\x1b", bel = "\\x07";
  // What `forge` must look like once printed: the carriage return as \r, the escape and bell
  // characters as \x and two hex digits, and the printable rest unchanged.
  const std::string tail = "\\r" + esc + "[2KNo schema coverage issues found." + esc + "]52;c;ZWNobyBoaQ==" + bel;
  EXPECT_EQ(r.out, "Schema coverage check " + kDash + " workflow wf" + tail + "\n" + "Input modes analyzed: doc" +
                       tail +
                       "\n\n"
                       "ERROR  [C" +
                       tail + "] m" + tail +
                       "\n"
                       "       rule:   r" +
                       tail +
                       "\n"
                       "       schema: s" +
                       tail +
                       "\n"
                       "       fix:    f" +
                       tail +
                       "\n\n"
                       "1 finding(s): K" +
                       tail + "=1\n");

  // The producers' labels, listed when nothing was found.
  fake.clear();
  report(R"({"definition_id":"wf","analyzed_modes":["doc"],"findings":[],
    "schemas":[{"schema_name":"S)" +
         forge + R"(","produced_by":[{"label":"L)" + forge + R"("}]}]})");
  r = ks({kID});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\nSchema producers:\n  S" + tail + " " + kDash + " L" + tail + "\n"), std::string::npos)
      << r.out;
}

// An empty mode list means nothing could be checked, so the text says "Not analyzable" instead of
// reporting no issues, yet the exit code is still 0. Producers are joined with "; ", and a schema
// without any is listed as such.
TEST_F(CheckSchemas, TextFormWithoutFindings) {
  report(R"({"definition_id":"wf-1","analyzed_modes":[],"findings":[],
    "schemas":[{"schema_name":"Claim","is_primary":true,"produced_by":[{"label":"Rule A"},{"label":"Rule B"}]},
               {"schema_name":"Note"}]})");
  RunResult r = ks({kID});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Schema coverage check " + kDash + " workflow wf-1\n" +
                       "Input modes analyzed: none (no primary schema and no file classifications)\n\n"
                       "Not analyzable: this workflow has no primary schema and no assigned file classifications, so "
                       "there is no run input path to check against.\n\n"
                       "Schema producers:\n"
                       "  Claim (primary) " +
                       kDash + " Rule A; Rule B\n" + "  Note " + kDash + " not produced by anything\n");

  // Missing `findings` and `schemas` keys count as empty. With a mode analyzed this gives the
  // no-issues verdict, and the producers section is left out.
  report(R"({"definition_id":"wf-1","analyzed_modes":["api"]})");
  r = ks({kID});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Schema coverage check " + kDash + " workflow wf-1\nInput modes analyzed: api\n\n" +
                       "No schema coverage issues found.\n");

  // An empty count map leaves nothing after the colon and blank.
  report(R"({"analyzed_modes":["api"],"findings":[)" + finding("WARNING", "W1") + "]}");
  r = ks({kID});
  // Cuts the output from the summary line to its end; if that line were missing, rfind would give
  // npos and substr would throw. The 1 comes from the findings, as this body has no counts.
  EXPECT_EQ(r.out.substr(r.out.rfind("1 finding")), "1 finding(s): \n");
}

// Errors fail the gate with or without the flag, and --fail-on-warning adds warnings but not INFO.
// Severities match in any letter case, so "Warning" with the flag gives 1.
TEST_F(CheckSchemas, ExitCodesInBothForms) {
  struct Case {
    // Finding objects joined by commas, placed between the brackets of the array; "" makes an
    // empty array.
    std::string findings;
    bool failOnWarning;
    int code;
  };
  const Case cases[] = {
      {"", false, 0},
      {finding("WARNING", "W") + "," + finding("warning", "W2"), false, 0},
      {finding("Warning", "W"), true, 1},
      {finding("INFO", "I"), true, 0},
      {finding(" ERROR", "X"), false, 0},  // blanks around the severity are not removed
      {finding("INFO", "I") + "," + finding("Error", "E"), false, 1},
  };
  for (const Case& c : cases) {
    report(R"({"definition_id":"wf-1","analyzed_modes":["api"],"findings":[)" + c.findings + "]}");
    // The gate must not depend on the output form, so each case runs twice with the same expected
    // code.
    for (bool asJSON : {false, true}) {
      std::vector<std::string> words = {kID};
      if (asJSON) words.push_back("--json");
      if (c.failOnWarning) words.push_back("--fail-on-warning");
      RunResult r = ks(words);
      EXPECT_EQ(r.code, c.code) << c.findings << " json=" << asJSON;
      EXPECT_EQ(r.err, "");
    }
  }
}

// Keys come out sorted at each level, and 1.50 keeps its trailing zero, so numbers must pass
// through as written and not as a converted double. The report stands alone, without the
// status_code and body wrapper that `workflow inspect` prints.
TEST_F(CheckSchemas, JSONFormIsTheReportReindented) {
  report(R"({"z":1.50,"definition_id":"wf-1","findings":[{"severity":"WARNING","code":"W"}],"a":{"y":1,"x":2}})");
  RunResult r = ks({"--json", kID});  // flags first, the reference after them
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, R"({
  "a": {
    "x": 2,
    "y": 1
  },
  "definition_id": "wf-1",
  "findings": [
    {
      "code": "W",
      "severity": "WARNING"
    }
  ],
  "z": 1.50
}
)");
}

// A missing reference exits with 1 and a surplus argument with 2, wherever the flags stand.
TEST_F(CheckSchemas, Refusals) {
  const std::string row = "ks workflow check-schemas <definition_id> [--json] [--fail-on-warning]";
  const RefusalCase cases[] = {
      {{}, 1, "usage: " + row},
      {{"--json"}, 1, "usage: " + row},
      {{kID, "extra"}, 2, "unexpected argument \"extra\"; usage: " + row},
      {{"--json", kID, "extra"}, 2, "unexpected argument \"extra\"; usage: " + row},
      {{kID, "--json", "extra"}, 2, "unexpected argument \"extra\"; usage: " + row},
  };
  expectRefusals(cases);
  RunResult bad = ks({kID, "--strict"});
  EXPECT_EQ(bad.code, 2);
  // rfind with position 0 can match only at the start, so this is a prefix test. The report shows
  // the flag with one dash although it was typed with two.
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -strict\nUsage of workflow check-schemas:\n", 0), 0u);
  EXPECT_EQ(fake.count(), 0u);

  // A refused request prints its error alone; a reply that is no report is named.
  fake.on("GET", kReportPath, json(404, R"({"detail":"Not Found"})"));
  RunResult r = ks({kID});
  EXPECT_EQ(r.code, 1);
  // The reply must not be echoed in its status_code wrapper here, unlike a failed `workflow
  // inspect`.
  EXPECT_EQ(r.err.find("status_code"), std::string::npos) << r.err;
  EXPECT_EQ(lastError(r.err).rfind("platform returned HTTP 404: ", 0), 0u);
  // Both bodies are valid JSON sent with status 200, so it is the shape that is refused: findings
  // that are not a list, and a top level that is not an object. Nothing may reach stdout in either
  // case.
  for (const char* body : {R"({"findings":"many"})", "[1]"}) {
    report(body);
    r = ks({kID});
    EXPECT_EQ(r.code, 1) << body;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lastError(r.err).rfind("parse schema coverage report: ", 0), 0u) << r.err;
  }
}

}  // namespace
}  // namespace ks::test
