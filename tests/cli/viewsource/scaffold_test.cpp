// The starter project and the registry-token discovery: the ten files, what
// the view's values may and may not do to them, and which token sources count.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/subprocess.h"
#include "cli/viewsource/package.h"
#include "cli/viewsource/registry_token.h"
#include "cli/viewsource/scaffold.h"
#include "cli/viewsource/upload.h"
#include "cli/harness.h"
#include "json/json.h"
#include "temp_dir.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;

// The view the scaffold tests start from. MarkerAndManifests changes Framework on its copy and
// HostileValuesStayInert passes its own slug and name; the other scaffolding tests take the
// defaults. A changed default therefore shows up in the expected file names, titles and package
// names below.
cli::ViewSourceView view(std::string slug = "loan-review", std::string name = "Loan Review") {
  cli::ViewSourceView v;
  v.ID = "view-1";
  v.ViewSlug = std::move(slug);
  v.DisplayName = std::move(name);
  v.IsCustomUI = true;
  return v;
}

// Scaffolds into a temporary folder, then reads the result back with the collector and manifest
// check from the upload side, so a starter project that could not be packed fails here. The
// collector returns eleven entries: nine files and the two folders scripts and src. The tenth
// file, .npmrc, is not among them and is read from disk separately.
TEST(Scaffold, TenFilesThatPackInOrder) {
  TempDir dir;
  ASSERT_TRUE(cli::scaffoldViewSourceProject("app/views", dir.path(), "my-flow", kID, false, "NPM_TOKEN", view()).ok());
  auto entries = cli::collectViewSourceEntries(dir.file("app/views"), dir.file("none.tar.gz"));
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.relPath);
  // The comparison is on the whole vector, so both the order and the absence of .npmrc are part of
  // the check. A folder comes right before its contents.
  EXPECT_EQ(names, (std::vector<std::string>{".gitignore", ".ks-view-source.json", "README.md", "index.html",
                                             "package-lock.json", "package.json", "scripts", "scripts/build.mjs", "src",
                                             "src/mfe.js", "src/styles.css"}));
  EXPECT_TRUE(cli::validateViewProjectManifest(dir.file("app/views"), *entries).ok());
  // The file holds the reference ${NPM_TOKEN} as literal text, built from the variable name passed
  // to the scaffold call, so no token value is written to disk.
  EXPECT_EQ(dir.read("app/views/.npmrc"),
            "@kestrova-ai:registry=https://npm.pkg.github.com\n//npm.pkg.github.com/:_authToken=${NPM_TOKEN}\n");
  EXPECT_EQ(dir.read("app/views/.gitignore"), "node_modules\ndist\n.env\n.env.*\n.npmrc\n");
  // Masking with perms::all leaves out the set-id and sticky bits, so the comparison is with plain
  // 0644.
  EXPECT_EQ(fs::status(dir.file("app/views/src/mfe.js")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const std::string readme = dir.read("app/views/README.md");
  EXPECT_NE(readme.find("ks view-source upload my-flow loan-review --from . --build --wait"), std::string::npos);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The title
  // uses the slug, not the display name "Loan Review".
  EXPECT_EQ(readme.rfind("# loan-review Custom UI\n", 0), 0u);
}

TEST(Scaffold, MarkerAndManifests) {
  TempDir dir;
  cli::ViewSourceView v = view();
  // A framework of spaces counts as unset: the marker below must say REACT.
  v.Framework = "  ";
  ASSERT_TRUE(cli::scaffoldViewSourceProject("p", dir.path(), "Flow Ref", kID, false, "", v).ok());
  // The resolved id fills both definition_id and workflow_id, while workflow_ref keeps the
  // reference exactly as it was passed in, space and capitals included.
  EXPECT_EQ(dir.read("p/.ks-view-source.json"),
            std::string("{\n  \"definition_id\": \"") + kID +
                "\",\n  \"framework\": \"REACT\",\n  \"is_custom_ui\": true,\n  \"output_format\": \"MFE\",\n"
                "  \"schema_version\": 1,\n  \"view_id\": \"view-1\",\n  \"view_slug\": \"loan-review\",\n"
                "  \"workflow_id\": \"" +
                kID + "\",\n  \"workflow_ref\": \"Flow Ref\"\n}\n");
  // With an empty variable name the auth line is left out altogether; only the registry line
  // remains.
  EXPECT_EQ(dir.read("p/.npmrc"), "@kestrova-ai:registry=https://npm.pkg.github.com\n");
  EXPECT_EQ(dir.read("p/package.json"),
            "{\n  \"name\": \"ks-view-loan-review\",\n  \"version\": \"0.1.0\",\n  \"private\": true,\n"
            "  \"type\": \"module\",\n  \"scripts\": {\n    \"auth\": \"kestrova-view auth\",\n"
            "    \"build\": \"node scripts/build.mjs\"\n  },\n  \"peerDependencies\": {\n"
            "    \"@kestrova-ai/view-sdk\": \"0.1.0-dev.10\"\n  },\n  \"devDependencies\": {\n"
            "    \"@kestrova-ai/view-sdk\": \"0.1.0-dev.10\"\n  }\n}\n");
  auto lock = json::parse(dir.read("p/package-lock.json"));
  ASSERT_TRUE(lock.ok());
  // The lock file is parsed and encoded again before comparing, so its content is pinned but its
  // whitespace is not, unlike package.json above.
  EXPECT_EQ(
      *json::encodeCompact(*lock),
      R"({"lockfileVersion":3,"name":"ks-view-loan-review","packages":{"":{"devDependencies":{"@kestrova-ai/view-sdk":"0.1.0-dev.10"},)"
      R"("name":"ks-view-loan-review","peerDependencies":{"@kestrova-ai/view-sdk":"0.1.0-dev.10"},"version":"0.1.0"}},)"
      R"("requires":true,"version":"0.1.0"})");
}

// A display name or slug built to break out of HTML, the script string or
// the JSON manifests stays inert in every file.
TEST(Scaffold, HostileValuesStayInert) {
  TempDir dir;
  const std::string name = "</title><script>alert('x')</script>\" & <b>";
  // The slug holds a quote and a backslash, the two characters that would end or corrupt a JSON
  // string if copied in raw.
  const std::string slug = "a\"b\\c";
  ASSERT_TRUE(cli::scaffoldViewSourceProject("p", dir.path(), "w", kID, false, "", view(slug, name)).ok());
  const std::string html = dir.read("p/index.html");
  EXPECT_NE(
      html.find("<title>&lt;/title&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot; &amp; &lt;b&gt;</title>"),
      std::string::npos)
      << html;
  const std::string js = dir.read("p/src/mfe.js");
  EXPECT_EQ(js.find("<script"), std::string::npos);
  // Even the closing tags of the page's own markup may not appear literally: the heading's </h1>
  // must be written in an escaped form that only decoding turns back into "</h1>".
  EXPECT_EQ(js.find("</"), std::string::npos);
  // The markup literal decodes (as JSON, a subset of script strings) to the
  // escaped name inside the heading.
  const size_t at = js.find("var markup = ");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of "var markup = ", so parsing starts at the opening quote. parsePrefix reads
  // that one value and tolerates the script text that follows it.
  auto literal = json::parsePrefix(std::string_view(js).substr(at + 13));
  ASSERT_TRUE(literal.ok());
  EXPECT_NE(literal->value.str().find(
                "<h1>&lt;/title&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot; &amp; &lt;b&gt;</h1>"),
            std::string::npos);
  for (const char* f : {"p/package.json", "p/package-lock.json", "p/.ks-view-source.json"}) {
    auto doc = json::parse(dir.read(f));
    ASSERT_TRUE(doc.ok()) << f;
  }
  // Escaping must not alter the value: once decoded, the name carries the slug unchanged.
  EXPECT_EQ(json::parse(dir.read("p/package.json"))->getString("name"), "ks-view-" + slug);
}

// Covers a blank path, a folder in use with and without force, and an empty folder that already
// exists. The steps on "busy" build on each other, so their order matters.
TEST(Scaffold, OutputDirectoryRules) {
  TempDir dir;
  EXPECT_EQ(cli::scaffoldViewSourceProject("  ", dir.path(), "w", kID, false, "", view()).message(),
            "--out is required");
  dir.write("busy/notes.txt", "mine");
  dir.write("busy/index.html", "old");
  EXPECT_EQ(cli::scaffoldViewSourceProject("busy", dir.path(), "w", kID, false, "", view()).message(),
            "output directory busy is not empty; use --force to overwrite starter files");
  // The refusal has to come before the first write, so the old page is still intact.
  EXPECT_EQ(dir.read("busy/index.html"), "old");
  ASSERT_TRUE(cli::scaffoldViewSourceProject("busy", dir.path(), "w", kID, true, "", view()).ok());
  // Force replaces the starter files by name and does not empty the folder; a file the scaffold
  // does not produce survives.
  EXPECT_EQ(dir.read("busy/notes.txt"), "mine");
  EXPECT_NE(dir.read("busy/index.html"), "old");
  fs::create_directories(dir.file("empty"));
  EXPECT_TRUE(cli::scaffoldViewSourceProject("empty", dir.path(), "w", kID, false, "", view()).ok());
}

TEST(Scaffold, DisplayNamesFromSlugs) {
  EXPECT_EQ(cli::viewSlugDisplayName("loan-review_v2"), "Loan Review V2");
  // Runs of separators collapse to one space and those at the ends vanish. Only the first letter
  // of each word is raised, the rest is kept: "bC" gives "BC", not "Bc".
  EXPECT_EQ(cli::viewSlugDisplayName("--a__bC-"), "A BC");
  EXPECT_EQ(cli::viewSlugDisplayName(""), "");
}

TEST(RegistryToken, ConfigurationLines) {
  Env env = Env::fromMap({{"SET", "value"}, {"BLANK", "  "}}, "/");
  struct Case {
    std::string content;
    bool found;
  };
  // Spaces around the key and value are accepted, and a ${NAME} value counts only when that
  // variable is set and not blank. In the fourth row the first line fails on BLANK but the search
  // goes on and finds the literal on the second. Comments, empty values, other registries and a
  // bare registry line do not count.
  const Case cases[] = {
      {"//npm.pkg.github.com/:_authToken=ghp_literal\n", true},
      {"  //npm.pkg.github.com/:_authToken = ${SET}  \n", true},
      {"//npm.pkg.github.com/:_authToken=${UNSET}\n", false},
      {"//npm.pkg.github.com/:_authToken=${BLANK}\n//npm.pkg.github.com/:_authToken=x\n", true},
      {"# //npm.pkg.github.com/:_authToken=x\n", false},
      {"//npm.pkg.github.com/:_authToken=\n", false},
      {"//registry.npmjs.org/:_authToken=x\n", false},
      {"@kestrova-ai:registry=https://npm.pkg.github.com\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::npmConfigContentHasViewSDKPATToken(c.content, env), c.found) << c.content;
}

TEST(RegistryToken, SourcesInOrder) {
  TempDir home;
  Env env = Env::fromMap({{"HOME", home.path()}}, home.path());
  EXPECT_FALSE(cli::resolveViewSDKPATTokenEnv(env).found);
  // The order is fixed by the resolver, not by which variable was set first: NPM_TOKEN wins over
  // PAT_TOKEN.
  EXPECT_EQ(cli::resolveViewSDKPATTokenEnv(env.with("PAT_TOKEN", "x").with("NPM_TOKEN", "y")).envName, "NPM_TOKEN");
  // A blank variable is passed over instead of ending the search.
  EXPECT_EQ(cli::resolveViewSDKPATTokenEnv(env.with("NODE_AUTH_TOKEN", " ").with("GH_TOKEN", "y")).envName, "GH_TOKEN");
  home.write(".npmrc", "//npm.pkg.github.com/:_authToken=literal\n");
  auto fromHome = cli::resolveViewSDKPATTokenEnv(env);
  EXPECT_TRUE(fromHome.found);
  // A token found in a file has no variable behind it, so callers must read found and not take an
  // empty envName for failure.
  EXPECT_EQ(fromHome.envName, "");
  // Emptied so that the next hit can come only from custom.npmrc. That relative name must resolve
  // against home.path(), which serves here as HOME and as the second argument of fromMap.
  home.write(".npmrc", "");
  home.write("custom.npmrc", "//npm.pkg.github.com/:_authToken=literal\n");
  EXPECT_TRUE(cli::resolveViewSDKPATTokenEnv(env.with("NPM_CONFIG_USERCONFIG", "custom.npmrc")).found);
}

}  // namespace
}  // namespace ks::test
