// The test kit itself: the fake platform's strict mode, its pattern routes
// and route-use checks, and the table runners catching what they exist for.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "cli/group_fixture.h"
#include "cli/tables.h"
#include "fake_platform.h"

namespace ks::test {
namespace {


// Sends real HTTP requests to a fake platform on the loopback address and checks its answers, the
// requests it records and the test failures it raises. A test declares routes, sends requests
// through this helper, which gives -1 when no response arrives at all, and then reads the unrouted
// and unused lists. Where a failure is the wanted result, gtest's failure-catching macros swallow
// it and match its text. The later tests go one layer up, to a group fixture run in strict mode
// and to the table runners, which get stub commands in place of the real program.
int get(FakePlatform& fake, const std::string& target) {
  httplib::Client c("127.0.0.1", fake.port());
  auto res = c.Get(target);
  return res ? res->status : -1;
}

TEST(FakePlatformRoutes, PatternsMatchOneSegmentPerPlaceholderAndExactRoutesWin) {
  FakePlatform fake;
  fake.onPattern("GET", "/api/workflows/{definition_id}/config?x={x}", json(200, R"({"p":1})"));
  fake.on("GET", "/api/workflows/fixed/config", json(201, "{}"));
  struct Case {
    std::string target;
    int status;
  };
  // Each 404 row breaks the pattern in one way: "a/b" gives two segments to one placeholder, "//"
  // gives it an empty one, and the last two paths are a segment short and a segment long. The 201
  // row also fits the pattern, which was declared first, so the exact route has to win regardless
  // of order.
  const Case cases[] = {
      {"/api/workflows/wf-1/config", 200},
      {"/api/workflows/wf-1/config?y=2", 200},  // the pattern's query is not
                                                // matched
      {"/api/workflows/fixed/config", 201},
      {"/api/workflows/a/b/config", 404},
      {"/api/workflows//config", 404},
      {"/api/workflows/wf-1", 404},
      {"/api/workflows/wf-1/config/more", 404},
  };
  for (const Case& c : cases) EXPECT_EQ(get(fake, c.target), c.status) << c.target;
  EXPECT_EQ(fake.unrouted(),
            (std::vector<std::string>{"GET /api/workflows/a/b/config", "GET /api/workflows//config",
                                      "GET /api/workflows/wf-1", "GET /api/workflows/wf-1/config/more"}));
}

TEST(FakePlatformRoutes, ALaterPatternWinsAndARedeclaredRouteKeepsItsPlace) {
  FakePlatform fake;
  fake.onPattern("GET", "/a/{x}", json(200, "{}"));
  fake.onPattern("GET", "/a/{y}", json(202, "{}"));
  fake.on("GET", "/b", json(200, "{}"));
  fake.on("GET", "/b", json(203, "{}"));
  EXPECT_EQ(get(fake, "/a/1"), 202);
  EXPECT_EQ(get(fake, "/b"), 203);
  // The later pattern took /a/1, so the earlier one was never reached. GET /b is absent, which
  // shows that its two declarations count as one route.
  EXPECT_EQ(fake.unusedRoutes(), std::vector<std::string>{"GET /a/{x}"});
}

TEST(FakePlatformStrictMode, AnUnroutedRequestFailsTheTestWithItsMethodAndTarget) {
  FakePlatform fake;
  fake.strict();
  fake.on("GET", "/routed", json(200, "{}"));
  // The all-threads form also catches a failure raised on a thread other than the test's own, such
  // as one serving the request. Exactly one failure may occur, so the inner 404 check has to hold.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(EXPECT_EQ(get(fake, "/nowhere?q=1"), 404),
                                         "fake platform: unrouted request GET /nowhere?q=1");
  EXPECT_EQ(get(fake, "/routed"), 200);
}

TEST(FakePlatformStrictMode, WithoutStrictModeAnUnroutedRequestIsOnlyRecorded) {
  FakePlatform fake;
  EXPECT_EQ(get(fake, "/nowhere"), 404);
  EXPECT_EQ(fake.unrouted(), std::vector<std::string>{"GET /nowhere"});
  fake.fallback([](const Recorded&) { return json(200, "{}"); });
  EXPECT_EQ(get(fake, "/elsewhere"), 200);  // the fallback answers it
  EXPECT_EQ(fake.unrouted().size(), 1u);
}

TEST(FakePlatformStrictMode, EveryNeverUsedRouteFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        FakePlatform fake;
        fake.on("GET", "/used", json(200, "{}"));
        fake.on("POST", "/unused", json(200, "{}"));
        EXPECT_EQ(get(fake, "/used"), 200);
        fake.verifyAllRoutesUsed();
      },
      "fake platform: route never used: POST /unused");
  // Nothing asks for the check here: the failure has to come by the time the block ends, so the
  // fake must be declared, and destroyed, inside it.
  EXPECT_NONFATAL_FAILURE(
      {
        FakePlatform fake;
        fake.requireAllRoutesUsed();
        fake.onPattern("DELETE", "/x/{id}", json(200, "{}"));
      },
      "fake platform: route never used: DELETE /x/{id}");
}

class StrictGroup : public GroupTest {
 protected:
  StrictGroup() : GroupTest("workflow") {}
};

TEST_F(StrictGroup, AStrictGroupTestAnswersOnlyItsRoutes) {
  strict();
  fake.onPattern("GET", "/api/workflows/{definition_id}/versions", json(200, R"({"ok":true})"));
  RunResult r = ks({"versions", kID});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kOkEcho);
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(ks({"export", kID}),
                                         std::string("fake platform: unrouted request GET /api/workflows/") + kID);
}

TEST(TableRunners, EachCatchesTheFaultItExistsFor) {
  FakePlatform fake;
  fake.fallback([](const Recorded&) { return json(200, "{}"); });
  // A command that sends one GET to the target it is given and is refused.
  const std::string no = "{\n  \"error\": \"no\"\n}\n";
  const Runner sendsAndRefuses = [&fake, &no](const std::vector<std::string>& words) {
    get(fake, words.at(0));
    return RunResult{1, "", no};
  };
  const RequestCase wrongTarget[] = {{{"/a?b=1"}, "GET", "/a?b=2", "", "", 1, no}};
  EXPECT_NONFATAL_FAILURE(expectRequests(fake, sendsAndRefuses, wrongTarget), "/a?b=2");
  // The target is right this time, but the expected error text is left out and so defaults to
  // empty, which the stub's reply contradicts.
  const RequestCase wrongErr[] = {{{"/a?b=1"}, "GET", "/a?b=1", "", "", 1}};
  EXPECT_NONFATAL_FAILURE(expectRequests(fake, sendsAndRefuses, wrongErr), "r.err");
  const RequestCase right[] = {{{"/a?b=1"}, "GET", "/a?b=1", "", "", 1, no}};
  expectRequests(fake, sendsAndRefuses, right);

  // Code and message both agree with the stub, leaving the request it sent as the single fault to
  // report.
  const RefusalCase sends[] = {{{"/a"}, 1, "no"}};
  EXPECT_NONFATAL_FAILURE(expectRefusals(fake, sendsAndRefuses, sends), "[/a]: sent a request");
  const Runner refuses = [](const std::vector<std::string>&) { return RunResult{2, "", "--body is required\n"}; };
  const RefusalCase plain[] = {{{"x"}, 2, "", "--body is required\n"}};
  expectRefusals(fake, refuses, plain);
}

}  // namespace
}  // namespace ks::test
