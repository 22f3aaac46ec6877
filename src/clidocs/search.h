// The one search of the places a docs root, the platform playbook and the
// OpenAPI documents are looked for, run by the installer for what it copies
// and by the MCP server for what it reads. Every such search walks the same
// places in the same order (a file named outright, the docs-root variable's
// folder, `docs` beside the program, the module's `docs` and its checkout,
// then the folders from the working folder up); where the searches differ,
// in which places they take and what they look for there, DocsSearch says.
// Nothing here judges a file: the caller's `take` does, so that a search
// stops at the first place taken and judges nothing after it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"

namespace ks::clidocs {

// The docs-root variable and the module variable, each with its older name.
inline constexpr std::string_view kDocsRootVariable = "KS_CLI_DOCS_ROOT";
inline constexpr std::string_view kDocsRootFallback = "KS_DESIGN_TIME_AGENT_DOCS_ROOT";
inline constexpr std::string_view kModuleVariable = "KS_CLI_MODULE";
inline constexpr std::string_view kModuleFallback = "KS_DESIGN_TIME_AGENT_MODULE";

// The folder the docs-root variable names, trimmed, else its older name's
// ("" when neither is set).
std::string docsRootVariable(const Env& env);
// The program's module folder the module variable names, trimmed, else its
// older name's ("" when neither is set), as given.
std::string moduleVariable(const Env& env);

// Where a place comes from. A place met walking up from the working folder
// is one the repository an agent works in may have planted.
enum class DocsOrigin { Variable, Executable, Module, WorkingFolder };

// What the working folder gives a search.
enum class WorkingFolder {
  // It and each parent up to the root, each offering what DocsWalk says.
  Walked,
  // The working folder itself, once, as a docs root, for a caller that
  // walks up from there by its own rule.
  Itself,
};

// What each folder on the way up from the working folder offers, in this
// order.
struct DocsWalk {
  // The `docs` of the program's module folder at the checkout module path
  // below it.
  bool moduleDocs = true;
  // A bare `docs` folder below it.
  bool docs = false;
  // The folder itself as a checkout's top.
  bool checkout = true;
};

// One search: where it starts from (an empty text skips its places) and
// what it looks for in each place.
struct DocsSearch {
  // A file named outright (a variable's), the first place, as given.
  std::string named;
  // The docs-root variable's folder, as the caller takes it.
  std::string docsRoot;
  // The running program's folder, whose `docs` is a docs root.
  std::string exeDir;
  // The program's module folder: its `docs`, then its checkout (the folder
  // two levels up).
  std::string module;
  // The working folder.
  std::string cwd;
  WorkingFolder working = WorkingFolder::Walked;
  DocsWalk walk;
  // Below each docs root, what is looked for ("": the root itself).
  std::string inRoot;
  // Below a checkout's top, what is looked for; "": the web application's
  // published docs, a docs root, with `inRoot` below it.
  std::string inCheckout;
};

// One place a search looks, its path cleaned lexically.
struct DocsPlace {
  std::string path;
  DocsOrigin origin;
  // For a place met walking up from the working folder, the folder of the
  // walk it was found from (what it leads to must stay inside); "" for the
  // others.
  std::string confinedTo;
};

// The first place, in the search's order, that `take` takes.
std::optional<DocsPlace> searchDocs(const DocsSearch& search, const std::function<bool(const DocsPlace&)>& take);

// `dir` cleaned and each of its parents up to and including the root, in
// that order (none for "").
std::vector<std::string> foldersUpFrom(const std::string& dir);

}  // namespace ks::clidocs
