#include "mcp/docs/docs_roots.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/checkout.h"
#include "temp_dir.h"

namespace ks::mcp {
namespace {

namespace fs = std::filesystem;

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
  Env env = Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("named")}}, "/");
  auto hit = findDocsRootFrom(env, tmp.file("bin"), coreDocsRootExists);
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(hit->path, tmp.file("bin/docs"));
  EXPECT_EQ(hit->origin, DocsRootOrigin::Executable);
}

TEST(DocsRoot, BlankVariableFallsBackAndTheFirstWins) {
  test::TempDir tmp;
  makeDocs(tmp, "a");
  makeDocs(tmp, "b");
  auto blank = findDocsRootFrom(
      Env::fromMap({{"KS_CLI_DOCS_ROOT", "  "}, {"KS_DESIGN_TIME_AGENT_DOCS_ROOT", tmp.file("b")}}, "/"), "",
      coreDocsRootExists);
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->path, tmp.file("b"));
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
  fs::remove(tmp.file("d/_ks-cli/llms.txt"));
  fs::create_directory(tmp.file("d/_ks-cli/llms.txt"));
  EXPECT_FALSE(coreDocsRootExists(tmp.file("d")));
  fs::remove(tmp.file("d/_ks-cli/llms.txt"));
  std::string real = tmp.write("real.txt", "x");
  fs::create_symlink(real, tmp.file("d/_ks-cli/llms.txt"));
  EXPECT_TRUE(coreDocsRootExists(tmp.file("d")));
  EXPECT_FALSE(spogDocsRootExists(tmp.file("d")));
}

TEST(DocsRoot, WalkFindsTheModuleDocsFromInsideAndFromTheTop) {
  test::TempDir tmp;
  const std::string module = "repo/" + std::string(kCheckoutModulePath);
  makeDocs(tmp, module + "/docs");
  tmp.write(module + "/internal/x", "");
  auto inside = findDocsRootFrom(Env::fromMap({}, tmp.file(module + "/internal")), "", coreDocsRootExists);
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(inside->path, tmp.file(module + "/docs"));
  EXPECT_EQ(inside->origin, DocsRootOrigin::WorkingFolder);
  auto top = findDocsRootFrom(Env::fromMap({}, tmp.file("repo")), "", coreDocsRootExists);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->path, tmp.file(module + "/docs"));
}

TEST(DocsRoot, NoCandidateGivesTheConfigurationError) {
  auto r = findDocsRootFrom(Env::fromMap({}, "/"), "", [](const std::string&) { return false; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Kestrova docs root not configured; set KS_CLI_DOCS_ROOT or run the CLI-installed MCP server");
}

TEST(DocsResource, ReadsTheThreeFilesAndRefusesABrokenManifest) {
  test::TempDir tmp;
  makeDocs(tmp, "docs");
  Env env = Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("docs")}}, "/");
  auto r = readDocsResourceFrom(env, "");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->getString("root"), tmp.file("docs"));
  EXPECT_EQ(r->getString("llms"), "guide");
  EXPECT_EQ(r->getString("index_text"), "page");
  EXPECT_EQ(*json::encodeCompact(*r->find("manifest")), "{\"name\":\"ks\"}");

  tmp.write("docs/_ks-cli/manifest.json", "{\"name\": ");
  auto broken = readDocsResourceFrom(env, "");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "parse docs manifest: unexpected end of JSON input");
}

TEST(RepoDoc, SearchesUpwardAndNamesTheMissingFile) {
  test::TempDir tmp;
  tmp.write("repo/design-docs/ks-cli/rfcs/README.md", "# RFCs");
  tmp.write("repo/a/b/x", "");
  auto doc = readRepoDoc(Env::fromMap({}, tmp.file("repo/a/b")), "design-docs/ks-cli/rfcs/README.md");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->getString("path"), tmp.file("repo/design-docs/ks-cli/rfcs/README.md"));
  EXPECT_EQ(doc->getString("markdown"), "# RFCs");
  auto missing = readRepoDoc(Env::fromMap({}, "/"), "design-docs/nope.md");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "repo doc design-docs/nope.md not found; run from the repo checkout or install the bundled MCP docs");
}

TEST(Playbook, VariableFirstAndNoBareDocsFolder) {
  test::TempDir tmp;
  tmp.write("repo/docs/_platform-playbook/platform-playbook.html", "x");
  Env walk = Env::fromMap({}, tmp.file("repo"));
  auto none = platformPlaybookPathFrom(walk, "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "Kestrova platform playbook not found; set KS_PLATFORM_PLAYBOOK_PATH or run from the repo checkout");
  std::string page = tmp.write("page.html", "x");
  auto named = platformPlaybookPathFrom(walk.with("KS_PLATFORM_PLAYBOOK_PATH", " " + page + " "), "");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(*named, page);
  auto beside = platformPlaybookPathFrom(walk, tmp.file("repo"));
  ASSERT_TRUE(beside.ok());
  EXPECT_EQ(*beside, tmp.file("repo/docs/_platform-playbook/platform-playbook.html"));
}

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
  for (const auto& c : cases) EXPECT_EQ(htmlToReadableText(c.html), c.want) << c.html;
}

}  // namespace
}  // namespace ks::mcp
