#include "config/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace ks::config {
namespace {

// Uploads name what they send by this routine (a multipart file part, a view
// archive's file name): a path typed with a trailing slash, with no slash at
// all, or with nothing but slashes still gives a name that is not empty.
TEST(BaseName, LastElementOfAnyPath) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"dir/sub/report.pdf", "report.pdf"},
      {"/abs/report.pdf", "report.pdf"},
      {"dir/sub/", "sub"},
      {"dir//sub//", "sub"},
      {"sub/", "sub"},
      {"/", "/"},
      {"///", "/"},
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"dir/..", ".."},
      {" spaced name ", " spaced name "},
  };
  for (const Case& c : cases) EXPECT_EQ(baseName(c.path), c.want) << "\"" << c.path << "\"";
}

// Where a write to a user-named path lands, judged link by link: the ends a
// writer's own table does not reach (a link to a file yet to be made, a
// ".." after a link, a loop, a link replaced rather than followed).
// resolveWithin resolves a path as the system does: for every form (links,
// chains, "..", a file on the way, a final "/", missing and looping ends,
// relative from the working folder) it leads where realpath says, or fails
// with the errno realpath gives; and inside is the resolved folder or below.
TEST(ResolveWithin, LeadsWhereTheSystemResolvesThePath) {
  test::TempDir t;
  t.write("root/in/file", "x");
  t.write("out/file", "x");
  std::filesystem::create_directory_symlink(t.file("root/in"), t.file("root/to-in"));
  std::filesystem::create_symlink("../../out/file", t.file("root/in/to-out"));
  std::filesystem::create_symlink("to-out", t.file("root/in/chain"));
  std::filesystem::create_symlink("nowhere", t.file("root/dangling"));
  std::filesystem::create_symlink("loop", t.file("root/loop"));
  std::filesystem::create_directory_symlink(t.file("root"), t.file("root-link"));
  const std::string root = std::filesystem::canonical(t.file("root"));
  const std::string cases[] = {
      root + "/in/file",
      root + "/to-in/file",
      root + "/to-in/../in/file",
      root + "/in/to-out",
      root + "/in/chain",
      root + "/in/file/..",
      root + "/in/file/.",
      root + "/in/file/",
      root + "/in/",
      root + "/dangling",
      root + "/loop",
      root + "/missing/x",
      root,
      t.file("root-link/in"),
      "in/file",
      "to-in/../in/./file",
      "",
      "/",
      root + "//in///file",
  };
  // The relative forms are taken from the working folder, put back after.
  struct InFolder {
    std::string before = std::filesystem::current_path();
    explicit InFolder(const std::string& to) { std::filesystem::current_path(to); }
    ~InFolder() { std::filesystem::current_path(before); }
  } in(root);
  for (const std::string& path : cases) {
    char buf[PATH_MAX];
    const char* want = ::realpath(path.c_str(), buf);
    const int wantErrno = errno;
    const auto got = resolveWithin(path, t.file("root-link"));
    if (!want) {
      ASSERT_FALSE(got) << path << " leads to " << got->path;
      const auto* f = got.error().as<FileError>();
      ASSERT_TRUE(f) << path;
      EXPECT_EQ(f->code(), wantErrno) << path;
      EXPECT_EQ(got.error().message(), "resolve " + path + ": " + errnoText(wantErrno));
      continue;
    }
    ASSERT_TRUE(got) << path << ": " << got.error().message();
    EXPECT_EQ(got->path, want) << path;
    EXPECT_EQ(got->inside, got->path == root || got->path.starts_with(root + "/")) << path;
  }
  const auto folder = resolveWithin(root + "/in/file", root + "/missing");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "resolve " + root + "/missing: " + errnoText(ENOENT));
}

TEST(UserFileLocation, EachLinkJudgedWhereItLeads) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const std::string repo = dir.file("repo"), out = dir.file("out");
  fs::create_directories(repo + "/.git");
  fs::create_directories(repo + "/sub/deeper");
  fs::create_directories(out);
  fs::create_symlink("../out/new.json", repo + "/dangling.json");
  fs::create_symlink("sub/deeper", repo + "/d");
  fs::create_symlink("loop", repo + "/loop");
  fs::create_symlink("sub/x.json", repo + "/inside.json");
  struct Case {
    std::string path;
    UserFileRule rule;
    std::string want;  // the location, or the refusal
  };
  const std::string leads = ": the symbolic link ";
  const Case cases[] = {
      {repo + "/dangling.json",
       {},
       "refusing to write s" + leads + repo + "/dangling.json leads out of the checkout " + repo},
      // ".." after a link is taken from where it led, and a walk that passed
      // a link of the checkout may not end outside it.
      {repo + "/d/../../../out/x.json",
       {},
       "refusing to write s" + leads + repo + "/d leads out of the checkout " + repo},
      {repo + "/d/../x.json", {}, repo + "/sub/x.json"},
      // A folder the write makes, then "..": back where it was made, and
      // what lies past is walked, its links judged, the ones passed before
      // still holding the walk to their checkout.
      {repo + "/new/../d/x.json", {}, repo + "/sub/deeper/x.json"},
      {repo + "/new/deeper/../../dangling.json",
       {},
       "refusing to write s" + leads + repo + "/dangling.json leads out of the checkout " + repo},
      {repo + "/d/new/../../../../out/x.json",
       {},
       "refusing to write s" + leads + repo + "/d leads out of the checkout " + repo},
      {repo + "/new/more/../x.json", {}, repo + "/new/x.json"},
      {repo + "/inside.json", {}, repo + "/sub/x.json"},
      // A last link a writer replaces is judged by where it leads all the
      // same: one out of the checkout refused, one inside replaced.
      {repo + "/dangling.json",
       {.throughFinalLink = false},
       "refusing to write s" + leads + repo + "/dangling.json leads out of the checkout " + repo},
      {repo + "/inside.json", {.throughFinalLink = false}, repo + "/inside.json"},
      {repo + "/loop/x", {}, "open s: too many levels of symbolic links"},
      {repo + "/d/x.json",
       {.noLinksBelow = repo},
       "refusing to write s: " + repo + "/d is a symbolic link, and nothing is written through a link below " + repo},
      {out + "/plain.json", {}, out + "/plain.json"},
  };
  for (const Case& c : cases) {
    auto r = userFileLocation(c.path, "s", c.rule);
    EXPECT_EQ(r ? cleanPath(*r) : r.error().message(), cleanPath(c.want)) << c.path;
  }
}

}  // namespace
}  // namespace ks::config
