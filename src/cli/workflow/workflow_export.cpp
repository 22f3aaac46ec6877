// `ks workflow export` and `ks workflow diff`: keep a workflow's
// configuration as a local file and compare two configurations leaf by leaf,
// with no server-side diff.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "platform/reply.h"
#include "cli/usage_fault.h"
#include "cli/workflow/workflow.h"
#include "json/scan.h"

namespace ks::cli {
namespace {

constexpr std::string_view kExportFile = "workflow-export.json";
constexpr std::string_view kWellKnownFiles[] = {"workflow-export.json", "workflow-config.json", "config.json"};

// "op PATH: reason", the reason in lower case as system tools print it.
Error sysError(std::string_view op, const std::string& path, int errnum) {
  std::string reason = std::generic_category().message(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
  return errorf(std::string(op) + " " + path + ": " + reason);
}

// The lexically shortest path naming the same file ("a//b/./c/../d" is
// "a/b/d"); "." for an empty result.
std::string cleanPath(std::string_view p) {
  const bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  for (const std::string& part : split(p, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string joined = join(parts, "/");
  if (rooted) return "/" + joined;
  return joined.empty() ? "." : joined;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  return cleanPath(std::string(dir) + "/" + std::string(name));
}

std::string_view lastElement(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string parentDir(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(p.substr(0, slash + 1));
}

bool isDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Creates the directory and every missing ancestor (mode 0755).
Error mkdirAll(const std::string& dir) {
  std::string p = cleanPath(dir);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Error() : sysError("mkdir", p, ENOTDIR);
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0)
    if (Error e = mkdirAll(p.substr(0, slash))) return e;
  if (::mkdir(p.c_str(), 0755) != 0) {
    int saved = errno;
    if (isDirectory(p)) return {};
    return sysError("mkdir", p, saved);
  }
  return {};
}

// The export replaces the target whole or not at all: a failed write (a
// full disk) leaves an earlier good export as it was. A symbolic link is
// written through, and the mode of a file being replaced is kept.
Error writeExport(const std::string& path, std::string_view data) {
  std::string target = path;
  unsigned mode = 0644;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      ::free(real);
    }
  }
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return errorf("write " + path + ": not a regular file");
    mode = st.st_mode & 07777;
  }
  return writeFileAtomic(target, data, mode);
}

// Every .json file under root (symbolic links to directories are not
// followed), in lexical order per directory, keyed by its path relative to
// root with "/" separators.
Error walkJSONFiles(const std::string& root, const std::string& rel, json::Value& into) {
  const std::string dir = rel.empty() ? root : joinPath(root, rel);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return sysError("open", dir, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return sysError("readdirent", dir, readErr);
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    const std::string childRel = rel.empty() ? name : rel + "/" + name;
    const std::string full = joinPath(root, childRel);
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return sysError("lstat", full, errno);
    if (S_ISDIR(st.st_mode)) {
      if (Error e = walkJSONFiles(root, childRel, into)) return e;
      continue;
    }
    if (!endsWith(name, ".json")) continue;
    auto doc = readJSONFile(full);
    if (!doc) return doc.error();
    into.set(childRel, std::move(*doc));
  }
  return {};
}

const std::string kSelectionNext =
    "Use ks surface operations or MCP kestrova.workflow.next_operations with an explicit builder step before "
    "applying changes.";

std::string platformConfigLabel(const std::string& definitionID) {
  return "platform:/api/workflows/" + definitionID + "/config";
}

Result<std::string> configPath(const std::string& definitionID) {
  return platform::FillPath("/api/workflows/{definition_id}/config", {{"definition_id", definitionID}});
}

}  // namespace

// ---- export ------------------------------------------------------------------

Result<std::string> exportTarget(const std::string& out) {
  if (isDirectory(out)) return joinPath(out, kExportFile);
  if (lastElement(out).find('.') != std::string_view::npos) {
    if (Error e = mkdirAll(parentDir(out))) return e;
    return out;
  }
  if (Error e = mkdirAll(out)) return e;
  return joinPath(out, kExportFile);
}

int runWorkflowExport(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return exitCodeFor(usageFaultFor(ctx, err));
  auto id = resolveWorkflowForCLI(ctx, args[0], err);
  if (!id) return exitCodeFor(id);

  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& outPath = fs->String("out", "", "Output directory or JSON file");
  if (auto parsed = parseFlags(*fs, Words(args.begin() + 1, args.end()), err); !parsed) return exitCodeFor(parsed);

  auto path = configPath(*id);
  if (!path) return writeError(err, path.error());
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  auto [resp, e] = platform::Client::New(std::move(*profile)).Do(ctx, "GET", *path);
  if (e) return writeError(err, e);
  // A reply that is not one JSON value is not a configuration: writing it
  // out (or an empty file in its place) would pass a broken export off as a
  // good one.
  if (resp.Body.empty()) {
    Error invalid = json::validate(resp.Text);
    if (!invalid) invalid = errorf("unexpected end of JSON input");
    return writeError(err, wrap("parse platform workflow config: ", invalid));
  }

  if (outPath.empty()) {
    out << resp.Body;
    if (resp.Body.back() != '\n') out << '\n';
    out.flush();
    if (!out) return writeError(err, "write standard output: write failed");
    return exitcode::kSuccess;
  }

  auto target = exportTarget(outPath);
  if (!target) return writeError(err, target.error());
  if (Error we = writeExport(*target, resp.Body)) return writeError(err, we);
  json::Value done = json::Value::object();
  done.set("status", "exported");
  done.set("path", *target);
  return writeJSON(out, done);
}

// ---- diff ----------------------------------------------------------------------

// The file an artifact path stands for: the path itself, or in a directory
// the first well-known export file; empty for a directory without one.
Result<std::string> artifactFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return wrap(format("stat artifact %s: ", {path}), sysError("stat", path, errno));
  if (!S_ISDIR(st.st_mode)) return path;
  for (std::string_view name : kWellKnownFiles) {
    const std::string candidate = joinPath(path, name);
    if (exists(candidate)) return candidate;
  }
  return std::string();
}

Result<json::Value> artifactTree(const std::string& path) {
  json::Value tree = json::Value::object();
  if (Error e = walkJSONFiles(path, "", tree)) return wrap(format("read artifact directory %s: ", {path}), e);
  if (tree.size() == 0) return errorf(format("artifact directory %s contains no JSON files", {path}));
  return tree;
}

Result<Artifact> loadArtifact(const std::string& path) {
  auto file = artifactFile(path);
  if (!file) return file.error();
  if (!file->empty()) {
    auto doc = readJSONFile(*file);
    if (!doc) return doc.error();
    return Artifact{std::move(*doc), *file};
  }
  auto tree = artifactTree(path);
  if (!tree) return tree.error();
  return Artifact{std::move(*tree), path};
}

Result<ArtifactLeaves> loadArtifactLeaves(const std::string& path) {
  auto file = artifactFile(path);
  if (!file) return file.error();
  if (file->empty()) {
    auto tree = artifactTree(path);
    if (!tree) return tree.error();
    return ArtifactLeaves{json::Leaves::fromValue(*tree), path};
  }
  // The text is dropped once its leaves are read.
  json::Leaves leaves;
  {
    auto data = readWholeFile(*file);
    if (!data) return wrap(format("read artifact %s: ", {*file}), data.error());
    auto read = json::Leaves::fromText(*data);
    if (!read) return wrap(format("parse artifact %s: ", {*file}), read.error());
    leaves = std::move(*read);
  }
  return ArtifactLeaves{std::move(leaves), *file};
}

namespace {

void addChange(LeafDiff& d, std::string_view path, std::string_view kind, std::string_view before,
               std::string_view after) {
  std::string& c = d.changes;
  c += d.total() == 0 ? "{\"path\":" : ",{\"path\":";
  json::detail::appendQuoted(c, path);
  c += ",\"kind\":\"";
  c += kind;
  c += "\",\"before\":";
  c += before.empty() ? std::string_view("null") : before;
  c += ",\"after\":";
  c += after.empty() ? std::string_view("null") : after;
  c += '}';
}

}  // namespace

LeafDiff diffLeaves(const json::Leaves& from, const json::Leaves& to) {
  LeafDiff d;
  d.changes = "[";
  json::Leaves::Cursor a = from.cursor(), b = to.cursor();
  bool hasA = a.next(), hasB = b.next();
  while (hasA || hasB) {
    int c = !hasA ? 1 : !hasB ? -1 : a.path().compare(b.path());
    if (c < 0) {
      addChange(d, a.path(), "removed", a.value(), {});
      ++d.removed;
      hasA = a.next();
    } else if (c > 0) {
      addChange(d, b.path(), "added", {}, b.value());
      ++d.added;
      hasB = b.next();
    } else {
      if (a.value() != b.value()) {
        addChange(d, a.path(), "changed", a.value(), b.value());
        ++d.changed;
      }
      hasA = a.next();
      hasB = b.next();
    }
  }
  d.changes += ']';
  return d;
}

int runWorkflowDiff(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  const std::string_view row = usageRowOf(ctx);
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& fromPath = fs->String("from", "", "Local workflow export file or directory");
  std::string& toPath = fs->String("to", "", "Local workflow export file or directory");

  auto ref = parseReferenceAndFlags(*fs, args, row, err);
  if (!ref) return exitCodeFor(ref);

  std::string definitionID;
  if (!ref->ref.empty()) {
    auto id = resolveWorkflowForCLI(ctx, ref->ref, err);
    if (!id) return exitCodeFor(id);
    definitionID = std::move(*id);
  }
  if (fromPath.empty()) return writeError(err, "usage: " + std::string(row));

  auto from = loadArtifactLeaves(fromPath);
  if (!from) return writeError(err, from.error());

  ArtifactLeaves to;
  if (!toPath.empty()) {
    auto loaded = loadArtifactLeaves(toPath);
    if (!loaded) return writeError(err, loaded.error());
    to = std::move(*loaded);
  } else if (definitionID.empty()) {
    return writeError(err, "definition_id or --to is required");
  } else {
    auto path = configPath(definitionID);
    if (!path) return writeError(err, path.error());
    auto profile = config::ProfileFrom(ctx);
    if (!profile) return writeError(err, profile.error());
    auto [resp, e] = platform::Client::New(std::move(*profile)).Do(ctx, "GET", *path);
    if (e) return writeError(err, e);
    auto leaves = json::Leaves::fromText(platform::replyBytes(resp));
    if (!leaves) return writeError(err, wrap("parse platform workflow config: ", leaves.error()));
    to = ArtifactLeaves{std::move(*leaves), platformConfigLabel(definitionID)};
  }

  LeafDiff diff = diffLeaves(from->leaves, to.leaves);
  json::Value summary = json::Value::object();
  summary.set("added", diff.added);
  summary.set("removed", diff.removed);
  summary.set("changed", diff.changed);
  summary.set("total", diff.total());
  json::Value selection = json::Value::object();
  selection.set("status", "not_inferred_from_json_paths");
  selection.set("next", kSelectionNext);

  json::Value doc = json::Value::object();
  doc.set("status", diff.total() == 0 ? "unchanged" : "changed");
  doc.set("definition_id", definitionID);
  doc.set("from", from->label);
  doc.set("to", to.label);
  doc.set("summary", std::move(summary));
  doc.set("operation_selection", std::move(selection));
  // Written by the diff itself (paths quoted, leaf texts in output form).
  doc.set("changes", json::Value::validatedRaw(std::move(diff.changes)));
  return writeJSON(out, doc);
}

}  // namespace ks::cli
