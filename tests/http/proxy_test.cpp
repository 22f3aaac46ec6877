// Proxy choice from the caller's environment.
#include <gtest/gtest.h>

#include "http/http.h"
#include "http/proxy.h"
#include "fake_platform.h"

namespace ks::http {
namespace {

std::string proxyOf(const std::string& target, std::map<std::string, std::string> vars) {
  Env env = Env::fromMap(std::move(vars), "/");
  auto u = url::Parse(target);
  EXPECT_TRUE(u.ok()) << target;
  return proxyFor(*u, &env);
}

TEST(ProxyChoice, FromEnvironmentInBothLetterCases) {
  struct Case {
    const char* name;
    std::string target;
    std::map<std::string, std::string> vars;
    std::string want;
  };
  std::vector<Case> cases = {
      {"none", "http://api.example/x", {}, ""},
      {"lower http", "http://api.example/x", {{"http_proxy", "http://p:1"}}, "http://p:1"},
      {"upper http", "http://api.example/x", {{"HTTP_PROXY", "http://p:2"}}, "http://p:2"},
      {"upper wins", "http://api.example/x", {{"HTTP_PROXY", "http://up"}, {"http_proxy", "http://low"}}, "http://up"},
      {"empty upper", "http://api.example/x", {{"HTTP_PROXY", ""}, {"http_proxy", "http://low"}}, "http://low"},
      {"https uses its own", "https://api.example/x", {{"http_proxy", "http://p:1"}}, ""},
      {"https proxy", "https://api.example/x", {{"https_proxy", "http://s:3"}}, "http://s:3"},
      {"HTTPS proxy", "https://api.example/x", {{"HTTPS_PROXY", "http://s:4"}}, "http://s:4"},
      {"loopback v4", "http://127.0.0.1:9/x", {{"http_proxy", "http://p:1"}}, ""},
      {"loopback v4 range", "http://127.8.9.10/x", {{"http_proxy", "http://p:1"}}, ""},
      {"loopback v6", "http://[::1]:9/x", {{"http_proxy", "http://p:1"}}, ""},
      {"localhost", "http://LOCALHOST:9/x", {{"http_proxy", "http://p:1"}}, ""},
      {"no_proxy", "http://api.example/x", {{"http_proxy", "http://p:1"}, {"no_proxy", "example"}}, ""},
      {"NO_PROXY", "http://api.example/x", {{"http_proxy", "http://p:1"}, {"NO_PROXY", "api.example"}}, ""},
      {"no_proxy other",
       "http://api.example/x",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "other.example"}},
       "http://p:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxyOf(c.target, c.vars), c.want) << c.name;
  auto u = url::Parse("http://api.example/x");
  EXPECT_EQ(proxyFor(*u, nullptr), "");
}

TEST(ProxyChoice, NoProxyList) {
  struct Case {
    std::string list, host, port;
    bool match;
  };
  std::vector<Case> cases = {
      {"*", "anything", "80", true},
      {"example.com", "example.com", "80", true},
      {"example.com", "api.example.com", "80", true},
      {"example.com", "badexample.com", "80", false},
      {".example.com", "example.com", "80", false},
      {".example.com", "api.example.com", "80", true},
      {"*.example.com", "api.example.com", "80", true},
      {"example.com:8080", "example.com", "80", false},
      {"example.com:8080", "example.com", "8080", true},
      {" a.test , example.com ", "example.com", "443", true},
      {"10.0.0.0/8", "10.1.2.3", "80", true},
      {"10.0.0.0/8", "11.1.2.3", "80", false},
      {"192.168.1.5", "192.168.1.5", "80", true},
      {"[::2]:80", "::2", "80", true},
      {"", "example.com", "80", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(noProxyMatches(c.list, c.host, c.port), c.match) << c.list << " / " << c.host << ":" << c.port;
}

TEST(ProxyChoice, RequestsGoThroughTheProxyExceptToLoopback) {
  test::FakePlatform proxy, direct;
  proxy.fallback([](const test::Recorded&) { return test::json(200, R"({"via":"proxy"})"); });
  direct.on("GET", "/x", test::json(200, R"({"via":"direct"})"));
  Env env = Env::fromMap({{"http_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()}}, "/");

  Request r;
  r.url = "http://platform.invalid/api/x?q=1";
  r.env = &env;
  auto res = Client{}.send(r);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->body, R"({"via":"proxy"})");
  EXPECT_EQ(proxy.last().target, "http://platform.invalid/api/x?q=1");
  EXPECT_EQ(proxy.last().header("host"), "platform.invalid");
  EXPECT_FALSE(proxy.last().has("proxy-connection"));

  r.url = direct.url() + "/x";
  res = Client{}.send(r);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->body, R"({"via":"direct"})");
  EXPECT_EQ(proxy.count(), 1u);
}

}  // namespace
}  // namespace ks::http
