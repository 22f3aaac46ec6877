#include "base/link_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace ks {
namespace {

class LinkWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("a/.keep", "");
    dir.write("b/c/.keep", "");
    dir.write("b/f", "");
    char buf[PATH_MAX];
    ASSERT_NE(::realpath(dir.path().c_str(), buf), nullptr);
    root = buf;
  }
  void link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), (root + "/" + rel).c_str()), 0) << rel;
  }
  static bool goOn(const LinkWalkEntry&) { return true; }

  test::TempDir dir;
  std::string root;  // the folder with every link resolved
};

TEST_F(LinkWalkTest, EndsWhereTheSystemWouldOpen) {
  link("../b", "a/to-b");
  link("../b/c", "a/to-c");
  link(root + "/b/f", "a/absolute");
  link("loop", "a/loop");
  link("nothing", "a/dangling");
  using End = LinkWalk::End;
  struct Case {
    std::string path;
    End end;
    std::string at;  // under root
    std::vector<std::string> rest = {};
    int error = 0;
  } cases[] = {
      {"a/to-b/f", End::Resolved, "/b/f"},
      {"a/absolute", End::Resolved, "/b/f"},
      {"a//./b/../to-b", End::Missing, "/a/b", {"..", "to-b"}, ENOENT},
      // ".." after a link leaves where it leads, not the link's folder.
      {"a/to-c/..", End::Resolved, "/b"},
      {"a/dangling/x", End::Missing, "/a/nothing", {"x"}, ENOENT},
      {"a/loop", End::Failed, "", {}, ELOOP},
  };
  for (const Case& c : cases) {
    for (const std::string& path : {root + "/" + c.path, c.path}) {
      const LinkWalk w = walkLinks(path, root, goOn);
      EXPECT_EQ(w.end, c.end) << path;
      EXPECT_EQ(w.path, c.end == End::Failed ? "" : root + c.at) << path;
      EXPECT_EQ(w.rest, c.rest) << path;
      EXPECT_EQ(w.error, c.error) << path;
    }
  }
}

TEST_F(LinkWalkTest, EveryEntryIsShownBeforeItIsFollowed) {
  link("../b/f", "a/final");
  struct Met {
    std::string folder, path;
    bool link, last, throughFinalLink;
    bool operator==(const Met&) const = default;
  };
  std::vector<Met> met;
  const LinkWalk w = walkLinks("a/final", root, [&](const LinkWalkEntry& e) {
    struct stat now {};
    EXPECT_TRUE(::lstat(e.folder.c_str(), &now) == 0 && now.st_ino == e.folderStat.st_ino) << e.folder;
    met.push_back({e.folder.substr(root.size()), e.path.substr(root.size()), S_ISLNK(e.stat.st_mode), e.last,
                   e.throughFinalLink});
    return e.path != root + "/b";
  });
  const std::vector<Met> want = {
      {"", "/a", false, false, false},
      {"/a", "/a/final", true, true, false},
      {"", "/b", false, false, true},
  };
  EXPECT_EQ(met, want);
  EXPECT_EQ(w.end, LinkWalk::End::Stopped);
  EXPECT_EQ(w.path, root + "/b");
}

// The first entry of a link's absolute target is shown as the walk's fresh
// start at the top, and only that one: a relative target's entries, the
// path's own parts after a link that leads to "/" itself, and the top reached
// by ".." are not.
TEST_F(LinkWalkTest, TheFirstEntryOfAnAbsoluteTargetIsAFreshStart) {
  link(root + "/b/c", "a/abs");
  link("../b/c", "a/rel");
  link("/", "a/top");
  link("/./" + root.substr(1) + "/b", "a/dotted");
  const std::string first = "/" + root.substr(1, root.find('/', 1) - 1);
  // From root/a back up to "/" by ".." alone.
  std::string up = "a/";
  for (long i = 0; i <= std::count(root.begin(), root.end(), '/'); ++i) up += "../";
  struct Case {
    std::string path;
    std::vector<std::string> fresh;
  } cases[] = {
      {"a/abs/../f", {first}},
      {"a/dotted/f", {first}},
      {"a/rel/../f", {}},
      {"a/top" + root + "/b/f", {}},
      {up + root.substr(1) + "/b/f", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> fresh;
    const LinkWalk w = walkLinks(c.path, root, [&](const LinkWalkEntry& e) {
      if (e.fromTop) fresh.push_back(e.path);
      return true;
    });
    EXPECT_EQ(w.end, LinkWalk::End::Resolved) << c.path;
    EXPECT_EQ(w.path, root + "/b/f") << c.path;
    EXPECT_EQ(fresh, c.fresh) << c.path;
  }
}

// The system follows 40 links for one path: a chain of 40 opens, one of 41
// fails, and the walk says so at the 41st.
TEST_F(LinkWalkTest, TheFortyFirstLinkIsPastTheLimit) {
  link("b/f", "l41");
  for (int i = 40; i >= 1; --i) link("l" + std::to_string(i + 1), "l" + std::to_string(i));
  for (int first : {1, 2}) {
    const std::string start = "l" + std::to_string(first);
    std::vector<std::string> past;
    const LinkWalk w = walkLinks(start, root, [&](const LinkWalkEntry& e) {
      if (e.pastLinkLimit) past.push_back(e.path.substr(root.size() + 1));
      return true;
    });
    const bool opens = ::access((root + "/" + start).c_str(), F_OK) == 0;
    EXPECT_EQ(opens, first == 2);
    EXPECT_EQ(w.end, opens ? LinkWalk::End::Resolved : LinkWalk::End::Failed) << start;
    EXPECT_EQ(w.error, opens ? 0 : ELOOP) << start;
    EXPECT_EQ(past, opens ? std::vector<std::string>{} : std::vector<std::string>{"l41"}) << start;
  }
}

// The walk holds what it reached: the end opened by the walk itself, the
// folder it was found in and its name there, so a reader opens that and
// nothing by name; where each link's target has been walked is shown too,
// in the order the walk gets there (a chain's inner link first).
TEST_F(LinkWalkTest, HoldsItsEndAndShowsWhereEachLinkLanded) {
  link("../b/c", "a/to-c");
  link("to-c", "a/chain");
  std::vector<std::string> landed;
  LinkWalk w = walkLinks("a/chain/../f", root, goOn, [&](const LinkLanding& l) {
    landed.push_back(l.link.substr(root.size()) + " " + l.at.substr(root.size()));
    return true;
  });
  ASSERT_EQ(w.end, LinkWalk::End::Resolved);
  EXPECT_EQ(w.path, root + "/b/f");
  EXPECT_EQ(landed, (std::vector<std::string>{"/a/to-c /b/c", "/a/chain /b/c"}));
  struct stat held {
  }, named{}, inFolder{};
  ASSERT_TRUE(w.at.stat(held));
  ASSERT_EQ(::stat((root + "/b/f").c_str(), &named), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  EXPECT_EQ(w.name, "f");
  ASSERT_EQ(::fstatat(w.folder.get(), w.name.c_str(), &inFolder, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(inFolder.st_ino, named.st_ino);
  EXPECT_FALSE(w.throughProcLink);

  // A landing may stop the walk, as a visit may.
  w = walkLinks("a/chain/../f", root, goOn, [&](const LinkLanding& l) { return l.link != root + "/a/chain"; });
  EXPECT_EQ(w.end, LinkWalk::End::Stopped);
  EXPECT_EQ(w.path, root + "/a/chain");
}

// A link of /proc's own leads to the open file itself, as the system
// follows it, whatever its text says; ".." after /proc/self is /proc's.
TEST_F(LinkWalkTest, ProcLinksAreFollowedAsTheSystemFollowsThem) {
  const int fd = ::open((root + "/b/f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const LinkWalk w = walkLinks("/dev/fd/" + std::to_string(fd), "/", goOn);
  ::close(fd);
  ASSERT_EQ(w.end, LinkWalk::End::Resolved);
  EXPECT_EQ(w.path, root + "/b/f");
  EXPECT_TRUE(w.throughProcLink);
  const LinkWalk up = walkLinks("/proc/self/../self/environ", "/", goOn);
  ASSERT_EQ(up.end, LinkWalk::End::Resolved);
  EXPECT_EQ(up.path, "/proc/" + std::to_string(::getpid()) + "/environ");
}

}  // namespace
}  // namespace ks
