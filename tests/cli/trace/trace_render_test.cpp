// The text forms of trace replies: the tree of a trace and the search
// summary, with their lenient decoding and their refusals.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/trace/trace.h"

namespace ks::test {
namespace {

// Passes reply bodies straight to the two trace renderers, with no HTTP between, and collects the
// exit code and both output streams. The helpers make new streams for each call, so a test can
// require that a success leaves the error stream empty and that a refusal leaves the output empty.
// Absent or blank fields are tolerated and show as UNKNOWN, zero or nothing, depending on the
// field, while a value of the wrong type is refused with a JSON error object.
struct Rendered {
  int code;
  std::string out, err;
};

Rendered tree(std::string_view body) {
  std::ostringstream out, err;
  int code = cli::renderTraceTree(out, err, body);
  return {code, out.str(), err.str()};
}

Rendered summary(std::string_view body) {
  std::ostringstream out, err;
  int code = cli::renderSearchSummary(out, err, body);
  return {code, out.str(), err.str()};
}

// The text is inserted without escaping, so it suits only messages free of quotes, backslashes and
// control characters.
std::string errorObject(const std::string& text) { return "{\n  \"error\": \"" + text + "\"\n}\n"; }

TEST(TraceTree, OutlinesWorkflowPhasesAndOperations) {
  // The body covers the fallbacks for names. A blank display name gives way to the plain name, and
  // a phase without a display name shows its phase_id. A null duration prints no time, while a
  // duration of 0 prints 0ms. A null phase still takes a line, and the unknown member "extra" is
  // ignored.
  Rendered r = tree(R"({
    "trace_id": "t1", "execution_id": "r1", "workflow_display_name": " Loan review ", "workflow_type": "policy",
    "overall_status": "SUCCEEDED", "processing_time_ms": 1200, "extra": {"ignored": [1, 2]},
    "phases": [
      {"phase_id": "extract", "phase_display_name": "Extract", "status": "SUCCEEDED", "duration_ms": 800,
       "operations": [
         {"operation_type": "llm", "operation_display_name": " ", "name": " invoice ", "status": "SUCCEEDED",
          "duration_ms": 640},
         {"operation_type": "", "name": "only-name", "status": " ", "duration_ms": null},
         {"duration_ms": 0}
       ]},
      {"phase_id": "decide", "status": "RUNNING"},
      null
    ]})");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Loan review [SUCCEEDED] 1200ms  (trace t1, run r1)\n"
            "  - Extract [SUCCEEDED] 800ms\n"
            "      - llm: invoice [SUCCEEDED] 640ms\n"
            "      - UNKNOWN: only-name [UNKNOWN]\n"
            "      - UNKNOWN [UNKNOWN] 0ms\n"
            "  - decide [RUNNING]\n"
            "  - UNKNOWN [UNKNOWN]\n");
}

TEST(TraceTree, HeaderOfAMinimalTrace) {
  // An execution id alone is enough for the body to count as a trace. The blank workflow type is
  // treated as missing, and the absent trace id leaves its place empty instead of showing UNKNOWN.
  Rendered r = tree(R"({"execution_id":"r9","workflow_type":"  "})");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "UNKNOWN [UNKNOWN]  (trace , run r9)\n");
}

TEST(TraceTree, Refusals) {
  struct Case {
    std::string body, error;
  };
  // The last two bodies decode without a fault but carry neither id, so they get the other
  // message, which points to the raw output. That includes null, whereas a list is refused as not
  // being an object.
  const Case cases[] = {
      {R"({"trace_id":"t","processing_time_ms":1.5})",
       "decode trace for tree render: processing_time_ms is not a whole number"},
      {R"({"trace_id":"t","phases":[{"operations":[{"duration_ms":"7"}]}]})",
       "decode trace for tree render: duration_ms is not a whole number"},
      {R"({"trace_id":7})", "decode trace for tree render: trace_id is not a string"},
      {R"({"trace_id":"t","phases":[1]})", "decode trace for tree render: phases holds an item that is not an object"},
      {R"({"trace_id":"t","phases":{}})", "decode trace for tree render: phases is not a list"},
      {"", "decode trace for tree render: unexpected end of JSON input"},
      {"[]", "decode trace for tree render: the reply is not a JSON object"},
      {R"({"detail":"x"})",
       "trace response was not a trace object; rerun without --output tree to inspect the raw body"},
      {"null", "trace response was not a trace object; rerun without --output tree to inspect the raw body"},
  };
  for (const Case& c : cases) {
    Rendered r = tree(c.body);
    EXPECT_EQ(r.code, 1) << c.body;
    // Some faults sit deep inside a phase, so no part of the outline may be written before they
    // have been found.
    EXPECT_EQ(r.out, "") << c.body;
    EXPECT_EQ(r.err, errorObject(c.error)) << c.body;
  }
}

TEST(TraceSearchSummary, ReportsCountsAndHits) {
  Rendered r = summary(R"({
    "query": "tenant \"id\"", "trace_id": "t1", "matched_steps": 2, "total_steps": 9,
    "step_counts": {"llm": 2, "llm:extract": 1, "code": 3, "Zeta": 1},
    "hits": [
      {"phase_id": "p1", "operation_span_id": "s1", "section_type": "output", "json_path": "$.a", "filename": " ",
       "score": 3, "highlights": ["the <em>tenant</em> id", "<em>x</em><em>y</em>"], "section_truncated": true},
      {"phase_id": "p2", "operation_span_id": "s2", "section_type": "", "json_path": "$.b", "filename": "doc.pdf",
       "segment_id": "seg-4", "score": 0.25},
      {"score": 12.96}
    ],
    "total": 3, "search_cost": {"opensearch_took_ms": 12, "api_took_ms": 40}})");
  EXPECT_EQ(r.code, 0) << r.err;
  // Step kinds are sorted by byte value, which puts "Zeta" before "code", and the kind with a
  // colon, "llm:extract", is left out. Scores get one decimal: 0.25 prints as 0.2, since it is an
  // exact tie that rounds to the even digit, and 12.96 as 13.0. The first hit's blank file name
  // gives way to its section type, and the third has neither and shows UNKNOWN. Each em tag
  // becomes two asterisks, so two adjoining highlights leave four in a row.
  EXPECT_EQ(r.out,
            "\"tenant \\\"id\\\"\" — 2/9 steps matched (trace t1)\n"
            "  Zeta: 1\n"
            "  code: 3\n"
            "  llm: 2\n"
            "  - output (output) phase=p1 span=s1 score=3.0\n"
            "      path: $.a\n"
            "      ... the **tenant** id ...\n"
            "      ... **x****y** ...\n"
            "      (section truncated at index time; match coverage may be partial)\n"
            "  - doc.pdf () phase=p2 span=s2 score=0.2\n"
            "      path: $.b  (segment seg-4)\n"
            "  - UNKNOWN () phase= span= score=13.0\n"
            "      path: \n"
            "3 hit(s) returned; 12ms opensearch / 40ms api\n");
}

// The step kinds are the reply's keys: a clear-screen or a carriage return
// there is shown, not obeyed.
TEST(TraceSearchSummary, StepKindsAreEscaped) {
  Rendered r =
      summary(R"({"query":"q","trace_id":"t1","matched_steps":1,"total_steps":2,"step_counts":{"k\u001b[2J\rok":1}})");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "\"q\" \u2014 1/2 steps matched (trace t1)\n  k\\x1b[2J\\rok: 1\n"
            "0 hit(s) returned; 0ms opensearch / 0ms api\n");
}

TEST(TraceSearchSummary, QuotesTheQueryOnceWithEscapes) {
  struct Case {
    std::string query, firstLine;
  };
  const Case cases[] = {
      {R"(say \"hi\"\tnow)", R"("say \"hi\"\tnow")"},
      {R"(a\\b\nc)", R"("a\\b\nc")"},
      {R"(bell\u0007)", R"("bell\a")"},
  };
  for (const Case& c : cases) {
    // The query is spliced in as it stands, so a new row must already be valid inside a JSON
    // string.
    Rendered r = summary(R"({"query":")" + c.query + R"(","trace_id":"t1","matched_steps":1,"total_steps":2})");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.firstLine + " — 1/2 steps matched (trace t1)") << c.query;
  }
}

TEST(TraceSearchSummary, Refusals) {
  struct Case {
    std::string body, error;
  };
  // Numbers in quotes are not converted, and a bad step count is named together with its key. The
  // last row has a query and a list of hits but no trace id, which is not enough to count as a
  // search result.
  const Case cases[] = {
      {"[1]", "decode search response for summary: the reply is not a JSON object"},
      {R"({"trace_id":"t","total":2.5})", "decode search response for summary: total is not a whole number"},
      {R"({"trace_id":"t","step_counts":{"llm":"2"}})",
       "decode search response for summary: step_counts.llm is not a whole number"},
      {R"({"trace_id":"t","hits":[{"score":"high"}]})", "decode search response for summary: score is not a number"},
      {R"({"trace_id":"t","hits":[{"highlights":[1]}]})",
       "decode search response for summary: highlights holds an item that is not a string"},
      {R"({"query":"q","hits":[]})",
       "search response was not a search result; rerun without --output summary to inspect the raw body"},
  };
  for (const Case& c : cases) {
    Rendered r = summary(c.body);
    EXPECT_EQ(r.code, 1) << c.body;
    EXPECT_EQ(r.out, "") << c.body;
    EXPECT_EQ(r.err, errorObject(c.error)) << c.body;
  }
}

}  // namespace
}  // namespace ks::test
