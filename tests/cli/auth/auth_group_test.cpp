#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/auth/auth_fixture.h"
#include "config/settings.h"
#include "entry_swapper.h"

namespace ks::test {
namespace {

constexpr const char* kDevToken = "ksd_0123456789abcdefghij";

class AuthGroupTest : public AuthTest {
 protected:
  void profile(const std::string& extra = "", const std::string& token = kDevToken) {
    h.writeProfile("dev", R"({"base_url":")" + base() + R"(","token":")" + token + "\"" + extra + "}");
  }
};

TEST_F(AuthGroupTest, DispatchRefusals) {
  RunResult r = h.run({"auth"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, usageLineOf("auth") + "\n");
  r = auth({"whoami"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "unknown auth command: whoami");
  // The verbs without arguments refuse a word after them, each with its own
  // usage row, before anything is read or sent.
  for (const std::string verb : {"inspect", "profile", "probe-write"}) {
    r = auth({verb, "extra"});
    EXPECT_EQ(r.code, 2) << verb;
    EXPECT_EQ(lastError(r.err), "unexpected argument \"extra\"; usage: ks auth " + verb);
  }
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(AuthGroupTest, InspectReportsLocallyWithTheTokenMasked) {
  h.writeProfile("dev", R"({"base_url":")" + base() + R"(","token":""})");
  RunResult r = auth({"inspect"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto doc = json::parse(r.out);
  EXPECT_FALSE(doc->find("valid")->boolean());
  EXPECT_EQ(json::encodeCompact(*doc->find("profile")->find("missing")).value(), R"(["token"])");
  EXPECT_FALSE(doc->find("capabilities")->find("profile_complete")->boolean());
  EXPECT_EQ(doc->getString("config_path"), profilePath());
  EXPECT_EQ(fake.count(), 0u);

  profile();
  r = auth({"inspect"});
  EXPECT_TRUE(json::parse(r.out)->find("valid")->boolean());
  EXPECT_EQ(r.out.find(kDevToken), std::string::npos);
}

TEST_F(AuthGroupTest, ConfigureKeepsTheScopeOnlyForTheSameToken) {
  const std::string scoped = R"(,"tenant_id":"t","org_id":"o1","org_scope":"list","org_ids":["o2"])";
  const std::string warning =
      "warning: the replacement token's organization reach is unknown, so the saved multi-organization scope was "
      "cleared. Run `ks auth login` to restore it.\n";
  profile(scoped);
  RunResult r = auth({"configure", "--token", kDevToken});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto saved = json::parse(profileText());
  EXPECT_EQ(saved->getString("org_scope"), "list");
  EXPECT_EQ(saved->getString("tenant_id"), "t");

  r = auth({"configure", "--token", "other-token"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, warning);
  saved = json::parse(profileText());
  EXPECT_FALSE(saved->has("org_scope"));
  EXPECT_FALSE(saved->has("org_ids"));
  EXPECT_EQ(saved->getString("org_id"), "o1");
  auto doc = json::parse(r.out);
  EXPECT_EQ(doc->getString("status"), "configured");
  EXPECT_EQ(doc->find("profile")->getString("token"), "****");

  // No scope to lose: no warning.
  r = auth({"configure", "--token", "third-token"});
  EXPECT_EQ(r.err, "");
}

// A save killed half-way leaves its temporary, token and all, in the
// profile folder; the next save removes it and whatever else such runs left,
// and nothing that merely looks alike.
TEST_F(AuthGroupTest, ASaveRemovesTheTemporariesOfKilledSaves) {
  profile();
  const std::string folder = std::filesystem::path(profilePath()).parent_path().string();
  auto put = [&](const std::string& name) {
    const std::string p = folder + "/" + name;
    std::ofstream(p) << R"({"token":"stale-secret"})";
    std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return p;
  };
  const std::string stale = put(".kestrova-Ab3dE9.tmp"), staleToo = put(".kestrova-000000.tmp");
  const std::string shorter = put(".kestrova-Ab3dE.tmp"), other = put(".dev.json.Ab3dE9");
  std::filesystem::create_directory(folder + "/.kestrova-folder.tmp");
  std::filesystem::create_symlink(other, folder + "/.kestrova-linked.tmp");
  RunResult r = auth({"configure", "--token", "replacement-token"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_FALSE(std::filesystem::exists(staleToo));
  for (const std::string& kept : {shorter, other, folder + "/.kestrova-folder.tmp", folder + "/.kestrova-linked.tmp"})
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept))) << kept;
  EXPECT_EQ(json::parse(profileText())->getString("token"), "replacement-token");
}

TEST_F(AuthGroupTest, ConfigureTakesTheTokenFromStandardInput) {
  profile();
  RunResult r = auth({"configure", "--token-stdin"}, "dev", "  piped-token-value \r\nsecond line\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(profileText())->getString("token"), "  piped-token-value ");

  r = auth({"configure", "--token-stdin", "--token", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "--token and --token-stdin are mutually exclusive");
}

// KS_CONFIG leads where the system leads it: ".." after a link is taken
// from where the link led, so the token is saved, and read back, in the file
// the kernel opens for that path, never beside the link.
TEST_F(AuthGroupTest, KSConfigWithDotDotAfterALinkIsTheFileTheSystemOpens) {
  namespace fs = std::filesystem;
  const std::string dir = h.workDir().file("cfg");
  fs::create_directories(dir + "/sub/deeper");
  fs::create_symlink("sub/deeper", dir + "/docsroot");
  for (const std::string& config : {dir + "/docsroot/../p.json", std::string("cfg/docsroot/../p.json")}) {
    fs::remove(dir + "/sub/p.json");
    h.setEnv("KS_CONFIG", config);
    RunResult r = h.run({"auth", "configure", "--base-url", base(), "--token-stdin"}, "kernel-led-token-0123456789\n");
    ASSERT_EQ(r.code, 0) << config << "\n" << r.err;
    EXPECT_NE(readFile(dir + "/sub/p.json").find("kernel-led-token-0123456789"), std::string::npos) << config;
    EXPECT_FALSE(fs::exists(dir + "/p.json")) << config;
    r = h.run({"auth", "inspect"});
    EXPECT_NE(r.out.find(base()), std::string::npos) << config << "\n" << r.out << r.err;
  }
}

// In a cloned repository the links are the repository's choice: KS_CONFIG
// naming a path through a link below the checkout's root that leads out of
// it, or ".." after a link that ends outside, is refused as every writer's
// path is, and no profile out there (the prod one among them) is written.
TEST_F(AuthGroupTest, KSConfigThroughACheckoutsLinkOutIsRefused) {
  namespace fs = std::filesystem;
  const std::string repo = h.workDir().file("clone");
  fs::create_directories(repo + "/.git");
  fs::create_directories(repo + "/examples");
  fs::create_symlink("..", repo + "/examples/upd");
  fs::create_symlink("../..", repo + "/up");
  const std::string prod =
      h.writeProfile("prod", R"({"base_url":")" + std::string(config::settings::kProductionAddress) +
                                 R"(","token":"ksk_prod_kept_0123456789"})");
  fs::create_symlink(fs::relative(prod, repo + "/examples"), repo + "/examples/prof");
  const struct {
    std::string config, link, lands;
  } cases[] = {
      {"clone/examples/upd/../p.json", repo + "/examples/upd", h.workDir().file("p.json")},
      {repo + "/examples/upd/../p.json", repo + "/examples/upd", h.workDir().file("p.json")},
      {"clone/up/" + fs::path(h.workDir().path()).filename().string() + "/p.json", repo + "/up",
       h.workDir().file("p.json")},
      {"clone/examples/prof", repo + "/examples/prof", prod},
  };
  const std::string before = readFile(prod);
  for (const auto& c : cases) {
    h.setEnv("KS_CONFIG", c.config);
    RunResult r = h.run({"auth", "configure", "--base-url", base(), "--token-stdin"}, "repo-chosen-token-0123456789\n");
    EXPECT_EQ(r.code, 1) << c.config << "\n" << r.err;
    EXPECT_NE(lastError(r.err).find("refusing to write " + c.config + ": the symbolic link " + c.link +
                                    " leads out of the checkout " + repo),
              std::string::npos)
        << c.config << "\n"
        << r.err;
    EXPECT_EQ(readFile(prod), before) << c.config;
    if (c.lands != prod) {
      EXPECT_FALSE(fs::exists(c.lands)) << c.config;
    }
  }
  // The profile's folder in the checkout swapped, as fast as the kernel
  // swaps it, for a link below its root to a folder out of it: the way the
  // save judges is the way it writes beneath, so however the swaps fall
  // between its judgement and its rename no token lands out there.
  const std::string out = h.workDir().file("out");
  fs::create_directories(out);
  fs::create_directories(repo + "/cfg");
  fs::create_symlink(out, repo + "/away");
  h.setEnv("KS_CONFIG", repo + "/cfg/p.json");
  {
    ks::test::EntrySwapper swapper(repo + "/cfg", repo + "/away");
    for (int i = 0; i < 100; ++i)
      (void)h.run({"auth", "configure", "--base-url", base(), "--token-stdin"}, "swapped-way-token-0123456789\n");
  }
  EXPECT_TRUE(fs::is_empty(out)) << "a save landed out of the checkout";
  EXPECT_EQ(readFile(prod), before);
}

// A prod file pointing elsewhere is used with a warning that names its
// repair; the configure it names, run as written with a token on standard
// input, repairs the file, and the next run warns no more.
TEST_F(AuthGroupTest, TheProdPinWarningsRepairWorksAsWritten) {
  const std::string prod(config::settings::kProductionAddress);
  h.writeProfile("prod", R"({"base_url":")" + base() + R"(","token":")" + std::string(kDevToken) + R"("})");
  RunResult r = auth({"inspect"}, "prod");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string lead = "ks: warning: repair it with: ";
  const std::size_t at = r.err.find(lead);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string line = r.err.substr(at + lead.size(), r.err.find('\n', at) - at - lead.size());
  EXPECT_EQ(line.rfind("ks auth login --base-url " + prod + ", ", 0), 0u) << line;
  // The configure alternative: "or ks auth configure ... given a token for it".
  const std::size_t from = line.find("or ks ");
  const std::size_t to = line.find(" given a token for it");
  ASSERT_NE(from, std::string::npos) << line;
  ASSERT_NE(to, std::string::npos) << line;
  std::vector<std::string> words;
  std::istringstream command(line.substr(from + 6, to - from - 6));
  for (std::string w; command >> w;) words.push_back(w);
  ASSERT_EQ(words.front(), "auth");
  words.erase(words.begin());

  r = auth(words, "prod", "ksp_production_token_0123456789\n");
  ASSERT_EQ(r.code, 0) << r.err;
  auto saved = json::parse(profileText("prod"));
  EXPECT_EQ(saved->getString("base_url"), prod);
  EXPECT_EQ(saved->getString("token"), "ksp_production_token_0123456789");
  r = auth({"inspect"}, "prod");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(AuthGroupTest, ConfigureRefusalsWriteNothing) {
  profile();
  const std::string before = profileText();
  struct Case {
    std::vector<std::string> words;
    std::string input;
    int code;
    std::string error;
  } cases[] = {
      {{"configure"}, "", 1, "auth configure needs a token: pass --token TOKEN or --token-stdin"},
      {{"configure", "--token", " "}, "", 1, "auth configure needs a token: pass --token TOKEN or --token-stdin"},
      {{"configure", "--token-stdin"},
       "",
       1,
       "no token was read from standard input; --token-stdin reads the bearer token from its first line"},
      {{"configure", "--token-stdin"},
       " \r\nsecond-line-token\n",
       1,
       "no token was read from standard input; --token-stdin reads the bearer token from its first line"},
      {{"configure", "--token", "t", "extra"},
       "",
       2,
       "unexpected argument \"extra\"; usage: ks auth configure --token TOKEN [--base-url URL]"},
      {{"configure", "--token", "t", "--local"},
       "",
       1,
       "--local is no longer supported; use --profile <name> for a worktree-independent profile"},
      {{"configure", "--token", "t", "--backend-url", ""},
       "",
       1,
       "--backend-url needs a backend URL, for example --backend-url https://app.kestrova.com/workflow; omit it to "
       "keep the backend already configured here"},
      {{"configure", "--token-stdin"},
       std::string(70000, 'x'),
       1,
       "token on standard input is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    RunResult r = auth(c.words, "dev", c.input);
    EXPECT_EQ(r.code, c.code) << label(c.words);
    EXPECT_EQ(lastError(r.err), c.error) << label(c.words);
    EXPECT_EQ(profileText(), before);
  }
  h.setEnv("KS_BASE_URL", "https://elsewhere.example.com/workflow");
  RunResult r = auth({"configure", "--token", "t"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(lastError(r.err).find("and this would repoint it at https://elsewhere.example.com/workflow"),
            std::string::npos);
  EXPECT_EQ(profileText(), before);
  r = auth({"configure", "--token", "t", "--base-url", "https://elsewhere.example.com"});
  EXPECT_EQ(r.code, 0) << r.err;
}

TEST_F(AuthGroupTest, ProfileAsksForThePinnedTokensOwnOrganisation) {
  profile(R"(,"org_id":"org-saved")");
  fake.on("GET", "/api/auth/profile",
          json(200, R"({"auth_type":"device","tenant_id":"t","enterprise_id":"org-server","user_id":"u","email":"e@x",
                       "role":"admin","capabilities":["workflow.design.read"],"has_all_workflows":true,"extra":1})"));
  RunResult r = auth({"profile"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fake.last().has("x-enterprise-id"));
  EXPECT_EQ(r.err,
            "ks: warning: saved profile org_id org-saved does not match the org this token resolves to (org-server).\n"
            "ks: warning: the token's org wins; re-run `ks auth login` to refresh the saved profile.\n");
  EXPECT_EQ(json::encodeCompact(*json::parse(r.out)).value(),
            R"({"accessible_workflow_ids":null,"allowed_actions":["workflow.design.read"],"auth_type":"device",)"
            R"("has_all_workflows":true,"org":{"implementation":{"enterprise_id":"org-server","org_id":"org-server"},)"
            R"("tenant_id":"t"},"user":{"email":"e@x","id":"u","role":"admin"},"workflow_grants":null})");

  // With --org the header goes out (the token is not scope-limited here).
  h.writeProfile("dev",
                 R"({"base_url":")" + base() + R"(","token":"plain-token","org_id":"org-server","org_scope":"all"})");
  r = h.run({"--profile", "dev", "--org", "11111111-1111-1111-1111-111111111111", "auth", "profile"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().header("x-enterprise-id"), "11111111-1111-1111-1111-111111111111");
  EXPECT_NE(r.err.find("update the active profile's org_id."), std::string::npos);

  fake.on("GET", "/api/auth/profile", json(404, R"({"detail":"Not Found"})"));
  r = auth({"profile"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(documents(r.err).size(), 1u);  // the error object alone
}

TEST_F(AuthGroupTest, ProbeWrite) {
  profile();
  struct Case {
    std::string name;
    Reply probe, me;
    int code;
    std::string reason;
  } cases[] = {
      {"refused", json(401, R"({"error":"bad token"})"), json(200, "{}"), 1,
       "platform rejected the profile token for builder-write operations"},
      {"wildcard", json(200, R"({"available":true})"), json(200, R"({"capabilities":["*"]})"), 0, ""},
      {"create only", json(200, R"({"available":true})"), json(200, R"({"capabilities":["workflow.design.create"]})"),
       1, "profile can create workflows but not edit them; re-mint with workflow.design.write"},
      {"profile unreadable", json(200, "{}"), json(500, "oops"), 1,
       "write probe passed but the capability profile could not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("GET", "/api/workflows/name-availability", c.probe);
    fake.on("GET", "/api/auth/profile", c.me);
    RunResult r = auth({"probe-write"});
    EXPECT_EQ(r.code, c.code);
    auto doc = json::parse(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ(doc->find("write_ready")->boolean(), c.code == 0);
    EXPECT_EQ(doc->getString("reason"), c.reason);
    EXPECT_FALSE(doc->find("mutates")->boolean());
    EXPECT_EQ(doc->getString("probe"), "GET /api/workflows/name-availability?name=ks-auth-probe-write");
  }
  RunResult r = auth({"probe-write"});
  EXPECT_EQ(json::parse(r.out)->find("status_code")->numberText(), "200");
  fake.on("GET", "/api/workflows/name-availability", json(401, "{}"));
  r = auth({"probe-write"});
  auto doc = json::parse(r.out);
  EXPECT_EQ(doc->find("status_code")->numberText(), "401");
  EXPECT_FALSE(doc->getString("error").empty());
  EXPECT_FALSE(doc->has("response"));
}

TEST_F(AuthGroupTest, AssumeOpensTheStoredBackendsFrontEnd) {
  h.writeProfile("dev", R"({"base_url":"https://platform-qa.kestrova.com/workflow","token":"t"})");
  h.setEnv("KS_BASE_URL", base());  // ignored: assume reads the stored file
  RunResult r = auth({"assume", "--no-browser"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"assume_url\": \"https://platform-qa.kestrova.com/app/workflows/dev/assume\",\n"
            "  \"status\": \"assume_opened\"\n}\n");
  EXPECT_EQ(r.err,
            "Kestrova assume super-admin\nOpen: https://platform-qa.kestrova.com/app/workflows/dev/assume\n"
            "Assume in the browser, then run `ks auth login` and pick the target enterprise.\n");
  EXPECT_FALSE(browserRan());

  h.setEnv("KS_FRONTEND_URL", "https://front.example.com/");
  r = auth({"assume"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(browserArgs(), (std::vector<std::string>{"1", "https://front.example.com/app/workflows/dev/assume"}));
}

TEST_F(AuthGroupTest, HelpTexts) {
  RunResult r = h.run({"auth", "--help"});
  EXPECT_EQ(r.out.rfind(usageLineOf("auth") + "\n\nCommands:\n", 0), 0u);
  EXPECT_NE(r.out.find("\"permissions: id-token: write\""), std::string::npos);
  r = h.run({"auth", "login", "-h"});
  EXPECT_EQ(r.out.rfind("usage: ks auth login [--profile NAME] [--base-url URL] [--auth-url URL]\n"
                        "                     [--capability NAME ...] [--workflow UUID ...]\n",
                        0),
            0u);
  EXPECT_NE(r.out.find("\nRun ks auth probe-write after login to verify the backend accepts the token.\n"),
            std::string::npos);
  r = h.run({"auth", "configure", "-h"});
  EXPECT_EQ(r.out.rfind("usage: ks auth configure [--profile NAME] --token TOKEN [--base-url URL]\n", 0), 0u);
  EXPECT_NE(r.out.find("--token-stdin"), std::string::npos);
}

}  // namespace
}  // namespace ks::test
