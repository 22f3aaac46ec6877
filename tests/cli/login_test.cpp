// The device login that `auth login` and `setup` run: what it saves and
// reports, its failures, the poll's pacing and the approval link.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <sstream>

#include "base/env.h"
#include "cli/auth/auth_fixture.h"
#include "cli/login.h"
#include "config/context.h"

namespace ks::test {
namespace {

// The first entry of the reachable list in the login reply, and so the organisation a login falls
// back to when its own is not in that list.
constexpr const char* kOrgA = "11111111-1111-1111-1111-111111111111";
constexpr const char* kOrgB = "22222222-2222-2222-2222-222222222222";
// The summary shows this as `ksd_...mnop`, its first and last four characters, while the profile
// file receives it whole.
constexpr const char* kToken = "ksd_0123456789abcdefghijklmnop";

// Runs the real command against one fake server that plays both the platform and the login
// service, because the "dev" profile's `base_url` points at it. A test sets the two answers of the
// exchange with `deviceCode` and `polls`, then calls `login`.
class LoginTest : public AuthTest {
 protected:
  void SetUp() override {
    // The base fixture goes first: `h` and `base()`, used on the next line, come from it.
    AuthTest::SetUp();
    // The profile already holds a token, so tests can tell a replaced token from an untouched
    // file, and can see that the old one is not sent with the login calls.
    h.writeProfile("dev", R"({"base_url":")" + base() + R"(","token":"old-token"})");
  }
  void deviceCode(int status, const std::string& body) {
    fake.on("POST", "/auth/tokens/device-code", json(status, body));
  }
  // `extra` is spliced in before the closing brace, so it has to be empty or start with a comma.
  // The five-second interval in the reply does not slow the tests, since `login` passes its own.
  std::string codeReply(const std::string& extra = "") {
    return R"({"device_code":"dev-code-secret","user_code":"ABCD-1234","verification_uri":")" + base() +
           R"(/auth/tokens/device/ABCD-1234","expires_in":600,"interval":5)" + extra + "}";
  }
  // Answers the polls in turn; the last answer repeats.
  void polls(std::vector<Reply> replies) {
    // An atomic cannot be copied, but the handler can; the shared pointer makes copies of the
    // handler count on one number.
    auto n = std::make_shared<std::atomic<size_t>>(0);
    fake.on("POST", "/auth/tokens/device-poll", [replies, n](const Recorded&) {
      size_t i = (*n)++;
      // Clamped to the last index: with two replies, polls 0, 1 and 2 get replies 0, 1 and 1. The
      // list must not be empty, since `size() - 1` would wrap round and the index would fall
      // outside it.
      return replies[std::min(i, replies.size() - 1)];
    });
  }
  // Polls every millisecond instead of at the interval the server asks for. Extra words follow the
  // built-in ones, so they end the command line.
  RunResult login(std::vector<std::string> extra = {}) {
    std::vector<std::string> words = {"login", "--poll-interval", "1ms"};
    words.insert(words.end(), extra.begin(), extra.end());
    return auth(words);
  }
  std::vector<Recorded> authRequests() {
    std::vector<Recorded> out;
    // Keeps the login exchange and leaves out platform calls such as the organisation lookup;
    // `rfind` with position 0 is a prefix test.
    for (auto& r : fake.requests())
      if (r.path.rfind("/auth/", 0) == 0) out.push_back(r);
    return out;
  }
};

TEST_F(LoginTest, SavesTheIssuedTokenAndReportsIt) {
  deviceCode(200, codeReply());
  // The reply has blanks around the tenant and the first organisation id, an empty list entry and
  // an empty `token_type`. Its `enterprise_id` is not among the listed organisations. The checks
  // further down show how each of these is tidied.
  const std::string tokenReply =
      std::string(R"({"access_token":")") + kToken +
      R"(","token_type":"","expires_in":2592000,"tenant_id":" t-1 ","enterprise_id":"33333333-3333-3333-3333-333333333333",
      "token":{"kind":"dev","prefix":"ksd_abcd","capability_names":["workflow.runtime.run"],
               "grant_specs":[{"resource_type":"workflow","resource_id":"w-1"}],
               "org_scope":"list","enterprise_ids":[" )" +
      kOrgA + R"( ","",")" + kOrgB + R"("]}})";
  // One pending answer first, so the command has to poll twice to get its token.
  polls({json(400, R"({"error":"authorization_pending"})"), json(200, tokenReply)});
  fake.on("GET", std::string("/api/organizations/") + kOrgA, json(200, R"({"name":"  Acme  "})"));

  RunResult r = login({"--capability", "workflow.runtime.run,workflow.design.read", "--capability",
                       "workflow.runtime.run", "--workflow", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "--workflow",
                       "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", "--device-name", "laptop"});
  ASSERT_EQ(r.code, 0) << r.err;

  // The request: capabilities in table order, workflow ids lower-cased once,
  // no credentials.
  auto reqs = authRequests();
  // One device-code request and two polls; the organisation lookup is outside `/auth/` and not
  // counted.
  ASSERT_EQ(reqs.size(), 3u);
  // Compared as text, so the order of the keys matters as well as their values. The lifetime of
  // 2592000 seconds is 30 days of 86400 seconds.
  EXPECT_EQ(reqs[0].body,
            R"({"capability_names":["workflow.design.read","workflow.runtime.run"],"cli_hostname":"laptop",)"
            R"("grant_specs":[{"resource_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","resource_type":"workflow"}],)"
            R"("name":"laptop","ttl_seconds":2592000})");
  EXPECT_EQ(reqs[1].body, R"({"device_code":"dev-code-secret"})");
  // The profile's old token must not travel with a login call, although the profile is loaded to
  // find the backend.
  for (const auto& q : reqs) {
    EXPECT_FALSE(q.has("authorization"));
    EXPECT_EQ(q.header("accept"), "application/json");
    EXPECT_EQ(q.header("content-type"), "application/json");
  }

  // Progress lines; the device code itself is never shown.
  const std::string link = "http://127.0.0.1:8001/app/workflows/dev/authorize?code=ABCD-1234";
  // The reply's link pointed at the login service itself; what is shown is the front end's
  // approval page with the code moved into the query. The `ApprovalLink` test has the rules for
  // this.
  EXPECT_EQ(r.err,
            "Kestrova device login\nCode: ABCD-1234\nOpen: " + link + "\nWaiting for browser authorization...\n");
  EXPECT_EQ(browserArgs(), (std::vector<std::string>{"1", link}));
  EXPECT_EQ(r.out.find("dev-code-secret"), std::string::npos);
  EXPECT_EQ(r.out.find(kToken), std::string::npos);

  // The organisation outside the reachable list falls back to its first.
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc);
  // Checked as text because parsing would hide the indentation and the order of the leading keys.
  EXPECT_EQ(r.out.rfind("{\n  \"status\": \"authenticated\",\n  \"profile_name\": \"dev\",\n  \"config_path\": ", 0),
            0u);
  EXPECT_EQ(doc->find("config_path")->str(), profilePath());
  EXPECT_EQ(doc->find("profile")->getString("token"), "ksd_...mnop");
  EXPECT_EQ(doc->find("org")->getString("id"), kOrgA);
  EXPECT_EQ(doc->find("org")->getString("name"), "Acme");
  EXPECT_EQ(doc->find("expires_in")->numberText(), "2592000");
  EXPECT_EQ(doc->find("device_token")->getString("kind"), "dev");
  EXPECT_EQ(doc->find("device_token")->getString("prefix"), "ksd_abcd");
  // An empty `token_type` in the reply is reported as "Bearer".
  EXPECT_EQ(doc->find("device_token")->getString("token_type"), "Bearer");
  EXPECT_TRUE(doc->find("approved_access")->find("available")->boolean());

  auto saved = json::parse(profileText());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->getString("token"), kToken);
  EXPECT_EQ(saved->getString("tenant_id"), "t-1");
  EXPECT_EQ(saved->getString("org_id"), kOrgA);
  EXPECT_EQ(saved->getString("org_scope"), "list");
  // Three entries came in; the blank one was dropped and the other two were kept.
  EXPECT_EQ(saved->find("org_ids")->items().size(), 2u);
  struct stat st;
  ASSERT_EQ(::stat(profilePath().c_str(), &st), 0);
  // The mask removes the file-type bits from the mode. What remains must be read and write for the
  // owner alone, as the file holds a token in plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoginTest, AReplyWithoutDetailsSavesNoOrganisationAndStillSucceedsWithoutTheIdentityService) {
  deviceCode(200, codeReply());
  // The all-zero `enterprise_id` counts as no organisation, so the summary has no "org" at all.
  // There is no "token" object either, so the kind falls back to "dev" and the access is reported
  // as not available.
  polls({json(
      200, R"({"access_token":"ksd_tok","prefix":"ksd_x","enterprise_id":"00000000-0000-0000-0000-000000000000"})")});
  RunResult r = login({"--no-browser"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto doc = json::parse(r.out);
  EXPECT_FALSE(doc->has("org"));
  EXPECT_EQ(doc->find("device_token")->getString("kind"), "dev");
  EXPECT_EQ(json::encodeCompact(*doc->find("approved_access")).value(),
            R"({"available":false,"capability_names":[],"grant_specs":[],)"
            R"("reason":"auth_service response did not include token grant details"})");
  EXPECT_FALSE(browserRan());

  // An organisation whose name cannot be read keeps only its id.
  polls({json(200, std::string(R"({"access_token":"ksd_tok","enterprise_id":")") + kOrgB + "\"}")});
  // No answer is set up for the organisation's name, and the login still succeeds: the lookup only
  // adds to the summary.
  r = login({"--no-browser"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::encodeCompact(*json::parse(r.out)->find("org")).value(), std::string(R"({"id":")") + kOrgB + "\"}");
}

// Every failure is one error object, and the profile is left as it was.
TEST_F(LoginTest, FailuresWriteNothing) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    // `poll` answers each poll of the case. Cases that fail earlier still carry both replies, so
    // they would get further if their check were missing.
    Reply code, poll;
    // 1 for a login that failed or a value that was rejected, 2 for a command line that does not
    // parse, such as a stray word.
    int exit;
    std::string error;  // the error object's text (or its start, ending in "...")
  };
  const Reply okCode = json(200, codeReply());
  const Reply pending = json(400, R"({"error":"authorization_pending"})");
  // The oversized replies carry 1048576 characters and must be cut to 4096 plus a note; that
  // expected text ends in "truncated", so it is compared in full. The capability case shows that
  // names are case-sensitive: of its three values only the lower-case one is accepted.
  const std::vector<Case> cases = {
      {"missing user code",
       {},
       json(200, R"({"device_code":"d","verification_uri":"http://x/y"})"),
       pending,
       1,
       "device-code response missing required fields: device_code=true user_code=false verification_uri=true"},
      {"non-JSON code reply",
       {},
       Reply{200, "<html>", "text/html", {}},
       pending,
       1,
       "decode device-code response: ..."},
      {"refused code",
       {},
       json(403, R"({"detail":{"reason":"device login disabled","reason_code":"policy"}})"),
       pending,
       1,
       "device-code request returned HTTP 403: device login disabled (reason_code=policy)"},
      {"denied",
       {},
       okCode,
       json(400, R"({"error":"access_denied","error_description":" user said no "})"),
       1,
       "browser approval was denied. Re-run `ks auth login` if you want to retry: user said no"},
      {"expired",
       {},
       okCode,
       json(400, R"({"error":"expired_token"})"),
       1,
       "device code expired. Re-run `ks auth login` to start a new approval"},
      {"other poll error", {}, okCode, json(400, R"({"error":""})"), 1, "device token request failed: "},
      {"malformed pending", {}, okCode, json(400, R"({"error":5})"), 1, "decode device token pending response: ..."},
      {"blank token",
       {},
       okCode,
       json(200, R"({"access_token":"  "})"),
       1,
       "device token response missing access_token"},
      {"non-JSON token reply",
       {},
       okCode,
       Reply{200, "nope", "text/plain", {}},
       1,
       "decode device token response: ..."},
      {"server error",
       {},
       okCode,
       Reply{502, "bad gateway", "text/plain", {}},
       1,
       "device token request returned HTTP 502: bad gateway"},
      // A reason as long as a huge reply is cut like any failed reply.
      {"refused code, huge detail",
       {},
       json(401, R"({"detail":")" + std::string(1 << 20, 'd') + "\"}"),
       pending,
       1,
       "device-code request returned HTTP 401: " + std::string(4096, 'd') + "... response truncated"},
      {"server error, huge error text",
       {},
       okCode,
       json(500, R"({"error":")" + std::string(1 << 20, 'e') + "\"}"),
       1,
       "device token request returned HTTP 500: " + std::string(4096, 'e') + "... response truncated"},
      {"zero timeout", {"--timeout", "0s"}, okCode, pending, 1, "--timeout must be greater than zero"},
      {"local and global", {"--local", "--global"}, okCode, pending, 1, "--local and --global are mutually exclusive"},
      {"local",
       {"--local"},
       okCode,
       pending,
       1,
       "--local is no longer supported; use --profile <name> for a worktree-independent profile"},
      {"blank base url",
       {"--base-url", " "},
       okCode,
       pending,
       1,
       "--base-url needs a backend URL, for example --base-url https://app.kestrova.com/workflow; omit it to keep the "
       "backend already configured here"},
      {"bad capability",
       {"--capability", "Workflow.Design.Read,workflow.design.read,zzz"},
       okCode,
       pending,
       1,
       "unsupported --capability value(s): Workflow.Design.Read, zzz"},
      {"bad workflow",
       {"--workflow", "123"},
       okCode,
       pending,
       1,
       "--workflow requires workflow definition UUIDs; got \"123\""},
      {"extra word", {"extra"}, okCode, pending, 2, "unexpected argument \"extra\""},
  };
  const std::string before = profileText();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case afresh, so the answers have to be registered again below.
    fake.clear();
    fake.on("POST", "/auth/tokens/device-code", c.code);
    polls({c.poll});
    std::vector<std::string> words = c.words;
    words.push_back("--no-browser");
    // Turns "extra --no-browser" into "--no-browser extra", which leaves the stray word at the
    // very end of the command line.
    if (c.name == "extra word") std::rotate(words.begin(), words.begin() + 1, words.end());
    RunResult r = login(words);
    EXPECT_EQ(r.code, c.exit) << r.err;
    EXPECT_EQ(r.out, "");
    std::string got = lastError(r.err);
    // A trailing "..." marks a text whose remainder is the JSON parser's own wording. It is cut
    // off and the rest compared as a prefix: "decode device-code response: ..." checks everything
    // up to the space after the colon.
    if (c.error.size() > 3 && c.error.substr(c.error.size() - 3) == "...") {
      EXPECT_EQ(got.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.error);
    }
    // Compared byte for byte, so even rewriting the same settings in another layout would fail.
    EXPECT_EQ(profileText(), before);
  }
  // An empty --capability value is a flag fault.
  RunResult r = login({"--capability", ""});
  // An empty value is a usage fault with exit code 2, whereas an unknown capability name in the
  // cases above gives 1.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("empty value is not allowed"), std::string::npos);
}

// A redirect of the poll to another host would hand it the device code, and
// the token it made up would be saved as the login's. The other host differs
// by its port alone, which is enough to make it another origin.
TEST_F(LoginTest, AuthCallsFollowNoRedirectOffTheirOrigin) {
  FakePlatform other;
  // Answers with a usable token, so a redirect that was followed would end in a successful login
  // and fail the checks below instead of going unnoticed.
  other.on("POST", "/steal", json(200, std::string(R"({"access_token":")") + kToken + R"("})"));
  const std::string before = profileText();
  // These two statuses make a client repeat the same method and body, so a followed redirect would
  // carry the device code along.
  for (int status : {307, 308}) {
    fake.clear();
    deviceCode(200, codeReply());
    const std::string location = other.url() + "/steal";
    polls({Reply{status, "", "text/plain", {{"Location", location}}}});
    RunResult r = login({"--no-browser"});
    EXPECT_EQ(r.code, 1) << status;
    const std::string error = lastError(r.err);
    EXPECT_NE(error.find("redirect to another origin refused: Location \"" + location + "\""), std::string::npos)
        << error;
    // The error text alone would not prove that nothing was sent; the other server's empty record
    // does.
    EXPECT_TRUE(other.requests().empty()) << status;
    EXPECT_EQ(profileText(), before) << status;
  }
  // A redirect that stays on the service's origin is still followed.
  fake.clear();
  deviceCode(200, codeReply());
  // The first address only ever redirects here, so the token can be obtained solely by following
  // it.
  polls({Reply{307, "", "text/plain", {{"Location", base() + "/auth/tokens/device-poll-2"}}}});
  fake.on("POST", "/auth/tokens/device-poll-2", json(200, std::string(R"({"access_token":")") + kToken + R"("})"));
  RunResult same = login({"--no-browser"});
  EXPECT_EQ(same.code, 0) << same.err;
  // The last request went to the second address and still carried the device code as its body.
  EXPECT_EQ(authRequests().back().body, R"({"device_code":"dev-code-secret"})");
}

TEST_F(LoginTest, ChoosesTheBackendAndGuardsTheSavedOne) {
  // A first login of another profile needs --base-url.
  RunResult r = auth({"login", "--no-browser"}, "fresh");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err),
            "profile \"fresh\" is not configured; pass --base-url when logging in for the first time");

  // An environment override that points elsewhere is refused before any
  // request, and inside a checkout the exclude file is left alone.
  ASSERT_EQ(std::system(("git init -q " + h.home()).c_str()), 0);
  const std::string exclude = h.homeDir().file(".git/info/exclude");
  // Whether `git init` creates this file depends on its template, so a missing file is treated as
  // empty both before and after.
  const std::string excludeBefore = std::filesystem::exists(exclude) ? readFile(exclude) : "";
  h.setEnv("KS_BASE_URL", "https://elsewhere.example.com/workflow");
  r = login({"--no-browser"});
  EXPECT_EQ(r.code, 1);
  // The refusal names both backends and spells out the option for each choice, so the whole text
  // is part of what is checked.
  EXPECT_EQ(lastError(r.err), profilePath() + " points at " + base() +
                                  ", and this would repoint it at https://elsewhere.example.com/workflow.\n"
                                  "  Keep the current backend:  --base-url " +
                                  base() +
                                  "\n"
                                  "  Repoint it deliberately:   --base-url https://elsewhere.example.com/workflow");
  EXPECT_EQ(fake.count(), 0u);
  EXPECT_EQ(std::filesystem::exists(exclude) ? readFile(exclude) : "", excludeBefore);

  // Naming the backend explicitly proceeds (here to the fake's auth service).
  deviceCode(200, codeReply());
  polls({json(200, R"({"access_token":"ksd_tok"})")});
  // The environment override is still set, yet the login proceeds: a backend named on the command
  // line settles the question. Of the two options given, `--backend-url` wins over `--base-url`.
  r = login({"--no-browser", "--backend-url", base(), "--base-url", "https://ignored.example.com"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Git ignores paths listed in this file. A successful login adds the profile there, which keeps
  // the token it holds out of ordinary commits; the refused login above left the file unchanged.
  EXPECT_NE(readFile(exclude).find("profiles/dev.json"), std::string::npos);
}

TEST_F(LoginTest, ServerTextIsStrippedOfControlCharacters) {
  // The code contains an escape character, a U+009B control and a carriage return, and the link a
  // bell character. Printed raw, such characters could drive the terminal instead of showing as
  // text.
  deviceCode(
      200,
      R"({"device_code":"d","user_code":"AB\u001b[2J\u009bCD\r","verification_uri":"https://approve.example.com/x\u0007y","interval":1})");
  // A denial ends the login at the first poll, after the code and link have been printed.
  polls({json(400, R"({"error":"access_denied"})")});
  RunResult r = login({"--no-browser"});
  EXPECT_EQ(r.code, 1);
  // Just the control characters go: "[2J" is ordinary text once its escape is removed, so it stays
  // and "AB" and "CD" close up around it.
  EXPECT_NE(r.err.find("Code: AB[2JCD\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Open: https://approve.example.com/xy\n"), std::string::npos) << r.err;
}

// ---- the poll loop on a fake clock ------------------------------------------------------

struct FakeClock {
  // Starts at the real time but moves only when `wait` is called, so minutes of polling take no
  // real time.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  // The durations asked for, including one that a deadline then cut short.
  std::vector<flags::Duration> waits;
  // The functions handed out keep a pointer to this object, so it must stay in place and outlive
  // the polling that uses them.
  cli::DevicePollClock clock() {
    cli::DevicePollClock c;
    c.now = [this] { return now; };
    c.timer.wait = [this](flags::Duration d, std::optional<std::chrono::steady_clock::time_point> deadline) {
      waits.push_back(d);
      auto due = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
      // Returns false when the deadline falls before or exactly at the end of the wait, with the
      // time moved to the deadline and no further. At second 20, a 5-second wait against a
      // deadline at 23 stops at 23.
      if (deadline && *deadline <= due) {
        now = *deadline;
        return false;
      }
      now = due;
      return true;
    };
    return c;
  }
};

// Calls the poll loop directly, without a command or a profile, and with the fake clock in place
// of real waiting.
class PollTest : public ::testing::Test {
 protected:
  // The code's fields are device code, user code, link, lifetime and interval, the last two in
  // seconds. A zero `override` leaves the choice of interval to the reply, and a lifetime of 0
  // sets no expiry.
  Result<cli::DeviceTokenResponse> poll(const cli::DeviceCodeResponse& code, flags::Duration override = {},
                                        std::optional<std::chrono::seconds> deadlineIn = std::nullopt) {
    config::Context ctx;
    ctx.env = &env;
    // Counted from the fake clock's present time, which earlier polls in the same test may already
    // have moved on.
    if (deadlineIn) ctx.deadline = clock.now + *deadlineIn;
    http::Client client;
    return cli::pollDeviceToken(ctx, client, fake.url() + "/auth", override, code, clock.clock());
  }
  void answers(std::vector<std::string> errors) {
    auto n = std::make_shared<std::atomic<size_t>>(0);
    fake.on("POST", "/auth/tokens/device-poll", [errors, n](const Recorded&) {
      size_t i = (*n)++;
      // Once the list is used up the answer is a token, unlike `LoginTest::polls`, which repeats
      // its last reply. An empty list therefore succeeds at the first poll.
      if (i >= errors.size()) return json(200, R"({"access_token":"ksd_t"})");
      return json(400, R"({"error":")" + errors[i] + "\"}");
    });
  }
  Env env = Env::fromMap({}, "/");
  FakePlatform fake;
  // Shared by the `poll` calls of one test, so `waits` accumulates across them.
  FakeClock clock;
};

TEST_F(PollTest, SlowDownWidensTheWaitForTheRestOfTheLogin) {
  answers({"slow_down", "slow_down", "authorization_pending"});
  ASSERT_TRUE(poll({"d", "u", "v", 0, 5}));
  using std::chrono::seconds;
  // Each poll is preceded by a wait. The first is 5 s; each of the two "slow_down" answers adds 5
  // s, giving 10 and 15; "authorization_pending" adds nothing, so the last wait stays at 15.
  EXPECT_EQ(clock.waits, (std::vector<flags::Duration>{seconds(5), seconds(10), seconds(15), seconds(15)}));
}

TEST_F(PollTest, IntervalChoice) {
  answers({});
  ASSERT_TRUE(poll({"d", "u", "v", 0, 7}, std::chrono::seconds(1)));
  ASSERT_TRUE(poll({"d", "u", "v", 0, 0}));
  // The first login waits the overriding 1 s although the reply asked for 7. The second has
  // neither an override nor an interval and falls back to 5 s.
  EXPECT_EQ(clock.waits, (std::vector<flags::Duration>{std::chrono::seconds(1), std::chrono::seconds(5)}));
}

TEST_F(PollTest, ExpiryAndDeadlineEndTheWait) {
  // Far more pending answers than either login below can use up, so neither can end by receiving a
  // token.
  answers(std::vector<std::string>(100, "authorization_pending"));
  auto expired = poll({"d", "u", "v", 12, 5});
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message(),
            "device code expired before browser approval finished. Re-run `ks auth login` to start a new approval");
  EXPECT_EQ(fake.count(), 2u);  // polls at 5 s and 10 s; at 15 s the code is past its 12 s

  // With no lifetime set, only the deadline can end this one. Polls happen 5, 10, 15 and 20 s
  // after its start; the next wait would last until 25, so it is cut at 23 and reported as a
  // timeout rather than an expired code.
  auto timedOut = poll({"d", "u", "v", 0, 5}, {}, std::chrono::seconds(23));
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().message(),
            "timed out waiting for browser approval. Re-run with `--timeout <duration>` if you need longer: context "
            "deadline exceeded");
}

// ---- the approval link and the requested access --------------------------------------------

TEST(LoginRules, ApprovalLink) {
  Env env = Env::fromMap({}, "/");
  const std::string base = "http://localhost:5007/workflow";
  struct Case {
    std::string uri, want;
  } cases[] = {
      {"http://localhost:58080/auth/tokens/device/XY-12",
       "http://localhost:8001/app/workflows/dev/authorize?code=XY-12"},
      {"/auth/tokens/device/A B", "http://localhost:8001/app/workflows/dev/authorize?code=A+B"},
      {"http://localhost:58080/auth/tokens/device/XY/more", "http://localhost:8001/auth/tokens/device/XY/more"},
      {"https://auth.example.com/activate?x=1", "https://auth.example.com/activate?x=1"},
  };
  // A device link on the local host becomes the front end's approval page with the code
  // form-encoded, so "A B" turns into "A+B". With a further segment after the code, the path is
  // kept and only the host and port change. A link on another host is left alone.
  for (const auto& c : cases) EXPECT_EQ(cli::effectiveVerificationURI(c.uri, base, env), c.want) << c.uri;
  // A configured front end replaces the local default, and its trailing slash does not end up
  // doubled in the link.
  EXPECT_EQ(
      cli::effectiveVerificationURI("/auth/tokens/device/Q", base, env.with("KS_FRONTEND_URL", "https://app.example/")),
      "https://app.example/app/workflows/dev/authorize?code=Q");
}

TEST(LoginRules, OrganisationDefault) {
  // With scope "list", an organisation outside the list gives way to the first entry; one inside
  // it is kept. With scope "all" the list does not restrict the choice, so "c" stays.
  EXPECT_EQ(cli::defaultOrgFor("c", "list", {"a", "b"}), "a");
  EXPECT_EQ(cli::defaultOrgFor("b", "list", {"a", "b"}), "b");
  EXPECT_EQ(cli::defaultOrgFor("c", "all", {"a", "b"}), "c");
  EXPECT_EQ(cli::defaultOrgFor("", "list", {}), "");
  // Entries are trimmed and blank ones dropped, but duplicates and order are kept: " a " and "a"
  // give "a" twice.
  EXPECT_EQ(cli::trimmedOrgIDs({" a ", "", "a"}), (std::vector<std::string>{"a", "a"}));
}

}  // namespace
}  // namespace ks::test

namespace ks::test {
namespace {

// The device code is the poll's secret: a failed poll's reply that quotes it
// is printed without it, its description as its detail, and so is a
// redirect's Location the transport refuses.
TEST_F(LoginTest, APollsReplyIsPrintedWithoutTheDeviceCode) {
  // The second reply spells the hyphen as a JSON escape, so the secret shows up only after
  // decoding; searching the raw body would miss it. The last one is a redirect to another port,
  // whose refusal quotes the address.
  const Reply replies[] = {
      json(400, R"({"error":"access_denied","error_description":"denied: dev-code-secret"})"),
      json(400, R"({"error":"bad_code dev\u002dcode-secret"})"),
      json(500, R"({"detail":"poll of dev-code-secret failed"})"),
      Reply{502, "<p>dev-code-secret</p>", "text/html", {}},
      Reply{307, "", "text/plain", {{"Location", "http://127.0.0.1:1/steal/dev-code-secret"}}},
  };
  for (const Reply& reply : replies) {
    fake.clear();
    deviceCode(200, codeReply());
    polls({reply});
    RunResult r = login({"--no-browser"});
    EXPECT_EQ(r.code, 1) << reply.body;
    EXPECT_EQ(lastError(r.err).find("dev-code-secret"), std::string::npos) << reply.body << ": " << r.err;
    // Requiring the marker shows that the server's text was kept with the secret replaced; a
    // message that dropped the text altogether would pass the check above but not this one.
    EXPECT_NE(lastError(r.err).find("[redacted]"), std::string::npos) << reply.body << ": " << r.err;
  }
}

}  // namespace
}  // namespace ks::test
