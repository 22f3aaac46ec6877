#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "config/settings.h"
#include "config/fixture.h"

namespace ks::config::test {
namespace {

const std::string kProd(settings::kProductionAddress);
const std::string kDevBase = "https://platform-dev.kestrova.com/workflow";

TEST(ProfileName, SelectionAndValidation) {
  Env env = Env::fromMap({}, "/");
  EXPECT_EQ(Store::NewStore("  Dev.Box_1-x ", env)->Name(), "dev.box_1-x");
  EXPECT_EQ(Store::NewStore("   ", env)->Name(), "prod");
  EXPECT_EQ(Store().Name(), "prod");
  Env withProfile = env.with("KS_PROFILE", " Staging ");
  EXPECT_EQ(Store::StoreFromEnv(withProfile)->Name(), "staging");

  struct Case {
    std::string name, error;
  };
  for (const Case& c : std::vector<Case>{
           {".hidden",
            "invalid profile name \".hidden\": use lowercase letters, digits, dots, underscores, or hyphens"},
           {"-x", "invalid profile name \"-x\": use lowercase letters, digits, dots, underscores, or hyphens"},
           {"caf\xc3\xa9",
            "invalid profile name \"caf\xc3\xa9\": use lowercase letters, digits, dots, underscores, or hyphens"},
           {"a/b", "invalid profile name \"a/b\": use lowercase letters, digits, dots, underscores, or hyphens"},
           {std::string(65, 'a'),
            "profile name must contain 1 to 64 lowercase letters, digits, dots, underscores, or hyphens"},
       }) {
    auto s = Store::NewStore(c.name, env);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().message(), c.error);
  }
  EXPECT_TRUE(Store::NewStore(std::string(64, 'a'), env).ok());
  EXPECT_FALSE(ValidateProfileName("Upper").ok());  // no case folding here
}

TEST(ProfileName, ConfigOverrideRefusesANamedProfile) {
  Env env = Env::fromMap({{"KS_CONFIG", " /x/p.json "}}, "/");
  EXPECT_EQ(EnsureProfileSelectable(" dev ", env).message(),
            "--profile dev cannot be combined with KS_CONFIG=/x/p.json: KS_CONFIG redirects the whole profile file, so "
            "the named profile would be ignored; unset KS_CONFIG or drop --profile");
  EXPECT_TRUE(EnsureProfileSelectable("  ", env).ok());
  EXPECT_EQ(EnsureProfileSelectable("", env.with("KS_PROFILE", "qa")).message(),
            "KS_PROFILE=qa cannot be combined with KS_CONFIG=/x/p.json: KS_CONFIG redirects the whole profile file, so "
            "the named profile would be ignored; unset one of them");
  EXPECT_TRUE(EnsureProfileSelectable("dev", env.with("KS_CONFIG", " ")).ok());
}

using StoreTest = ConfigFixture;

TEST_F(StoreTest, PathsAndCopies) {
  Store s = store("dev");
  EXPECT_EQ(s.Path().value(), profilePath("dev"));
  EXPECT_EQ(s.WithHome(" /elsewhere ").Path().value(), "/elsewhere/.kestrova/ks/profiles/dev.json");
  EXPECT_EQ(s.WithHome(" /elsewhere ").HomeOverride(), "/elsewhere");
  EXPECT_EQ(s.WithOrg(" o ").SelectedOrg(), "o");
  EXPECT_EQ(&s.env(), &env);
  EXPECT_EQ(PathForHome("/h"), "/h/.kestrova/ks/config.json");

  setEnv("KS_CONFIG", " rel/p.json ");
  EXPECT_EQ(s.Path().value(), "rel/p.json");

  env = env.without("KS_CONFIG").without("HOME");
  if (Env::fromMap({}, "/").home().empty()) {  // no password-database entry to fall back on
    EXPECT_EQ(s.Path().error().message(), "resolve home directory: $HOME is not defined");
  }
  EXPECT_TRUE(s.WithHome("/h").Path().ok());
}

TEST_F(StoreTest, MissingProdFileLoadsTheProductionAddress) {
  auto p = store().Load();
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->BaseURL, kProd);
  EXPECT_EQ(p->Validate().message(), "profile \"prod\" is not configured (missing token); run: ks auth login");
  EXPECT_EQ(takeWarnings(), "");

  auto dev = store("dev").Load();
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev->BaseURL, "");
}

TEST_F(StoreTest, Precedence) {
  tmp.write("home/.kestrova/ks/profiles/prod.json",
            R"({"base_url":"https://app.kestrova.com/","token":"file-token","tenant_id":"file-tenant",)"
            R"("org_id":"","enterprise_id":" file-org "})");
  tmp.write("home/.kestrova/ks/profiles/dev.json", R"({"token":"dev-token"})");
  struct Case {
    std::string profile;
    std::map<std::string, std::string> vars;
    std::string base, token, tenant, org;
  };
  for (const Case& c : std::vector<Case>{
           {"prod", {}, kProd, "file-token", "file-tenant", "file-org"},
           {"prod",
            {{"KS_BASE_URL", " https://b.example/ "}},
            "https://b.example",
            "file-token",
            "file-tenant",
            "file-org"},
           {"prod",
            {{"KS_BASE_URL", "https://b.example"}, {"KS_BACKEND_URL", "http://localhost:3006"}},
            "http://localhost:5007",
            "file-token",
            "file-tenant",
            "file-org"},
           {"prod",
            {{"KS_BACKEND_URL", "   "}, {"KS_TOKEN", " "}, {"KS_TENANT_ID", ""}, {"KS_ORG_ID", " "}},
            kProd,
            "file-token",
            "file-tenant",
            "file-org"},
           {"prod",
            {{"KS_TOKEN", " env-token "}, {"KS_TENANT_ID", "env-tenant"}},
            kProd,
            "env-token",
            "env-tenant",
            "file-org"},
           {"prod", {{"KS_ENTERPRISE_ID", "ent"}}, kProd, "file-token", "file-tenant", "ent"},
           {"prod", {{"KS_ENTERPRISE_ID", "ent"}, {"KS_ORG_ID", "org"}}, kProd, "file-token", "file-tenant", "org"},
           // The production address fills in only for "prod".
           {"dev", {}, "", "dev-token", "", ""},
           {"dev", {{"KS_BASE_URL", "https://platform-dev.kestrova.com"}}, kDevBase, "dev-token", "", ""},
       }) {
    Env saved = env;
    for (const auto& [k, v] : c.vars) setEnv(k, v);
    auto p = store(c.profile).Quiet().Load();
    env = saved;
    ASSERT_TRUE(p.ok()) << p.error().message();
    std::string label = c.profile + " with " + std::to_string(c.vars.size()) + " variables";
    EXPECT_EQ(p->BaseURL, c.base) << label;
    EXPECT_EQ(p->Token, c.token) << label;
    EXPECT_EQ(p->TenantID, c.tenant) << label;
    EXPECT_EQ(p->OrgID, c.org) << label;
    EXPECT_EQ(p->profileName, c.profile);
  }
}

TEST_F(StoreTest, OrgSelectionNarrowsTheLoadedProfile) {
  const std::string a = "0a6f7b9e-1111-4222-8333-444455556666", b = "1b6f7b9e-1111-4222-8333-444455556666";
  tmp.write("home/.kestrova/ks/profiles/prod.json",
            R"({"base_url":"","token":"t","org_id":")" + a + R"(","org_ids":[")" + b + R"("]})");
  // --org beats the environment and the file.
  setEnv("KS_ORG_ID", a);
  auto p = store().WithOrg(b).Load();
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->OrgID, b);

  auto refused = store().WithOrg("2c6f7b9e-1111-4222-8333-444455556666").Load();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "--org 2c6f7b9e-1111-4222-8333-444455556666: this token is not scoped to that organization (it covers " +
                a + ", " + b + "). Run `ks auth login` and select it, or check `ks auth inspect`");

  tmp.write("home/.kestrova/ks/profiles/prod.json", R"({"token":"t","org_scope":"any"})");
  EXPECT_EQ(store().WithOrg("whatever").Load()->OrgID, "whatever");
}

TEST_F(StoreTest, ConfigOverrideReadsOneFile) {
  setEnv("KS_CONFIG", "cfg/p.json");  // relative to the working folder
  auto missing = store("dev").Load();
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->BaseURL, kProd);  // whatever the name
  EXPECT_EQ(missing->profileName, "dev");

  writePrivate("work/cfg/p.json", R"({"base_url":"https://other.example/","token":"t"})");
  auto p = store().Load();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->BaseURL, "https://other.example");
  EXPECT_EQ(takeWarnings(), "");  // no pin warnings in this mode
  EXPECT_EQ(store().LoadPath("cfg/p.json")->Token, "t");
}

TEST_F(StoreTest, BadProfileFilesNameTheFile) {
  const std::string path = profilePath("prod");
  struct Case {
    std::string content, error;
  };
  for (const Case& c : std::vector<Case>{
           {"{", "parse profile " + path + ": "},
           {"", "parse profile " + path + ": "},
           {"not json", "parse profile " + path + ": invalid character"},
           {"{} {}", "parse profile " + path + ": "},
           {"[1]", "parse profile " + path + ": json: cannot unmarshal array into a profile object"},
           {R"({"base_url": 5})",
            "parse profile " + path + ": json: cannot unmarshal number into profile field base_url of type string"},
           {R"({"token": true})", "parse profile " + path + ": json: cannot unmarshal bool into profile field token"},
           {R"({"org_ids": "x"})",
            "parse profile " + path + ": json: cannot unmarshal string into profile field org_ids of type []string"},
           {R"({"org_ids": [1]})",
            "parse profile " + path + ": json: cannot unmarshal number into profile field org_ids"},
       }) {
    tmp.write("home/.kestrova/ks/profiles/prod.json", c.content);
    for (auto r : {store().Load(), store().LoadStored(), store().LoadStoredAt(path), store().LoadPath(path)}) {
      ASSERT_FALSE(r.ok()) << c.content;
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << c.content << " -> " << r.error().message();
    }
  }
  // Unknown keys and nulls are fine.
  tmp.write("home/.kestrova/ks/profiles/prod.json", R"({"token":null,"extra":{"a":[1]},"org_ids":null})");
  EXPECT_TRUE(store().Load().ok());

  ::unlink(path.c_str());
  ::mkdir(path.c_str(), 0700);
  auto dir = store().Load();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message(), "read " + path + ": is a directory");
  ::rmdir(path.c_str());

  ::mkfifo(path.c_str(), 0600);  // must not block the run
  auto fifo = store().Load();
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message(), "read " + path + ": not a regular file");
  ::unlink(path.c_str());

  // A profile is at most 1 MiB; one byte more is refused whole.
  ASSERT_EQ(::truncate(tmp.write("home/.kestrova/ks/profiles/prod.json", "").c_str(), (off_t(1) << 20) + 1), 0);
  auto large = store().Load();
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().message(), "read " + path + ": file is larger than 1 MiB");
  ::unlink(path.c_str());

  if (::geteuid() != 0) {  // root reads whatever the mode says
    tmp.write("home/.kestrova/ks/profiles/prod.json", "{}");
    ::chmod(path.c_str(), 0);
    auto unreadable = store().Load();
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().message(), "open " + path + ": permission denied");
  }
}

TEST_F(StoreTest, ProdPinWarningsPrintOncePerRun) {
  writePrivate("home/.kestrova/ks/profiles/prod.json", R"({"base_url":"https://u:pw@other.example/","token":"t"})");
  Store s = store();
  const std::string fileWarnings = "ks: warning: profile \"prod\" in " + profilePath("prod") +
                                   " targets https://u:****@other.example, but \"prod\" is pinned to " + kProd +
                                   ".\n"
                                   "ks: warning: repair it with: ks auth login --base-url " +
                                   kProd + ", or ks auth configure --base-url " + kProd +
                                   " --token-stdin given a token for it\n";

  // A quiet load prints nothing and does not use up the warnings.
  auto quiet = s.Quiet().Load();
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->BaseURL, "https://u:pw@other.example");  // stored and used as given
  EXPECT_EQ(takeWarnings(), "");

  ASSERT_TRUE(s.Load().ok());
  ASSERT_TRUE(s.WithOrg("").Load().ok());  // copies share the log
  EXPECT_EQ(takeWarnings(), fileWarnings);

  // The production address as override: no override warning, the file warnings remain.
  setEnv("KS_BACKEND_URL", kProd);
  ASSERT_TRUE(store().Load().ok());
  EXPECT_EQ(takeWarnings(), fileWarnings);

  setEnv("KS_BACKEND_URL", "");
  setEnv("KS_BASE_URL", "https://third.example");
  ASSERT_TRUE(store().Load().ok());
  EXPECT_EQ(takeWarnings(),
            "ks: warning: KS_BASE_URL overrides profile \"prod\": its token is sent to https://third.example, not the "
            "pinned " +
                kProd +
                ".\n"
                "ks: warning: unset KS_BASE_URL to use " +
                kProd + ", or run `ks --profile <name> ...` with a profile configured for that backend.\n");

  // Other profiles are not pinned.
  writePrivate("home/.kestrova/ks/profiles/qa.json", R"({"base_url":"https://other.example/","token":"t"})");
  ASSERT_TRUE(store("qa").Load().ok());
  EXPECT_EQ(takeWarnings(), "");
}

TEST_F(StoreTest, PlainHTTPToAnotherHostWarnsOnce) {
  writePrivate("home/.kestrova/ks/profiles/qa.json", R"({"base_url":"http://10.1.2.3:5007","token":"t"})");
  Store s = store("qa");
  for (int i = 0; i < 3; ++i) {
    auto p = s.Load();
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->BaseURL, "http://10.1.2.3:5007");  // still works
  }
  EXPECT_EQ(takeWarnings(),
            "ks: warning: profile \"qa\" sends its token unencrypted to http://10.1.2.3:5007: plain http is only safe "
            "for this machine (localhost); use an https:// base URL\n");

  writePrivate("home/.kestrova/ks/profiles/qa.json", R"({"base_url":"http://127.0.0.1:5007","token":"t"})");
  ASSERT_TRUE(store("qa").Load().ok());
  EXPECT_EQ(takeWarnings(), "");
}

// A profile file others may write lets them swap its token or base URL; one
// they may read hands them its token. Either is used, warned of once per
// run, whichever way chose the file; the folder it lies in is not the point.
TEST_F(StoreTest, AProfileOthersMayReadOrWriteWarnsOnceAndIsStillUsed) {
  struct Way {
    std::string name, file;
    std::function<Store()> make;
  };
  const std::vector<Way> ways = {
      {"prod", profilePath("prod"), [&] { return store(); }},
      {"--profile", profilePath("qa"), [&] { return store("qa"); }},
      {"KS_PROFILE", profilePath("qa"),
       [&] {
         setEnv("KS_PROFILE", "qa");
         return Store::StoreFromEnv(env)->WithWarnings(&warn);
       }},
      {"KS_CONFIG", tmp.file("work/ci.json"),
       [&] {
         setEnv("KS_CONFIG", tmp.file("work/ci.json"));
         return store();
       }},
  };
  enum class Said { Nothing, Writable, Readable };
  struct Case {
    mode_t mode;
    std::string token;
    Said said;
  };
  const std::vector<Case> cases = {
      {0666, "t", Said::Writable}, {0620, "t", Said::Writable}, {0602, "t", Said::Writable},
      {0622, "", Said::Writable},  {0644, "t", Said::Readable}, {0640, "t", Said::Readable},
      {0604, "t", Said::Readable}, {0444, "t", Said::Readable}, {0600, "t", Said::Nothing},
      {0400, "t", Said::Nothing},  {0700, "t", Said::Nothing},  {0644, "", Said::Nothing},
  };
  for (const Way& way : ways) {
    for (const Case& c : cases) {
      const std::string label =
          way.name + " " + (std::ostringstream() << std::oct << c.mode).str() + " token \"" + c.token + "\"";
      setEnv("KS_PROFILE", "");
      setEnv("KS_CONFIG", "");
      ::unlink(way.file.c_str());
      tmp.write(way.file.substr(tmp.path().size() + 1), R"({"token":")" + c.token + R"("})");
      ASSERT_EQ(::chmod(way.file.c_str(), c.mode), 0) << label;
      // The folders on the way may be open to all: only the file's own bits count.
      ASSERT_EQ(::chmod(dirName(way.file).c_str(), 0755), 0) << label;
      const Store s = way.make();
      for (int load = 0; load < 2; ++load) {
        auto p = s.Load();
        ASSERT_TRUE(p.ok()) << label << ": " << p.error().message();
        EXPECT_EQ(p->Token, c.token) << label;
      }
      std::string expected;
      if (c.said == Said::Writable)
        expected = "ks: warning: profile file " + way.file +
                   " is writable by group or others; restrict it with: chmod 600 " + way.file + "\n";
      if (c.said == Said::Readable)
        expected = "ks: warning: profile file " + way.file +
                   " is readable by group or others, and so is its token; restrict it with: chmod 600 " + way.file +
                   "\n";
      EXPECT_EQ(takeWarnings(), expected) << label;
      ASSERT_EQ(::chmod(way.file.c_str(), 0600), 0) << label;
    }
  }
}

// A base URL from the environment that holds line breaks or terminal codes
// cannot forge warning lines or reach the terminal raw.
TEST_F(StoreTest, WarningLinesEscapeOutsideText) {
  setEnv("KS_BASE_URL", "https://x.example/x\r\nks: warning: forged\x1b[31m\x07");
  ASSERT_TRUE(store().Load().ok());
  const std::string w = takeWarnings();
  EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 2) << w;  // the override warning's two lines
  EXPECT_EQ(w.find('\x1b'), std::string::npos) << w;
  EXPECT_EQ(w.find('\x07'), std::string::npos) << w;
  EXPECT_NE(w.find("x\\r\\nks: warning: forged\\x1b[31m\\x07"), std::string::npos) << w;
}

TEST_F(StoreTest, WarningsWithoutLogOrWriter) {
  Store zero;  // no log: every warning is printed
  std::ostringstream out;
  Store s = zero.WithWarnings(&out);
  s.warnf("a");
  s.warnf("a");
  EXPECT_EQ(out.str(), "ks: warning: a\nks: warning: a\n");
  Store logged = store();
  logged.warnf("b");
  logged.Quiet().warnf("c");
  logged.warnf("b");
  logged.warnf("c");
  EXPECT_EQ(takeWarnings(), "ks: warning: b\nks: warning: c\n");
}

TEST_F(StoreTest, LegacyFileIsImportedUnderTheInferredName) {
  const std::string legacy = R"({"base_url":"https://platform-dev.kestrova.com/x/","token":"legacy-token"})";
  tmp.write("home/.kestrova/ks/config.json", legacy);

  auto prod = store().Load();  // infers "dev": not taken for prod
  ASSERT_TRUE(prod.ok());
  EXPECT_EQ(prod->BaseURL, kProd);
  EXPECT_FALSE(exists(profilePath("prod")));

  auto dev = store("dev").Load();
  ASSERT_TRUE(dev.ok()) << dev.error().message();
  EXPECT_EQ(dev->BaseURL, kDevBase);
  EXPECT_EQ(dev->Token, "legacy-token");
  EXPECT_EQ(tmp.read("home/.kestrova/ks/profiles/dev.json"),
            "{\n  \"base_url\": \"" + kDevBase +
                "\",\n  \"token\": \"legacy-token\",\n  \"tenant_id\": \"\",\n"
                "  \"org_id\": \"\"\n}\n");
  EXPECT_EQ(modeOf(profilePath("dev")), 0600u);

  // A legacy file without a token is not imported.
  tmp.write("home/.kestrova/ks/config.json", R"({"base_url":"https://platform-qa.kestrova.com"})");
  EXPECT_EQ(store("qa").Load()->Token, "");
  EXPECT_FALSE(exists(profilePath("qa")));

  tmp.write("home/.kestrova/ks/config.json", "{oops");
  auto bad = store("qa").Load();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(
      bad.error().message().rfind("read legacy profile " + home() + "/.kestrova/ks/config.json: parse profile ", 0), 0u)
      << bad.error().message();
  EXPECT_EQ(takeWarnings(), "");
}

TEST_F(StoreTest, LegacyImportThatCannotBeCachedStillServes) {
  tmp.write("home/.kestrova/ks/config.json", R"({"base_url":"https://platform-dev.kestrova.com","token":"t"})");
  // The home lies in a checkout and git cannot be found: the guard refuses the cache write.
  tmp.write("home/.git/HEAD", "");
  setEnv("PATH", "");
  Store s = store("dev");
  for (int i = 0; i < 2; ++i) {
    auto p = s.Load();
    ASSERT_TRUE(p.ok()) << p.error().message();
    EXPECT_EQ(p->Token, "t");
  }
  EXPECT_FALSE(exists(profilePath("dev")));
  const std::string legacy = home() + "/.kestrova/ks/config.json";
  const std::string profile = profilePath("dev");
  EXPECT_EQ(takeWarnings(), "ks: warning: could not cache legacy profile " + legacy + " as " + profile +
                                ": refusing to write credentials to " + profile + ": " + home() +
                                "/.kestrova/ks/profiles is inside a git checkout but the git binary is unavailable, "
                                "so dev.json cannot be verified as ignored; refusing to store credentials there: "
                                "exec: \"git\": executable file not found in $PATH\n"
                                "ks: warning: continuing with the profile read from " +
                                legacy + "; the import is retried on the next command.\n");
}

TEST_F(StoreTest, LoadStoredIsTheFileOnly) {
  EXPECT_EQ(store().LoadStored()->BaseURL, "");  // missing file: empty, no production default
  tmp.write("home/.kestrova/ks/profiles/prod.json", R"({"base_url":"https://other.example/","token":"t"})");
  setEnv("KS_TOKEN", "env");
  auto p = store().WithOrg("x").LoadStored();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->BaseURL, "https://other.example/");
  EXPECT_EQ(p->Token, "t");
  EXPECT_EQ(p->profileName, "prod");
  EXPECT_EQ(takeWarnings(), "");
  EXPECT_EQ(store().LoadStoredAt(tmp.file("nothing.json"))->Token, "");
}

}  // namespace
}  // namespace ks::config::test
