// Locale detection, lookups with their fallbacks, the catalogue request and
// its silence on every failure.
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <set>

#include "raw_server.h"
#include "fake_platform.h"
#include "gate.h"

namespace ks::i18n {
namespace {

// Two parts of this body are there for the edges: "other" sits beside "catalog" and must be
// ignored, and the text under "empty" is blank, so looking it up has to fall through to the key.
const char* kJapanese =
    R"({"catalog":{"cli":{"workflow.refRequired":"ワークフロー参照が必要です","empty":""}},"other":1})";

TEST(Locale, Detection) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string want;
  };
  // A value is trimmed and its case ignored, so "  JA  " gives "ja". An English value does not end
  // the search: KS_LOCALE=en_US with LANG=ja_JP.UTF-8 still gives "ja". Whatever names no Japanese
  // locale, "jp" included, comes out as "en".
  std::vector<Case> cases = {
      {{}, "en"},
      {{{"LANG", "ja_JP.UTF-8"}}, "ja"},
      {{{"LC_ALL", "ja_JP.eucJP"}}, "ja"},
      {{{"KS_LOCALE", "  JA  "}}, "ja"},
      {{{"KS_LOCALE", "en_US"}, {"LANG", "ja_JP.UTF-8"}}, "ja"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "C"}}, "en"},
      {{{"LANG", "jp"}}, "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectLocale(Env::fromMap(c.vars, "/")), c.want);
}

TEST(Translate, FallsBackToEnglishThenToTheKey) {
  // A blank text counts as missing, so workflow.refRequired falls back to the built-in English
  // while "other" keeps its translation.
  Translator t = New(Catalog{{"cli", {{"workflow.refRequired", ""}, {"other", "その他"}}}});
  EXPECT_EQ(t.T("cli", "workflow.refRequired"), "workflow reference is required");
  EXPECT_EQ(t.T("cli", "other"), "その他");
  EXPECT_EQ(t.T("cli", "missing.key"), "cli:missing.key");
  EXPECT_EQ(t.T("nope", "x"), "nope:x");
  // A translator built without a catalogue still knows the built-in English.
  EXPECT_EQ(Translator().T("cli", "workflow.refRequired"), "workflow reference is required");
}

class FetchTest : public ::testing::Test {
 protected:
  // ctx holds a pointer to the fixture's own env, which is declared before ctx and so is destroyed
  // after it.
  FetchTest() { ctx.env = &env; }
  Env env = Env::fromMap({}, "/");
  // Passed to Load and Init as their last argument. The locale comes from there and not from
  // ctx.env, which names none.
  Env japanese = Env::fromMap({{"LANG", "ja_JP.UTF-8"}}, "/");
  config::Context ctx;
  // Before the server: a stalled handler still wakes on it while the
  // server shuts down.
  test::Gate gate;
  test::FakePlatform fake;
};

TEST_F(FetchTest, JapaneseCatalogueWithOnlyTheBearerToken) {
  fake.on("GET", "/workflow/api/translations/catalog", test::json(200, kJapanese));
  // The base carries a trailing slash and a query on purpose: the path must join without a double
  // slash, locale=en must give way to the argument "ja", and b=x%20y must survive, re-encoded as
  // b=x+y.
  auto cat = Fetch(ctx, nullptr, fake.url() + "/workflow/?locale=en&b=x%20y", "ja", "tok-7");
  ASSERT_TRUE(cat.ok()) << cat.error().message();
  EXPECT_EQ(cat->at("cli").at("workflow.refRequired"), "ワークフロー参照が必要です");
  auto got = fake.last();
  EXPECT_EQ(got.target, "/workflow/api/translations/catalog?b=x+y&locale=ja");
  std::set<std::string> names;
  for (const auto& [k, v] : got.headers) names.insert(k);
  // Comparing the whole set makes any additional header fail the test, not just a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"host", "accept-encoding", "authorization"}));
  EXPECT_EQ(got.header("authorization"), "Bearer tok-7");

  // Fetch with an empty token still sends the request, only without the header; Load sends none at
  // all in that case.
  ASSERT_TRUE(Fetch(ctx, nullptr, fake.url() + "/workflow", "ja", "").ok());
  EXPECT_FALSE(fake.last().has("authorization"));

  auto t = Load(ctx, nullptr, fake.url() + "/workflow", "tok-7", japanese);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->T("cli", "workflow.refRequired"), "ワークフロー参照が必要です");
  EXPECT_EQ(t->T("cli", "empty"), "cli:empty");
}

// The catalogue's texts are printed as the program's own words: one that
// quotes the token the fetch carried, however escaped, holds it no more.
TEST_F(FetchTest, TheCataloguesTextsQuoteNoToken) {
  fake.on("GET", "/workflow/api/translations/catalog",
          test::json(200, R"({"catalog":{"cli":{"a":"token tok-7-0123456789 here","b":"tok\u002d7-0123456789"}}})"));
  auto cat = Fetch(ctx, nullptr, fake.url() + "/workflow", "ja", "tok-7-0123456789");
  ASSERT_TRUE(cat.ok()) << cat.error().message();
  EXPECT_EQ(cat->at("cli").at("a"), "token [redacted] here");
  EXPECT_EQ(cat->at("cli").at("b"), "[redacted]");
}

TEST_F(FetchTest, FailuresAreReportedByFetchAndSilentInLoad) {
  fake.on("GET", "/notfound/api/translations/catalog", test::json(404, R"({"detail":"Not Found"})"));
  fake.on("GET", "/html/api/translations/catalog", test::Reply{200, "<html>", "text/html", {}});
  // One text that is a number fails the whole decoding instead of being skipped.
  fake.on("GET", "/wrongtype/api/translations/catalog", test::json(200, R"({"catalog":{"cli":{"k":1}}})"));
  fake.on("GET", "/empty/api/translations/catalog", test::json(200, R"({"other":true} trailing)"));
  int closedPort;
  {
    // The server lives only for this block. Its port, the digits after the URL's last colon, is
    // kept to give an address where nothing should be listening any more.
    test::RawServer gone([](test::RawConn&) {});
    closedPort = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  struct Case {
    std::string base, wantPrefix;
  };
  // Each row gives only the start of the message, as the rest can be the parser's or the
  // transport's own wording. The ftp row shows that the catalogue path is appended before the
  // scheme is refused.
  std::vector<Case> cases = {
      {fake.url() + "/notfound", "i18n: fetching catalog: status 404"},
      {fake.url() + "/html", "i18n: decoding catalog response: "},
      {fake.url() + "/wrongtype", "i18n: decoding catalog response: "},
      {"http://127.0.0.1:" + std::to_string(closedPort), "i18n: fetching catalog: "},
      {"http://bad host/", "i18n: parsing base URL: "},
      {"ftp://127.0.0.1/x", "i18n: fetching catalog: Get \"ftp://127.0.0.1/x/api/translations/catalog\": unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto cat = Fetch(ctx, nullptr, c.base, "ja", "tok");
    ASSERT_FALSE(cat.ok());
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(cat.error().message().rfind(c.wantPrefix, 0), 0u) << cat.error().message();
    EXPECT_FALSE(Load(ctx, nullptr, c.base, "tok", japanese).has_value());
  }
  // Only a 2xx reply is a catalogue: a 1xx the transport takes as final is a
  // failure too.
  test::RawServer interim([](test::RawConn& c) {
    c.readHead();
    // The body is valid JSON and would decode to an empty catalogue, as /empty does below, so only
    // the status can make this fail.
    c.write("HTTP/1.1 101 Switching Protocols\r\nContent-Length: 2\r\n\r\n{}");
  });
  auto early = Fetch(ctx, nullptr, interim.url(), "ja", "tok");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message(), "i18n: fetching catalog: status 101");
  EXPECT_FALSE(Load(ctx, nullptr, interim.url(), "tok", japanese).has_value());
  // A reply without a catalogue is an empty one; only the first value counts.
  auto empty = Fetch(ctx, nullptr, fake.url() + "/empty", "ja", "tok");
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->empty());
}

TEST_F(FetchTest, NoRequestForEnglishOrWithoutAToken) {
  // Any path would get a good catalogue, so a request sent by mistake would show both in the
  // result and in the count.
  fake.fallback([](const test::Recorded&) { return test::json(200, kJapanese); });
  EXPECT_FALSE(Load(ctx, nullptr, fake.url(), "tok", env).has_value());
  EXPECT_FALSE(Load(ctx, nullptr, fake.url(), "", japanese).has_value());
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(FetchTest, StalledServerEndsSilentlyWithinTheLimit) {
  // The handler holds its reply until the gate opens, which happens only after Load has returned.
  // Load must therefore give up by its own time limit; without one this test would hang.
  fake.fallback([&](const test::Recorded&) {
    gate.wait();
    return test::json(200, kJapanese);
  });
  EXPECT_FALSE(Load(ctx, nullptr, fake.url(), "tok", japanese).has_value());
  gate.release();
}

// The one test that touches the process-wide translator.
TEST_F(FetchTest, InitInstallsTheGlobalTranslatorOnce) {
  static bool ran = false;
  // exchange returns false on the first run and true on later ones, as with --gtest_repeat. A
  // second run would find the Japanese translator already installed and fail the English check
  // below.
  if (std::exchange(ran, true)) GTEST_SKIP() << "the global translator is written once per process";
  EXPECT_EQ(T("cli", "workflow.refRequired"), "workflow reference is required");
  fake.on("GET", "/broken/api/translations/catalog", test::json(500, "{}"));
  // A failed Init leaves the English texts in place and does not use up the single installation:
  // the next Init still takes effect.
  Init(ctx, fake.url() + "/broken", "tok", japanese);
  EXPECT_EQ(T("cli", "workflow.refRequired"), "workflow reference is required");

  fake.on("GET", "/api/translations/catalog", test::json(200, kJapanese));
  Init(ctx, fake.url(), "tok", japanese);
  EXPECT_EQ(T("cli", "workflow.refRequired"), "ワークフロー参照が必要です");
  EXPECT_EQ(T("cli", "unknown"), "cli:unknown");

  fake.on("GET", "/second/api/translations/catalog",
          test::json(200, R"({"catalog":{"cli":{"workflow.refRequired":"second"}}})"));
  // This catalogue is valid, yet the first one installed stays.
  Init(ctx, fake.url() + "/second", "tok", japanese);
  EXPECT_EQ(T("cli", "workflow.refRequired"), "ワークフロー参照が必要です");
}

}  // namespace
}  // namespace ks::i18n
