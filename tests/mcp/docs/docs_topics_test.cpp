/*
 * Checks the documentation topics a client can list and read: the order and flags of the
 * catalogue, which argument fault is reported first, and what summary, full and rulebook reads
 * return. The reading tests mostly go through read(), which parses a JSON argument text and passes
 * it on with one shared rulebook corpus and an environment. By default that environment has no
 * variables and / as its working folder, so no docs root is configured. The topic contents outlive
 * a call, so one test also checks that changing an answer leaves the next one as it was.
 */
#include "mcp/docs/docs_topics.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "mcp/core/errors.h"
#include "temp_dir.h"

namespace ks::mcp {
namespace {

using json::Value;

// The static holds the loaded corpus for the rest of the process, so the raw pointer stays valid
// and the bundle is verified only on the first call.
const RulebookCorpus* builtIn() {
  static auto corpus = loadRulebookBundle(*builtinRulebookBundle());
  return corpus->get();
}

Value args(const std::string& text) { return *json::parse(text); }

// Warnings go to a local stream that is dropped on return, so tests using this helper see only the
// result.
Result<Value> read(const std::string& argsJSON, const Env& env = Env::fromMap({}, "/")) {
  std::ostringstream warnings;
  return docsReadTopicWithRulebook(builtIn(), args(argsJSON), env, warnings);
}

// Success gives "ok", so a case that wrongly passes shows up as a text mismatch and no error is
// read from a good result.
std::string errorOf(const std::string& argsJSON) {
  auto r = read(argsJSON);
  return r.ok() ? "ok" : r.error().message();
}

TEST(DocsTopics, CatalogueOrderAndContentModes) {
  auto topics = docsTopics();
  ASSERT_EQ(topics.size(), 19u);
  EXPECT_EQ(topics.front().ID, "platform.overview");
  EXPECT_EQ(topics.back().ID, "rfc.index");

  Value list = docsListTopicsWithRulebook(builtIn());
  EXPECT_EQ(*list.find("rulebook_counts")->find("normalized_entries")->asInt(), kRulebookEntryCount);
  EXPECT_EQ(*json::encodeCompact(*list.find("rulebook_scope_example")),
            R"({"detail":"summary","mode":"rulebook","scope":{"step":2},"topic_id":"builder.step2"})");
  int withRules = 0;
  for (const auto& t : list.find("topics")->items()) {
    bool rulebook = t.find("content_modes")->size() == 2;
    std::string id = t.getString("topic_id");
    // A prefix test with one exception: builder.step2 must offer rules, builder.steps shares the
    // prefix but must not, and outside the prefix only testing.zero_shot may.
    bool expected = id.rfind("builder.step", 0) == 0 ? id != "builder.steps" : id == "testing.zero_shot";
    EXPECT_EQ(rulebook, expected) << id;
    EXPECT_EQ(rulebook, *t.find("rule_count")->asInt() > 0) << id;
    withRules += rulebook;
  }
  // Seven step topics plus testing.zero_shot.
  EXPECT_EQ(withRules, 8);

  // Without a corpus the list is still given, with zero rules for each topic.
  Value bare = docsListTopicsWithRulebook(nullptr);
  for (const auto& t : bare.find("topics")->items()) EXPECT_EQ(*t.find("rule_count")->asInt(), 0);
}

// A null counts as a given value, not as an absent one, for both detail and scope. The case with
// step 9 also names an unknown topic, yet expects the scope error, so scope is checked before the
// topic is looked up.
TEST(DocsReadTopic, ArgumentFaultsInOrder) {
  struct Case {
    const char* args;
    const char* want;
  } cases[] = {
      {"{}", "topic_id is required"},
      {R"({"topic_id":"  "})", "topic_id must be a non-empty string"},
      {R"({"topic_id":"builder.ux","detail":null})", "detail must be a string"},
      {R"({"topic_id":"builder.ux","detail":3})", "detail must be a string"},
      {R"({"topic_id":"builder.ux","detail":"long"})", "detail must be summary or full"},
      {R"({"topic_id":"builder.ux","mode":"raw"})", "mode must be docs or rulebook"},
      {R"({"topic_id":"builder.ux","mode":"docs","scope":null})", "scope is valid only when mode=rulebook"},
      {R"({"topic_id":"Builder.UX","mode":"rulebook","scope":{"step":9}})",
       "scope.step must be an integer from 1 through 7"},
      {R"({"topic_id":"Builder.UX"})",
       "UnknownDocsTopic: Builder.UX is not a documented Kestrova topic. Call kestrova.docs.list_topics first and then "
       "kestrova.docs.read_topic with one of those topic_id values."},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.args), c.want) << c.args;

  auto noCorpus = docsReadTopicWithRulebook(nullptr, args(R"({"topic_id":"builder.step1","mode":"rulebook"})"),
                                            Env::fromMap({}, "/"), std::cerr);
  ASSERT_FALSE(noCorpus.ok());
  EXPECT_EQ(noCorpus.error().message(), "RulebookLoadError: verified rulebook snapshot is unavailable");
}

TEST(DocsReadTopic, SummaryAndFullDetail) {
  // The blanks and capitals are accepted, and the answer carries the normalised "full".
  auto ux = read(R"({"topic_id":"builder.ux","detail":"  FULL "})");
  ASSERT_TRUE(ux.ok()) << ux.error().message();
  EXPECT_EQ(ux->getString("detail"), "full");
  EXPECT_TRUE(ux->find("content")->has("field_review_protocol"));

  // With detail left out the answer is the summary form, which has contract and next where the
  // full form has content.
  auto auth = read(R"({"topic_id":"auth.profile"})");
  ASSERT_TRUE(auth.ok());
  EXPECT_EQ(auth->find("contract")->find("token_classes")->items()[0].getString("prefix"), "ksd_");
  EXPECT_TRUE(auth->has("next"));

  auto model = read(R"({"topic_id":"workflow.model","detail":"full"})");
  ASSERT_TRUE(model.ok());
  EXPECT_EQ(model->find("content")->size(), 2u);

  auto step3 = read(R"({"topic_id":"builder.step3","detail":"full"})");
  ASSERT_TRUE(step3.ok()) << step3.error().message();
  EXPECT_TRUE(step3->find("content")->isObject());

  auto cli = read(R"({"topic_id":"cli.boundary","detail":"full"})");
  ASSERT_TRUE(cli.ok());
  // These counts are literal, so a new command group or day-one step means changing them here.
  EXPECT_EQ(cli->find("content")->find("command_groups")->size(), 8u);
  EXPECT_EQ(cli->find("content")->find("day_one_flow")->size(), 9u);

  auto mcpB = read(R"({"topic_id":"mcp.boundary","detail":"full"})");
  ASSERT_TRUE(mcpB.ok());
  EXPECT_EQ(mcpB->find("content")->find("builder_steps")->size(), 7u);
}

TEST(DocsReadTopic, AnswersShareNothingACallerCanChange) {
  // The contents are built once; what one caller does to its answer must
  // not reach the next answer.
  struct Case {
    const char* args;
    const char* member;
  } cases[] = {
      {R"({"topic_id":"builder.step3","detail":"full"})", "content"},
      {R"({"topic_id":"builder.step7","detail":"full"})", "content"},
      {R"({"topic_id":"builder.ux","detail":"full"})", "content"},
      {R"({"topic_id":"builder.ux"})", "contract"},
      {R"({"topic_id":"auth.profile"})", "contract"},
      {R"({"topic_id":"auth.profile","detail":"full"})", "content"},
      {R"({"topic_id":"cli.boundary","detail":"full"})", "content"},
      {R"({"topic_id":"mcp.boundary","detail":"full"})", "content"},
  };
  for (const auto& c : cases) {
    auto first = read(c.args);
    ASSERT_TRUE(first.ok()) << c.args;
    // Encoded before the damage, because part points into first and the loop below alters that
    // answer in place.
    const std::string before = json::encode(*first).value();
    Value* part = first->find(c.member);
    ASSERT_NE(part, nullptr) << c.args;
    // Reaches one level below the part: arrays are emptied and objects gain a key, so nested
    // containers shared between answers would show as well as a shared outer object.
    for (auto& m : part->members()) {
      if (m.value.isArray()) m.value.items().clear();
      if (m.value.isObject()) m.value.set("changed", true);
    }
    part->set("changed", true);
    EXPECT_EQ(json::encode(*read(c.args)).value(), before) << c.args;
  }
}

TEST(DocsReadTopic, FullDetailFromDiskAndItsErrors) {
  auto docs = read(R"({"topic_id":"docs.ks_cli","detail":"full"})");
  ASSERT_FALSE(docs.ok());
  EXPECT_EQ(docs.error().message(),
            "Kestrova docs root not configured; set KS_CLI_DOCS_ROOT or run the CLI-installed MCP server");
  auto zs = read(R"({"topic_id":"testing.zero_shot","detail":"full"})");
  ASSERT_FALSE(zs.ok());
  EXPECT_EQ(zs.error().message(),
            "repo doc design-docs/ks-cli/VALUE_CHECKPOINT_CRITERIA.md not found; run from the repo checkout or "
            "install the bundled MCP docs");
  // The same read succeeds below once a variable names the page, so the failure here comes from
  // the page not being found.
  auto overview = read(R"({"topic_id":"platform.overview","detail":"full"})");
  ASSERT_FALSE(overview.ok());

  test::TempDir tmp;
  // The title "x" must not reach the text: only the body's "Playbook" is expected, without its
  // tags.
  std::string page = tmp.write("pb.html", "<html><head><title>x</title></head><body><h1>Playbook</h1></body></html>");
  auto found = read(R"({"topic_id":"platform.overview","detail":"full"})",
                    Env::fromMap({{"KS_PLATFORM_PLAYBOOK_PATH", page}}, "/"));
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(found->find("content")->getString("long_form_text"), "Playbook");
  EXPECT_EQ(found->find("content")->getString("format"), "readable_text_from_installed_playbook_html");
}

TEST(DocsReadTopic, RulebookModeGoesThroughTheQueries) {
  auto step2 = read(R"({"topic_id":"builder.step2","mode":"Rulebook","scope":{"step":2}})");
  ASSERT_TRUE(step2.ok()) << step2.error().message();
  EXPECT_EQ(step2->getString("mode"), "rulebook");
  EXPECT_GT(*step2->find("count")->asInt(), 0);
  // The mode alone is not enough for this topic: without a scope the query is refused instead of
  // returning all its rules.
  auto broad = read(R"({"topic_id":"testing.zero_shot","mode":"rulebook"})");
  ASSERT_FALSE(broad.ok());
  EXPECT_EQ(broad.error().as<ClassifiedError>()->Kind, "RulebookScopeTooBroad");
}

}  // namespace
}  // namespace ks::mcp
