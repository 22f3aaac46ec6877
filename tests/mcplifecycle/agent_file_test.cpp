#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/lifecycle.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Sets the modification time of `path` to `seconds` ago.
void ageBy(const std::string& path, int seconds) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec -= seconds;
  const struct timespec times[2] = {ts, ts};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Writes the file as the agents do: a temporary beside it renamed over it,
// so the file read before is no longer the file at the path.
void agentWrites(const std::string& path, const std::string& content) {
  const std::string tmp = path + ".tmp.agent";
  {
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(::rename(tmp.c_str(), path.c_str()), 0);
}

// Claude Code's way of writing its file, repeated: take the lock folder,
// read the file again, add one server of its own, write a temporary, rename
// it over the file, remove the lock. Beside it ks registers over and over,
// each time with another server path. Neither side may lose a write of the
// other: each of the agent's servers is in the file at the end, and every
// read the agent makes holds a registration at least as new as the last one
// ks reported done.
TEST(AgentFileWrites, AClaudeLikeWriterAndRegisterKeepEachOthersWrites) {
  constexpr int kAgentWrites = 40;
  constexpr int kRegistrations = 40;
  test::TempDir home;
  const std::string path = claudeConfigPath(home.path());
  const std::string lock = path + ".lock";
  home.write(".claude.json", R"({"numStartups": 1})");
  const auto server = [](int i) { return "/srv/ks-" + std::to_string(i); };

  std::atomic<int> registered{-1};
  std::atomic<int> staleReads{0};
  std::atomic<int> agentFailures{0};
  std::thread agent([&] {
    for (int k = 0; k < kAgentWrites; ++k) {
      for (int spins = 0; ::mkdir(lock.c_str(), 0777) != 0; ++spins) {
        if (errno != EEXIST || spins > 20000) {
          ++agentFailures;
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const int done = registered.load();
      Result<json::Value> doc = json::parse(test::readFile(path));
      if (!doc || !doc->isObject()) {
        ++agentFailures;
        ::rmdir(lock.c_str());
        return;
      }
      if (done >= 0) {
        const json::Value* servers = doc->find("mcpServers");
        const json::Value* ours = servers ? servers->find("kestrova") : nullptr;
        const json::Value* command = ours ? ours->find("command") : nullptr;
        bool atLeast = false;
        for (int i = done; command && command->isString() && i < kRegistrations && !atLeast; ++i) {
          atLeast = command->str() == server(i);
        }
        if (!atLeast) ++staleReads;
      }
      if (!doc->find("mcpServers")) doc->set("mcpServers", json::Value::object());
      json::Value entry = json::Value::object();
      entry.set("command", "/bin/echo");
      doc->find("mcpServers")->set("c" + std::to_string(k), entry);
      Result<std::string> text = json::encode(*doc);
      // Holding the lock a little while, as a writer of a large file does,
      // gives register every chance to come in between.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!text || writeFileAtomic(path + ".tmp", *text, 0600) ||
          ::rename((path + ".tmp").c_str(), path.c_str()) != 0) {
        ++agentFailures;
      }
      ::rmdir(lock.c_str());
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kRegistrations; ++i) {
    AgentResult r = registerClaude(home.path(), server(i), "prod");
    ASSERT_FALSE(r.error) << i << ": " << r.error.message();
    registered = i;
  }
  agent.join();

  EXPECT_EQ(agentFailures.load(), 0);
  EXPECT_EQ(staleReads.load(), 0) << "the agent read over a registration ks had reported done";
  Result<json::Value> doc = json::parse(test::readFile(path));
  ASSERT_TRUE(doc.ok());
  const json::Value* servers = doc->find("mcpServers");
  ASSERT_TRUE(servers);
  for (int k = 0; k < kAgentWrites; ++k) EXPECT_TRUE(servers->has("c" + std::to_string(k))) << "lost c" << k;
  ASSERT_TRUE(servers->find("kestrova"));
  EXPECT_EQ(servers->find("kestrova")->find("command")->str(), server(kRegistrations - 1));
  EXPECT_EQ(doc->find("numStartups")->asInt(), 1);
  EXPECT_FALSE(fs::exists(lock));
}

// A lock another program holds: a live one is waited for and then refused,
// naming it, with nothing changed; one whose time is older than the stale
// age is a dead writer's and is taken over, whatever the dead writer left
// there (a file, a folder with something in it, a link). Age, not presence,
// decides: a lock nine seconds old is still live.
TEST(AgentFileWrites, AClaudeLockIsWaitedForAndOnlyAStaleOneIsTakenOver) {
  enum class Kind { Folder, File, FullFolder, Link };
  struct Case {
    const char* name;
    Kind kind;
    int ageSeconds;
    bool takenOver;
  } cases[] = {
      {"just made", Kind::Folder, 0, false},
      {"nine seconds old", Kind::Folder, 9, false},
      {"a file, nine seconds old", Kind::File, 9, false},
      {"eleven seconds old", Kind::Folder, 11, true},
      {"a file, eleven seconds old", Kind::File, 11, true},
      {"a folder with a file in it, eleven seconds old", Kind::FullFolder, 11, true},
      {"a link, eleven seconds old", Kind::Link, 11, true},
  };
  for (const Case& c : cases) {
    test::TempDir home;
    const std::string original = R"({"mcpServers": {"mine": {"command": "/bin/true"}}})";
    const std::string path = home.write(".claude.json", original);
    const std::string lock = path + ".lock";
    const std::string elsewhere = home.write("elsewhere/kept", "kept");
    switch (c.kind) {
      case Kind::Folder: ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0); break;
      case Kind::File: home.write(".claude.json.lock", ""); break;
      case Kind::FullFolder: home.write(".claude.json.lock/inside/pid", "4242"); break;
      case Kind::Link: fs::create_directory_symlink(home.file("elsewhere"), lock); break;
    }
    if (c.kind == Kind::Link) {
      struct timespec ts {};
      ::clock_gettime(CLOCK_REALTIME, &ts);
      ts.tv_sec -= c.ageSeconds;
      const struct timespec times[2] = {ts, ts};
      ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    } else {
      ageBy(lock, c.ageSeconds);
    }
    AgentFile file = claudeFile(home.path());
    file.lockWaitMs = 300;
    int edits = 0;
    AgentResult r = rewriteAgentFile(file, [&](const std::string& content) -> Result<AgentEdit> {
      ++edits;
      return rewriteTo(content + "\n", "registered", true);
    });
    if (c.takenOver) {
      ASSERT_FALSE(r.error) << c.name << ": " << r.error.message();
      EXPECT_EQ(r.report.status, "registered") << c.name;
      EXPECT_EQ(test::readFile(path), original + "\n") << c.name;
      EXPECT_EQ(test::readFile(path + ".ks-backup"), original) << c.name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(lock))) << c.name << ": taken over, then removed";
      EXPECT_EQ(test::readFile(elsewhere), "kept") << c.name << ": a link goes, not what it leads to";
      continue;
    }
    EXPECT_EQ(r.error.message(), "write config " + path + ": its lock " + lock +
                                     " stayed held by another program for 300 ms (Claude Code holds it while it "
                                     "writes that file); nothing was changed, try again")
        << c.name;
    EXPECT_EQ(edits, 1) << c.name << ": the new text is made once, without the lock";
    EXPECT_EQ(test::readFile(path), original) << c.name;
    EXPECT_EQ(namesIn(home.path()), (std::vector<std::string>{".claude.json", ".claude.json.lock", "elsewhere"}))
        << c.name << ": no backup, no temporary";
  }
}

// ks reads the file and makes its new text without Claude Code's lock, and
// takes it only to check that the file is unchanged and to rename: an agent
// that writes meanwhile gets its lock at once, and its write is read again
// and kept.
TEST(AgentFileWrites, TheClaudeLockIsFreeWhileTheNewTextIsMade) {
  test::TempDir home;
  const std::string path = home.write(".claude.json", R"({"numStartups": 1})");
  const std::string lock = path + ".lock";
  std::vector<std::string> seen;
  bool agentGotTheLock = false;
  AgentResult r = rewriteAgentFile(claudeFile(home.path()), [&](const std::string& content) -> Result<AgentEdit> {
    seen.push_back(content);
    if (seen.size() == 1) {
      agentGotTheLock = ::mkdir(lock.c_str(), 0777) == 0;
      agentWrites(path, R"({"numStartups": 2})");
      if (agentGotTheLock) ::rmdir(lock.c_str());
    }
    return rewriteTo(content + "\n", "registered", true);
  });
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_TRUE(agentGotTheLock);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(test::readFile(path), "{\"numStartups\": 2}\n");
  EXPECT_EQ(namesIn(home.path()), (std::vector<std::string>{".claude.json", ".claude.json.ks-backup"}));
}

// Whatever the write comes to, the lock goes with it; a missing home folder
// has no lock to take and is made as before.
TEST(AgentFileWrites, TheClaudeLockIsRemovedAfterEveryOutcome) {
  test::TempDir home;
  const std::string path = home.write(".claude.json", "[1]");
  EXPECT_TRUE(registerClaude(home.path(), "/opt/ks/bin/ks", "prod").error);
  EXPECT_EQ(namesIn(home.path()), std::vector<std::string>{".claude.json"});
  home.write(".claude.json", "{}");
  ASSERT_FALSE(registerClaude(home.path(), "/opt/ks/bin/ks", "prod").error);
  EXPECT_EQ(unregisterAgent("claude", home.path()).report.status, "unregistered");
  EXPECT_EQ(namesIn(home.path()), (std::vector<std::string>{".claude.json", ".claude.json.ks-backup"}));

  const std::string fresh = home.file("not/made/yet");
  AgentResult r = registerClaude(fresh, "/opt/ks/bin/ks", "prod");
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(namesIn(fresh), std::vector<std::string>{".claude.json"});
}

// Another writer changes the file after ks read it and before ks's rename:
// ks reads it again and makes its change on what is there now, so the other
// writer's change stays. The backup is of the file as it was right before
// ks's own change, also when the file was made after the first read.
TEST(AgentFileWrites, AFileChangedBeforeTheRenameIsReadAndChangedAgain) {
  const std::string mine = "[mcp_servers.mine]\ncommand = \"/bin/true\"\n";
  const std::string theirs = "[mcp_servers.theirs]\ncommand = \"/bin/echo\"\n";
  struct Case {
    const char* name;
    bool existsBefore;
    // The other writer's change, given the file's path and what it held.
    void (*change)(const std::string& path, const std::string& before, const std::string& add);
  } cases[] = {
      {"replaced by a rename", true,
       [](const std::string& path, const std::string& before, const std::string& add) {
         agentWrites(path, before + add);
       }},
      {"rewritten in place, same size", true,
       [](const std::string& path, const std::string& before, const std::string&) {
         // The same file and the same length: only the bytes tell.
         std::string other = before;
         other.replace(other.find("true"), 4, "echo");
         std::FILE* f = std::fopen(path.c_str(), "r+b");
         ASSERT_TRUE(f);
         std::fwrite(other.data(), 1, other.size(), f);
         std::fclose(f);
       }},
      {"made where there was none", false,
       [](const std::string& path, const std::string&, const std::string& add) { agentWrites(path, add); }},
  };
  for (const Case& c : cases) {
    test::TempDir home;
    const std::string path = codexConfigPath(home.path());
    fs::create_directories(fs::path(path).parent_path());
    if (c.existsBefore) home.write(".codex/config.toml", mine);
    std::vector<std::string> seen;
    AgentResult r = rewriteAgentFile(codexFile(home.path()), [&](const std::string& content) -> Result<AgentEdit> {
      seen.push_back(content);
      if (seen.size() == 1) c.change(path, content, theirs);
      Result<std::string> next = codexRegistration(content, path, "/opt/ks/bin/ks", {"mcp"});
      if (!next) return next.error();
      return rewriteTo(*next, "registered", true);
    });
    ASSERT_FALSE(r.error) << c.name << ": " << r.error.message();
    ASSERT_EQ(seen.size(), 2u) << c.name;
    const std::string changed = seen[1];
    EXPECT_NE(changed, seen[0]) << c.name;
    const std::string after = test::readFile(path);
    EXPECT_EQ(after.rfind(changed, 0), 0u) << c.name << ": the other writer's text is kept\n" << after;
    EXPECT_NE(after.find(std::string(kCodexBeginMarker)), std::string::npos) << c.name;
    EXPECT_EQ(test::readFile(path + ".ks-backup"), changed) << c.name;
    EXPECT_EQ(namesIn(home.file(".codex")), (std::vector<std::string>{"config.toml", "config.toml.ks-backup"}))
        << c.name << ": no temporary left";
  }
}

// A file that changes after every read is never written: after a few tries
// the change is refused, naming the file, with no backup and no temporary.
TEST(AgentFileWrites, AFileThatKeepsChangingIsRefusedWithNothingChanged) {
  for (const std::string agent : {"codex", "claude", "opencode"}) {
    test::TempDir home;
    const AgentFile file = agent == "codex"    ? codexFile(home.path())
                           : agent == "claude" ? claudeFile(home.path())
                                               : openCodeFile(home.path());
    fs::create_directories(fs::path(file.path).parent_path());
    agentWrites(file.path, "0");
    int edits = 0;
    AgentResult r = rewriteAgentFile(file, [&](const std::string& content) -> Result<AgentEdit> {
      ++edits;
      agentWrites(file.path, std::to_string(edits));
      return rewriteTo(content + " and ours", "registered", true);
    });
    EXPECT_EQ(r.error.message(), "write config " + file.path +
                                     ": another program changed the file each time ks read it (5 tries); nothing "
                                     "was changed, try again")
        << agent;
    EXPECT_EQ(edits, kAgentFileTries) << agent;
    EXPECT_EQ(test::readFile(file.path), std::to_string(kAgentFileTries)) << agent;
    EXPECT_EQ(namesIn(fs::path(file.path).parent_path()),
              std::vector<std::string>{fs::path(file.path).filename().string()})
        << agent << ": no backup, no temporary, no lock";
  }
}


// An editor for Claude Code's file that another writer beats on every try
// but the last, which holds the lock from the read on: `locked` runs there,
// inside the lock.
AgentEditor beatenButOnTheLastTry(const std::string& path, const std::function<void()>& locked) {
  auto tries = std::make_shared<int>(0);
  return [=](const std::string&) -> Result<AgentEdit> {
    if (++*tries < kAgentFileTries) {
      agentWrites(path, std::to_string(*tries));
    } else {
      locked();
    }
    return rewriteTo("ours", "registered", true);
  };
}

// A signal that ends the run, arriving while Claude Code's lock is held,
// takes effect only once the lock and the temporary are gone: the run dies
// of it, and leaves neither for Claude Code to wait out.
TEST(AgentFileWritesDeathTest, ASignalInsideTheClaudeLockTakesEffectOnceTheLockIsGone) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    test::TempDir home;
    const std::string path = home.write(".claude.json", "{}");
    home.write(".claude.json.ks-backup", "{}");
    EXPECT_EXIT(
        {
          rewriteAgentFile(claudeFile(home.path()), beatenButOnTheLastTry(path, [sig] { ::kill(::getpid(), sig); }));
          std::_Exit(0);
        },
        testing::KilledBySignal(sig), "")
        << strsignal(sig);
    EXPECT_EQ(namesIn(home.path()), (std::vector<std::string>{".claude.json", ".claude.json.ks-backup"}))
        << strsignal(sig) << ": no lock, no temporary";
    EXPECT_EQ(test::readFile(path), "ours") << strsignal(sig);
  }
}

// A signal that ends the run, arriving right after a temporary beside an
// agent's file is made (the backup's or the new text's), takes effect only
// once that temporary is gone: the run dies of it and leaves no copy of the
// file beside it. While a lock another writer holds is waited for with the
// temporary there, the signal ends the wait at once, with nothing changed.
TEST(AgentFileWritesDeathTest, ASignalRightAfterATemporaryIsMadeLeavesNoTemporary) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    std::string agent;
    int sig;
    bool backedUp;      // a backup is there already, so the new text's temporary is the first
    bool lockHeld;      // Claude Code holds its lock meanwhile
    std::string after;  // the file's content once the run is dead
  } cases[] = {
      {"claude", SIGINT, true, false, "ours"}, {"claude", SIGTERM, false, false, "ours"},
      {"claude", SIGHUP, true, false, "ours"}, {"claude", SIGQUIT, true, false, "ours"},
      {"codex", SIGINT, true, false, "ours"},  {"opencode", SIGTERM, false, false, "ours"},
      {"claude", SIGINT, true, true, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent + " " + strsignal(c.sig) + (c.lockHeld ? ", lock held" : ""));
    test::TempDir home;
    AgentFile file = c.agent == "codex"    ? codexFile(home.path())
                     : c.agent == "claude" ? claudeFile(home.path())
                                           : openCodeFile(home.path());
    fs::create_directories(fs::path(file.path).parent_path());
    agentWrites(file.path, "{}");
    if (c.backedUp) agentWrites(file.path + ".ks-backup", "{}");
    if (c.lockHeld) {
      ASSERT_EQ(::mkdir((file.path + ".lock").c_str(), 0777), 0);
    }
    file.lockWaitMs = 5000;
    const int sig = c.sig;
    file.temporaryMade = [sig](const std::string&) { ::kill(::getpid(), sig); };
    EXPECT_EXIT(
        {
          rewriteAgentFile(file, [](const std::string&) { return Result<AgentEdit>(rewriteTo("ours", "registered")); });
          std::_Exit(0);
        },
        testing::KilledBySignal(c.sig), "");
    if (c.lockHeld) {
      ASSERT_EQ(::rmdir((file.path + ".lock").c_str()), 0);
    }
    const std::string name = fs::path(file.path).filename().string();
    std::vector<std::string> want{name};
    if (c.backedUp || c.after == "ours") want.push_back(name + ".ks-backup");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(namesIn(fs::path(file.path).parent_path()), want) << "no temporary, no lock";
    EXPECT_EQ(test::readFile(file.path), c.after);
  }
}

bool isBlocked(int sig) {
  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return ::sigismember(&now, sig) == 1;
}

// The signals are held back from the lock on, and the mask the run had
// before comes back as it was, signals it held back itself included.
TEST(AgentFileWrites, TheSignalMaskComesBackAsItWas) {
  sigset_t before, mine;
  ::sigemptyset(&mine);
  ::sigaddset(&mine, SIGTERM);
  ::sigaddset(&mine, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &mine, &before), 0);
  test::TempDir home;
  const std::string path = home.write(".claude.json", "{}");
  std::vector<int> heldInside;
  AgentResult r = rewriteAgentFile(claudeFile(home.path()), beatenButOnTheLastTry(path, [&] {
                                     for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
                                       if (isBlocked(sig)) heldInside.push_back(sig);
                                   }));
  const std::vector<int> heldAfter = [] {
    std::vector<int> out;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
      if (isBlocked(sig)) out.push_back(sig);
    return out;
  }();
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(heldInside, (std::vector<int>{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}));
  EXPECT_EQ(heldAfter, (std::vector<int>{SIGTERM, SIGUSR1}));
}

// How many times the file `name` in `folder` is read while `run` runs (its
// opens and closes are watched too, so that the reads of two opens are not
// merged into one event).
int readsOf(const std::string& folder, const std::string& name, const std::function<void()>& run) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_GE(::inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE), 0);
  run();
  int reads = 0;
  alignas(struct inotify_event) char buf[64 * 1024];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(at);
      if ((e->mask & IN_ACCESS) && e->len > 0 && name == e->name) ++reads;
      at += sizeof(struct inotify_event) + e->len;
    }
  }
  ::close(fd);
  return reads;
}

// Waits until a file made now in `folder` has a change time more than three
// seconds (or clock ticks) past `path`'s, so that its times tell any later
// change, as they do for a file last written a while ago.
void waitTillTimesTell(const std::string& folder, const std::string& path) {
  struct stat was {};
  ASSERT_EQ(::stat(path.c_str(), &was), 0);
  const std::string probe = folder + "/probe";
  for (;;) {
    std::FILE* f = std::fopen(probe.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    struct stat now {};
    ASSERT_EQ(::stat(probe.c_str(), &now), 0);
    ::unlink(probe.c_str());
    const int64_t gap =
        (int64_t(now.st_ctim.tv_sec) - was.st_ctim.tv_sec) * 1000000000 + (now.st_ctim.tv_nsec - was.st_ctim.tv_nsec);
    if (gap > 3000000000 || (now.st_ctim.tv_nsec != 0 && gap > 100000000)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Under Claude Code's lock a file last changed a while ago is not read
// again: its identity, size and times tell it unchanged, so the lock is held
// as briefly on a large file as on a small one. (A file changed right before
// the read is compared by its bytes: AFileChangedBeforeTheRenameIsReadAndChangedAgain.)
TEST(AgentFileWrites, UnderTheLockAFileLastChangedAWhileAgoIsNotReadAgain) {
  test::TempDir home;
  const std::string path = home.write(".claude.json", "{}");
  home.write(".claude.json.ks-backup", "{}");
  waitTillTimesTell(home.path(), path);
  const int reads = readsOf(home.path(), ".claude.json", [&] {
    AgentResult r = registerClaude(home.path(), "/opt/ks/bin/ks", "prod");
    EXPECT_FALSE(r.error) << r.error.message();
  });
  EXPECT_EQ(reads, 1);
}

// The refusal of a change to the agent file `path` whose way leads through
// `folder`, which others may write and is not sticky.
std::string wayOpenTo(const std::string& path, const std::string& folder) {
  return "write config " + path + ": the folder " + folder +
         " on its path is writable by group or others and not sticky, so another user could choose which of your "
         "files the change lands in; nothing was changed; run chmod go-w " +
         folder;
}

// A home others may write (a shared one): another user's entry named as the
// backup is no backup of ks's. The change is refused rather than made with
// none, nothing is written through it; the user's own, or root's, and any
// entry in a folder only the user may write, is the backup kept as ever.
TEST(AgentFileWrites, AnotherUsersBackupInASharedFolderRefusesTheChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand an entry to another user";
  test::TempDir home;
  const std::string victim = home.write("secret.json", "mine");
  const std::string path = home.write(".claude.json", "{}");
  const std::string backup = path + ".ks-backup";
  const struct passwd* nobody = ::getpwuid(65534);
  const std::string owner = nobody ? nobody->pw_name : "65534";
  struct Case {
    const char* name;
    bool link;
    uid_t owner;
    mode_t folder;
    bool refused;
  } cases[] = {
      {"their link, sticky", true, 65534, 01777, true},  {"their link, open", true, 65534, 0777, true},
      {"their file, sticky", false, 65534, 01777, true}, {"their link, closed folder", true, 65534, 0755, false},
      {"root's link, sticky", true, 0, 01777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(backup);
    if (c.link) {
      ASSERT_EQ(::symlink(victim.c_str(), backup.c_str()), 0);
    } else {
      home.write(".claude.json.ks-backup", "theirs");
    }
    ASSERT_EQ(::lchown(backup.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(home.path().c_str(), c.folder), 0);
    home.write(".claude.json", "{}");
    AgentResult r = rewriteAgentFile(claudeFile(home.path()), [](const std::string&) -> Result<AgentEdit> {
      return rewriteTo("ours", "registered", true);
    });
    EXPECT_EQ(test::readFile(victim), "mine");
    if (c.refused) {
      // A folder others may write that is not sticky is refused as a way
      // another user could change, before any backup is looked at.
      const bool openWay = (c.folder & S_ISVTX) == 0;
      EXPECT_EQ(r.error.message(),
                openWay
                    ? wayOpenTo(path, home.path())
                    : "write backup " + backup + ": it is " + (c.link ? "a symbolic link" : "an entry") + " of user " +
                          owner + " in a folder others may write, not a backup ks made; nothing was changed");
      EXPECT_EQ(test::readFile(path), "{}");
    } else {
      EXPECT_FALSE(r.error) << r.error.message();
      EXPECT_EQ(test::readFile(path), "ours");
    }
    // status and doctor say what the change would refuse (the open folder
    // is named instead, as the way).
    LifecycleOptions o;
    o.Agents = {"claude"};
    o.Home = home.path();
    o.InstallDir = home.file("inst");
    o.ProfileName = "prod";
    o.Environment = Env::fromMap({{"HOME", home.path()}}, home.path());
    const std::string backupWarning =
        "warning: " + backup + " is " + (c.link ? "a symbolic link" : "an entry") + " of user " + owner +
        " in a folder others may write, not a backup ks made; a change to " + path + " is refused\n";
    const std::string warned = agentFileOwnerWarnings(o);
    if (c.refused && (c.folder & S_ISVTX) != 0) {
      EXPECT_EQ(warned, backupWarning);
      // An install is refused before it lays anything, as for the way.
      o.Server = home.write("bin/ks", "#!/bin/sh\nexit 0\n");
      ::chmod(o.Server.c_str(), 0755);
      EXPECT_EQ(Install(o).error.message(), r.error.message());
      EXPECT_FALSE(fs::exists(o.InstallDir));
    } else {
      EXPECT_EQ(warned.find(backup), std::string::npos) << warned;
    }
  }
  ::chmod(home.path().c_str(), 0700);
}

// In a folder others may write, another user's link on the way to an
// agent's file (the file itself, or one of a chain) is their choice of which
// of this user's files the change lands in, past the kernel's own
// protection, which sees no link when the writer follows it: refused with
// nothing changed. Where only the user may write, or the link is root's, it
// is followed as ever.
TEST(AgentFileWrites, AnotherUsersLinkOnTheWayInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a link to another user";
  const struct passwd* nobody = ::getpwuid(65534);
  const std::string owner = nobody ? nobody->pw_name : "65534";
  struct Case {
    const char* name;
    // The agent's file is a link of the user's in a private home to the
    // link in the shared folder, rather than that link itself.
    bool chain;
    uid_t owner;
    mode_t mode;
    bool refused;
  } cases[] = {
      {"the file itself, sticky", false, 65534, 01777, true},
      {"the file itself, open", false, 65534, 0777, true},
      {"the file itself, closed folder", false, 65534, 0755, false},
      {"the file itself, root's", false, 0, 01777, false},
      {"a chain through the shared folder", true, 65534, 01777, true},
      {"a chain, open", true, 65534, 0777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir t;
    const std::string victim = t.write("secret.json", "{\"mine\":true}");
    const std::string shared = t.file("shared"), home = c.chain ? t.file("home") : shared;
    fs::create_directories(shared);
    fs::create_directories(home);
    const std::string path = home + "/.claude.json", theirs = c.chain ? shared + "/hop" : path;
    if (c.chain) fs::create_symlink(theirs, path);
    fs::create_symlink(victim, theirs);
    ASSERT_EQ(::lchown(theirs.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    AgentResult r = rewriteAgentFile(claudeFile(home), [](const std::string&) -> Result<AgentEdit> {
      return rewriteTo("{\"ours\":true}", "registered", true);
    });
    if (c.refused) {
      EXPECT_EQ(r.error.message(), (c.mode & S_ISVTX) == 0
                                       ? wayOpenTo(path, shared)
                                       : "write config " + path + ": the symbolic link " + theirs +
                                             " is owned by user " + owner + ", not by you or the owner of " + shared +
                                             "; nothing was changed");
      EXPECT_EQ(test::readFile(victim), "{\"mine\":true}");
      EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".ks-backup")));
    } else {
      EXPECT_FALSE(r.error) << r.error.message();
      EXPECT_EQ(test::readFile(victim), "{\"ours\":true}");
    }
    ::chmod(shared.c_str(), 0700);
  }
}

// A folder on the way that is missing when the way is judged may be put
// there by another user (a link in a sticky folder others may write) before
// ks makes it: the way is judged again once the folders are made, so the
// change never lands where their link leads.
TEST(AgentFileWrites, AFolderLinkPutOnTheWayOnceItWasJudgedIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a link to another user";
  const struct passwd* nobody = ::getpwuid(65534);
  const std::string owner = nobody ? nobody->pw_name : "65534";
  test::TempDir t;
  const std::string victim = t.file("victim");
  fs::create_directories(victim);
  const std::string shared = t.file("shared");
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string link = shared + "/.codex";
  AgentFile file = codexFile(shared);
  file.wayJudged = [&] {
    if (::symlink(victim.c_str(), link.c_str()) == 0) static_cast<void>(::lchown(link.c_str(), 65534, 65534));
  };
  AgentResult r = rewriteAgentFile(file, [](const std::string&) -> Result<AgentEdit> {
    return rewriteTo("[mcp_servers.kestrova]\n", "registered", true);
  });
  EXPECT_EQ(r.error.message(), "write config " + file.path + ": the symbolic link " + link + " is owned by user " +
                                   owner + ", not by you or the owner of " + shared + "; nothing was changed");
  EXPECT_EQ(namesIn(victim), std::vector<std::string>{});
  ::chmod(shared.c_str(), 0700);
}

}  // namespace
}  // namespace ks::mcplifecycle
