/*
 * Fixes the order in which the search for the docs offers its candidate places, and how the
 * variables that feed it are read. A DocsSearch holds the parameters, and searchDocs hands each
 * place to a callback until one call returns true, then returns that place. Most checks go through
 * placesOf, which turns the places into a list of strings to compare. The folders are made up, so
 * the expected lists rest on the parameters and not on what is on disk.
 */
#include "clidocs/search.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ks::clidocs {
namespace {

// The switch has no default, so a compiler can warn when an enumerator is added and not handled;
// the last return covers values outside the enumeration.
std::string originName(DocsOrigin o) {
  switch (o) {
    case DocsOrigin::Variable: return "variable";
    case DocsOrigin::Executable: return "executable";
    case DocsOrigin::Module: return "module";
    case DocsOrigin::WorkingFolder: return "walk";
  }
  return "?";
}

// Every place the search offers, as "origin path" (and " in <folder>" for
// one confined to the folder of the walk), the first one `stopAt` names
// taken.
std::vector<std::string> placesOf(const DocsSearch& search, const std::string& stopAt = "") {
  std::vector<std::string> out;
  searchDocs(search, [&](const DocsPlace& p) {
    // Recorded before the comparison, so the place that ends the search is the last in the list.
    // The empty default equals none of the paths here, and the whole list is collected.
    out.push_back(originName(p.origin) + " " + p.path + (p.confinedTo.empty() ? "" : " in " + p.confinedTo));
    return p.path == stopAt;
  });
  return out;
}

// The searches of the server and the installer, each with its parameters,
// and the places each looks in order.
TEST(DocsSearch, EachSearchLooksInItsPlacesInOrder) {
  DocsSearch roots;  // the server's docs roots
  // Paths are cleaned before they are offered: this one becomes "root". The relative module "mod"
  // gives "mod/docs" and, two folders up, "../frontend/packages/web-app/public/docs".
  roots.docsRoot = "named/../root/";
  roots.exeDir = "/opt/bin";
  roots.module = "mod";
  roots.cwd = "/w/a";
  roots.walk.docs = true;

  // `inRoot` is appended to each docs root, while `named` already points at the file and is just
  // cleaned. Since walk.docs is not set, the walk leaves out the plain /w/docs that the first
  // search includes.
  DocsSearch playbook;  // the server's playbook page
  playbook.named = "/page//here.html";
  playbook.docsRoot = "/d";
  playbook.cwd = "/w";
  playbook.inRoot = "_platform-playbook/platform-playbook.html";

  DocsSearch openAPI;  // the installer's OpenAPI document
  openAPI.named = "/api.json";
  openAPI.exeDir = "/opt/bin";
  openAPI.module = "/c/tools/ks-cli";
  openAPI.cwd = "/w";
  // Takes tools/ks-cli/docs out of the walk. The module's own docs folder is still offered, as
  // that place comes from `module`.
  openAPI.walk.moduleDocs = false;
  openAPI.inRoot = "workflow_service_openapi.json";
  // Looked for from the root of a checkout, in place of the web app's docs: two folders above the
  // module, which gives /c/services/..., and in each folder of the walk.
  openAPI.inCheckout = "services/workflow_service/docs/openapi.json";

  DocsSearch starts;  // the installer's docs folder: the starts of its own walk
  starts.docsRoot = "/d";
  starts.module = "/c/tools/ks-cli";
  starts.cwd = "/w/a/";
  // Offers the working folder alone, cleaned from "/w/a/" to "/w/a", without climbing to its
  // parents.
  starts.working = WorkingFolder::Itself;

  const struct {
    const char* name;
    // A reference, so the searches declared above must outlive the table.
    const DocsSearch& search;
    std::vector<std::string> want;
  } cases[] = {
      {"docs roots",
       roots,
       {"variable root", "executable /opt/bin/docs", "module mod/docs",
        "module ../frontend/packages/web-app/public/docs", "walk /w/a/tools/ks-cli/docs in /w/a",
        "walk /w/a/docs in /w/a", "walk /w/a/frontend/packages/web-app/public/docs in /w/a",
        "walk /w/tools/ks-cli/docs in /w", "walk /w/docs in /w", "walk /w/frontend/packages/web-app/public/docs in /w",
        "walk /tools/ks-cli/docs in /", "walk /docs in /", "walk /frontend/packages/web-app/public/docs in /"}},
      {"playbook",
       playbook,
       {"variable /page/here.html", "variable /d/_platform-playbook/platform-playbook.html",
        "walk /w/tools/ks-cli/docs/_platform-playbook/platform-playbook.html in /w",
        "walk /w/frontend/packages/web-app/public/docs/_platform-playbook/platform-playbook.html in /w",
        "walk /tools/ks-cli/docs/_platform-playbook/platform-playbook.html in /",
        "walk /frontend/packages/web-app/public/docs/_platform-playbook/platform-playbook.html in /"}},
      {"OpenAPI document",
       openAPI,
       {"variable /api.json", "executable /opt/bin/docs/workflow_service_openapi.json",
        "module /c/tools/ks-cli/docs/workflow_service_openapi.json",
        "module /c/services/workflow_service/docs/openapi.json",
        "walk /w/services/workflow_service/docs/openapi.json in /w",
        "walk /services/workflow_service/docs/openapi.json in /"}},
      {"starts",
       starts,
       {"variable /d", "module /c/tools/ks-cli/docs", "module /c/frontend/packages/web-app/public/docs",
        "walk /w/a in /w/a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(placesOf(c.search), c.want) << c.name;

  // The first place taken ends the search: nothing after it is looked at.
  EXPECT_EQ(placesOf(roots, "/w/a/docs"),
            (std::vector<std::string>{"variable root", "executable /opt/bin/docs", "module mod/docs",
                                      "module ../frontend/packages/web-app/public/docs",
                                      "walk /w/a/tools/ks-cli/docs in /w/a", "walk /w/a/docs in /w/a"}));
  // The returned place tells which origin it came from; when the callback takes none, the result
  // is empty.
  std::optional<DocsPlace> hit = searchDocs(roots, [](const DocsPlace& p) { return p.path == "mod/docs"; });
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->origin, DocsOrigin::Module);
  EXPECT_FALSE(searchDocs(roots, [](const DocsPlace&) { return false; }).has_value());

  // Without a working folder, no walk.
  DocsSearch noCwd = roots;
  // The first four of the 13 places remain; the nine that go are three for each of /w/a, /w and /.
  noCwd.cwd.clear();
  EXPECT_EQ(placesOf(noCwd), (std::vector<std::string>{"variable root", "executable /opt/bin/docs", "module mod/docs",
                                                       "module ../frontend/packages/web-app/public/docs"}));
}

// The docs root has a newer name holding blanks, which counts as unset, so the older value is
// used. The module has both names set, and the newer wins. Values lose their surrounding blanks,
// and with neither name set the result is empty.
TEST(DocsSearch, TheVariablesFallBackToTheirOlderNamesWhenBlank) {
  const Env env = Env::fromMap({{"KS_CLI_DOCS_ROOT", "  "},
                                {"KS_DESIGN_TIME_AGENT_DOCS_ROOT", " /old "},
                                {"KS_CLI_MODULE", " /mod "},
                                {"KS_DESIGN_TIME_AGENT_MODULE", "/older"}},
                               "/");
  EXPECT_EQ(docsRootVariable(env), "/old");
  EXPECT_EQ(moduleVariable(env), "/mod");
  EXPECT_EQ(docsRootVariable(Env::fromMap({}, "/")), "");
}

}  // namespace
}  // namespace ks::clidocs
