// Where Codex takes a project's top to be, from which it reads the
// `.codex/config.toml` of each folder down to the working folder: the
// nearest folder at or above it that holds one of the names
// `project_root_markers` lists (`.git` where no layer sets it), as Codex
// 0.177 was seen to find it.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"
#include "machine_folders.h"
#include "mcplifecycle/lifecycle.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

// An entry for the same kestrova server with another command, /bin/false. The cases lay it in
// project files, so that a file Codex reads shows itself: the reports then say another server is
// started, while a file Codex does not read leaves ours registered.
const std::string kOther = "[mcp_servers.kestrova]\ncommand = \"/bin/false\"\n";
// The reason the refusal gives in its brackets, the same for a text in place of the list, a number
// in it and a list of lists.
const std::string kMarkersWhy = "it is not a list of texts";

// `text` with each `from` in it replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the text just put in, so a `to` that holds `from` is not replaced
  // again. `from` must not be empty: an empty one is found at once after each insertion, and the
  // loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A home whose machine folder for Codex lies inside it.
class CodexProjectRoot : public ::testing::Test {
 protected:
  // Runs before each test and lays a server that does nothing and exits 0, made executable as a
  // program to be started has to be. It lies in bin, which the cases below never clear, so one
  // copy serves them all.
  void SetUp() override {
    server = home.write("bin/ks", "#!/bin/sh\nexit 0\n");
    ::chmod(server.c_str(), 0755);
  }

  // The options of a run of ks in `cwd`, a path below the home. The environment is built from the
  // map alone: HOME first, then `vars` over it, so a variable given there wins over one set here.
  LifecycleOptions opts(const std::string& cwd, const std::map<std::string, std::string>& vars = {}) const {
    LifecycleOptions o;
    o.Agents = {"codex"};
    o.Home = home.path();
    o.Server = server;
    o.ProfileName = "prod";
    std::map<std::string, std::string> env{{"HOME", home.path()}};
    for (const auto& [k, v] : vars) env[k] = v;
    o.Environment = Env::fromMap(env, home.file(cwd));
    return o;
  }
  std::string codex() const { return codexConfigPath(home.path()); }
  // One `[projects."<home>/proj"]` table with `trust_level = "trusted"` for each folder, and an
  // empty text for no folders. As these are tables, a top-level key such as project_root_markers
  // has to stand above them in the file.
  std::string trust(const std::vector<std::string>& folders) const {
    std::string out;
    for (const std::string& f : folders) out += "[projects.\"" + home.file(f) + "\"]\ntrust_level = \"trusted\"\n";
    return out;
  }

  test::TempDir home;
  // Has to stay declared after `home`: members are made in the order they are declared, and this
  // one takes the home's path.
  MachineFolders machine{home.path()};
  std::string server;
};

// The codex part of a run's report. A run that failed is noted but does not stop the test, as
// gtest's ASSERT macros cannot be used in a function that returns a value; a run without a codex
// report gives an empty one, so the comparisons fail instead of `at` throwing.
AgentReport reportOf(const Outcome& run) {
  EXPECT_FALSE(run.error) << run.error.message();
  return run.report.Agents && run.report.Agents->count("codex") ? run.report.Agents->at("codex") : AgentReport{};
}

// Status, doctor, the warnings and the register's report judge the project
// files Codex reads from the top its markers find: the marker a file or a
// folder (a link that leads nowhere is none), the nearest folder holding
// any of them, none (or an empty list) the working folder alone; the list
// merged from the machine's file, the user file Codex reads and the
// administrator's, the last that sets it winning, a project's own ignored.
// A project file is trusted by its own folder's level, else the top's, else
// the git repository's (a linked work tree's main one). Codex refuses to
// run where the list the layers make is not a list of texts.
TEST_F(CodexProjectRoot, StatusReadsTheProjectFilesFromTheTopTheMarkersFind) {
  // The rows fill these fields by position and leave out those at the end that keep their
  // defaults, so a new field belongs at the end with a default, or every row has to change.
  const struct {
    std::string name;
    // Both "" and "-" put no line in the user file, which leaves the list to the other layers or
    // to the default.
    std::string markers;                          // the user file's first line
    // The content picks what is laid: "->x" makes a link to x, "-" writes nothing, and MAIN in any
    // other content becomes the full path of the main folder. A path ending in "/" is a folder
    // whatever its content.
    std::map<std::string, std::string> files;     // by path below the home; "" a folder
    std::vector<std::string> trusted = {"proj"};  // by the user file
    std::string cwd = "proj/sub";
    // The path below the home of the file that keeps ours from being started, either by setting
    // another server or by holding a refused list.
    std::string decider = {};  // "": ours is started
    bool refused = false;      // the decider's project_root_markers is refused
    // CODEX_HOME is given here as a path below the home and made absolute in the loop, as the
    // home's own path is known only at run time.
    std::map<std::string, std::string> vars = {};
  } cases[] = {
      {"the git work tree's top by default",
       "",
       {{"proj/.git/", ""}, {"proj/.codex/config.toml", kOther}},
       {"proj"},
       "proj/sub",
       "proj/.codex/config.toml"},
      {"an empty list reads the working folder's file alone",
       "project_root_markers = []",
       {{"proj/.git/", ""}, {"proj/.codex/config.toml", kOther}}},
      {"an empty list, the working folder's own file trusted by the git repository",
       "project_root_markers = []",
       {{"proj/.git/", ""}, {"proj/sub/.codex/config.toml", kOther}},
       {"proj"},
       "proj/sub",
       "proj/sub/.codex/config.toml"},
      {"a folder named as a marker, with no git",
       "project_root_markers = [\".hg\"]",
       {{"proj/.hg/", ""}, {"proj/.codex/config.toml", kOther}},
       {"proj"},
       "proj/sub",
       "proj/.codex/config.toml"},
      {"a file named as a marker",
       "project_root_markers = [\".hg\"]",
       {{"proj/.hg", "x\n"}, {"proj/.codex/config.toml", kOther}},
       {"proj"},
       "proj/sub",
       "proj/.codex/config.toml"},
      {"a link to nothing is no marker",
       "project_root_markers = [\".hg\"]",
       {{"proj/.hg", "->nowhere"}, {"proj/.codex/config.toml", kOther}}},
      {"markers without git's, in a git work tree",
       "project_root_markers = [\".hg\"]",
       {{"proj/.git/", ""}, {"proj/.codex/config.toml", kOther}}},
      {"the nearest folder holding any of them",
       "project_root_markers = [\".hg\", \".git\"]",
       {{"proj/.hg/", ""}, {"proj/sub/.git/", ""}, {"proj/.codex/config.toml", kOther}}},
      {"a marker of two names",
       "project_root_markers = [\"a/b\"]",
       {{"proj/a/b/", ""}, {"proj/.codex/config.toml", kOther}},
       {"proj"},
       "proj/sub",
       "proj/.codex/config.toml"},
      {"an empty name marks the working folder",
       "project_root_markers = [\"\"]",
       {{"proj/.git/", ""}, {"proj/.codex/config.toml", kOther}}},
      {"a file between the top and the working folder, trusted by the top",
       "project_root_markers = [\".hg\"]",
       {{"proj/.hg/", ""}, {"proj/mid/.codex/config.toml", kOther}, {"proj/mid/sub/", ""}},
       {"proj"},
       "proj/mid/sub",
       "proj/mid/.codex/config.toml"},
      {"the machine's list",
       "",
       {{"proj/.hg/", ""},
        {"codex-system/config.toml", "project_root_markers = [\".hg\"]\n"},
        {"proj/.codex/config.toml", kOther}},
       {"proj"},
       "proj/sub",
       "proj/.codex/config.toml"},
      {"the user's list over the machine's",
       "project_root_markers = []",
       {{"proj/.hg/", ""},
        {"codex-system/config.toml", "project_root_markers = [\".hg\"]\n"},
        {"proj/.codex/config.toml", kOther}}},
      {"the administrator's list over the user's",
       "project_root_markers = []",
       {{"proj/.hg/", ""},
        {"codex-system/managed_config.toml", "project_root_markers = [\".hg\"]\n"},
        {"proj/.codex/config.toml", kOther}},
       {"proj"},
       "proj/sub",
       "proj/.codex/config.toml"},
      {"the administrator's empty list over the user's",
       "project_root_markers = [\".hg\"]",
       {{"proj/.hg/", ""},
        {"codex-system/managed_config.toml", "project_root_markers = []\n"},
        {"proj/.codex/config.toml", kOther}}},
      {"a project's own list is not read",
       "",
       {{"proj/.git/", ""}, {"proj/.codex/config.toml", "project_root_markers = []\n" + kOther}},
       {"proj"},
       "proj/sub",
       "proj/.codex/config.toml"},
      {"the list of the user file CODEX_HOME names",
       "-",
       {{"proj/.hg/", ""},
        {"proj/.codex/config.toml", kOther},
        {"elsewhere/config.toml", "project_root_markers = [\".hg\"]\n"}},
       {"proj"},
       "proj/sub",
       "proj/.codex/config.toml",
       false,
       {{"CODEX_HOME", "elsewhere"}}},
      {"the list of ks's file, where CODEX_HOME has Codex read another",
       "project_root_markers = []",
       {{"proj/.git/", ""}, {"proj/.codex/config.toml", kOther}, {"elsewhere/config.toml", "-"}},
       {"proj"},
       "proj/sub",
       "proj/.codex/config.toml",
       false,
       {{"CODEX_HOME", "elsewhere"}}},
      {"a linked work tree's own top trusts nothing below it",
       "project_root_markers = []",
       {{"main/.git/worktrees/wt/commondir", "../..\n"},
        {"wt/.git", "gitdir: MAIN/.git/worktrees/wt\n"},
        {"wt/sub/.codex/config.toml", kOther}},
       {"wt"},
       "wt/sub"},
      {"a linked work tree's main repository trusts its files",
       "project_root_markers = []",
       {{"main/.git/worktrees/wt/commondir", "../..\n"},
        {"wt/.git", "gitdir: MAIN/.git/worktrees/wt\n"},
        {"wt/sub/.codex/config.toml", kOther}},
       {"main"},
       "wt/sub",
       "wt/sub/.codex/config.toml"},
      {"a text in place of the list",
       "project_root_markers = \".hg\"",
       {{"proj/.git/", ""}},
       {"proj"},
       "proj/sub",
       ".codex/config.toml",
       true},
      {"a number in the list",
       "project_root_markers = [\".hg\", 1]",
       {{"proj/.git/", ""}},
       {"proj"},
       "proj/sub",
       ".codex/config.toml",
       true},
      {"a list of lists",
       "project_root_markers = [[]]",
       {{"proj/.git/", ""}},
       {"proj"},
       "proj/sub",
       ".codex/config.toml",
       true},
      {"a refused list the administrator's replaces",
       "project_root_markers = \".hg\"",
       {{"proj/.git/", ""}, {"codex-system/managed_config.toml", "project_root_markers = []\n"}}},
      {"the administrator's refused list over the user's",
       "project_root_markers = []",
       {{"proj/.git/", ""}, {"codex-system/managed_config.toml", "project_root_markers = \".hg\"\n"}},
       {"proj"},
       "proj/sub",
       "codex-system/managed_config.toml",
       true},
      {"a trusted project's refused list",
       "",
       {{"proj/.git/", ""}, {"proj/.codex/config.toml", "project_root_markers = \".hg\"\n"}},
       {"proj"},
       "proj",
       "proj/.codex/config.toml",
       true},
      {"an untrusted project's refused list",
       "",
       {{"proj/.git/", ""}, {"proj/.codex/config.toml", "project_root_markers = \".hg\"\n"}},
       {},
       "proj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home, so whatever an earlier one may have laid goes first; a marker or a
    // managed file left behind would move the next case's top. remove_all takes a path that does
    // not exist without an error.
    fs::remove_all(home.file("proj"));
    fs::remove_all(home.file("main"));
    fs::remove_all(home.file("wt"));
    fs::remove_all(home.file("elsewhere"));
    fs::remove_all(home.file("codex-system"));
    fs::remove_all(home.file(".codex"));
    // Made before the files, as the link case needs its folder: create_symlink makes no parent
    // folders, and proj exists there only because the working folder proj/sub lies in it.
    fs::create_directories(home.file(c.cwd));
    for (const auto& [path, content] : c.files) {
      // Asked before the content is looked at, since folders carry an empty content, which would
      // otherwise be written as a file.
      if (path.ends_with('/')) {
        fs::create_directories(home.file(path));
      } else if (content.starts_with("->")) {
        // The two characters "->" are cut off, so "->nowhere" links to `nowhere`. That is looked
        // up beside the link, as proj/nowhere, which no case makes.
        fs::create_symlink(content.substr(2), home.file(path));
      } else if (content != "-") {
        // The `.git` file of a linked work tree names its git folder by full path, hence MAIN.
        // From main/.git/worktrees/wt the commondir text "../.." then leads back to main/.git, and
        // so to main as the repository whose trust counts.
        home.write(path, replaced(content, "MAIN", home.file("main")));
      }
    }
    std::map<std::string, std::string> vars = c.vars;
    const bool moved = vars.count("CODEX_HOME") > 0;
    if (moved) {
      vars["CODEX_HOME"] = home.file(vars["CODEX_HOME"]);
      // Needed where the case writes no file there: with "-" as the only content, nothing else
      // would have made the folder.
      fs::create_directories(vars["CODEX_HOME"]);
    }
    const LifecycleOptions o = opts(c.cwd, vars);
    // ks's file, its top lines the user's.
    home.write(".codex/config.toml", "");
    // The first registration goes into an empty file, only to get the block as ks writes it. Its
    // report is not looked at, as the user's lines are not in the file yet.
    ASSERT_FALSE(Register(o).error);
    const std::string block = test::readFile(codex());
    const std::string top = c.markers.empty() || c.markers == "-" ? "" : c.markers + "\n";
    // The order matters in TOML: a key below a table header belongs to that table. The markers
    // line therefore comes first, then the trust tables, then the block; below `[projects...]` the
    // list would no longer be a top-level key.
    home.write(".codex/config.toml", top + trust(c.trusted) + "\n" + block);
    if (moved) {
      // The file Codex reads there holds ours too, below its own lines.
      const std::string there = vars["CODEX_HOME"] + "/config.toml";
      // What the case itself laid there, such as a markers list, or nothing where it wrote no
      // file. It stays on top for the same reason as in ks's own file.
      const std::string own = fs::exists(there) ? test::readFile(there) : "";
      // `there` is a full path, while home.write takes one below the home, so it is turned back
      // into "elsewhere/config.toml".
      home.write(fs::relative(there, home.path()).string(), own + trust(c.trusted) + "\n" + block);
    }
    // Registers again, now over the finished files, so that its report and the doctor's after it
    // judge the same layers.
    const Outcome r = Register(o);
    const Outcome d = Doctor(o);
    const std::string folder = home.file(c.cwd);
    // The user file Codex itself reads, which is the one the messages have to name; ks goes on
    // writing the one codex() gives.
    const std::string user = moved ? vars["CODEX_HOME"] + "/config.toml" : codex();
    // Where no file decides against ours, all the views have to agree: registered in both reports,
    // "ok" from the doctor as a whole, and no warning at all.
    if (c.decider.empty()) {
      EXPECT_TRUE(reportOf(r).registered) << reportOf(r).message;
      EXPECT_EQ(reportOf(d).status, "registered") << reportOf(d).message;
      EXPECT_EQ(d.report.Status, "ok");
      EXPECT_EQ(agentFileWarnings(o), "");
      continue;
    }
    const std::string decider = home.file(c.decider);
    std::string message, warning;
    // The refused list is asked about first, as Codex then runs no server whatever the entries
    // say. Message and warning are the same text there, and it names the file holding the list,
    // not the project's top.
    if (c.refused) {
      message = decider + " sets project_root_markers, which Codex does not take (" + kMarkersWhy +
                "), so Codex refuses to run";
      warning = message;
    } else if (moved) {
      // With CODEX_HOME set the message speaks of the moved user file and the working folder, and
      // does not name the project file that decides.
      message = "CODEX_HOME is set, so Codex reads " + user + ", not " + codex() + ", and Codex run in " + folder +
                " starts another server than the one ks registered";
      warning = message;
    } else {
      // For the case of git's default marker this reads: <home>/proj/.codex/config.toml sets
      // another mcp_servers.kestrova, which Codex reads over <home>/.codex/config.toml in
      // <home>/proj/sub.
      message = decider + " sets another mcp_servers.kestrova, which Codex reads over " + user + " in " + folder;
      warning = decider + " sets another mcp_servers.kestrova, so Codex run in " + folder +
                " starts that server, not the one in " + user;
    }
    // Register and Doctor have to say the same, word for word. Neither run fails as a whole, which
    // reportOf checks; the trouble stands in the agent's report, as "error" for a refused list and
    // "not_registered" for another server.
    for (const Outcome* run : {&r, &d}) {
      const AgentReport rep = reportOf(*run);
      EXPECT_EQ(rep.status, c.refused ? "error" : "not_registered");
      EXPECT_FALSE(rep.registered);
      EXPECT_EQ(rep.message, message);
    }
    EXPECT_EQ(d.report.Status, "registration_incomplete");
    // Where CODEX_HOME moves the user file, the warnings name that alone.
    const std::string reads = "warning: CODEX_HOME is set, so codex reads " + user + ", not " + codex() + "\n";
    EXPECT_EQ(agentFileWarnings(o), moved ? reads : "warning: " + warning + "\n");
  }
}

// Uninstall reads the project files Codex reads for the working folder from
// the same top, and keeps the program one of them starts.
TEST_F(CodexProjectRoot, UninstallReadsTheProjectFilesFromTheTopTheMarkersFind) {
  // The program lies in the home's own install folder, so it is one that uninstall would take away
  // if nothing started it.
  const std::string installDir = home.file(".kestrova/mcp");
  const std::string ks = installDir + "/ks";
  const struct {
    std::string name;
    std::string markers;
    std::string marker;  // the folder laid as the marker
    std::vector<std::string> trusted;
    std::string may = {};  // "": the entry still starts it
  } cases[] = {
      {"trusted by the top its markers find", "project_root_markers = [\".hg\"]", "proj/.hg", {"proj"}},
      {"below a top no layer trusts",
       "project_root_markers = [\".hg\"]",
       "proj/.hg",
       {},
       "Codex does not trust MID yet, and reads that file once it does"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The home is shared here too. The install folder is cleared and laid anew, so each case
    // starts with a program, a manifest and no leftover settings.
    fs::remove_all(home.file("proj"));
    fs::remove_all(home.file(".codex"));
    fs::remove_all(installDir);
    fs::create_directories(home.file(c.marker));
    fs::create_directories(home.file("proj/mid/sub"));
    fs::create_directories(installDir);
    home.write(".kestrova/mcp/ks", "#!/bin/sh\n");
    ::chmod(ks.c_str(), 0755);
    home.write(".kestrova/mcp/manifest.json", "{\"server_name\": \"kestrova\"}\n");
    // With no trusted folder this leaves the markers line alone, so Codex has a top but no level
    // for it.
    home.write(".codex/config.toml", c.markers + "\n" + trust(c.trusted));
    // The entry is called `mine`, not kestrova, so it is not ks's to remove, yet it starts the
    // installed program. Its folder lies between the top, proj, and the working folder,
    // proj/mid/sub, so it is found only if the folders between are read.
    const std::string file =
        home.write("proj/mid/.codex/config.toml", "[mcp_servers.mine]\ncommand = \"" + ks + "\"\n");
    LifecycleOptions u = opts("proj/mid/sub");
    // opts names an agent and a server, as a registration needs; this run names neither.
    u.Agents.clear();
    u.Server.clear();
    const Outcome r = Uninstall(u);
    ASSERT_FALSE(r.error) << r.error.message();
    // A trusted file surely starts the program; an untrusted one only may, once Codex trusts it.
    // The reason names proj/mid, the folder holding the file, not the top.
    const std::string starts =
        c.may.empty() ? "still starts it" : "may start it (" + replaced(c.may, "MID", home.file("proj/mid")) + ")";
    const std::string wd = home.file("proj/mid/sub");
    // The trust table is also what makes proj a folder the agents keep settings for. Without it no
    // other folder is known, and the warning says that only the working folder's files were read.
    const std::string read =
        c.trusted.empty()
            ? "warning: uninstall read the project files of " + wd +
                  ", where it ran, and of no other folder, as the agents keep settings for none; a project file in "
                  "any other folder is not seen\n"
            : "warning: uninstall read the project files of " + wd +
                  ", where it ran, and of the folders the agents keep settings for: " + home.file("proj") +
                  "; a project file in any other folder is not seen\n";
    // The whole text is compared, so the order counts as well: first what was read, then what was
    // kept and why.
    EXPECT_EQ(r.warnings, read + "warning: kept " + ks + ": the mine entry in " + file +
                              ", which ks does not manage, " + starts +
                              "; remove that entry, then run ks mcp uninstall again\n");
    // The run ends without an error and still leaves the program, as removing it would break the
    // entry that starts it.
    EXPECT_TRUE(fs::exists(ks));
  }
}

}  // namespace
}  // namespace ks::mcplifecycle
