// The configuration-staleness check: the warning's text, which artifact counts,
// the versions reply, and the lookup behind an instance.
#include "platform/staleness.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fake_platform.h"
#include "staleness_text.h"
#include "platform/client.h"

namespace ks::platform {
namespace {

using namespace std::chrono;

const std::string& kSign = test::kStalenessSign;
const std::string& kDash = test::kStalenessDash;
const std::string& kSuffix = test::kStalenessSuffix;

UTCTime at(const std::string& text) {
  auto t = parseAPITimestamp(text);
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? *t : UTCTime{};
}

TEST(StalenessWarningText, LinesByteForByte) {
  const std::string id = "wf-1";
  ConfigStaleness none;
  none.noArtifact = true;
  EXPECT_EQ(formatStalenessWarning(id, at("2024-05-01T10:00:00Z"), "main", none),
            kSign + "  config-staleness: this workflow has no deployed artifact yet " + kDash +
                " git-native runs cannot execute your config until it is deployed. Run `ks deploy release` to build "
                "one." +
                kSuffix);

  ConfigStaleness stale;
  stale.stale = true;
  stale.newest = {"v3", at("2024-04-30T08:00:00.900Z"), true};
  EXPECT_EQ(formatStalenessWarning(id, at("2024-05-01T12:00:00.250+02:00"), "feature/x", stale),
            kSign +
                "  config-staleness: this workflow's config has unreleased edits (last edited 2024-05-01T10:00:00Z) " +
                kDash +
                " git-native runs execute the deployed artifact (draft tag v3, deployed 2024-04-30T08:00:00Z), not "
                "your latest changes. Run `ks deploy draft wf-1` to apply them." +
                kSuffix);
  stale.newest.isDraft = false;
  EXPECT_NE(formatStalenessWarning(id, at("2024-05-01T10:00:00Z"), "main", stale)
                .find("(release tag v3, deployed 2024-04-30T08:00:00Z), not your latest changes. Run `ks deploy "
                      "release` to apply them."),
            std::string::npos);

  EXPECT_EQ(formatStalenessWarning(id, at("2024-05-01T10:00:00Z"), "main", ConfigStaleness{}), "");
  EXPECT_EQ(redeployHint("Main", "wf-1"), "ks deploy draft wf-1");
  EXPECT_EQ(redeployHint(" main", "wf-1"), "ks deploy draft wf-1");
}

TEST(StalenessEvaluation, NewestArtifactAndStrictComparison) {
  std::vector<DeployedArtifact> list = {{"a", at("2024-05-01T10:00:00Z"), false},
                                        {"b", at("2024-05-02T10:00:00Z"), true},
                                        {"c", at("2024-05-02T10:00:00Z"), false}};
  ConfigStaleness s = evaluateConfigStaleness(at("2024-05-02T10:00:00Z"), list);
  EXPECT_FALSE(s.noArtifact);
  EXPECT_FALSE(s.stale);         // edited exactly at the newest artifact's time: current
  EXPECT_EQ(s.newest.tag, "b");  // the first of equal times wins
  EXPECT_TRUE(evaluateConfigStaleness(at("2024-05-02T10:00:00.000000001Z"), list).stale);
  EXPECT_TRUE(evaluateConfigStaleness(at("2024-05-02T10:00:00Z"), {}).noArtifact);
}

TEST(StalenessVersions, WhichVersionsCount) {
  auto ok = versionArtifactsFromBody(
      R"({"versions":[{"tag":"v1","created_at":"2024-05-01T10:00:00Z","updated_at":"  ","is_draft":true},
                      {"tag":"v0","created_at":"not a time","updated_at":""},
                      null]})");
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->size(), 1u);  // the blank-edit version counts with its creation time; the others are skipped
  EXPECT_EQ((*ok)[0].tag, "v1");
  EXPECT_TRUE((*ok)[0].isDraft);
  EXPECT_EQ(formatUTCSeconds((*ok)[0].deployedAt), "2024-05-01T10:00:00Z");

  // Read as the tree readers read the reply: of a repeated key the last
  // counts, keys by their decoded content, fields of unknown names and any
  // shape ignored.
  for (const char* one :
       {R"({"versions":{},"versions":[{"tag":"v1","updated_at":"2024-05-01T10:00:00Z"}]})",
        R"({"versions":[{"tag":7,"tag":"v1","updated_at":"soon","updated_at":"2024-05-01T10:00:00Z"}]})",
        R"({"versions":[{"t\u0061g":"v1","upd\u0061ted_at":"2024-05-01T10:00:00Z","is_draft":null}]})",
        R"({"other":{"versions":5},"versions":[{"tag":"v1","x":[{"tag":5}],"updated_at":"2024-05-01T10:00:00Z"},)"
        R"(null,{"created_at":""}]})"}) {
    auto v = versionArtifactsFromBody(one);
    ASSERT_TRUE(v.has_value()) << one;
    ASSERT_EQ(v->size(), 1u) << one;
    EXPECT_EQ((*v)[0].tag, "v1") << one;
  }
  for (const char* empty : {R"({"versions":[]})", "{}", R"({"versions":null})", "null",
                            R"({"versions":[{"tag":"v1","updated_at":"2024-05-01T10:00:00Z"}],"versions":null})"}) {
    auto v = versionArtifactsFromBody(empty);
    ASSERT_TRUE(v.has_value()) << empty;
    EXPECT_TRUE(v->empty()) << empty;
  }
  for (const char* unusable :
       {R"({"versions":[{"tag":"v1","updated_at":"2024-05-01T10:00:00Z"},{"tag":"v2","updated_at":"soon"}]})",
        R"({"versions":[{"tag":"v1","created_at":"never"}]})",
        R"({"versions":[{"tag":7,"updated_at":"2024-05-01T10:00:00Z"}]})", R"({"versions":{}})", "not json", "",
        R"({"versions":[{"tag":"v1","updated_at":"2024-05-01T10:00:00Z"}],"versions":5})",
        R"({"versions":[{"tag":"v1","updated_at":"2024-05-01T10:00:00Z","is_draft":"yes"}]})",
        R"({"versions":[{"tag":"v1","updated_at":"2024-05-01T10:00:00Z"},[]]})",
        R"({"versions":[{"tag":"v1","created_at":{"at":"2024-05-01T10:00:00Z"}}]})", R"({"versions":[null]})",
        R"([{"versions":[]}])", R"({"versions":[]} {})",
        R"({"versions":[{"tag":"v1","updated_at":"2024-05-01T10:00:00Z"})"}) {
    EXPECT_FALSE(versionArtifactsFromBody(unusable).has_value()) << unusable;
  }
}

TEST(InstanceStaleness, WarnsForTheInstancesWorkflow) {
  test::FakePlatform fake;
  Env env = Env::fromMap({}, "/");
  config::Context ctx;
  ctx.env = &env;
  fake.on("GET", "/api/instances/in 1", test::json(200, R"({"definition_id":" wf-1 "})"));
  fake.on("GET", "/api/instances/in-2", test::json(200, R"({"id":"in-2"})"));
  fake.on("GET", "/api/workflows/wf-1",
          test::json(200, R"({"data":{"updated_at":"2024-05-02T09:00:00Z","branch_name":"main"}})"));
  fake.on("GET", "/api/workflows/wf-1/versions", test::json(200, R"({"versions":[]})"));

  config::Profile profile;
  profile.BaseURL = fake.url();
  profile.Token = "tok";
  Client client = Client::New(std::move(profile));
  std::ostringstream warn;
  warnIfInstanceConfigStale(ctx, client, "in 1", warn);
  EXPECT_EQ(warn.str().rfind(kSign + "  config-staleness: this workflow has no deployed artifact yet", 0), 0u)
      << warn.str();
  EXPECT_EQ(fake.requests()[0].target, "/api/instances/in%201");

  warn.str("");
  fake.clear();
  warnIfInstanceConfigStale(ctx, client, "in-2", warn);
  EXPECT_EQ(warn.str(), "");
  EXPECT_EQ(fake.count(), 1u);
}

}  // namespace
}  // namespace ks::platform
