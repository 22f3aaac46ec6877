/*
 * These tests drive ResolveWorkflowRef against a FakePlatform on the loopback address, which
 * answers the search POST with canned JSON and keeps the request for inspection. A canonical UUID
 * comes back as it is without a request, while other text is searched and the returned entries are
 * compared exactly with it. One hit gives a resolution, none or several give a WorkflowRefError,
 * and refused or undecodable replies give other errors. Two tests at the end of their groups build
 * the result types by hand and check their message and JSON forms.
 */
#include "base/uuid.h"
#include "platform/workflow_ref.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "platform/auth_error.h"

namespace ks::platform {
namespace {

constexpr const char* kSearchPath = "/api/dashboard/workflows";

// The member order matters: fake is listening before the constructor body asks for its URL, and
// env is declared before ctx, so the pointer stored in ctx.env outlives its holder.
class ResolveWorkflowRefTest : public ::testing::Test {
 protected:
  ResolveWorkflowRefTest() {
    profile.BaseURL = fake.url();
    profile.Token = "tok";
    profile.OrgID = "org-1";
    ctx.env = &env;
  }
  // Calling this again replaces the earlier answer, because FakePlatform keeps one exact route per
  // method and path.
  void reply(int status, std::string body) { fake.on("POST", kSearchPath, test::json(status, std::move(body))); }
  Result<WorkflowResolution> resolve(const std::string& ref) { return ResolveWorkflowRef(ctx, ref, profile); }

  test::FakePlatform fake;
  Env env = Env::fromMap({}, "/");
  config::Context ctx;
  config::Profile profile;
};

TEST_F(ResolveWorkflowRefTest, UUIDIsTakenUnverifiedWithoutARequest) {
  profile.Token.clear();  // not even validated
  // The blanks around the reference are trimmed but its upper case is kept, so Input and
  // DefinitionID are compared with the same upper-case text.
  auto r = resolve("  0F8FAD5B-D9CB-469F-A165-70867728950E ");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Input, "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(r->DefinitionID, "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(r->ResolvedBy, "unverified_definition_id");
  EXPECT_FALSE(r->Verified);
  EXPECT_EQ(r->OrgID, "org-1");
  EXPECT_EQ(r->Match, (WorkflowRefMatch{"0F8FAD5B-D9CB-469F-A165-70867728950E", "", "", ""}));
  // The empty token would fail validation for a name, so success with no request shows that the
  // UUID check comes before both the profile check and the search.
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ResolveWorkflowRefTest, OtherUUIDFormsAreSearched) {
  // An empty list makes each lookup fail as not found; the request count is what proves that the
  // text was searched.
  reply(200, R"({"data":[]})");
  // In turn: braces, no hyphens, a URN prefix, and the right length and hyphens but with a final
  // "g", which is no hex digit.
  for (const char* ref : {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5bd9cb469fa16570867728950e",
                          "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950g"}) {
    EXPECT_FALSE(IsCanonicalUUID(ref)) << ref;
    // This empties the request log but keeps the route, so the one reply set above serves all four
    // forms and the count starts from zero for each.
    fake.clear();
    EXPECT_FALSE(resolve(ref).ok());
    EXPECT_EQ(fake.count(), 1u) << ref;
  }
}

TEST_F(ResolveWorkflowRefTest, SearchRequest) {
  reply(200, R"({"data":[{"id":"wf-1","name":"Claims <intake>"}]})");
  auto r = resolve(" Claims <intake> ");
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto req = fake.last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, kSearchPath);
  EXPECT_EQ(req.body, R"({"limit":100,"search":"Claims \u003cintake\u003e"})");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("authorization"), "Bearer tok");
}

// One canned reply and the expected outcome. A null wantID selects the not-found checks, and
// wantBy is then not read.
struct MatchCase {
  const char* name;
  const char* ref;
  const char* reply;
  const char* wantID;  // nullptr: not found
  const char* wantBy;
};

class ResolveByReply : public ResolveWorkflowRefTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(ResolveByReply, Resolves) {
  const MatchCase& c = GetParam();
  reply(200, c.reply);
  auto r = resolve(c.ref);
  if (!c.wantID) {
    ASSERT_FALSE(r.ok());
    // An unreadable reply would fail too, so the error type and its Kind are checked to tell
    // "searched and found nothing" from "could not search".
    auto* e = r.error().as<WorkflowRefError>();
    ASSERT_NE(e, nullptr) << r.error().message();
    EXPECT_EQ(e->Kind, "not_found");
    EXPECT_EQ(e->Ref, c.ref);
    EXPECT_EQ(e->OrgID, "org-1");
    EXPECT_TRUE(e->Matches.empty());
    return;
  }
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->DefinitionID, c.wantID);
  EXPECT_EQ(r->ResolvedBy, c.wantBy);
  EXPECT_TRUE(r->Verified);
  EXPECT_EQ(r->OrgID, "org-1");
  EXPECT_EQ(r->Match.ID, c.wantID);
}

// Hits need exact equality. In by_name, "claims-x" contains the reference but is passed over for
// w2; in by_slug, "Claims" differs in case, so the slug decides. When id and name both equal the
// reference, as in "w1", ResolvedBy reports the id. A missing or null data member counts as an
// empty list, even if an entry elsewhere in the reply has a matching id.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveByReply,
    ::testing::Values(
        MatchCase{"by_name", "claims", R"({"data":[{"id":"w1","name":"claims-x"},{"id":"w2","name":"claims"}]})", "w2",
                  "name"},
        MatchCase{"by_slug", "claims", R"({"total":2,"data":[{"id":"w1","name":"Claims","slug":"claims"}]})", "w1",
                  "slug"},
        MatchCase{"id_wins_over_name_on_one_hit", "w1", R"({"data":[{"id":"w1","name":"w1"}]})", "w1", "id"},
        MatchCase{"null_fields_and_unknown_members", "s", R"({"data":[{"id":"w9","name":null,"slug":"s","x":[1]}]})",
                  "w9", "slug"},
        MatchCase{"case_differs", "claims", R"({"data":[{"id":"w1","name":"Claims","slug":"CLAIMS"}]})", nullptr,
                  nullptr},
        MatchCase{"branch_name_not_compared", "main", R"({"data":[{"id":"w1","name":"a","branch_name":"main"}]})",
                  nullptr, nullptr},
        MatchCase{"data_missing", "claims", R"({"items":[{"id":"claims"}]})", nullptr, nullptr},
        MatchCase{"data_null", "claims", R"({"data":null})", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The name of w1 and the slug of w3 both equal "claims", while w2 matches on nothing. An exact
// name therefore does not outrank an exact slug in another entry, and the two hits are reported
// instead of one being picked.
TEST_F(ResolveWorkflowRefTest, SeveralHitsAreAmbiguous) {
  reply(200, R"({"data":[{"id":"w1","name":"claims","branch_name":"main"},{"id":"w2","name":"other"},
                          {"id":"w3","name":"Claims v2","slug":"claims"}]})");
  auto r = resolve("claims");
  ASSERT_FALSE(r.ok());
  auto* e = r.error().as<WorkflowRefError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Kind, "ambiguous");
  ASSERT_EQ(e->Matches.size(), 2u);
  EXPECT_EQ(e->Matches[0].ID, "w1");
  EXPECT_EQ(e->Matches[1].ID, "w3");
  // The hits are listed in reply order, with fields the reply lacked shown as empty quotes, so the
  // user can choose an ID from the message alone.
  EXPECT_EQ(r.error().message(),
            "workflow reference \"claims\" is ambiguous in org implementation org-1; use one of these workflow IDs: "
            "w1 name=\"claims\" slug=\"\" branch=\"main\"; w3 name=\"Claims v2\" slug=\"claims\" branch=\"\"");
}

// A quote inside the reference is escaped in the message, and a Kind other than the known ones
// falls back to a general sentence.
TEST(WorkflowRefError, Texts) {
  WorkflowRefError e;
  e.Ref = "a\"b";
  e.OrgID = "org-9";
  e.Kind = "not_found";
  EXPECT_EQ(e.message(), "workflow \"a\\\"b\" was not found in org implementation org-9");
  e.Kind = "other";
  EXPECT_EQ(e.message(), "workflow reference \"a\\\"b\" could not be resolved");
}

TEST_F(ResolveWorkflowRefTest, FailuresBeforeAndAfterTheSearch) {
  // A blank reference, with the built-in English text.
  auto blank = resolve(" \t ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "workflow reference is required");

  // An incomplete profile is refused before any traffic.
  config::Profile noToken = profile;
  // Only the copy loses its token; the fixture's profile stays complete for the refused search
  // further down.
  noToken.Token.clear();
  auto invalid = ResolveWorkflowRef(ctx, "claims", noToken);
  ASSERT_FALSE(invalid.ok());
  // Comparing with Validate's own message keeps this test independent of that wording while
  // proving that the error is passed on unchanged.
  EXPECT_EQ(invalid.error().message(), noToken.Validate().message());
  EXPECT_EQ(fake.count(), 0u);

  // A refused search comes back as the client's AuthError.
  reply(401, R"({"detail":"expired"})");
  auto denied = resolve("claims");
  ASSERT_FALSE(denied.ok());
  EXPECT_TRUE(denied.error().is<AuthError>()) << denied.error().message();
}

// A reply with status 200 can still be unusable. Unlike a missing or null data member, one of the
// wrong type is an error, and the message names the place, such as data[0].id for a numeric id.
TEST_F(ResolveWorkflowRefTest, UndecodableRepliesAreReported) {
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "parse workflow search response: "},
      {"[]", "parse workflow search response: the reply is not a JSON object"},
      {R"({"data":{"id":"x"}})", "parse workflow search response: data is not a list"},
      {R"({"data":[{"id":7}]})", "parse workflow search response: data[0].id is not a string"},
      {R"({"data":["x"]})", "parse workflow search response: data[0] is not an object"},
  };
  for (const auto& [body, want] : cases) {
    fake.on("POST", kSearchPath, test::Reply{200, body, "application/json", {}});
    auto r = resolve("claims");
    ASSERT_FALSE(r.ok()) << body;
    // rfind from position 0 yields 0 only if the message starts with the wanted text. For "not
    // json" the rest comes from the parser and is left open.
    EXPECT_EQ(r.error().message().rfind(want, 0), 0u) << r.error().message();
  }
}

// Empty strings are left out of the JSON: there is no org member here, and match has neither slug
// nor branch_name. The same holds for the error form below.
TEST(WorkflowResolution, JSONForm) {
  WorkflowResolution r{"x", "w1", "name", true, "", {"w1", "x", "", ""}};
  EXPECT_EQ(
      json::encodeCompact(r.toJSON()).value(),
      R"({"input":"x","definition_id":"w1","resolved_by":"name","verified":true,"match":{"id":"w1","name":"x"}})");
  WorkflowRefError e;
  e.Kind = "ambiguous";
  e.Ref = "x";
  e.Matches = {{"w1", "", "", "b"}};
  EXPECT_EQ(json::encodeCompact(e.toJSON()).value(),
            R"({"kind":"ambiguous","ref":"x","matches":[{"id":"w1","branch_name":"b"}]})");
}

}  // namespace
}  // namespace ks::platform
