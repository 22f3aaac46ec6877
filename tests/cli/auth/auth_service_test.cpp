#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/env.h"
#include "cli/auth_service.h"
#include "config/profile.h"
#include "temp_dir.h"

namespace ks::cli {
namespace {

TEST(AuthService, FriendlyErrorPicksTheMostTellingText) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"detail":{"reason":"no seat","reason_code":"seat","capability":"auth.admin"}})",
       "no seat (reason_code=seat) (capability=auth.admin)"},
      {R"({"detail":{"error":"bad","reason":""}})", "bad"},
      {R"({"detail":{"reason_code":"x"}})", "(reason_code=x)"},
      {R"({"detail":"plain detail","error":"e"})", "plain detail"},
      {R"({"detail":"  ","error":"e"})", "e"},
      {R"({"detail":{}})", R"({"detail":{}})"},
      {"  not json  ", "not json"},
      {"", "empty response body"},
  };
  for (const auto& c : cases) EXPECT_EQ(friendlyAuthError(c.body, Secrets()), c.want) << c.body;
  std::string big(5000, 'x');
  EXPECT_EQ(responseText(big, Secrets()), std::string(4096, 'x') + "... response truncated");
  // A text picked out of the reply is cut the same way.
  for (const std::string& body :
       {R"({"detail":")" + big + "\"}", R"({"error":")" + big + "\"}", R"({"detail":{"reason":")" + big + "\"}}"})
    EXPECT_EQ(friendlyAuthError(body, Secrets()), std::string(4096, 'x') + "... response truncated")
        << body.substr(0, 12);
}

TEST(AuthService, AuthBasePrecedence) {
  Env env = Env::fromMap({{"KS_AUTH_URL", " https://env.example.com/auth/ "}}, "/");
  EXPECT_EQ(resolveAuthBaseURL("http://localhost:5007", " https://flag.example.com/ ", env),
            "https://flag.example.com");
  EXPECT_EQ(resolveAuthBaseURL("http://localhost:5007", "", env), "https://env.example.com/auth");
  Env none = Env::fromMap({}, "/");
  EXPECT_EQ(resolveAuthBaseURL("http://[::1]:8000/workflow", "", none), "http://[::1]:58080/auth");
  EXPECT_EQ(resolveAuthBaseURL("https://h.example.com/x/workflow/api?q=1#f", "", none), "https://h.example.com/x/auth");
  EXPECT_EQ(frontendBaseURL("http://127.0.0.1:5007/workflow", none).value_or(""), "http://127.0.0.1:8001");
  EXPECT_EQ(frontendBaseURL("https://h.example.com:444/workflow", none).value_or(""), "https://h.example.com:444");
  EXPECT_FALSE(frontendBaseURL("bareword", none));
}

TEST(AuthService, BrowserOpensOnlyWebAddresses) {
  Env env = Env::fromMap({{"PATH", "/nonexistent"}}, "/");
  EXPECT_EQ(openBrowser("ftp://files.example.com/x", env).message(), "refusing to open non-HTTP browser URL: ftp");
  EXPECT_EQ(openBrowser("file:///etc/passwd", env).message(),
            "refusing to open invalid browser URL: \"file:///etc/passwd\"");
  EXPECT_EQ(openBrowser(" no host ", env).message(), "refusing to open invalid browser URL: \"no host\"");
  EXPECT_EQ(openBrowser("user:secret@front.example/assume", env).message(),
            "refusing to open invalid browser URL: \"****@front.example/assume\"");
  // The program would get the address only up to the NUL.
  EXPECT_EQ(openBrowser(std::string("https://ok.example.com/a") + '\0' + "@other", env).message(),
            "browser URL must not contain a NUL byte: \"https://ok.example.com/a\\x00@other\"");
  EXPECT_NE(openBrowser("https://ok.example.com", env).message().find("executable file not found"), std::string::npos);
}

// The opener is started detached: it is never left a child of ks (so no
// zombie and nothing to reap), and a program that is missing or cannot be
// executed is reported in the words the login prints after "Browser open
// failed: ".
TEST(AuthService, BrowserOpenerStartsDetachedOrSaysWhy) {
  test::TempDir bin;
  const std::string url = "https://ok.example.com/device?code=A B";

  Env missing = Env::fromMap({{"PATH", bin.path()}}, bin.path());
  EXPECT_EQ(openBrowser(url, missing).message(), "exec: \"xdg-open\": executable file not found in $PATH");

  bin.write("xdg-open",
            "\x7f"
            "ELF garbage");
  ::chmod(bin.file("xdg-open").c_str(), 0755);
  Env broken = Env::fromMap({{"PATH", bin.path()}}, bin.path());
  EXPECT_EQ(openBrowser(url, broken).message(), std::string("start xdg-open: ") + std::strerror(ENOEXEC));

  bin.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > args.tmp && mv args.tmp args\n");
  Env working = Env::fromMap({{"PATH", bin.path() + ":/usr/bin:/bin"}}, bin.path());
  ASSERT_TRUE(openBrowser(" " + url + " ", working).ok());
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::string args;
  for (int i = 0; i < 600 && args.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (std::filesystem::exists(bin.file("args"))) args = bin.read("args");
  }
  EXPECT_EQ(args, "1\n" + url + "\n");
}

TEST(AuthService, TokenSummaries) {
  DeviceTokenResponse r;
  r.access_token = "ksd_secret";
  r.prefix = " ksd_ab ";
  EXPECT_EQ(json::encodeCompact(deviceTokenSummary(r).toJSON()).value(),
            R"({"kind":"dev","prefix":"ksd_ab","token_type":"Bearer"})");
  EXPECT_EQ(inferTokenKind("", "ksk_x"), "api");
  EXPECT_EQ(inferTokenKind("ksci_", ""), "ci");
  EXPECT_EQ(inferTokenKind("", "opaque"), "");
  r.enterprise_id = " 00000000-0000-0000-0000-000000000000 ";
  EXPECT_EQ(tokenEnterpriseID(r), "");
  r.enterprise_id = "";
  r.token = TokenDetails{};
  r.token->enterprise_id = " org ";
  EXPECT_EQ(tokenEnterpriseID(r), "org");

  auto decoded = decodeDeviceTokenResponse(R"({"access_token":"a","expires_in":"soon"})");
  EXPECT_FALSE(decoded);
  decoded = decodeDeviceTokenResponse(
      R"({"access_token":"a","token":{"grant_specs":[{"resource_type":"workflow"}],"capability_names":null},"other":[1]})");
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(json::encodeCompact(approvedAccessSummary(*decoded).toJSON()).value(),
            R"({"available":true,"capability_names":[],"grant_specs":[{"resource_type":"workflow"}]})");
}

TEST(AuthService, UnencryptedAuthBaseWarning) {
  Env env = Env::fromMap({{"HOME", "/tmp"}}, "/");
  std::ostringstream warn;
  auto store = config::Store::NewStore("dev", env);
  ASSERT_TRUE(store);
  config::Store s = store->WithWarnings(&warn);
  warnUnencryptedAuthBase(s, "https://auth.example.com/auth");
  warnUnencryptedAuthBase(s, "http://127.0.0.1:58080/auth");
  EXPECT_EQ(warn.str(), "");
  warnUnencryptedAuthBase(s, "http://user:pw@auth.example.com/auth");
  EXPECT_EQ(warn.str(),
            "ks: warning: credentials for the auth service travel unencrypted to "
            "http://user:****@auth.example.com/auth: plain http is only safe for this machine (localhost); "
            "use an https:// auth URL\n");
}

}  // namespace
}  // namespace ks::cli
