// `ks view-source` against the fake platform: the words it takes, the
// source-artifact protocol as sent (init-upload, signed PUT, complete,
// build), the records printed, and the refusals before and between calls.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "base/sha256.h"
#include "base/subprocess.h"
#include "usage/usage_table.h"
#include "cli/viewsource/upload.h"
#include "fake_platform.h"
#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "json/json.h"
#include "cli/store_fixture.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kManifest = R"({"dependencies":{"react":"18"}})";
const std::string kWorkflowPath = std::string("/api/workflows/") + kID;

class ViewSource : public GroupTest {
 public:
  ViewSource() : GroupTest("view-source") {}
  void SetUp() override {
    GroupTest::SetUp();
    h.setEnv("TMPDIR", tmp.path());
    storage(R"({"data":{"platform_config":{"views":{"source_storage":"cloud"}}}})");
    views(R"([{"id":"v0","view_slug":"other"},{"id":"v1","view_slug":"main","is_custom_ui":true,"framework":"VUE"}])");
    fake.on("POST", "/api/views/v1/source-artifacts/init-upload", [this](const Recorded&) {
      return json(
          200, initReply.empty()
                   ? R"({"artifact_id":"art-1","upload_url":")" + fake.url() +
                         R"(/signed/blob?sig=s3cr3t","required_headers":{"x-ms-blob-type":"BlockBlob","x-empty":" "}})"
                   : initReply);
    });
    fake.on("PUT", "/signed/blob", json(201, ""));
    fake.on(
        "POST", "/api/views/v1/source-artifacts/art-1/complete",
        json(
            200,
            R"({"id":"art-1","view_id":"v1","status":"READY","size_bytes":12,"manifest":{"b":1,"a":2},"extra":true})"));
    fake.on("POST", "/api/views/v1/generate", json(202, R"({"build_id":"b-1","status":"QUEUED"})"));
    fake.on("GET", "/api/views/v1/builds/latest", [this](const Recorded&) { return json(200, latestBuild); });
  }
  void route(const std::string& method, const std::string& path, Reply r) { fake.on(method, path, std::move(r)); }
  void storage(const std::string& body) { fake.on("GET", kWorkflowPath, json(200, body)); }
  void views(const std::string& body) { fake.on("GET", "/api/views", json(200, body)); }
  std::string project() {
    h.workDir().write("proj/package.json", kManifest);
    h.workDir().write("proj/src/index.js", "export default 1;\n");
    return "proj";
  }
  std::vector<Recorded> sent(const std::string& method, const std::string& path) const {
    std::vector<Recorded> out;
    for (const Recorded& r : fake.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  bool tmpEmpty() const { return fs::is_empty(tmp.path()); }
  std::string platformURL() const { return fake.url(); }

  TempDir tmp;
  std::string initReply;
  std::string latestBuild = R"({"status":"COMPLETED","id":"b-1"})";
};

TEST_F(ViewSource, WordsAndUsageFaults) {
  RunResult bare = ks({});
  EXPECT_EQ(bare.code, 0);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(
      bare.err,
      usageLineOf("view-source") +
          "\n\nCommands:\n"
          "  ks view-source init <workflow> <view-slug> --out <dir> [--create-view --custom-ui] [--upload] [--build]\n"
          "  ks view-source package <dir> --out <source.tar.gz>\n"
          "  ks view-source upload <workflow> <view-slug> --from <dir> [--build] [--wait]\n"
          "  ks view-source upload <workflow> <view-slug> --archive <source.tar.gz> [--build] [--wait]\n");
  RunResult help = ks({"-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, bare.err);

  const RefusalCase cases[] = {
      {{"frob"}, 1, "unknown view-source command: frob"},
      {{"init", kID}, 1, "usage: ks view-source init <workflow> <view-slug> --out <dir>"},
      {{"package"}, 1, "usage: ks view-source package <dir> --out <source.tar.gz>"},
      {{"package", "proj"}, 1, "--out is required"},
      {{"package", "--out", "x.tar.gz", "proj"},
       2,
       "unexpected argument \"x.tar.gz\"; usage: " + std::string(usage::Lookup("view-source package"))},
      {{"upload", kID},
       1,
       "usage: ks view-source upload <workflow> <view-slug> (--from <dir>|--archive <source.tar.gz>)"},
      {{"upload", kID, "main"}, 1, "one of --from or --archive is required"},
      {{"upload", kID, "main", "--from", "a", "--archive", "b"}, 1, "--from and --archive are mutually exclusive"},
      {{"upload", kID, "main", "--from", "a", "extra"},
       2,
       "unexpected argument \"extra\"; usage: " + std::string(usage::Lookup("view-source upload"))},
  };
  expectRefusals(cases);
  EXPECT_EQ(ks({"package", "proj", "--frob"}).code, 2);
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ViewSource, PackagePrintsTheRecord) {
  project();
  RunResult r = ks({"package", "proj", "--out", "build-out/src.tar.gz"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string bytes = h.workDir().read("build-out/src.tar.gz");
  EXPECT_EQ(r.out, "{\n  \"archive\": \"build-out/src.tar.gz\",\n  \"content_sha256\": \"" + sha256Hex(bytes) +
                       "\",\n  \"format\": \"TAR_GZ\",\n  \"size_bytes\": " + std::to_string(bytes.size()) +
                       ",\n  \"status\": \"packaged\"\n}\n");
  h.workDir().write("proj/.env", "SECRET=1");
  RunResult bad = ks({"package", "proj", "--out", "x.tar.gz"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(lastError(bad.err), "source contains forbidden path .env (.env)");
}

TEST_F(ViewSource, UploadFromDirectorySpeaksTheProtocol) {
  RunResult r = ks({"upload", kID, "main", "--from", project()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(tmpEmpty());

  auto init = sent("POST", "/api/views/v1/source-artifacts/init-upload");
  auto put = sent("PUT", "/signed/blob");
  auto done = sent("POST", "/api/views/v1/source-artifacts/art-1/complete");
  ASSERT_EQ(init.size(), 1u);
  ASSERT_EQ(put.size(), 1u);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(sent("POST", "/api/views/v1/generate").empty());

  auto body = json::parse(init[0].body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->getString("content_sha256"), sha256Hex(put[0].body));
  EXPECT_EQ(body->find("size_bytes")->asInt(), static_cast<int64_t>(put[0].body.size()));
  const std::string filename = body->getString("filename");
  EXPECT_EQ(filename.rfind("ks-view-source-", 0), 0u) << filename;
  EXPECT_TRUE(filename.size() > 7 && filename.substr(filename.size() - 7) == ".tar.gz") << filename;
  EXPECT_EQ(*json::encodeCompact(*body), R"({"activate_custom_ui":true,"content_sha256":")" + sha256Hex(put[0].body) +
                                             R"(","content_type":"application/gzip","filename":")" + filename +
                                             R"(","format":"TAR_GZ","size_bytes":)" +
                                             std::to_string(put[0].body.size()) + R"(,"source_kind":"UPLOADED"})");
  // The signed PUT carries the platform's headers and none of the profile's.
  EXPECT_EQ(put[0].query, "sig=s3cr3t");
  EXPECT_EQ(put[0].header("x-ms-blob-type"), "BlockBlob");
  EXPECT_FALSE(put[0].has("authorization"));
  EXPECT_FALSE(put[0].has("x-empty"));
  EXPECT_EQ(put[0].body.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(done[0].body,
            std::string(
                R"({"manifest":{"framework":"VUE","generated_by":"ks-cli","output_format":"MFE","schema_version":1,)") +
                R"("view_id":"v1","view_slug":"main","workflow_id":")" + kID + R"("}})");

  auto rec = json::parse(r.out);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->getString("archive"), tmp.path() + "/" + filename);
  EXPECT_EQ(rec->getString("status"), "uploaded");
  EXPECT_EQ(rec->getString("view_id"), "v1");
  EXPECT_FALSE(rec->has("build"));
  EXPECT_FALSE(rec->has("latest_build"));
  EXPECT_NE(r.out.find("\"artifact\": {\n    \"id\": \"art-1\",\n    \"view_id\": \"v1\",\n    \"source_kind\": \"\",\n"
                       "    \"status\": \"READY\",\n    \"storage_provider\": \"\",\n    \"storage_container\": \"\",\n"
                       "    \"storage_object_key\": \"\",\n    \"content_sha256\": \"\",\n    \"size_bytes\": 12,\n"
                       "    \"format\": \"\",\n    \"manifest\": {\n      \"a\": 2,\n      \"b\": 1\n    }\n  },"),
            std::string::npos)
      << r.out;
}

// The temporary folder is everyone's: the archive stays the user's own while
// it waits there for the upload.
TEST_F(ViewSource, TheUploadArchiveIsPrivateWhileTheUploadRuns) {
  std::vector<unsigned> modes;
  fake.on("PUT", "/signed/blob", [&](const Recorded&) {
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0) modes.push_back(st.st_mode & 07777);
    }
    return json(201, "");
  });
  RunResult r = ks({"upload", kID, "main", "--from", project()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(modes, std::vector<unsigned>{0600});
  EXPECT_TRUE(tmpEmpty());
}

TEST_F(ViewSource, UploadWaitReportsTheBuildAndFailsOnAFailedOne) {
  h.workDir().write("prebuilt.tar.gz", "not really gzip");
  RunResult ok = ks({"upload", kID, "main", "--archive", "prebuilt.tar.gz", "--wait"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  auto rec = json::parse(ok.out);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->getString("archive"), "prebuilt.tar.gz");
  EXPECT_EQ(rec->find("build_started")->boolean(), true);
  EXPECT_EQ(rec->find("build")->getString("build_id"), "b-1");
  EXPECT_EQ(rec->find("latest_build")->getString("status"), "COMPLETED");
  EXPECT_EQ(sent("PUT", "/signed/blob").at(0).body, "not really gzip");

  latestBuild = R"({"status":"FAILED","error":"tsc"})";
  RunResult failed = ks({"upload", kID, "main", "--archive", "prebuilt.tar.gz", "--wait"});
  EXPECT_EQ(failed.code, 1);
  auto frec = json::parse(failed.out);
  ASSERT_TRUE(frec.ok()) << failed.out;
  EXPECT_EQ(frec->find("latest_build")->getString("status"), "FAILED");
  EXPECT_EQ(lastError(failed.err), "view build finished with status FAILED");
}

TEST_F(ViewSource, UploadRefusals) {
  struct Case {
    std::string name;
    std::function<void(ViewSource&)> arrange;
    std::string error;
    std::vector<std::string> extra = {};
  };
  const std::vector<Case> cases = {
      {"vcs storage",
       [](ViewSource& t) { t.storage(R"({"data":{"platform_config":{"views":{"source_storage":"vcs"}}}})"); },
       "ks view-source upload is only available when Step 7 stores view source in Cloud Artifacts; this workflow "
       "stores source in VCS. Use the Git/VCS view flow from the playbook instead"},
      {"details not an object", [](ViewSource& t) { t.storage(R"({"data":[1]})"); },
       "parse workflow details: field data must be an object"},
      {"views not a list", [](ViewSource& t) { t.views(R"({"data":[]})"); },
       "parse views list: reply must be a JSON list of views"},
      {"view of the wrong shape",
       [](ViewSource& t) { t.views(R"([{"id":"v1","view_slug":"main","is_custom_ui":"yes"}])"); },
       "parse views list: view field is_custom_ui must be a boolean"},
      {"unknown view", [](ViewSource& t) { t.views(R"([])"); }, "view \"main\" not found"},
      {"not custom ui",
       [](ViewSource& t) { t.views(R"([{"id":"v1","view_slug":"main"}])"); },
       "view \"main\" is not configured as Custom UI",
       {"--expect-custom-ui"}},
      {"missing upload_url", [](ViewSource& t) { t.initReply = R"({"artifact_id":"art-1"})"; },
       "init upload response is missing upload_url"},
      {"upload_url not http",
       [](ViewSource& t) { t.initReply = R"({"artifact_id":"art-1","upload_url":"file:///etc/passwd"})"; },
       "init upload response upload_url is not an http or https address"},
      {"upload_url holding a NUL",
       [](ViewSource& t) {
         t.initReply = R"({"artifact_id":"art-1","upload_url":")" + t.platformURL() + R"(/signed/blob\u0000.evil"})";
       },
       "init upload response upload_url must not contain a NUL byte: \"http://127.0.0.1:"},
      {"artifact id of the wrong kind", [](ViewSource& t) { t.initReply = R"({"artifact_id":7})"; },
       "parse init upload response: field artifact_id must be a string"},
      {"init reply not JSON", [](ViewSource& t) { t.initReply = "<html>"; },
       "parse init upload response: invalid character '<' looking for beginning of value"},
      {"complete reply of the wrong shape",
       [](ViewSource& t) {
         t.route("POST", "/api/views/v1/source-artifacts/art-1/complete", json(200, R"({"size_bytes":"12"})"));
       },
       "parse complete upload response: field size_bytes must be a whole number"},
      {"signed upload refused",
       [](ViewSource& t) { t.route("PUT", "/signed/blob", json(403, R"({"error":"expired"})")); },
       "signed upload returned HTTP 403"},
  };
  project();
  for (const Case& c : cases) {
    SetUp();
    initReply.clear();
    c.arrange(*this);
    fake.clear();
    std::vector<std::string> words = {"upload", kID, "main", "--from", "proj"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    RunResult r = ks(words);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(lastError(r.err).substr(0, c.error.size()), c.error) << c.name << ": " << r.err;
    EXPECT_TRUE(tmpEmpty()) << c.name;
    EXPECT_TRUE(sent("PUT", "/signed/blob").empty() || c.name.rfind("signed", 0) == 0 ||
                c.name == "complete reply of the wrong shape")
        << c.name;
    EXPECT_TRUE(sent("POST", "/api/views/v1/source-artifacts/art-1/complete").empty() ||
                c.name == "complete reply of the wrong shape")
        << c.name;
  }
  // Storage kept anywhere but exactly "vcs" is cloud storage.
  for (const char* cloud : {R"({"data":{"platform_config":{"views":{"source_storage":"VCS"}}}})",
                            R"({"data":{"platform_config":{"views":"vcs"}}})", R"({"data":{}})"}) {
    SetUp();
    initReply.clear();
    storage(cloud);
    EXPECT_EQ(ks({"upload", kID, "main", "--from", "proj"}).code, 0) << cloud;
  }
}

// A prebuilt archive that cannot be opened is said in the upload's own words,
// the gate's error inside them, and nothing is sent of it; a FIFO in its
// place neither hangs the run nor is taken for an archive.
TEST_F(ViewSource, AnArchiveThatCannotBeOpenedIsSaidSo) {
  const std::string fifo = h.workDir().file("pipe.tgz");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  h.workDir().write("folder.tgz/x", "");
  const struct {
    std::string archive, error;
  } cases[] = {
      {"missing.tgz", "open archive: open missing.tgz: no such file or directory"},
      {"pipe.tgz", "open archive: " + fifo + " is not a regular file"},
      {"folder.tgz", "open archive: " + h.workDir().file("folder.tgz") + " is a directory"},
  };
  for (const auto& c : cases) {
    fake.clear();
    RunResult r = ks({"upload", kID, "main", "--archive", c.archive});
    EXPECT_EQ(r.code, 1) << c.archive;
    EXPECT_EQ(lastError(r.err), c.error) << c.archive;
    EXPECT_TRUE(sent("POST", "/api/views/v1/source-artifacts/init-upload").empty()) << c.archive;
    EXPECT_TRUE(sent("PUT", "/signed/blob").empty()) << c.archive;
  }
}

TEST_F(ViewSource, UploadNotRequiredSkipsThePut) {
  initReply = R"({"artifact_id":"art-1","upload_required":false})";
  RunResult r = ks({"upload", kID, "main", "--from", project()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(sent("PUT", "/signed/blob").empty());
  EXPECT_EQ(sent("POST", "/api/views/v1/source-artifacts/art-1/complete").size(), 1u);
}

// The member names of a gzip-compressed tar, one a line, as GNU tar lists them.
std::string tarNames(const std::string& gz) {
  const TempDir dir;
  const std::string file = dir.write("listed.tar.gz", gz);
  auto r = RunProgram(Invocation{"tar", {"-tzf", file}, "", true, true},
                      Env::fromMap({{"PATH", "/usr/local/bin:/usr/bin:/bin"}}, dir.path()));
  EXPECT_TRUE(r.ok() && r->exitCode == 0);
  return r ? r->stdoutText : "";
}

// The profile in use holds the token: under whatever name it has in the
// project (a CI layout's KS_CONFIG file inside the folder, a hard link to the
// named profile), packing leaves it out of the archive, on the signed PUT
// too, and a warning names it; however the run chose the profile.
TEST_F(ViewSource, TheProfileInUseStaysOutOfTheArchive) {
  project();
  h.writeProfile("prod", profileJSON(platformURL(), "tok"));
  struct Case {
    std::string way;
    std::vector<std::string> globals;
    std::string variable, value, profile, inTree;
  };
  const Case cases[] = {
      {"KS_CONFIG", {}, "KS_CONFIG", "proj/kestrova-ci.json", "", "kestrova-ci.json"},
      {"--profile", {"--profile", "dev"}, "", "", profileFilePath(h.home(), "dev"), "src/notes.json"},
      {"KS_PROFILE", {}, "KS_PROFILE", "dev", profileFilePath(h.home(), "dev"), "src/notes.json"},
      {"the default", {}, "", "", profileFilePath(h.home(), "prod"), "src/notes.json"},
  };
  const std::string expectedNames = "package.json\nsrc\nsrc/index.js\n";
  for (const Case& c : cases) {
    const std::string inTree = h.workDir().file("proj/" + c.inTree);
    if (c.profile.empty())
      h.workDir().write("proj/" + c.inTree, profileJSON(platformURL(), "tok"));
    else
      ASSERT_EQ(::link(c.profile.c_str(), inTree.c_str()), 0) << c.way;
    if (!c.variable.empty()) h.setEnv(c.variable, c.value);
    const std::string warning = "warning: left out " + c.inTree + " (the profile file in use; it holds a token)\n";
    auto run = [&](std::vector<std::string> words) {
      words.insert(words.begin(), "view-source");
      words.insert(words.begin(), c.globals.begin(), c.globals.end());
      return h.run(words);
    };

    RunResult packed = run({"package", "proj", "--out", "out.tar.gz"});
    ASSERT_EQ(packed.code, 0) << c.way << ": " << packed.err;
    EXPECT_NE(packed.err.find(warning), std::string::npos) << c.way << ": " << packed.err;
    EXPECT_EQ(tarNames(h.workDir().read("out.tar.gz")), expectedNames) << c.way;

    fake.clear();
    RunResult uploaded = run({"upload", kID, "main", "--from", "proj"});
    ASSERT_EQ(uploaded.code, 0) << c.way << ": " << uploaded.err;
    EXPECT_NE(uploaded.err.find(warning), std::string::npos) << c.way << ": " << uploaded.err;
    auto put = sent("PUT", "/signed/blob");
    ASSERT_EQ(put.size(), 1u) << c.way;
    EXPECT_EQ(tarNames(put[0].body), expectedNames) << c.way;

    ASSERT_EQ(::unlink(inTree.c_str()), 0);
    if (!c.variable.empty()) h.unsetEnv(c.variable);
  }
}

// ---- init --------------------------------------------------------------------------

TEST_F(ViewSource, InitNeedsARegistryTokenBeforeAnyRequest) {
  RunResult r = ks({"init", kID, "main"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(
      lastError(r.err),
      "GitHub PAT is missing. Please get a GitHub PAT with package read access to install the Kestrova View SDK.");
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ViewSource, InitScaffoldsFromTheResolvedView) {
  h.setEnv("NPM_TOKEN", "npm_secret_value");
  RunResult r = ks({"init", kID, "main"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("{\n  \"build_started\": false,\n  \"created_view\": false,\n  \"is_custom_ui\": true,\n"
                               "  \"out\": \"views/main\",\n  \"status\": \"initialized\",\n  \"uploaded\": false,\n"
                               "  \"view_id\": \"v1\",\n  \"view_slug\": \"main\",\n  \"workflow_id\": \"") +
                       kID + "\",\n  \"workflow_ref\": \"" + kID + "\"\n}\n");
  const std::string npmrc = h.workDir().read("views/main/.npmrc");
  EXPECT_NE(npmrc.find("${NPM_TOKEN}"), std::string::npos);
  EXPECT_EQ(npmrc.find("npm_secret_value"), std::string::npos);
  EXPECT_TRUE(sent("GET", kWorkflowPath).empty());  // storage is only asked about for an upload

  // A literal token line in the home configuration is enough; .npmrc then
  // holds the registry line only.
  h.unsetEnv("NPM_TOKEN");
  h.homeDir().write(".npmrc", "//npm.pkg.github.com/:_authToken=ghp_literal\n");
  RunResult again = ks({"init", kID, "main", "--out", "second"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(h.workDir().read("second/.npmrc"), "@kestrova-ai:registry=https://npm.pkg.github.com\n");
  RunResult busy = ks({"init", kID, "main", "--out", "second"});
  EXPECT_EQ(busy.code, 1);
  EXPECT_EQ(lastError(busy.err), "output directory second is not empty; use --force to overwrite starter files");
}

TEST_F(ViewSource, InitCreatesTheView) {
  h.setEnv("GH_TOKEN", "x");
  fake.on("POST", "/api/views", json(201, R"({"id":"v9","view_slug":"loan-review","is_custom_ui":true})"));
  RunResult noUI = ks({"init", kID, "loan-review", "--create-view"});
  EXPECT_EQ(noUI.code, 1);
  EXPECT_EQ(lastError(noUI.err), "--create-view requires --custom-ui for view-source init");
  EXPECT_TRUE(sent("POST", "/api/views").empty());

  RunResult r = ks({"init", kID, "loan-review", "--create-view", "--custom-ui"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto post = sent("POST", "/api/views");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0].query, std::string("definition_id=") + kID);
  EXPECT_EQ(post[0].body, R"({"display_name":"Loan Review","view_type":"overview","persona":"INTERNAL",)"
                          R"("is_custom_ui":true,"framework":"REACT","is_default":false,"sort_order":0})");
  EXPECT_EQ(json::parse(r.out)->find("created_view")->boolean(), true);

  RunResult other = ks({"init", kID, "loan-rev", "--create-view", "--custom-ui", "--out", "o2"});
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(lastError(other.err), "created view slug \"loan-review\" does not match requested slug \"loan-rev\"");
  fake.on("POST", "/api/views", json(201, R"({"id":" ","view_slug":"loan-review"})"));
  EXPECT_EQ(lastError(ks({"init", kID, "loan-review", "--create-view", "--custom-ui", "--out", "o3"}).err),
            "view response is missing id or view_slug");
}

TEST_F(ViewSource, InitWaitUploadsBuildsAndCopiesTheBuild) {
  h.setEnv("NODE_AUTH_TOKEN", "x");
  RunResult r = ks({"init", kID, "main", "--wait"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto rec = json::parse(r.out);
  ASSERT_TRUE(rec.ok());
  EXPECT_TRUE(rec->find("uploaded")->boolean());
  EXPECT_TRUE(rec->find("build_started")->boolean());
  EXPECT_EQ(rec->find("artifact")->getString("id"), "art-1");
  EXPECT_EQ(rec->find("latest_build")->getString("status"), "COMPLETED");
  EXPECT_EQ(sent("POST", "/api/views/v1/generate").size(), 1u);
  EXPECT_TRUE(tmpEmpty());

  latestBuild = R"({"status":"FAILED"})";
  RunResult failed = ks({"init", kID, "main", "--wait", "--out", "again"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(json::parse(failed.out)->find("latest_build")->getString("status"), "FAILED");

  // An upload into VCS storage is refused before anything is written.
  storage(R"({"data":{"platform_config":{"views":{"source_storage":"vcs"}}}})");
  RunResult vcs = ks({"init", kID, "main", "--upload", "--out", "third"});
  EXPECT_EQ(vcs.code, 1);
  EXPECT_FALSE(fs::exists(h.workDir().file("third")));

  // Upload without a build: build is null.
  storage(R"({})");
  RunResult plain = ks({"init", kID, "main", "--upload", "--out", "fourth"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_TRUE(json::parse(plain.out)->find("build")->isNull());
}

// ---- the build wait, on a clock and timer the test drives -------------------------

TEST_F(ViewSource, BuildWaitPollsUntilDoneOrTimeout) {
  StoreFixture fx;
  fx.writeProfile(fake.url(), "tok");
  auto client = platform::Client::New(*config::StoreFrom(fx.context()).Load());
  auto now = std::chrono::steady_clock::time_point{};
  std::vector<flags::Duration> waits;
  cli::BuildWait w;
  w.now = [&now] { return now; };
  w.timer.wait = [&](flags::Duration d, auto) {
    waits.push_back(d);
    now += d;
    return true;
  };
  std::atomic<int> polls{0};
  fake.on("GET", "/api/views/v1/builds/latest", [&polls](const Recorded&) {
    return json(200, ++polls < 3 ? R"({"status":"RUNNING"})" : R"({"status":"COMPLETED","n":3})");
  });
  auto done = cli::waitForViewSourceBuild(fx.context(), client, "v1", w);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(done->status, "COMPLETED");
  EXPECT_EQ(waits, (std::vector<flags::Duration>{5s, 5s}));

  fake.on("GET", "/api/views/v1/builds/latest", [&polls](const Recorded&) {
    ++polls;
    return json(200, R"({"status":"RUNNING"})");
  });
  polls = 0;
  waits.clear();
  auto late = cli::waitForViewSourceBuild(fx.context(), client, "v1", w);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "timed out waiting for view build");
  EXPECT_EQ(polls.load(), 121);  // the poll at 600 s is the first one past the limit

  fake.on("GET", "/api/views/v1/builds/latest", json(200, "[1]"));
  EXPECT_EQ(cli::waitForViewSourceBuild(fx.context(), client, "v1", w).error().message(),
            "parse latest build: reply must be a JSON object");
}

}  // namespace
}  // namespace ks::test
