// What Codex makes of the layers ks does not write, and of the user's
// settings below our table in the one it does: its profile files, and the
// per-tool tables of a server entry, each judged as Codex 0.177 was seen to
// read them.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/lifecycle.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

const std::string kMode = "it is not one of \"auto\", \"prompt\", \"writes\" and \"approve\"";
const std::string kLimit = "it is not a whole number from 1";
const std::string kMarkers = " sets project_root_markers, which Codex does not take (it is not a list of texts), so ";

// A home with a git project Codex trusts, the working folder, and the
// machine's Codex folder moved into it.
class CodexLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    server = home.write("bin/ks", "#!/bin/sh\nexit 0\n");
    ::chmod(server.c_str(), 0755);
    systemWas = std::exchange(codexSystemFolder(), home.file("codex-system"));
    fs::create_directories(home.file("proj/.git"));
  }
  void TearDown() override { codexSystemFolder() = systemWas; }

  LifecycleOptions opts(const std::map<std::string, std::string>& vars = {}) const {
    LifecycleOptions o;
    o.Agents = {"codex"};
    o.Home = home.path();
    o.Server = server;
    o.ProfileName = "prod";
    std::map<std::string, std::string> env{{"HOME", home.path()}};
    for (const auto& [k, v] : vars) env[k] = v;
    o.Environment = Env::fromMap(env, home.file("proj"));
    return o;
  }
  std::string codex() const { return codexConfigPath(home.path()); }
  std::string block(const std::string& below = {}) const { return codexBlock(server, serverArgsFor("prod"), below); }
  std::string trust() const { return "[projects.\"" + home.file("proj") + "\"]\ntrust_level = \"trusted\"\n"; }
  // ks's file as a register wrote it, with `after` after its block and
  // `inside` below our table in it.
  void layFile(const std::string& inside, const std::string& after) const {
    home.write(".codex/config.toml", trust() + "\n" + block(inside) + (after.empty() ? "" : "\n" + after));
  }
  // Resets the home to ks's file alone, as a register writes it.
  void fresh() const {
    fs::remove_all(home.file("codex-system"));
    fs::remove_all(home.file("proj/.codex"));
    fs::remove_all(home.file("proj/sub"));
    fs::remove_all(home.file(".codex"));
    layFile("", "");
  }

  test::TempDir home;
  std::string server;
  std::string systemWas;
};

AgentReport reportOf(const Outcome& run) {
  EXPECT_FALSE(run.error) << run.error.message();
  return run.report.Agents && run.report.Agents->count("codex") ? run.report.Agents->at("codex") : AgentReport{};
}

std::string refusal(const std::string& file, const std::string& key, const std::string& why) {
  return file + " sets " + key + ", which Codex does not take (" + why + "), so Codex refuses to run";
}

// `[mcp_servers.<name>.tools.<tool>]`: Codex refuses its whole
// configuration over a value of a tool's member it does not take, in any
// entry and any layer, however the table is spelled; status, doctor and the
// warnings say `error`, naming the file and the key. A member Codex does not
// know is passed over, and a tool given a list has its members read from it
// in their order.
TEST_F(CodexLayers, StatusJudgesEachSettingOfATool) {
  const std::string kList1 = "its item 1, which Codex reads as the tool's approval_mode, is not " + kMode.substr(10);
  const std::string kList2 =
      "its item 2, which Codex reads as the tool's output_token_limit, is not a whole number from 1";
  const struct {
    std::string text;  // N: the entry's name
    std::string key;   // below mcp_servers.N; "": Codex takes it
    std::string why = {};
  } forms[] = {
      {"[mcp_servers.N.tools.x]\napproval_mode = \"never\"\n", "tools.x.approval_mode", kMode},
      {"[mcp_servers.N.tools.x]\napproval_mode = 5\n", "tools.x.approval_mode", kMode},
      {"[mcp_servers.N.tools.x]\napproval_mode = \"Auto\"\n", "tools.x.approval_mode", kMode},
      {"[mcp_servers.N.tools.x]\napproval_mode = []\n", "tools.x.approval_mode", kMode},
      {"[mcp_servers.N.tools.x]\napproval_mode = {}\n", "tools.x.approval_mode", kMode},
      {"[mcp_servers.N.tools.x]\napproval_mode = { auto = { a = 1 } }\n", "tools.x.approval_mode", kMode},
      {"[mcp_servers.N.tools.x]\napproval_mode = { auto = {}, prompt = {} }\n", "tools.x.approval_mode", kMode},
      {"[mcp_servers.N.tools.x]\napproval_mode = { never = {} }\n", "tools.x.approval_mode", kMode},
      {"[mcp_servers.N.tools.x]\napproval_mode = \"auto\"\n", ""},
      {"[mcp_servers.N.tools.x]\napproval_mode = \"prompt\"\n", ""},
      {"[mcp_servers.N.tools.x]\napproval_mode = \"writes\"\n", ""},
      {"[mcp_servers.N.tools.x]\napproval_mode = \"approve\"\n", ""},
      {"[mcp_servers.N.tools.x]\napproval_mode = { auto = {} }\n", ""},
      {"[mcp_servers.N.tools.x]\napproval_mode = { approve = [] }\n", ""},
      {"[mcp_servers.N.tools.x.approval_mode.auto]\n", ""},
      {"[mcp_servers.N.tools.x]\noutput_token_limit = 0\n", "tools.x.output_token_limit", kLimit},
      {"[mcp_servers.N.tools.x]\noutput_token_limit = -1\n", "tools.x.output_token_limit", kLimit},
      {"[mcp_servers.N.tools.x]\noutput_token_limit = 1.5\n", "tools.x.output_token_limit", kLimit},
      {"[mcp_servers.N.tools.x]\noutput_token_limit = \"5\"\n", "tools.x.output_token_limit", kLimit},
      {"[mcp_servers.N.tools.x]\noutput_token_limit = 9223372036854775807\n", ""},
      {"[mcp_servers.N.tools.x]\nenabled = \"x\"\nbogus = []\n", ""},
      {"[mcp_servers.N.tools.x]\n", ""},
      {"[mcp_servers.N.tools]\nx = 5\n", "tools.x", "it is not a table"},
      {"[mcp_servers.N.tools]\nx = \"auto\"\n", "tools.x", "it is not a table"},
      {"[mcp_servers.N.tools]\nx = [\"auto\", 5]\n", ""},
      {"[mcp_servers.N.tools]\nx = []\n", ""},
      {"[mcp_servers.N.tools]\nx = [\"never\"]\n", "tools.x", kList1},
      {"[mcp_servers.N.tools]\nx = [\"auto\", 0]\n", "tools.x", kList2},
      {"[mcp_servers.N.tools]\nx = [\"auto\", 5, 1]\n", "tools.x",
       "it is a list of more than 2 items, which Codex reads as the tool's approval_mode and output_token_limit"},
      {"[[mcp_servers.N.tools.x]]\n", "tools.x", kList1},
      {"[mcp_servers.N.tools]\nx = { approval_mode = \"never\" }\n", "tools.x.approval_mode", kMode},
      {"[mcp_servers.N.tools]\nx.approval_mode = \"never\"\n", "tools.x.approval_mode", kMode},
      {"[mcp_servers.N.tools]\nx = { approval_mode = \"auto\", output_token_limit = 5 }\n", ""},
      {"[mcp_servers.N.tools.\"a.b\"]\napproval_mode = \"x\"\n", "tools.\"a.b\".approval_mode", kMode},
      {"[mcp_servers.N.tools.x]\n[mcp_servers.N.tools.y]\noutput_token_limit = 0\n", "tools.y.output_token_limit",
       kLimit},
  };
  const std::string project = home.file("proj/.codex/config.toml");
  const std::string below = home.file("codex-system/config.toml");
  const std::string over = home.file("codex-system/managed_config.toml");
  const auto named = [](std::string text, const std::string& name) {
    for (size_t at = text.find("servers.N."); at != std::string::npos; at = text.find("servers.N.", at))
      text.replace(at + 8, 1, name);
    return text;
  };
  for (const auto& f : forms) {
    // Where the form is laid: after ks's block, inside it below our table,
    // in a project Codex trusts, in each machine file; our entry's, or
    // another entry's.
    for (const std::string where : {"after", "inside", "project", "below", "over", "other"}) {
      SCOPED_TRACE(where + ": " + f.text);
      fresh();
      const std::string text = named(f.text, where == "other" ? "other" : "kestrova");
      std::string file = codex();
      if (where == "after") layFile("", text);
      if (where == "inside") layFile(text, "");
      if (where == "other")
        home.write(".codex/config.toml",
                   "[mcp_servers.other]\ncommand = \"/bin/true\"\n" + text + "\n" + trust() + "\n" + block());
      for (const auto& [place, path] : {std::pair{"project", project}, {"below", below}, {"over", over}}) {
        if (where != place) continue;
        home.write(fs::relative(path, home.path()).string(), text);
        file = path;
      }
      const LifecycleOptions o = opts();
      const AgentReport rep = reportOf(Doctor(o));
      if (f.key.empty()) {
        EXPECT_EQ(rep.status, "registered") << rep.message;
        EXPECT_EQ(agentFileWarnings(o), "");
        continue;
      }
      const std::string message =
          refusal(file, "mcp_servers." + std::string(where == "other" ? "other." : "kestrova.") + f.key, f.why);
      EXPECT_EQ(rep.status, "error");
      EXPECT_EQ(rep.message, message);
      EXPECT_EQ(agentFileWarnings(o), "warning: " + message + "\n");
    }
  }
}

// Codex merges each tool's members layer by layer, a later layer's value
// replacing one it refuses; a tool given a value other than a table is
// replaced whole, by a table too.
TEST_F(CodexLayers, EachToolIsMergedMemberByMember) {
  const std::string project = home.file("proj/.codex/config.toml");
  const struct {
    std::string name, ours, project;
    std::string decider;  // "": started; "ours" or "project"
    std::string key = {}, why = {};
  } cases[] = {
      {"a refused mode the project replaces", "[mcp_servers.kestrova.tools.x]\napproval_mode = \"never\"\n",
       "[mcp_servers.kestrova.tools.x]\napproval_mode = \"auto\"\n", ""},
      {"a refused mode beside the project's limit", "[mcp_servers.kestrova.tools.x]\napproval_mode = \"never\"\n",
       "[mcp_servers.kestrova.tools.x]\noutput_token_limit = 5\n", "ours", "tools.x.approval_mode", kMode},
      {"the project's empty tools", "[mcp_servers.kestrova.tools.x]\napproval_mode = \"never\"\n",
       "[mcp_servers.kestrova]\ntools = {}\n", "ours", "tools.x.approval_mode", kMode},
      {"a refused list the project's table replaces", "[mcp_servers.kestrova.tools]\nx = [\"never\"]\n",
       "[mcp_servers.kestrova.tools.x]\noutput_token_limit = 5\n", ""},
      {"the project's list over a refused table", "[mcp_servers.kestrova.tools.x]\napproval_mode = \"never\"\n",
       "mcp_servers.kestrova.tools.x = [\"auto\"]\n", ""},
      {"the project's refused value over our table", "[mcp_servers.kestrova.tools.x]\napproval_mode = \"auto\"\n",
       "mcp_servers.kestrova.tools.x = 5\n", "project", "tools.x", "it is not a table"},
      {"a refused mode of another tool", "[mcp_servers.kestrova.tools.x]\napproval_mode = \"auto\"\n",
       "[mcp_servers.kestrova.tools.y]\napproval_mode = \"never\"\n", "project", "tools.y.approval_mode", kMode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    layFile("", c.ours);
    home.write("proj/.codex/config.toml", c.project);
    const AgentReport rep = reportOf(Doctor(opts()));
    if (c.decider.empty()) {
      EXPECT_EQ(rep.status, "registered") << rep.message;
      continue;
    }
    EXPECT_EQ(rep.status, "error");
    EXPECT_EQ(rep.message, refusal(c.decider == "ours" ? codex() : project, "mcp_servers.kestrova." + c.key, c.why));
  }
}

// A register (and so an update) over a tool's setting that Codex refuses in
// ks's own file, inside the block or after it, drops the lines that set it,
// naming the key and why, as it drops a member another agent refuses, and
// keeps the rest; the report and status then agree: registered. A setting
// written as tables under headers of their own has no lines of its own to
// drop: it stays, and the report says what status says.
TEST_F(CodexLayers, RegisterDropsAToolSettingCodexRefuses) {
  const std::string over = "codex refuses its whole configuration over ";
  const struct {
    std::string name, text;
    std::string kept;                   // what is left of `text`
    std::vector<std::string> warnings;  // each after "warning: dropped "
  } cases[] = {
      {"a mode Codex does not know",
       "[mcp_servers.kestrova.tools.x]\napproval_mode = \"never\"\noutput_token_limit = 5\n",
       "[mcp_servers.kestrova.tools.x]\noutput_token_limit = 5\n",
       {"mcp_servers.kestrova.tools.x.approval_mode from F: " + over + "it (" + kMode + ")"}},
      {"a mode as a number with a comment",
       "[mcp_servers.kestrova.tools.x]\napproval_mode = 5 # mine\n",
       "[mcp_servers.kestrova.tools.x]\n",
       {"mcp_servers.kestrova.tools.x.approval_mode from F: " + over + "it (" + kMode + ")"}},
      {"two tools",
       "[mcp_servers.kestrova.tools.x]\noutput_token_limit = 0\n[mcp_servers.kestrova.tools.y]\n"
       "approval_mode = \"auto\"\n\n[mcp_servers.kestrova.tools.z]\napproval_mode = \"x\"\n",
       "[mcp_servers.kestrova.tools.x]\n[mcp_servers.kestrova.tools.y]\napproval_mode = \"auto\"\n\n"
       "[mcp_servers.kestrova.tools.z]\n",
       {"mcp_servers.kestrova.tools.x.output_token_limit from F: " + over + "it (" + kLimit + ")",
        "mcp_servers.kestrova.tools.z.approval_mode from F: " + over + "it (" + kMode + ")"}},
      {"an inline tool",
       "[mcp_servers.kestrova.tools]\nx = { approval_mode = \"never\", output_token_limit = 5 }\n",
       "[mcp_servers.kestrova.tools]\n",
       {"mcp_servers.kestrova.tools.x from F: " + over + "mcp_servers.kestrova.tools.x.approval_mode (" + kMode + ")"}},
      {"a dotted key",
       "[mcp_servers.kestrova.tools]\nx.approval_mode = \"never\"\nx.output_token_limit = 5\n",
       "[mcp_servers.kestrova.tools]\nx.output_token_limit = 5\n",
       {"mcp_servers.kestrova.tools.x.approval_mode from F: " + over + "it (" + kMode + ")"}},
      {"a list over lines",
       "[mcp_servers.kestrova.tools]\nx = [\n  \"never\",\n]\ny = [\"auto\"]\n",
       "[mcp_servers.kestrova.tools]\ny = [\"auto\"]\n",
       {"mcp_servers.kestrova.tools.x from F: " + over +
        "it (its item 1, which Codex reads as the tool's approval_mode, is not " + kMode.substr(10) + ")"}},
      {"a tool that is no table",
       "[mcp_servers.kestrova.tools]\nx = 5\n",
       "[mcp_servers.kestrova.tools]\n",
       {"mcp_servers.kestrova.tools.x from F: " + over + "it (it is not a table)"}},
      {"a mode Codex takes",
       "[mcp_servers.kestrova.tools.x]\napproval_mode = \"auto\"\n",
       "[mcp_servers.kestrova.tools.x]\napproval_mode = \"auto\"\n",
       {}},
  };
  for (const auto& c : cases) {
    for (const bool inside : {false, true}) {
      SCOPED_TRACE(c.name + (inside ? ", inside the block" : ", after it"));
      fresh();
      inside ? layFile(c.text, "") : layFile("", c.text);
      const Outcome r = Register(opts());
      EXPECT_EQ(reportOf(r).status, "registered") << reportOf(r).message;
      std::string warnings;
      for (std::string w : c.warnings)
        warnings += "warning: dropped " + w.replace(w.find(" F: "), 4, " " + codex() + ": ") + "\n";
      EXPECT_EQ(r.warnings, warnings);
      EXPECT_EQ(test::readFile(codex()),
                inside ? trust() + "\n" + block(c.kept) : trust() + "\n" + c.kept + "\n" + block());
      EXPECT_EQ(reportOf(Doctor(opts())).status, "registered");
      // Nothing is left to drop.
      EXPECT_EQ(Register(opts()).warnings, "");
    }
  }
  for (const std::string text : {"[mcp_servers.kestrova.tools.x.approval_mode.auto]\na = 1\n",
                                 "[mcp_servers.kestrova.tools]\n[[mcp_servers.kestrova.tools.x]]\n"}) {
    SCOPED_TRACE(text);
    fresh();
    layFile("", text);
    const Outcome r = Register(opts());
    EXPECT_EQ(reportOf(r).status, "error");
    EXPECT_EQ(r.warnings, "");
    EXPECT_EQ(test::readFile(codex()), trust() + "\n" + text + "\n" + block());
    EXPECT_EQ(reportOf(Doctor(opts())).message, reportOf(r).message);
  }
}


// `codex --profile <name>` reads `<name>.config.toml` beside the user file
// over it (and its trust of projects), the administrator's file still over
// both. Status and doctor judge Codex run without a profile, and every word
// names each profile file that has Codex run with it start something else,
// or refuse to run, in one warning line.
TEST_F(CodexLayers, EachProfileFileThatChangesWhatCodexStartsIsNamed) {
  const std::string user = codex();
  const std::string folder = home.file("proj");
  const std::string project = home.file("proj/.codex/config.toml");
  const std::string over = home.file("codex-system/managed_config.toml");
  const auto profile = [&](const std::string& name) { return home.file(".codex/" + name + ".config.toml"); };
  const auto run = [&](const std::string& name) { return "codex --profile " + name + " run in " + folder; };
  const struct {
    std::string name;
    std::map<std::string, std::string> files;  // by path below the home
    std::vector<std::string> warnings;
    std::string in = "proj";  // the working folder, below the home
  } cases[] = {
      {"switched off",
       {{".codex/work.config.toml", "[mcp_servers.kestrova]\nenabled = false\n"}},
       {profile("work") + " switches mcp_servers.kestrova off, so " + run("work") + " starts no kestrova"}},
      {"another command",
       {{".codex/dev-1.config.toml", "[mcp_servers.kestrova]\ncommand = \"/bin/true\"\n"}},
       {profile("dev-1") + " sets another mcp_servers.kestrova, so " + run("dev-1") +
        " starts that server, not the one in " + user}},
      {"other words",
       {{".codex/a_B.config.toml", "mcp_servers.kestrova.args = [\"other\"]\n"}},
       {profile("a_B") + " sets another mcp_servers.kestrova, so " + run("a_B") +
        " starts that server, not the one in " + user}},
      {"a tool Codex refuses in another entry",
       {{".codex/t.config.toml",
         "[mcp_servers.o]\ncommand = \"/bin/true\"\n[mcp_servers.o.tools.x]\napproval_mode = \"never\"\n"}},
       {profile("t") + " sets mcp_servers.o.tools.x.approval_mode, which Codex does not take (" + kMode +
        "), so codex --profile t refuses to run"}},
      // Trusted by the profile alone (a work tree of its own that the user
      // file does not trust): Codex run without it reads nothing there.
      {"a trusted project that replaces ours",
       {{".codex/p.config.toml", "[projects.\"" + home.file("proj/sub") + "\"]\ntrust_level = \"trusted\"\n"},
        {"proj/sub/.git/HEAD", ""},
        {"proj/sub/.codex/config.toml", "[mcp_servers.kestrova]\ncommand = \"/bin/true\"\n"}},
       {home.file("proj/sub/.codex/config.toml") + " sets another mcp_servers.kestrova, so codex --profile p run in " +
        home.file("proj/sub") + " starts that server, not the one in " + user},
       "proj/sub"},
      // Markers set in the profile file alone, which Codex run with it
      // takes for the project's top.
      {"markers Codex refuses",
       {{".codex/m.config.toml", "project_root_markers = 5\n"},
        {".codex/n.config.toml", "project_root_markers = [5]\n"}},
       {profile("m") + kMarkers + "codex --profile m refuses to run",
        profile("n") + kMarkers + "codex --profile n refuses to run"}},
      {"settings that change nothing",
       {{".codex/quiet.config.toml", "model = \"m\"\n"},
        {".codex/same.config.toml", "[mcp_servers.kestrova]\nstartup_timeout_sec = 30\n"},
        {".codex/tools.config.toml", "[mcp_servers.kestrova.tools.x]\napproval_mode = \"auto\"\n"}},
       {}},
      {"names Codex refuses as a profile",
       {{".codex/a.b.config.toml", "[mcp_servers.kestrova]\nenabled = false\n"},
        {".codex/.config.toml", "[mcp_servers.kestrova]\nenabled = false\n"},
        {".codex/x y.config.toml", "[mcp_servers.kestrova]\nenabled = false\n"},
        {".codex/work.toml", "[mcp_servers.kestrova]\nenabled = false\n"}},
       {}},
      {"the administrator's file over the profile's",
       {{".codex/work.config.toml", "[mcp_servers.kestrova]\nenabled = false\n"},
        {"codex-system/managed_config.toml", "[mcp_servers.kestrova]\nenabled = true\n"}},
       {}},
      {"a project's file over the profile's",
       {{".codex/work.config.toml", "[mcp_servers.kestrova]\nargs = [\"other\"]\n"},
        {"proj/.codex/config.toml", "[mcp_servers.kestrova]\nargs = [\"mcp\"]\n"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    for (const auto& [rel, text] : c.files) home.write(rel, text);
    LifecycleOptions o = opts();
    o.Environment = Env::fromMap({{"HOME", home.path()}}, home.file(c.in));
    std::string lines;
    for (const std::string& w : c.warnings) lines += "warning: " + w + "\n";
    EXPECT_EQ(agentFileWarnings(o), lines);
    const Outcome d = Doctor(o);
    EXPECT_EQ(reportOf(d).status, "registered") << reportOf(d).message;
    EXPECT_EQ(d.report.Status, "ok");
  }
}

// The profile files that do not read, or that Codex refuses to run with
// beside the user file, are named too: Codex run with them refuses to run.
// Those beside the file CODEX_HOME names are the ones Codex reads.
TEST_F(CodexLayers, AProfileCodexRefusesToRunWithIsNamed) {
  fresh();
  home.write(".codex/broken.config.toml", "[mcp_servers.kestrova\n");
  const std::string warnings = agentFileWarnings(opts());
  EXPECT_TRUE(warnings.starts_with("warning: parse codex config " + home.file(".codex/broken.config.toml") + ": "))
      << warnings;
  EXPECT_TRUE(warnings.ends_with(", so codex --profile broken refuses to run\n")) << warnings;
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1);

  fresh();
  home.write(".codex/work.config.toml", "model = \"m\"\n");
  home.write(".codex/config.toml", test::readFile(codex()) + "\n[profiles.work]\nmodel = \"x\"\n");
  EXPECT_EQ(agentFileWarnings(opts()), "warning: " + codex() +
                                           " holds the legacy profile table profiles.work, so codex --profile work "
                                           "refuses to run\n");
  EXPECT_EQ(reportOf(Doctor(opts())).status, "registered");

  fresh();
  home.write(".codex/work.config.toml", "profile = \"x\"\n");
  EXPECT_EQ(agentFileWarnings(opts()), "warning: " + home.file(".codex/work.config.toml") +
                                           " sets profile, the legacy profile selector Codex no longer takes (it "
                                           "reads codex --profile <name> and <name>.config.toml), so codex --profile "
                                           "work refuses to run\n");

  // CODEX_HOME's folder holds the profile files Codex reads.
  fresh();
  home.write(".codex/work.config.toml", "[mcp_servers.kestrova]\nenabled = false\n");
  const std::string elsewhere = home.file("elsewhere");
  home.write("elsewhere/config.toml", test::readFile(codex()));
  home.write("elsewhere/dev.config.toml", "[mcp_servers.kestrova]\nenabled = false\n");
  const LifecycleOptions moved = opts({{"CODEX_HOME", elsewhere}});
  const std::string lines = agentFileWarnings(moved);
  EXPECT_NE(lines.find("warning: " + elsewhere +
                       "/dev.config.toml switches mcp_servers.kestrova off, so codex "
                       "--profile dev run in " +
                       home.file("proj") + " starts no kestrova\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("work.config.toml"), std::string::npos) << lines;
}

// Uninstall reads every profile file beside the user file Codex reads (and
// beside the one ks writes, where CODEX_HOME moves it) as it reads Codex's
// other layers: an entry of any name there that starts the installed
// program keeps it, the warning naming file and entry; so does a project
// file of a folder only a profile trusts. A file of a name `--profile`
// refuses is no profile.
TEST_F(CodexLayers, UninstallKeepsTheProgramAProfileStarts) {
  const std::string ks = home.file(".kestrova/mcp/ks");
  const std::string elsewhere = home.file("elsewhere");
  const struct {
    std::string name, file, text;
    bool moved = false;  // CODEX_HOME names `elsewhere`
    bool kept = true;
    std::string entry = "kestrova_dev";
  } cases[] = {
      {"a profile beside the user file", ".codex/work.config.toml", "[mcp_servers.kestrova_dev]\ncommand = \"KS\"\n"},
      {"a profile switched off", ".codex/w-2.config.toml",
       "[mcp_servers.kestrova_dev]\ncommand = \"KS\"\nenabled = false\n"},
      {"a profile beside CODEX_HOME's file", "elsewhere/work.config.toml",
       "[mcp_servers.kestrova_dev]\ncommand = \"KS\"\n", true},
      {"a profile beside ks's file, CODEX_HOME set", ".codex/work.config.toml",
       "[mcp_servers.kestrova_dev]\ncommand = \"KS\"\n", true},
      {"a name --profile refuses", ".codex/a.b.config.toml", "[mcp_servers.kestrova_dev]\ncommand = \"KS\"\n", false,
       false},
      {"a profile of another program", ".codex/work.config.toml",
       "[mcp_servers.kestrova_dev]\ncommand = \"/bin/true\"\n", false, false},
      // Codex gives a command no words where `args` is unset: a script it
      // starts by its #! line is read all the same.
      {"a profile's script started by its #! line, without args", ".codex/work.config.toml",
       "[mcp_servers.kestrova_dev]\ncommand = \"SCRIPT\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.file(".kestrova"));
    fs::remove_all(elsewhere);
    fs::remove_all(home.file(".codex"));
    home.write(".kestrova/mcp/ks", "#!/bin/sh\nexit 0\n");
    ::chmod(ks.c_str(), 0755);
    ::chmod(home.file(".kestrova").c_str(), 0700);
    ::chmod(home.file(".kestrova/mcp").c_str(), 0700);
    home.write(".kestrova/mcp/manifest.json", "{\"server_name\": \"kestrova\"}");
    home.write("elsewhere/config.toml", "");
    std::string text = c.text;
    if (const size_t at = text.find("KS"); at != std::string::npos) text.replace(at, 2, ks);
    if (const size_t at = text.find("SCRIPT"); at != std::string::npos) {
      const std::string script = home.write("start.sh", "#!/bin/sh\ncd ~/.kestrova/mcp && exec ./ks mcp\n");
      ::chmod(script.c_str(), 0755);
      text.replace(at, 6, script);
    }
    const std::string file = home.write(c.file, text);
    LifecycleOptions o = opts(c.moved ? std::map<std::string, std::string>{{"CODEX_HOME", elsewhere}}
                                      : std::map<std::string, std::string>{});
    o.Server.clear();
    o.Agents = {"codex", "claude", "opencode"};
    const Outcome gone = Uninstall(o);
    ASSERT_FALSE(gone.error) << gone.error.message();
    EXPECT_EQ(fs::exists(ks), c.kept) << gone.warnings;
    const std::string warning =
        "warning: kept " + ks + ": the " + c.entry + " entry in " + file +
        ", which ks does not manage, may start it (Codex reads that file only when run as "
        "codex --profile " +
        fs::path(file).filename().string().substr(0, fs::path(file).filename().string().find(".config.toml")) +
        "); remove that entry, then run ks mcp uninstall again\n";
    EXPECT_EQ(gone.warnings.find(warning) != std::string::npos, c.kept) << gone.warnings << warning;
  }

  // A project trusted by a profile alone is read from anywhere.
  fs::remove_all(home.file(".codex"));
  home.write(".kestrova/mcp/ks", "#!/bin/sh\nexit 0\n");
  ::chmod(ks.c_str(), 0755);
  home.write(".kestrova/mcp/manifest.json", "{\"server_name\": \"kestrova\"}");
  const std::string other = home.file("other");
  home.write(".codex/p.config.toml", "[projects.\"" + other + "\"]\ntrust_level = \"trusted\"\n");
  const std::string project =
      home.write("other/.codex/config.toml", "[mcp_servers.kestrova]\ncommand = \"" + ks + "\"\n");
  LifecycleOptions o = opts();
  o.Server.clear();
  o.Agents = {"codex", "claude", "opencode"};
  const Outcome gone = Uninstall(o);
  ASSERT_FALSE(gone.error) << gone.error.message();
  EXPECT_TRUE(fs::exists(ks));
  EXPECT_NE(gone.warnings.find("the kestrova entry in " + project), std::string::npos) << gone.warnings;
}

// Codex no longer takes the legacy profile selector, `profile = "<name>"`
// (nor any other value of it), and refuses to run wherever it merges one:
// the user file, the machine's and the administrator's files; a project's
// file it reads no profile from.
TEST_F(CodexLayers, TheLegacyProfileSelectorIsRefused) {
  const std::string why =
      " sets profile, the legacy profile selector Codex no longer takes (it reads codex --profile <name> and "
      "<name>.config.toml), so Codex refuses to run";
  const struct {
    std::string where, text;
    bool refused = true;
  } cases[] = {
      {".codex/config.toml", "profile = \"work\"\n"},
      {".codex/config.toml", "profile = 5\n"},
      {".codex/config.toml", "profile = \"\"\n"},
      {"codex-system/config.toml", "profile = \"work\"\n"},
      {"codex-system/managed_config.toml", "profile = \"work\"\n"},
      {"proj/.codex/config.toml", "profile = \"work\"\n", false},
      // A table's member of that name is no selector.
      {".codex/config.toml", "[tui]\nprofile = \"work\"\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where + ": " + c.text);
    fresh();
    const std::string file = home.file(c.where);
    home.write(c.where, c.text + (c.where == ".codex/config.toml" ? test::readFile(codex()) : std::string()));
    const AgentReport rep = reportOf(Doctor(opts()));
    if (!c.refused) {
      EXPECT_EQ(rep.status, "registered") << rep.message;
      continue;
    }
    EXPECT_EQ(rep.status, "error");
    EXPECT_EQ(rep.message, file + why);
    EXPECT_EQ(agentFileWarnings(opts()), "warning: " + file + why + "\n");
  }
}

}  // namespace
}  // namespace ks::mcplifecycle
