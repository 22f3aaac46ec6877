/*
 * Pins down, in tables of input and expected output, how one base address is turned into the
 * addresses of the auth, front-end, identity and trace services, into a profile name and into a
 * form fit for printing. The derivations work on plain strings, and some also take an Env whose
 * variables can override the result; the tests build that Env from a map, so the variables of the
 * running process play no part. No state is shared between tests, and the table checks print the
 * input of a row that fails.
 */
#include "config/base_url.h"

#include <gtest/gtest.h>

#include "config/settings.h"

namespace ks::config {
namespace {

struct Case {
  std::string in, out;
};

TEST(NormalizeBaseURL, Table) {
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"   ", ""},
           // Local front-end ports move to the local backend port; nothing after it stays.
           {"  http://localhost:3006/app/?x=1#frag  ", "http://localhost:5007"},
           {"http://127.0.0.1:8001///", "http://127.0.0.1:5007"},
           {"http://[::1]:3006/x?y", "http://[::1]:5007"},
           {"http://LocalHost:3006", "http://LocalHost:5007"},
           {"http://user:pw@localhost:8001/p", "http://user:pw@localhost:5007"},
           {"http://localhost:3006?", "http://localhost:5007"},
           // Other loopback ports only lose trailing slashes.
           {"http://localhost:9000/api//", "http://localhost:9000/api"},
           {"http://localhost:5007/", "http://localhost:5007"},
           // Platform hosts get the path /workflow.
           {"https://app.kestrova.com", "https://app.kestrova.com/workflow"},
           {"https://app.kestrova.com/", "https://app.kestrova.com/workflow"},
           {"https://APP.Kestrova.com/other/path?q=1#x", "https://APP.Kestrova.com/workflow"},
           {"https://api.kestrova.com/v1", "https://api.kestrova.com/workflow"},
           {"https://platform-staging.kestrova.com:8443/x", "https://platform-staging.kestrova.com:8443/workflow"},
           {"https://platform-dev.kestrova.com/workflow/api?q=1", "https://platform-dev.kestrova.com/workflow/api?q=1"},
           {"https://platform-dev.kestrova.com/workflow/api/", "https://platform-dev.kestrova.com/workflow/api"},
           {std::string(settings::kProductionAddress), std::string(settings::kProductionAddress)},
           // Anything else is left as written.
           {"https://kestrova.com/x", "https://kestrova.com/x"},
           {"https://Other.Example/Some/Path/?Q=1", "https://Other.Example/Some/Path/?Q=1"},
           {"app.kestrova.com/", "app.kestrova.com"},
           {"localhost:3006", "localhost:3006"},
           {"http://h:bad/", "http://h:bad"},
       })
    EXPECT_EQ(NormalizeBaseURL(c.in), c.out) << c.in;
  // Normalising twice changes nothing.
  for (const char* s : {"http://[::1]:8001/a", "https://platform-x.kestrova.com/y", "https://e.example/p/"})
    EXPECT_EQ(NormalizeBaseURL(NormalizeBaseURL(s)), NormalizeBaseURL(s)) << s;
}

// A known ending (/workflow, /workflow/api or /api) is replaced by /auth and the part before it
// stays, so /tenant/workflow gives /tenant/auth. An unknown path such as /anything/else is dropped
// whole, with its query and fragment. On loopback hosts ports 5007 and 8000 move to 58080, but
// 9999 stays. Text that is no URL only loses its trailing slashes.
TEST(AuthBaseURL, Table) {
  for (const Case& c : std::vector<Case>{
           {"https://app.kestrova.com/workflow", "https://app.kestrova.com/auth"},
           {"https://x.example/workflow/api/", "https://x.example/auth"},
           {"https://x.example/tenant/workflow", "https://x.example/tenant/auth"},
           {"https://x.example/svc/api", "https://x.example/svc/auth"},
           {"https://x.example/anything/else?q=1#f", "https://x.example/auth"},
           {"https://x.example", "https://x.example/auth"},
           {"https://x.example/a%2Fb/workflow", "https://x.example/a%2Fb/auth"},
           {"http://localhost:5007/x", "http://localhost:58080/auth"},
           {"http://[::1]:8000", "http://[::1]:58080/auth"},
           {"http://localhost:9999/workflow", "http://localhost:9999/auth"},
           {"not a url//", "not a url"},
       })
    EXPECT_EQ(AuthBaseURL(c.in), c.out) << c.in;

  // The variable replaces the derived address outright: it is trimmed of spaces and final slashes,
  // and no /auth is added to it. A value of blanks counts as unset. Since with() returns a changed
  // copy, env itself stays empty for the next check.
  Env env = Env::fromMap({}, "/");
  EXPECT_EQ(ResolveAuthBaseURL("https://x.example/workflow", env), "https://x.example/auth");
  EXPECT_EQ(ResolveAuthBaseURL("https://x.example/workflow", env.with("KS_AUTH_URL", " https://a.example/auth// ")),
            "https://a.example/auth");
  EXPECT_EQ(ResolveAuthBaseURL("https://x.example/workflow", env.with("KS_AUTH_URL", "  ")), "https://x.example/auth");
}

// Only scheme, host and port survive; path, query and user info are dropped. Port 5007 on a
// loopback host becomes 8001 with the scheme kept, while 8443 on another host stays. With no host
// to go by the result is empty rather than an error.
TEST(FrontendBaseURL, Table) {
  Env env = Env::fromMap({}, "/");
  for (const Case& c : std::vector<Case>{
           {"http://localhost:5007/workflow", "http://localhost:8001"},
           {"https://[::1]:5007", "https://[::1]:8001"},
           {"https://app.kestrova.com:8443/workflow?x", "https://app.kestrova.com:8443"},
           {"https://u:pw@app.kestrova.com/workflow", "https://app.kestrova.com"},
           {"nohost", ""},
           {"", ""},
       })
    EXPECT_EQ(FrontendBaseURL(c.in, env), c.out) << c.in;
  EXPECT_EQ(FrontendBaseURL("http://localhost:5007", env.with("KS_FRONTEND_URL", " https://fe.example/// ")),
            "https://fe.example");
}

// The name comes from the host alone, so neither port nor path changes it: platform-staging gives
// "staging" and a loopback host on any of the listed ports gives "local". An unknown host is
// lowercased and its colons become dashes, which turns 2001:db8::1 into "2001-db8--1". No host
// gives an empty name.
TEST(InferredProfileName, Table) {
  for (const Case& c : std::vector<Case>{
           {std::string(settings::kProductionAddress), "prod"},
           {"https://APP.kestrova.com", "prod"},
           {"https://platform-dev.kestrova.com", "dev"},
           {"https://platform-staging.kestrova.com/workflow", "staging"},
           {"https://api.kestrova.com", "api"},
           {"http://localhost:5007", "local"},
           {"http://127.0.0.1:8000", "local"},
           {"http://[::1]:3006", "local"},
           {"https://My.Host-1.example:8443/x", "my.host-1.example"},
           {"https://x_y.example", "x_y.example"},
           {"http://[2001:db8::1]:80", "2001-db8--1"},
           {"nohost", ""},
           {"", ""},
       })
    EXPECT_EQ(InferredProfileName(c.in), c.out) << c.in;
}

// The two loopback checks take different forms: isLoopbackHost wants a bare host and so rejects
// the brackets of "[::1]", while isLocalFrontendHost wants host and port, brackets included.
TEST(LoopbackHost, ExactNamesOnly) {
  EXPECT_TRUE(isLoopbackHost(" LocalHost "));
  EXPECT_TRUE(isLoopbackHost("::1"));
  EXPECT_TRUE(isLoopbackHost("127.0.0.1"));
  EXPECT_FALSE(isLoopbackHost("127.0.0.2"));
  EXPECT_FALSE(isLoopbackHost("[::1]"));
  EXPECT_TRUE(isLocalFrontendHost("[::1]:8001"));
  EXPECT_TRUE(isLocalFrontendHost("LOCALHOST:3006"));
  EXPECT_FALSE(isLocalFrontendHost("localhost:5007"));
  EXPECT_FALSE(isLocalFrontendHost("example.com:3006"));
  EXPECT_TRUE(isPlatformHost("Platform-QA.Kestrova.com"));
  // The platform domain has to end the host; finding it in the middle is not enough.
  EXPECT_FALSE(isPlatformHost("platform-qa.kestrova.com.evil.example"));
}

// The user info runs to the last '@' before the path, query or fragment, and the name ends at its
// first ':'. So "u:p:q@h" hides "p:q", and in "a@b:c@h" the name is "a@b". An '@' that comes
// later, as in "?x=a:b@c", is left alone. Text without a proper authority loses everything before
// the '@', even a malformed scheme.
TEST(RedactURL, MasksOnlyTheUserinfoSecret) {
  for (const Case& c : std::vector<Case>{
           {"https://u:pw@h/p", "https://u:****@h/p"},
           {"https://u:p:q@h", "https://u:****@h"},
           {"https://a@b:c@h/x", "https://a@b:****@h/x"},
           {"http://u:p@h:bad", "http://u:****@h:bad"},  // masked even when it does not parse
           {"https://u@h", "https://****@h"},            // a lone user name is often the token itself
           {"http://secrettoken@127.0.0.1:1", "http://****@127.0.0.1:1"},
           {"http://user%3Asecret@h/x", "http://****@h/x"},    // still a lone name, holding the password
           {"https://secrettoken:@h/x", "https://****:@h/x"},  // the name is the secret when the password is empty
           {"http://@h", "http://@h"},
           {"//u:pw@h/x://y", "//u:****@h/x://y"},  // the leading "//" is the authority, not the path's "://"
           {"user:secret@127.0.0.1:1/api", "****@127.0.0.1:1/api"},  // not a URL: all before the host's '@'
           {"secrettoken@127.0.0.1:1", "****@127.0.0.1:1"},
           {"http:/u:pw@h/x", "****@h/x"},
           {"h/p?x=a@b", "h/p?x=a@b"},
           {"https://h/p?x=a:b@c", "https://h/p?x=a:b@c"},
           {"https://h/p#a:b@c", "https://h/p#a:b@c"},
           {"plain text", "plain text"},
           {"", ""},
       })
    EXPECT_EQ(RedactURL(c.in), c.out) << c.in;
}

TEST(PlainHTTP, OnlyNonLoopbackHostsCount) {
  struct B {
    std::string url;
    bool unencrypted;
  };
  for (const B& c : std::vector<B>{
           {"http://example.com/workflow", true},
           {"HTTP://Example.com", true},
           {"http://127.0.0.1.evil.example", true},
           {"http://10.0.0.5:5007", true},
           {"http://localhost:5007", false},
           {"http://127.8.9.10", false},
           {"http://[::1]:1", false},
           {"https://example.com", false},
           {"example.com", false},
       })
    EXPECT_EQ(sendsTokenUnencrypted(c.url), c.unencrypted) << c.url;
}

// One final /workflow is removed, as a whole segment and with its case respected:
// /workflow/workflow leaves /workflow, while /workflows and /Workflow stay.
TEST(IdentityBaseURL, Derivation) {
  // This local type hides the two-field Case declared above.
  struct Case {
    std::string base, messaging, want;
  };
  const Case cases[] = {
      {"https://api.example.test/workflow", "", "https://api.example.test"},
      {"  https://api.example.test/workflow/// ", "", "https://api.example.test"},
      {"https://api.example.test/workflow/workflow", "", "https://api.example.test/workflow"},
      {"https://api.example.test/Workflow", "", "https://api.example.test/Workflow"},
      {"https://api.example.test/workflows", "", "https://api.example.test/workflows"},
      {"https://id.example.test/", "", "https://id.example.test"},
      {"", "", ""},
      {"https://api.example.test/workflow", "  https://msg.example.test/base// ", "https://msg.example.test/base"},
      {"", "https://msg.example.test", "https://msg.example.test"},
      {"https://api.example.test/workflow", "   ", "https://api.example.test"},
  };
  for (const Case& c : cases) {
    // The variable is present in every row, often empty or blank, so the rows also show that such
    // a value falls back to the base.
    Env env = Env::fromMap({{"KS_MESSAGING_BACKEND_URL", c.messaging}}, "/");
    EXPECT_EQ(IdentityBaseURL(c.base, env), c.want) << c.base << " / " << c.messaging;
  }
}

// An override already names the trace service, so a final /api is taken off, once, and nothing is
// added: /x/api/api gives /x/api. A profile base instead has its final /workflow replaced by
// /trace, or gets /trace appended.
TEST(TraceBaseURL, OverrideAndProfileBaseReachTheServiceRoot) {
  struct Case {
    std::string override, want;
  };
  for (const Case& c : {Case{"http://h:1/api/", "http://h:1"}, Case{" http://h:1// ", "http://h:1"},
                        Case{"http://h:1/api//", "http://h:1"}, Case{"http://h:1/x/api/api", "http://h:1/x/api"},
                        Case{"http://h:1/trace", "http://h:1/trace"}})
    EXPECT_EQ(NormalizeTraceBase(c.override), c.want) << c.override;

  Env env = Env::fromMap({}, "/");
  // In these rows the field named override holds the profile base handed to TraceBaseURL.
  for (const Case& c : {Case{"https://p.example/workflow/", "https://p.example/trace"},
                        Case{" https://p.example/workflow ", "https://p.example/trace"},
                        Case{"https://p.example", "https://p.example/trace"},
                        Case{"https://p.example/workflows", "https://p.example/workflows/trace"}})
    EXPECT_EQ(TraceBaseURL(c.override, env), c.want) << c.override;
  Env withOverride = Env::fromMap({{"KS_TRACE_SERVICE_URL", " http://t:2/api/ "}}, "/");
  // The override wins over the profile base and goes through the same trimming as in
  // NormalizeTraceBase, hence no /trace at the end.
  EXPECT_EQ(TraceBaseURL("https://p.example/workflow", withOverride), "http://t:2");
}

}  // namespace
}  // namespace ks::config
