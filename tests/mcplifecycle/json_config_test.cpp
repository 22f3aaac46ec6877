#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/agent_places.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

const std::string kServer = "/opt/ks/bin/ks";

json::Value parsed(const std::string& path) {
  Result<json::Value> v = json::parse(test::readFile(path));
  EXPECT_TRUE(v.ok()) << v.error().message();
  return v.ok() ? *v : json::Value();
}

TEST(ClaudeConfig, RegisterKeepsTheUsersMembersWithKeysSorted) {
  test::TempDir home;
  const std::string original =
      "{\n  \"zeta\": 1,\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\", \"args\": []}\n  },\n"
      "  \"alpha\": {\"b\": 2, \"a\": 1.50, \"u\": \"\\u00e9<\"}\n}\n";
  const std::string path = home.write(".claude.json", original);
  AgentResult r = registerClaude(home.path(), kServer, "dev");
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.report.status, "registered");
  // Every member stays with its value (number text kept); keys of every
  // object come out sorted.
  EXPECT_EQ(test::readFile(path),
            "{\n"
            "  \"alpha\": {\n    \"a\": 1.50,\n    \"b\": 2,\n    \"u\": \"\u00e9\\u003c\"\n  },\n"
            "  \"mcpServers\": {\n"
            "    \"kestrova\": {\n"
            "      \"args\": [\n        \"--profile\",\n        \"dev\",\n        \"mcp\"\n      ],\n"
            "      \"command\": \"/opt/ks/bin/ks\",\n"
            "      \"env\": {},\n"
            "      \"type\": \"stdio\"\n"
            "    },\n"
            "    \"other\": {\n      \"args\": [],\n      \"command\": \"x\"\n    }\n"
            "  },\n"
            "  \"zeta\": 1\n"
            "}\n");
  parsed(path);
  EXPECT_EQ(test::readFile(path + ".ks-backup"), original);
  EXPECT_TRUE(inspectClaude(home.path(), kServer, "dev").registered);
  // Judged for another profile, the entry is said with what it starts and
  // the status that judges it; once gone, as missing.
  EXPECT_EQ(inspectClaude(home.path(), kServer, "prod").message,
            std::string("Claude mcpServers.kestrova starts ") + kServer + " --profile dev mcp, not " + kServer +
                " mcp; ks --profile dev mcp status judges that entry");

  AgentResult u = unregisterJSONServer(claudeFile(home.path()), {"mcpServers"});
  ASSERT_FALSE(u.error) << u.error.message();
  EXPECT_EQ(inspectClaude(home.path(), kServer, "dev").message, "missing Claude mcpServers.kestrova command");
  EXPECT_EQ(u.report.status, "unregistered");
  json::Value after = parsed(path);
  EXPECT_FALSE(after.find("mcpServers")->has("kestrova"));
  EXPECT_TRUE(after.find("mcpServers")->has("other"));
  EXPECT_EQ(test::readFile(path + ".ks-backup"), original);
}

// The command and its words decide, the entry's variables aside; a remote
// type (an "sse" entry with no url, which Claude Code was seen to skip) starts
// no command.
TEST(ClaudeConfig, InspectJudgesTheCommandClaudeCodeStarts) {
  struct Case {
    const char* entry;
    bool registered;
  } cases[] = {
      {R"({"command": "/opt/ks/bin/ks", "args": ["mcp"]})", true},
      {R"({"type": "stdio", "env": {"A": "1"}, "command": "/opt/ks/bin/ks", "args": ["mcp"]})", true},
      {R"({"type": "sse", "env": {"A": "1"}, "command": "/opt/ks/bin/ks", "args": ["mcp"]})", false},
      {R"({"type": "http", "url": "http://127.0.0.1:9/mcp", "command": "/opt/ks/bin/ks", "args": ["mcp"]})", false},
      {R"({"command": "/opt/ks/bin/ks", "args": ["mcp", "--x"]})", false},
      {R"({"command": "/other/ks", "args": ["mcp"]})", false},
      {R"({"command": "/opt/ks/bin/ks", "args": [1]})", false},
      {R"("text")", false},
  };
  for (const Case& c : cases) {
    test::TempDir home;
    home.write(".claude.json", std::string(R"({"mcpServers": {"kestrova": )") + c.entry + "}}");
    AgentReport rep = inspectClaude(home.path(), kServer, "prod");
    EXPECT_EQ(rep.registered, c.registered) << c.entry;
    EXPECT_EQ(rep.status, c.registered ? "registered" : "not_registered") << c.entry;
  }
}

TEST(ClaudeConfig, BadFilesAreRefusedUntouched) {
  struct Case {
    const char* content;
    std::string error;  // after "<path>"-bearing prefix
  } cases[] = {
      {"{\"a\": 1,}\n", "parse JSON config "},
      {"// comment\n{}\n", "parse JSON config "},
      {"[1, 2]\n", "parse JSON config "},
      {"{\"mcpServers\": []}", "mcpServers exists but is not an object"},
  };
  for (const Case& c : cases) {
    test::TempDir home;
    const std::string path = home.write(".claude.json", c.content);
    AgentResult r = registerClaude(home.path(), kServer, "prod");
    ASSERT_TRUE(r.error) << c.content;
    EXPECT_EQ(r.error.message().rfind(c.error, 0), 0u) << r.error.message();
    if (c.error == "parse JSON config ") {
      EXPECT_NE(r.error.message().find(path), std::string::npos);
      EXPECT_EQ(inspectClaude(home.path(), kServer, "prod").status, "error");
      EXPECT_TRUE(unregisterJSONServer(claudeFile(home.path()), {"mcpServers"}).error);
    }
    EXPECT_EQ(test::readFile(path), c.content);
    EXPECT_FALSE(fs::exists(path + ".ks-backup"));
    EXPECT_EQ(fs::directory_iterator(home.path())->path().filename(), ".claude.json");  // no stray temporaries
  }
}

// What the file held names the fault only when removing its comments and
// trailing commas is all it takes: the decoder's text stays first, so a
// match on the start of the message still matches. Status reads OpenCode's
// file as OpenCode reads it, comments and trailing commas allowed, and says
// what is wrong with it then; a rewrite refuses it all the same.
TEST(JSONConfigs, CommentsAndTrailingCommasAreNamedAndTheFileIsKept) {
  const std::string hint =
      " (the file holds comments or trailing commas, which ks cannot keep; nothing was changed: remove them and try "
      "again)";
  struct Case {
    const char* content;
    std::string fault;  // the decoder's text
    bool named;
    std::string asOpenCodeReads;  // the decoder's text of the file as OpenCode reads it; "": it reads
  } cases[] = {
      {"{\"a\": 1,}\n", "invalid character '}' looking for beginning of object key string", true, ""},
      {"// my settings\n{}\n", "invalid character '/' looking for beginning of value", true, ""},
      {"{\n  \"mcp\": {}, /* for later: \"x\": 1, */\n  \"list\": [1, 2,\n  ],\n}\n",
       "invalid character '/' looking for beginning of object key string", true, ""},
      {"{\"theme\": \"dark\" // the agent's\n}", "invalid character '/' after object key:value pair", true, ""},
      {"// nothing but a note\n", "invalid character '/' looking for beginning of value", true, ""},
      // Text that only looks so inside strings, and faults of another kind.
      {"{\"url\": \"http://x/*\", \"a\": [1,]x}", "invalid character ']' looking for beginning of value", false,
       "invalid character 'x' after object key:value pair"},
      {"{\"a\": 1 \"b\": 2} // note", "invalid character '\"' after object key:value pair", false,
       "invalid character '\"' after object key:value pair"},
      {"// note\n[1]\n", "invalid character '/' looking for beginning of value", false,
       "the file does not hold a JSON object"},
      {"{\"a\": 1} /* never closed", "unexpected trailing content after the JSON value", false,
       "unexpected trailing content after the JSON value"},
      {"{\"a\": 1,,}", "invalid character ',' looking for beginning of object key string", false,
       "invalid character '}' looking for beginning of object key string"},
  };
  for (const Case& c : cases) {
    for (const std::string agent : {"claude", "opencode"}) {
      SCOPED_TRACE(agent + " " + c.content);
      test::TempDir home;
      const std::string path = agentConfigPath(agent, home.path());
      fs::create_directories(fs::path(path).parent_path());
      home.write(fs::relative(path, home.path()).string(), c.content);
      const std::string want = "parse JSON config " + path + ": " + c.fault + (c.named ? hint : "");
      AgentResult r = registerAgent(agent, home.path(), kServer, "prod", false);
      EXPECT_EQ(r.error.message(), want);
      const AgentReport seen = inspectAgent(agent, home.path(), kServer, "prod");
      if (agent == "claude") {
        EXPECT_EQ(seen.message, want);
      } else if (c.asOpenCodeReads.empty()) {
        EXPECT_EQ(seen.status, "not_registered");
        EXPECT_EQ(seen.message, "missing OpenCode mcp.kestrova command");
      } else {
        EXPECT_EQ(seen.status, "error");
        EXPECT_EQ(seen.message, "parse JSON config " + path + ": " + c.asOpenCodeReads);
      }
      // Read as OpenCode reads it, a file without our entry has nothing to
      // take out.
      const AgentResult gone = unregisterAgent(agent, home.path());
      if (agent == "opencode" && c.asOpenCodeReads.empty()) {
        EXPECT_FALSE(gone.error) << gone.error.message();
        EXPECT_EQ(gone.report.status, "absent");
      } else {
        EXPECT_EQ(gone.error.message(), want);
      }
      EXPECT_EQ(test::readFile(path), c.content);
      EXPECT_FALSE(fs::exists(path + ".ks-backup"));
    }
  }
}

// JavaScript writes a string holding half a surrogate pair with that half's
// escape; a rewrite keeps it, in its lower-case hex, where the user had it.
TEST(JSONConfigs, LoneSurrogateEscapesComeBackAsTheAgentWroteThem) {
  const std::string original =
      R"({"pair": "\ud83d\ude00", "high": "a\ud800", "low": "\uDC00b", "reversed": "\udc00\ud800",)"
      R"( "in\udfffkey": [{"deep\ud801": "\udbff"}], "mcpServers": {}, "mcp": {}})";
  for (const std::string agent : {"claude", "opencode"}) {
    test::TempDir home;
    const std::string path = agentConfigPath(agent, home.path());
    fs::create_directories(fs::path(path).parent_path());
    home.write(fs::relative(path, home.path()).string(), original);
    ASSERT_FALSE(registerAgent(agent, home.path(), kServer, "prod", false).error) << agent;
    ASSERT_FALSE(unregisterAgent(agent, home.path()).error) << agent;
    const std::string schema = agent == "opencode" ? "  \"$schema\": \"https://opencode.ai/config.json\",\n" : "";
    EXPECT_EQ(test::readFile(path),
              "{\n" + schema +
                  "  \"high\": \"a\\ud800\",\n"
                  "  \"in\\udfffkey\": [\n    {\n      \"deep\\ud801\": \"\\udbff\"\n    }\n  ],\n"
                  "  \"low\": \"\\udc00b\",\n"
                  "  \"mcp\": {},\n"
                  "  \"mcpServers\": {},\n"
                  "  \"pair\": \"\xF0\x9F\x98\x80\",\n"
                  "  \"reversed\": \"\\udc00\\ud800\"\n"
                  "}\n")
        << agent;
    EXPECT_EQ(test::readFile(path + ".ks-backup"), original);
  }
}

TEST(ClaudeConfig, BlankOrNullFileGetsJustTheEntry) {
  for (const char* content : {"", " \n\t ", "null"}) {
    test::TempDir home;
    const std::string path = home.write(".claude.json", content);
    ASSERT_FALSE(registerClaude(home.path(), kServer, "prod").error) << content;
    json::Value doc = parsed(path);
    EXPECT_EQ(doc.size(), 1u) << test::readFile(path);
    EXPECT_EQ(doc.find("mcpServers")->find("kestrova")->getString("command"), kServer);
  }
}

TEST(ClaudeConfig, UnregisterAbsentAndEntrylessFiles) {
  test::TempDir home;
  const std::string path = claudeConfigPath(home.path());
  EXPECT_EQ(unregisterJSONServer(claudeFile(home.path()), {"mcpServers"}).report.status, "absent");
  EXPECT_FALSE(fs::exists(path));
  home.write(".claude.json", R"({"b": 1, "a": 2})");
  EXPECT_EQ(unregisterJSONServer(claudeFile(home.path()), {"mcpServers"}).report.status, "absent");
  EXPECT_EQ(test::readFile(path), R"({"b": 1, "a": 2})");
  // A container without our entry is still rewritten, backed up first.
  home.write(".claude.json", R"({"mcpServers": {}})");
  AgentResult u = unregisterJSONServer(claudeFile(home.path()), {"mcpServers"});
  EXPECT_EQ(u.report.status, "unregistered");
  EXPECT_EQ(test::readFile(path), "{\n  \"mcpServers\": {}\n}\n");
  EXPECT_EQ(test::readFile(path + ".ks-backup"), R"({"mcpServers": {}})");
}

TEST(OpenCodeConfig, RegisterAddsSchemaOnceAndTheLocalCommand) {
  test::TempDir home;
  AgentResult r = registerOpenCode(home.path(), kServer, "dev");
  ASSERT_FALSE(r.error) << r.error.message();
  const std::string path = openCodeConfigPath(home.path());
  EXPECT_EQ(r.report.configPath, path);
  EXPECT_EQ(test::readFile(path),
            "{\n"
            "  \"$schema\": \"https://opencode.ai/config.json\",\n"
            "  \"mcp\": {\n"
            "    \"kestrova\": {\n"
            "      \"command\": [\n        \"/opt/ks/bin/ks\",\n        \"--profile\",\n        \"dev\",\n"
            "        \"mcp\"\n      ],\n"
            "      \"enabled\": true,\n"
            "      \"environment\": {},\n"
            "      \"timeout\": 90000,\n"
            "      \"type\": \"local\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  // Every folder made on the way is private, the outer one too.
  for (const std::string& file : {path, home.file(".config/opencode"), home.file(".config")}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 07777, file == path ? 0600u : 0700u) << file;
  }
  EXPECT_TRUE(inspectOpenCode(home.path(), kServer, "dev").registered);
  EXPECT_EQ(inspectOpenCode(home.path(), kServer, "prod").message,
            std::string("OpenCode mcp.kestrova starts ") + kServer + " --profile dev mcp, not " + kServer +
                " mcp; ks --profile dev mcp status judges that entry");

  test::TempDir other;
  const std::string p2 = other.write(".config/opencode/opencode.json", R"({"$schema": "https://example.test/s.json"})");
  ASSERT_FALSE(registerOpenCode(other.path(), kServer, "prod").error);
  EXPECT_EQ(parsed(p2).getString("$schema"), "https://example.test/s.json");
  EXPECT_EQ(unregisterAgent("opencode", other.path()).report.status, "unregistered");
  EXPECT_FALSE(parsed(p2).find("mcp")->has("kestrova"));
}

// What the user set on our entry (variables in it, members ks does not
// write) outlives a registration over it, ours winning where both set one;
// a fresh entry is ours alone, and unregistering takes the entry whole.
TEST(JSONConfigs, ARegistrationKeepsWhatTheUserSetOnTheEntry) {
  struct Case {
    const char* agent;
    std::string file;
    std::string before;
    std::string entryAfter;  // mcp(Servers).kestrova, compact
  } cases[] = {
      {"claude", ".claude.json",
       R"({"mcpServers": {"kestrova": {"type": "stdio", "command": "/old/ks", "args": ["mcp"], "timeout": 5,)"
       R"( "env": {"HTTPS_PROXY": "http://proxy:3128", "KS_PROFILE": "dev"}}}})",
       R"({"args":["--profile","dev","mcp"],"command":"/opt/ks/bin/ks",)"
       R"("env":{"HTTPS_PROXY":"http://proxy:3128","KS_PROFILE":"dev"},"timeout":5,"type":"stdio"})"},
      {"claude", ".claude.json", R"({"mcpServers": {"kestrova": {"command": "/old/ks", "env": "junk"}}})",
       R"({"args":["--profile","dev","mcp"],"command":"/opt/ks/bin/ks","env":{},"type":"stdio"})"},
      {"claude", ".claude.json", R"({"mcpServers": {"kestrova": "not an entry"}})",
       R"({"args":["--profile","dev","mcp"],"command":"/opt/ks/bin/ks","env":{},"type":"stdio"})"},
      {"opencode", ".config/opencode/opencode.json",
       R"({"mcp": {"kestrova": {"type": "local", "command": ["/old/ks", "mcp"], "enabled": false,)"
       R"( "environment": {"KS_PROFILE": "dev"}, "headers": {"a": "b"}}}})",
       R"({"command":["/opt/ks/bin/ks","--profile","dev","mcp"],"enabled":true,)"
       R"("environment":{"KS_PROFILE":"dev"},"headers":{"a":"b"},"timeout":90000,"type":"local"})"},
  };
  for (const Case& c : cases) {
    test::TempDir home;
    const std::string path = home.write(c.file, c.before);
    AgentResult r = registerAgent(c.agent, home.path(), kServer, "dev", false);
    ASSERT_FALSE(r.error) << c.before << ": " << r.error.message();
    json::Value doc = parsed(path);
    const json::Value* entry = doc.find(c.agent == std::string("claude") ? "mcpServers" : "mcp")->find("kestrova");
    ASSERT_TRUE(entry) << c.before;
    Result<std::string> compact = json::encodeCompact(*entry);
    ASSERT_TRUE(compact.ok());
    EXPECT_EQ(*compact, c.entryAfter) << c.before;
    EXPECT_EQ(test::readFile(path + ".ks-backup"), c.before);
    // Again: the same entry, nothing lost on the second pass.
    ASSERT_FALSE(registerAgent(c.agent, home.path(), kServer, "dev", false).error);
    EXPECT_EQ(parsed(path), doc) << c.before;
    ASSERT_FALSE(unregisterAgent(c.agent, home.path()).error);
    EXPECT_FALSE(parsed(path).find(c.agent == std::string("claude") ? "mcpServers" : "mcp")->has("kestrova"));
  }
}

// A byte order mark at the start of a JSON agent file (both agents read
// past one) is read past and written back.
TEST(JSONConfigs, AByteOrderMarkIsReadPastAndKept) {
  const std::string bom = "\xEF\xBB\xBF";
  for (const std::string agent : {"claude", "opencode"}) {
    test::TempDir home;
    const std::string path = home.write(agent == "claude" ? ".claude.json" : ".config/opencode/opencode.json",
                                        bom + R"({"theme": "dark"})" + "\n");
    AgentResult r = registerAgent(agent, home.path(), kServer, "prod", false);
    ASSERT_FALSE(r.error) << agent << ": " << r.error.message();
    const std::string after = test::readFile(path);
    ASSERT_EQ(after.rfind(bom + "{\n", 0), 0u) << agent << ": " << after;
    Result<json::Value> doc = json::parse(after.substr(bom.size()));
    ASSERT_TRUE(doc.ok()) << agent;
    EXPECT_EQ(doc->getString("theme"), "dark") << agent;
    EXPECT_TRUE(inspectAgent(agent, home.path(), kServer, "prod").registered) << agent;
    ASSERT_FALSE(unregisterAgent(agent, home.path()).error) << agent;
    EXPECT_EQ(test::readFile(path).rfind(bom + "{\n", 0), 0u) << agent;
  }
}

// A server path holding a sequence the agent replaces in its file would
// start another file than the one registered (or, for OpenCode's {file:},
// make it reject its whole configuration): refused for that agent, naming
// the sequence, with nothing written. The others take such a path as it is.
TEST(JSONConfigs, AServerPathTheAgentWouldRewriteIsRefused) {
  struct Case {
    std::string server;
    const char* agent;
    const char* sequence;  // nullptr: registered
  } cases[] = {
      {"/opt/${HOME}/ks", "claude", "${"},           {"/opt/{env:HOME}/ks", "opencode", "{env:"},
      {"/opt/{file:x}/ks", "opencode", "{file:"},    {"/opt/$HOME/{env}/ks", "claude", nullptr},
      {"/opt/{env:HOME}/ks", "claude", nullptr},     {"/opt/${HOME}/ks", "opencode", nullptr},
      {"/opt/${HOME}/{env:X}/ks", "codex", nullptr},
  };
  for (const Case& c : cases) {
    test::TempDir home;
    AgentResult r = registerAgent(c.agent, home.path(), c.server, "prod", false);
    if (!c.sequence) {
      EXPECT_FALSE(r.error) << c.server << " for " << c.agent << ": " << r.error.message();
      continue;
    }
    const std::string name = c.agent == std::string("claude") ? "Claude Code" : "OpenCode";
    EXPECT_EQ(r.error.message(), "register " + name + ": the server path " + c.server + " holds \"" + c.sequence +
                                     "\", which " + name +
                                     " replaces in its configuration; put the server at a path without it");
    EXPECT_EQ(r.report.configPath, agentConfigPath(c.agent, home.path()));
    EXPECT_TRUE(fs::is_empty(home.path())) << c.server;
  }
}

// OpenCode merges its own opencode.jsonc (comments and trailing commas
// allowed) over the file ks writes, once it has checked that file on its
// own: an entry of ours there that OpenCode would not start as registered
// makes the inspection say not registered, and one it refuses (and with it
// its whole configuration) an error. `refused` is the reason given for the
// latter.
TEST(OpenCodeConfig, AnEntryInOpenCodesOwnFileDecidesTheInspection) {
  struct Case {
    const char* jsonc;  // nullptr: no such file
    const char* status;
    const char* refused = nullptr;
    // What the message says after the file's name, where it says neither.
    const char* said = nullptr;
  } cases[] = {
      {nullptr, "registered"},
      {"// mine\n{\"theme\": \"x\",}\n", "registered"},
      {"{\"mcp\": {\"other\": {\"type\": \"local\", \"command\": [\"/bin/true\"]},},}", "registered"},
      {"{\"mcp\": {\"kestrova\": {\"enabled\": true /* on */, \"environment\": {\"A\": \"1\"}}}}", "registered"},
      {"{\"mcp\": {\"kestrova\": {\"type\": \"local\", \"command\": [\"/opt/ks/bin/ks\", \"mcp\"], "
       "\"environment\": {\"A\": \"1\"}, \"timeout\": 1000}}}",
       "registered"},
      {"\xEF\xBB\xBF{\"mcp\": {\"kestrova\": {\"enabled\": false}}}", "not_registered", nullptr,
       " switches mcp.kestrova off, so OpenCode starts no kestrova command"},
      {"{\"mcp\": {\"kestrova\": {\"type\": \"local\", \"command\": [\"/other/ks\", \"mcp\"]}}}", "not_registered"},
      {"{\"mcp\": {\"kestrova\": {\"type\": \"local\", \"command\": []}}}", "not_registered"},
      {"{\"mcp\": {\"kestrova\": {\"type\": \"remote\", \"url\": \"http://127.0.0.1:9/mcp\"}}}", "not_registered"},
      {"{\"mcp\": {\"kestrova\": {\"type\": \"local\", \"command\": [\"/opt/ks/bin/ks\", \"mcp\"], "
       "\"url\": \"http://127.0.0.1:9/mcp\"}}}",
       "registered"},
      // What OpenCode refuses, and with it every file it reads.
      {"{\"mcp\": {\"kestrova\": {\"environment\": {\"A\": \"1\"}}}}", "error",
       "it has neither \"type\": \"local\" with a \"command\", \"type\": \"remote\" with a \"url\", nor \"enabled\""},
      {"{\"mcp\": {\"kestrova\": {\"timeout\": 1000 /* longer */}}}", "error",
       "it has neither \"type\": \"local\" with a \"command\", \"type\": \"remote\" with a \"url\", nor \"enabled\""},
      {"{\"mcp\": {\"kestrova\": {}}}", "error",
       "it has neither \"type\": \"local\" with a \"command\", \"type\": \"remote\" with a \"url\", nor \"enabled\""},
      {"{\"mcp\": {\"kestrova\": {\"type\": \"local\", \"url\": \"http://127.0.0.1:9/mcp\"}}}", "error",
       "it has no \"command\""},
      {"{\"mcp\": {\"kestrova\": {\"type\": \"local\", \"command\": [\"/opt/ks/bin/ks\", \"mcp\"], \"timeout\": 0}}}",
       "error", "its \"timeout\" is not a whole number above 0"},
      {"{\"mcp\": {\"kestrova\": {\"type\": \"local\", \"command\": \"/opt/ks/bin/ks\"}}}", "error",
       "its \"command\" is not a list of texts"},
      {"{\"mcp\": {\"kestrova\": {\"type\": \"remote\"}}}", "error", "it has no \"url\""},
      {"{\"mcp\": {\"kestrova\": {\"enabled\": \"yes\"}}}", "error", "its \"enabled\" is not true or false"},
      {"{\"mcp\": {\"kestrova\": \"off\"}}", "error", "it is not an object"},
      {"{\"mcp\": \"off\"}", "error", nullptr,
       " sets an \"mcp\" that is not an object, and OpenCode then reads none of its configuration; \"mcp\" there "
       "holds an object of servers by name"},
      {"{\"mcp\": []}", "error", nullptr,
       " sets an \"mcp\" that is not an object, and OpenCode then reads none of its configuration; \"mcp\" there "
       "holds an object of servers by name"},
      {"{\"mcp\": {\"kestrova\": ", "error"},
  };
  for (const Case& c : cases) {
    test::TempDir home;
    ASSERT_FALSE(registerOpenCode(home.path(), kServer, "prod").error);
    const std::string own = home.file(".config/opencode/opencode.jsonc");
    if (c.jsonc) home.write(".config/opencode/opencode.jsonc", c.jsonc);
    const AgentReport rep = inspectOpenCode(home.path(), kServer, "prod");
    EXPECT_EQ(rep.status, c.status) << (c.jsonc ? c.jsonc : "none");
    EXPECT_EQ(rep.registered, rep.status == std::string("registered"));
    if (c.said) {
      EXPECT_EQ(rep.message, own + c.said) << c.jsonc;
    } else if (c.refused) {
      EXPECT_EQ(rep.message, own + " sets an mcp.kestrova that OpenCode refuses (" + c.refused +
                                 "), and OpenCode then reads none of its configuration; an entry there holds "
                                 "\"type\": \"local\" with a \"command\" list, \"type\": \"remote\" with a "
                                 "\"url\", or \"enabled\": true or false alone")
          << c.jsonc;
    } else if (rep.status == std::string("not_registered")) {
      EXPECT_EQ(rep.message,
                own + " sets another mcp.kestrova, which OpenCode reads over " + openCodeConfigPath(home.path()));
    }
    if (rep.status == std::string("error") && !c.said && !c.refused) {
      EXPECT_EQ(rep.message.rfind("parse JSON config " + own + ": ", 0), 0u) << rep.message;
    }
    // ks never writes OpenCode's own file.
    ASSERT_FALSE(unregisterAgent("opencode", home.path()).error);
    if (c.jsonc) {
      EXPECT_EQ(test::readFile(own), c.jsonc);
    }
  }
}


// The file with `entry` as the kestrova of Claude Code's local scope for the
// project `key`.
void setLocalEntry(const std::string& path, const std::string& key, const std::string& entry) {
  json::Value doc = parsed(path);
  Result<json::Value> e = json::parse(entry);
  ASSERT_TRUE(e.ok()) << entry;
  json::Value servers = json::Value::object().set("kestrova", *e);
  json::Value projects = json::Value::object().set(key, json::Value::object().set("mcpServers", servers));
  doc.set("projects", projects);
  Result<std::string> text = json::encode(doc);
  ASSERT_TRUE(text.ok());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(text->data(), 1, text->size(), f);
  std::fclose(f);
}

// Claude Code run in a folder starts the kestrova of that folder's project
// (its local scope, `claude mcp add -s local`) over the user's: one there
// that is not ours makes the inspection from that folder say not registered.
TEST(ClaudeConfig, AnEntryOfTheWorkingFoldersProjectDecidesTheInspection) {
  struct Case {
    const char* entry;
    bool forTheWorkingFolder;
    const char* status;
  } cases[] = {
      {R"({"type": "stdio", "command": "/opt/ks/bin/ks", "args": ["mcp"], "env": {}})", true, "registered"},
      {R"({"type": "stdio", "command": "/bin/false", "args": ["mcp"], "env": {}})", false, "registered"},
      {R"({"type": "stdio", "command": "/bin/false", "args": ["mcp"], "env": {}})", true, "not_registered"},
      {R"({"type": "stdio", "command": "/opt/ks/bin/ks", "args": ["--profile", "dev", "mcp"]})", true,
       "not_registered"},
      {R"({"type": "http", "url": "http://127.0.0.1:9/mcp"})", true, "not_registered"},
  };
  for (const Case& c : cases) {
    test::TempDir home;
    const std::string folder = home.file("proj");
    fs::create_directories(folder);
    ASSERT_FALSE(registerClaude(home.path(), kServer, "prod").error);
    const std::string path = claudeConfigPath(home.path());
    setLocalEntry(path, c.forTheWorkingFolder ? folder : home.file("other"), c.entry);
    const AgentReport rep = inspectClaude(home.path(), kServer, "prod", folder);
    EXPECT_EQ(rep.status, c.status) << c.entry;
    EXPECT_EQ(rep.registered, rep.status == std::string("registered")) << c.entry;
    EXPECT_EQ(claudeLocalOverride(home.path(), folder, kServer, "prod"), rep.registered ? "" : folder) << c.entry;
    if (!rep.registered) {
      EXPECT_EQ(rep.message, path + " sets another projects." + folder +
                                 ".mcpServers.kestrova, which Claude Code reads over mcpServers.kestrova in " + folder);
    }
    // Without a working folder only the user's entry counts.
    EXPECT_TRUE(inspectClaude(home.path(), kServer, "prod").registered) << c.entry;
  }
}

// Claude Code keeps a folder's settings under the folder holding the nearest
// `.git` above it (a folder or a file), links resolved; a linked work tree's
// under its main repository (a bare one's own folder), a submodule's or a
// broken link's under its own folder.
TEST(ClaudeConfig, TheProjectKeyIsTheWorkTreeAboveTheFolder) {
  test::TempDir t;
  const auto folder = [&](const std::string& rel) {
    fs::create_directories(t.file(rel));
    return t.file(rel);
  };
  folder("plain/sub");
  fs::create_directory_symlink(t.file("plain/sub"), t.file("link"));
  folder("repo/.git");
  folder("repo/a/b");
  folder("repo/inner/.git");
  folder("repo/inner/c");
  t.write("repo/.git/worktrees/w/commondir", "../..\n");
  t.write("w/.git", "gitdir: " + t.file("repo/.git/worktrees/w") + "\n");
  folder("w/d");
  t.write("bare.git/worktrees/w2/commondir", "../..\n");
  t.write("w2/.git", "gitdir: ../bare.git/worktrees/w2\n");
  folder("sm/.git/modules/m");
  t.write("sm/m/.git", "gitdir: ../.git/modules/m\n");
  t.write("broken/.git", "gitdir: /nonexistent/worktrees/x\n");
  folder("broken/e");
  const std::pair<std::string, std::string> cases[] = {
      {"plain/sub", "plain/sub"},     {"link", "plain/sub"}, {"repo", "repo"},   {"repo/a/b", "repo"},
      {"repo/inner/c", "repo/inner"}, {"w/d", "repo"},       {"w2", "bare.git"}, {"sm/m", "sm/m"},
      {"broken/e", "broken"},
  };
  for (const auto& [cwd, key] : cases) EXPECT_EQ(claudeProjectKey(t.file(cwd)), t.file(key)) << cwd;
}

// What an entry starts, made absolute as the agent makes it: from the
// entry's folder or the working folder, a bare name looked up on the PATH
// the entry sets; a path that names a folder keeps its "/" and so is never
// taken for the program it cleans to.
TEST(ProgramOf, PathsAreMadeAbsoluteFromTheFolderTheAgentStartsIn) {
  test::TempDir t;
  const std::string bin = t.write("bin/ks", "#!/bin/sh\n");
  ::chmod(bin.c_str(), 0755);
  const Env env = Env::fromMap({{"PATH", "/nowhere"}}, t.file("work"));
  struct Case {
    const char* command;
    std::optional<std::string> cwd, path;
    std::string want;
  } cases[] = {
      {"/a//b/../ks", {}, {}, "/a/ks"},
      {"../bin/ks", {}, {}, bin},
      {"./ks", std::string("../bin"), {}, bin},
      {"x/ks", std::string("/e"), {}, "/e/x/ks"},
      {"../bin/ks/", {}, {}, bin + "/"},
      {"../bin/ks/.", {}, {}, bin + "/"},
      {"/..", {}, {}, "/"},
      {"ks", {}, t.file("bin"), bin},
      {"ks", {}, std::string("/nowhere::../bin"), bin},
      {"ks", {}, {}, ""},
  };
  for (const auto& c : cases) {
    RawEntry e;
    e.command = c.command;
    e.cwd = c.cwd;
    e.path = c.path;
    EXPECT_EQ(programOf("codex", e, "", env), c.want) << c.command;
  }
}
}  // namespace
}  // namespace ks::mcplifecycle
