/*
 * Reads a workflow step as an MCP resource from a fake HTTP platform and checks the JSON that
 * comes back. A typical test registers replies for a few paths, leaves the rest to a fallback,
 * reads one step through the fixture, and then looks at current_state, the error and omission
 * lists and the completeness block. Replies must be registered before the read, since the read
 * sends its requests at once. The tests separate three outcomes for a child: loaded state, a
 * recorded error, and an omission that is not an error. The helpers that find items, ids and path
 * variables, and that shorten error lists, are also called directly.
 */
#include "mcp/resources/step_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "mcp/resources/resources.h"
#include "mcp/resources_fixture.h"

namespace ks::mcp {
namespace {

using test::json;
using Value = ks::json::Value;

class StepResourceTest : public test::McpStoreTest {
 protected:
  // The base SetUp comes first because it creates the environment that store() later takes. The
  // fallback answers "{}" for every path a test did not register, so those reads succeed but offer
  // no items, and only the registered replies can produce children or errors.
  void SetUp() override {
    McpStoreTest::SetUp();
    login();
    fake.fallback([](const test::Recorded&) { return json(200, "{}"); });
  }
  // A failed read is recorded as a test failure here and yields a null Value, so tests that expect
  // the whole read to fail call readWorkflowStepResource themselves.
  Value step(int n, const std::string& id = "wf") {
    auto r = readWorkflowStepResource(store(), id, n);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Value();
  }
  // A null list becomes an empty vector, and an element that is not a string becomes "?" instead
  // of being dropped, so a wrong element type shows up in the comparison.
  static std::vector<std::string> strings(const Value* list) {
    std::vector<std::string> out;
    if (list)
      for (const auto& v : list->items()) out.push_back(v.isString() ? std::string(v.str()) : "?");
    return out;
  }
  // Counts by prefix, so a request for the path itself and requests for anything beneath it both
  // count: "/api/views/v1" also matches "/api/views/v1/builds".
  size_t requestsTo(const std::string& prefix) const {
    auto all = paths();
    return std::count_if(all.begin(), all.end(), [&](const std::string& p) { return p.rfind(prefix, 0) == 0; });
  }
};

TEST_F(StepResourceTest, FailedParentListIsMissingAndItsChildrenAreOmitted) {
  fake.on("GET", "/api/workflows/wf/schemas", json(500, R"({"detail":"down"})"));
  Value r = step(1);
  // A failed list read leaves no key behind in current_state; its trace is in "missing" and in the
  // error list.
  EXPECT_FALSE(r.find("current_state")->has("step1.schema.list"));
  const Value& c = *r.find("completeness");
  EXPECT_EQ(strings(c.find("missing")), std::vector<std::string>{"step1.schema.list"});
  // This status is for a failed parent list. When only a child read fails, the status is
  // "partial_with_read_errors", as a later test shows.
  EXPECT_EQ(c.getString("status"), "partial_with_missing_state");
  EXPECT_EQ(r.getString("state_status"), "partial_with_errors");
  const Value& errors = *r.find("state_read_errors");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.items()[0].getString("operation"), "step1.schema.list");
  EXPECT_EQ(errors.items()[0].getString("endpoint"), "/api/workflows/wf/schemas");
  // Only the start of the message is compared, because the text after it comes from the reply.
  EXPECT_EQ(errors.items()[0].getString("error").rfind("platform returned HTTP 500: ", 0), 0u);
  int parentMissing = 0;
  for (const auto& o : r.find("state_child_read_omissions")->items())
    if (o.getString("reason") == "parent_state_not_loaded" && o.getString("parent_key") == "step1.schema.list")
      ++parentMissing;
  // A schema has two child reads, the get and the suggested fields, and each is listed as an
  // omission of its own when the schema list could not be loaded.
  EXPECT_EQ(parentMissing, 2);
  // The gateway keys survive, its placeholders are replaced.
  EXPECT_EQ(r.find("step_number")->asInt(), 1);
  EXPECT_EQ(r.getString("resource_uri"), "kestrova://workflow/wf/step/1-data-model-inputs");
  EXPECT_EQ(c.getString("child_state_scope"), "best_effort_from_list_responses");
  EXPECT_EQ(c.find("state_read_error_count")->asInt(), 1);
}

TEST_F(StepResourceTest, ViewsWithAndWithoutIdsAndTheAuthServiceRead) {
  fake.on("GET", "/api/views/", json(200, R"({"views":[{"id":"v1"},{"name":"no id"}]})"));
  // The id contains a space so that the escaping in queries becomes visible: "w f" must arrive as
  // "w+f".
  Value r = step(7, "w f");
  // Five reads for v1: the view itself, its builds, its latest build, its preview metadata and its
  // releases.
  EXPECT_EQ(requestsTo("/api/views/v1"), 5u);
  const Value& state = *r.find("current_state");
  for (const char* key : {"step7.view.get.v1", "step7.view.builds.v1", "step7.view.latest_build.v1",
                          "step7.view.preview_metadata.v1", "step7.view.releases.v1"})
    EXPECT_TRUE(state.has(key)) << key;
  const Value& omissions = *r.find("state_child_read_omissions");
  // The view without an id loses the same five reads, giving one omission for each child operation
  // and not one for the item.
  ASSERT_EQ(omissions.size(), 5u);
  for (const auto& o : omissions.items()) {
    EXPECT_EQ(o.getString("reason"), "child_id_not_found");
    EXPECT_EQ(o.find("source_item")->getString("name"), "no id");
    EXPECT_EQ(o.find("id_keys")->size(), 2u);
  }
  // Omissions caused by a missing id do not lower the status, and with no errors the
  // state_read_errors key is left out altogether.
  EXPECT_EQ(r.getString("state_status"), "api_backed");
  EXPECT_FALSE(r.has("state_read_errors"));
  EXPECT_EQ(r.find("completeness")->getString("status"), "top_level_state_loaded");
  // The share list goes to the auth service's base, its query value escaped.
  bool sawShare = false;
  for (const auto& req : fake.requests())
    if (req.path == "/auth/tokens/user-share") {
      sawShare = true;
      EXPECT_EQ(req.query, "definition_id=w+f");
    }
  EXPECT_TRUE(sawShare);
  EXPECT_TRUE(state.has("step7.share.list"));
  // Source endpoints are relative to the base of the service they belong to, so the share list
  // appears without the "/auth" prefix that the fake saw in the request path.
  auto endpoints = strings(r.find("source_endpoints"));
  EXPECT_NE(std::find(endpoints.begin(), endpoints.end(), "/tokens/user-share?definition_id=w+f"), endpoints.end());
  EXPECT_NE(std::find(endpoints.begin(), endpoints.end(), "/api/views/?definition_id=w+f"), endpoints.end());
}

TEST(StateItems, ContainersNestAndOnlyObjectsAndTextIdsCount) {
  auto v = ks::json::parse(R"({"data":{"items":[{"id":"a"},3,{"id":7}]},"views":[{"id":"b"}],"other":[{"id":"x"}]})");
  auto items = stateItems(*v);
  // The three items are {"id":"a"} and {"id":7} from data.items, then {"id":"b"} from views. The
  // number 3 is skipped because it is not an object, and "other" is not a container that is
  // searched.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(firstStringField(*items[0], {"id"}), "a");
  // The item with id 7 still counts as an item, but a number is not a text id, so the lookup
  // returns an empty string.
  EXPECT_EQ(firstStringField(*items[1], {"id", "schema_id"}), "");
  EXPECT_EQ(firstStringField(*items[2], {"id"}), "b");
  // A top-level array is its own item list. The string and the null are dropped, and the
  // surrounding blanks are trimmed from " s1 ".
  auto bare = ks::json::parse(R"([{"schema_id":"  s1 "},"x",null])");
  ASSERT_EQ(stateItems(*bare).size(), 1u);
  EXPECT_EQ(firstStringField(*stateItems(*bare)[0], {"id", "schema_id"}), "s1");
  EXPECT_TRUE(stateItems(Value("text")).empty());
  // Variables are taken from the path and the query alike, in order, and a brace that is never
  // closed runs to the end of the text, which gives "z".
  EXPECT_EQ(pathVariables("/a/{x}/b?q={y}&r={z"), (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(StepResourceTest, NotFoundChildIsAnOmissionOnlyForPostmanCollections) {
  fake.on("GET", "/api/workflows/wf/postman/collections", json(200, R"({"collections":[{"uid":"c1"}]})"));
  fake.on("GET", "/api/workflows/wf/postman/collections/c1/details", json(404, R"({"detail":"gone"})"));
  // The collection carries its id under "uid", so c1 being found shows that this key is accepted
  // for collections.
  Value five = step(5);
  ASSERT_EQ(five.find("state_child_read_omissions")->size(), 1u);
  const Value& o = five.find("state_child_read_omissions")->items()[0];
  EXPECT_EQ(o.getString("reason"), "child_not_found");
  EXPECT_EQ(o.getString("child_id"), "c1");
  EXPECT_EQ(o.getString("endpoint"), "/api/workflows/wf/postman/collections/c1/details");
  // A 404 for a collection's details counts as an omission, so the state still ranks as fully
  // backed by the API.
  EXPECT_EQ(five.getString("state_status"), "api_backed");

  // The same 404 on a schema is a read error. Only that child is lost: the suggested fields of s1
  // are still read, answered by the fallback.
  fake.on("GET", "/api/workflows/wf/schemas", json(200, R"([{"id":"s1"}])"));
  fake.on("GET", "/api/workflows/wf/schemas/s1", json(404, "{}"));
  Value one = step(1);
  const Value& errors = *one.find("state_read_errors");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.items()[0].getString("error"), "PlatformNotFound: /api/workflows/wf/schemas/s1 returned HTTP 404");
  EXPECT_EQ(one.find("completeness")->getString("status"), "partial_with_read_errors");
  EXPECT_TRUE(one.find("current_state")->has("step1.schema.suggested_fields.s1"));
}

TEST_F(StepResourceTest, SummariesKeepTenRecordsAndCountTheRest) {
  std::string list = "[";
  // Builds the ids s0 to s11, with a comma before every element but the first.
  for (int i = 0; i < 12; ++i) list += std::string(i ? "," : "") + R"({"id":"s)" + std::to_string(i) + "\"}";
  list += "]";
  fake.on("GET", "/api/workflows/wf/schemas", json(200, list));
  // Replaces the fallback from SetUp, so the suggested fields of all 12 schemas fail while their
  // gets succeed, making exactly 12 errors.
  fake.fallback([](const test::Recorded& r) {
    return r.path.find("/suggested-fields") != std::string::npos ? json(502, "bad") : json(200, "{}");
  });
  Value r = step(1);
  const Value& c = *r.find("completeness");
  EXPECT_EQ(c.find("state_read_error_count")->asInt(), 12);
  const Value& summary = *c.find("state_read_error_summary");
  // Ten errors are kept and an eleventh record holds the rest: 12 - 10 = 2 remaining. The full
  // list in state_read_errors is not shortened.
  ASSERT_EQ(summary.size(), 11u);
  EXPECT_EQ(summary.items()[10].find("remaining_errors")->asInt(), 2);
  EXPECT_EQ(r.find("state_read_errors")->size(), 12u);
  // With no omissions the summary key is present and null, not absent.
  EXPECT_TRUE(c.find("child_read_omission_summary")->isNull());

  // The shortening does not depend on the shape of the records; plain strings give the same 10 +
  // 1.
  std::vector<Value> omissions(12, Value("o"));
  Value compact = compactStateErrors(omissions);
  EXPECT_EQ(compact.size(), 11u);
  EXPECT_EQ(compact.items()[10].find("remaining_errors")->asInt(), 2);
}

TEST_F(StepResourceTest, EmptyRepliesAndWrongShapesAreKeptNotFatal) {
  fake.on("GET", "/api/workflows/wf/schemas", test::Reply{204, "", "application/json", {}});
  fake.on("GET", "/api/workflows/wf/data-sources", test::Reply{200, "not json", "text/plain", {}});
  fake.on("GET", "/api/workflows/wf/graphql-endpoints", json(200, R"({"data":"nope","items":42})"));
  Value r = step(1);
  const Value& state = *r.find("current_state");
  // A reply without a body is kept as an object with its status code and empty text, so the
  // operation still has a state entry.
  EXPECT_EQ(encode(*state.find("step1.schema.list")), "{\n  \"status_code\": 204,\n  \"text\": \"\"\n}\n");
  EXPECT_EQ(state.find("step1.data_source.list")->getString("text"), "not json");
  EXPECT_EQ(r.getString("state_status"), "api_backed");
  // "data" and "items" are present but hold a string and a number, so no items are found. Without
  // items there is no child to omit, and the key is left out.
  EXPECT_FALSE(r.has("state_child_read_omissions"));
}

TEST_F(StepResourceTest, HostileChildIdsStayInsideTheirSegment) {
  // ".." has no character that escaping would change, and as a path segment it means the parent
  // folder, so it is refused. In the other two ids the "/" and "?" are percent-encoded and the id
  // stays one segment.
  fake.on("GET", "/api/workflows/wf/data-sources", json(200, R"([{"id":".."},{"id":"a/../../x"},{"id":"q?x=1"}])"));
  Value r = step(1);
  const Value& errors = *r.find("state_read_errors");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.items()[0].getString("operation"), "step1.data_source.get");
  EXPECT_EQ(errors.items()[0].getString("error"), "invalid path segment \"..\"");
  // The refusal comes before a URL is built, so this error has no endpoint to report.
  EXPECT_FALSE(errors.items()[0].has("endpoint"));
  auto all = paths();
  EXPECT_NE(std::find(all.begin(), all.end(), "/api/workflows/wf/data-sources/a%2F..%2F..%2Fx"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "/api/workflows/wf/data-sources/q%3Fx=1"), all.end());
  // The key in current_state uses the id as the platform gave it, not its encoded form.
  EXPECT_TRUE(r.find("current_state")->has("step1.data_source.get.a/../../x"));
}

TEST_F(StepResourceTest, ProfileAndStepFaultsFailTheWholeResource) {
  auto bad = readWorkflowStepResource(store(), "wf", 8);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "step must be between 1 and 7");
  // Overwrites the profile from SetUp with one that has a base URL but no token.
  writeProfile(R"({"base_url":")" + fake.url() + R"("})");
  auto missing = readWorkflowStepResource(store(), "wf", 2);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("ProfileMissing: profile \"dev\" is not configured (missing token)", 0), 0u)
      << missing.error().message();
  // Both failures, the step out of range and the incomplete profile, are found before any request
  // is sent.
  EXPECT_EQ(fake.count(), 0u);
}

// A child that is slow or failing costs only its own read.
TEST_F(StepResourceTest, SlowAndBrokenChildrenDoNotHoldBackTheOthers) {
  fake.on("GET", "/api/workflows/wf/schemas", json(200, R"([{"id":"slow"},{"id":"ok"}])"));
  fake.on("GET", "/api/workflows/wf/schemas/slow", [](const test::Recorded&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return json(200, R"({"slow":true})");
  });
  fake.on("GET", "/api/workflows/wf/data-sources", json(200, R"([{"id":"d1"}])"));
  fake.on("GET", "/api/workflows/wf/data-sources/d1", test::Reply{503, "<html>busy</html>", "text/html", {}});
  auto start = std::chrono::steady_clock::now();
  Value r = step(1);
  auto took = std::chrono::steady_clock::now() - start;
  // The bound is generous on purpose: the only delay is 300 ms, so this catches a stalled read but
  // does not prove that the reads overlap.
  EXPECT_LT(took, std::chrono::seconds(5));
  const Value& state = *r.find("current_state");
  EXPECT_TRUE(state.has("step1.schema.get.slow"));
  EXPECT_TRUE(state.has("step1.schema.get.ok"));
  EXPECT_TRUE(state.has("step1.graphql.endpoint.list"));
  const Value& errors = *r.find("state_read_errors");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.items()[0].getString("operation"), "step1.data_source.get");
}

// A redirect to another host never carries the profile's bearer token.
TEST_F(StepResourceTest, RedirectedChildReadsKeepTheTokenAtHome) {
  test::FakePlatform other;
  other.fallback([](const test::Recorded&) { return json(200, R"({"moved":true})"); });
  fake.on("GET", "/api/workflows/wf/data-sources", json(200, R"([{"id":"d1"}])"));
  fake.on("GET", "/api/workflows/wf/data-sources/d1",
          test::Reply{302, "", "text/plain", {{"Location", other.url() + "/elsewhere"}}});
  Value r = step(1);
  // Checked with ASSERT because last() below needs a recorded request; it also shows that the
  // redirect was followed exactly once.
  ASSERT_EQ(other.count(), 1u);
  EXPECT_FALSE(other.last().has("authorization"));
  // The body from the redirect's target becomes the child's state under the original operation
  // key.
  EXPECT_TRUE(r.find("current_state")->find("step1.data_source.get.d1")->find("moved")->boolean());
}

}  // namespace
}  // namespace ks::mcp
