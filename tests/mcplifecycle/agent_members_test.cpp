// Status, doctor and register judge a Claude Code or OpenCode entry as the
// agent reads it: every member by its kind, the other entries of the file,
// the managed-only allow list and the file the agent's variable names. The
// forms are those the real agents were seen to skip, drop or refuse.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <utility>

#include <gtest/gtest.h>

#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/lifecycle.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

json::Value parsed(const std::string& text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// A home with a server to register, a git work tree `proj` to run in, and
// Claude Code's machine folder moved below it.
class AgentMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    server = home.write("bin/ks", "#!/bin/sh\nexit 0\n");
    ::chmod(server.c_str(), 0755);
    fs::create_directories(home.file("proj/.git"));
  }
  void TearDown() override { claudeManagedFolder() = managedWas; }

  LifecycleOptions opts(const std::string& agent, const std::map<std::string, std::string>& vars = {}) const {
    LifecycleOptions o;
    o.Agents = {agent};
    o.Home = home.path();
    o.Server = server;
    o.ProfileName = "prod";
    o.Environment = Env::fromMap({{"HOME", home.path()}, {"OPENCODE_TEST_MANAGED_CONFIG_DIR", home.file("managed")}},
                                 home.file("proj"));
    for (const auto& [k, v] : vars) o.Environment = o.Environment.with(k, v);
    return o;
  }
  // The file ks writes for `agent`, with our entry's `member` set to the
  // JSON `value` (or, for "", left as registered; for a `value` of "",
  // removed).
  void setOurs(const std::string& agent, const std::string& member, const std::string& value) const {
    const std::string path = agentConfigPath(agent, home.path());
    json::Value doc = parsed(test::readFile(path));
    json::Value* entry = doc.find(agent == "claude" ? "mcpServers" : "mcp")->find("kestrova");
    if (!member.empty() && value.empty()) entry->erase(member);
    if (!member.empty() && !value.empty()) entry->set(member, parsed(value));
    home.write(path.substr(home.path().size() + 1), *json::encode(doc));
  }
  static AgentReport verdict(const LifecycleOptions& o) {
    const Outcome d = Doctor(o);
    EXPECT_FALSE(d.error);
    const AgentReport rep = d.report.Agents->at(o.Agents.front());
    EXPECT_EQ(d.report.Status, rep.registered ? "ok" : "registration_incomplete") << rep.message;
    return rep;
  }
  std::string claude() const { return claudeConfigPath(home.path()); }
  std::string opencode() const { return openCodeConfigPath(home.path()); }
  std::string proj() const { return home.file("proj"); }

  test::TempDir home;
  std::string managedWas = std::exchange(claudeManagedFolder(), home.file("claude-managed"));
  std::string server;
};

// Each member of our entry in the file ks writes, in each kind the agents
// were seen to take or refuse: Claude Code skips the entry ("invalid MCP
// server config"), OpenCode keeps only its `enabled`; either starts
// nothing of ours then, and status names the member.
TEST_F(AgentMembers, StatusTakesOurEntryAsTheAgentTypesEachMember) {
  const struct {
    std::string agent, member, value;
    std::string why;  // "": registered
  } cases[] = {
      {"claude", "env", R"({"A": 1})", R"(its "env" does not map names to texts)"},
      {"claude", "env", R"("x")", R"(its "env" does not map names to texts)"},
      {"claude", "env", "null", R"(its "env" does not map names to texts)"},
      {"claude", "env", "[]", R"(its "env" does not map names to texts)"},
      {"claude", "env", R"({"A": null})", R"(its "env" does not map names to texts)"},
      {"claude", "env", R"({"A": true})", R"(its "env" does not map names to texts)"},
      {"claude", "env", R"({"A": ""})", ""},
      {"claude", "timeout", R"("x")", R"(its "timeout" is not a whole number above 0)"},
      {"claude", "timeout", R"("")", R"(its "timeout" is not a whole number above 0)"},
      {"claude", "timeout", "null", R"(its "timeout" is not a whole number above 0)"},
      {"claude", "timeout", "true", R"(its "timeout" is not a whole number above 0)"},
      {"claude", "timeout", "0", R"(its "timeout" is not a whole number above 0)"},
      {"claude", "timeout", "-1", R"(its "timeout" is not a whole number above 0)"},
      {"claude", "timeout", "1.5", R"(its "timeout" is not a whole number above 0)"},
      {"claude", "timeout", "9007199254740993", R"(its "timeout" is above 9007199254740991)"},
      {"claude", "timeout", "1e300", R"(its "timeout" is above 9007199254740991)"},
      {"claude", "timeout", "5", ""},
      {"claude", "timeout", "1e3", ""},
      {"claude", "alwaysLoad", R"("x")", R"(its "alwaysLoad" is not true or false)"},
      {"claude", "alwaysLoad", "null", R"(its "alwaysLoad" is not true or false)"},
      {"claude", "alwaysLoad", "true", ""},
      {"claude", "type", "null", R"(its "type" is not a text)"},
      {"claude", "type", R"("")", R"(its "type" is none of "stdio", "http", "sse" and "ws")"},
      // Members of other types, or none of Claude Code's, are passed over.
      {"claude", "url", "5", ""},
      {"claude", "headers", "5", ""},
      {"claude", "cwd", "5", ""},
      {"claude", "enabled", R"("x")", ""},
      {"opencode", "environment", R"({"A": 1})", R"(its "environment" does not map names to texts)"},
      {"opencode", "environment", "null", R"(its "environment" does not map names to texts)"},
      {"opencode", "environment", R"({"A": "1"})", ""},
      {"opencode", "timeout", "0", R"(its "timeout" is not a whole number above 0)"},
      {"opencode", "timeout", "-1", R"(its "timeout" is not a whole number above 0)"},
      {"opencode", "timeout", "1.5", R"(its "timeout" is not a whole number above 0)"},
      {"opencode", "timeout", "null", R"(its "timeout" is not a whole number above 0)"},
      {"opencode", "timeout", "1e20", R"(its "timeout" is above 9007199254740991)"},
      {"opencode", "timeout", "9007199254740993", R"(its "timeout" is above 9007199254740991)"},
      {"opencode", "timeout", "9007199254740991", ""},
      {"opencode", "timeout", "5", ""},
      {"opencode", "cwd", "5", R"(its "cwd" is not a text)"},
      {"opencode", "cwd", "null", R"(its "cwd" is not a text)"},
      {"opencode", "cwd", R"("")", ""},
      {"opencode", "type", R"("bogus")", R"(its "type" is neither "local" nor "remote")"},
      {"opencode", "type", "5", R"(its "type" is neither "local" nor "remote")"},
      {"opencode", "type", "", R"(it has no "type")"},
      {"opencode", "foo", "5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.member + " " + c.value);
    const LifecycleOptions o = opts(c.agent);
    ASSERT_TRUE(Register(o).report.Agents->at(c.agent).registered);
    setOurs(c.agent, c.member, c.value);
    const AgentReport rep = verdict(o);
    if (c.why.empty()) {
      EXPECT_EQ(rep.status, "registered") << rep.message;
      EXPECT_EQ(agentFileWarnings(o), "");
      continue;
    }
    EXPECT_EQ(rep.status, "not_registered");
    if (c.agent == "claude") {
      EXPECT_EQ(rep.message, claude() + " sets an mcpServers.kestrova that Claude Code skips (" + c.why +
                                 "), so Claude Code starts no kestrova from it");
      continue;
    }
    const std::string what =
        opencode() + " sets an mcp.kestrova that OpenCode takes as \"enabled\" alone (" + c.why + "), so ";
    EXPECT_EQ(rep.message, what + "OpenCode starts no kestrova command");
    EXPECT_EQ(agentFileWarnings(o), "warning: " + what + "OpenCode run in " + proj() + " starts no kestrova command\n");
  }
}

// Claude Code skips an entry of any scope over a member of another kind, and
// reads the scope below: one of the project's, or the local scope's, leaves
// ours in the user's file to start. The administrator's managed-mcp.json,
// the only servers it starts, starts none of such a kestrova.
TEST_F(AgentMembers, ClaudeCodeSkipsAnEntryOfAnyScopeOverAMember) {
  const std::string other = R"("command": "/bin/false")";
  const struct {
    std::string name, file, entry;
    bool registered;
  } cases[] = {
      {"the project's, with variables of no text", "proj/.mcp.json", "{" + other + R"(, "env": {"A": 1}})", true},
      {"the project's, with a timeout of no number", "proj/.mcp.json", "{" + other + R"(, "timeout": "x"})", true},
      {"the project's, with variables of no object", "proj/.mcp.json", "{" + other + R"(, "env": "x"})", true},
      {"the project's, with an empty command", "proj/.mcp.json", R"({"command": ""})", true},
      {"the project's, with words of no text", "proj/.mcp.json", "{" + other + R"(, "args": [1]})", true},
      {"the project's, taken", "proj/.mcp.json", "{" + other + R"(, "timeout": 5})", false},
      {"the local scope's, with variables of no text", "local", "{" + other + R"(, "env": {"A": 1}})", true},
      {"the local scope's, with a timeout of no number", "local", "{" + other + R"(, "timeout": "x"})", true},
      {"the local scope's, taken", "local", "{" + other + R"(, "env": {"A": "1"}})", false},
      {"a remote one, with headers of no text", "proj/.mcp.json",
       R"({"type": "http", "url": "http://127.0.0.1:9/x", "headers": {"A": 1}})", true},
      {"a remote one, with oauth of no object", "proj/.mcp.json",
       R"({"type": "sse", "url": "http://127.0.0.1:9/x", "oauth": false})", true},
      {"a remote one, with a headersHelper of no text", "proj/.mcp.json",
       R"({"type": "ws", "url": "ws://127.0.0.1:9/x", "headersHelper": 5})", true},
      {"a socket one, with oauth of no object, which it passes over", "proj/.mcp.json",
       R"({"type": "ws", "url": "ws://127.0.0.1:9/x", "oauth": 5})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(claude());
    const LifecycleOptions o = opts("claude");
    ASSERT_FALSE(Register(o).error);
    const std::string servers = R"({"mcpServers": {"kestrova": )" + c.entry + "}}";
    if (c.file == "local") {
      json::Value doc = parsed(test::readFile(claude()));
      doc.set("projects", json::Value::object().set(proj(), parsed(servers)));
      home.write(".claude.json", *json::encode(doc));
    } else {
      home.write(c.file, servers);
    }
    const AgentReport rep = verdict(o);
    EXPECT_EQ(rep.status, c.registered ? "registered" : "not_registered") << rep.message;
    fs::remove(home.file("proj/.mcp.json"));
  }
  // The administrator's ours, skipped.
  fs::remove(claude());
  const LifecycleOptions o = opts("claude");
  home.write("claude-managed/managed-mcp.json",
             R"({"mcpServers": {"kestrova": {"command": ")" + server + R"(", "args": ["mcp"], "env": {"A": 1}}}})");
  const Outcome r = Register(o);
  const std::string managed = home.file("claude-managed/managed-mcp.json");
  EXPECT_EQ(r.report.Agents->at("claude").message,
            managed +
                " holds the only servers Claude Code starts, and sets an mcpServers.kestrova that Claude Code skips "
                "(its \"env\" does not map names to texts), so Claude Code run in " +
                proj() + " starts no kestrova");
  EXPECT_EQ(verdict(o).message, r.report.Agents->at("claude").message);
}

// OpenCode refuses its whole configuration over any entry it cannot read,
// as it was seen to ("Configuration is invalid"), ours with it: status says
// `error`, naming the entry and the file. One that holds `enabled` beside a
// type of no use is read as `enabled` alone.
TEST_F(AgentMembers, OpenCodeRefusesItsWholeConfigurationOverAnotherEntry) {
  const struct {
    std::string entry;
    std::string why;  // "": registered
  } cases[] = {
      {R"({"type": "local"})", R"(it has no "command")"},
      {R"({"type": "remote"})", R"(it has no "url")"},
      {R"({"type": "local", "command": ["x"], "timeout": 0})", R"(its "timeout" is not a whole number above 0)"},
      {R"({"type": "remote", "url": 5})", R"(its "url" is not a text)"},
      {R"({})", R"(it has neither "type": "local" with a "command", "type": "remote" with a "url", nor "enabled")"},
      {R"({"type": "bogus"})",
       R"(it has neither "type": "local" with a "command", "type": "remote" with a "url", nor "enabled")"},
      {R"({"enabled": "x"})", R"(its "enabled" is not true or false)"},
      {"5", "it is not an object"},
      {R"({"type": "local", "enabled": true})", ""},
      {R"({"type": "remote", "enabled": false})", ""},
      {R"({"type": "local", "command": ["x"], "environment": {"A": 1}, "enabled": true})", ""},
      {R"({"type": "remote", "url": "http://127.0.0.1:9/x", "oauth": false})", ""},
  };
  for (const std::string file : {".config/opencode/opencode.json", "proj/opencode.json"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(file + ": " + c.entry);
      const LifecycleOptions o = opts("opencode");
      ASSERT_FALSE(Register(o).error);
      const std::string path = home.file(file);
      json::Value doc = file == "proj/opencode.json" ? json::Value::object() : parsed(test::readFile(path));
      if (!doc.find("mcp")) doc.set("mcp", json::Value::object());
      doc.find("mcp")->set("other", parsed(c.entry));
      home.write(file, *json::encode(doc));
      const AgentReport rep = verdict(o);
      if (c.why.empty()) {
        EXPECT_EQ(rep.status, "registered") << rep.message;
        fs::remove(home.file("proj/opencode.json"));
        continue;
      }
      const std::string text = path + " sets an mcp.other that OpenCode refuses (" + c.why +
                               "), and OpenCode then reads none of its configuration; an entry there holds \"type\": "
                               "\"local\" with a \"command\" list, \"type\": \"remote\" with a \"url\", or "
                               "\"enabled\": true or false alone";
      EXPECT_EQ(rep.status, "error");
      EXPECT_EQ(rep.message, text);
      EXPECT_EQ(agentFileWarnings(o), "warning: " + text + "\n");
      fs::remove(home.file("proj/opencode.json"));
    }
  }
}

// OpenCode puts the run's variables in place of {env:NAME} and a file's
// trimmed text in place of {file:NAME} (`~/` the home's, a relative name
// read from the file's folder) in its file before it reads it, Claude Code
// the variables in place of ${NAME} and ${NAME:-default} in an entry's
// words, and neither replaces a bare `~`: a command so spelled is judged by
// what it names then, as the agents were seen to start it.
TEST_F(AgentMembers, OurCommandIsReadAsTheAgentExpandsIt) {
  const struct {
    std::string agent, command, word;
    bool registered;
  } cases[] = {
      {"opencode", "{env:HOME}/bin/ks", "mcp", true},
      {"opencode", "{env:KS_HOME_TOO}/bin/ks", "mcp", true},
      {"opencode", "{env:UNSET}/bin/ks", "mcp", false},
      {"opencode", "{env:}" + home.path() + "/bin/ks", "mcp", false},
      {"opencode", "~/bin/ks", "mcp", false},
      {"opencode", "{file:~/ours.txt}", "mcp", true},
      {"opencode", "{file:../../ours.txt}", "{file:~/word.txt}", true},
      {"opencode", "{file:~/missing.txt}", "mcp", false},
      {"opencode", "{file:}/bin/ks", "mcp", false},
      {"claude", "${HOME}/bin/ks", "mcp", true},
      {"claude", "${UNSET:-" + home.path() + "}/bin/ks", "${UNSET:-mcp}", true},
      {"claude", "${UNSET}/bin/ks", "mcp", false},
      {"claude", "~/bin/ks", "mcp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.command);
    const LifecycleOptions o = opts(c.agent, {{"KS_HOME_TOO", home.path()}});
    home.write("ours.txt", " " + server + "\n");
    home.write("word.txt", "mcp\n");
    ASSERT_FALSE(Register(o).error);
    json::Value words = json::Value::array();
    if (c.agent == "opencode") words.push(c.command);
    words.push(c.word);
    if (c.agent == "claude") setOurs(c.agent, "command", *json::encode(json::Value(c.command)));
    setOurs(c.agent, c.agent == "claude" ? "args" : "command", *json::encode(words));
    const AgentReport rep = verdict(o);
    EXPECT_EQ(rep.registered, c.registered) << rep.message;
  }
}

// Registering again over an entry of the user's keeps each member the agent
// takes and drops, with a warning naming it, each it does not; the entry
// written is one the agent starts, and the report says what status says.
TEST_F(AgentMembers, RegisterKeepsOnlyTheMembersTheAgentTakes) {
  const struct {
    std::string agent, member, value;
    std::string kept;     // the member's value after the register ("" for none)
    std::string dropped;  // the warning's member and why ("" for none)
  } cases[] = {
      {"claude", "env", R"({"A": 1})", "{}",
       R"(env.A: Claude Code skips an entry over it (its "env" does not map names to texts))"},
      {"claude", "env", R"({"A": 1, "B": "2"})", R"({"B":"2"})",
       R"(env.A: Claude Code skips an entry over it (its "env" does not map names to texts))"},
      {"claude", "env", R"("x")", "{}",
       R"(env: Claude Code skips an entry over it (its "env" does not map names to texts))"},
      {"claude", "env", R"({"A": "1"})", R"({"A":"1"})", ""},
      {"claude", "timeout", R"("x")", "",
       R"(timeout: Claude Code skips an entry over it (its "timeout" is not a whole number above 0))"},
      {"claude", "timeout", "5", "5", ""},
      {"claude", "alwaysLoad", R"("x")", "",
       R"(alwaysLoad: Claude Code skips an entry over it (its "alwaysLoad" is not true or false))"},
      {"claude", "cwd", "5", "5", ""},
      {"opencode", "environment", R"({"A": 1})", "{}",
       R"(environment.A: OpenCode drops an entry over it to its "enabled" alone (its "environment" does not map names to texts))"},
      {"opencode", "environment", R"({"A": "1"})", R"({"A":"1"})", ""},
      {"opencode", "cwd", "5", "",
       R"(cwd: OpenCode drops an entry over it to its "enabled" alone (its "cwd" is not a text))"},
      {"opencode", "cwd", R"("")", R"("")", ""},
      {"opencode", "timeout", "0", "90000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.member + " " + c.value);
    const LifecycleOptions o = opts(c.agent);
    ASSERT_FALSE(Register(o).error);
    setOurs(c.agent, c.member, c.value);
    const Outcome r = Register(o);
    ASSERT_FALSE(r.error);
    const AgentReport wrote = r.report.Agents->at(c.agent);
    const std::string path = agentConfigPath(c.agent, home.path());
    const std::string key = c.agent == "claude" ? "mcpServers" : "mcp";
    EXPECT_EQ(r.warnings, c.dropped.empty()
                              ? ""
                              : "warning: dropped " + key + ".kestrova." + c.dropped.substr(0, c.dropped.find(": ")) +
                                    " from " + path + c.dropped.substr(c.dropped.find(": ")) + "\n");
    const json::Value doc = parsed(test::readFile(path));
    const json::Value* member = doc.find(key)->find("kestrova")->find(c.member);
    EXPECT_EQ(member ? *json::encode(*member) : "", c.kept.empty() ? "" : *json::encode(parsed(c.kept)));
    EXPECT_EQ(wrote.status, "registered") << wrote.message;
    const AgentReport after = verdict(o);
    EXPECT_EQ(after.status, wrote.status);
    EXPECT_EQ(after.message, wrote.message);
  }
}

// With allowManagedMcpServersOnly in the managed settings, Claude Code
// counts only the managed allow lists, as it was seen to: the last managed
// file that sets the flag (managed-settings.json, then the drop-ins by
// name; null is unset) decides, any value but false and "false" switching it
// on; with no managed list nothing is kept out by one; deny lists still
// count wherever they are.
TEST_F(AgentMembers, ClaudeCodesManagedOnlyAllowListLeavesTheOthersUncounted) {
  const std::string allowOther = R"("allowedMcpServers": [{"serverName": "other"}])";
  const std::string allowOurs = R"({"allowedMcpServers": [{"serverName": "kestrova"}]})";
  const struct {
    std::string name, managed, dropIn, settingsFile, settings;
    std::string flagFile;  // "": registered; else the file whose flag keeps ours out
  } cases[] = {
      {"the user's list", "{\"allowManagedMcpServersOnly\": true, " + allowOther + "}", "", ".claude/settings.json",
       allowOurs, "managed-settings.json"},
      {"the project's list", "{\"allowManagedMcpServersOnly\": true, " + allowOther + "}", "",
       "proj/.claude/settings.json", allowOurs, "managed-settings.json"},
      {"the local list", "{\"allowManagedMcpServersOnly\": true, " + allowOther + "}", "",
       "proj/.claude/settings.local.json", allowOurs, "managed-settings.json"},
      {"the flag in a drop-in", "{" + allowOther + "}", R"({"allowManagedMcpServersOnly": true})",
       ".claude/settings.json", allowOurs, "managed-settings.d/a.json"},
      {"the list in a drop-in", R"({"allowManagedMcpServersOnly": true})", "{" + allowOther + "}",
       ".claude/settings.json", allowOurs, "managed-settings.json"},
      {"the flag and no managed list", R"({"allowManagedMcpServersOnly": true})", "", ".claude/settings.json",
       allowOurs, ""},
      {"the flag, no managed list and a user's list without ours", R"({"allowManagedMcpServersOnly": true})", "",
       ".claude/settings.json", "{" + allowOther + "}", ""},
      {"the flag and a managed list with ours", "{\"allowManagedMcpServersOnly\": true, " + allowOurs.substr(1), "",
       ".claude/settings.json", "{" + allowOther + "}", ""},
      {"a managed list with ours in a drop-in", "{\"allowManagedMcpServersOnly\": true, " + allowOther + "}", allowOurs,
       ".claude/settings.json", "", ""},
      {"no flag", "{" + allowOther + "}", "", ".claude/settings.json", allowOurs, ""},
      {"the flag false", "{\"allowManagedMcpServersOnly\": false, " + allowOther + "}", "", ".claude/settings.json",
       allowOurs, ""},
      {"the flag null", "{\"allowManagedMcpServersOnly\": null, " + allowOther + "}", "", ".claude/settings.json",
       allowOurs, ""},
      {"the flag the text false", "{\"allowManagedMcpServersOnly\": \"false\", " + allowOther + "}", "",
       ".claude/settings.json", allowOurs, ""},
      {"the flag the text true", "{\"allowManagedMcpServersOnly\": \"true\", " + allowOther + "}", "",
       ".claude/settings.json", allowOurs, "managed-settings.json"},
      {"the flag the text False", "{\"allowManagedMcpServersOnly\": \"False\", " + allowOther + "}", "",
       ".claude/settings.json", allowOurs, "managed-settings.json"},
      {"the flag 0", "{\"allowManagedMcpServersOnly\": 0, " + allowOther + "}", "", ".claude/settings.json", allowOurs,
       "managed-settings.json"},
      {"the flag 1", "{\"allowManagedMcpServersOnly\": 1, " + allowOther + "}", "", ".claude/settings.json", allowOurs,
       "managed-settings.json"},
      {"the flag an object", "{\"allowManagedMcpServersOnly\": {}, " + allowOther + "}", "", ".claude/settings.json",
       allowOurs, "managed-settings.json"},
      {"a drop-in switching the flag off", "{\"allowManagedMcpServersOnly\": true, " + allowOther + "}",
       R"({"allowManagedMcpServersOnly": false})", ".claude/settings.json", allowOurs, ""},
      {"a drop-in switching the flag off as text", "{\"allowManagedMcpServersOnly\": true, " + allowOther + "}",
       R"({"allowManagedMcpServersOnly": "false"})", ".claude/settings.json", allowOurs, ""},
      {"a drop-in's null leaves the flag on", "{\"allowManagedMcpServersOnly\": true, " + allowOther + "}",
       R"({"allowManagedMcpServersOnly": null})", ".claude/settings.json", allowOurs, "managed-settings.json"},
      {"a drop-in switching the flag on", "{\"allowManagedMcpServersOnly\": false, " + allowOther + "}",
       R"({"allowManagedMcpServersOnly": true})", ".claude/settings.json", allowOurs, "managed-settings.d/a.json"},
      {"the flag in the user's settings is not read", "{" + allowOther + "}", "", ".claude/settings.json",
       "{\"allowManagedMcpServersOnly\": true, " + allowOurs.substr(1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.file("claude-managed"));
    fs::remove_all(home.file(".claude"));
    fs::remove_all(home.file("proj/.claude"));
    home.write("claude-managed/managed-settings.json", c.managed);
    if (!c.dropIn.empty()) home.write("claude-managed/managed-settings.d/a.json", c.dropIn);
    if (!c.settings.empty()) home.write(c.settingsFile, c.settings);
    const LifecycleOptions o = opts("claude");
    const Outcome r = Register(o);
    ASSERT_FALSE(r.error);
    const AgentReport rep = verdict(o);
    EXPECT_EQ(r.report.Agents->at("claude").message, rep.message);
    if (c.flagFile.empty()) {
      EXPECT_EQ(rep.status, "registered") << rep.message;
      continue;
    }
    const std::string managed = home.file("claude-managed/managed-settings.json");
    std::vector<std::string> listing;
    if (c.managed.find("allowedMcpServers") != std::string::npos) listing.push_back(managed);
    if (c.dropIn.find("allowedMcpServers") != std::string::npos)
      listing.push_back(home.file("claude-managed/managed-settings.d/a.json"));
    const std::string lists = listing.size() == 1 ? listing[0] + " lists" : listing[0] + " and " + listing[1] + " list";
    const std::string what = lists + " no kestrova in allowedMcpServers (" + home.file("claude-managed/" + c.flagFile) +
                             " sets allowManagedMcpServersOnly: no other allow list counts), so ";
    EXPECT_EQ(rep.status, "not_registered");
    EXPECT_EQ(rep.message, what + "Claude Code run in " + proj() + " starts no kestrova");
    EXPECT_EQ(agentFileWarnings(o), "warning: " + what + "Claude Code run in " + proj() + " starts no kestrova\n");
  }
  // A deny list counts beside the flag.
  home.write(".claude/settings.json", R"({"deniedMcpServers": [{"serverName": "kestrova"}]})");
  home.write("claude-managed/managed-settings.json", R"({"allowManagedMcpServersOnly": true})");
  fs::remove_all(home.file("claude-managed/managed-settings.d"));
  EXPECT_EQ(verdict(opts("claude")).message, home.file(".claude/settings.json") +
                                                 " lists kestrova in deniedMcpServers, so Claude Code run in " +
                                                 proj() + " starts no kestrova");
}

// Where Claude Code's variable names its folder, it reads the .claude.json
// and settings.json there and none of ~/.claude.json and ~/.claude: status
// judges that file's entries, as it was seen to.
TEST_F(AgentMembers, StatusJudgesTheUserFileClaudeCodesVariableNames) {
  const std::string ours = R"({"command": ")" + server + R"(", "args": ["mcp"]})";
  const struct {
    std::string name, file, content;
    std::string how;  // "": registered; "none", "other", "denied", or why Claude Code skips ours
  } cases[] = {
      {"no file there", "", "", "none"},
      {"another server only", "cfg/.claude.json", R"({"mcpServers": {"github": {"command": "gh"}}})", "none"},
      {"ours", "cfg/.claude.json", R"({"mcpServers": {"kestrova": )" + ours + "}}", ""},
      {"ours with variables of no text", "cfg/.claude.json",
       R"({"mcpServers": {"kestrova": {"command": ")" + server + R"(", "args": ["mcp"], "env": {"A": 1}}}})",
       R"(its "env" does not map names to texts)"},
      {"another kestrova", "cfg/.claude.json", R"({"mcpServers": {"kestrova": {"command": "/bin/false"}}})", "other"},
      {"ours in the project's local scope", "cfg/.claude.json",
       R"({"projects": {")" + home.file("proj") + R"(": {"mcpServers": {"kestrova": )" + ours + "}}}}", ""},
      {"ours, denied in its settings", "cfg/settings.json", R"({"deniedMcpServers": [{"serverName": "kestrova"}]})",
       "denied"},
      {"ours, denied in the settings it does not read", ".claude/settings.json",
       R"({"deniedMcpServers": [{"serverName": "kestrova"}]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.file("cfg"));
    fs::remove_all(home.file(".claude"));
    const LifecycleOptions o = opts("claude", {{"CLAUDE_CONFIG_DIR", home.file("cfg")}});
    ASSERT_FALSE(Register(o).error);
    if (c.file.ends_with("settings.json"))
      home.write("cfg/.claude.json", R"({"mcpServers": {"kestrova": )" + ours + "}}");
    if (!c.file.empty()) home.write(c.file, c.content);
    const AgentReport rep = verdict(o);
    if (c.how.empty()) {
      EXPECT_EQ(rep.status, "registered") << rep.message;
      continue;
    }
    const std::string reads = home.file("cfg/.claude.json");
    const std::string instead =
        "CLAUDE_CONFIG_DIR is set, so Claude Code reads " + reads + ", not " + claude() + ", and that file ";
    const std::string run = ", so Claude Code run in " + proj();
    std::string message;
    if (c.how == "none")
      message = instead + "sets no mcpServers.kestrova" + run + " starts no kestrova";
    else if (c.how == "other")
      message = instead + "sets another mcpServers.kestrova" + run + " starts that server";
    else if (c.how == "denied")
      message = home.file("cfg/settings.json") + " lists kestrova in deniedMcpServers" + run + " starts no kestrova";
    else
      message =
          instead + "sets an mcpServers.kestrova that Claude Code skips (" + c.how + ")" + run + " starts no kestrova";
    EXPECT_EQ(rep.status, "not_registered");
    EXPECT_EQ(rep.message, message);
  }
}

// Claude Code reads the older .config.json of its folder in place of
// ~/.claude.json where that is there, as it was seen to: status judges it.
TEST_F(AgentMembers, StatusJudgesClaudeCodesOlderFileWhereItIsThere) {
  const LifecycleOptions o = opts("claude");
  ASSERT_FALSE(Register(o).error);
  EXPECT_TRUE(verdict(o).registered);
  const std::string older = home.write(".claude/.config.json", R"({"mcpServers": {}})");
  const AgentReport rep = verdict(o);
  EXPECT_EQ(rep.status, "not_registered");
  EXPECT_EQ(rep.message, older + " exists, so Claude Code reads " + older + ", not " + claude() +
                             ", and that file sets no mcpServers.kestrova, so Claude Code run in " + proj() +
                             " starts no kestrova");
  home.write(".claude/.config.json", test::readFile(claude()));
  EXPECT_TRUE(verdict(o).registered);
}

// OpenCode refuses its configuration over a {file:NAME} it cannot read,
// passes over one on a line that begins with "//", and escapes the text it
// puts in place of one.
TEST_F(AgentMembers, StatusReadsOpenCodesFileReferencesAsItDoes) {
  home.write("quoted.txt", "a \"b\" \\c\n");
  const struct {
    std::string name, file, before, environment;
    std::string status;
  } cases[] = {
      {"a file that is not there", ".config/opencode/opencode.json", "", R"({"A": "{file:~/missing.txt}"})", "error"},
      {"a file that is not there, in the project's", "proj/opencode.jsonc", "", R"({"A": "{file:missing.txt}"})",
       "error"},
      {"one on a comment line", "proj/opencode.jsonc", "  // {file:~/missing.txt}\n", "{}", "registered"},
      {"a text with quotes and a backslash", "proj/opencode.jsonc", "", R"({"A": "{file:../quoted.txt}"})",
       "registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LifecycleOptions o = opts("opencode");
    ASSERT_FALSE(Register(o).error);
    home.write(c.file, c.before + R"({"mcp": {"kestrova": {"type": "local", "command": [")" + server +
                           R"(", "mcp"], "environment": )" + c.environment + "}}}\n");
    const AgentReport rep = verdict(o);
    EXPECT_EQ(rep.status, c.status) << rep.message;
    fs::remove(home.file(c.file));
  }
}

// OPENCODE_CONFIG names a file OpenCode reads over its own ones: status
// judges it as OpenCode does, its other entries and {env:NAME} too.
TEST_F(AgentMembers, StatusJudgesTheFileOpenCodesVariableNames) {
  const struct {
    std::string name, content;
    std::string status;
  } cases[] = {
      {"another entry it refuses", R"({"mcp": {"other": {"type": "local"}}})", "error"},
      {"another kestrova", R"({"mcp": {"kestrova": {"type": "local", "command": ["/bin/false"]}}})", "not_registered"},
      {"ours, spelled with {env:HOME}",
       R"({"mcp": {"kestrova": {"type": "local", "command": ["{env:HOME}/bin/ks", "mcp"]}}})", "registered"},
      {"another server only", R"({"mcp": {"github": {"type": "remote", "url": "http://127.0.0.1:9/x"}}})",
       "registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("elsewhere/oc.json", c.content);
    const LifecycleOptions o = opts("opencode", {{"OPENCODE_CONFIG", home.file("elsewhere/oc.json")}});
    ASSERT_FALSE(Register(o).error);
    EXPECT_EQ(verdict(o).status, c.status);
  }
}

}  // namespace
}  // namespace ks::mcplifecycle
