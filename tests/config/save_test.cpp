#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/files.h"
#include "config/settings.h"
#include "config/fixture.h"

namespace ks::config::test {
namespace {

const std::string kProd(settings::kProductionAddress);

using SaveTest = ConfigFixture;

TEST_F(SaveTest, WritesTheFileFormWithOwnerOnlyModes) {
  Profile p = complete("https://app.kestrova.com/", "tok<&>");
  p.OrgID = " org-1 ";
  p.OrgScope = "list";
  p.OrgIDs = {"org-2"};
  auto path = store().Save(p);
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, profilePath("prod"));
  EXPECT_EQ(
      tmp.read("home/.kestrova/ks/profiles/prod.json"),
      "{\n  \"base_url\": \"" + kProd +
          "\",\n  \"token\": \"tok\\u003c\\u0026\\u003e\",\n  \"tenant_id\": \"\",\n  \"org_id\": \" org-1 \",\n"
          "  \"org_scope\": \"list\",\n  \"org_ids\": [\n    \"org-2\"\n  ],\n  \"enterprise_id\": \"org-1\"\n}\n");
  EXPECT_EQ(modeOf(profilePath("prod")), 0600u);
  for (const char* dir : {"home/.kestrova", "home/.kestrova/ks", "home/.kestrova/ks/profiles"})
    EXPECT_EQ(modeOf(tmp.file(dir)), 0700u) << dir;
  // Existing folders keep their mode; a blank base URL saved directly becomes the production address.
  ::chmod(tmp.file("home/.kestrova").c_str(), 0750);
  ASSERT_TRUE(store().SaveTo(profilePath("prod"), complete("")).ok());
  EXPECT_EQ(modeOf(tmp.file("home/.kestrova")), 0750u);
  EXPECT_EQ(store().LoadStored()->BaseURL, kProd);
  ASSERT_TRUE(store().Save(p).ok());

  // Reads back the same; a blank org_id writes no enterprise_id.
  auto back = store().LoadStored();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->OrgIDs, std::vector<std::string>{"org-2"});
  EXPECT_EQ(back->Token, "tok<&>");
  Profile plain = complete(kProd);
  plain.OrgID = "  ";
  ASSERT_TRUE(store().Save(plain).ok());
  EXPECT_EQ(tmp.read("home/.kestrova/ks/profiles/prod.json").find("enterprise_id"), std::string::npos);
  EXPECT_EQ(tmp.read("home/.kestrova/ks/profiles/prod.json").find("org_scope"), std::string::npos);
}

TEST_F(SaveTest, LegacyEnterpriseIdRoundTrips) {
  tmp.write("home/.kestrova/ks/profiles/qa.json",
            R"({"base_url":"https://q.example","token":"t","enterprise_id":"ent"})");
  auto p = store("qa").LoadStored();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->OrgID, "ent");
  ASSERT_TRUE(store("qa").Save(*p).ok());
  std::string text = tmp.read("home/.kestrova/ks/profiles/qa.json");
  EXPECT_NE(text.find("\"org_id\": \"ent\""), std::string::npos);
  EXPECT_NE(text.find("\"enterprise_id\": \"ent\""), std::string::npos);
}

TEST_F(SaveTest, BackendRules) {
  EXPECT_EQ(store().ValidateBackend("https://other.example/", "").message(),
            "profile \"prod\" always targets " + kProd + "; use --profile <name> for https://other.example");
  EXPECT_EQ(store().ValidateBackend("https://u:pw@other.example", "").message(),
            "profile \"prod\" always targets " + kProd + "; use --profile <name> for https://u:****@other.example");
  EXPECT_TRUE(store().ValidateBackend("https://app.kestrova.com/", "").ok());
  EXPECT_EQ(store("qa").ValidateBackend("  ", " ").message(),
            "profile \"qa\" is not configured; pass --base-url when configuring it for the first time");
  EXPECT_EQ(store("qa").ValidateBackend("", "pass --base-url when logging in for the first time").message(),
            "profile \"qa\" is not configured; pass --base-url when logging in for the first time");

  // Refused saves write nothing.
  EXPECT_TRUE(store().Save(complete("https://other.example")).error());
  EXPECT_FALSE(exists(tmp.file("home/.kestrova")));

  // With KS_CONFIG the pin does not apply.
  setEnv("KS_CONFIG", tmp.file("cfg.json"));
  auto path = store().Save(complete("https://other.example"));
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, tmp.file("cfg.json"));
}

TEST_F(SaveTest, ValidationFailureLeavesTheOldFile) {
  tmp.write("home/.kestrova/ks/profiles/qa.json", "old");
  Error e = store("qa").SaveTo(profilePath("qa"), complete("https://q.example", " "));
  EXPECT_EQ(e.message(), "missing required profile values: token");
  auto named = store("qa").Save(complete("https://q.example", ""));
  EXPECT_EQ(named.error().message(),
            "profile \"qa\" is not configured (missing token); run: ks auth login --profile qa --base-url <backend>");
  EXPECT_EQ(tmp.read("home/.kestrova/ks/profiles/qa.json"), "old");
  EXPECT_TRUE(tempFilesIn(tmp.file("home/.kestrova/ks/profiles")).empty());
}

TEST_F(SaveTest, ReplacesWholeAndWidensNothing) {
  const std::string path = tmp.write("home/.kestrova/ks/profiles/qa.json", std::string(5000, 'x'));
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(store("qa").Save(complete("https://q.example")).ok());
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(store("qa").LoadStored()->BaseURL, "https://q.example");
  EXPECT_TRUE(tempFilesIn(dirName(path)).empty());
}

TEST_F(SaveTest, SymlinkedProfileKeepsTheLink) {
  const std::string real = tmp.write("elsewhere/real.json", "{}");
  ::chmod(real.c_str(), 0644);
  tmp.write("home/.kestrova/ks/profiles/.keep", "");
  const std::string link = profilePath("qa");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(store("qa").Save(complete("https://q.example")).ok());
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, size_t(n)), real);
  EXPECT_NE(ks::test::readFile(real).find("https://q.example"), std::string::npos);
  EXPECT_EQ(modeOf(real), 0600u);
  EXPECT_TRUE(tempFilesIn(tmp.file("elsewhere")).empty());
  EXPECT_TRUE(tempFilesIn(dirName(link)).empty());
}

// Any user who may open a shared folder can hold its lock: the saves into it
// take turns on a lock file of this user's own instead, so such a holder
// neither delays a save nor keeps it from removing its killed saves'
// temporaries.
TEST_F(SaveTest, SavesTakeTurnsOnALockOfTheUsersOwn) {
  const std::string file = tmp.write("shared/ci.json", "{}");
  const std::string stale = tmp.write("shared/.kestrova-Ab3dE9.tmp", R"({"token":"stale-secret"})");
  const int held = ::open(tmp.file("shared").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  setEnv("KS_CONFIG", file);
  Error e = store().Save(complete("https://ci.example")).error();
  ::close(held);
  ASSERT_FALSE(e) << e.message();
  EXPECT_FALSE(exists(stale));
  EXPECT_NE(tmp.read("shared/ci.json").find("https://ci.example"), std::string::npos);
  const std::string lock = saveLockPathForHome(home(), tmp.file("shared"));
  EXPECT_EQ(lock.rfind(home() + "/.kestrova/ks/locks/save-", 0), 0u) << lock;
  EXPECT_EQ(modeOf(lock), 0600u);
  EXPECT_EQ(modeOf(dirName(lock)), 0700u);
}

TEST_F(SaveTest, RelativeConfigPathIsTakenFromTheEnvWorkingFolder) {
  setEnv("KS_CONFIG", "sub/p.json");
  auto path = store().Save(complete("https://q.example"));
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, "sub/p.json");
  EXPECT_TRUE(exists(tmp.file("work/sub/p.json")));
  EXPECT_EQ(modeOf(tmp.file("work/sub")), 0700u);
}

// A save replaces the file whole: KS_CONFIG naming another program's file
// by mistake (or a link leading to one) must not wipe it. A profile of any
// age, an empty or new file and a damaged one at the profiles' own place are
// saved over as ever.
TEST_F(SaveTest, AFileThatIsNotAProfileIsNeverReplaced) {
  const std::string claude = R"({"numStartups":3,"projects":{"/w":{}},"mcpServers":{"kestrova":{}}})";
  struct Case {
    std::string name, content, why;  // why "": saved over
  } cases[] = {
      {"claude.json", claude, "it is a JSON object with none of the keys a profile holds"},
      {"bashrc", "export PATH=$HOME/bin:$PATH\n", "it is not JSON"},
      {"list.json", "[1,2]", "it is JSON but not an object"},
      {"big.json", "{\"base_url\":\"" + std::string(size_t(1) << 20, 'x') + "\"}", "file is larger than 1 MiB"},
      {"empty.json", "", ""},
      {"blank.json", " \n", ""},
      {"null.json", "null", ""},
      {"object.json", "{}", ""},
      {"legacy.json", R"({"enterprise_id":"ent"})", ""},
      {"newer.json", R"({"token":"t","added_later":{"x":1}})", ""},
      {"damaged.json", R"({"base_url": 5})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.write("home/" + c.name, c.content);
    setEnv("KS_CONFIG", path);
    const std::string& why = c.why;
    auto saved = store().Save(complete("https://ci.example"));
    if (why.empty()) {
      EXPECT_TRUE(saved.ok()) << saved.error().message();
      EXPECT_NE(tmp.read("home/" + c.name).find("https://ci.example"), std::string::npos);
      continue;
    }
    const std::string refusal =
        "profile file " + path + " is not a profile (" + why + "): refusing to replace it; nothing was written";
    EXPECT_EQ(saved.error().message(), refusal);
    EXPECT_EQ(store().Preflight().error().message(), refusal);
    EXPECT_EQ(tmp.read("home/" + c.name), c.content);
    // Through a link of the user's own, the message says where it leads.
    const std::string link = tmp.file("work/" + c.name);
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    setEnv("KS_CONFIG", c.name);
    EXPECT_EQ(store().Save(complete("https://ci.example")).error().message(),
              "profile file " + c.name + ", which leads to " + path + ", is not a profile (" + why +
                  "): refusing to replace it; nothing was written");
    EXPECT_EQ(tmp.read("home/" + c.name), c.content);
    EXPECT_TRUE(tempFilesIn(home()).empty());
  }

  // A FIFO is refused without waiting for a writer; a named profile's own
  // file is replaced whatever it holds, but not another program's file a
  // link there leads to.
  const std::string fifo = tmp.file("home/fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  setEnv("KS_CONFIG", fifo);
  EXPECT_EQ(
      store().Save(complete("https://ci.example")).error().message(),
      "profile file " + fifo + " is not a profile (not a regular file): refusing to replace it; nothing was written");
  setEnv("KS_CONFIG", "");
  tmp.write("home/.kestrova/ks/profiles/qa.json", "{\"base_u");
  EXPECT_TRUE(store("qa").Save(complete("https://q.example")).ok());
  const std::string claudePath = tmp.write("home/.claude.json", claude);
  ASSERT_EQ(::symlink(claudePath.c_str(), profilePath("dev").c_str()), 0);
  EXPECT_EQ(
      store("dev").Save(complete("https://dev.example")).error().message(),
      "profile file " + profilePath("dev") + ", which leads to " + claudePath +
          ", is not a profile (it is a JSON object with none of the keys a profile holds): refusing to replace it; "
          "nothing was written");
  EXPECT_EQ(tmp.read("home/.claude.json"), claude);
}

TEST_F(SaveTest, FailuresLeaveNoTemporaryFile) {
  // Rename fails: the target is a non-empty folder.
  tmp.write("target.json/inside", "");
  Error e = store().SaveTo(tmp.file("target.json"), complete("https://q.example"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message().rfind("replace profile: rename " + tmp.path() + "/.kestrova-", 0), 0u) << e.message();
  EXPECT_TRUE(tempFilesIn(tmp.path()).empty());

  // The folder cannot be created.
  tmp.write("blocker", "");
  e = store().SaveTo(tmp.file("blocker/p.json"), complete("https://q.example"));
  EXPECT_EQ(e.message(), "create config directory: mkdir " + tmp.file("blocker") + ": not a directory");

  // The write fails half-way (file-size limit in a child process), the old file survives.
  const std::string old = R"({"base_url":"https://old.example","token":"old-token"})";
  const std::string path = tmp.write("full/p.json", old);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {8, 8};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    Error err = store().SaveTo(path, complete("https://q.example"));
    ::_exit(err && err.message().rfind("write profile: write " + tmp.path() + "/full/.kestrova-", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(tmp.read("full/p.json"), old);
  EXPECT_TRUE(tempFilesIn(tmp.file("full")).empty());

  if (::geteuid() != 0) {  // root may write into a read-only folder
    tmp.write("ro/p.json", old);
    ::chmod(tmp.file("ro").c_str(), 0500);
    e = store().SaveTo(tmp.file("ro/p.json"), complete("https://q.example"));
    EXPECT_EQ(e.message(), "create temp profile: open " + tmp.file("ro") + "/.kestrova-*.tmp: permission denied");
    ::chmod(tmp.file("ro").c_str(), 0700);
    EXPECT_EQ(tmp.read("ro/p.json"), old);
  }

  // No descriptor is left for the temporary (a child process again), whoever runs this.
  tmp.write("nofd/p.json", "old");
  pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    struct rlimit rl = {3, 3};
    ::setrlimit(RLIMIT_NOFILE, &rl);
    Error err = store().SaveTo(tmp.file("nofd/p.json"), complete("https://q.example"));
    ::_exit(err.message() == "create temp profile: open " + tmp.file("nofd") + "/.kestrova-*.tmp: too many open files"
                ? 0
                : 1);
  }
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(tmp.read("nofd/p.json"), "old");
}

}  // namespace
}  // namespace ks::config::test
