// Where the server's documentation lives on disk: docs roots (a folder that
// holds _ks-cli), repository documents of a source checkout and the platform
// playbook page; and the conversion of an HTML page into readable text.
// Nothing is cached: every call searches and reads anew.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/error.h"
#include "clidocs/search.h"
#include "config/planted_file.h"
#include "json/json.h"

namespace ks::mcp {

// A docs-root test: true when the folder qualifies.
using DocsRootTest = std::function<bool(const std::string& dir)>;

// _ks-cli/<name> below dir exists (links followed) and is not a folder.
bool docsRootContains(const std::string& dir, std::string_view name);
// llms.txt, index.html and manifest.json are all there.
bool coreDocsRootExists(const std::string& dir);

// How a docs root was found. A root found only by walking up from the working
// folder is one that the repository an agent works in may have planted.
using DocsRootOrigin = clidocs::DocsOrigin;

struct DocsRootHit {
  std::string path;
  DocsRootOrigin origin;
};

// The folder of the running executable ("" when it cannot be had).
std::string executableDir();

// The first candidate that passes `test`: the docs-root variable, `docs`
// beside the executable, the module's docs folders, then for the working
// folder and each parent the checkout-module docs, `docs` and the web app's
// published docs (clidocs::searchDocs, with the bare `docs` of each folder
// on the way, which the playbook search passes by). Error when none passes.
Result<DocsRootHit> findDocsRootFrom(const Env& env, const std::string& exeDir, const DocsRootTest& test);
// The same search, where a root passes only when its core docs files are
// each plantedFileUsable, confined to the folder of the walk for one met on
// the way up from the working folder (so another user's root, named by a
// variable or met walking up, is passed over, said on `warnings`, and the
// search goes on).
Result<DocsRootHit> findUsableDocsRootFrom(const Env& env, const std::string& exeDir, const DocsRootTest& test,
                                           std::ostream& warnings);

// Every file read to the agent as the platform's word -- a repository
// document, a docs file of a root, a playbook page, whether a variable named
// it or a search found it -- is taken only when plantedFileUsable says so,
// confined to the folder of the walk for one met walking up. Any other
// counts as missing, and one line on `warnings` says why it was passed over.
using config::plantedFileUsable;

// The docs resource record: root, llms, index_text and the docs manifest
// (embedded as JSON). A manifest that is not valid JSON is an error.
Result<json::Value> readDocsResource(const Env& env, std::ostream& warnings);
Result<json::Value> readDocsResourceFrom(const Env& env, const std::string& exeDir, std::ostream& warnings);

// A file of the source checkout by its repository-relative path, and its
// record (path, markdown).
Result<std::string> repoFilePath(const Env& env, std::string_view rel, std::ostream& warnings);
Result<json::Value> readRepoDoc(const Env& env, std::string_view rel, std::ostream& warnings);

// The platform playbook page (_platform-playbook/platform-playbook.html).
Result<std::string> platformPlaybookPath(const Env& env, std::ostream& warnings);
Result<std::string> platformPlaybookPathFrom(const Env& env, const std::string& exeDir, std::ostream& warnings);

// Plain text of an HTML page: head, script, style and svg blocks dropped,
// block ends as line breaks, tags as blanks, character references decoded,
// white space collapsed, runs of blank lines as one empty line.
std::string htmlToReadableText(std::string_view page);

// HTML character references (named and numeric) replaced by their
// characters.
std::string unescapeHTML(std::string_view s);

}  // namespace ks::mcp
