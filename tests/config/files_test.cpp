#include "config/files.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace ks::config
