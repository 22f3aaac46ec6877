#include "config/files.h"

#include <gtest/gtest.h>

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
      {repo + "/d/../../../out/x.json", {}, repo + "/../out/x.json"},
      {repo + "/d/../x.json", {}, repo + "/sub/x.json"},
      {repo + "/inside.json", {}, repo + "/sub/x.json"},
      {repo + "/dangling.json", {.throughFinalLink = false}, repo + "/dangling.json"},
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
