/*
 * Covers the rulebook query from argument to answer: a JSON scope is parsed into an optional
 * RulebookScope, and readTopic applies that scope to one topic at summary or full detail. Most
 * topic tests share the built-in corpus, so they pin limits and shapes rather than exact match
 * counts. The window and byte-limit tests build small corpora by hand, where the numbers can be
 * worked out. Refusals are told apart by message and by whether the error carries a
 * ClassifiedError with its own data.
 */
#include "mcp/docs/rulebook_query.h"

#include <gtest/gtest.h>

#include "mcp/core/errors.h"

namespace ks::mcp {
namespace {

using json::Value;

// The corpus is loaded on the first call and kept in a static, so the returned reference outlives
// every test. The first dereference unwraps the load result, the second the pointer inside it.
const RulebookCorpus& builtIn() {
  static auto corpus = loadRulebookBundle(*builtinRulebookBundle());
  return **corpus;
}

// The scope text is pasted in unquoted, so a caller testing a JSON string must supply its own
// quotes, as the "\"step\"" case does.
Value scopeArgs(const std::string& scopeJSON) { return *json::parse("{\"scope\":" + scopeJSON + "}"); }

// Null means a plain error that has a message but no kind or data.
const ClassifiedError* kindOf(const Error& e) { return e.as<ClassifiedError>(); }

TEST(RulebookScope, ParsesTheFourKinds) {
  // Leaving the scope out succeeds with an empty optional, whereas an explicit null scope is
  // refused in the next test.
  auto none = parseRulebookScope(Value::object());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  auto rule = parseRulebookScope(scopeArgs(R"({"rule_id":"  step1-typed-fields "})"));
  ASSERT_TRUE(rule.ok());
  EXPECT_EQ((*rule)->Kind, "rule_id");
  EXPECT_EQ((*rule)->String, "step1-typed-fields");

  // The numeric value counts, not the spelling: 2.0 is accepted as step 2, while 2.5 is refused
  // below.
  for (const char* step : {"2", "2.0"}) {
    auto s = parseRulebookScope(scopeArgs(std::string(R"({"step":)") + step + "}"));
    ASSERT_TRUE(s.ok()) << step;
    EXPECT_EQ((*s)->Step, 2);
  }
  auto status = parseRulebookScope(scopeArgs(R"({"status":"design-only"})"));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)->String, "design-only");
}

TEST(RulebookScope, RefusesWithItsMessages) {
  const std::string closed = "scope must be a closed object containing exactly one of rule_id, step, tag, or status";
  const std::string step = "scope.step must be an integer from 1 through 7";
  // Two known keys get the same message as an empty object, but a single unknown key gets the list
  // of valid ones. Step takes no strings or booleans, and status is case-sensitive, so "Ready"
  // fails.
  struct Case {
    const char* scope;
    std::string want;
  } cases[] = {
      {"null", closed},
      {"{}", closed},
      {"\"step\"", closed},
      {"[1]", closed},
      {R"({"step":1,"tag":"views"})", closed},
      {R"({"rule":"x"})", "scope is closed; valid properties are rule_id, step, tag, and status"},
      {R"({"rule_id":"  "})", "scope.rule_id must be a non-empty string"},
      {R"({"rule_id":5})", "scope.rule_id must be a non-empty string"},
      {R"({"step":0})", step},
      {R"({"step":8})", step},
      {R"({"step":2.5})", step},
      {R"({"step":"2"})", step},
      {R"({"step":true})", step},
      {R"({"status":"Ready"})", "scope.status must be ready or design-only"},
  };
  for (const auto& c : cases) {
    auto r = parseRulebookScope(scopeArgs(c.scope));
    ASSERT_FALSE(r.ok()) << c.scope;
    EXPECT_EQ(r.error().message(), c.want) << c.scope;
    EXPECT_EQ(kindOf(r.error()), nullptr) << c.scope;
  }
  // A tag in the wrong case and one of the wrong type get the same classified answer. Its
  // message() puts the kind and a colon before the text, whereas the Message field checked further
  // down has no such prefix.
  for (const char* tag : {R"({"tag":"Views"})", R"({"tag":3})"}) {
    auto r = parseRulebookScope(scopeArgs(tag));
    ASSERT_FALSE(r.ok());
    ASSERT_NE(kindOf(r.error()), nullptr);
    EXPECT_EQ(r.error().message(),
              "UnknownRulebookTag: scope.tag must be one of: action, agent, binding, classification, data-trail, "
              "decision, determinism, extraction, intent, platform, policy, rules, schema, silent-failure, testing, "
              "views, workflow");
  }
}

TEST(RulebookTopicQuery, BroadSummaryIsRefusedAndNarrowsWithAScope) {
  const RulebookTopic zs{"testing.zero_shot", "Zero-shot value testing"};
  auto broad = readTopic(builtIn(), zs, "summary", std::nullopt);
  ASSERT_FALSE(broad.ok());
  const auto* c = kindOf(broad.error());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Kind, "RulebookScopeTooBroad");
  ASSERT_TRUE(c->Data.has_value());
  // More than 20 matches already breaks the entry limit, whatever the byte size. The exact count
  // is left open because it depends on the bundle.
  EXPECT_GT(*c->Data->find("matched_count")->asInt(), 20);
  EXPECT_EQ(*c->Data->find("entry_limit")->asInt(), 20);
  EXPECT_EQ(*c->Data->find("byte_limit")->asInt(), 16384);
  EXPECT_EQ(c->Data->find("refinement_fields")->size(), 4u);
  // rfind with position 0 is a prefix test. The count in the text must agree with matched_count in
  // the data, and the byte figure after it is not pinned.
  EXPECT_EQ(c->Message.rfind(
                "scope matched " + std::to_string(*c->Data->find("matched_count")->asInt()) + " entries and ", 0),
            0u);

  // The scope fields are kind, string and step. A step scope leaves the string empty, and the
  // other kinds pass 0 as the step.
  auto narrow = readTopic(builtIn(), zs, "summary", RulebookScope{"step", "", 2});
  ASSERT_TRUE(narrow.ok()) << narrow.error().message();
  EXPECT_GT(*narrow->find("count")->asInt(), 0);
  for (const auto& e : narrow->find("entries")->items()) {
    EXPECT_EQ(e.size(), 10u);
    bool hasStep2 = false;
    // An entry can belong to several steps, so one match in its list is enough.
    for (const auto& s : e.find("steps")->items()) hasStep2 |= *s.asInt() == 2;
    EXPECT_TRUE(hasStep2) << e.getString("ref");
  }
  EXPECT_EQ(narrow->getString("mode"), "rulebook");
  EXPECT_EQ(narrow->getString("detail"), "summary");
}

TEST(RulebookTopicQuery, FullDetailNeedsAnExactRuleOfTheTopic) {
  const RulebookTopic s1{"builder.step1", "Step 1 Data Model and Inputs"};
  auto full = readTopic(builtIn(), s1, "full", RulebookScope{"rule_id", "step1-typed-fields", 0});
  ASSERT_TRUE(full.ok());
  const Value* entry = full->find("entry");
  ASSERT_NE(entry, nullptr);
  // Member order is part of the answer's shape, so the first and last keys are checked by
  // position.
  EXPECT_EQ(entry->members().front().key, "ref");
  EXPECT_EQ(entry->members().back().key, "content_sha256");
  EXPECT_EQ(entry->size(), 15u);  // ready entry: no missing_runtime_capability

  // A step scope serves for a summary but is refused here, because full detail returns a single
  // entry and needs one exact ref.
  auto noRule = readTopic(builtIn(), s1, "full", RulebookScope{"step", "", 1});
  ASSERT_FALSE(noRule.ok());
  EXPECT_EQ(noRule.error().message(),
            "RulebookRuleRequired: rulebook full detail requires scope={\"rule_id\":\"<stable-ref>\"}");

  // A ref of another topic is unknown here, with refs of this topic nearby.
  auto other = readTopic(builtIn(), s1, "full", RulebookScope{"rule_id", "step4-assign-policies", 0});
  ASSERT_FALSE(other.ok());
  const auto* c = kindOf(other.error());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Message, "step4-assign-policies is not a rulebook ref mapped to builder.step1; exact stable refs only");
  for (const auto& r : c->Data->find("nearby_refs")->items()) EXPECT_EQ(r.str().rfind("step1-", 0), 0u);
  EXPECT_EQ(c->Data->find("nearby_refs")->size(), 5u);

  // A topic with no entries: empty summary, every rule unknown.
  const RulebookTopic none{"workflow.model", "Workflow object model"};
  // No matches without a scope is a success with count 0 and a real array. A rule_id that matches
  // nothing is an error even in summary detail, and its nearby_refs is then present but empty.
  auto empty = readTopic(builtIn(), none, "summary", std::nullopt);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty->find("count")->asInt(), 0);
  EXPECT_TRUE(empty->find("entries")->isArray());
  auto unknown = readTopic(builtIn(), none, "summary", RulebookScope{"rule_id", "x", 0});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(kindOf(unknown.error())->Data->find("nearby_refs")->size(), 0u);
}

TEST(RulebookTopicQuery, NearbyRefsWindow) {
  RulebookCorpus corpus;
  for (const char* r : {"a", "b", "c", "d", "e", "f", "g"}) {
    RulebookEntry e;
    e.ref = r;
    e.topics = std::vector<std::string>{"t"};
    corpus.entries.push_back(e);
  }
  // Each ref is one letter, so joining them checks the members and the order of the window in one
  // comparison.
  auto nearby = [&](const std::string& ref) {
    auto err = unknownRule(corpus, "t", ref);
    std::string out;
    for (const auto& v : err.as<ClassifiedError>()->Data->find("nearby_refs")->items()) out += v.str();
    return out;
  };
  // "fa" sorts between f and g, so the window of five is pushed back from the end to c through g.
  // "0" sorts before every ref and still gets five, a through e.
  EXPECT_EQ(nearby("fa"), "cdefg");
  EXPECT_EQ(nearby("ba"), "abcde");
  EXPECT_EQ(nearby("0"), "abcde");
}

TEST(RulebookTopicQuery, SummaryByteLimitCountsTheEncodedAnswer) {
  RulebookCorpus corpus;
  // Twenty entries sit exactly on the entry limit, so only the byte limit can refuse this corpus.
  // The statements alone come to 20 * 900 = 18000 bytes, over 16384.
  for (int i = 0; i < 20; i++) {
    RulebookEntry e;
    e.ref = "r" + std::to_string(100 + i);
    e.statement = std::string(900, 'x');
    e.topics = std::vector<std::string>{"t"};
    corpus.entries.push_back(e);
  }
  auto over = readTopic(corpus, {"t", "T"}, "summary", std::nullopt);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().as<ClassifiedError>()->Kind, "RulebookScopeTooBroad");
  // Now the statements take 20 * 500 = 10000 bytes, which leaves 6384 for keys, refs and
  // punctuation. Success also shows that a count of exactly 20 is allowed.
  for (auto& e : corpus.entries) e.statement = std::string(500, 'x');
  auto within = readTopic(corpus, {"t", "T"}, "summary", std::nullopt);
  ASSERT_TRUE(within.ok()) << within.error().message();
  EXPECT_EQ(*within->find("count")->asInt(), 20);
}

}  // namespace
}  // namespace ks::mcp
