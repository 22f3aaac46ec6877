// What never leaves the machine (WithheldFiles): the credential names, the
// shells' histories among them, and every profile file the user has, known
// by device and inode however the run chose its own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/fixture.h"
#include "config/secret_files.h"

namespace ks::config::test {
namespace {

using Kind = Withheld::Kind;

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The shells keep every command typed, tokens pasted on a command line
// among them, under these names, in any case, wherever they lie.
TEST(WithheldNames, TheShellsHistoriesInEveryForm) {
  struct Case {
    std::string rel, component;
  };
  const Case cases[] = {
      {".bash_history", ".bash_history"},
      {".BASH_HISTORY", ".BASH_HISTORY"},
      {".zsh_history", ".zsh_history"},
      {".ZSH_HISTORY", ".ZSH_HISTORY"},
      {"proj/.Zsh_History", ".Zsh_History"},
      {".histfile", ".histfile"},
      {"a/.HISTFILE", ".HISTFILE"},
      {".local/share/fish/fish_history", "fish_history"},
      {"FISH_HISTORY", "FISH_HISTORY"},
      {"zsh_history", ""},
      {".zsh_history.txt", ""},
      {"histfile", ""},
      {"fish_history.bak", ""},
      {"docs/history.md", ""},
  };
  const WithheldFiles names;
  const struct stat none {};
  for (const Case& c : cases) {
    EXPECT_EQ(secretPathComponent(c.rel), c.component) << c.rel;
    const Withheld w = names.judge(c.rel, "", none);
    EXPECT_EQ(w.kind, c.component.empty() ? Kind::None : Kind::CredentialName) << c.rel;
    EXPECT_EQ(w.what, c.component) << c.rel;
  }
}

class WithheldProfiles : public ConfigFixture {
 protected:
  std::string other() const { return tmp.file("other-home"); }
};

// A history is known by device and inode too, below HOME and where HISTFILE
// or XDG_DATA_HOME put it: a hard link to one under another name is kept back.
TEST_F(WithheldProfiles, TheHistoriesUnderAnyName) {
  struct Case {
    std::string rel, variable, value, what;
  };
  const Case cases[] = {
      {"home/.zsh_history", "", "", "~/.zsh_history"},
      {"home/.bash_history", "", "", "~/.bash_history"},
      {"home/.local/share/fish/fish_history", "", "", "~/.local/share/fish/fish_history"},
      {"elsewhere/hist", "HISTFILE", "../elsewhere/hist", "$HISTFILE"},
      {"data/fish/fish_history", "XDG_DATA_HOME", tmp.file("data"), "$XDG_DATA_HOME/fish/fish_history"},
  };
  const std::string twin = tmp.file("work/notes.txt");
  for (const Case& c : cases) {
    const std::string f = tmp.write(c.rel, "export TOKEN=t");
    if (!c.variable.empty()) setEnv(c.variable, c.value);
    ::unlink(twin.c_str());
    ASSERT_EQ(::link(f.c_str(), twin.c_str()), 0);
    const Withheld w = WithheldFiles(store("dev")).judge("notes.txt", "", statOf(twin));
    EXPECT_EQ(w.kind, Kind::CredentialName) << c.rel;
    EXPECT_EQ(w.what, c.what) << c.rel;
    ::unlink(f.c_str());
  }
}

// Every profile holds a token, not only the one in use: each file of the
// profiles folder and the legacy file, of the home in use (--home's) and of
// HOME, and the repository's .kestrova.json a named profile imports, under
// any name (a hard link) and through a link.
TEST_F(WithheldProfiles, EveryProfileTheUserHasByDeviceAndInode) {
  const std::string prod = tmp.write("home/.kestrova/ks/profiles/prod.json", R"({"token":"p"})");
  const std::string dev = tmp.write("home/.kestrova/ks/profiles/dev.json", R"({"token":"d"})");
  const std::string odd = tmp.write("home/.kestrova/ks/profiles/old-copy.bak", R"({"token":"o"})");
  const std::string legacy = tmp.write("home/.kestrova/ks/config.json", R"({"token":"l"})");
  const std::string elsewhere = tmp.write("other-home/.kestrova/ks/profiles/prod.json", R"({"token":"e"})");
  const std::string elsewhereLegacy = tmp.write("other-home/.kestrova/ks/config.json", R"({"token":"el"})");
  git(tmp.file("work"), {"init", "-q"});
  const std::string repo = tmp.write("work/.kestrova.json", R"({"token":"r"})");
  ::chmod(repo.c_str(), 0600);
  const std::string plain = tmp.write("home/notes.json", "{}");

  struct Case {
    std::string way, profile, homeFlag, file;
    Kind kind;
    std::string what;
  };
  const std::string shownOther = other() + "/.kestrova/ks";
  const Case cases[] = {
      {"--profile dev, prod.json", "dev", "", prod, Kind::Profile, "~/.kestrova/ks/profiles/prod.json"},
      {"--profile dev, dev.json", "dev", "", dev, Kind::ProfileInUse, "profile dev"},
      {"--profile dev, any file of the folder", "dev", "", odd, Kind::Profile, "~/.kestrova/ks/profiles/old-copy.bak"},
      {"--profile dev, the legacy file", "dev", "", legacy, Kind::Profile, "~/.kestrova/ks/config.json"},
      {"--profile dev, the repository's file", "dev", "", repo, Kind::Profile, repo},
      {"prod, dev.json", "prod", "", dev, Kind::Profile, "~/.kestrova/ks/profiles/dev.json"},
      {"prod, prod.json", "prod", "", prod, Kind::ProfileInUse, "profile prod"},
      {"--home, its own prod.json", "prod", other(), elsewhere, Kind::ProfileInUse, "profile prod"},
      {"--home, its legacy file", "prod", other(), elsewhereLegacy, Kind::Profile, shownOther + "/config.json"},
      {"--home, HOME's prod.json still", "prod", other(), prod, Kind::Profile, "~/.kestrova/ks/profiles/prod.json"},
      {"--home, HOME's legacy file still", "dev", other(), legacy, Kind::Profile, "~/.kestrova/ks/config.json"},
      {"HOME, another home's file is no profile of this run", "prod", "", elsewhere, Kind::None, ""},
      {"an ordinary file", "dev", "", plain, Kind::None, ""},
  };
  const std::string twin = tmp.file("work/settings.json"), link = tmp.file("work/link.json");
  for (const Case& c : cases) {
    Store s = store(c.profile);
    if (!c.homeFlag.empty()) s = s.WithHome(c.homeFlag);
    const WithheldFiles withheld(s);
    ::unlink(twin.c_str());
    ::unlink(link.c_str());
    ASSERT_EQ(::link(c.file.c_str(), twin.c_str()), 0) << c.way;
    ASSERT_EQ(::symlink(c.file.c_str(), link.c_str()), 0) << c.way;
    for (const std::string& name : {c.file, twin, link}) {
      const Withheld w = withheld.judge("settings.json", "", statOf(name));
      EXPECT_EQ(w.kind, c.kind) << c.way << ": " << name;
      EXPECT_EQ(w.what, c.what) << c.way << ": " << name;
    }
  }
  // HOME moved: its profiles are the ones known, as "~/".
  setEnv("HOME", other());
  const WithheldFiles moved(store("dev"));
  EXPECT_EQ(moved.judge("x", "", statOf(elsewhere)).what, "~/.kestrova/ks/profiles/prod.json");
  EXPECT_EQ(moved.judge("x", "", statOf(prod)).kind, Kind::None);
}

}  // namespace
}  // namespace ks::config::test
