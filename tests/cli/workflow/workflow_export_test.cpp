// `workflow export` (bytes passed through, target-file rules) and
// `workflow diff` (leaf-by-leaf comparison of real files and the platform's
// configuration).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/group_fixture.h"
#include "cli/workflow/workflow.h"
#include "fake_platform.h"
#include "json/json.h"
#include "profile_file.h"
#include "temp_dir.h"

namespace ks::test {
namespace {

const std::string kConfigPath = std::string("/api/workflows/") + kID + "/config";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only the routes a test declares answer. Artifacts and export targets live
// under the working folder.
class WorkflowFiles : public GroupTest {
 protected:
  WorkflowFiles() : GroupTest("workflow") {}
  void SetUp() override {
    GroupTest::SetUp();
    strict();
  }
  std::string dir(const std::string& rel) const { return h.workDir().file(rel); }
};

// ---- export ------------------------------------------------------------------

TEST_F(WorkflowFiles, ExportPassesTheReplyBytesThrough) {
  struct Case {
    std::string body, want;
  };
  const Case cases[] = {
      {"{\"b\": 1.50,\n \"a\": [ ]}\n", "{\"b\": 1.50,\n \"a\": [ ]}\n"},
      {"{\"b\":12345678901234567890}", "{\"b\":12345678901234567890}\n"},
  };
  for (const Case& c : cases) {
    fake.on("GET", kConfigPath, json(200, c.body));
    RunResult r = ks({"export", kID});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fake.last().target, kConfigPath);
  }
}

TEST_F(WorkflowFiles, ExportRefusesAReplyThatIsNotJSON) {
  const std::string target = dir("out/cfg.json");
  for (Reply reply : {Reply{200, "<html>oops</html>", "text/html", {}}, Reply{200, "", "application/json", {}},
                      Reply{200, "{\"a\":", "application/json", {}}}) {
    fake.on("GET", kConfigPath, reply);
    for (bool toFile : {false, true}) {
      RunResult r = toFile ? ks({"export", kID, "--out", target}) : ks({"export", kID});
      EXPECT_EQ(r.code, 1) << reply.body;
      EXPECT_EQ(r.out, "") << reply.body;
      EXPECT_EQ(lastError(r.err).rfind("parse platform workflow config: ", 0), 0u) << r.err;
      EXPECT_FALSE(isFile(target)) << reply.body;
    }
  }
}

TEST_F(WorkflowFiles, ExportTargetFileRules) {
  const std::string body = "{\"steps\":[]}";
  fake.on("GET", kConfigPath, json(200, body));
  ASSERT_EQ(::mkdir(dir("existing.d").c_str(), 0755), 0);
  struct Case {
    std::string out, written;
  };
  const Case cases[] = {
      {dir("a/b/c"), dir("a/b/c/workflow-export.json")},            // no extension: a directory chain
      {dir("artifacts/"), dir("artifacts/workflow-export.json")},   // trailing slash: a directory
      {dir("deep/er/mine.json"), dir("deep/er/mine.json")},         // extension: the file, parents created
      {dir("existing.d"), dir("existing.d/workflow-export.json")},  // existing directory with a dot
      {dir("hidden/.export"), dir("hidden/.export")},               // a hidden name counts as an extension
  };
  for (const Case& c : cases) {
    RunResult r = ks({"export", kID, "--out", c.out});
    EXPECT_EQ(r.code, 0) << c.out << r.err;
    EXPECT_EQ(r.out, "{\n  \"path\": \"" + c.written + "\",\n  \"status\": \"exported\"\n}\n") << c.out;
    EXPECT_EQ(slurp(c.written), body) << c.out;
    struct stat st {};
    ASSERT_EQ(::stat(c.written.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "an export is not executable";
  }

  // An existing file is truncated, not appended to.
  workFile("old.json", std::string(200, 'x'));
  EXPECT_EQ(ks({"export", kID, "--out", dir("old.json")}).code, 0);
  EXPECT_EQ(slurp(dir("old.json")), body);

  // What is already there and is no folder is the file, whatever its name:
  // a regular one is replaced, a FIFO refused as no regular file.
  workFile("Notes", "old");
  EXPECT_EQ(ks({"export", kID, "--out", dir("Notes")}).code, 0);
  EXPECT_EQ(slurp(dir("Notes")), body);
  ASSERT_EQ(::mkfifo(dir("ff").c_str(), 0600), 0);
  RunResult fifo = ks({"export", kID, "--out", dir("ff")});
  EXPECT_EQ(fifo.code, 1);
  EXPECT_EQ(lastError(fifo.err), "write " + dir("ff") + ": not a regular file");

  // A directory that cannot be made is reported; nothing on standard output.
  workFile("plain.txt", "x");
  RunResult r = ks({"export", kID, "--out", dir("plain.txt/sub")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lastError(r.err), "mkdir " + dir("plain.txt") + ": not a directory");
}

TEST_F(WorkflowFiles, ExportRefusalsAndFailures) {
  RunResult r = ks({"export"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "usage: ks workflow export <definition_id> [--out <dir-or-json-file>]");

  // The reference is resolved before the flags are looked at.
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[{"id":"wf-9","name":"Claims"}]})"));
  r = ks({"export", "Claims", "--out", dir("x.json"), "extra"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(lastError(r.err),
            "unexpected argument \"extra\"; usage: ks workflow export <definition_id> [--out <dir-or-json-file>]");
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.last().path, "/api/dashboard/workflows");

  // A refused request prints its error alone, without the reply.
  fake.on("GET", "/api/workflows/wf-9/config", json(404, R"({"detail":"Not Found"})"));
  fake.clear();
  r = ks({"export", "Claims"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(fake.last().target, "/api/workflows/wf-9/config");
  EXPECT_EQ(r.err.find("status_code"), std::string::npos) << r.err;
  EXPECT_EQ(lastError(r.err).rfind("platform returned HTTP 404: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

// ---- diff ----------------------------------------------------------------------

TEST_F(WorkflowFiles, DiffOfTwoFilesIsTheWholeDocument) {
  const std::string from = workFile("from.json", R"({"n":1.0,"big":12345678901234567890,"list":[],"same":"x",
    "gone":{"k":true},"s":"a<b"})");
  const std::string to = workFile("to.json", R"({"n":1,"big":12345678901234567891,"list":[{"x":null}],"same":"x",
    "s":"a<b","new":[10,20]})");
  RunResult r = ks({"diff", "--from", from, "--to", to});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"({
  "changes": [
    {
      "path": "$.big",
      "kind": "changed",
      "before": 12345678901234567890,
      "after": 12345678901234567891
    },
    {
      "path": "$.gone.k",
      "kind": "removed",
      "before": true,
      "after": null
    },
    {
      "path": "$.list",
      "kind": "removed",
      "before": [],
      "after": null
    },
    {
      "path": "$.list[0].x",
      "kind": "added",
      "before": null,
      "after": null
    },
    {
      "path": "$.n",
      "kind": "changed",
      "before": 1.0,
      "after": 1
    },
    {
      "path": "$.new[0]",
      "kind": "added",
      "before": null,
      "after": 10
    },
    {
      "path": "$.new[1]",
      "kind": "added",
      "before": null,
      "after": 20
    }
  ],
  "definition_id": "",
  "from": ")" + from + R"(",
  "operation_selection": {
    "next": "Use ks surface operations or MCP kestrova.workflow.next_operations with an explicit builder step before applying changes.",
    "status": "not_inferred_from_json_paths"
  },
  "status": "changed",
  "summary": {
    "added": 3,
    "changed": 2,
    "removed": 2,
    "total": 7
  },
  "to": ")" + to + R"("
}
)");
}

// The paths of a diff's changes, in order.
std::vector<std::string> changedPaths(const cli::LeafDiff& d) {
  std::vector<std::string> paths;
  const json::Value changes = *json::parse(d.changes);
  for (const json::Value& c : changes.items()) paths.push_back(c.getString("path"));
  return paths;
}

// Every leaf of a document as "path=text", in the order the cursor gives.
std::vector<std::string> leafLines(const json::Leaves& leaves) {
  std::vector<std::string> lines;
  for (auto c = leaves.cursor(); c.next();) lines.push_back(std::string(c.path()) + "=" + std::string(c.value()));
  return lines;
}

TEST(WorkflowDiffLeaves, PathsOrderAndCollisions) {
  auto parse = [](const char* text) { return *json::parse(text); };
  auto fromText = [](std::string_view text) { return *json::Leaves::fromText(text); };
  // Byte order of paths: element 10 sorts before element 2.
  json::Value eleven = json::Value::array();
  for (int i = 0; i < 11; ++i) eleven.push(i);
  auto d = cli::diffLeaves(json::Leaves::fromValue(json::Value::array()), json::Leaves::fromValue(eleven));
  std::vector<std::string> paths = changedPaths(d);
  ASSERT_EQ(paths.size(), 12u);
  EXPECT_EQ(paths[0], "$");
  EXPECT_EQ(paths[1], "$[0]");
  EXPECT_EQ(paths[2], "$[10]");
  EXPECT_EQ(paths[3], "$[1]");

  // Read from text or from a tree, the leaves are the same, in byte order of
  // the paths even where a key continues a sibling's path ("a[0]" after
  // "a2"), with the later of a repeated key.
  const char* docs[] = {
      R"([0,1,2,3,4,5,6,7,8,9,10,11,12,[],{}])",
      R"({"a":[1,{"x":2}],"a2":3,"a-":4,"a ":{"z":null},"b":{"k":"v<"},"b":{"j":true},"":{"":false}})",
      R"({"k":{"s":"caf\u00e9 \ud800 \"q\"","e":1E+2,"n":-0.0}})",
      R"("top")",
  };
  for (const char* doc : docs) {
    std::vector<std::string> text = leafLines(fromText(doc));
    EXPECT_EQ(text, leafLines(json::Leaves::fromValue(parse(doc)))) << doc;
    std::vector<std::string> sorted = text;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(text, sorted) << doc;
  }
  EXPECT_EQ(leafLines(fromText(R"({"b":{"k":1},"b":{"j":true}})")), std::vector<std::string>{"$.b.j=true"});

  // A key holding "." lands on the nested member's path; the later key in
  // byte order ("a.b" after "a") supplies the text, whatever the order in
  // the text.
  for (const char* doc : {R"({"a.b":"dotted","a":{"b":"nested"}})", R"({"a":{"b":"nested"},"a.b":"dotted"})"})
    EXPECT_EQ(leafLines(fromText(doc)), std::vector<std::string>{"$.a.b=\"dotted\""}) << doc;
  EXPECT_EQ(leafLines(fromText(R"({"a[0]":1,"a":[2,3]})")), (std::vector<std::string>{"$.a[0]=1", "$.a[1]=3"}));

  // Strings compare by their decoded text; empty containers are leaves.
  EXPECT_EQ(cli::diffLeaves(fromText(R"({"s":"\u0041","o":{}})"), fromText(R"({"s":"A","o":{}})")).total(), 0);
  EXPECT_EQ(cli::diffLeaves(fromText(R"({"o":{}})"), fromText(R"({"o":[]})")).changed, 1);

  // Faults are the parser's.
  for (auto [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"", "EOF"},
           {" {\"a\":", "unexpected EOF"},
           {"{} x", "unexpected trailing content after the JSON value"},
           {"[1,]", "invalid character ']' looking for beginning of value"}}) {
    auto r = json::Leaves::fromText(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message(), error);
  }
}

TEST_F(WorkflowFiles, IdenticalArtifactsAreUnchanged) {
  const std::string a = workFile("a.json", R"({"x":[1,{"y":"z"}]})");
  const std::string b = workFile("b.json", "{ \"x\" : [ 1 , { \"y\" : \"z\" } ] }\n");
  RunResult r = ks({"diff", "--from", a, "--to", b});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\"changes\": [],"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"status\": \"unchanged\""), std::string::npos);
  EXPECT_NE(
      r.out.find("\"summary\": {\n    \"added\": 0,\n    \"changed\": 0,\n    \"removed\": 0,\n    \"total\": 0\n  }"),
      std::string::npos)
      << r.out;
}

TEST_F(WorkflowFiles, DirectoryArtifacts) {
  // A well-known name wins, in order, over the rest of the directory.
  workFile("known/config.json", R"({"v":1})");
  workFile("known/workflow-export.json", R"({"v":2})");
  workFile("known/other.json", "broken");
  std::ostringstream warnings;
  auto known = cli::loadArtifact(dir("known"), config::UserReads({}, "/"), warnings);
  ASSERT_TRUE(known.ok()) << known.error().message();
  EXPECT_EQ(known->label, dir("known/workflow-export.json"));
  EXPECT_EQ(known->value.find("v")->numberText(), "2");

  // Without one, every .json file of the tree, keyed by relative path.
  workFile("tree/b.json", R"({"steps":[true]})");
  workFile("tree/sub/deeper/x.json", R"("leaf")");
  workFile("tree/UPPER.JSON", "ignored: not .json");
  workFile("tree/notes.txt", "ignored");
  const std::string other = workFile("flat.json", R"({"b.json":{"steps":[false]},"sub/deeper/x.json":"leaf"})");
  RunResult r = ks({"diff", "--from", dir("tree"), "--to", other});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"path\": \"$.b.json.steps[0]\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"from\": \"" + dir("tree") + "\""), std::string::npos);
  EXPECT_NE(r.out.find("\"total\": 1"), std::string::npos) << r.out;

  struct Case {
    std::string path, error;
  };
  workFile("broken/ok.json", "{}");
  workFile("broken/sub/bad.json", "{nope");
  ASSERT_EQ(::mkdir(dir("empty").c_str(), 0755), 0);
  workFile("empty/readme.md", "# none");
  const Case cases[] = {
      {dir("missing"), "stat artifact " + dir("missing") + ": stat " + dir("missing") + ": no such file or directory"},
      {dir("broken"), "read artifact directory " + dir("broken") + ": parse artifact " + dir("broken/sub/bad.json") +
                          ": invalid character 'n' looking for beginning of object key string"},
      {dir("empty"), "artifact directory " + dir("empty") + " contains no JSON files"},
  };
  for (const Case& c : cases) {
    auto a = cli::loadArtifact(c.path, config::UserReads({}, "/"), warnings);
    ASSERT_FALSE(a.ok()) << c.path;
    EXPECT_EQ(a.error().message(), c.error);
  }
}

// A folder may be a cloned repository: what it holds that is not a regular
// file of its own (a FIFO, a link out of it, the profile in use) is passed
// over with a warning naming it, so the walk neither hangs, nor grows past
// its bound, nor prints a token; a link that stays inside is read.
TEST_F(WorkflowFiles, DiffReadsAFolderAsARepositoryDocument) {
  const std::string tree = dir("hostile"), profile = profileFilePath(h.home(), "dev");
  workFile("hostile/ok.json", R"({"v":1})");
  workFile("hostile/sub/keep.json", "2");
  ASSERT_EQ(::mkfifo(dir("hostile/sub/pipe.json").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir("hostile/z.json"));
  std::filesystem::create_symlink(profile, dir("hostile/settings.json"));
  std::filesystem::create_symlink("/dev/zero", dir("hostile/e\x1b[2J.json"));
  std::filesystem::create_symlink("ok.json", dir("hostile/inside.json"));
  ASSERT_TRUE(test::makeSocketFile(dir("hostile/sock.json")));
  const std::string other = workFile("flat.json", R"({"inside.json":{"v":1},"ok.json":{"v":1},"sub/keep.json":2})");
  RunResult r = ks({"diff", "--from", tree, "--to", other});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"total\": 0\n"), std::string::npos) << r.out;
  const std::string out = ": a symbolic link leads out of " + tree + "\n";
  EXPECT_EQ(r.err, "warning: skipping " + tree + "/e\\x1b[2J.json" + out + "warning: skipping " + tree +
                       "/settings.json" + out + "warning: skipping " + tree +
                       "/sock.json: not a regular file\nwarning: skipping " + tree +
                       "/sub/pipe.json: not a regular file\nwarning: skipping " + tree + "/z.json" + out);

  // A well-known name that may not be read gives way to the next, warned once.
  workFile("known/config.json", R"({"v":3})");
  std::filesystem::create_symlink(profile, dir("known/workflow-export.json"));
  r = ks({"diff", "--from", dir("known"), "--to", dir("known/config.json")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"from\": \"" + dir("known/config.json") + "\""), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "warning: skipping " + dir("known/workflow-export.json") + ": a symbolic link leads out of " +
                       dir("known") + "\n");

  // The profile file in use is known by its inode under any name.
  const std::string inUse = workFile("mine/profile.json", profileJSON(fake.url(), "sekret-token"));
  h.setEnv("KS_CONFIG", inUse);
  r = h.run({"workflow", "diff", "--from", dir("mine"), "--to", other});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.find("sekret-token"), std::string::npos);
  EXPECT_EQ(r.err.rfind("warning: skipping " + inUse + ": the profile file in use; it holds a token\n{", 0), 0u)
      << r.err;
  EXPECT_EQ(lastError(r.err), "artifact directory " + dir("mine") + " contains no JSON files");
  h.unsetEnv("KS_CONFIG");
  // So is the profile chosen by name, hard-linked into the folder.
  ASSERT_EQ(::mkdir(dir("linked").c_str(), 0755), 0);
  ASSERT_EQ(::link(profile.c_str(), dir("linked/settings.json").c_str()), 0);
  r = ks({"diff", "--from", dir("linked"), "--to", other});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(
      r.err.rfind("warning: skipping " + dir("linked/settings.json") + ": the profile file in use; it holds a token\n{",
                  0),
      0u)
      << r.err;

  // Each file is bounded.
  workFile("big/large.json", "");
  ASSERT_EQ(::truncate(dir("big/large.json").c_str(), (off_t(64) << 20) + 1), 0);
  r = ks({"diff", "--from", dir("big"), "--to", other});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "read artifact directory " + dir("big") + ": read artifact " + dir("big/large.json") +
                                  ": read " + dir("big/large.json") + ": file is larger than 64 MiB");
}

// The walk keeps back what never leaves, as uploads and archives do: with
// profile dev in use, a hard link to prod.json, one to the legacy file, the
// repository's profile, an agent's credential file and a folder named like
// credentials; a link to a folder
// outside is named too. A file named directly is bounded as a found one is.
TEST_F(WorkflowFiles, DiffWithholdsWhatNeverLeavesAndBoundsANamedFile) {
  const std::string prod = writeProfileFile(h.home(), "prod", profileJSON(fake.url(), "prod-token"));
  const std::string legacy = h.home() + "/.kestrova/ks/config.json";
  ASSERT_EQ(::link(prod.c_str(), legacy.c_str()), 0);
  const std::string tree = dir("cloned");
  workFile("cloned/ok.json", R"({"v":1})");
  workFile("cloned/.kestrova.json", R"({"token":"repo"})");
  workFile("cloned/.codex/auth.json", R"({"token":"codex"})");
  workFile("cloned/.docker/config.json", R"({"auths":{}})");
  workFile("cloned/.git/x.json", "{}");
  ASSERT_EQ(::link(prod.c_str(), dir("cloned/prod.json").c_str()), 0);
  ASSERT_EQ(::link(legacy.c_str(), dir("cloned/sub.json").c_str()), 0);
  std::filesystem::create_symlink(h.home(), dir("cloned/up"));
  std::filesystem::create_symlink(".docker", dir("cloned/in"));
  const std::string other = workFile("flat.json", R"({"ok.json":{"v":1}})");
  RunResult r = ks({"diff", "--from", tree, "--to", other});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("prod-token"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"total\": 0\n"), std::string::npos) << r.out;
  // prod.json and sub.json are one file: the first name met is the one said.
  EXPECT_EQ(r.err, "warning: skipping " + tree + "/.codex/auth.json: named like a credential file\n" +
                       "warning: skipping " + tree + "/.docker: named like a credential file\n" + "warning: skipping " +
                       tree + "/.kestrova.json: named like a credential file\n" + "warning: skipping " + tree +
                       "/prod.json: the profile file ~/.kestrova/ks/profiles/prod.json; " + "it holds a token\n" +
                       "warning: skipping " + tree +
                       "/sub.json: the profile file ~/.kestrova/ks/profiles/prod.json; it holds a token\n" +
                       "warning: skipping " + tree + "/up: a symbolic link leads out of " + tree + "\n");

  // Named directly: a pipe is read to its end (a shell's `<(...)`), and
  // what grows without end stops at the bound, as a file past it is refused
  // before it is read, and a device but a terminal is never read at all; what never leaves is refused under any name (a
  // hard link, a cloned repository's link).
  ASSERT_EQ(::mkfifo(dir("pipe.json").c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(dir("pipe.json")) << R"({"ok.json":{"v":2}})"; });
  r = ks({"diff", "--from", dir("pipe.json"), "--to", other});
  // A run that never opened the pipe would leave the writer waiting for a
  // reader: one is opened here so that the join cannot hang.
  const int release = ::open(dir("pipe.json").c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (release >= 0) ::close(release);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"before\": 2,\n      \"after\": 1"), std::string::npos) << r.out;
  workFile("huge.json", "");
  ASSERT_EQ(::truncate(dir("huge.json").c_str(), (off_t(64) << 20) + 1), 0);
  std::filesystem::create_symlink(prod, dir("cloned/wf.json"));
  std::filesystem::create_symlink(profileFilePath(h.home(), "dev"), dir("cloned/in-use.json"));
  struct Case {
    std::string path, error;
  };
  const std::string prodHeld = ": the profile file ~/.kestrova/ks/profiles/prod.json; it holds a token";
  const Case cases[] = {
      {"/dev/zero", "read artifact /dev/zero: read /dev/zero: a device, not a regular file or a pipe"},
      {dir("huge.json"),
       "read artifact " + dir("huge.json") + ": read " + dir("huge.json") + ": file is larger than 64 MiB"},
      {dir("cloned/prod.json"), "read artifact " + dir("cloned/prod.json") + prodHeld},
      {dir("cloned/sub.json"), "read artifact " + dir("cloned/sub.json") + prodHeld},
      {dir("cloned/wf.json"), "read artifact " + dir("cloned/wf.json") + prodHeld},
      {dir("cloned/in-use.json"),
       "read artifact " + dir("cloned/in-use.json") + ": the profile file in use; it holds a token"},
      {dir("cloned/.codex/auth.json"),
       "read artifact " + dir("cloned/.codex/auth.json") + ": named like a credential file"},
  };
  for (const Case& c : cases)
    for (const char* side : {"--from", "--to"}) {
      RunResult bad = std::string(side) == "--from" ? ks({"diff", "--from", c.path, "--to", other})
                                                    : ks({"diff", "--from", other, "--to", c.path});
      EXPECT_EQ(bad.code, 1) << c.path << " " << side;
      EXPECT_EQ(lastError(bad.err), c.error) << c.path << " " << side;
    }
}

TEST_F(WorkflowFiles, DiffAgainstThePlatformConfiguration) {
  const std::string from = workFile("local.json", R"({"name":"old","n":10})");
  fake.on("GET", kConfigPath, json(200, R"({"name":"new","n":10})"));
  RunResult r = ks({"diff", kID, "--from", from});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().target, kConfigPath);
  EXPECT_NE(r.out.find(std::string("\"to\": \"platform:/api/workflows/") + kID + "/config\""), std::string::npos);
  EXPECT_NE(r.out.find(std::string("\"definition_id\": \"") + kID + "\""), std::string::npos);
  EXPECT_NE(r.out.find("\"before\": \"old\",\n      \"after\": \"new\""), std::string::npos) << r.out;

  // --from first, the reference after it.
  r = ks({"diff", "--from", from, kID});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"status\": \"changed\""), std::string::npos);

  fake.on("GET", kConfigPath, Reply{200, "not json", "text/plain", {}});
  r = ks({"diff", kID, "--from", from});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lastError(r.err).rfind("parse platform workflow config: ", 0), 0u) << r.err;
}

TEST_F(WorkflowFiles, DiffRefusals) {
  const std::string from = workFile("f.json", "{}");
  const std::string row = "ks workflow diff [definition_id] --from <file-or-dir> [--to <file-or-dir>]";
  const RefusalCase cases[] = {
      {{"diff", "--to", from}, 1, "usage: " + row},
      {{"diff", "--from", from}, 1, "definition_id or --to is required"},
      {{"diff", "--from", from, kID, "--to", from}, 2, "unexpected argument \"--to\"; usage: " + row},
      {{"diff", kID, "--from", from, "extra"}, 2, "unexpected argument \"extra\"; usage: " + row},
      {{"diff", "--from", dir("nope.json"), "--to", from},
       1,
       "stat artifact " + dir("nope.json") + ": stat " + dir("nope.json") + ": no such file or directory"},
  };
  expectRefusals(cases);
  RunResult bad = ks({"diff", "--frm", from});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -frm\nUsage of workflow diff:\n", 0), 0u) << bad.err;
  EXPECT_EQ(fake.count(), 0u);
}

}  // namespace
}  // namespace ks::test
