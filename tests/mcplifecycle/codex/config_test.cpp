#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcplifecycle/agent_config.h"
#include "python.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

const std::string kServer = "/opt/ks/bin/ks";

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A real TOML reader must accept every file we write.
void expectValidTOML(const std::string& path) {
  std::string cmd =
      "'" + test::python() + "' -c 'import tomllib,sys; tomllib.load(open(sys.argv[1],\"rb\"))' '" + path + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << test::readFile(path);
}

std::string blockFor(const std::string& server, const std::string& profile) {
  return codexBlock(server, serverArgsFor(profile));
}

const std::string kBegin = "# BEGIN Kestrova design-time-agent MCP\n";
const std::string kEnd = "# END Kestrova design-time-agent MCP\n";

TEST(CodexBlock, LinesAndEscapes) {
  EXPECT_EQ(blockFor("/a/ks", "prod"),
            "# BEGIN Kestrova design-time-agent MCP\n"
            "[mcp_servers.kestrova]\n"
            "command = \"/a/ks\"\n"
            "args = [\"mcp\"]\n"
            "enabled = true\n"
            "startup_timeout_sec = 90\n"
            "# END Kestrova design-time-agent MCP\n");
  EXPECT_EQ(codexArgsLine(serverArgsFor("dev")), "args = [\"--profile\", \"dev\", \"mcp\"]");
  EXPECT_EQ(tomlString("a\"b\\c<&>\n"), "\"a\\\"b\\\\c\\u003c\\u0026\\u003e\\n\"");
}

TEST(CodexRegister, FreshHomeCreatesPrivateFileWithoutBackup) {
  test::TempDir home;
  AgentResult r = registerCodex(home.path(), kServer, "prod", false);
  ASSERT_FALSE(r.error) << r.error.message();
  const std::string path = codexConfigPath(home.path());
  EXPECT_EQ(r.report.status, "registered");
  EXPECT_TRUE(r.report.registered);
  EXPECT_EQ(r.report.configPath, path);
  EXPECT_EQ(test::readFile(path), blockFor(kServer, "prod"));
  EXPECT_EQ(modeOf(home.file(".codex")), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_FALSE(fs::exists(path + ".ks-backup"));
  EXPECT_TRUE(inspectCodex(home.path(), kServer, "prod").registered);
  EXPECT_EQ(inspectCodex(home.path(), kServer, "dev").status, "not_registered");

  // Re-registering a file that holds only the block: one empty line, then the block, and stable.
  ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
  EXPECT_EQ(test::readFile(path), "\n" + blockFor(kServer, "prod"));
  ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
  EXPECT_EQ(test::readFile(path), "\n" + blockFor(kServer, "prod"));
  EXPECT_EQ(test::readFile(path + ".ks-backup"), blockFor(kServer, "prod"));
  expectValidTOML(path);
}

TEST(CodexRegister, KeepsOtherServersCommentsAndMovesTheBlockToTheEnd) {
  test::TempDir home;
  const std::string head = "# my settings\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"other\" # keep me\n";
  const std::string tail = "[profiles.fast]\nmodel = \"mini\"\n";
  // The user edited the block by hand: an old path and an extra key.
  const std::string edited =
      "# BEGIN Kestrova design-time-agent MCP\n[mcp_servers.kestrova]\ncommand = \"/old/ks\"\nargs = [\"mcp\"]\n"
      "env = { A = \"1\" }\n# END Kestrova design-time-agent MCP\n";
  const std::string original = head + "\n" + edited + "\n" + tail;
  const std::string path = home.write(".codex/config.toml", original);
  ::chmod(path.c_str(), 0644);

  EXPECT_EQ(inspectCodex(home.path(), kServer, "dev").status, "not_registered");
  AgentResult r = registerCodex(home.path(), kServer, "dev", false);
  ASSERT_FALSE(r.error) << r.error.message();
  // The old block goes with the blank lines that framed it, but for one that
  // keeps the user's tables apart.
  const std::string want = head + "\n" + tail + "\n" + blockFor(kServer, "dev");
  EXPECT_EQ(test::readFile(path), want);
  EXPECT_EQ(modeOf(path), 0644u);  // the user's mode survives the atomic replace
  EXPECT_EQ(test::readFile(path + ".ks-backup"), original);
  EXPECT_TRUE(inspectCodex(home.path(), kServer, "dev").registered);
  expectValidTOML(path);

  // The backup is written once: a later change leaves it alone.
  ASSERT_FALSE(registerCodex(home.path(), "/new/ks", "prod", false).error);
  EXPECT_EQ(test::readFile(path + ".ks-backup"), original);

  AgentResult u = unregisterCodex(home.path());
  ASSERT_FALSE(u.error) << u.error.message();
  EXPECT_EQ(u.report.status, "unregistered");
  EXPECT_EQ(test::readFile(path), head + "\n" + tail);
  EXPECT_EQ(unregisterCodex(home.path()).report.status, "not_managed");
}

// Every marker pair is a block: inspecting the file finds ours in any of them
// (`found`), unregistering removes them all (`left`; empty when there is none
// to remove), registering removes them all and adds one block at the end. The
// line before each keeps its own line end, and one blank line stays where the
// user's lines go on after it; the user's CR LF lines stay and the block is
// written with line feeds. A registration taken out again gives back the
// user's bytes.
TEST(CodexRegister, EveryOldBlockGoesAndTheLinesAroundItKeepTheirLineEnds) {
  const std::string b = blockFor(kServer, "prod");
  const std::string noLineEnd = b.substr(0, b.size() - 1), noEnd = kEnd.substr(0, kEnd.size() - 1);
  struct Case {
    const char* name;
    std::string original;
    bool found;
    std::string left, registered, unregistered;
  } cases[] = {
      {"ends with a line", "model = \"o3\"\r\n[mcp_servers.other]\r\ncommand = \"x\"\r\n", false, "",
       "model = \"o3\"\r\n[mcp_servers.other]\r\ncommand = \"x\"\r\n\n" + b,
       "model = \"o3\"\r\n[mcp_servers.other]\r\ncommand = \"x\"\r\n"},
      // A file without a final line end: the block's last line has none either, and none comes back.
      {"no final line end", "a = 1\r\nb = 2", false, "", "a = 1\r\nb = 2\n\n" + noLineEnd, "a = 1\r\nb = 2"},
      // Empty lines that end the file go with the block.
      {"empty lines at the end", "a = 1\n\n\n", false, "", "a = 1\n\n\n\n" + b, "a = 1\n"},
      {"an old block, no final line end", "a = 1\n\n" + b + "\n[t]\nc = 2", true, "a = 1\n\n[t]\nc = 2",
       "a = 1\n\n[t]\nc = 2\n\n" + noLineEnd, "a = 1\n\n[t]\nc = 2"},
      {"the user's lines in a block that ends the file", "a = 1\n\n" + kBegin + "[mcp_servers.other]\nx = 1\n" + noEnd,
       false, "a = 1\n\n[mcp_servers.other]\nx = 1", "a = 1\n\n[mcp_servers.other]\nx = 1\n\n" + noLineEnd,
       "a = 1\n\n[mcp_servers.other]\nx = 1"},
      {"old block in the middle", "a = 1\r\n\r\n" + b + "\r\n[t]\r\nb = 2\r\n", true, "a = 1\r\n\r\n[t]\r\nb = 2\r\n",
       "a = 1\r\n\r\n[t]\r\nb = 2\r\n\n" + b, "a = 1\r\n\r\n[t]\r\nb = 2\r\n"},
      {"a block between the user's lines, no blank line", "a = 1\r\n" + b + "[t]\r\n", true, "a = 1\r\n[t]\r\n",
       "a = 1\r\n[t]\r\n\n" + b, "a = 1\r\n[t]\r\n"},
      {"two marker pairs", kBegin + kEnd + kBegin + kEnd, false, "\n", "\n" + b, "\n"},
      {"an empty pair before the block", kBegin + kEnd + "a = 1\n" + b, true, "\na = 1\n", "\na = 1\n\n" + b,
       "\na = 1\n"},
      // Codex refuses the two tables; what is left without them reads.
      {"two old blocks", b + "a = 1\n" + b, true, "\na = 1\n", "\na = 1\n\n" + b, "\na = 1\n"},
      // What Codex's `mcp remove kestrova` leaves of a block its `mcp add` rewrote.
      {"the end marker codex mcp remove leaves", "model = \"o3\"\n" + kEnd, false, "",
       "model = \"o3\"\n" + kEnd + "\n" + b, "model = \"o3\"\n" + kEnd},
      {"a stray begin marker before the block", "a = 1\n" + kBegin + "[profiles.p]\n\n" + b, true,
       "a = 1\n" + kBegin + "[profiles.p]\n", "a = 1\n" + kBegin + "[profiles.p]\n\n" + b,
       "a = 1\n" + kBegin + "[profiles.p]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", c.original);
    EXPECT_EQ(inspectCodex(home.path(), kServer, "prod").registered, c.found);
    AgentResult u = unregisterCodex(home.path());
    ASSERT_FALSE(u.error) << u.error.message();
    EXPECT_EQ(u.report.status, c.left.empty() ? "not_managed" : "unregistered");
    EXPECT_EQ(test::readFile(path), c.left.empty() ? c.original : c.left);

    home.write(".codex/config.toml", c.original);
    AgentResult r = registerCodex(home.path(), kServer, "prod", false);
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(test::readFile(path), c.registered);
    EXPECT_TRUE(inspectCodex(home.path(), kServer, "prod").registered);
    expectValidTOML(path);
    ASSERT_FALSE(unregisterCodex(home.path()).error);
    EXPECT_EQ(test::readFile(path), c.unregistered);
  }
}

TEST(CodexRegister, HandWrittenTableIsAConflictAndNothingIsWritten) {
  const std::string table = "[mcp_servers.kestrova]\ncommand = \"/mine/ks\"\n";
  // The file name is given only where a managed block is there as well.
  struct Case {
    const char* name;
    std::string content;
    bool namesFile;
  } cases[] = {
      {"table only", "model = \"o3\"\n  " + table, false},
      {"table beside a managed block", table + "\n" + blockFor(kServer, "prod"), true},
      {"begin marker without end", kBegin + table, false},
      // Codex's `mcp add kestrova --env X=1 -- ...` over the block: the begin marker is gone.
      {"codex mcp add over the block",
       "model = \"o3\"\n\n" + table + "args = [\"mcp\"]\n\n[mcp_servers.kestrova.env]\nX = \"1\"\n" + kEnd, false},
      {"quoted name", "[mcp_servers.\"kestrova\"]\ncommand = \"/mine/ks\"\n", false},
      {"literal name", "[mcp_servers.'kestrova']\ncommand = \"/mine/ks\"\n", false},
      {"escaped name", "[\"mcp_servers\".\"kes\\u0074rova\"]\n", false},
      {"spaced header", "[ mcp_servers . kestrova ]\ncommand = \"/mine/ks\"\n", false},
      {"header with a comment", "[mcp_servers.kestrova] # mine\ncommand = \"/mine/ks\"\n", false},
      {"array of tables", "[[mcp_servers.kestrova]]\ncommand = \"/mine/ks\"\n", false},
      {"inline table under mcp_servers",
       "[mcp_servers]\nother = { command = \"o\" }\nkestrova = { command = \"/mine/ks\" }\n", false},
      {"dotted key under mcp_servers", "[mcp_servers]\nkestrova.command = \"/mine/ks\"\n", false},
      {"dotted key at the top", "mcp_servers.kestrova.command = \"/mine/ks\"\n", false},
      {"nested inline tables", "mcp_servers = { kestrova = { command = \"/mine/ks\" } }\n", false},
      {"after a multi-line array", "a = [\n  1, # one\n  [2, 3],\n]\n[mcp_servers.kestrova]\n", false},
      {"quoted name beside a managed block", blockFor(kServer, "prod") + "[mcp_servers . \"kestrova\"]\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", c.content);
    AgentResult r = registerCodex(home.path(), kServer, "prod", true);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.message(), "codex MCP server \"kestrova\" already exists outside the managed block" +
                                     (c.namesFile ? " in " + path : std::string()) +
                                     "; remove or rename that table before registering Kestrova");
    EXPECT_EQ(r.report.status, "");
    EXPECT_EQ(r.report.configPath, path);
    EXPECT_EQ(test::readFile(path), c.content);
    EXPECT_FALSE(fs::exists(path + ".ks-backup"));
  }
  test::TempDir home;
  home.write(".codex/config.toml", table);
  AgentReport mine = inspectCodex(home.path(), "/mine/ks", "prod");
  EXPECT_EQ(mine.status, "not_registered");
  EXPECT_EQ(mine.message, "Codex mcp_servers.kestrova starts /mine/ks, not /mine/ks mcp");
  // The very command expected, in a table ks does not manage, is not said
  // to start something else.
  home.write(".codex/config.toml", table + "args = [\"mcp\"]\n");
  mine = inspectCodex(home.path(), "/mine/ks", "prod");
  EXPECT_EQ(mine.status, "not_registered");
  EXPECT_EQ(mine.message, "missing managed Codex MCP table or server path");
  home.write(".codex/config.toml", table);
  AgentResult u = unregisterCodex(home.path());
  EXPECT_EQ(u.report.status, "not_managed");
  EXPECT_EQ(u.report.message, "no managed Kestrova block found");
}

// Marker and table text inside the user's strings and comments, and a marker
// without its pair, is their text: it stays, and the block is added after it.
TEST(CodexRegister, MarkersAndTablesInsideStringsAreTheUsersText) {
  const std::string fake = kBegin + "[mcp_servers.kestrova]\n" + kEnd;
  const std::string cases[] = {
      "note = \"\"\"\n" + fake + "\"\"\"\n",
      "note = '''\n" + fake + "'''\n",
      // An escaped quote inside, and quotes of the text right before the close.
      "note = \"\"\"\n\\\"\"\"\n" + fake + "\"\"\"\"\"\n",
      "note = '''\n" + fake + "''''\n",
      "a = \"[mcp_servers.kestrova]\"\nb = '# BEGIN Kestrova design-time-agent MCP'\n",
      "# [mcp_servers.kestrova]\n[other]\nkestrova = 1\n",
      "[mcp_servers]\nother = { command = \"o\", args = [\"kestrova\"] }\n",
      "# caf\u00e9\n\"\u0411\" = '''\n\u00e9'''\n",
      "note = \"\"\"\\\n  \u0411\u00e9\"\"\"\n",  // a line-ending backslash before letters beyond ASCII
      // A marker that is not one of a pair is the user's comment.
      "model = \"o3\"\n" + kBegin + "[profiles.p]\nmodel = \"o4\"\n",
      kEnd + "a = 1\n" + kBegin + "[profiles.p]\n",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", content);
    EXPECT_EQ(inspectCodex(home.path(), kServer, "prod").status, "not_registered");
    EXPECT_EQ(unregisterCodex(home.path()).report.status, "not_managed");
    AgentResult r = registerCodex(home.path(), kServer, "prod", false);
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(test::readFile(path), content + "\n" + blockFor(kServer, "prod"));
    expectValidTOML(path);
    EXPECT_TRUE(inspectCodex(home.path(), kServer, "prod").registered);
    ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
    EXPECT_EQ(test::readFile(path), content + "\n" + blockFor(kServer, "prod"));
    ASSERT_FALSE(unregisterCodex(home.path()).error);
    EXPECT_EQ(test::readFile(path), content);
  }
}

// What would not read back as TOML holding the block's table once, or what
// unregistering would leave that does not read as TOML, is refused before
// anything is written.
TEST(CodexRegister, ResultThatWouldNotParseIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::string content;
    bool parseFault;    // the file as it is is no TOML
    std::string error;  // the text after the file's name
    bool unregister = false;
  } cases[] = {
      {"ends inside a multi-line string", "note = \"\"\"\nunfinished\n", true,
       ": Error while parsing string: encountered end-of-file at line 2, column 12"},
      {"ends inside a literal string", "a = 1\nnote = '''\n" + kBegin, true,
       ": Error while parsing literal string: encountered end-of-file at line 3, column 40"},
      {"not TOML", "a = = 1\n", true,
       ": Error while parsing value: could not determine value type at line 1, column 5"},
      {"a letter beyond ASCII outside a string", "# caf\u00e9\na = [ \"\u00e9\",\n  \u00e9 ]\n", true,
       ": Error while parsing value: could not determine value type at line 3, column 3"},
      {"mcp_servers is a value", "mcp_servers = 1\n", false,
       " cannot take the managed block: Error while parsing table header: cannot redefine existing integer "
       "'mcp_servers.kestrova' as table"},
      {"mcp_servers is an inline table", "mcp_servers = { other = { command = \"o\" } }\n", false,
       " cannot take the managed block: Error while parsing table header: cannot insert 'mcp_servers.kestrova' "
       "into existing inline table"},
      {"mcp_servers is an array of tables", "[[mcp_servers]]\nname = \"o\"\n", false,
       " cannot take the managed block: mcp_servers.kestrova does not read back as the block's table"},
      // Nested markers: once the inner pair goes, the outer markers would pair
      // around the user's lines.
      {"markers inside one another", kBegin + "[profiles.p]\n" + kBegin + kEnd + kEnd, false,
       " has Kestrova marker comments inside one another; remove the stray ones before registering Kestrova"},
      {"unregistering: markers inside one another", kBegin + "[profiles.p]\n" + kBegin + kEnd + kEnd, false,
       " has Kestrova marker comments inside one another; remove the stray ones before unregistering Kestrova", true},
      {"unregistering: our table opens an array", kBegin + "[mcp_servers.kestrova]\nx = [\n" + kEnd + "  1,\n]\n",
       false, " would not parse without the managed block: Error while parsing key-value pair: expected '=', saw ','",
       true},
      {"unregistering: the rest is no TOML", blockFor(kServer, "prod") + "a = = 1\n", true,
       ": Error while parsing value: could not determine value type at line 8, column 5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", c.content);
    AgentResult r = c.unregister ? unregisterCodex(home.path()) : registerCodex(home.path(), kServer, "prod", false);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.message(), (c.parseFault ? "parse codex config " : "codex config ") + path + c.error);
    EXPECT_EQ(r.report.status, "");
    EXPECT_EQ(r.report.configPath, path);
    EXPECT_EQ(test::readFile(path), c.content);
    EXPECT_FALSE(fs::exists(path + ".ks-backup"));
  }
}

// Codex writes the tables it adds (`codex mcp add`, the trust of a project)
// after the file's last table, which puts them before our end marker when
// our block ends the file. Those lines are the user's: registering again
// moves them out of the block, and unregistering leaves them in place.
TEST(CodexRegister, TablesCodexAddsInsideTheBlockStayTheUsers) {
  const std::string b = blockFor(kServer, "prod");
  const std::string upToTimeout = b.substr(0, b.size() - kEnd.size());
  struct Case {
    const char* name;
    std::string added;  // what Codex put before our end marker
  } cases[] = {
      {"codex mcp add", "\n[mcp_servers.foo]\ncommand = \"/bin/echo\"\nargs = [\"hi\"]\n"},
      {"a trusted project", "\n[projects.\"/some/path\"]\ntrust_level = \"trusted\"\n"},
      {"both, with a comment",
       "\n# mine\n[mcp_servers.foo]\ncommand = \"/bin/echo\"\n\n[projects.\"/p\"]\n"
       "trust_level = \"trusted\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = codexConfigPath(home.path());
    ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
    ASSERT_EQ(test::readFile(path), b);
    // The file as Codex leaves it, byte for byte.
    home.write(".codex/config.toml", upToTimeout + c.added + kEnd);
    const std::string theirs = c.added.substr(1);

    EXPECT_TRUE(inspectCodex(home.path(), kServer, "prod").registered);
    for (int i = 0; i < 2; ++i) {
      AgentResult r = registerCodex(home.path(), kServer, "prod", false);
      ASSERT_FALSE(r.error) << r.error.message();
      EXPECT_EQ(test::readFile(path), theirs + "\n" + b);
      expectValidTOML(path);
    }
    AgentResult u = unregisterCodex(home.path());
    ASSERT_FALSE(u.error) << u.error.message();
    EXPECT_EQ(test::readFile(path), theirs);
    expectValidTOML(path);

    // Uninstalling the file as Codex left it keeps the table there too.
    home.write(".codex/config.toml", "model = \"o3\"\n\n" + upToTimeout + c.added + kEnd + "\n[t]\n");
    ASSERT_FALSE(unregisterCodex(home.path()).error);
    EXPECT_EQ(test::readFile(path), "model = \"o3\"\n\n" + theirs + "\n[t]\n");
  }
}

// Only the marker lines and our table leave a block; what else stood between
// the markers takes the block's place, in its order. The tables below ours
// there are what the user set on our server: a registration carries them
// into its block (`below`), an unregistration takes them with the rest.
TEST(CodexRegister, TheUsersLinesInsideABlockKeepTheirPlace) {
  const std::string env = "[mcp_servers.kestrova.env]\nA = \"1\"\n";
  const std::string ours = "[mcp_servers.kestrova]\ncommand = \"/old\"\n" + env;
  struct Case {
    const char* name;
    std::string original, unregistered, below;
  } cases[] = {
      {"before and after our table", "a = 1\n" + kBegin + "# note\n\n" + ours + "[x]\ny = 2\n" + kEnd + "[z]\n",
       "a = 1\n\n# note\n\n[x]\ny = 2\n\n[z]\n", env},
      {"a table between two of ours",
       kBegin + "[mcp_servers.kestrova]\n[p]\nq = 1\n[mcp_servers.kestrova.env]\n" + kEnd, "[p]\nq = 1\n",
       "[mcp_servers.kestrova.env]\n"},
      {"a multi-line string holding a header",
       kBegin + "[mcp_servers.kestrova]\n[n]\ns = '''\n[mcp_servers.kestrova]\n'''\n" + kEnd,
       "[n]\ns = '''\n[mcp_servers.kestrova]\n'''\n", ""},
      {"CR LF lines", "a = 1\r\n" + kBegin + "[mcp_servers.kestrova]\r\n\r\n[p]\r\nq = 1\r\n" + kEnd + "[z]\r\n",
       "a = 1\r\n\r\n[p]\r\nq = 1\r\n\r\n[z]\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", c.original);
    AgentResult u = unregisterCodex(home.path());
    ASSERT_FALSE(u.error) << u.error.message();
    EXPECT_EQ(test::readFile(path), c.unregistered);
    expectValidTOML(path);

    home.write(".codex/config.toml", c.original);
    ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
    const std::string b = codexBlock(kServer, {"mcp"}, c.below);
    EXPECT_EQ(test::readFile(path), c.unregistered + "\n" + b);
    expectValidTOML(path);
    // Again, and the same bytes.
    ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
    EXPECT_EQ(test::readFile(path), c.unregistered + "\n" + b);
  }
}

// The variables the user gave our server in its block outlive an update
// (another server path, another profile) and are gone with the block.
TEST(CodexRegister, TheUsersVariablesInTheBlockOutliveAnUpdate) {
  test::TempDir home;
  const std::string path = codexConfigPath(home.path());
  ASSERT_FALSE(registerCodex(home.path(), "/old/ks", "prod", false).error);
  const std::string b = test::readFile(path);
  const std::string env = "\n[mcp_servers.kestrova.env]\nHTTPS_PROXY = \"http://proxy:3128\"\nKS_PROFILE = \"dev\"\n";
  home.write(".codex/config.toml", "[tools]\r\nweb = true\r\n\n" + b.substr(0, b.size() - kEnd.size()) + env + kEnd);
  ASSERT_FALSE(registerCodex(home.path(), kServer, "dev", false).error);
  EXPECT_EQ(test::readFile(path),
            "[tools]\r\nweb = true\r\n\n" + codexBlock(kServer, {"--profile", "dev", "mcp"}, env.substr(1)));
  EXPECT_TRUE(inspectCodex(home.path(), kServer, "dev").registered);
  expectValidTOML(path);
  ASSERT_FALSE(unregisterCodex(home.path()).error);
  EXPECT_EQ(test::readFile(path), "[tools]\r\nweb = true\r\n");
}

// A marker opens its line; the same words later in a line are the user's
// comment and no marker.
TEST(CodexRegister, MarkerWordsInsideALineAreTheUsersComment) {
  const std::string note =
      "# ks manages the lines between # BEGIN Kestrova design-time-agent MCP and # END Kestrova design-time-agent MCP\n";
  const std::string b = blockFor(kServer, "prod");
  const std::string indented = "  \t" + b.substr(0, b.size() - kEnd.size()) + "\t" + kEnd;
  // A comment that only begins with a marker is the user's too.
  const std::string longer = "# BEGIN Kestrova design-time-agent MCPX\nx = 1\n# END Kestrova design-time-agent MCPX\n";
  const std::string cases[] = {note, "model = \"o3\" " + note, "[p]\n" + note + "x = 1\n", longer};
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", content);
    EXPECT_EQ(unregisterCodex(home.path()).report.status, "not_managed");
    ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
    EXPECT_EQ(test::readFile(path), content + "\n" + b);
    ASSERT_FALSE(unregisterCodex(home.path()).error);
    EXPECT_EQ(test::readFile(path), content);
  }
  // White space may stand before a marker; the block's lines go whole.
  test::TempDir home;
  const std::string path = home.write(".codex/config.toml", "a = 1\n" + indented + "[z]\n");
  ASSERT_FALSE(unregisterCodex(home.path()).error);
  EXPECT_EQ(test::readFile(path), "a = 1\n[z]\n");
}

// Registering and unregistering keep what the file means: every setting but
// our server's in its table with its value, and no new one. A key after our
// end marker belongs to our table; once the block moved it would join the
// table before. Such a change is refused, naming the line, the file untouched.
TEST(CodexRegister, AChangeOfTheUsersSettingsIsRefusedAndNothingIsWritten) {
  const std::string b = blockFor(kServer, "prod");
  const std::string old = kBegin + "[mcp_servers.kestrova]\ncommand = \"/old/ks\"\nargs = [\"mcp\"]\n" + kEnd;
  struct Case {
    const char* name;
    std::string content;
    std::string registerFault;    // after "codex config <path> cannot take the managed block: "
    std::string unregisterFault;  // after "codex config <path> would not keep its settings without the managed block: "
  } cases[] = {
      {"a key after the end marker", "[profiles.work]\nmodel = \"gpt\"\n" + old + "tool_timeout_sec = 120\n",
       "line 8 would set profiles.work.tool_timeout_sec, which the file does not set now",
       "line 8 would set profiles.work.tool_timeout_sec, which the file does not set now"},
      {"a key after the end marker at the top", old + "model = \"o3\"\n",
       "line 6 would set model, which the file does not set now",
       "line 6 would set model, which the file does not set now"},
      // Of the faults of one line, the first by its text.
      {"keys on one line, a shorter one first", old + "t = { a = { x = 1 }, a-b = 1 }\n",
       "line 6 would set t.a-b, which the file does not set now",
       "line 6 would set t.a-b, which the file does not set now"},
      {"keys on one line, a table first", old + "t = { a_b = 1, a = { x = 1 } }\n",
       "line 6 would set t.a.x, which the file does not set now",
       "line 6 would set t.a.x, which the file does not set now"},
      {"a quoted key after a block in the middle", "[p]\n" + b + "\"a.b\" = 1\n[q]\n",
       "line 9 would set p.\"a.b\", which the file does not set now",
       "line 9 would set p.\"a.b\", which the file does not set now"},
      // The user's key inside the block, before our table, stays where it
      // was, in the table before the block.
      {"a key inside the block before our table keeps its table",
       "[p]\n" + kBegin + "x = 1\n" + b.substr(kBegin.size()), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", c.content);
    AgentResult r = registerCodex(home.path(), kServer, "prod", false);
    AgentResult u = unregisterCodex(home.path());
    if (c.registerFault.empty()) {
      EXPECT_FALSE(r.error) << r.error.message();
      continue;
    }
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.message(), "codex config " + path + " cannot take the managed block: " + c.registerFault);
    ASSERT_TRUE(u.error);
    EXPECT_EQ(u.error.message(),
              "codex config " + path + " would not keep its settings without the managed block: " + c.unregisterFault);
    EXPECT_EQ(r.report.status, "");
    EXPECT_EQ(test::readFile(path), c.content);
    EXPECT_FALSE(fs::exists(path + ".ks-backup"));
  }
}

TEST(RemoveManagedBlocks, Table) {
  const std::string b = blockFor(kServer, "prod");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a = 1\n", "a = 1\n"},
      {b, "\n"},
      {"a = 1\n\n\n" + b + "\n\nb = 2\n", "a = 1\n\nb = 2\n"},
      {"a = 1\n# BEGIN Kestrova design-time-agent MCP\nx = 1\n",
       "a = 1\n# BEGIN Kestrova design-time-agent MCP\nx = 1\n"},
      {"a = 1\r\n\r\n" + b + "\r\nb = 2\r\n", "a = 1\r\n\r\nb = 2\r\n"},
      {"a = 1\r\n" + b + "b = 2\r\n", "a = 1\r\nb = 2\r\n"},
      // An end marker inside a string is no end: the block runs to the real
      // one. A key before our table is the user's.
      {"a = 1\n" + kBegin + "x = '''\n" + kEnd + "'''\n" + kEnd + "b = 2\n",
       "a = 1\n\nx = '''\n" + kEnd + "'''\n\nb = 2\n"},
      {"a = 1\n" + kBegin + "[mcp_servers.kestrova]\nx = '''\n" + kEnd + "'''\n" + kEnd + "b = 2\n", "a = 1\nb = 2\n"},
      {"x = \"\"\"\n" + b + "\"\"\"\n", "x = \"\"\"\n" + b + "\"\"\"\n"},
      {"x = \"# BEGIN Kestrova design-time-agent MCP\"\n" + kEnd,
       "x = \"# BEGIN Kestrova design-time-agent MCP\"\n" + kEnd},
      // A marker counts only as one of a pair: a begin marker whose next marker is an end marker.
      {"a = 1\n" + kBegin + "[profiles.p]\n\n" + b, "a = 1\n" + kBegin + "[profiles.p]\n"},
      {kEnd + kBegin + "a = 1\n", kEnd + kBegin + "a = 1\n"},
      {kEnd + b + kBegin, kEnd + kBegin},
      {kBegin + "a = 1\n" + kBegin + kEnd + "b = 2\n" + kEnd, kBegin + "a = 1\nb = 2\n" + kEnd},
      {kBegin + kEnd + "a = 1\n\n" + kBegin + kEnd + "\nb = 2\n", "\na = 1\n\nb = 2\n"},
      // A marker is alone on its line: with words after it, it is the user's comment.
      {kBegin + "x = 1\n# END Kestrova design-time-agent MCP (keep this line)\r\nb = 2\n",
       kBegin + "x = 1\n# END Kestrova design-time-agent MCP (keep this line)\r\nb = 2\n"},
      {kBegin + "x = 1\n# END Kestrova design-time-agent MCP \t\r\nb = 2\n", "x = 1\n\nb = 2\n"},
      {"a = 1\n" + kBegin + "# END Kestrova design-time-agent MCP # " + kBegin + kEnd + "b = 2\n",
       "a = 1\n\n# END Kestrova design-time-agent MCP # " + kBegin + "\nb = 2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(removeManagedBlocks(c.in), c.out) << c.in;
  EXPECT_TRUE(codexTableExists("x\n \t[mcp_servers.kestrova] \r\n"));
  EXPECT_FALSE(codexTableExists("[mcp_servers.kestrova.env]\n"));
  EXPECT_FALSE(codexTableExists("s = \"\"\"\n[mcp_servers.kestrova]\n\"\"\"\n"));
}

std::string repeated(const std::string& part, size_t n, const std::string& between = "") {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? between : "") + part;
  return out;
}

// A document nested deeper than the reader walks is refused by every command
// that reads it, naming the line, with the file as it was: never a crash of
// the walk (or of the TOML reader's own).
TEST(CodexDepth, ADocumentTooDeepIsRefusedWithTheFileKept) {
  const std::string b = blockFor(kServer, "prod");
  const size_t deep = 40000;
  struct Case {
    const char* name;
    std::string content;
    size_t line;  // 0: read as any other file
  } cases[] = {
      {"a dotted key", repeated("a", deep, ".") + " = 1\n", 1},
      {"a header before a block", "model = \"o3\"\n[" + repeated("a", deep, ".") + "]\nx = 1\n" + b, 2},
      {"a header after a block", b + "[" + repeated("a", deep, ".") + "]\n", 8},
      {"an array of tables", "[[" + repeated("a", deep, ".") + "]]\n" + b, 1},
      {"nested arrays", b + "a = " + repeated("[", deep) + repeated("]", deep) + "\n", 8},
      {"nested inline tables", "a = " + repeated("{b = ", deep) + "1" + repeated("}", deep) + "\n" + b, 1},
      {"a dotted key inside a deep table", "[" + repeated("a", 600, ".") + "]\n" + repeated("b", 401, ".") + " = 1\n",
       2},
      {"arrays and inline tables",
       "[t]\nx = " + repeated("[{a.b.c.d.e.f.g.h.i.j = ", 95) + "1" + repeated("}]", 95) + "\n", 2},
      {"no more than the bound", "[" + repeated("a", 600, ".") + "]\n" + repeated("b", 400, ".") + " = 1\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", c.content);
    AgentResult r = registerCodex(home.path(), kServer, "prod", false);
    if (!c.line) {
      EXPECT_FALSE(r.error) << r.error.message();
      EXPECT_FALSE(unregisterCodex(home.path()).error);
      continue;
    }
    const std::string fault = "codex config " + path + " nests tables and arrays more than 1000 levels deep at line " +
                              std::to_string(c.line) + ", more than ks reads; the file was left as it was";
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.message(), fault);
    AgentResult u = unregisterCodex(home.path());
    ASSERT_TRUE(u.error);
    EXPECT_EQ(u.error.message(), fault);
    AgentReport i = inspectCodex(home.path(), kServer, "prod");
    EXPECT_EQ(i.status, "error");
    EXPECT_EQ(i.message, fault);
    EXPECT_FALSE(i.registered);
    EXPECT_EQ(test::readFile(path), c.content);
    EXPECT_FALSE(fs::exists(path + ".ks-backup"));
    // The checks refuse such a text on their own too.
    CodexRest rest{c.content, {}};
    EXPECT_EQ(checkCodexRemoval(path, "", rest).message(), fault);
    EXPECT_EQ(checkCodexConfig(path, c.content, CodexRest{b, {}}, kServer, {"mcp"}).message(), fault);
  }
}

// Where the file does not read as TOML, a value of ours left open must not
// take the user's tables after it: our table ends at the next line that
// opens with a bracket, and the rest is checked as in any file.
TEST(CodexRegister, InAFileThatDoesNotReadOurTableEndsAtTheNextBracket) {
  const std::string b = blockFor(kServer, "prod");
  const std::string header = "[mcp_servers.kestrova]\ncommand = \"/old\"\n";
  struct Case {
    const char* name;
    std::string original;
    std::string rest;  // what unregistering leaves; registering adds the block after it
  } cases[] = {
      {"an array left open",
       kBegin + header + "args = [\"mcp\",\n\n[projects.\"/home/me/app\"]\ntrust_level = \"trusted\"\n" + kEnd,
       "[projects.\"/home/me/app\"]\ntrust_level = \"trusted\"\n"},
      {"an inline table left open", kBegin + header + "env = { A = \"1\",\n[user]\ntoken = \"keep-me\"\n" + kEnd,
       "[user]\ntoken = \"keep-me\"\n"},
      {"the comment above the next table is its", kBegin + header + "args = [\n\n# mine\n  [t]\nx = 1\n" + kEnd,
       "# mine\n  [t]\nx = 1\n"},
      {"a table below ours is the user's there",
       kBegin + header + "args = [\"mcp\",\n[mcp_servers.kestrova.env]\nA = \"1\"\n" + kEnd + "[z]\n",
       "[mcp_servers.kestrova.env]\nA = \"1\"\n\n[z]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", c.original);
    AgentResult r = registerCodex(home.path(), kServer, "prod", false);
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(test::readFile(path), c.rest + "\n" + b);
    expectValidTOML(path);
    home.write(".codex/config.toml", c.original);
    AgentResult u = unregisterCodex(home.path());
    ASSERT_FALSE(u.error) << u.error.message();
    EXPECT_EQ(u.report.status, "unregistered");
    EXPECT_EQ(test::readFile(path), c.rest);
    EXPECT_EQ(test::readFile(path + ".ks-backup"), c.original);
  }
  // What is left must read: a line of the user's that the open value held
  // is theirs to mend, and nothing is written.
  test::TempDir home;
  const std::string broken = kBegin + header + "args = [\n  [\"x\"],\n" + kEnd;
  const std::string path = home.write(".codex/config.toml", broken);
  AgentResult r = registerCodex(home.path(), kServer, "prod", false);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.message().rfind("parse codex config " + path + ": ", 0), 0u) << r.error.message();
  EXPECT_EQ(test::readFile(path), broken);
}

// A table below ours outside the markers (an environment given the TOML
// way) would leave Codex a server without a command, which it refuses to
// start with: unregistering takes it too, the backup keeps it, and
// registering leaves it where it is.
TEST(CodexUnregister, TablesBelowOursOutsideTheBlockGoWithIt) {
  const std::string b = blockFor(kServer, "prod");
  const std::string old = kBegin + "[mcp_servers.kestrova]\ncommand = \"/old\"\nargs = [\"mcp\"]\n" + kEnd;
  const std::string env = "[mcp_servers.kestrova.env]\nA = \"1\"\n";
  struct Case {
    const char* name;
    std::string original, unregistered;
  } cases[] = {
      {"after the block", old + env, "\n"},
      {"before the block, beside the user's tables",
       "model = \"o3\"\n\n" + env + "\n# about t\n[t]\nx = 1\n" + old + "[z]\n",
       "model = \"o3\"\n\n# about t\n[t]\nx = 1\n[z]\n"},
      {"several, arrays of tables too",
       old + "\n[mcp_servers.kestrova.env]\nA = \"1\"\n[[mcp_servers.\"kestrova\".tools]]\nn = 1\n\n[other]\ny = 2\n",
       "\n[other]\ny = 2\n"},
      {"right before the block", "[p]\n" + env + old, "[p]\n"},
      {"alone, then the block registering added", env + "\n" + old, "\n"},
      {"last, in a file without a final line end", "[p]\nx = 1\n" + old + "\n" + env.substr(0, env.size() - 1),
       "[p]\nx = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", c.original);
    AgentResult u = unregisterCodex(home.path());
    ASSERT_FALSE(u.error) << u.error.message();
    EXPECT_EQ(u.report.status, "unregistered");
    EXPECT_EQ(test::readFile(path), c.unregistered);
    EXPECT_EQ(test::readFile(path + ".ks-backup"), c.original);
    expectValidTOML(path);
    EXPECT_EQ(unregisterCodex(home.path()).report.status, "not_managed");

    home.write(".codex/config.toml", c.original);
    ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
    const std::string registered = test::readFile(path);
    EXPECT_NE(registered.find(env), std::string::npos) << registered;
    expectValidTOML(path);
  }
  // Without a block there is nothing of ours to take; in a file that does
  // not read, no line outside our table goes.
  test::TempDir home;
  const std::string path = home.write(".codex/config.toml", env);
  EXPECT_EQ(unregisterCodex(home.path()).report.status, "not_managed");
  const std::string broken = old + env + "a = [\n";
  home.write(".codex/config.toml", broken);
  AgentResult u = unregisterCodex(home.path());
  ASSERT_TRUE(u.error);
  EXPECT_EQ(u.error.message().rfind("parse codex config " + path + ": ", 0), 0u) << u.error.message();
  EXPECT_EQ(test::readFile(path), broken);
}

// A marker is its text alone on its line, white space either side. A byte
// order mark before the first line stays and is no part of it.
TEST(CodexMarkers, AMarkerIsAWholeLineAfterAnyByteOrderMark) {
  const std::string b = blockFor(kServer, "prod");
  const std::string bom = "\xEF\xBB\xBF";
  {
    test::TempDir home;
    const std::string spaced = "a = 1\n" + kBegin.substr(0, kBegin.size() - 1) + " \t\r\n[mcp_servers.kestrova]\n" +
                               kEnd.substr(0, kEnd.size() - 1) + "  \n[z]\n";
    const std::string path = home.write(".codex/config.toml", spaced);
    ASSERT_FALSE(unregisterCodex(home.path()).error);
    EXPECT_EQ(test::readFile(path), "a = 1\n[z]\n");
  }
  struct Case {
    const char* name;
    std::string original, unregistered;
  } cases[] = {
      {"the block alone", bom + b, bom + "\n"},
      {"the block first", bom + b + "[z]\n", bom + "\n[z]\n"},
      {"the block after the user's lines", bom + "model = \"o3\"\n" + b, bom + "model = \"o3\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", c.original);
    EXPECT_TRUE(inspectCodex(home.path(), kServer, "prod").registered);
    ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
    const std::string registered = test::readFile(path);
    EXPECT_EQ(registered.rfind(bom, 0), 0u);
    EXPECT_EQ(registered.substr(registered.size() - b.size()), b);
    ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
    EXPECT_EQ(test::readFile(path), registered);
    home.write(".codex/config.toml", c.original);
    AgentResult u = unregisterCodex(home.path());
    ASSERT_FALSE(u.error) << u.error.message();
    EXPECT_EQ(u.report.status, "unregistered");
    EXPECT_EQ(test::readFile(path), c.unregistered);
  }
  // An end marker with the user's words after it is their comment, so the
  // table before it is theirs too.
  {
    test::TempDir home;
    const std::string edited =
        kBegin + "[mcp_servers.kestrova]\ncommand = \"/old\"\n# END Kestrova design-time-agent MCP (keep this line)\n";
    const std::string path = home.write(".codex/config.toml", edited);
    EXPECT_EQ(unregisterCodex(home.path()).report.status, "not_managed");
    AgentResult r = registerCodex(home.path(), kServer, "prod", false);
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error.message().find("already exists outside the managed block"), std::string::npos);
    EXPECT_EQ(test::readFile(path), edited);
  }
  // A table of the user's on the first line is seen there too.
  test::TempDir home;
  home.write(".codex/config.toml", bom + "[mcp_servers.kestrova]\ncommand = \"/mine\"\n");
  AgentResult r = registerCodex(home.path(), kServer, "prod", false);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error.message().find("already exists outside the managed block"), std::string::npos);
}

TEST(ConfigFiles, ReadOnlyFileIsRefusedAndKept) {
  test::TempDir home;
  const std::string original = "model = \"o3\"\n";
  const std::string path = home.write(".codex/config.toml", original);
  ::chmod(path.c_str(), 0400);
  AgentResult r = registerCodex(home.path(), kServer, "prod", false);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.message(), "write config " + path + ": Permission denied");
  EXPECT_EQ(test::readFile(path), original);
  EXPECT_EQ(modeOf(path), 0400u);
  EXPECT_FALSE(fs::exists(path + ".ks-backup"));
}

TEST(ConfigFiles, SymlinkedConfigIsWrittenThroughAndStaysALink) {
  test::TempDir home;
  const std::string real = home.write("dotfiles/config.toml", "model = \"o3\"\n");
  fs::create_directories(home.file(".codex"));
  const std::string link = codexConfigPath(home.path());
  fs::create_symlink(real, link);
  ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::readFile(real), "model = \"o3\"\n\n" + blockFor(kServer, "prod"));
}

// The names in a folder.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Nothing is written that could not be read again: a file ks refuses to
// read would keep its entry for good.
TEST(ConfigFiles, AResultLargerThanTheReadLimitIsRefusedWithNothingWritten) {
  const auto tooLarge = [](const std::string& path) {
    return "write config " + path +
           ": the new content would be larger than 64 MiB, more than ks reads back; the file was left as it was";
  };
  // 12 KB of nested lists that two-space indentation makes 72 MB.
  const std::string nested =
      "{\"deep\": " + std::string(6000, '[') + std::string(6000, ']') + ", \"mcpServers\": {}, \"mcp\": {}}\n";
  for (const std::string agent : {"claude", "opencode"}) {
    test::TempDir home;
    const std::string path = agentConfigPath(agent, home.path());
    fs::create_directories(fs::path(path).parent_path());
    home.write(fs::relative(path, home.path()).string(), nested);
    const std::vector<std::string> before = namesIn(fs::path(path).parent_path());
    EXPECT_EQ(registerAgent(agent, home.path(), kServer, "prod", false).error.message(), tooLarge(path)) << agent;
    EXPECT_EQ(unregisterAgent(agent, home.path()).error.message(), tooLarge(path)) << agent;
    EXPECT_EQ(test::readFile(path), nested) << agent;
    EXPECT_EQ(namesIn(fs::path(path).parent_path()), before) << agent;  // no backup, no temporary
  }

  // The Codex file: just below the limit, and the block takes it over.
  test::TempDir home;
  const std::string path = codexConfigPath(home.path());
  const std::string line = "# " + std::string(1021, 'x') + "\n";
  std::string big;
  big.reserve(kMaxConfigBytes);
  while (big.size() + 2 * line.size() < kMaxConfigBytes) big += line;
  big += "# " + std::string(kMaxConfigBytes - 100 - big.size() - 3, 'x') + "\n";
  ASSERT_EQ(big.size(), kMaxConfigBytes - 100);
  home.write(".codex/config.toml", big);
  EXPECT_EQ(registerCodex(home.path(), kServer, "prod", false).error.message(), tooLarge(path));
  EXPECT_TRUE(test::readFile(path) == big);  // (not printed: 64 MiB)
  EXPECT_EQ(namesIn(home.file(".codex")), std::vector<std::string>{"config.toml"});
  // Exactly the limit is still a file ks reads.
  const std::string fits(kMaxConfigBytes, '\n');
  AgentResult atLimit = rewriteAgentFile(
      codexFile(home.path()), [&](const std::string&) -> Result<AgentEdit> { return rewriteTo(fits, "registered"); });
  ASSERT_FALSE(atLimit.error) << "at the limit: " << atLimit.error.message();
  EXPECT_EQ(fs::file_size(path), kMaxConfigBytes);
  EXPECT_TRUE(test::readFile(path + ".ks-backup") == big);
}

// A link to a file not made yet is written through, as one to an existing
// file is: the file is made where the link leads and the link stays. Nothing
// existed, so there is no backup.
TEST(ConfigFiles, ALinkToAFileNotMadeYetGetsTheFileMadeWhereItLeads) {
  struct Case {
    const char* name;
    // Lays the links for the Claude file at `link` in `home`; returns where
    // the file must end up.
    std::string (*lay)(const test::TempDir& home, const std::string& link);
  } cases[] = {
      {"absolute",
       [](const test::TempDir& home, const std::string& link) {
         fs::create_directories(home.file("dotfiles"));
         fs::create_symlink(home.file("dotfiles/claude.json"), link);
         return home.file("dotfiles/claude.json");
       }},
      {"relative to the link's folder",
       [](const test::TempDir& home, const std::string& link) {
         fs::create_directories(home.file("dotfiles"));
         fs::create_symlink("dotfiles/claude.json", link);
         return home.file("dotfiles/claude.json");
       }},
      {"a chain, relative from each link's own folder",
       [](const test::TempDir& home, const std::string& link) {
         fs::create_directories(home.file("a"));
         fs::create_directories(home.file("b"));
         fs::create_symlink("a/first", link);
         fs::create_symlink("../b/second", home.file("a/first"));
         fs::create_symlink(home.file("b/claude.json"), home.file("b/second"));
         return home.file("b/claude.json");
       }},
      {"through a linked folder",
       [](const test::TempDir& home, const std::string& link) {
         fs::create_directories(home.file("real"));
         fs::create_directory_symlink(home.file("real"), home.file("seen"));
         fs::create_symlink("seen/claude.json", link);
         return home.file("real/claude.json");
       }},
  };
  for (const Case& c : cases) {
    test::TempDir home;
    const std::string link = claudeConfigPath(home.path());
    const std::string target = c.lay(home, link);
    AgentResult r = registerClaude(home.path(), kServer, "prod");
    ASSERT_FALSE(r.error) << c.name << ": " << r.error.message();
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << c.name;
    EXPECT_NE(test::readFile(target).find("\"command\": \"/opt/ks/bin/ks\""), std::string::npos) << c.name;
    EXPECT_EQ(modeOf(target), 0600u) << c.name;
    EXPECT_FALSE(fs::exists(link + ".ks-backup")) << c.name;
    EXPECT_FALSE(fs::exists(target + ".ks-backup")) << c.name;
    EXPECT_TRUE(inspectClaude(home.path(), kServer, "prod").registered) << c.name;
    // The next change is a change to an existing file: backed up once.
    ASSERT_FALSE(unregisterJSONServer(claudeFile(home.path()), {"mcpServers"}).error) << c.name;
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    EXPECT_EQ(test::readFile(target), "{\n  \"mcpServers\": {}\n}\n") << c.name;
    EXPECT_NE(test::readFile(link + ".ks-backup").find("kestrova"), std::string::npos) << c.name;
  }
}

TEST(ConfigFiles, ALinkIntoAMissingFolderIsRefusedNamingItWithNothingMade) {
  for (const std::string agent : {"codex", "claude", "opencode"}) {
    test::TempDir home;
    const std::string path = agentConfigPath(agent, home.path());
    fs::create_directories(fs::path(path).parent_path());
    const std::string target = home.file("gone/deeper/config");
    fs::create_symlink(target, path);
    const std::vector<std::string> before = namesIn(fs::path(path).parent_path());
    AgentResult r = registerAgent(agent, home.path(), kServer, "prod", false);
    EXPECT_EQ(r.error.message(), "write config " + path + ": it links to " + target + ", whose folder " +
                                     home.file("gone/deeper") + " does not exist")
        << agent;
    EXPECT_FALSE(fs::exists(home.file("gone"))) << agent;
    EXPECT_EQ(namesIn(fs::path(path).parent_path()), before) << agent;
    EXPECT_TRUE(fs::is_symlink(path)) << agent;
  }
}

TEST(AgentDispatch, UnsupportedAgent) {
  test::TempDir home;
  AgentResult r = registerAgent("vim", home.path(), kServer, "prod", false);
  EXPECT_EQ(r.error.message(), "unsupported agent: vim");
  EXPECT_EQ(r.report.status, "error");
  EXPECT_EQ(r.report.configPath, "");
  EXPECT_EQ(unregisterAgent("Codex", home.path()).error.message(), "unsupported agent: Codex");
  AgentReport i = inspectAgent("vim", home.path(), kServer, "prod");
  EXPECT_EQ(i.status, "error");
  EXPECT_FALSE(i.registered);
  EXPECT_EQ(i.message, "unsupported agent");
  EXPECT_EQ(unregisterAgent("codex", home.path()).report.status, "absent");
  EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace ks::mcplifecycle
