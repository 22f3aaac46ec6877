// The pieces of server provisioning: the searches for the sources and the
// copies into the install folder. The running program's path is a parameter
// here (the public routines pass the real one) so that every branch can be
// driven from a test.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "clidocs/layout.h"
#include "clidocs/search.h"
#include "mcplifecycle/lifecycle_options.h"
#include "mcplifecycle/provision.h"

namespace ks::mcplifecycle {

// The source text of an executable built from a module folder is this word,
// ":" and the folder.
inline constexpr std::string_view kSourceBuildMarker = "built";
// The install folder's manifest (the installed docs root's layout is
// clidocs/layout.h).
inline constexpr std::string_view kManifestFileName = "manifest.json";

// ---- files

// Both paths name one file on disk (equal absolute paths, or one device and
// inode after following links). A path that does not exist matches nothing.
bool sameFile(const std::string& a, const std::string& b);
// `p` made absolute against the environment's working folder, cleaned.
std::string absoluteIn(const Env& env, std::string_view p);
// A path the user gave (an option, or KS_MCP_SERVER), made absolute against
// the working folder and cleaned lexically; an absolute one is kept as given.
// No link is resolved: a registered link to an install that a package
// manager upgrades must keep following the upgrades.
std::string absoluteFrom(const Env& env, const std::string& path);
// Opens a file for reading without following a final link when `noFollow`;
// a special file (a FIFO would block the read) is refused.
Result<UniqueFd> openSource(const std::string& path, bool noFollow = false);
// Streams every byte of `from` into `to` through a bounded buffer.
Error copyBytes(int from, int to);
// rm -r that never follows a link, for clean-up: a folder of the user's
// below it that keeps them out (made read-only) is opened to them first;
// what it still cannot remove stays (a staging or scratch folder; the next
// install's sweep of stale temporaries takes it), and the step that called
// it reports its own outcome.
void removeTree(const std::string& path);
// A fresh folder beside `target` named like it with ".new." and six
// letters or digits appended, mode 0700; unique, so two runs never stage
// into one folder. Errors read "mkdir <target>.new: <reason>".
Result<std::string> makeStagingDir(const std::string& target);
// `name` is a staging or set-aside folder of `targetName`: ".new" or ".old"
// appended, alone (as older installs named them) or with the unique suffix.
bool isStagingNameOf(std::string_view name, std::string_view targetName);
// An entry of the install folder (`inDocs`: of its docs folder) that only an
// interrupted run of ours leaves: a temporary of the executable, the
// manifest or the OpenAPI copy, a build scratch folder, a staging folder
// (the install's own among them).
bool isInstallTemporary(std::string_view name, bool inDocs = false);
// The folder an install may write into: made (0700), and empty but for what
// interrupted runs of ours left (swept), or holding our manifest.
Error prepareInstallDir(const std::string& dir);

// ---- the install

// The name of the install's staging folder (before ".new." and six
// letters or digits), in the install folder.
inline constexpr std::string_view kInstallStagingName = ".install";
// The steps of an install, for the tests' seam.
struct InstallSteps {
  // Called after each piece is staged ("program", "docs", "openapi",
  // "manifest"), after each is put in place ("placed manifest.json",
  // "placed docs", "placed ks") and after each is put back ("put back ks",
  // "put back docs", "put back manifest.json").
  std::function<void(const std::string& step)> done;
  // Asked before each move of names that puts a piece in place, as "<move>
  // <name>": "exchange" (the staged piece with the one in its place),
  // "aside" (the one in its place moved aside, where names cannot be
  // exchanged) or "in" (the staged piece renamed into its place). An errno
  // it returns fails that move, nothing moved (EINVAL for an exchange: a
  // file system that cannot exchange names).
  std::function<int(const std::string& move)> moveFails = {};
};
Result<InstalledFiles> installServerFilesFrom(const LifecycleOptions& opts, const std::string& exe,
                                              std::ostream& warnings, const InstallSteps& steps = {});
// The staged pieces of `stage` (those it holds of the manifest, the docs
// folder and the executable) each exchanged with what is at its place in
// `dir`, the manifest first, so that a folder whose install is cut short
// even by kill -9 is still known as ours; the old pieces are then in
// `stage`, where the result says. When one cannot go in, those put in are
// taken back.
Result<std::vector<EarlierInstall::Piece>> placeStaged(const std::string& stage, const std::string& dir,
                                                       const InstallSteps& steps = {});

// ---- the executable

// Copies from the source opened once, after judging that opened file and
// the way to it by the one test of a path another user could change
// (openedFileFault): the copy is what every agent starts as this user.
// The copy keeps the owner of `ownerOf` (the target when empty) where that
// file is there.
Error copyExecutable(const std::string& source, const std::string& target, const std::string& ownerOf = {});
// The running program `exe` when it can serve: not a test build, executable.
std::optional<std::string> currentKSBinary(const std::string& exe);
// `ks` beside the running program, when that is another file that passes the
// executable test.
std::optional<std::string> siblingKSBinary(const std::string& exe);
// The module folder named by KS_CLI_MODULE (or its older name). A folder
// found by walking up from the working folder is never used: a cloned
// repository must not get its build run.
Result<std::string> findModuleDir(const Env& env);
bool isModuleDir(const std::string& dir);
// The executable for the install in opts.InstallDir, laid into `into` (that
// folder, or its staging folder) as `ks`; the installed one named as the
// source is kept, nothing laid. The result names the installed path.
Result<ServerBinary> stageServerBinary(const LifecycleOptions& opts, const std::string& exe, const std::string& into);
std::string legacyUserBinPath(const std::string& home);

// ---- the docs tree

bool useEmbeddedDocs(const Env& env);
// Copies the tree below `source` into `target` (created). Entries that are
// links must resolve to files inside `source`; links out of it, links to
// folders and special files are refused. With `judged`, a docs source, so
// is every file that config::plantedFileUsable would not let the server
// read (its line said there): the copy would be the user's own to it.
Error copyDir(const std::string& source, const std::string& target, std::ostream* judged = nullptr);
// The places the installer's searches look (clidocs::searchDocs): the
// docs-root variable's folder made absolute, `docs` beside the program at
// `exeDir`, the module folder findModuleDir accepts, the working folder.
clidocs::DocsSearch installerDocsSearch(const Env& env, const std::string& exeDir);
// The searches take only docs whose files config::plantedFileUsable lets
// an agent read (confined to the folder of the walk for those met walking
// up from the working folder, `walked` for findDocsDirFrom), and say on
// `warnings` what they passed over.
Result<std::string> findDocsDir(const Env& env, const std::string& exeDir, std::ostream& warnings);
std::optional<std::string> findDocsDirFrom(const std::string& start, bool walked, std::ostream& warnings);
bool docsDirExists(const std::string& dir);
std::optional<std::string> findPlaybookDir(const Env& env, const std::string& exeDir, std::ostream& warnings);
bool docsLongformDirExists(const std::string& dir, std::string_view file);
// The docs folder of the install in opts.InstallDir laid into the existing,
// empty folder `into`: the built-in tree whole, or the docs and playbook
// found, with what else the installed docs hold carried over.
Error stageDocs(const LifecycleOptions& opts, const std::string& exeDir, const std::string& into,
                std::ostream& warnings);

// ---- the OpenAPI copy

// The workflow OpenAPI document to copy: the variable's, beside the program,
// in the module, or walking up the checkout layout; each taken only as
// config::plantedFileUsable lets (confined to the folder of the walk for one
// found walking up), and one passed over said on `warnings`.
Result<std::string> findOpenAPIPath(const Env& env, const std::string& exeDir, std::ostream& warnings);
bool openAPIFileExists(const std::string& path);
// Copies `source` over `target` atomically with `mode`; a source that is the
// target itself is left as it is.
Error copyFile(const std::string& source, const std::string& target, unsigned mode);
// The OpenAPI copy laid into the docs folder `docs` (with the built-in tree
// in use, the tree stageDocs laid there brings it).
Error stageOpenAPI(const LifecycleOptions& opts, const std::string& exeDir, const std::string& docs,
                   std::ostream& warnings);

}  // namespace ks::mcplifecycle
