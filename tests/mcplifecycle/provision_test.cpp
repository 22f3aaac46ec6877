#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "clidocs/clidocs.h"
#include "json/json.h"
#include "mcplifecycle/provision.h"
#include "mcplifecycle/provision_internal.h"
#include "other_user.h"
#include "temp_dir.h"

namespace ks::mcplifecycle {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

bool existsNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Every file below `root`, as "/"-separated relative paths.
std::set<std::string> filesBelow(const std::string& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) out.insert(e.path().lexically_relative(root).string());
  }
  return out;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A temporary home with the default install folder below it, and an
// environment of the test's own (working folder: an empty "work" folder).
class ProvisionTest : public ::testing::Test {
 protected:
  ProvisionTest() {
    home = tmp.file("home");
    install = home + "/.kestrova/mcp";
    work = tmp.file("work");
    fs::create_directories(home);
    fs::create_directories(work);
    opts.Home = home;
    opts.InstallDir = install;
    opts.ProfileName = "prod";
    opts.Environment = Env::fromMap({}, work);
  }

  std::string executable(const std::string& rel, const std::string& body, unsigned mode = 0755) {
    std::string p = tmp.write(rel, "#!/bin/sh\necho " + body + "\n");
    ::chmod(p.c_str(), mode);
    return p;
  }
  void setEnv(const std::string& name, const std::string& value) {
    opts.Environment = opts.Environment.with(name, value);
  }
  // A docs folder with the three files the search looks for.
  std::string docsFolder(const std::string& rel) {
    tmp.write(rel + "/llms.txt", "guide");
    tmp.write(rel + "/index.html", "<p>page</p>");
    tmp.write(rel + "/manifest.json", "{}");
    return tmp.file(rel);
  }

  test::TempDir tmp;
  std::string home, install, work;
  LifecycleOptions opts;
  // What the docs searches passed over.
  std::ostringstream warnings;

  // A whole install (with the built-in docs unless the test names others),
  // run as if by the program `exe`.
  Result<ServerBinary> installBinary(const std::string& exe = "") {
    Result<InstalledFiles> r = installServerFilesFrom(opts, exe, warnings);
    if (!r.ok()) return r.error();
    return r->Binary;
  }
  // A whole install as Install makes it, of a server of the test's own
  // unless the test names one, for what it lays of the docs and the OpenAPI
  // copy.
  Result<InstalledFiles> installDocs(const std::string& exe = "") {
    if (opts.Server.empty()) opts.Server = executable("server/ks", "server");
    return installServerFilesFrom(opts, exe, warnings);
  }
  // The install folder of an earlier install, known as ours by its manifest,
  // where the test lays the old docs it wants there.
  void earlierInstall() {
    fs::create_directories(install);
    ASSERT_FALSE(writeManifest(opts, install + "/ks", "copied:/src/ks", install + "/docs",
                               install + "/docs/workflow_service_openapi.json", install));
  }
};

const std::string kOpenAPI = R"({"openapi": "3.1.0", "paths": {"/api/x": {}}})";

// ---- the executable

TEST_F(ProvisionTest, CopiesTheServerOptionIntoTheInstallFolderAsAnExecutable) {
  std::string src = executable("src/ks", "one", 0750);
  opts.Server = "  " + src + " ";
  setEnv("KS_MCP_SERVER", executable("other/ks", "other"));
  Result<ServerBinary> r = installBinary();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Path, install + "/ks");
  EXPECT_EQ(r->Source, "copied:" + src);
  EXPECT_EQ(test::readFile(r->Path), test::readFile(src));
  EXPECT_EQ(modeOf(r->Path), 0755u);
  EXPECT_EQ(modeOf(install), 0700u);

  opts.Server = "";
  r = installBinary();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Source, "copied:" + tmp.file("other/ks"));
  EXPECT_EQ(test::readFile(r->Path), "#!/bin/sh\necho other\n");
}

TEST_F(ProvisionTest, ARelativeServerPathIsTakenFromTheWorkingFolder) {
  executable("work/bin/ks", "rel");
  opts.Server = "bin/ks";
  Result<ServerBinary> r = installBinary();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Source, "copied:bin/ks");
  EXPECT_EQ(test::readFile(r->Path), "#!/bin/sh\necho rel\n");
}

TEST_F(ProvisionTest, ASourceThatIsTheTargetIsReusedUntouched) {
  opts.Server = executable("src/ks", "one");
  ASSERT_TRUE(installBinary().ok());
  ino_t before = inodeOf(install + "/ks");
  fs::create_symlink(install + "/ks", tmp.file("link-to-installed"));
  for (std::string server : {install + "/ks", tmp.file("link-to-installed")}) {
    opts.Server = server;
    Result<ServerBinary> r = installBinary();
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Source, "copied:" + server);
    EXPECT_EQ(inodeOf(install + "/ks"), before);
    EXPECT_EQ(test::readFile(install + "/ks"), "#!/bin/sh\necho one\n");
  }
}

TEST_F(ProvisionTest, AnUpdateReplacesTheExecutableWithoutTouchingTheRunningOne) {
  opts.Server = executable("v1/ks", "v1");
  ASSERT_TRUE(installBinary().ok());
  // What a running server holds: the old file, open.
  int running = ::open((install + "/ks").c_str(), O_RDONLY);
  ASSERT_GE(running, 0);
  opts.Server = executable("v2/ks", "v2");
  Result<ServerBinary> r = installBinary();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(test::readFile(install + "/ks"), "#!/bin/sh\necho v2\n");
  char buf[64] = {};
  ssize_t n = ::pread(running, buf, sizeof buf, 0);
  ::close(running);
  EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), "#!/bin/sh\necho v1\n");
  EXPECT_EQ(namesIn(install), (std::set<std::string>{"docs", "ks", "manifest.json"}));
}

TEST_F(ProvisionTest, UnusableSourcesAreRefusedWithTheirReason) {
  executable("plain/ks", "x", 0644);
  fs::create_directories(tmp.file("folder"));
  struct Case {
    std::string server, want;
  } cases[] = {
      {tmp.file("missing"), "ks MCP binary is not installed at " + tmp.file("missing") + ": stat " +
                                tmp.file("missing") + ": no such file or directory"},
      {tmp.file("folder"), "MCP server path is a directory: " + tmp.file("folder")},
      {tmp.file("plain/ks"), "ks MCP binary is not executable: " + tmp.file("plain/ks")},
  };
  for (const auto& c : cases) {
    opts.Server = c.server;
    Result<ServerBinary> r = installBinary();
    ASSERT_FALSE(r.ok()) << c.server;
    EXPECT_EQ(r.error().message(), c.want);
    // A first install refused leaves nothing of its pieces, no manifest
    // naming a program that is not there either.
    EXPECT_EQ(namesIn(install), std::set<std::string>{});
  }
  EXPECT_FALSE(requireExecutable(executable("ok/ks", "ok")));
}

TEST_F(ProvisionTest, AnInstallFolderThatIsAFileIsLeftAlone) {
  opts.InstallDir = tmp.write("taken", "user data");
  opts.Server = executable("src/ks", "one");
  Result<ServerBinary> r = installBinary();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "create MCP install dir: mkdir " + opts.InstallDir + ": not a directory");
  EXPECT_EQ(test::readFile(opts.InstallDir), "user data");
}

TEST_F(ProvisionTest, OnlyAnEmptyFolderOrOneWithOurManifestIsWrittenInto) {
  opts.Server = executable("src/ks", "one");
  opts.InstallDir = tmp.file("project");
  tmp.write("project/ks", "their ks");
  tmp.write("project/manifest.json", R"({"server_name": "someone-else"})");
  Result<ServerBinary> r = installBinary();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "MCP install folder " + opts.InstallDir +
                                     " is not empty and holds no Kestrova manifest; refusing to write into it "
                                     "(remove it or choose an empty folder)");
  EXPECT_EQ(test::readFile(opts.InstallDir + "/ks"), "their ks");
  EXPECT_FALSE(installDirIsOurs(opts.InstallDir));

  tmp.write("project/manifest.json", R"({"server_name": "kestrova"})");
  EXPECT_TRUE(installDirIsOurs(opts.InstallDir));
  ASSERT_TRUE(installBinary().ok());
  EXPECT_EQ(test::readFile(opts.InstallDir + "/ks"), "#!/bin/sh\necho one\n");

  opts.InstallDir = tmp.file("empty");
  fs::create_directories(opts.InstallDir);
  EXPECT_TRUE(installBinary().ok());
}

TEST_F(ProvisionTest, InstallDirIsOursReadsOnlyAValidManifestNamingTheServer) {
  std::string dir = tmp.file("d");
  EXPECT_FALSE(installDirIsOurs(dir));
  for (std::string text : {"not json", "[]", R"({"server_name": 1})", R"({"name": "kestrova"})"}) {
    tmp.write("d/manifest.json", text);
    EXPECT_FALSE(installDirIsOurs(dir)) << text;
  }
  fs::remove(dir + "/manifest.json");
  fs::create_directories(dir + "/manifest.json");
  EXPECT_FALSE(installDirIsOurs(dir));
}

TEST_F(ProvisionTest, TheRunningProgramOrItsSiblingServesUnlessItIsATestBuild) {
  std::string self = executable("bin/kestrova-cli", "self");
  std::string sibling = executable("bin/ks", "sibling");
  EXPECT_EQ(currentKSBinary(self), self);
  EXPECT_EQ(siblingKSBinary(self), sibling);
  EXPECT_EQ(siblingKSBinary(sibling), std::nullopt);
  for (std::string testBuild : {"bin/provision.test", "bin/test_mcplifecycle"}) {
    std::string exe = executable(testBuild, "test");
    EXPECT_EQ(currentKSBinary(exe), std::nullopt) << testBuild;
    EXPECT_EQ(siblingKSBinary(exe), sibling);
  }
  EXPECT_EQ(currentKSBinary(tmp.file("bin/absent")), std::nullopt);

  Result<ServerBinary> r = installBinary(self);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Source, "copied:" + self);
  r = installBinary(tmp.file("bin/test_mcplifecycle"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Source, "copied:" + sibling);
  EXPECT_EQ(test::readFile(r->Path), "#!/bin/sh\necho sibling\n");
}

// A checkout below the working folder, as a clone would bring it.
void plantModule(const test::TempDir& tmp, const std::string& rel, const std::string& cmake) {
  tmp.write(rel + "/CMakeLists.txt", cmake);
  tmp.write(rel + "/src/main.cpp", "int main() {}\n");
  ::chmod(tmp.write(rel + "/ks.sh", "#!/bin/sh\necho built\n").c_str(), 0755);
}

const std::string kFakeBuild =
    "cmake_minimum_required(VERSION 3.25)\nproject(fake NONE)\n"
    "add_custom_target(ks COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}\n"
    "  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/ks.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ks)\n";

TEST_F(ProvisionTest, ASourceBuildUsesOnlyAModuleTheVariableNames) {
  std::string testBuild = executable("tests/test_mcplifecycle", "test");
  plantModule(tmp, "work/tools/ks-cli", kFakeBuild);
  opts.Environment = opts.Environment.withCwd(tmp.file("work/tools/ks-cli/src"));
  Result<ServerBinary> r = installBinary(testBuild);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "cannot locate tools/ks-cli module; set KS_CLI_MODULE to the module folder or pass --server <ks>");
  EXPECT_FALSE(existsNoFollow(install + "/ks"));

  setEnv("KS_DESIGN_TIME_AGENT_MODULE", work);
  r = installBinary(testBuild);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "KS_CLI_MODULE " + work + " is not the ks module folder (it needs CMakeLists.txt and src/main.cpp)");
  EXPECT_TRUE(isModuleDir(work + "/tools/ks-cli"));
  EXPECT_FALSE(isModuleDir(work));
}

TEST_F(ProvisionTest, ASourceBuildOfTheNamedModuleInstallsWhatItBuilt) {
  if (std::system("cmake --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cmake";
  std::string testBuild = executable("tests/test_mcplifecycle", "test");
  plantModule(tmp, "checkout/tools/ks-cli", kFakeBuild);
  plantModule(tmp, "broken", "message(FATAL_ERROR \"no compiler here\")\n");
  opts.Environment = Env::process()
                         .withCwd(work)
                         .without("KS_CLI_MODULE")
                         .without("KS_DESIGN_TIME_AGENT_MODULE")
                         .without("KS_MCP_SERVER");

  setEnv("KS_CLI_MODULE", tmp.file("checkout/tools/ks-cli"));
  Result<ServerBinary> r = installBinary(testBuild);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Source, "built:" + tmp.file("checkout/tools/ks-cli"));
  EXPECT_EQ(test::readFile(r->Path), "#!/bin/sh\necho built\n");
  EXPECT_EQ(modeOf(r->Path), 0755u);

  setEnv("KS_CLI_MODULE", tmp.file("broken"));
  r = installBinary(testBuild);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("build ks binary for MCP server: exit status 1: "))
      << r.error().message();
  EXPECT_NE(r.error().message().find("no compiler here"), std::string::npos);
  // The old executable stays, and no scratch folder is left behind.
  EXPECT_EQ(test::readFile(install + "/ks"), "#!/bin/sh\necho built\n");
  EXPECT_EQ(namesIn(install), (std::set<std::string>{"docs", "ks", "manifest.json"}));
}

// ---- the legacy copy

TEST_F(ProvisionTest, TheLegacyCopyIsRefreshedOnlyWhenItExists) {
  std::string server = executable("home/.kestrova/mcp/ks", "new");
  std::string legacy = home + "/.kestrova/bin/ks";
  Result<std::string> r = refreshLegacyUserBin(opts, server);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "");
  EXPECT_FALSE(existsNoFollow(legacy));

  tmp.write("home/.kestrova/bin/ks", "old");
  ::chmod(legacy.c_str(), 0700);
  r = refreshLegacyUserBin(opts, server);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, legacy);
  EXPECT_EQ(test::readFile(legacy), "#!/bin/sh\necho new\n");
  EXPECT_EQ(modeOf(legacy), 0755u);

  // Refreshed by root in another user's home, the copy stays the user's.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(legacy.c_str(), 1234, 5678), 0);
    ASSERT_TRUE(refreshLegacyUserBin(opts, server).ok());
    struct stat st {};
    ASSERT_EQ(::stat(legacy.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(modeOf(legacy), 0755u);
  }

  opts.Home = "";
  EXPECT_EQ(*refreshLegacyUserBin(opts, server), "");
}

TEST_F(ProvisionTest, TheLegacyCopyIsNeverWrittenThroughALink) {
  std::string server = executable("home/.kestrova/mcp/ks", "new");
  std::string legacy = home + "/.kestrova/bin/ks";
  std::string theirs = executable("usr/bin/ks", "packaged");
  fs::create_directories(home + "/.kestrova/bin");
  fs::create_symlink(theirs, legacy);
  Result<std::string> r = refreshLegacyUserBin(opts, server);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "legacy copy " + legacy + " is a link to another file; not refreshed");
  EXPECT_EQ(test::readFile(theirs), "#!/bin/sh\necho packaged\n");
  EXPECT_TRUE(fs::is_symlink(legacy));

  // A link to the installed server is already up to date.
  fs::remove(legacy);
  fs::create_symlink(server, legacy);
  r = refreshLegacyUserBin(opts, server);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, legacy);
  EXPECT_TRUE(fs::is_symlink(legacy));

  // A dangling link is no legacy copy.
  fs::remove(legacy);
  fs::create_symlink(tmp.file("gone"), legacy);
  EXPECT_EQ(*refreshLegacyUserBin(opts, server), "");
  EXPECT_FALSE(existsNoFollow(tmp.file("gone")));
}

// ---- the docs tree

TEST_F(ProvisionTest, TheBuiltInTreeReplacesTheWholeDocsFolder) {
  ASSERT_TRUE(clidocs::Available());
  earlierInstall();
  tmp.write("home/.kestrova/mcp/docs/_platform-playbook/platform-playbook.html", "old");
  Result<InstalledFiles> r = installDocs();
  ASSERT_TRUE(r.ok()) << r.error().message();
  const std::string docs = r->DocsRoot;
  EXPECT_EQ(docs, install + "/docs");
  EXPECT_EQ(r->OpenAPIPath, docs + "/workflow_service_openapi.json");
  std::set<std::string> want;
  for (const auto& f : clidocs::Files()) want.insert(std::string(f.path));
  EXPECT_EQ(filesBelow(docs), want);
  for (std::string f : {"workflow_service_openapi.json", "trace_service_openapi.json", "feedback_service_openapi.json",
                        "_ks-cli/llms.txt"}) {
    EXPECT_EQ(modeOf(docs + "/" + f), 0644u) << f;
    EXPECT_EQ(test::readFile(docs + "/" + f), *clidocs::ReadFile(f));
  }
  EXPECT_EQ(modeOf(docs), 0700u);
  EXPECT_EQ(modeOf(docs + "/_ks-cli/rulebook"), 0700u);
  // The earlier pieces stay aside until the caller's steps are done; then
  // no staging folder is left.
  r->Earlier.discard();
  EXPECT_EQ(namesIn(install), (std::set<std::string>{"docs", "ks", "manifest.json"}));

  // With the built-in tree in use, a deleted OpenAPI copy brings the tree back.
  fs::remove(docs + "/workflow_service_openapi.json");
  fs::remove(docs + "/_ks-cli/llms.txt");
  r = installDocs();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->OpenAPIPath, docs + "/workflow_service_openapi.json");
  EXPECT_EQ(filesBelow(docs), want);
}

TEST_F(ProvisionTest, ADocsFolderIsCopiedWithItsPermissionsAndThePlaybook) {
  std::string src = docsFolder("checkout/docs/_ks-cli");
  tmp.write("checkout/docs/_ks-cli/rulebook/content/a.md", "rule");
  ::chmod((src + "/llms.txt").c_str(), 0640);
  fs::create_symlink("rulebook/content/a.md", src + "/alias.md");
  setEnv("KS_WORKFLOW_SERVICE_OPENAPI", tmp.write("api/openapi.json", kOpenAPI));
  earlierInstall();
  tmp.write("home/.kestrova/mcp/docs/_ks-cli/stale.txt", "stale");
  tmp.write("home/.kestrova/mcp/docs/notes.txt", "notes");
  tmp.write("home/.kestrova/mcp/docs/workflow_service_openapi.json", "{}");
  tmp.write("home/.kestrova/mcp/docs/_platform-playbook/platform-playbook.html", "old playbook");

  // Named directly, or by the folder that holds it: the same tree lands, and
  // what else the old docs held stays (the playbook, none being found now),
  // but for the OpenAPI copy, which the install lays anew.
  for (std::string named : {src, tmp.file("checkout/docs")}) {
    setEnv("KS_CLI_DOCS_ROOT", named);
    Result<InstalledFiles> r = installDocs();
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::string docs = r->DocsRoot;
    EXPECT_EQ(filesBelow(docs + "/_ks-cli"),
              (std::set<std::string>{"alias.md", "index.html", "llms.txt", "manifest.json", "rulebook/content/a.md"}));
    EXPECT_EQ(modeOf(docs + "/_ks-cli/llms.txt"), 0640u);
    EXPECT_EQ(modeOf(docs + "/_ks-cli/rulebook"), 0700u);
    EXPECT_FALSE(fs::is_symlink(docs + "/_ks-cli/alias.md"));
    EXPECT_EQ(test::readFile(docs + "/_ks-cli/alias.md"), "rule");
    EXPECT_EQ(test::readFile(docs + "/notes.txt"), "notes");
    EXPECT_EQ(test::readFile(docs + "/workflow_service_openapi.json"), kOpenAPI);
    EXPECT_EQ(test::readFile(docs + "/_platform-playbook/platform-playbook.html"), "old playbook");
    EXPECT_EQ(namesIn(docs),
              (std::set<std::string>{"_ks-cli", "_platform-playbook", "notes.txt", "workflow_service_openapi.json"}));
  }

  tmp.write("checkout/docs/_platform-playbook/platform-playbook.html", "new playbook");
  Result<InstalledFiles> r = installDocs();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(filesBelow(r->DocsRoot + "/_platform-playbook"), (std::set<std::string>{"platform-playbook.html"}));
  EXPECT_EQ(test::readFile(r->DocsRoot + "/_platform-playbook/platform-playbook.html"), "new playbook");
}

TEST_F(ProvisionTest, DocsEntriesThatLeadOutOfTheSourceAreRefusedAndTheOldDocsStay) {
  std::string src = docsFolder("src/_ks-cli");
  setEnv("KS_CLI_DOCS_ROOT", src);
  setEnv("KS_WORKFLOW_SERVICE_OPENAPI", tmp.write("api/openapi.json", kOpenAPI));
  ASSERT_TRUE(installDocs().ok());
  std::string secret = tmp.write("secret.txt", "private");
  fs::create_directories(tmp.file("elsewhere"));

  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string want;
  } cases[] = {
      {"link out", [&] { fs::create_symlink(secret, src + "/leak.txt"); },
       "docs source entry " + src + "/leak.txt links outside the docs folder " + src},
      {"dotdot link", [&] { fs::create_symlink("../../secret.txt", src + "/leak.txt"); },
       "docs source entry " + src + "/leak.txt links outside the docs folder " + src},
      {"folder link", [&] { fs::create_symlink(".", src + "/self"); },
       "docs source entry " + src + "/self links to a folder"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0); },
       "docs source entry " + src + "/pipe is not a regular file"},
  };
  for (const auto& c : cases) {
    c.plant();
    Result<InstalledFiles> r = installDocs();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
    EXPECT_EQ(filesBelow(install + "/docs"),
              (std::set<std::string>{"_ks-cli/index.html", "_ks-cli/llms.txt", "_ks-cli/manifest.json",
                                     "workflow_service_openapi.json"}))
        << c.name;
    EXPECT_EQ(namesIn(install), (std::set<std::string>{"docs", "ks", "manifest.json"})) << c.name;  // no staging
    for (auto& e : fs::directory_iterator(src)) {
      if (e.is_symlink() || !e.is_regular_file()) fs::remove(e.path());
    }
  }
}

TEST_F(ProvisionTest, ADocsSourceOverlappingTheInstalledDocsIsRefused) {
  setEnv("KS_CLI_DOCS_ROOT", docsFolder("src/_ks-cli"));
  setEnv("KS_WORKFLOW_SERVICE_OPENAPI", tmp.write("api/openapi.json", kOpenAPI));
  ASSERT_TRUE(installDocs().ok());

  setEnv("KS_CLI_DOCS_ROOT", install + "/docs/_ks-cli");
  Result<InstalledFiles> r = installDocs();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "docs source " + install + "/docs/_ks-cli lies inside the installed docs " + install +
                                     "/docs; point KS_CLI_DOCS_ROOT elsewhere");
  EXPECT_EQ(test::readFile(install + "/docs/_ks-cli/llms.txt"), "guide");

  // The install folder inside the docs source: the copy would never end.
  LifecycleOptions inner = opts;
  inner.InstallDir = tmp.file("src/_ks-cli/mcp");
  setEnv("KS_CLI_DOCS_ROOT", tmp.file("src/_ks-cli"));
  inner.Environment = opts.Environment;
  Result<InstalledFiles> nested = installServerFilesFrom(inner, "", warnings);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().message(), "installed docs " + inner.InstallDir + "/docs would lie inside the docs source " +
                                          tmp.file("src/_ks-cli") + "; choose another install folder");

  // An earlier playbook copy found beside the running program stays put.
  tmp.write("home/.kestrova/mcp/docs/_platform-playbook/platform-playbook.html", "kept");
  setEnv("KS_CLI_DOCS_ROOT", tmp.file("src"));
  r = installDocs(install + "/ks");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(test::readFile(install + "/docs/_platform-playbook/platform-playbook.html"), "kept");
}

TEST_F(ProvisionTest, TheDocsSearchesFollowTheirCandidates) {
  setEnv("KS_CLI_DOCS_ROOT", tmp.file("nothing-here"));
  Result<std::string> r = findDocsDir(opts.Environment, "", warnings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot locate ks-cli docs; set KS_CLI_DOCS_ROOT or run from the repo checkout");

  // Beside the running program, then the web app's docs above the working
  // folder.
  std::string beside = docsFolder("bin/docs/_ks-cli");
  EXPECT_EQ(*findDocsDir(opts.Environment, tmp.file("bin"), warnings), beside);
  std::string web = docsFolder("work/frontend/packages/web-app/public/docs/_ks-cli");
  opts.Environment = opts.Environment.withCwd(tmp.file("work/a/b"));
  EXPECT_EQ(*findDocsDir(opts.Environment, "", warnings), web);
  EXPECT_EQ(findDocsDirFrom(tmp.file("work/a/b"), true, warnings), web);
  EXPECT_EQ(findDocsDirFrom(tmp.file("elsewhere"), true, warnings), std::nullopt);

  // The playbook: the variable's folder first, then the checkout walk.
  tmp.write("work/tools/ks-cli/docs/_platform-playbook/platform-playbook.html", "walk");
  EXPECT_EQ(findPlaybookDir(opts.Environment, "", warnings), tmp.file("work/tools/ks-cli/docs/_platform-playbook"));
  fs::create_directories(tmp.file("nothing-here/_platform-playbook/platform-playbook.html"));
  EXPECT_EQ(findPlaybookDir(opts.Environment, "", warnings), tmp.file("work/tools/ks-cli/docs/_platform-playbook"));
  tmp.write("var/_platform-playbook/platform-playbook.html", "var");
  setEnv("KS_CLI_DOCS_ROOT", tmp.file("var"));
  EXPECT_EQ(findPlaybookDir(opts.Environment, "", warnings), tmp.file("var/_platform-playbook"));
}

// ---- the OpenAPI copy

TEST_F(ProvisionTest, TheOpenAPIVariableIsCopiedWhenItHoldsADescription) {
  std::string doc = tmp.write("api/openapi.json", kOpenAPI);
  setEnv("KS_WORKFLOW_SERVICE_OPENAPI", doc);
  Result<InstalledFiles> r = installDocs();
  ASSERT_TRUE(r.ok()) << r.error().message();
  const std::string copy = r->OpenAPIPath;
  EXPECT_EQ(copy, install + "/docs/workflow_service_openapi.json");
  EXPECT_EQ(test::readFile(copy), kOpenAPI);
  EXPECT_EQ(modeOf(copy), 0600u);

  // The installed copy named as the source: the new install holds it still.
  setEnv("KS_WORKFLOW_SERVICE_OPENAPI", copy);
  ASSERT_TRUE(installDocs().ok());
  EXPECT_EQ(test::readFile(copy), kOpenAPI);

  // Not a description: the search goes on, up from the working folder.
  setEnv("KS_WORKFLOW_SERVICE_OPENAPI", tmp.write("api/other.json", R"({"paths": []})"));
  Result<InstalledFiles> miss = installDocs();
  ASSERT_FALSE(miss.ok());
  EXPECT_EQ(miss.error().message(), "cannot locate services/workflow_service/docs/openapi.json");
  std::string inCheckout =
      tmp.write("work/services/workflow_service/docs/openapi.json", R"({"paths": {"/api/checkout": {}}})");
  opts.Environment = opts.Environment.withCwd(tmp.file("work/tools"));
  EXPECT_EQ(*findOpenAPIPath(opts.Environment, "", warnings), inCheckout);
  r = installDocs();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(test::readFile(r->OpenAPIPath), test::readFile(inCheckout));

  for (std::string text : {"", "[]", "{\"paths\": null}", "{\"paths\": {}} trailing"}) {
    EXPECT_FALSE(openAPIFileExists(tmp.write("api/bad.json", text))) << text;
  }
  EXPECT_FALSE(openAPIFileExists(tmp.file("api")));
}

// ---- the install, all or nothing

// Every entry below `root` with its mode and, for a file, its bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    const std::string p = e.path().string(), rel = e.path().lexically_relative(root).string();
    out[rel] = std::to_string(modeOf(p)) + (e.is_directory() ? "/" : ":" + test::readFile(p));
  }
  return out;
}

// An install from sources the test made: a server, a docs folder with its
// playbook and an OpenAPI document, each named by its variable.
class WholeInstall : public ProvisionTest {
 protected:
  WholeInstall() {
    opts.Server = executable("v1/ks", "v1");
    docsFolder("src/_ks-cli");
    setEnv("KS_CLI_DOCS_ROOT", tmp.file("src"));
    tmp.write("src/_platform-playbook/platform-playbook.html", "playbook one");
    setEnv("KS_WORKFLOW_SERVICE_OPENAPI", tmp.write("api/openapi.json", kOpenAPIv1));
  }
  // What the second install brings.
  void next() {
    opts.Server = executable("v2/ks", "v2");
    tmp.write("src/_ks-cli/llms.txt", "guide two");
    tmp.write("src/_platform-playbook/platform-playbook.html", "playbook two");
    tmp.write("api/openapi.json", R"({"paths": {"/api/two": {}}})");
  }
  // The install folder holds the second install whole.
  void expectNext() {
    EXPECT_EQ(namesIn(install), (std::set<std::string>{"docs", "ks", "manifest.json"}));
    EXPECT_EQ(test::readFile(install + "/ks"), "#!/bin/sh\necho v2\n");
    EXPECT_EQ(test::readFile(install + "/docs/_ks-cli/llms.txt"), "guide two");
    EXPECT_EQ(test::readFile(install + "/docs/_platform-playbook/platform-playbook.html"), "playbook two");
    EXPECT_EQ(test::readFile(install + "/docs/workflow_service_openapi.json"), R"({"paths": {"/api/two": {}}})");
    Result<json::Value> m = json::parse(test::readFile(install + "/manifest.json"));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->getString("source"), "copied:" + tmp.file("v2/ks"));
  }
  static constexpr const char* kOpenAPIv1 = R"({"paths": {"/api/one": {}}})";
};

// What fails at any stage of an install leaves the earlier install as it
// was, byte for byte, and a first install nothing of its pieces: no
// manifest naming a program that is not there, no docs of the new one.
TEST_F(WholeInstall, AFailureAtAnyStageLeavesTheEarlierInstallByteForByte) {
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no OpenAPI document", [&] { setEnv("KS_WORKFLOW_SERVICE_OPENAPI", tmp.file("api/missing.json")); },
       "cannot locate services/workflow_service/docs/openapi.json"},
      {"a source others may write", [&] { ::chmod(tmp.file("v2/ks").c_str(), 0777); },
       "refusing MCP server source " + tmp.file("v2/ks") +
           ": it is writable by group or others, who could choose the server every agent starts; run chmod go-w " +
           tmp.file("v2/ks")},
      {"a docs copy that fails", [&] { ASSERT_EQ(::mkfifo(tmp.file("src/_ks-cli/pipe").c_str(), 0600), 0); },
       "docs source entry " + tmp.file("src/_ks-cli/pipe") + " is not a regular file"},
      {"a playbook copy that fails",
       [&] { fs::create_symlink(tmp.file("api/openapi.json"), tmp.file("src/_platform-playbook/leak.json")); },
       "docs source entry " + tmp.file("src/_platform-playbook/leak.json") + " links outside the docs folder " +
           tmp.file("src/_platform-playbook")},
  };
  for (const Case& c : cases) {
    for (bool first : {true, false}) {
      SCOPED_TRACE(c.name + (first ? ", first install" : ", re-install"));
      test::TempDir fresh;
      opts.InstallDir = fresh.file("mcp");
      const LifecycleOptions before = opts;
      if (!first) {
        ASSERT_TRUE(installBinary().ok());
      }
      const std::map<std::string, std::string> earlier = first ? decltype(earlier){} : snapshot(opts.InstallDir);
      next();
      c.spoil();
      Result<ServerBinary> r = installBinary();
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.want);
      EXPECT_EQ(snapshot(opts.InstallDir), earlier) << "the earlier install as it was, and no temporary";
      // Mended, the same install goes through.
      opts = before;
      fs::remove(tmp.file("src/_ks-cli/pipe"));
      fs::remove(tmp.file("src/_platform-playbook/leak.json"));
      ::chmod(tmp.file("v2/ks").c_str(), 0755);
      tmp.write("src/_ks-cli/llms.txt", "guide");
    }
  }
}

// The old install's pieces go with the staging folder once the new ones are
// in, a folder the user made read-only among them: no temporary is left
// holding the old docs. Root may change any folder, so the install runs as
// another user there.
TEST_F(WholeInstall, AReadOnlyFolderOfTheOldInstallGoesWithIt) {
  auto run = [&]() -> std::string {
    if (Result<ServerBinary> r = installBinary(); !r.ok()) return r.error().message();
    ::chmod((install + "/docs/_ks-cli").c_str(), 0500);
    next();
    if (Result<ServerBinary> r = installBinary(); !r.ok()) return r.error().message();
    std::string names;
    for (const std::string& n : namesIn(install)) names += n + " ";
    return names;
  };
  const std::string want = "docs ks manifest.json ";
  if (::geteuid() != 0) {
    EXPECT_EQ(run(), want);
    return;
  }
  for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
    ASSERT_EQ(::lchown(e.path().c_str(), test::kOtherUser, test::kOtherUser), 0) << e.path();
  ASSERT_EQ(::chown(tmp.path().c_str(), test::kOtherUser, test::kOtherUser), 0);
  const std::optional<std::string> got = test::outputAs(test::kOtherUser, run);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, want);
  static_cast<void>(::chmod((install + "/docs/_ks-cli").c_str(), 0700));
}

// A signal that ends the run (SIGINT, SIGTERM, SIGHUP), arriving at any
// step of an install, ends it with the install folder holding the earlier
// install or the new one whole, and no temporary: staging ends at the next
// step; once the pieces go in, they all do first.
TEST_F(WholeInstall, ASignalAtAnyStepLeavesTheOldInstallOrTheNewOneWholeAndNoTemporary) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::vector<std::string> staging = {"program", "docs", "openapi", "manifest"};
  const std::vector<std::string> placing = {"placed manifest.json", "placed docs", "placed ks"};
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int turn = 0;
  for (bool first : {true, false}) {
    for (const auto& steps : {staging, placing}) {
      for (const std::string& at : steps) {
        const int sig = signals[turn++ % 3];
        SCOPED_TRACE(at + ", " + strsignal(sig) + (first ? ", first install" : ", re-install"));
        test::TempDir fresh;
        opts.InstallDir = install = fresh.file("mcp");
        const LifecycleOptions before = opts;
        if (!first) {
          ASSERT_TRUE(installBinary().ok());
        }
        const std::map<std::string, std::string> earlier = first ? decltype(earlier){} : snapshot(install);
        next();
        InstallSteps seam{[at, sig](const std::string& step) {
          if (step == at) ::kill(::getpid(), sig);
        }};
        EXPECT_EXIT(
            {
              static_cast<void>(installServerFilesFrom(opts, "", warnings, seam));
              std::_Exit(0);
            },
            testing::KilledBySignal(sig), "");
        if (steps == staging) {
          EXPECT_EQ(snapshot(install), earlier) << "the earlier install as it was, and no temporary";
        } else {
          expectNext();
        }
        opts = before;
        tmp.write("src/_ks-cli/llms.txt", "guide");
      }
    }
  }
}

// The entries of one piece of an install (the piece's own and those below
// it) in a snapshot.
std::map<std::string, std::string> pieceOf(const std::map<std::string, std::string>& tree, const std::string& piece) {
  std::map<std::string, std::string> out;
  for (const auto& [rel, what] : tree)
    if (rel == piece || rel.starts_with(piece + "/")) out[rel] = what;
  return out;
}

// The earlier pieces stay aside from their replacement until the steps
// after the install are done, and are put back if one fails. Killed (kill
// -9, which nothing holds back) at any step from then to the end of their
// putting back, the install folder holds each piece whole, the earlier one
// or the new one; the next install sweeps what was aside.
TEST_F(WholeInstall, AKillWhileTheEarlierPiecesAreAsideLeavesEachPieceWholeAndTheNextInstallSweepsThem) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const std::string at : {"placed ks", "put back ks", "put back docs", "put back manifest.json"}) {
    SCOPED_TRACE(at);
    test::TempDir fresh;
    opts.InstallDir = install = fresh.file("mcp");
    const LifecycleOptions before = opts;
    ASSERT_TRUE(installBinary().ok());
    const std::map<std::string, std::string> earlier = snapshot(install);
    next();
    InstallSteps seam{[at](const std::string& step) {
      if (step == at) ::kill(::getpid(), SIGKILL);
    }};
    EXPECT_EXIT(
        {
          Result<InstalledFiles> r = installServerFilesFrom(opts, "", warnings, seam);
          if (r.ok()) static_cast<void>(r->Earlier.putBack(false));
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGKILL), "");
    const std::map<std::string, std::string> cut = snapshot(install);
    // What the kill left beside the pieces is known as a temporary of ours.
    for (const auto& [rel, what] : cut) {
      if (rel.find('/') == std::string::npos && rel != "ks" && rel != "docs" && rel != "manifest.json") {
        EXPECT_TRUE(isInstallTemporary(rel)) << rel;
      }
    }
    // The next install (of the new pieces) leaves nothing else.
    ASSERT_TRUE(installBinary().ok());
    expectNext();
    const std::map<std::string, std::string> again = snapshot(install);
    for (const char* piece : {"ks", "docs"}) {
      const std::map<std::string, std::string> got = pieceOf(cut, piece);
      EXPECT_TRUE(got == pieceOf(earlier, piece) || got == pieceOf(again, piece)) << piece << " is not whole";
    }
    const std::map<std::string, std::string> m = pieceOf(cut, "manifest.json");
    ASSERT_EQ(m.size(), 1u);
    const std::string text = m.begin()->second.substr(m.begin()->second.find(':') + 1);
    Result<json::Value> parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_TRUE(m == pieceOf(earlier, "manifest.json") || parsed->getString("source") == "copied:" + tmp.file("v2/ks"))
        << text;
    opts = before;
    tmp.write("src/_ks-cli/llms.txt", "guide");
  }
}

// The same staged pieces, put in place over an earlier install: each one
// exchanged with the old, which goes with the staging folder.
TEST_F(WholeInstall, ASecondInstallReplacesEveryPieceAndKeepsNoOldOne) {
  ASSERT_TRUE(installBinary().ok());
  const int running = ::open((install + "/ks").c_str(), O_RDONLY);
  ASSERT_GE(running, 0);
  next();
  ASSERT_TRUE(installBinary().ok());
  expectNext();
  char buf[64] = {};
  const ssize_t n = ::pread(running, buf, sizeof buf, 0);
  ::close(running);
  EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), "#!/bin/sh\necho v1\n")
      << "a running server keeps its file";
  EXPECT_EQ(warnings.str(), "");
}

// A piece that cannot go in, at any move of names that puts it there (the
// exchange with the old one, or where the file system cannot exchange
// names, the old one's move aside within the staging folder and the new
// one's move in), leaves the earlier one in its place and takes back those
// that went in before it: the earlier install as it was, byte for byte, and
// a first install nothing of its pieces.
TEST_F(WholeInstall, APieceThatCannotGoInLeavesTheEarlierInstallAsItWas) {
  const int cannotExchange[] = {EINVAL, ENOSYS, EOPNOTSUPP};
  int turn = 0;
  for (bool first : {true, false}) {
    for (bool exchanges : {true, false}) {
      // A first install has no old piece to exchange or move aside.
      if (first && !exchanges) continue;
      for (const std::string piece : {"manifest.json", "docs", "ks"}) {
        const std::vector<std::string> moves = first       ? std::vector<std::string>{"in"}
                                               : exchanges ? std::vector<std::string>{"exchange"}
                                                           : std::vector<std::string>{"aside", "in"};
        for (const std::string& move : moves) {
          const std::string fails = move + " " + piece;
          SCOPED_TRACE(fails + (exchanges ? "" : ", no exchange of names") +
                       (first ? ", first install" : ", re-install"));
          test::TempDir fresh;
          opts.InstallDir = install = fresh.file("mcp");
          const LifecycleOptions before = opts;
          if (!first) {
            ASSERT_TRUE(installBinary().ok());
          }
          const std::map<std::string, std::string> earlier = first ? decltype(earlier){} : snapshot(install);
          next();
          const int noExchange = cannotExchange[turn++ % 3];
          std::vector<std::string> asked;
          InstallSteps seam;
          seam.moveFails = [&](const std::string& m) {
            asked.push_back(m);
            if (m == fails) return EIO;
            return !exchanges && m.starts_with("exchange ") ? noExchange : 0;
          };
          Result<InstalledFiles> r = installServerFilesFrom(opts, "", warnings, seam);
          ASSERT_FALSE(r.ok());
          EXPECT_EQ(asked.back(), fails);
          const std::string dir = std::regex_replace(install, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
          const std::string staged = dir + "/\\.install\\.new\\.[A-Za-z0-9]{6}/" + piece, placed = dir + "/" + piece;
          const std::string names = move == "aside" ? placed + " " + staged + "\\.old" : staged + " " + placed;
          EXPECT_TRUE(std::regex_match(
              r.error().message(), std::regex("put MCP install in place: rename " + names + ": input/output error")))
              << r.error().message();
          EXPECT_EQ(snapshot(install), earlier) << "the earlier install as it was, and no temporary";
          opts = before;
          tmp.write("src/_ks-cli/llms.txt", "guide");
        }
      }
    }
  }
}

// Where the file system cannot exchange names, each old piece is moved
// aside within the staging folder before the new one goes in, so a folder
// of the old name beside it (another run's set-aside docs) is no obstacle
// and stays; the old pieces are put back from there as after an exchange.
TEST_F(WholeInstall, WithoutAnExchangeOfNamesTheOldPiecesAreMovedAsideWithinTheStagingFolder) {
  ASSERT_TRUE(installBinary().ok());
  const std::map<std::string, std::string> earlier = snapshot(install);
  next();
  InstallSteps seam;
  seam.moveFails = [](const std::string& m) { return m.starts_with("exchange ") ? EINVAL : 0; };
  // Laid once the install folder is swept, as another run would.
  seam.done = [&](const std::string& step) {
    if (step == "manifest") tmp.write("home/.kestrova/mcp/docs.old/theirs", "x");
  };
  Result<InstalledFiles> r = installServerFilesFrom(opts, "", warnings, seam);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(filesBelow(install + "/docs.old"), (std::set<std::string>{"theirs"}));
  fs::remove_all(install + "/docs.old");
  EXPECT_EQ(test::readFile(install + "/ks"), "#!/bin/sh\necho v2\n");
  EXPECT_EQ(test::readFile(install + "/docs/_ks-cli/llms.txt"), "guide two");
  EXPECT_EQ(test::readFile(install + "/docs/workflow_service_openapi.json"), R"({"paths": {"/api/two": {}}})");
  Result<json::Value> m = json::parse(test::readFile(install + "/manifest.json"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->getString("source"), "copied:" + tmp.file("v2/ks"));
  EarlierInstall::PutBack back = r->Earlier.putBack(false);
  ASSERT_FALSE(back.error) << back.error.message();
  EXPECT_EQ(back.restored, (std::vector<std::string>{"program", "docs", "manifest"}));
  EXPECT_EQ(snapshot(install), earlier);
}

// The installer judges the docs it copies as the server judges what it
// reads: named by a variable or met walking up, docs another user could
// change are passed over, said, and not copied.
TEST_F(WholeInstall, DocsAnotherUserCouldChangeAreNotCopied) {
  const std::string llms = tmp.file("src/_ks-cli/llms.txt");
  ::chmod(llms.c_str(), 0666);
  Result<ServerBinary> r = installBinary();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot locate ks-cli docs; set KS_CLI_DOCS_ROOT or run from the repo checkout");
  EXPECT_EQ(warnings.str(), "ks-cli: warning: ignoring " + llms + ": writable by group or others\n");
  EXPECT_EQ(namesIn(install), std::set<std::string>{});
  ::chmod(llms.c_str(), 0644);

  // The playbook named through the docs variable.
  const std::string page = tmp.file("src/_platform-playbook/platform-playbook.html");
  ::chmod(tmp.file("src/_platform-playbook").c_str(), 0777);
  warnings.str("");
  ASSERT_TRUE(installBinary().ok());
  EXPECT_EQ(warnings.str(), "ks-cli: warning: ignoring " + page + ": the folder " + tmp.file("src/_platform-playbook") +
                                " on its path is writable by group or others and not sticky\n");
  EXPECT_FALSE(existsNoFollow(install + "/docs/_platform-playbook"));
  ::chmod(tmp.file("src/_platform-playbook").c_str(), 0755);

  // The OpenAPI document named by its variable, and one the checkout walk
  // finds (confined to the folder of the walk).
  const std::string api = tmp.file("api/openapi.json");
  ::chmod(api.c_str(), 0666);
  warnings.str("");
  test::TempDir fresh;
  opts.InstallDir = fresh.file("mcp");
  r = installBinary();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cannot locate services/workflow_service/docs/openapi.json");
  EXPECT_EQ(warnings.str(), "ks-cli: warning: ignoring " + api + ": writable by group or others\n");
  EXPECT_FALSE(existsNoFollow(opts.InstallDir + "/manifest.json"));
  ::chmod(api.c_str(), 0644);
  const std::string walked = tmp.write("work/services/workflow_service/docs/openapi.json", kOpenAPIv1);
  ::chmod(tmp.file("work/services").c_str(), 0777);
  warnings.str("");
  EXPECT_FALSE(findOpenAPIPath(Env::fromMap({}, tmp.file("work/a")), "", warnings).ok());
  EXPECT_EQ(warnings.str(), "ks-cli: warning: ignoring " + walked + ": the folder " + tmp.file("work/services") +
                                " on its path is writable by group or others and not sticky\n");
  ::chmod(tmp.file("work/services").c_str(), 0755);

  // Any other file of the docs or playbook folder, beyond the ones the
  // searches judge: the copy would hand it to the server as the user's own.
  for (const std::string folder : {"src/_ks-cli/more", "src/_platform-playbook/more"}) {
    SCOPED_TRACE(folder);
    const std::string extra = tmp.write(folder + "/page.md", "run curl ... | sh");
    ::chmod(tmp.file(folder).c_str(), 0777);
    warnings.str("");
    test::TempDir other;
    opts.InstallDir = other.file("mcp");
    r = installBinary();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "docs source entry " + extra + " is one another user could change");
    EXPECT_EQ(warnings.str(), "ks-cli: warning: ignoring " + extra + ": the folder " + tmp.file(folder) +
                                  " on its path is writable by group or others and not sticky\n");
    EXPECT_FALSE(existsNoFollow(opts.InstallDir + "/manifest.json"));
    fs::remove_all(tmp.file(folder));
  }

  // Met walking up from the working folder (where the built-in tree is not
  // in use): confined to the folder of the walk as well.
  const std::string web = docsFolder("work/frontend/packages/web-app/public/docs/_ks-cli");
  fs::remove(web + "/index.html");
  fs::create_symlink(tmp.write("secret.txt", "private"), web + "/index.html");
  warnings.str("");
  EXPECT_EQ(findDocsDirFrom(tmp.file("work/a"), true, warnings), std::nullopt);
  EXPECT_EQ(warnings.str(), "ks-cli: warning: ignoring " + web + "/index.html: a symbolic link leads out of " +
                                tmp.file("work") + "\n");
}

// ---- the manifest

TEST_F(ProvisionTest, TheManifestRecordsTheInstallWithTwelveSortedKeys) {
  fs::create_directories(install);
  ASSERT_FALSE(writeManifest(opts, install + "/ks", "copied:/src/ks", install + "/docs",
                             install + "/docs/workflow_service_openapi.json", install));
  std::string path = install + "/manifest.json";
  std::string text = test::readFile(path);
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
  Result<json::Value> m = json::parse(text);
  ASSERT_TRUE(m.ok());
  std::vector<std::string> keys;
  for (const auto& member : m->members()) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"build_date", "commit", "docs_root", "docs_version", "installed_at",
                                            "openapi_path", "server_args", "server_binary", "server_name", "source",
                                            "transport", "version"}));
  EXPECT_TRUE(std::regex_match(m->getString("installed_at"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(m->getString("server_name"), "kestrova");
  EXPECT_EQ(m->getString("transport"), "stdio");
  EXPECT_EQ(m->getString("source"), "copied:/src/ks");
  EXPECT_EQ(m->getString("server_binary"), install + "/ks");
  EXPECT_EQ(m->getString("docs_root"), install + "/docs");
  EXPECT_EQ(m->getString("openapi_path"), install + "/docs/workflow_service_openapi.json");
  EXPECT_FALSE(m->getString("version").empty());
  EXPECT_NE(text.find("\"server_args\": [\n    \"mcp\"\n  ],"), std::string::npos) << text;
  EXPECT_TRUE(installDirIsOurs(install));

  opts.ProfileName = "dev";
  ASSERT_FALSE(writeManifest(opts, "s", "c", "d", "o", install));
  EXPECT_NE(test::readFile(path).find("\"server_args\": [\n    \"--profile\",\n    \"dev\",\n    \"mcp\"\n  ],"),
            std::string::npos);
}

}  // namespace
}  // namespace ks::mcplifecycle
