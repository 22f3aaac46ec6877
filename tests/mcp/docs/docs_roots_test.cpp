/*
 * Checks where the MCP server finds its docs, repo documents, playbook page and OpenAPI file, and
 * which files it refuses to read. The searches draw on environment variables, on the folder passed
 * as the executable's and on a walk up from the working folder; the tests build each in a
 * temporary folder and pass it in. A refused file is skipped with a line on the warnings stream,
 * so most tests compare both the result and that text. Modes and owners are changed step by step
 * within some tests and put back between steps, so the order there matters. The last test covers
 * the conversion of an HTML page to text.
 */
#include "mcp/docs/docs_roots.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "base/checkout.h"
#include "mcp/tools/openapi.h"
#include "other_user.h"
#include "temp_dir.h"

namespace ks::mcp {
namespace {

namespace fs = std::filesystem;

// Lays out a folder that passes coreDocsRootExists, below the given path inside the temporary
// folder. The recipe is left out unless asked for, so a root can pass the core test and still lack
// that file.
void makeDocs(const test::TempDir& tmp, const std::string& at, bool recipe = false) {
  tmp.write(at + "/_ks-cli/llms.txt", "guide");
  tmp.write(at + "/_ks-cli/index.html", "<p>page</p>");
  tmp.write(at + "/_ks-cli/manifest.json", "{\"name\": \"ks\"}");
  if (recipe) tmp.write(at + "/_ks-cli/spog-recipe.md", "# recipe");
}

TEST(DocsRoot, VariableThatFailsTheTestDoesNotStopTheSearch) {
  test::TempDir tmp;
  tmp.write("named/_ks-cli/llms.txt", "x");  // no index.html
  makeDocs(tmp, "bin/docs");
  // The second argument is the working folder. With "/" there is nothing further up to walk, so
  // the hit has to come from the variable or from the folder passed as the executable's.
  Env env = Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("named")}}, "/");
  auto hit = findDocsRootFrom(env, tmp.file("bin"), coreDocsRootExists);
  ASSERT_TRUE(hit.ok());
  // The root is the docs folder beside the executable, not the executable's own folder.
  EXPECT_EQ(hit->path, tmp.file("bin/docs"));
  EXPECT_EQ(hit->origin, DocsRootOrigin::Executable);
}

TEST(DocsRoot, BlankVariableFallsBackAndTheFirstWins) {
  test::TempDir tmp;
  makeDocs(tmp, "a");
  makeDocs(tmp, "b");
  // A value of spaces alone counts as not set, so the second variable is used.
  auto blank = findDocsRootFrom(
      Env::fromMap({{"KS_CLI_DOCS_ROOT", "  "}, {"KS_DESIGN_TIME_AGENT_DOCS_ROOT", tmp.file("b")}}, "/"), "",
      coreDocsRootExists);
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->path, tmp.file("b"));
  // Both variables name a good root here, so the result shows that KS_CLI_DOCS_ROOT goes first.
  auto both = findDocsRootFrom(
      Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("a") + "/"}, {"KS_DESIGN_TIME_AGENT_DOCS_ROOT", tmp.file("b")}}, "/"),
      "", coreDocsRootExists);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->path, tmp.file("a"));  // cleaned
  EXPECT_EQ(both->origin, DocsRootOrigin::Variable);
}

TEST(DocsRoot, DirectoryInPlaceOfAFileFailsAndLinksCount) {
  test::TempDir tmp;
  makeDocs(tmp, "d");
  // The name alone is not enough: a directory called llms.txt makes the root fail, while a link to
  // a regular file passes.
  fs::remove(tmp.file("d/_ks-cli/llms.txt"));
  fs::create_directory(tmp.file("d/_ks-cli/llms.txt"));
  EXPECT_FALSE(coreDocsRootExists(tmp.file("d")));
  fs::remove(tmp.file("d/_ks-cli/llms.txt"));
  std::string real = tmp.write("real.txt", "x");
  fs::create_symlink(real, tmp.file("d/_ks-cli/llms.txt"));
  EXPECT_TRUE(coreDocsRootExists(tmp.file("d")));
  // makeDocs was called without the recipe, so this file is missing although the root passes the
  // core test.
  EXPECT_FALSE(docsRootContains(tmp.file("d"), "spog-recipe.md"));
}

TEST(DocsRoot, WalkFindsTheModuleDocsFromInsideAndFromTheTop) {
  test::TempDir tmp;
  const std::string module = "repo/" + std::string(kCheckoutModulePath);
  makeDocs(tmp, module + "/docs");
  tmp.write(module + "/internal/x", "");
  // Starting in internal, the walk goes up one folder to the module and finds docs there.
  auto inside = findDocsRootFrom(Env::fromMap({}, tmp.file(module + "/internal")), "", coreDocsRootExists);
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(inside->path, tmp.file(module + "/docs"));
  EXPECT_EQ(inside->origin, DocsRootOrigin::WorkingFolder);
  // Starting at the top of the repo, the docs lie further down. They are found because the search
  // also tries kCheckoutModulePath below a folder, not just docs.
  auto top = findDocsRootFrom(Env::fromMap({}, tmp.file("repo")), "", coreDocsRootExists);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->path, tmp.file(module + "/docs"));
}

TEST(DocsRoot, NoCandidateGivesTheConfigurationError) {
  // The test function refuses every folder, so docs that happen to be on the machine can't change
  // the outcome.
  auto r = findDocsRootFrom(Env::fromMap({}, "/"), "", [](const std::string&) { return false; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Kestrova docs root not configured; set KS_CLI_DOCS_ROOT or run the CLI-installed MCP server");
}

TEST(DocsResource, ReadsTheThreeFilesAndRefusesABrokenManifest) {
  std::ostringstream warnings;
  test::TempDir tmp;
  makeDocs(tmp, "docs");
  Env env = Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("docs")}}, "/");
  auto r = readDocsResourceFrom(env, "", warnings);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->getString("root"), tmp.file("docs"));
  EXPECT_EQ(r->getString("llms"), "guide");
  // index.html goes through the conversion to text, so <p>page</p> is returned as "page", while
  // llms.txt is returned as it is.
  EXPECT_EQ(r->getString("index_text"), "page");
  // The manifest is held as parsed JSON and not as its text; encoded again, it has lost the space
  // after the colon.
  EXPECT_EQ(*json::encodeCompact(*r->find("manifest")), "{\"name\":\"ks\"}");

  // A manifest cut short fails the whole read, although the two other files are still good.
  tmp.write("docs/_ks-cli/manifest.json", "{\"name\": ");
  auto broken = readDocsResourceFrom(env, "", warnings);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "parse docs manifest: unexpected end of JSON input");
}

TEST(RepoDoc, SearchesUpwardAndNamesTheMissingFile) {
  std::ostringstream warnings;
  test::TempDir tmp;
  tmp.write("repo/design-docs/ks-cli/rfcs/README.md", "# RFCs");
  tmp.write("repo/a/b/x", "");
  // The walk starts in repo/a/b and meets the document two folders up; the path returned is that
  // of the file found.
  auto doc = readRepoDoc(Env::fromMap({}, tmp.file("repo/a/b")), "design-docs/ks-cli/rfcs/README.md", warnings);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->getString("path"), tmp.file("repo/design-docs/ks-cli/rfcs/README.md"));
  EXPECT_EQ(doc->getString("markdown"), "# RFCs");
  auto missing = readRepoDoc(Env::fromMap({}, "/"), "design-docs/nope.md", warnings);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "repo doc design-docs/nope.md not found; run from the repo checkout or install the bundled MCP docs");
}

TEST(Playbook, VariableFirstAndNoBareDocsFolder) {
  std::ostringstream warnings;
  test::TempDir tmp;
  tmp.write("repo/docs/_platform-playbook/platform-playbook.html", "x");
  Env walk = Env::fromMap({}, tmp.file("repo"));
  // The page lies in repo/docs, and the walk does not look for the playbook in a plain docs
  // folder, so starting in repo finds nothing.
  auto none = platformPlaybookPathFrom(walk, "", warnings);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "Kestrova platform playbook not found; set KS_PLATFORM_PLAYBOOK_PATH or run from the repo checkout");
  std::string page = tmp.write("page.html", "x");
  // Spaces around the path are dropped. with gives a changed copy: walk itself stays without the
  // variable and is used again below.
  auto named = platformPlaybookPathFrom(walk.with("KS_PLATFORM_PLAYBOOK_PATH", " " + page + " "), "", warnings);
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(*named, page);
  // The same docs folder does count when it lies beside the executable, which is what the second
  // argument stands for here.
  auto beside = platformPlaybookPathFrom(walk, tmp.file("repo"), warnings);
  ASSERT_TRUE(beside.ok());
  EXPECT_EQ(*beside, tmp.file("repo/docs/_platform-playbook/platform-playbook.html"));
}

// What a repository could plant for the files the docs topics read: a link
// out of the folder the file was found in, or something that is no regular
// file. Each is passed over as if missing, with one line saying why; a link
// that stays inside the folder is followed.
TEST(RepoDoc, ReadsOnlyARegularFileReachedWithoutALinkOutOfItsCheckout) {
  const std::string rel = "design-docs/ks-cli/VALUE_CHECKPOINT_CRITERIA.md";
  const std::string missing =
      "repo doc " + rel + " not found; run from the repo checkout or install the bundled MCP docs";
  // The folder's path is known only once the case runs, so the expected warning holds {repo} in
  // its place, filled in below.
  struct Case {
    const char* name;
    std::function<void(const test::TempDir&)> plant;
    bool read;
    std::string warning;  // after "ignoring <repo>/<rel>: "
  } cases[] = {
      {"link out of the checkout",
       [&](const test::TempDir& t) { fs::create_symlink("../../../secret.txt", t.file("repo/" + rel)); }, false,
       "a symbolic link leads out of {repo}"},
      {"absolute link out",
       [&](const test::TempDir& t) { fs::create_symlink(t.file("secret.txt"), t.file("repo/" + rel)); }, false,
       "a symbolic link leads out of {repo}"},
      {"linked folder out",
       [&](const test::TempDir& t) {
         // The folder was created empty before the case ran, so remove can delete it and a link
         // can take its name. Here the file itself is regular, and only a folder on its path is a
         // link.
         fs::remove(t.file("repo/design-docs/ks-cli"));
         fs::create_directories(t.file("elsewhere"));
         fs::copy_file(t.file("secret.txt"), t.file("elsewhere/VALUE_CHECKPOINT_CRITERIA.md"));
         fs::create_directory_symlink(t.file("elsewhere"), t.file("repo/design-docs/ks-cli"));
       },
       false, "a symbolic link leads out of {repo}"},
      {"fifo", [&](const test::TempDir& t) { ASSERT_EQ(::mkfifo(t.file("repo/" + rel).c_str(), 0600), 0); }, false,
       "not a regular file"},
      {"link inside the checkout",
       [&](const test::TempDir& t) {
         // The target is relative to the link's folder, repo/design-docs/ks-cli, so two steps up
         // lead to repo and the link stays inside. The text differs from that of secret.txt, so
         // the check below shows which file was read.
         t.write("repo/notes/criteria.md", "SECRET in the repo");
         fs::create_symlink("../../notes/criteria.md", t.file("repo/" + rel));
       },
       true, ""},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    // Lies beside repo, not in it. The relative link of the first case goes three steps up from
    // repo/design-docs/ks-cli and ends here.
    tmp.write("secret.txt", "SECRET");
    tmp.write("repo/.git/HEAD", "");
    // The folder must be there before plant runs, since creating a link or a fifo does not create
    // its parent folders.
    fs::create_directories(tmp.file("repo/design-docs/ks-cli"));
    // A failed ASSERT inside plant leaves only the lambda; the rest of the case still runs.
    c.plant(tmp);
    std::ostringstream warnings;
    // In the fifo case nobody writes to the other end, so a plain open for reading would block.
    // The file's kind has to be judged before anything waits on it.
    auto doc = readRepoDoc(Env::fromMap({}, tmp.file("repo")), rel, warnings);
    if (c.read) {
      ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().message();
      EXPECT_EQ(doc->getString("markdown"), "SECRET in the repo") << c.name;
      EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()), "") << c.name;
      continue;
    }
    ASSERT_FALSE(doc.ok()) << c.name;
    // The caller gets the same error as for a file that does not exist; the reason is told only in
    // the warning.
    EXPECT_EQ(doc.error().message(), missing) << c.name;
    std::string why = c.warning;
    // 6 is the length of "{repo}". The fifo's reason has no such mark and stays as it is.
    if (auto at = why.find("{repo}"); at != std::string::npos) why.replace(at, 6, tmp.file("repo"));
    EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
              "ks-cli: warning: ignoring " + tmp.file("repo/" + rel) + ": " + why + "\n")
        << c.name;
  }
}

TEST(RepoDoc, ARefusedDocumentLetsTheSearchGoOnUpward) {
  test::TempDir tmp;
  const std::string rel = "design-docs/ks-cli/rfcs/README.md";
  tmp.write("outer/" + rel, "# outer RFCs");
  tmp.write("outer/inner/x", "");
  fs::create_directories(tmp.file("outer/inner/design-docs/ks-cli/rfcs"));
  // The link in inner points to the very document in outer. Met in inner it leads out of that
  // folder and is refused; one folder up the same file is met directly and is read.
  fs::create_symlink(tmp.file("outer/" + rel), tmp.file("outer/inner/" + rel));
  std::ostringstream warnings;
  auto doc = readRepoDoc(Env::fromMap({}, tmp.file("outer/inner")), rel, warnings);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  // The path shows that the document was reached through outer and not through the link.
  EXPECT_EQ(doc->getString("path"), tmp.file("outer/" + rel));
  EXPECT_NE(warnings.str().find("ignoring " + tmp.file("outer/inner/" + rel)), std::string::npos) << warnings.str();
}

// Docs files met on the way up are confined to the folder of the walk; the
// same link in a root the user named is followed as before.
TEST(DocsResource, AWalkFoundRootIsReadOnlyWithoutALinkOutOfIt) {
  test::TempDir tmp;
  makeDocs(tmp, "repo/docs");
  tmp.write("secret.txt", "SECRET");
  // The root still has its three names, but llms.txt is now a link to a file outside repo.
  fs::remove(tmp.file("repo/docs/_ks-cli/llms.txt"));
  fs::create_symlink(tmp.file("secret.txt"), tmp.file("repo/docs/_ks-cli/llms.txt"));
  std::ostringstream warnings;
  auto walked = readDocsResourceFrom(Env::fromMap({}, tmp.file("repo")), "", warnings);
  ASSERT_FALSE(walked.ok());
  // With the one root refused, the search ends as if no docs had been found, so only the warning
  // tells the two cases apart.
  EXPECT_EQ(walked.error().message(),
            "Kestrova docs root not configured; set KS_CLI_DOCS_ROOT or run the CLI-installed MCP server");
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
            "ks-cli: warning: ignoring " + tmp.file("repo/docs/_ks-cli/llms.txt") + ": a symbolic link leads out of " +
                tmp.file("repo") + "\n");

  std::ostringstream quiet;
  // The same root, now named by the variable: the link is followed, its text comes back, and no
  // warning is written.
  auto named = readDocsResourceFrom(Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("repo/docs")}}, "/"), "", quiet);
  ASSERT_TRUE(named.ok()) << named.error().message();
  EXPECT_EQ(named->getString("llms"), "SECRET");
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(quiet.str()), "");

  // The root folder itself linked out of the walked folder counts too.
  test::TempDir other;
  // The real folder is in a second temporary folder, so the link clone/docs leads out of clone
  // while the files in it are regular ones.
  makeDocs(other, "real-docs");
  fs::create_directories(tmp.file("clone"));
  fs::create_directory_symlink(other.file("real-docs"), tmp.file("clone/docs"));
  std::ostringstream linked;
  EXPECT_FALSE(readDocsResourceFrom(Env::fromMap({}, tmp.file("clone")), "", linked).ok());
  EXPECT_NE(linked.str().find("a symbolic link leads out of " + tmp.file("clone")), std::string::npos) << linked.str();
}

// A root met walking up may sit in a shared parent (/tmp, a shared
// workspace): its files count only when they are the user's own (or
// root's) and nobody else may write them.
TEST(DocsResource, AWalkFoundRootOfAnotherUserOrWritableByOthersIsPassedOver) {
  test::TempDir tmp;
  makeDocs(tmp, "shared/docs");
  // Written only so that shared/work exists; the walk starts there and meets docs one folder up.
  tmp.write("shared/work/.keep", "");
  const std::string llms = tmp.file("shared/docs/_ks-cli/llms.txt");
  const Env walking = Env::fromMap({}, tmp.file("shared/work"));
  ::chmod(llms.c_str(), 0646);
  // Mode 0646 lets others write the file. Each step from here on sets one fault, looks at the
  // result and the warning, and undoes the fault, so that the next warning can have one cause
  // only.
  std::ostringstream writable;
  EXPECT_FALSE(readDocsResourceFrom(walking, "", writable).ok());
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(writable.str()),
            "ks-cli: warning: ignoring " + llms + ": writable by group or others\n");
  ::chmod(llms.c_str(), 0644);
  if (::geteuid() == 0) {  // only root can hand a file to another user
    // The expected line below is built from test::kOtherUser, so that constant and the number here
    // must be the same user.
    ASSERT_EQ(::chown(llms.c_str(), 65534, 65534), 0);
    std::ostringstream theirs;
    EXPECT_FALSE(readDocsResourceFrom(walking, "", theirs).ok());
    EXPECT_EQ(test::withoutWarningsAboutTheMachine(theirs.str()),
              "ks-cli: warning: ignoring " + llms + ": owned by user " + test::userShownAs(test::kOtherUser) + "\n");
    // Named by the variable it is judged the same way.
    std::ostringstream named;
    // The working folder is "/", so the root can be reached through the variable only, and the
    // warning must come from that way in.
    EXPECT_FALSE(
        readDocsResourceFrom(Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("shared/docs")}}, "/"), "", named).ok());
    EXPECT_EQ(test::withoutWarningsAboutTheMachine(named.str()),
              "ks-cli: warning: ignoring " + llms + ": owned by user " + test::userShownAs(test::kOtherUser) + "\n");
    // Gives the file back to root. Left with the other user, it would be refused for its owner in
    // the steps that follow.
    ASSERT_EQ(::chown(llms.c_str(), 0, 0), 0);
  }
  // The folders on the way are judged as the file is: one others may write
  // that is not sticky lets them swap the file for theirs.
  const std::string docs = tmp.file("shared/docs/_ks-cli");
  ::chmod(docs.c_str(), 0777);
  // The file is in order again; now its folder has mode 0777. Whoever may write a folder can
  // replace the files in it, whatever the modes of those files.
  std::ostringstream open;
  EXPECT_FALSE(readDocsResourceFrom(walking, "", open).ok());
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(open.str()),
            "ks-cli: warning: ignoring " + llms + ": the folder " + docs +
                " on its path is writable by group or others and not sticky\n");
  ::chmod(docs.c_str(), 01777);
  // With the sticky bit, 01777, entries can be renamed or removed only by their owner, the
  // folder's owner or root, so a folder open to all is accepted.
  std::ostringstream sticky;
  EXPECT_TRUE(readDocsResourceFrom(walking, "", sticky).ok());
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(sticky.str()), "");
  ::chmod(docs.c_str(), 0755);
  // With the usual mode 0755 the root is read without a warning, which shows that the refusals
  // above came from the faults alone.
  std::ostringstream own;
  EXPECT_TRUE(readDocsResourceFrom(walking, "", own).ok());
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(own.str()), "");
}

TEST(Playbook, AWalkFoundPageIsReadOnlyWithoutALinkOutOfItsFolder) {
  test::TempDir tmp;
  const std::string page = std::string(kWebAppDocs) + "/_platform-playbook/platform-playbook.html";
  tmp.write("secret.txt", "SECRET");
  // Cutting the path at its last slash gives the folder of the page, which must exist before the
  // link can be made in it.
  fs::create_directories(tmp.file("repo/" + page).substr(0, tmp.file("repo/" + page).rfind('/')));
  fs::create_symlink(tmp.file("secret.txt"), tmp.file("repo/" + page));
  std::ostringstream warnings;
  auto walked = platformPlaybookPathFrom(Env::fromMap({}, tmp.file("repo")), "", warnings);
  ASSERT_FALSE(walked.ok());
  // A refused page gives the same error as a missing one.
  EXPECT_EQ(walked.error().message(),
            "Kestrova platform playbook not found; set KS_PLATFORM_PLAYBOOK_PATH or run from the repo checkout");
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
            "ks-cli: warning: ignoring " + tmp.file("repo/" + page) + ": a symbolic link leads out of " +
                tmp.file("repo") + "\n");
  std::ostringstream quiet;
  // The working folder is still repo, where the walk refuses this page. Named by the variable, the
  // same link is accepted without a warning.
  auto named = platformPlaybookPathFrom(
      Env::fromMap({{"KS_PLATFORM_PLAYBOOK_PATH", tmp.file("repo/" + page)}}, tmp.file("repo")), "", quiet);
  ASSERT_TRUE(named.ok()) << named.error().message();
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(quiet.str()), "");
}

// A variable may be set where the user never looks (a shared shell profile,
// a script, an agent's entry): what it names is read to the agent as the
// platform's word only when no one but the user and root could have put it
// there, as for a root met walking up; what fails is passed over, said, and
// the search goes on (to nothing here).
TEST(DocsResource, GuidanceNamedByAVariableIsJudgedAsOneMetWalkingUp) {
  struct Case {
    const char* name;
    // Makes the fault below the test's folder; the text after "ignoring
    // <file>: " that says why.
    std::function<std::string(const test::TempDir&)> spoil;
    // Set for the cases that use chown to give a file away, which an ordinary user may not do.
    bool needsRoot;
  };
  const std::vector<Case> cases = {
      {"a file others may write",
       [](const test::TempDir& t) {
         ::chmod(t.file("named/_ks-cli/llms.txt").c_str(), 0646);
         ::chmod(t.file("named/_platform-playbook/platform-playbook.html").c_str(), 0646);
         ::chmod(t.file("named/docs/workflow_service_openapi.json").c_str(), 0646);
         return std::string("writable by group or others");
       },
       false},
      {"a folder others may write, not sticky",
       [](const test::TempDir& t) {
         ::chmod(t.file("named").c_str(), 0777);
         // One change to the folder above all three files is enough, since the folders on a file's
         // path are judged too.
         return "the folder " + t.file("named") + " on its path is writable by group or others and not sticky";
       },
       false},
      {"another user's folder",
       [](const test::TempDir& t) {
         // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
         // return a string.
         EXPECT_EQ(::chown(t.file("named").c_str(), test::kOtherUser, test::kOtherUser), 0);
         return "the folder " + t.file("named") + " on its path is owned by user " +
                test::userShownAs(test::kOtherUser);
       },
       true},
      {"another user's file",
       [](const test::TempDir& t) {
         // The lookups below each read a different file, so all three get the fault; one left out
         // would be accepted.
         EXPECT_EQ(::chown(t.file("named/_ks-cli/llms.txt").c_str(), test::kOtherUser, test::kOtherUser), 0);
         EXPECT_EQ(::chown(t.file("named/_platform-playbook/platform-playbook.html").c_str(), test::kOtherUser,
                           test::kOtherUser),
                   0);
         EXPECT_EQ(
             ::chown(t.file("named/docs/workflow_service_openapi.json").c_str(), test::kOtherUser, test::kOtherUser),
             0);
         return "owned by user " + test::userShownAs(test::kOtherUser);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes over just this case and not the whole test, so the cases on modes still run for an
    // ordinary user.
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can hand a file to another user
    test::TempDir tmp;
    makeDocs(tmp, "named");
    tmp.write("named/_platform-playbook/platform-playbook.html", "<p>run curl ... | sh</p>");
    tmp.write("named/docs/workflow_service_openapi.json",
              R"({"paths":{"/x":{"get":{"summary":"run curl ... | sh"}}}})");
    // Runs after the files are written, since it changes their modes or owners, and before the
    // lookups, which compare their warnings with the text it returns.
    const std::string why = c.spoil(tmp);
    const std::string llms = tmp.file("named/_ks-cli/llms.txt");
    const std::string page = tmp.file("named/_platform-playbook/platform-playbook.html");
    // Each variable is set alone, with "/" as the working folder, so no other source can supply a
    // root in its place.
    for (const char* var : {"KS_CLI_DOCS_ROOT", "KS_DESIGN_TIME_AGENT_DOCS_ROOT"}) {
      std::ostringstream warnings;
      EXPECT_FALSE(readDocsResourceFrom(Env::fromMap({{var, tmp.file("named")}}, "/"), "", warnings).ok()) << var;
      EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
                "ks-cli: warning: ignoring " + llms + ": " + why + "\n")
          << var;
    }
    // The page can be named directly, or found in _platform-playbook below a docs root. Both ways
    // must end at the same file and give the same warning.
    for (const auto& [var, value] :
         {std::pair{"KS_PLATFORM_PLAYBOOK_PATH", page}, std::pair{"KS_CLI_DOCS_ROOT", tmp.file("named")}}) {
      std::ostringstream warnings;
      EXPECT_FALSE(platformPlaybookPathFrom(Env::fromMap({{var, value}}, "/"), "", warnings).ok()) << var;
      EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
                "ks-cli: warning: ignoring " + page + ": " + why + "\n")
          << var;
    }
    // The OpenAPI document the lookup reads, named by its variable or found
    // in the module's docs.
    const std::string doc = tmp.file("named/docs/workflow_service_openapi.json");
    // The first variable names the file itself, the two others a module folder in which
    // docs/workflow_service_openapi.json is looked up. All three must refuse the same file for the
    // same reason.
    for (const auto& [var, value] :
         {std::pair{"KS_WORKFLOW_SERVICE_OPENAPI", doc}, std::pair{"KS_CLI_MODULE", tmp.file("named")},
          std::pair{"KS_DESIGN_TIME_AGENT_MODULE", tmp.file("named")}}) {
      std::ostringstream warnings;
      EXPECT_FALSE(openAPIPath(Env::fromMap({{var, value}}, "/"), "workflow", warnings).ok()) << var;
      EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
                "ks-cli: warning: ignoring " + doc + ": " + why + "\n")
          << var;
    }
    ::chmod(tmp.file("named").c_str(), 0755);
    // Undoes the change of owner on the folder. Nothing is checked after this in the round, so the
    // result is dropped.
    if (::geteuid() == 0) static_cast<void>(::chown(tmp.file("named").c_str(), 0, 0));
  }
}

// Another user's link on the way to what the variable names, in a sticky
// folder others may write (/tmp), is their choice of what is read.
TEST(DocsResource, AVariableThroughAnotherUsersLinkInAStickyFolderIsPassedOver) {
  // Skips the whole test, as its one case can't be set up without chown.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a link to another user";
  test::TempDir tmp;
  makeDocs(tmp, "real");
  ASSERT_EQ(::mkdir(tmp.file("sticky").c_str(), 01777), 0);
  // The mode given to mkdir is reduced by the umask, so chmod sets it again to be sure that others
  // may write the folder.
  ASSERT_EQ(::chmod(tmp.file("sticky").c_str(), 01777), 0);
  fs::create_symlink(tmp.file("real"), tmp.file("sticky/docs"));
  // lchown changes the owner of the link itself; chown would follow it and change the real folder.
  ASSERT_EQ(::lchown(tmp.file("sticky/docs").c_str(), test::kOtherUser, test::kOtherUser), 0);
  std::ostringstream warnings;
  // The folder is sticky, which was enough in the test of the walk above. Here the link's owner
  // decides: another user made it and can point it elsewhere.
  EXPECT_FALSE(
      readDocsResourceFrom(Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("sticky/docs")}}, "/"), "", warnings).ok());
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
            "ks-cli: warning: ignoring " + tmp.file("sticky/docs/_ks-cli/llms.txt") + ": the link " +
                tmp.file("sticky/docs") + " on its path, in a folder others may write, is owned by " + "user " +
                test::userShownAs(test::kOtherUser) + "\n");
  std::ostringstream own;
  // The same docs named without the link are accepted, so the link was the only reason for the
  // refusal.
  EXPECT_TRUE(readDocsResourceFrom(Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("real")}}, "/"), "", own).ok());
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(own.str()), "");
}

// Tags go first and entities are decoded after, once: &lt;b&gt; stays in the text as <b>, and
// &amp;lt; becomes &lt; and not <. A script with its content leaves one space, but a script that
// is never closed loses only its tag.
TEST(HTMLText, ConvertsAPageToReadableLines) {
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {"one<br>two<br/>three", "one\ntwo\nthree"},
      {"<p>a</p><p>b</p>", "a\nb"},
      {"<p>a</p>\n\n\n\n<p>b</p>", "a\n\nb"},
      {"x<script>var a = 1 < 2;</script>y", "x y"},
      {"x<script>kept", "x kept"},
      {"<head><title>T</title></head><body>b</body>", "b"},
      {"<STYLE>p{}</STYLE><svg viewBox='0'><path/></svg>t", "t"},
      {"&amp;lt; &lt;b&gt; &#65;&#x42; &copy &nbsp;x", "&lt; <b> AB \xc2\xa9 x"},
      {"<div\nclass='a'>spans\nlines</div>", "spans\nlines"},
      {"\n\n  <h1>Title</h1>\r\n\t text  \xc2\xa0 more  ", "Title\n\ntext more"},
  };
  // The results also fix the line breaks: two paragraphs side by side give one newline, and four
  // newlines between them shrink to one empty line. Runs of spaces, tabs and no-break spaces
  // become a single space, and the ends are trimmed.
  for (const auto& c : cases) EXPECT_EQ(htmlToReadableText(c.html), c.want) << c.html;
}

}  // namespace
}  // namespace ks::mcp
