// `instance ingest`: dispatch and its usages, the push body and its checks,
// the list window, and the listing that walks every page unless pinned.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "base/url.h"
#include "cli/instance/instance.h"
#include "cli/group_fixture.h"
#include "fake_platform.h"
#include "json/json.h"

namespace ks::test {
namespace {

constexpr const char* kOK = "{\n  \"status_code\": 200,\n  \"body\": {\n    \"ok\": true\n  }\n}\n";
const std::string kUsage = usageLineOf("instance ingest");

// A page of n entries {"n":k} starting at `from`, reporting `total`.
std::string page(int from, int n, int total) {
  std::string entries;
  for (int k = from; k < from + n; ++k)
    entries += (entries.empty() ? "" : ",") + std::string("{\"n\":") + std::to_string(k) + "}";
  return "{\"entries\":[" + entries + "],\"total\":" + std::to_string(total) + ",\"extra\":true}";
}

class InstanceIngest : public GroupTest {
 protected:
  InstanceIngest() : GroupTest("instance", "ingest") {}
};

TEST_F(InstanceIngest, DispatchUsagesAndHelp) {
  // Whole standard-error texts: each refusal prints its one error object.
  const RefusalCase cases[] = {
      {{}, 1, "", errorObject(kUsage)},
      {{"push"}, 1, "", errorObject(kUsage)},
      {{"bogus"}, 1, "", errorObject(kUsage)},
      {{"bogus", "i1"}, 1, "", errorObject("unknown instance ingest command: bogus")},
      {{"get", "i1"}, 1, "", errorObject("usage: ks instance ingest get <instance_id> <entry_id>")},
      {{"get", "i1", "-e1"}, 1, "", errorObject("usage: ks instance ingest get <instance_id> <entry_id>")},
      {{"get", "i1", "e1", "x"}, 1, "", errorObject("usage: ks instance ingest get <instance_id> <entry_id>")},
      {{"delete", "i1", "e1", "e2", "--yes"},
       1,
       "",
       errorObject("usage: ks instance ingest delete <instance_id> <entry_id> --yes")},
      {{"delete", "i1", "--yes", "e1"},
       1,
       "",
       errorObject("usage: ks instance ingest delete <instance_id> <entry_id> --yes")},
      {{"delete", "i1", "e1"}, 2, "", "refusing destructive operation without --yes\n"},
      {{"get", "i1", ".."}, 1, "", errorObject("invalid path segment \"..\"")},
  };
  expectRefusals(cases);

  RunResult r = ks({"help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind(std::string(kUsage) + "\n\nPush structured JSON", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("payload \u2014 list returns the latest per source unless --all-versions is passed.\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\nunique within a source kind, so the platform rejects a name on its own.\n"),
            std::string::npos);
}

TEST_F(InstanceIngest, GetAndDeleteEscapeBothIds) {
  RunResult r = ks({"get", "i/1", "e?1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kOK);
  EXPECT_EQ(fake.last().method, "GET");
  EXPECT_EQ(fake.last().target, "/api/instances/i%2F1/ingest/e%3F1");

  r = ks({"delete", "i1", "e/1", "--yes"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().method, "DELETE");
  EXPECT_EQ(fake.last().target, "/api/instances/i1/ingest/e%2F1");
}

TEST_F(InstanceIngest, PushSendsTheRequestInFieldOrder) {
  const std::string data = file("data.json", R"({"z":1,"a":[1.50]})");
  const std::string push = "/api/instances/i%201/ingest";
  const RequestCase cases[] = {
      {{"push", "i 1", "--source-name", " Invoice ", "--data", data},
       "POST",
       push,
       R"({"source_type":"ENTITY_SCHEMA","source_name":"Invoice","data":{"a":[1.50],"z":1},"is_primary":false})"},
      {{"push", "i 1", "--source-type", " data_source ", "--source-name", "crm", "--data", data, "--schema-name",
        "Other", "--label", " L ", "--category", "c", "--primary"},
       "POST",
       push,
       R"({"source_type":"DATA_SOURCE","source_name":"crm","data":{"a":[1.50],"z":1},"schema_name":"Other",)"
       R"("label":"L","category":"c","is_primary":true})"},
      // The schema of an entity schema is the source itself, in any case.
      {{"push", "i 1", "--source-type", "ENTITY_SCHEMA", "--source-name", "Invoice", "--schema-name", "invoice",
        "--data", data},
       "POST",
       push,
       R"({"source_type":"ENTITY_SCHEMA","source_name":"Invoice","data":{"a":[1.50],"z":1},"schema_name":"invoice",)"
       R"("is_primary":false})"},
  };
  expectRequests(cases);
}

TEST_F(InstanceIngest, PushAndListRefusalsArePlainLines) {
  const std::string data = file("data.json", R"({"a":1})");
  const std::string arr = file("arr.json", "[1]");
  const std::string push = "usage: ks instance ingest push <instance_id> --source-name <name> --data <json-file>\n";
  const RefusalCase cases[] = {
      {{"push", "i1", "extra"}, 2, "", push},
      {{"push", "i1", "--source-type", "USER_EDIT", "--source-name", "n", "--data", data},
       2,
       "",
       "--source-type must be one of ENTITY_SCHEMA, DATA_SOURCE\n"},
      {{"push", "i1", "--data", data}, 2, "", "--source-name is required\n"},
      {{"push", "i1", "--source-name", "n"}, 2, "", "--data is required\n"},
      {{"push", "i1", "--source-name", "Invoice", "--schema-name", "Other", "--data", data},
       2,
       "",
       "--schema-name is only meaningful for --source-type DATA_SOURCE; for ENTITY_SCHEMA the source is the schema\n"},
      {{"push", "i1", "--source-name", "n", "--data", arr},
       2,
       "",
       "--data file " + arr + " must contain a JSON object\n"},
      {{"push", "i1", "--source-name", "n", "--data", "/no/d.json"},
       2,
       "",
       "read artifact /no/d.json: open /no/d.json: no such file or directory\n"},
      {{"list", "i1", "x"},
       2,
       "",
       "usage: ks instance ingest list <instance_id> [--source-type T] [--source-name N] [--all-versions] [--limit N] "
       "[--offset N]\n"},
      {{"list", "i1", "--limit", "0"}, 2, "", "--limit must be between 1 and 100\n"},
      {{"list", "i1", "--limit", "101"}, 2, "", "--limit must be between 1 and 100\n"},
      {{"list", "i1", "--offset", "-1"}, 2, "", "--offset must be non-negative\n"},
      {{"list", "i1", "--source-name", "x"},
       2,
       "",
       "--source-name requires --source-type: names are only unique within a source kind\n"},
      {{"list", "i1", "--source-type", "bogus"},
       2,
       "",
       "--source-type must be one of ENTITY_SCHEMA, DATA_SOURCE, USER_EDIT, DATA_SHARING, FILE_EXTRACTION\n"},
      {{"list", "i1", "--source-type", "USER_EDIT", "--source-name", "x"},
       2,
       "",
       "--source-name is only resolvable for ENTITY_SCHEMA, DATA_SOURCE\n"},
  };
  expectRefusals(cases);
  RunResult r = ks({"push", "i1", "--bogus"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -bogus\nUsage of instance ingest push:\n", 0), 0u) << r.err;
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(InstanceIngest, ListWalksEveryPageIntoOneDocument) {
  strict();
  fake.on("GET", "/api/instances/i1/ingest", [](const Recorded& req) {
    auto q = url::ParseQuery(req.query);
    int offset = std::stoi(q.Get("offset"));
    return json(200, page(offset, std::min(100, 250 - offset), 250));
  });
  RunResult r = ks({"list", "i1", "--source-type", "data_source", "--source-name", " crm ", "--all-versions"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(reqs[size_t(i)].query, "all_versions=true&limit=100&offset=" + std::to_string(i * 100) +
                                         "&source_name=crm&source_type=DATA_SOURCE");
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ(doc->find("status_code")->asInt(), 200);
  const json::Value& body = *doc->find("body");
  EXPECT_EQ(body.find("entries")->size(), 250u);
  EXPECT_EQ(body.find("entries")->items()[249].find("n")->asInt(), 249);
  EXPECT_EQ(body.find("limit")->asInt(), 250);
  EXPECT_EQ(body.find("offset")->asInt(), 0);
  EXPECT_EQ(body.find("total")->asInt(), 250);
  EXPECT_EQ(body.find("extra"), nullptr);
}

// Full pages without end stop at the listing's memory bound, with nothing
// printed, long before the page cap.
TEST_F(InstanceIngest, EndlessFullPagesStopAtTheListingLimit) {
  strict();
  fake.on("GET", "/api/instances/i1/ingest", [](const Recorded& req) {
    int offset = std::stoi(url::ParseQuery(req.query).Get("offset"));
    return json(200, page(offset, 100, 1 << 30));
  });
  h.setEnv("KS_MAX_LISTING_BYTES", "20000");
  RunResult r = ks({"list", "i1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lastError(r.err), "ingest listing is larger than the 20000 bytes limit");
  EXPECT_LT(fake.count(), 30u);
}

TEST_F(InstanceIngest, ListStopsOnAShortPageAndKeepsEntriesAsReceived) {
  strict();
  // The platform's total overstates; a short page still ends the walk.
  fake.on("GET", "/api/instances/i1/ingest",
          json(200, R"({"total": 9, "entries": [ {"b":1, "a":"\u00e9", "n":1.50} ]})"));
  RunResult r = ks({"list", "i1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().query, "limit=100&offset=0");
  EXPECT_EQ(r.out,
            "{\n  \"status_code\": 200,\n  \"body\": {\n    \"entries\": [\n      {\n        \"b\": 1,\n"
            "        \"a\": \"\\u00e9\",\n        \"n\": 1.50\n      }\n    ],\n    \"limit\": 1,\n"
            "    \"offset\": 0,\n    \"total\": 9\n  }\n}\n");
}

TEST_F(InstanceIngest, PinnedListPrintsOnePageAndTheContinuation) {
  strict();
  fake.on("GET", "/api/instances/i1/ingest", json(200, page(0, 2, 5)));
  RunResult r = ks({"list", "i1", "--offset", "0", "--limit", "2"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().query, "limit=2&offset=0");
  EXPECT_EQ(r.err, "showing 2 of 5 entries; continue with --offset 2\n");
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_NE(doc->find("body")->find("extra"), nullptr);  // the page as received

  fake.clear();
  fake.on("GET", "/api/instances/i1/ingest", json(200, page(3, 2, 5)));
  r = ks({"list", "i1", "--offset", "3"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().query, "limit=100&offset=3");
  EXPECT_EQ(r.err, "");
}

TEST_F(InstanceIngest, ListFailuresPrintNothingOnStandardOutput) {
  strict();
  std::atomic<int> calls = 0;
  fake.on("GET", "/api/instances/i1/ingest", [&calls](const Recorded&) {
    return ++calls == 1 ? json(200, page(0, 100, 300)) : json(500, R"({"detail":"boom"})");
  });
  RunResult r = ks({"list", "i1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("{\n  \"status_code\": 500,", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\"error\": \"platform returned HTTP 500"), std::string::npos) << r.err;

  for (const char* bad : {R"({"entries":{}})", R"({"entries":[],"total":"3"})", "[]"}) {
    fake.on("GET", "/api/instances/i1/ingest", json(200, bad));
    r = ks({"list", "i1"});
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_NE(r.err.find("parse ingest list response: "), std::string::npos) << bad << r.err;
  }
}

TEST(IngestListWindow, QueryAndEntryRefs) {
  std::ostringstream err;
  config::Context listing;
  listing.commandPath = "instance ingest list";
  auto w = cli::instanceIngestListQuery(listing, {"--source-type", "FILE_EXTRACTION"}, err);
  ASSERT_TRUE(w) << err.str();
  EXPECT_FALSE(w->pinned);
  EXPECT_EQ(w->query(200), "?limit=100&offset=200&source_type=FILE_EXTRACTION");
  auto pinned = cli::instanceIngestListQuery(listing, {"--limit", "100"}, err);
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->pinned);  // given, even at its default

  EXPECT_TRUE(cli::isIngestEntryRef("e1"));
  EXPECT_FALSE(cli::isIngestEntryRef("  "));
  EXPECT_FALSE(cli::isIngestEntryRef("-x"));
  EXPECT_EQ(cli::ingestPath("a/b").value(), "/api/instances/a%2Fb/ingest");
  EXPECT_FALSE(cli::ingestPath("i1", "..").ok());
}

}  // namespace
}  // namespace ks::test
