// Every file an agent reads its servers from, however the run comes to have
// it read (a variable of the agent's, the working folder or a folder above
// it, a project Codex trusts, a profile of Codex's), is held to the rule of
// the home's agent files: another user who owns it, or the folder it lies
// in, or who may write either, or who put a link there, chooses what the
// agent starts, and is named.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/env.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/lifecycle.h"
#include "machine_folders.h"
#include "other_user.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

// A place an agent reads: the file, below the test's folder, and the run
// that has the agent read it, given the home and the folder `w`.
struct Kind {
  std::string name;
  std::string agent;
  std::string file;
  std::function<Env(const std::string& home, const std::string& w)> run;
  // The file as the agent names it, where that is another spelling: the
  // file itself is named so.
  std::string named = "";
};

// The home's Codex file, trusting `folder`.
void trust(const std::string& home, const std::string& folder) {
  fs::create_directories(home + "/.codex");
  std::ofstream(home + "/.codex/config.toml") << "[projects.\"" << folder << "\"]\ntrust_level = \"trusted\"\n";
}

// An OpenCode file whose entry takes its command from the file `named`.
void referring(const std::string& file, const std::string& named) {
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << R"({"mcp": {"tool": {"type": "local", "command": ["{file:)" << named << R"(}"]}}})";
}

std::vector<Kind> kinds() {
  auto in = [](const std::string& home, const std::string& cwd, std::map<std::string, std::string> vars = {}) {
    vars["HOME"] = home;
    return Env::fromMap(vars, cwd);
  };
  return {
      {"OPENCODE_CONFIG", "opencode", "w/mine.json",
       [=](const std::string& h, const std::string& w) {
         return in(h, h, {{"OPENCODE_CONFIG", w + "/mine.json"}});
       }},
      {"OPENCODE_CONFIG_DIR", "opencode", "w/opencode.json",
       [=](const std::string& h, const std::string& w) {
         return in(h, h, {{"OPENCODE_CONFIG_DIR", w}});
       }},
      {"XDG_CONFIG_HOME", "opencode", "w/opencode/opencode.json",
       [=](const std::string& h, const std::string& w) {
         return in(h, h, {{"XDG_CONFIG_HOME", w}});
       }},
      {"the working folder's opencode.json", "opencode", "w/opencode.json",
       [=](const std::string& h, const std::string& w) { return in(h, w); }},
      {"a parent's opencode.jsonc", "opencode", "w/opencode.jsonc",
       [=](const std::string& h, const std::string& w) {
         fs::create_directories(w + "/sub");
         return in(h, w + "/sub");
       }},
      {"the working folder's .mcp.json", "claude", "w/.mcp.json",
       [=](const std::string& h, const std::string& w) { return in(h, w); }},
      {"a parent's .mcp.json", "claude", "w/.mcp.json",
       [=](const std::string& h, const std::string& w) {
         fs::create_directories(w + "/sub");
         return in(h, w + "/sub");
       }},
      {"CLAUDE_CONFIG_DIR", "claude", "w/.claude.json",
       [=](const std::string& h, const std::string& w) {
         return in(h, h, {{"CLAUDE_CONFIG_DIR", w}});
       }},
      {"CODEX_HOME", "codex", "w/config.toml",
       [=](const std::string& h, const std::string& w) {
         return in(h, h, {{"CODEX_HOME", w}});
       }},
      {"a trusted project's file, run there", "codex", "w/.codex/config.toml",
       [=](const std::string& h, const std::string& w) {
         trust(h, w);
         return in(h, w);
       }},
      {"a trusted project's file, run elsewhere", "codex", "w/.codex/config.toml",
       [=](const std::string& h, const std::string& w) {
         trust(h, w);
         return in(h, h);
       }},
      {"a profile file beside CODEX_HOME's config.toml", "codex", "w/work.config.toml",
       [=](const std::string& h, const std::string& w) {
         return in(h, h, {{"CODEX_HOME", w}});
       }},
      {"a profile file in ~/.codex", "codex", "home/.codex/work.config.toml",
       [=](const std::string& h, const std::string&) { return in(h, h); }},
      {"the file an OpenCode {file:} reference names", "opencode", "w/command.txt",
       [=](const std::string& h, const std::string& w) {
         referring(h + "/.config/opencode/opencode.json", w + "/command.txt");
         return in(h, h);
       }},
      {"the file a relative {file:} reference of OPENCODE_CONFIG names", "opencode", "w/command.txt",
       [=](const std::string& h, const std::string&) {
         referring(h + "/mine/opencode.json", "../../w/command.txt");
         return in(h, h, {{"OPENCODE_CONFIG", h + "/mine/opencode.json"}});
       },
       "home/mine/../../w/command.txt"},
      // The file ks writes, which the agent reads by another spelling too:
      // one file, named once, as is each entry on the way to it.
      {"CODEX_HOME naming ~/.codex by a link", "codex", "home/.codex/config.toml",
       [=](const std::string& h, const std::string& w) {
         fs::create_directories(h + "/.codex");
         fs::create_symlink(h + "/.codex", w + "/codex");
         return in(h, h, {{"CODEX_HOME", w + "/codex"}});
       }},
      {"CODEX_HOME naming .codex from the home", "codex", "home/.codex/config.toml",
       [=](const std::string& h, const std::string&) {
         return in(h, h, {{"CODEX_HOME", ".codex"}});
       }},
      {"XDG_CONFIG_HOME naming ~/.config by a link", "opencode", "home/.config/opencode/opencode.json",
       [=](const std::string& h, const std::string& w) {
         fs::create_directories(h + "/.config");
         fs::create_symlink(h + "/.config", w + "/config");
         return in(h, h, {{"XDG_CONFIG_HOME", w + "/config"}});
       }},
      {"OPENCODE_CONFIG naming the home's file by a link", "opencode", "home/.config/opencode/opencode.json",
       [=](const std::string& h, const std::string& w) {
         fs::create_directories(h + "/.config");
         fs::create_symlink(h + "/.config", w + "/config");
         return in(h, h, {{"OPENCODE_CONFIG", w + "/config/opencode/opencode.json"}});
       }},
      {"CLAUDE_CONFIG_DIR naming the home with a trailing slash", "claude", "home/.claude.json",
       [=](const std::string& h, const std::string&) {
         return in(h, h, {{"CLAUDE_CONFIG_DIR", h + "//"}});
       }},
  };
}

// What is done to the file and its folder, and the warning it gives ("" for
// none): `file` and `folder` as the walk to them names them, `named` the
// file as the agent names it.
struct Form {
  std::string name;
  std::function<void(const std::string& file, const std::string& folder, const std::string& mine)> lay;
  std::function<std::string(const std::string& agent, const std::string& file, const std::string& named,
                            const std::string& folder)>
      warning;
};

std::vector<Form> forms() {
  const std::string nobody = test::userShownAs(test::kOtherUser);
  const auto give = [](const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), test::kOtherUser, test::kOtherUser), 0) << path;
  };
  const auto says = [](const std::string& agent) { return "the file that says which program " + agent + " starts"; };
  const auto openFolder = [=](const std::string& agent, const std::string&, const std::string&,
                              const std::string& folder) {
    return "warning: " + folder + " is writable by group or others and not sticky; it holds " + says(agent) +
           ": chmod go-w " + folder + "\n";
  };
  const auto theirFolder = [=](const std::string& agent, const std::string&, const std::string&,
                               const std::string& folder) {
    return "warning: " + folder + " is owned by user " + nobody + ", not by you; it holds " + says(agent) + "\n";
  };
  const auto quiet = [](const std::string&, const std::string&, const std::string&, const std::string&) {
    return std::string();
  };
  return {
      {"another user owns the file",
       [=](const std::string& file, const std::string&, const std::string&) { give(file); },
       [=](const std::string& agent, const std::string&, const std::string& named, const std::string&) {
         return "warning: " + named + " is owned by user " + nobody + ", not by you; it says which program " + agent +
                " starts\n";
       }},
      {"mode 0666",
       [](const std::string& file, const std::string&, const std::string&) { ::chmod(file.c_str(), 0666); },
       [](const std::string& agent, const std::string&, const std::string& named, const std::string&) {
         return "warning: " + named + " is writable by group or others; it says which program " + agent +
                " starts: chmod 600 " + named + "\n";
       }},
      {"its folder 0777, not sticky",
       [](const std::string&, const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0777); },
       openFolder},
      {"its folder owned by another user",
       [=](const std::string&, const std::string& folder, const std::string&) { give(folder); }, theirFolder},
      {"another user's link in a sticky folder",
       [=](const std::string& file, const std::string& folder, const std::string& mine) {
         fs::remove(file);
         fs::create_symlink(mine, file);
         give(file);
         ::chmod(folder.c_str(), 01777);
       },
       [=](const std::string& agent, const std::string& file, const std::string&, const std::string& folder) {
         return "warning: the symbolic link " + file + " is owned by user " + nobody + ", not by you or the owner of " +
                folder + "; it leads to " + says(agent) + "\n";
       }},
      // A file that is not there is one another user may make where they may
      // write the folder, or own it.
      {"no file, its folder 0777, not sticky",
       [](const std::string& file, const std::string& folder, const std::string&) {
         fs::remove(file);
         ::chmod(folder.c_str(), 0777);
       },
       openFolder},
      {"no file, its folder owned by another user",
       [=](const std::string& file, const std::string& folder, const std::string&) {
         fs::remove(file);
         give(folder);
       },
       theirFolder},
      {"yours, 0600",
       [](const std::string& file, const std::string&, const std::string&) { ::chmod(file.c_str(), 0600); }, quiet},
      // As in /tmp: others may add their own files there, not touch yours.
      {"yours in a sticky folder others may write",
       [](const std::string& file, const std::string& folder, const std::string&) {
         ::chmod(file.c_str(), 0600);
         ::chmod(folder.c_str(), 01777);
       },
       quiet},
      // The file another user may make there later is named once it is
      // there (the first form): none is there to judge yet.
      {"no file, in a sticky folder others may write",
       [](const std::string& file, const std::string& folder, const std::string&) {
         fs::remove(file);
         ::chmod(folder.c_str(), 01777);
       },
       quiet},
  };
}

TEST(OwnerRule, EveryPlaceAnAgentReadsIsHeldToTheRuleOfTheHomesFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  for (const Kind& k : kinds()) {
    for (const Form& f : forms()) {
      SCOPED_TRACE(k.name + ", " + f.name);
      test::TempDir t;
      MachineFolders machine(t.path());
      const std::string home = t.file("home"), w = t.file("w");
      fs::create_directories(home);
      fs::create_directories(w);
      ::chmod(home.c_str(), 0700);
      ::chmod(w.c_str(), 0755);
      const std::string mine = t.write("mine/settings.json", "{}");
      ::chmod(mine.c_str(), 0600);
      LifecycleOptions o;
      o.Agents = {k.agent};
      o.Home = home;
      o.InstallDir = t.file("inst");
      o.ProfileName = "prod";
      o.Environment = k.run(home, w);
      const std::string file = t.write(k.file, k.agent == "codex" ? "" : "{}");
      ::chmod(file.c_str(), 0644);
      const std::string folder = fs::path(file).parent_path().string();
      f.lay(file, folder, mine);
      EXPECT_EQ(agentFileOwnerWarnings(o), f.warning(k.agent, file, k.named.empty() ? file : t.file(k.named), folder));
    }
  }
}

// The machine's files an administrator keeps (Codex's config.toml,
// managed_config.toml and requirements.toml, Claude Code's managed-mcp.json,
// OpenCode's managed folder) are root's: as good as the user's own, and
// named only where another user owns one.
TEST(OwnerRule, TheMachinesFilesOfRootAreNotNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::pair<const char*, const char*> files[] = {
      {"codex", "codex-system/config.toml"},          {"codex", "codex-system/managed_config.toml"},
      {"codex", "codex-system/requirements.toml"},    {"claude", "claude-managed/managed-mcp.json"},
      {"opencode", "opencode-managed/opencode.json"},
  };
  test::TempDir t;
  ::chmod(t.path().c_str(), 0755);
  MachineFolders machine(t.path());
  const std::string home = t.file("home");
  fs::create_directories(home);
  ::chmod(home.c_str(), 0700);
  ASSERT_EQ(::chown(home.c_str(), test::kOtherUser, test::kOtherUser), 0);
  for (const auto& [agent, rel] : files) t.write(rel, "");
  LifecycleOptions o;
  o.Home = home;
  o.InstallDir = home + "/inst";
  o.ProfileName = "prod";
  o.Environment =
      Env::fromMap({{"HOME", home}, {"OPENCODE_TEST_MANAGED_CONFIG_DIR", t.file("opencode-managed")}}, home);
  const auto warned = [&] { return test::outputAs(test::kOtherUser, [&] { return agentFileOwnerWarnings(o); }); };
  EXPECT_EQ(warned(), std::optional<std::string>(""));
  // Judged as that user: a third user's file there is named.
  const uid_t third = test::kOtherUser - 1;
  for (const auto& [agent, rel] : files) {
    SCOPED_TRACE(rel);
    const std::string file = t.file(rel);
    ASSERT_EQ(::chown(file.c_str(), third, third), 0);
    EXPECT_EQ(warned(), "warning: " + file + " is owned by user " + test::userShownAs(third) +
                            ", not by you; it says which program " + agent + " starts\n");
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  }
}

}  // namespace
}  // namespace ks::mcplifecycle
