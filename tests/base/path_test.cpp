#include "base/path.h"

#include <gtest/gtest.h>

namespace ks {
namespace {

// Every caller that makes a path absolute goes through absPath: the command
// files and the profile store cleaned, a program run or a working folder
// entered as joined, and the install's paths the user named kept as given
// when absolute.
TEST(AbsPath, EachFormAgainstAFolderAndWithoutOne) {
  struct Case {
    const char* path;
    const char* cwd;
    PathForm form;
    const char* want;
  } cases[] = {
      {"/a//b/../c/", "/w", PathForm::Cleaned, "/a/c"},
      {"x/./y/", "/w/d", PathForm::Cleaned, "/w/d/x/y"},
      {"../../..", "/w", PathForm::Cleaned, "/"},
      {"", "/w/", PathForm::Cleaned, "/w"},
      {"../x/", "", PathForm::Cleaned, "../x"},
      {"", "", PathForm::Cleaned, "."},
      {"/a/../b", "/w", PathForm::Joined, "/a/../b"},
      {"link/../x", "/w", PathForm::Joined, "/w/link/../x"},
      {"./x", "", PathForm::Joined, "./x"},
      {"", "/w", PathForm::Joined, ""},
      {"/a//b/../", "/w", PathForm::AbsoluteAsGiven, "/a//b/../"},
      {"link/../x/", "/w", PathForm::AbsoluteAsGiven, "/w/x"},
      {"./x//", "", PathForm::AbsoluteAsGiven, "x"},
      {"", "/w", PathForm::AbsoluteAsGiven, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(absPath(c.path, c.cwd, c.form), c.want)
        << c.path << " in " << c.cwd << " as " << static_cast<int>(c.form);
}

// The one lexical test of a path inside a folder: a folder is no prefix of
// a sibling whose name begins like it, and "/" holds every absolute path.
TEST(AtOrBelow, TheFolderItselfAndWhatLiesBelowIt) {
  struct Case {
    const char* path;
    const char* folder;
    bool want;
  } cases[] = {
      {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false}, {"/a", "/a/b", false},
      {"/a/b", "/", true},    {"/", "/", true},         {"a/b", "a", true},       {"ab", "a", false},
      {"a/b", "/", false},    {"/a/b/", "/a/b", true},  {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(atOrBelow(c.path, c.folder), c.want) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace ks
