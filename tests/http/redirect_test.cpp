// Which redirects are followed, with what, and where credentials may go.
#include <gtest/gtest.h>

#include "http/http.h"
#include "http/redirect.h"
#include "fake_platform.h"

namespace ks::http {
namespace {

url::URL parsed(const std::string& s) {
  auto u = url::Parse(s);
  EXPECT_TRUE(u.ok()) << s;
  return u.ok() ? *u : url::URL{};
}

test::Reply redirectTo(int status, const std::string& location) {
  return test::Reply{status, "", "text/plain", {{"Location", location}}};
}

class StringReader : public BodyReader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  Result<size_t> read(char* buf, size_t n) override {
    size_t k = std::min(n, s_.size() - at_);
    std::copy_n(s_.data() + at_, k, buf);
    at_ += k;
    return k;
  }

 private:
  std::string s_;
  size_t at_ = 0;
};

TEST(RedirectRules, MethodAndBodyDecideWhetherToFollow) {
  test::FakePlatform fake;
  fake.on("GET", "/target", test::json(200, R"({"ok":true})"));
  fake.on("POST", "/target", test::json(200, R"({"ok":true})"));
  fake.on("PUT", "/target", test::json(200, R"({"ok":true})"));
  enum Body { kNoBody, kFixedBody, kStreamBody };
  struct Case {
    std::string method;
    int status;
    Body body;
    bool follows;
  };
  std::vector<Case> cases = {
      {"GET", 301, kNoBody, true},       {"GET", 302, kNoBody, true},      {"GET", 303, kNoBody, true},
      {"GET", 307, kNoBody, true},       {"GET", 308, kNoBody, true},      {"POST", 301, kFixedBody, false},
      {"POST", 302, kFixedBody, false},  {"POST", 303, kFixedBody, false}, {"PUT", 302, kFixedBody, false},
      {"PATCH", 301, kFixedBody, false}, {"DELETE", 303, kNoBody, false},  {"POST", 302, kNoBody, false},
      {"POST", 307, kFixedBody, true},   {"PUT", 308, kFixedBody, true},   {"POST", 307, kStreamBody, false},
      {"POST", 308, kStreamBody, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " body " + std::to_string(c.body));
    fake.clear();
    fake.on(c.method, "/from", redirectTo(c.status, "/target"));
    Request r;
    r.method = c.method;
    r.url = fake.url() + "/from";
    StringReader stream(R"({"streamed":1})");
    if (c.body == kFixedBody) r.body = R"({"a":1})";
    if (c.body == kStreamBody) r.stream = &stream;
    auto res = Client{}.send(r);
    ASSERT_TRUE(res.ok()) << res.error().message();
    if (c.follows) {
      EXPECT_EQ(res->status, 200);
      EXPECT_FALSE(res->redirectNotFollowed);
      ASSERT_EQ(fake.count(), 2u);
      auto second = fake.requests()[1];
      EXPECT_EQ(second.method, c.method);
      EXPECT_EQ(second.path, "/target");
      EXPECT_EQ(second.body, c.body == kFixedBody ? R"({"a":1})" : "");
    } else {
      EXPECT_EQ(res->status, c.status);
      EXPECT_TRUE(res->redirectNotFollowed);
      EXPECT_EQ(fake.count(), 1u);
    }
  }
}

TEST(RedirectRules, AuthorizationStaysWithTheOriginalOrigin) {
  test::FakePlatform origin, other;
  other.on("GET", "/landing", test::json(200, "{}"));
  origin.on("GET", "/landing", test::json(200, "{}"));
  origin.on("GET", "/away", redirectTo(302, other.url() + "/landing"));
  origin.on("GET", "/home", redirectTo(302, "/landing"));
  // There and back again: the original origin gets the header back.
  other.on("GET", "/back", redirectTo(307, origin.url() + "/landing"));
  origin.on("GET", "/roundtrip", redirectTo(302, other.url() + "/back"));

  auto send = [](const std::string& u) {
    Request r;
    r.url = u;
    r.headers.set("Authorization", "Bearer tok");
    r.headers.set("x-tenant-id", "t1");
    r.headers.set("x-enterprise-id", "o1");
    r.headers.set("Accept", "application/json");
    return Client{}.send(r);
  };
  ASSERT_TRUE(send(origin.url() + "/away").ok());
  // The credentials and the tenant and organisation they act for stay
  // behind; the other headers go on.
  for (const char* name : {"authorization", "x-tenant-id", "x-enterprise-id"})
    EXPECT_FALSE(other.last().has(name)) << name;
  EXPECT_EQ(other.last().header("accept"), "application/json");

  ASSERT_TRUE(send(origin.url() + "/home").ok());
  EXPECT_EQ(origin.last().header("authorization"), "Bearer tok");

  origin.clear();
  ASSERT_TRUE(send(origin.url() + "/roundtrip").ok());
  EXPECT_EQ(origin.last().path, "/landing");
  EXPECT_EQ(origin.last().header("authorization"), "Bearer tok");
}

TEST(RedirectRules, AtMostTenAndOnlyToHTTP) {
  test::FakePlatform fake;
  fake.fallback([&](const test::Recorded& r) {
    int n = std::stoi(r.path.substr(3));  // "/r/N"
    if (n == 0) return test::json(200, "{}");
    return redirectTo(302, "/r/" + std::to_string(n - 1));
  });
  fake.on("GET", "/ftp", redirectTo(302, "ftp://127.0.0.1/file"));
  fake.on("GET", "/file", redirectTo(307, "file:///etc/passwd"));

  auto get = [&](const std::string& path) {
    Request r;
    r.url = fake.url() + path;
    return Client{}.send(r);
  };
  auto ten = get("/r/10");
  ASSERT_TRUE(ten.ok()) << ten.error().message();
  EXPECT_EQ(ten->status, 200);

  auto eleven = get("/r/11");
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().message(), "Get \"" + fake.url() + "/r/1\": stopped after 10 redirects");

  auto ftp = get("/ftp");
  ASSERT_FALSE(ftp.ok());
  EXPECT_NE(ftp.error().message().find(R"(redirect to unsupported protocol scheme "ftp" refused)"), std::string::npos)
      << ftp.error().message();
  auto file = get("/file");
  ASSERT_FALSE(file.ok());
  EXPECT_NE(file.error().message().find(R"("file" refused)"), std::string::npos) << file.error().message();

  Client noFollow;
  noFollow.followRedirects = false;
  fake.clear();
  Request r;
  r.url = fake.url() + "/r/3";
  auto handed = noFollow.send(r);
  ASSERT_TRUE(handed.ok());
  EXPECT_EQ(handed->status, 302);
  EXPECT_TRUE(handed->redirectNotFollowed);
  EXPECT_EQ(fake.count(), 1u);
}

TEST(RedirectRules, DecisionTable) {
  using A = RedirectDecision::Action;
  struct Case {
    int status;
    std::string method;
    BodyKind body;
    std::string from, to;
    A action;
    bool keepBody;
  };
  std::vector<Case> cases = {
      {302, "GET", BodyKind::None, "https://a/x", "https://b/y", A::Follow, false},
      {302, "GET", BodyKind::None, "http://a/x", "https://a/y", A::Follow, false},
      {302, "GET", BodyKind::None, "https://a/x", "http://a/y", A::Refuse, false},
      {308, "PUT", BodyKind::Replayable, "https://a/x", "http://a/y", A::Refuse, false},
      {307, "GET", BodyKind::None, "http://a/x", "javascript:alert(1)", A::Refuse, false},
      {307, "POST", BodyKind::Replayable, "https://a/x", "https://a/y", A::Follow, true},
      {307, "POST", BodyKind::Stream, "https://a/x", "https://a/y", A::HandBack, false},
      {303, "POST", BodyKind::Replayable, "https://a/x", "https://a/y", A::HandBack, false},
      {303, "DELETE", BodyKind::None, "https://a/x", "https://a/y", A::HandBack, false},
      {303, "HEAD", BodyKind::None, "https://a/x", "https://a/y", A::Follow, false},
      {300, "GET", BodyKind::None, "https://a/x", "https://a/y", A::HandBack, false},
      {304, "GET", BodyKind::None, "https://a/x", "https://a/y", A::HandBack, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method + " " + c.from + " -> " + c.to);
    auto d = decideRedirect(c.status, c.method, c.body, parsed(c.from), parsed(c.to));
    EXPECT_EQ(d.action, c.action);
    if (d.action == A::Follow) {
      EXPECT_EQ(d.method, c.method);
      EXPECT_EQ(d.keepBody, c.keepBody);
    }
    if (d.action == A::Refuse) {
      EXPECT_TRUE(d.refusal);
    }
  }
}

// A client that keeps to its origin follows what the rules above follow only
// while scheme, host and port stay; the refusal names the Location as given,
// the secret of its user information masked.
TEST(RedirectRules, KeepingToTheOrigin) {
  using A = RedirectDecision::Action;
  struct Case {
    int status;
    std::string from, to;
    A action;
    std::string shown = {};  // the Location as named, when not as given
  };
  std::vector<Case> cases = {
      {307, "http://127.0.0.1:5/a", "http://127.0.0.1:5/b", A::Follow},
      {308, "https://h/a", "https://H:443/b", A::Follow},
      {307, "http://127.0.0.1:5/a", "http://127.0.0.1:6/b", A::Refuse},
      {308, "http://h/a", "https://h/a", A::Refuse},
      {307, "https://h/a", "https://evil.h/a", A::Refuse},
      {303, "http://h:1/a", "http://other:2/a", A::HandBack},  // a POST's 303 is never followed anyway
      {307, "https://h/a", "https://u:pw@evil.h/a", A::Refuse, "https://u:****@evil.h/a"},
      {307, "https://h/a", "https://token@evil.h/a", A::Refuse, "https://****@evil.h/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.from + " -> " + c.to);
    auto d = decideRedirect(c.status, "POST", BodyKind::Replayable, parsed(c.from), parsed(c.to), true, c.to);
    EXPECT_EQ(d.action, c.action);
    if (d.action == A::Refuse) {
      EXPECT_EQ(d.refusal.message(),
                "redirect to another origin refused: Location \"" + (c.shown.empty() ? c.to : c.shown) + "\"");
    }
    // The same redirect without the rule is followed as before.
    auto plain = decideRedirect(c.status, "POST", BodyKind::Replayable, parsed(c.from), parsed(c.to));
    EXPECT_EQ(plain.action, c.action == A::HandBack ? A::HandBack : A::Follow);
  }
}

TEST(RedirectRules, SameOrigin) {
  struct Case {
    std::string a, b;
    bool same;
  };
  std::vector<Case> cases = {
      {"http://h/x", "http://h:80/y", true},
      {"https://h/x", "https://h:443/y", true},
      {"http://H/x", "http://h/y", true},
      {"http://h:8080/x", "http://h:8081/x", false},
      {"http://h/x", "https://h/x", false},
      {"https://h/x", "https://evil.h/x", false},
      {"http://[::1]:5/x", "http://[::1]:5/y", true},
  };
  for (const auto& c : cases) EXPECT_EQ(sameOrigin(parsed(c.a), parsed(c.b)), c.same) << c.a << " " << c.b;
}

TEST(RedirectRules, RelativeLocations) {
  EXPECT_EQ(*resolveLocation("http://h:1/a/b/c?q=1", "../d"), "http://h:1/a/d");
  EXPECT_EQ(*resolveLocation("http://h:1/a/b", "/x?y=2"), "http://h:1/x?y=2");
  EXPECT_EQ(*resolveLocation("http://h:1/a", "//other:2/p"), "http://other:2/p");
  EXPECT_EQ(*resolveLocation("https://h/a", "http://h/b"), "http://h/b");
}

}  // namespace
}  // namespace ks::http
