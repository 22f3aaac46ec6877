/*
 * Tests atomic file replacement, folder creation and the clean-up of leftover temporaries on a
 * real file system, inside temporary folders. The checks read back bytes, modes or owners, and
 * count directory entries to show that no temporary is left. Failures are provoked beneath an open
 * AtomicFile: its folder is renamed, or its descriptor is pointed at something that refuses the
 * next step. An Error converts to true on failure, so ASSERT_FALSE around such a call means that
 * it must succeed.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace ks {
namespace {

// Reads in binary so that the bytes compare exactly. A missing file also gives "", so an empty
// result does not show that the file exists.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Counts names beginning with a dot as well, which is how a leftover temporary would show up; the
// contents of subfolders are not counted.
size_t entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicFile, ReplacesContentWithExactModeAndLeavesNoTemporary) {
  test::TempDir dir;
  std::string target = dir.path() + "/out.json";
  ASSERT_FALSE(writeFileAtomic(target, "old", 0644));
  ::umask(077);
  // Under this umask a plain create with 0640 would end as 0600, so finding 0640 below shows that
  // the mode does not depend on the umask.
  ASSERT_FALSE(writeFileAtomic(target, "new bytes", 0640));
  ::umask(022);
  EXPECT_EQ(slurp(target), "new bytes");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(dir.path()), 1u);
}

// A replacement in a folder held open stays in that folder: its name
// exchanged for a link to another folder after the open (or before the
// commit, or before a failed write's clean-up) takes neither the file, nor
// the temporary, nor its removal, and a link at the target's own name is
// replaced, never written through.
TEST(AtomicFile, AHeldFolderTakesTheWriteWhateverItsNameLeadsTo) {
  enum class Ends { Committed, Abandoned };
  for (const Ends ends : {Ends::Committed, Ends::Abandoned}) {
    SCOPED_TRACE(ends == Ends::Committed ? "committed" : "abandoned");
    test::TempDir dir;
    const std::string held = dir.file("out"), moved = dir.file("moved"), other = dir.file("other");
    std::filesystem::create_directories(held);
    std::filesystem::create_directories(other);
    // The link's target does not exist. Writing through the link would create victim, and the
    // check that other is empty would fail.
    std::filesystem::create_symlink(other + "/victim", held + "/out.json");
    // The descriptor keeps referring to the folder itself after its name has been moved.
    const int folder = ::open(held.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
      AtomicFile f;
      ASSERT_FALSE(f.OpenIn(folder, "out.json", held + "/out.json", 0600));
      // Eleven characters follow the folder: the slash and the ten of ".out.json."; the random
      // part is not compared.
      EXPECT_EQ(f.tempPath().substr(0, held.size() + 11), held + "/.out.json.") << f.tempPath();
      // From here the old path leads to other, so a step that went by path instead of by
      // descriptor would touch the wrong folder.
      std::filesystem::rename(held, moved);
      std::filesystem::create_symlink(other, held);
      ASSERT_FALSE(f.Write("new"));
      if (ends == Ends::Committed) {
        ASSERT_FALSE(f.Commit());
      }
    }
    ::close(folder);
    EXPECT_TRUE(std::filesystem::is_empty(other));
    if (ends == Ends::Committed) {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(moved + "/out.json")));
      EXPECT_EQ(slurp(moved + "/out.json"), "new");
    } else {
      // An abandoned write leaves the original link in place, and that link is then the one entry
      // counted.
      EXPECT_TRUE(std::filesystem::is_symlink(moved + "/out.json"));
    }
    EXPECT_EQ(entries(moved), 1u) << "no temporary left";
  }
}

// The one mkdir -p: what it makes gets the mode asked for whatever the
// umask, what was there keeps its own, and a file on the way is named.
TEST(MakeFolders, NewFoldersGetTheModeExactlyAndAFileOnTheWayIsNamed) {
  test::TempDir dir;
  ::mkdir(dir.file("old").c_str(), 0755);
  // This umask would cut 0700 down to 0500, leaving a new folder in which an ordinary user could
  // not create the next one. It is put back before the assertions, since a failing ASSERT returns
  // at once.
  const mode_t before = ::umask(0277);
  const std::optional<FolderFault> made = makeFolders(dir.file("old/new/deeper"), 0700);
  ::umask(before);
  ASSERT_FALSE(made) << made->op << " " << made->path << ": " << made->error;
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("old/new/deeper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(dir.file("old/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(dir.file("old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(makeFolders(dir.file("old/new"), 0755));

  const std::string file = dir.write("file", "x");
  // Both the file as the final folder and the file halfway must blame the file itself, with
  // ENOTDIR in each case.
  for (const std::string& at : {file, file + "/below"}) {
    const std::optional<FolderFault> f = makeFolders(at, 0700);
    ASSERT_TRUE(f) << at;
    EXPECT_EQ(f->op, "mkdir");
    EXPECT_EQ(f->path, file);
    EXPECT_EQ(f->error, ENOTDIR);
  }
}

TEST(AtomicFile, AbandonedWriteKeepsTheOldFile) {
  test::TempDir dir;
  std::string target = dir.path() + "/keep.txt";
  ASSERT_FALSE(writeFileAtomic(target, "good"));
  {
    AtomicFile f;
    ASSERT_FALSE(f.Open(target, 0644));
    ASSERT_FALSE(f.Write("half"));
    // No commit: the destructor must discard the temporary.
  }
  EXPECT_EQ(slurp(target), "good");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, MissingFolderIsAnErrorNamingTheTarget) {
  test::TempDir dir;
  std::string target = dir.path() + "/no/such/file";
  Error e = writeFileAtomic(target, "x");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "create " + target + ": no such file or directory");
}

TEST(AtomicFile, FullDiskLeavesTargetUntouched) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // /dev/full cannot host a temporary, so simulate the failing write with a
  // descriptor swapped for /dev/full after Open.
  test::TempDir dir;
  std::string target = dir.path() + "/export.json";
  ASSERT_FALSE(writeFileAtomic(target, "previous export"));
  AtomicFile f;
  ASSERT_FALSE(f.Open(target, 0644));
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // f keeps its descriptor number, but the next write through it goes to /dev/full and fails with
  // ENOSPC.
  ASSERT_GE(::dup2(full, f.fd()), 0);
  ::close(full);
  Error e = f.Write("new export");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "write " + target + ": no space left on device");
  EXPECT_EQ(slurp(target), "previous export");
  // f is still alive here, so the failed Write itself must have removed the temporary, not the
  // destructor.
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace ks

namespace ks {
namespace {

TEST(AtomicFile, TemporariesAreKnownByTheirTargetsName) {
  // A default temporary is a dot, the target's name, a dot and exactly six letters or digits. A
  // target that itself starts with a dot therefore has a temporary starting with two.
  struct Case {
    const char *name, *target;
    bool temporary;
  } cases[] = {
      {".ks.a1B2c3", "ks", true},
      {".ks.a1B2c", "ks", false},
      {".ks.a1B2c34", "ks", false},
      {"ks.a1B2c3", "ks", false},
      {".ks.a1-2c3", "ks", false},
      {".ksx.a1B2c3", "ks", false},
      {"..claude.json.Zz09aA", ".claude.json", true},
      {".claude.json.Zz09aA", ".claude.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isAtomicTemporaryOf(c.name, c.target), c.temporary) << c.name;

  test::TempDir dir;
  dir.write(".ks.a1B2c3", "cut copy");
  dir.write(".ks.Q9w8E7", "");
  dir.write(".ks.abc", "mine");
  // "Folder" and "Linked" are six letters, so both names fit the pattern; they must stay because
  // they are a directory and a link, not regular files. "abc" stays for its length. That leaves
  // the two files counted below.
  std::filesystem::create_directories(dir.file(".ks.Folder"));
  ASSERT_EQ(::symlink("/etc/passwd", dir.file(".ks.Linked").c_str()), 0);
  EXPECT_EQ(removeAtomicTemporaries(dir.path(), "ks"), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir.file(".ks.a1B2c3")));
  EXPECT_TRUE(std::filesystem::exists(dir.file(".ks.abc")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(".ks.Folder")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file(".ks.Linked")));
}

// Root saving into a shared folder (KS_CONFIG in /tmp) must leave another
// user's temporaries alone, although the folder would let it remove them.
TEST(AtomicFile, AnotherUsersTemporariesStay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  test::TempDir dir;
  dir.write(".kestrova-a1B2c3.tmp", "mine");
  dir.write(".kestrova-Q9w8E7.tmp", "theirs");
  // Both names fit the pattern, so ownership alone must spare this file, and one removal is
  // expected.
  ASSERT_EQ(::chown(dir.file(".kestrova-Q9w8E7.tmp").c_str(), 65534, 65534), 0);
  EXPECT_EQ(removeTemporariesNamed(dir.path(), ".kestrova-XXXXXX.tmp"), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.file(".kestrova-a1B2c3.tmp")));
  EXPECT_TRUE(std::filesystem::exists(dir.file(".kestrova-Q9w8E7.tmp")));
}

TEST(AtomicFile, KeepOwnerGivesTheNewFileTheOldOnesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  test::TempDir dir;
  const std::string target = dir.write("alice.json", "old");
  ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
  AtomicFile f;
  // 02640 includes the set-group-ID bit, which is why the check below masks with 07777 instead of
  // 0777.
  ASSERT_FALSE(f.Open(target, 02640));
  ASSERT_FALSE(f.KeepOwner(1234, 5678));
  ASSERT_FALSE(f.Write("new"));
  ASSERT_FALSE(f.Commit());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  EXPECT_EQ(slurp(target), "new");
}

}  // namespace
}  // namespace ks

namespace ks {
namespace {

// Points the temporary's descriptor at something else, so that the next step
// meets the failure that thing gives.
void swapDescriptor(AtomicFile& f, int other) {
  // other is owned by this function and closed once duplicated. A failed ASSERT returns from the
  // helper alone, not from the test that called it.
  ASSERT_GE(other, 0);
  ASSERT_GE(::dup2(other, f.fd()), 0);
  ::close(other);
}

TEST(AtomicFile, FailuresNameTheStepTheErrnoAndTheTemporary) {
  using Step = AtomicFileError::Step;
  struct Case {
    const char* name;
    const char* tempName;                      // "" for the default
    const char* folder;                        // of the target, under the test folder
    std::function<Error(AtomicFile&)> before;  // between Open and Write
    Step step;
    int code;
    const char* text;  // after "<verb> <target>: "
    const char* verb;
  };
  const auto none = [](AtomicFile&) { return Error(); };
  int pipeReader = -1;  // kept open, so that the write into the pipe succeeds
  const Case cases[] = {
      {"missing folder", "", "no", none, Step::Create, ENOENT, "no such file or directory", "create"},
      {"missing folder, own name", ".app-XXXXXX.tmp", "no", none, Step::Create, ENOENT, "no such file or directory",
       "create"},
      {"name without its six X", ".app.tmp", ".", none, Step::Create, EINVAL, "invalid argument", "create"},
      {"disk full", ".app-XXXXXX.tmp", ".",
       [](AtomicFile& f) {
         swapDescriptor(f, ::open("/dev/full", O_WRONLY | O_CLOEXEC));
         return Error();
       },
       Step::Write, ENOSPC, "no space left on device", "write"},
      {"flush refused", "", ".",
       [&pipeReader](AtomicFile& f) {
         int p[2];
         EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
         pipeReader = p[0];
         // A pipe accepts the three bytes of "new" but cannot be flushed to disk: fsync gives
         // EINVAL, so the failure comes at the sync.
         swapDescriptor(f, p[1]);
         return Error();
       },
       Step::Sync, EINVAL, "invalid argument", "write"},
      {"owner not given", ".app-XXXXXX.tmp", ".",
       [](AtomicFile& f) {
         // An O_PATH descriptor permits no change of owner, so KeepOwner gets EBADF; its error is
         // returned, and Write and Commit are skipped.
         swapDescriptor(f, ::open("/", O_PATH | O_CLOEXEC));
         return f.KeepOwner(1234, 5678);
       },
       Step::KeepOwner, EBADF, "bad file descriptor", "keep owner 1234:5678 of"},
      {"target is a folder", ".app-XXXXXX.tmp", ".", none, Step::Rename, EISDIR, "is a directory", "replace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string folder = dir.file(c.folder);
    const std::string target = folder + "/out.json";
    // A folder at the target's name lets the earlier steps succeed and makes the final rename
    // fail.
    if (c.step == Step::Rename) {
      dir.write("out.json/inside", "");
    } else if (std::string_view(c.folder) == ".") {
      dir.write("out.json", "old");
    }
    const std::string tempName = *c.tempName ? c.tempName : ".out.json.XXXXXX";
    AtomicFile f;
    Error e = f.Open(target, 0600, c.tempName);
    if (!e) e = c.before(f);
    if (!e) e = f.Write("new");
    if (!e) e = f.Commit();
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), std::string(c.verb) + " " + target + ": " + c.text);
    const auto* failed = e.as<AtomicFileError>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->step(), c.step);
    EXPECT_EQ(failed->code(), c.code);
    const std::string& temp = failed->tempPath();
    if (c.step == Step::Create) {
      // When creation fails there is no real name, so the error reports the pattern with its X
      // still in it, or ".app.tmp" as given.
      EXPECT_EQ(temp, folder + "/" + tempName);
    } else {
      // The temporary was made by the pattern and is gone again.
      const size_t x = tempName.find("XXXXXX");
      // For ".app-XXXXXX.tmp" x is 5 and 4 characters follow the six X, so the prefix and suffix
      // are compared and the random part is skipped. The default pattern has x at 10 and nothing
      // after.
      EXPECT_EQ(temp.size(), folder.size() + 1 + tempName.size()) << temp;
      EXPECT_EQ(temp.substr(0, folder.size() + 1 + x), folder + "/" + tempName.substr(0, x)) << temp;
      EXPECT_EQ(temp.substr(temp.size() - (tempName.size() - x - 6)), tempName.substr(x + 6)) << temp;
      // f is still in scope, so the temporary must be gone before its destructor runs.
      EXPECT_FALSE(std::filesystem::exists(temp)) << temp;
    }
    const bool targetFolderMade = std::string_view(c.folder) == ".";
    EXPECT_EQ(entries(dir.path()), targetFolderMade ? 1u : 0u);
    if (targetFolderMade && c.step != Step::Rename) {
      EXPECT_EQ(slurp(target), "old");
    }
  }
  if (pipeReader >= 0) ::close(pipeReader);
}

TEST(AtomicFile, OwnTemporaryNameKeepsTheModeAndIsNotTakenForADefaultOne) {
  test::TempDir dir;
  const std::string target = dir.write("p.json", "old");
  ::umask(077);
  AtomicFile f;
  Error e = f.Open(target, 0640, ".app-XXXXXX.tmp");
  ::umask(022);
  ASSERT_FALSE(e) << e.message();
  const std::string name = std::filesystem::path(f.tempPath()).filename().string();
  ASSERT_EQ(name.size(), std::string(".app-XXXXXX.tmp").size()) << name;
  EXPECT_EQ(name.substr(0, 5), ".app-");
  EXPECT_EQ(name.substr(11), ".tmp");
  for (char c : name.substr(5, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  struct stat st {};
  // The mode is checked on the temporary, so it must already be right before Commit puts the file
  // in place.
  ASSERT_EQ(::stat(f.tempPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(isAtomicTemporaryOf(name, "p.json"));
  // Removing nothing matters here: the temporary is still in use, and the Commit below needs it.
  EXPECT_EQ(removeAtomicTemporaries(dir.path(), "p.json"), 0u);
  ASSERT_FALSE(f.Write("new"));
  ASSERT_FALSE(f.Commit());
  EXPECT_EQ(slurp(target), "new");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace ks
