// The platform client's requests and reply classification against a fake
// platform: headers per operation, the address, request bodies, every
// failure of the table, and the redirect rules.
#include <gtest/gtest.h>

#include <set>

#include "raw_server.h"
#include "platform/auth_error.h"
#include "platform/billing_error.h"
#include "platform/client.h"
#include "fake_platform.h"
#include "gate.h"

namespace ks::platform {
namespace {

using std::chrono::milliseconds;

config::Profile profileFor(const std::string& base, std::string token = "tok-1") {
  config::Profile p;
  p.BaseURL = base;
  p.Token = std::move(token);
  return p;
}

std::set<std::string> names(const test::Recorded& r) {
  std::set<std::string> s;
  for (const auto& [k, v] : r.headers) s.insert(k);
  return s;
}

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() { ctx.env = &env; }
  Env env = Env::fromMap({}, "/");
  config::Context ctx;
  // Before the server: a stalled handler still wakes on it while the
  // server shuts down.
  test::Gate gate;
  test::FakePlatform fake;
};

TEST_F(ClientTest, HeadersOfDoAndGetStatus) {
  fake.fallback([](const test::Recorded&) { return test::json(200, "{}"); });
  struct Case {
    const char* name;
    std::string tenant, org;
    std::string method;
    std::optional<json::Value> body;
    bool status;  // GetStatus instead of Do
    std::set<std::string> arrive;
  };
  const std::set<std::string> base = {"host", "accept-encoding", "accept", "authorization"};
  auto plus = [&](std::initializer_list<const char*> extra) {
    auto s = base;
    for (auto* e : extra) s.insert(e);
    return s;
  };
  std::vector<Case> cases = {
      {"GET", "", "", "GET", std::nullopt, false, base},
      {"GET with null body", "", "", "GET", json::Value(), false, base},
      {"POST with body", "", "", "POST", json::Value::object(), false, plus({"content-type", "content-length"})},
      {"DELETE", "", "", "DELETE", std::nullopt, false, base},
      {"tenant and org", "t-1", "o-1", "GET", std::nullopt, false, plus({"x-tenant-id", "x-enterprise-id"})},
      {"org only", "", "o-1", "GET", std::nullopt, false, plus({"x-enterprise-id"})},
      {"blank tenant", "   ", "", "GET", std::nullopt, false, base},
      {"status", "t-1", "", "GET", std::nullopt, true, plus({"x-tenant-id"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear();
    auto p = profileFor(fake.url());
    p.TenantID = c.tenant;
    p.OrgID = c.org;
    auto client = Client::New(p);
    if (c.status) {
      auto [code, err] = client.GetStatus(ctx, "/api/x");
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(code, 200);
    } else {
      auto [res, err] = client.Do(ctx, c.method, "/api/x", c.body);
      ASSERT_FALSE(err) << err.message();
    }
    auto got = fake.last();
    EXPECT_EQ(names(got), c.arrive);
    EXPECT_EQ(got.header("accept"), "application/json");
    EXPECT_EQ(got.header("authorization"), "Bearer tok-1");
    if (got.has("x-tenant-id")) {
      EXPECT_EQ(got.header("x-tenant-id"), c.tenant);
    }
    if (got.has("x-enterprise-id")) {
      EXPECT_EQ(got.header("x-enterprise-id"), c.org);
    }
    if (got.has("content-type")) {
      EXPECT_EQ(got.header("content-type"), "application/json");
    }
  }
}

TEST_F(ClientTest, AddressJoinsBaseAndPath) {
  struct Case {
    std::string basePath, path, target;
  };
  std::vector<Case> cases = {
      {"/workflow//", "/api/x", "/workflow/api/x"},
      {"/workflow", "/api/x?b=2&a=1", "/workflow/api/x?b=2&a=1"},
      {"", "/api/a%2Fb", "/api/a%2Fb"},
      {"///", "/api/x", "/api/x"},
  };
  for (const auto& c : cases) {
    auto [res, err] = Client::New(profileFor(fake.url() + c.basePath)).Do(ctx, "GET", c.path);
    ASSERT_EQ(res.StatusCode, 404) << err.message();
    EXPECT_EQ(fake.last().target, c.target);
  }
  EXPECT_EQ(Client::New(profileFor("http://h/workflow//")).BaseURL(), "http://h/workflow//");
}

TEST_F(ClientTest, RequestBodiesAreCompactSortedAndExact) {
  fake.fallback([](const test::Recorded&) { return test::json(200, "{}"); });
  json::Value body = json::Value::object();
  body.set("zeta", json::Value::number("1.50"));
  body.set("alpha", "<a & b>");
  body.set("big", json::Value::number("12345678901234567890"));
  body.set("nested", json::Value::raw(R"({ "y" : [1, 2.0e3] , "x" : null })"));
  auto [res, err] = Client::New(profileFor(fake.url())).Do(ctx, "POST", "/api/x", body);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(
      fake.last().body,
      R"({"alpha":"\u003ca \u0026 b\u003e","big":12345678901234567890,"nested":{"y":[1,2.0e3],"x":null},"zeta":1.50})");

  Client::New(profileFor(fake.url())).Do(ctx, "POST", "/api/x", json::Value::object());
  EXPECT_EQ(fake.last().body, "{}");
  EXPECT_EQ(fake.last().header("content-type"), "application/json");
}

TEST_F(ClientTest, FailuresBeforeAnyTraffic) {
  auto incomplete = profileFor(fake.url(), "");
  auto [r1, e1] = Client::New(incomplete).Do(ctx, "GET", "/api/x");
  EXPECT_EQ(e1.message(), "missing required profile values: token");
  EXPECT_EQ(r1.StatusCode, 0);
  auto [c2, e2] = Client::New(incomplete).GetStatus(ctx, "/api/x");
  EXPECT_EQ(e2.message(), "missing required profile values: token");
  EXPECT_EQ(c2, 0);
  auto [r3, e3] = Client::New(incomplete).DoMultipart(ctx, "/api/x", {{"a", "b"}}, {});
  EXPECT_EQ(e3.message(), "missing required profile values: token");

  auto [r4, e4] = Client::New(profileFor(fake.url())).Do(ctx, "POST", "/api/x", json::Value::raw("{not json"));
  EXPECT_EQ(e4.message().rfind("encode request body: ", 0), 0u) << e4.message();

  // An address that parses but cannot be sent fails as an exchange would,
  // naming the address; a base URL without a scheme is the common case.
  auto [r5, e5] = Client::New(profileFor("ftp://127.0.0.1")).Do(ctx, "GET", "/api/x");
  EXPECT_EQ(e5.message(), R"(platform request failed: Get "ftp://127.0.0.1/api/x": unsupported protocol scheme "ftp")");
  EXPECT_EQ(r5.StatusCode, 0);
  auto [c6, e6] = Client::New(profileFor("ftp://127.0.0.1")).GetStatus(ctx, "/api/x");
  EXPECT_EQ(e6.message(),
            R"(platform status request failed: Get "ftp://127.0.0.1/api/x": unsupported protocol scheme "ftp")");
  auto [r6, e6b] = Client::New(profileFor("localhost:5007")).Do(ctx, "POST", "/api/x", json::Value::object());
  EXPECT_EQ(e6b.message(),
            R"(platform request failed: Post "localhost:5007/api/x": unsupported protocol scheme "localhost")");
  auto [r7, e7] = Client::New(profileFor("http://127.0.0.1:1\x7f")).Do(ctx, "GET", "/api/x");
  EXPECT_EQ(e7.message().rfind("build request: parse ", 0), 0u) << e7.message();

  // A token or tenant that would split the header block.
  auto [r8, e8] = Client::New(profileFor(fake.url(), "tok\r\nX-Injected: 1")).Do(ctx, "GET", "/api/x");
  EXPECT_EQ(e8.message(), R"(build request: invalid header field value for "Authorization")");
  auto p = profileFor(fake.url());
  p.TenantID = "t\n1";
  auto [c9, e9] = Client::New(p).GetStatus(ctx, "/api/x");
  EXPECT_EQ(e9.message(), R"(build status request: invalid header field value for "x-tenant-id")");

  // A dot segment from an id would make the server resolve another resource.
  auto ok = profileFor(fake.url());
  EXPECT_EQ(Client::New(ok).Do(ctx, "DELETE", "/api/workflows/..").second.message(), R"(invalid path segment "..")");
  EXPECT_EQ(Client::New(ok).GetStatus(ctx, "/api/./x").second.message(), R"(invalid path segment ".")");
  EXPECT_EQ(Client::New(ok).DoMultipart(ctx, "/api/../x", {{"a", "b"}}, {}).second.message(),
            R"(invalid path segment "..")");
  // A path without its leading slash would be glued onto the base's host
  // name and could carry the token to another host.
  for (const std::string bad : {"", "api/x", "@evil.example/api/x", ".evil.example/x", "?q=1"}) {
    const std::string want = "request path must begin with \"/\": " + bad;
    EXPECT_EQ(Client::New(ok).Do(ctx, "GET", bad).second.message(), want);
    EXPECT_EQ(Client::New(ok).GetStatus(ctx, bad).second.message(), want);
    EXPECT_EQ(Client::New(ok).DoMultipart(ctx, bad, {{"a", "b"}}, {}).second.message(), want);
  }
  EXPECT_EQ(fake.count(), 0u);
  // Dots inside a segment and in the query are ordinary text.
  EXPECT_TRUE(Client::New(ok).Do(ctx, "GET", "/api/a..b/.x?q=..").second.message().find("invalid path") ==
              std::string::npos);
}

TEST_F(ClientTest, NoReplyAtAll) {
  fake.on("GET", "/stall", [&](const test::Recorded&) {
    gate.wait();
    return test::json(200, "{}");
  });
  auto deadline = config::WithTimeout(ctx, milliseconds(200));
  auto [res, err] = Client::New(profileFor(fake.url())).Do(deadline, "GET", "/stall");
  EXPECT_EQ(res.StatusCode, 0);
  EXPECT_EQ(err.message(), "platform request failed: Get \"" + fake.url() + "/stall\": context deadline exceeded");
  auto [code, serr] = Client::New(profileFor(fake.url())).GetStatus(deadline, "/stall");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(serr.message().rfind("platform status request failed: ", 0), 0u) << serr.message();
  gate.release();

  test::RawServer reset([](test::RawConn& c) {
    c.readHead();
    c.reset();
  });
  auto [r2, e2] = Client::New(profileFor(reset.url())).Do(ctx, "POST", "/api/x", json::Value::object());
  EXPECT_EQ(r2.StatusCode, 0);
  EXPECT_EQ(e2.message().rfind("platform request failed: Post \"" + reset.url() + "/api/x\": ", 0), 0u) << e2.message();

  test::RawServer truncated([](test::RawConn& c) {
    c.readHead();
    c.write(test::replyHead(500, "", 1000) + "{\"detail\":");
  });
  auto [r3, e3] = Client::New(profileFor(truncated.url())).Do(ctx, "GET", "/api/x");
  EXPECT_EQ(r3.StatusCode, 0);
  EXPECT_TRUE(r3.Body.empty() && r3.Text.empty());
  EXPECT_EQ(e3.message().rfind("read response: ", 0), 0u) << e3.message();
}

TEST_F(ClientTest, ReplyClassification) {
  const std::string text5000(5000, 'e');
  fake.on("GET", "/text", test::Reply{200, "plain words", "text/plain", {}});
  fake.on("GET", "/empty", test::Reply{204, "", "text/plain", {}});
  fake.on("GET", "/spaced", test::json(200, "  {\"a\": 1.50}\n"));
  fake.on("GET", "/500", test::Reply{500, text5000, "text/plain", {}});
  fake.on("GET", "/404", test::Reply{404, "  \n", "text/plain", {}});
  fake.on("GET", "/422list", test::json(422, R"({"detail":[{"loc":["body"],"msg":"bad"}]})"));
  fake.on("GET", "/401", test::Reply{401, "nope", "text/plain", {{"x-request-id", "req-9"}}});
  fake.on("GET", "/402", test::json(402, R"({"error":"billing_insufficient_tasks","task_balance":3})"));
  auto client = Client::New(profileFor(fake.url(), "ksci_abc"));

  auto [text, e1] = client.Do(ctx, "GET", "/text");
  EXPECT_FALSE(e1);
  EXPECT_EQ(text.Text, "plain words");
  EXPECT_EQ(text.Body, "");

  auto [empty, e2] = client.Do(ctx, "GET", "/empty");
  EXPECT_FALSE(e2);
  EXPECT_EQ(empty.StatusCode, 204);
  EXPECT_TRUE(empty.Body.empty() && empty.Text.empty());

  auto [spaced, e3] = client.Do(ctx, "GET", "/spaced");
  EXPECT_EQ(spaced.Body, "  {\"a\": 1.50}\n");

  auto [big, e4] = client.Do(ctx, "GET", "/500");
  EXPECT_EQ(e4.message(), "platform returned HTTP 500: " + std::string(4096, 'e') + "... response truncated");
  // A failed reply is read only as far as its excerpt, and says so.
  EXPECT_EQ(big.Text, std::string(4096, 'e') + "... response truncated");
  EXPECT_EQ(big.StatusCode, 500);

  auto [nf, e5] = client.Do(ctx, "GET", "/404");
  EXPECT_EQ(e5.message(), "platform returned HTTP 404: empty response body");
  auto [unrouted, e5b] = client.Do(ctx, "GET", "/nowhere");
  EXPECT_EQ(e5b.message(), R"(platform returned HTTP 404: {"detail":"Not Found"})");

  auto [list, e6] = client.Do(ctx, "GET", "/422list");
  EXPECT_FALSE(e6.is<AuthError>());
  EXPECT_EQ(e6.message(), R"(platform returned HTTP 422: {"detail":[{"loc":["body"],"msg":"bad"}]})");

  auto [auth, e7] = client.Do(ctx, "GET", "/401");
  const AuthError* ae = e7.as<AuthError>();
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(ae->Credential, CredentialKind::CI);
  EXPECT_EQ(ae->RequestID, "req-9");
  EXPECT_EQ(ae->RawDetail, "nope");
  EXPECT_EQ(auth.StatusCode, 401);
  EXPECT_EQ(auth.Text, "nope");

  auto [bill, e8] = client.Do(ctx, "GET", "/402");
  const BillingError* be = e8.as<BillingError>();
  ASSERT_NE(be, nullptr);
  EXPECT_EQ(be->TaskBalance, "3");
  EXPECT_EQ(bill.StatusCode, 402);

  auto [c500, se] = client.GetStatus(ctx, "/500");
  EXPECT_EQ(c500, 500);
  EXPECT_FALSE(se);
}

// Large replies are checked on a thread of their own while they arrive; the
// verdict must still cover every byte, the last ones above all.
TEST_F(ClientTest, LargeRepliesAreCheckedToTheirLastByte) {
  std::string items = "[";
  while (items.size() < (size_t(12) << 20)) items += R"({"id":"a-b","n":[1,2.5e3,null],"s":"caf\u00e9 \"x\""},)";
  items += "{}]";
  struct Case {
    const char* name;
    std::string body;
    bool valid;
  } cases[] = {
      {"valid", items, true},
      {"bad last byte", items.substr(0, items.size() - 1) + "}", false},
      {"cut short", items.substr(0, items.size() - 1), false},
      {"trailing value", items + " 1", false},
      {"control character inside", items.substr(0, 9 << 20) + "\x01" + items.substr(9 << 20), false},
  };
  auto client = Client::New(profileFor(fake.url()));
  for (const auto& c : cases) {
    fake.on("GET", "/big", test::json(200, c.body));
    auto [res, e] = client.Do(ctx, "GET", "/big");
    EXPECT_FALSE(e) << c.name;
    EXPECT_EQ(res.BodyChecked, c.valid) << c.name;
    EXPECT_EQ(c.valid ? res.Body : res.Text, c.body) << c.name;
  }
}

TEST_F(ClientTest, Envelope) {
  Response r{200, R"({"b":1,"a":[]})", ""};
  auto enc = json::encode(r.toJSON());
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(*enc, "{\n  \"status_code\": 200,\n  \"body\": {\n    \"b\": 1,\n    \"a\": []\n  }\n}\n");
  EXPECT_EQ(*json::encode(Response{500, "", "oops"}.toJSON()), "{\n  \"status_code\": 500,\n  \"text\": \"oops\"\n}\n");
  EXPECT_EQ(*json::encode(Response{204, "", ""}.toJSON()), "{\n  \"status_code\": 204\n}\n");
  EXPECT_EQ(*json::encode(std::move(r).toJSON()), *enc);
}

// A base URL's password is used as given but never shown: not in the
// transport's error (which the commands print and the MCP server answers
// with), nor in a parse error that quotes the address.
TEST_F(ClientTest, APasswordOfTheBaseURLStaysOutOfErrors) {
  struct Case {
    std::string base, secret, shown;
  } cases[] = {
      {"http://user:secretpw@127.0.0.1:1", "secretpw", "user:****@127.0.0.1:1"},
      {"http://user:se%63ret%40pw@127.0.0.1:1", "ret%40pw", "user:****@127.0.0.1:1"},
      {"http://user:secretpw@127.0.0.1:1/a%zz", "secretpw", "user:****@127.0.0.1:1"},
      {"http://user:secretpw@127.0.0.1:99999", "secretpw", "user:****@127.0.0.1:99999"},
  };
  for (const Case& c : cases) {
    auto [resp, e] = Client::New(profileFor(c.base)).Do(ctx, "GET", "/api/dashboard/workflows");
    ASSERT_TRUE(e) << c.base;
    EXPECT_EQ(e.message().find(c.secret), std::string::npos) << e.message();
    EXPECT_NE(e.message().find(c.shown), std::string::npos) << e.message();
  }
}

TEST_F(ClientTest, RedirectRulings) {
  test::FakePlatform elsewhere;
  elsewhere.fallback([](const test::Recorded&) { return test::json(200, R"({"at":"elsewhere"})"); });
  fake.on("GET", "/landing", test::json(200, R"({"at":"landing"})"));
  fake.on("PUT", "/landing", test::json(200, R"({"at":"landing"})"));
  auto moved = [](int status, std::string to) {
    return test::Reply{status, R"({"moved":true})", "application/json", {{"Location", std::move(to)}}};
  };
  fake.on("GET", "/away", moved(302, elsewhere.url() + "/there"));
  fake.on("POST", "/post302", moved(302, "/landing"));
  fake.on("DELETE", "/del301", moved(301, "/landing"));
  fake.on("PUT", "/put307", moved(307, "/landing"));
  auto p = profileFor(fake.url());
  p.TenantID = "t-1";
  p.OrgID = "o-1";
  auto client = Client::New(p);

  // GET follows, and neither the token nor the tenant and organisation it
  // acts for travel to another origin.
  auto [away, e1] = client.Do(ctx, "GET", "/away");
  ASSERT_FALSE(e1) << e1.message();
  EXPECT_EQ(away.Body, R"({"at":"elsewhere"})");
  for (const char* name : {"authorization", "x-tenant-id", "x-enterprise-id"})
    EXPECT_FALSE(elsewhere.last().has(name)) << name;
  EXPECT_EQ(fake.last().header("x-enterprise-id"), "o-1");

  // A request with a body never turns into a GET.
  fake.clear();
  auto [post, e2] = client.Do(ctx, "POST", "/post302", json::Value::object());
  EXPECT_EQ(e2.message(), R"(platform returned HTTP 302: {"moved":true})");
  EXPECT_EQ(post.StatusCode, 302);
  EXPECT_EQ(fake.count(), 1u);
  auto [del, e3] = client.Do(ctx, "DELETE", "/del301");
  EXPECT_EQ(e3.message(), R"(platform returned HTTP 301: {"moved":true})");

  // 307 keeps the method and sends the JSON body again.
  fake.clear();
  json::Value body = json::Value::object();
  body.set("k", 1);
  auto [put, e4] = client.Do(ctx, "PUT", "/put307", body);
  ASSERT_FALSE(e4) << e4.message();
  ASSERT_EQ(fake.count(), 2u);
  EXPECT_EQ(fake.last().method, "PUT");
  EXPECT_EQ(fake.last().body, R"({"k":1})");
  EXPECT_EQ(fake.last().header("authorization"), "Bearer tok-1");

  // The status client never follows.
  fake.clear();
  auto [code, e5] = client.GetStatus(ctx, "/away");
  EXPECT_FALSE(e5);
  EXPECT_EQ(code, 302);
  EXPECT_EQ(fake.count(), 1u);
}

}  // namespace
}  // namespace ks::platform
