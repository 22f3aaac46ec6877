/*
 * Checks how ks keeps its own block in Codex's `config.toml`, from the text of the block to the
 * files on disk. The file tests lay a starting file in a temporary home, register, inspect or
 * unregister, and compare the text left behind, and where it matters its mode and the `.ks-backup`
 * copy. The expected block comes from blockFor, whose form CodexBlock spells out literally, so the
 * other tests rest on that one. No two tests share a home, but within a test the order counts:
 * later calls work on what earlier ones left.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "mcplifecycle/agent_config.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

const std::string kServer = "/opt/ks/bin/ks";

// The permission bits with setuid, setgid and sticky, the file type masked off: a plain file's
// 0100600 gives 0600. stat follows links, so a link gives its target's mode. If it fails, the
// failure is noted and 0 comes back.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A real TOML reader must accept every file we write.
void expectValidTOML(const std::string& path) {
  // Needs a python3 that has tomllib. A file it cannot parse makes python exit with a status other
  // than 0, and the failure prints the file. The path stands in single quotes, so it must not hold
  // one.
  std::string cmd = "python3 -c 'import tomllib,sys; tomllib.load(open(sys.argv[1],\"rb\"))' '" + path + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << test::readFile(path);
}

std::string blockFor(const std::string& server, const std::string& profile, const std::string& eol = "\n") {
  return codexBlock(server, serverArgsFor(profile), eol);
}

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
  // The same file judged for another profile: dev's args would be --profile dev mcp, and the block
  // holds mcp alone.
  EXPECT_EQ(inspectCodex(home.path(), kServer, "dev").status, "not_registered");

  // Re-registering a file that holds only the block: one empty line, then the block, and stable.
  ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
  // Taking the old block out of a file that holds nothing else leaves one line end, and the new
  // block goes below it. The next pass takes that blank line out with the block and comes to the
  // same text.
  EXPECT_EQ(test::readFile(path), "\n" + blockFor(kServer, "prod"));
  ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
  EXPECT_EQ(test::readFile(path), "\n" + blockFor(kServer, "prod"));
  // The first registration had no file to copy, so the backup is what the second one found.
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

  // Both the command and the args of the edited block differ from those asked for.
  EXPECT_EQ(inspectCodex(home.path(), kServer, "dev").status, "not_registered");
  AgentResult r = registerCodex(home.path(), kServer, "dev", false);
  ASSERT_FALSE(r.error) << r.error.message();
  // The blank lines that framed the old block go with it.
  const std::string want = head + tail + "\n" + blockFor(kServer, "dev");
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
  // The text comes back without the block, but not as `original`: the blank lines that framed the
  // old block are not restored.
  EXPECT_EQ(test::readFile(path), head + tail);
  EXPECT_EQ(unregisterCodex(home.path()).report.status, "not_managed");
}

TEST(CodexRegister, CRLFFileKeepsItsLineEnds) {
  test::TempDir home;
  const std::string original = "model = \"o3\"\r\n[mcp_servers.other]\r\ncommand = \"x\"\r\n";
  const std::string path = home.write(".codex/config.toml", original);
  ASSERT_FALSE(registerCodex(home.path(), kServer, "prod", false).error);
  // The blank line and every line of the block end in \r\n too, so the file does not end up with
  // mixed line ends.
  EXPECT_EQ(test::readFile(path), original + "\r\n" + blockFor(kServer, "prod", "\r\n"));
  EXPECT_TRUE(inspectCodex(home.path(), kServer, "prod").registered);
  expectValidTOML(path);
  ASSERT_FALSE(unregisterCodex(home.path()).error);
  EXPECT_EQ(test::readFile(path), original);
}

// The three cases are a table indented by spaces, a table next to a block of ours, and a begin
// marker with no end, which makes no block and so leaves the table outside one. A second kestrova
// table beside the first would make the file invalid TOML.
TEST(CodexRegister, HandWrittenTableIsAConflictAndNothingIsWritten) {
  const std::string table = "[mcp_servers.kestrova]\ncommand = \"/mine/ks\"\n";
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"table only", "model = \"o3\"\n  " + table},
      {"table beside a managed block", table + "\n" + blockFor(kServer, "prod")},
      {"begin marker without end", "# BEGIN Kestrova design-time-agent MCP\n" + table},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string path = home.write(".codex/config.toml", c.content);
    AgentResult r = registerCodex(home.path(), kServer, "prod", true);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.message(), "codex MCP server \"kestrova\" already exists outside the managed block in " + path +
                                     "; remove or rename that table before registering Kestrova");
    EXPECT_EQ(r.report.status, "");
    EXPECT_EQ(r.report.configPath, path);
    EXPECT_EQ(test::readFile(path), c.content);
    EXPECT_FALSE(fs::exists(path + ".ks-backup"));
  }
  test::TempDir home;
  home.write(".codex/config.toml", table);
  // Asked about the very command the table starts, the inspection still does not call it
  // registered.
  EXPECT_EQ(inspectCodex(home.path(), "/mine/ks", "prod").status, "not_registered");
  AgentResult u = unregisterCodex(home.path());
  EXPECT_EQ(u.report.status, "not_managed");
  EXPECT_EQ(u.report.message, "no managed Kestrova block found");
}

TEST(RemoveManagedBlock, Table) {
  const std::string b = blockFor(kServer, "prod");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"a = 1\n", "a = 1\n"},
      {b, "\n"},
      {"a = 1\n\n\n" + b + "\n\nb = 2\n", "a = 1\nb = 2\n"},
      {"a = 1\n# BEGIN Kestrova design-time-agent MCP\nx = 1\n", "a = 1\n# BEGIN Kestrova design-time-agent MCP\nx = 1\n"},
  };
  // The blank lines on both sides go with the block: two above and two below leave "a = 1" and "b
  // = 2" on neighbouring lines. A begin marker without an end changes nothing, as there is no
  // telling where the block would stop.
  for (const Case& c : cases) EXPECT_EQ(removeManagedBlock(c.in), c.out) << c.in;
  EXPECT_TRUE(codexTableExists("x\n \t[mcp_servers.kestrova] \r\n"));
  // A table below ours in name is another header and does not count, while spaces, tabs and \r
  // around the exact header do not hide it.
  EXPECT_FALSE(codexTableExists("[mcp_servers.kestrova.env]\n"));
}

TEST(ConfigFiles, ReadOnlyFileIsRefusedAndKept) {
  test::TempDir home;
  const std::string original = "model = \"o3\"\n";
  const std::string path = home.write(".codex/config.toml", original);
  ::chmod(path.c_str(), 0400);
  // Replacing a file by rename needs write permission on its folder only, so mode 0400 would not
  // stop it by itself; the refusal has to come before that.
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
  // A rename onto the link's own path would put a plain file in its place and leave the user's
  // real file as it was.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::readFile(real), "model = \"o3\"\n\n" + blockFor(kServer, "prod"));
}

TEST(AgentDispatch, UnsupportedAgent) {
  test::TempDir home;
  AgentResult r = registerAgent("vim", home.path(), kServer, "prod", false);
  EXPECT_EQ(r.error.message(), "unsupported agent: vim");
  EXPECT_EQ(r.report.status, "error");
  EXPECT_EQ(r.report.configPath, "");
  // Names are matched with their case, so "Codex" is not "codex".
  EXPECT_EQ(unregisterAgent("Codex", home.path()).error.message(), "unsupported agent: Codex");
  AgentReport i = inspectAgent("vim", home.path(), kServer, "prod");
  EXPECT_EQ(i.status, "error");
  EXPECT_FALSE(i.registered);
  EXPECT_EQ(i.message, "unsupported agent");
  // A known agent without a file is "absent", not "not_managed", which is for a file without our
  // block. None of these calls may leave even an empty folder in the home.
  EXPECT_EQ(unregisterAgent("codex", home.path()).report.status, "absent");
  EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace ks::mcplifecycle
