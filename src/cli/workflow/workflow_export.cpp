// `ks workflow export` and `ks workflow diff`: keep a workflow's
// configuration as a local file and compare two configurations leaf by leaf,
// with no server-side diff.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <ostream>
#include <set>

#include "base/exit_code.h"
#include "base/file_read.h"
#include "base/path.h"
#include "base/plain_text.h"
#include "base/strings.h"
#include "base/link_walk.h"
#include "base/unique_fd.h"
#include "cli/args.h"
#include "cli/output.h"
#include "cli/platform_call.h"
#include "platform/reply.h"
#include "cli/usage_fault.h"
#include "cli/workflow/workflow.h"
#include "config/files.h"
#include "config/secret_files.h"
#include "json/scan.h"

namespace ks::cli {
namespace {

constexpr std::string_view kExportFile = "workflow-export.json";
constexpr std::string_view kWellKnownFiles[] = {"workflow-export.json", "workflow-config.json", "config.json"};

using config::fileError;
using config::joinPath;

std::string_view lastElement(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The files a walk of an artifact folder finds are read as repository
// documents are, since the folder may be a cloned repository: a link there
// could name a FIFO (which would hang the run), /dev/zero (which would grow
// without end) or a profile (whose token the diff would print).
class FoundFileReader {
 public:
  FoundFileReader(const config::WithheldFiles& withheld, std::ostream& warnings)
      : withheld_(withheld), warnings_(warnings) {}

  // The text of the entry `name` of the folder open at `dirFd`, shown as
  // `path`, found below `folder` (`folderAt` the name the system knows that
  // folder by): a regular file reached through no link that leads out of the
  // folder, nothing that never leaves, at most kMaxBodyBytes. It is
  // opened beneath the folder's descriptor, a link walked link by link and
  // what that walk reached opened from it, so the file read is the one
  // judged. What may not be read is passed over with one warning naming it
  // (nullopt); a read that fails is an error. `absent`, when given, is set
  // instead where nothing is there (a link leading nowhere included).
  Result<std::optional<std::string>> read(int dirFd, const std::string& name, const std::string& path,
                                          const std::string& folder, const std::string& folderAt,
                                          bool* absent = nullptr) {
    UniqueFd entry(::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!entry || !entry.stat(st)) {
      if (absent && errno == ENOENT) return markAbsent(absent);
      return errorf(format("read artifact %s: %s", {path, fileError("open", path, errno).message()}));
    }
    UniqueFd fd;
    if (S_ISLNK(st.st_mode)) {
      LinkWalk walk = walkLinks(folderAt + "/" + name, "/", [](const LinkWalkEntry&) { return true; });
      if (walk.end == LinkWalk::End::Missing && absent) return markAbsent(absent);
      if (walk.end != LinkWalk::End::Resolved)
        return wrap(format("read artifact %s: ", {path}), fileError("resolve", path, walk.error));
      if (!atOrBelow(walk.path, folderAt)) return skip(path, "a symbolic link leads out of " + folder);
      if (!walk.at.stat(st))
        return errorf(format("read artifact %s: %s", {path, fileError("stat", path, errno).message()}));
      fd = openFrom(walk.folder.get(), walk.name, walk.throughProcLink, st);
    } else {
      fd = openFrom(dirFd, name, false, st);
    }
    if (!fd && errno == ENXIO && S_ISSOCK(st.st_mode)) return skip(path, "not a regular file");
    if (!fd) return errorf(format("read artifact %s: %s", {path, fileError("open", path, errno).message()}));
    auto content = readOpenFile(fd.get(), kMaxBodyBytes);
    if (!content) {
      const FileReadError* e = fileReadError(content.error());
      if (e->fault() == FileReadFault::NotRegular) return skip(path, "not a regular file");
      return errorf(format("read artifact %s: %s", {path, e->describe(path)}));
    }
    if (std::optional<std::string> why = withheld(path, openFileName(fd.get(), path), *content))
      return skip(path, *why);
    return std::optional<std::string>(std::move(content->Data));
  }

  // Why the file read as `content` through `path`, which leads to `real`,
  // never leaves (none when it may): judged by the name it was met under and
  // the name it leads to, and by what was read: a cloned repository's link
  // by a harmless name, or a hard link to a profile, prints no token either
  // way.
  std::optional<std::string> withheld(const std::string& path, const std::string& real,
                                      const FileContent& content) const {
    struct stat st {};
    st.st_dev = content.Device;
    st.st_ino = content.Inode;
    const std::string names = config::baseName(path) + "/" + config::baseName(real);
    return withheldReason(withheld_.judge(names, real, st));
  }

  // Whether the walk goes into the folder `path`, named `name` (lstat `st`):
  // a folder that never leaves is passed over with a warning (a checkout's
  // own .git, which holds no export, without one).
  bool enter(const std::string& path, const std::string& name, const struct stat& st) {
    const config::Withheld w = withheld_.judge(name, "", st);
    if (!w) return true;
    if (name != ".git") skip(path, *withheldReason(w));
    return false;
  }

  // A link to a folder is not followed; one that leads out of the walked
  // folder says so, as a file's link does.
  void folderLink(const std::string& linkAt, const std::string& path, const std::string& folder,
                  const std::string& folderAt) {
    LinkWalk walk = walkLinks(linkAt, "/", [](const LinkWalkEntry&) { return true; });
    struct stat st {};
    if (walk.end == LinkWalk::End::Resolved && walk.at.stat(st) && S_ISDIR(st.st_mode) &&
        !atOrBelow(walk.path, folderAt))
      skip(path, "a symbolic link leads out of " + folder);
  }

 private:
  static std::optional<std::string> withheldReason(const config::Withheld& w) {
    if (!w) return std::nullopt;
    return config::withheldReason(w);
  }

  static Result<std::optional<std::string>> markAbsent(bool* absent) {
    *absent = true;
    return std::optional<std::string>();
  }

  // The entry `name` of `dirFd` opened for reading without blocking, no
  // link followed (but /proc's own), only while it is the file `st` judged.
  static UniqueFd openFrom(int dirFd, const std::string& name, bool procLink, const struct stat& st) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (procLink ? 0 : O_NOFOLLOW);
    UniqueFd fd(::openat(dirFd, name.c_str(), flags));
    struct stat now {};
    if (fd && (!fd.stat(now) || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
      fd.reset();
      errno = ESTALE;
    }
    return fd;
  }

  std::optional<std::string> skip(const std::string& path, const std::string& why) {
    if (warned_.insert(path).second)
      warnings_ << PlainText().add("warning: skipping %s: %s\n", {path, why}) << std::flush;
    return std::nullopt;
  }

  const config::WithheldFiles& withheld_;
  std::ostream& warnings_;
  std::set<std::string> warned_;  // a file met twice (a well-known name, then the walk) warns once
};

// Every .json file under root (symbolic links to directories are not
// followed), in lexical order per directory, keyed by its path relative to
// root with "/" separators. The folders are walked beneath the descriptor
// `dirFd` of the folder `rel` (root's own when "", `rootAt` the name the
// system knows root by), each entered by its name in its parent, no link
// followed.
Error walkJSONFiles(int dirFd, const std::string& root, const std::string& rootAt, const std::string& rel,
                    FoundFileReader& reader, json::Value& into) {
  const std::string dir = rel.empty() ? root : joinPath(root, rel);
  UniqueFd listed(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = listed ? ::fdopendir(listed.get()) : nullptr;
  if (!d) return fileError("open", dir, errno);
  listed.release();
  std::vector<std::string> names;
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return fileError("readdirent", dir, readErr);
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    const std::string childRel = rel.empty() ? name : rel + "/" + name;
    const std::string full = joinPath(root, childRel);
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fileError("lstat", full, errno);
    if (S_ISDIR(st.st_mode)) {
      if (!reader.enter(full, name, st)) continue;
      UniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat now {};
      if (!sub) return fileError("open", full, errno);
      if (!sub.stat(now) || now.st_dev != st.st_dev || now.st_ino != st.st_ino) return fileError("open", full, ESTALE);
      if (Error e = walkJSONFiles(sub.get(), root, rootAt, childRel, reader, into)) return e;
      continue;
    }
    const std::string at = rootAt + "/" + childRel;
    if (!endsWith(name, ".json")) {
      if (S_ISLNK(st.st_mode)) reader.folderLink(at, full, root, rootAt);
      continue;
    }
    auto text = reader.read(dirFd, name, full, root, rootAt);
    if (!text) return text.error();
    if (!*text) continue;
    auto doc = decodeJSONDocument(**text);
    if (!doc) return wrap(format("parse artifact %s: ", {full}), doc.error());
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

Result<std::string> exportTarget(const std::string& out, const std::string& cwd) {
  // Nothing of the path is cleaned as text: ".." after a link leads where
  // the system leads it, and the export lands there.
  const std::string abs = config::absPath(out, cwd, PathForm::Joined);
  const std::string inFolder = (out.ends_with('/') ? out : out + "/") + std::string(kExportFile);
  struct stat st {};
  // Whatever is there already decides: a folder takes the file, anything
  // else is the file (and a FIFO or device is refused as one, when written).
  if (::stat(abs.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? inFolder : out;
  if (lastElement(out).find('.') != std::string_view::npos) {
    const size_t slash = abs.rfind('/');
    const std::string parent = slash == 0 ? "/" : abs.substr(0, slash);
    if (Error e = config::mkdirUserFolder(parent, out)) return e;
    return out;
  }
  if (Error e = config::mkdirUserFolder(abs, out)) return e;
  return inFolder;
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

  const std::string& cwd = ctx.environment().cwd();
  auto target = exportTarget(outPath, cwd);
  if (!target) return writeError(err, target.error());
  // The export replaces the target whole or not at all: a failed write (a
  // full disk) leaves an earlier good export as it was.
  if (Error we = config::writeUserFile(config::absPath(*target, cwd, PathForm::Joined), *target, resp.Body))
    return writeError(err, we);
  json::Value done = json::Value::object();
  done.set("status", "exported");
  done.set("path", *target);
  return writeJSON(out, done);
}

// ---- diff ----------------------------------------------------------------------

namespace {

// What an artifact path stands for: the file itself (read as the user's
// file: a pipe is read to its end), the text of a directory's first
// well-known export file that may be read, or else (no text) the tree of the
// directory's JSON files.
struct ArtifactSource {
  std::string file;
  std::optional<std::string> text;
  // A folder's descriptor, from the gate, and the name the system knows it by.
  UniqueFd folder;
  std::string folderAt;
};

// The refusal of the artifact path by the gate of a user-named read, a
// folder's as a file's: what never leaves keeps the wording it has always
// had here.
Error refusedArtifact(const Error& refused, const std::string& path) {
  if (const auto* w = refused.as<config::WithheldRead>())
    return errorf(format("read artifact %s: %s", {path, w->why()}));
  return wrap(format("read artifact %s: ", {path}), refused);
}

Result<ArtifactSource> artifactSource(const std::string& path, const config::UserReads& reads,
                                      FoundFileReader& reader) {
  // Named by the user, so a pipe is read to its end (`--from <(ks workflow
  // export ...)`), yet bounded and judged as a found file is: /dev/zero
  // named here must not grow the run's memory, and a profile named here
  // prints no token. The gate opens what it judged, a folder as a file, and
  // everything below a folder is read beneath its descriptor.
  auto held = reads.open(path, {.streams = true});
  if (!held) {
    if (const FileReadError* e = fileReadError(held.error()))
      return e->fault() == FileReadFault::Open
                 ? wrap(format("stat artifact %s: ", {path}), fileError("stat", path, e->code()))
                 : errorf(format("read artifact %s: %s", {path, e->describe(path)}));
    return refusedArtifact(held.error(), path);
  }
  ArtifactSource source{path, std::nullopt, {}, {}};
  if (!S_ISDIR(held->st.st_mode)) {
    auto data = readOpenFile(held->fd.get(), kMaxBodyBytes, {.streams = true});
    if (!data) return errorf(format("read artifact %s: %s", {path, fileReadError(data.error())->describe(path)}));
    source.text = std::move(data->Data);
    return source;
  }
  source.folderAt = held->at;
  source.folder = std::move(held->fd);
  for (std::string_view name : kWellKnownFiles) {
    const std::string candidate = joinPath(path, name);
    bool absent = false;
    auto text = reader.read(source.folder.get(), std::string(name), candidate, path, source.folderAt, &absent);
    if (!text) return text.error();
    if (absent) continue;
    if (*text) {
      source.file = candidate;
      source.text = std::move(*text);
      return source;
    }
  }
  return source;
}

Result<json::Value> artifactTree(const ArtifactSource& source, const std::string& path, FoundFileReader& reader) {
  json::Value tree = json::Value::object();
  if (Error e = walkJSONFiles(source.folder.get(), path, source.folderAt, "", reader, tree))
    return wrap(format("read artifact directory %s: ", {path}), e);
  if (tree.size() == 0) return errorf(format("artifact directory %s contains no JSON files", {path}));
  return tree;
}

}  // namespace

Result<Artifact> loadArtifact(const std::string& path, const config::UserReads& reads, std::ostream& warnings) {
  FoundFileReader reader(reads.withheld(), warnings);
  auto source = artifactSource(path, reads, reader);
  if (!source) return source.error();
  if (source->text) {
    auto doc = decodeJSONDocument(*source->text);
    if (!doc) return wrap(format("parse artifact %s: ", {source->file}), doc.error());
    return Artifact{std::move(*doc), source->file};
  }
  auto tree = artifactTree(*source, path, reader);
  if (!tree) return tree.error();
  return Artifact{std::move(*tree), path};
}

Result<ArtifactLeaves> loadArtifactLeaves(const std::string& path, const config::UserReads& reads,
                                          std::ostream& warnings) {
  FoundFileReader reader(reads.withheld(), warnings);
  auto source = artifactSource(path, reads, reader);
  if (!source) return source.error();
  if (!source->text) {
    auto tree = artifactTree(*source, path, reader);
    if (!tree) return tree.error();
    return ArtifactLeaves{json::Leaves::fromValue(*tree), path};
  }
  // The text is dropped once its leaves are read.
  json::Leaves leaves;
  {
    std::string data = std::move(*source->text);
    source->text.reset();
    auto read = json::Leaves::fromText(data);
    if (!read) return wrap(format("parse artifact %s: ", {source->file}), read.error());
    leaves = std::move(*read);
  }
  return ArtifactLeaves{std::move(leaves), source->file};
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
  // Both paths are judged before the workflow is looked up on the platform.
  const config::UserReads reads(config::StoreFrom(ctx));
  for (const std::string* path : {&fromPath, &toPath})
    if (!path->empty())
      if (Error e = reads.check(*path); e && !fileReadError(e)) return writeError(err, refusedArtifact(e, *path));
  // And read before it too: a device, a file past the bound or a pipe that
  // runs past it is refused with nothing sent.
  std::optional<ArtifactLeaves> from, to;
  for (auto [path, leaves] : {std::pair{&fromPath, &from}, std::pair{&toPath, &to}}) {
    if (path->empty()) continue;
    auto loaded = loadArtifactLeaves(*path, reads, err);
    if (!loaded) return writeError(err, loaded.error());
    *leaves = std::move(*loaded);
  }

  std::string definitionID;
  if (!ref->ref.empty()) {
    auto id = resolveWorkflowForCLI(ctx, ref->ref, err);
    if (!id) return exitCodeFor(id);
    definitionID = std::move(*id);
  }
  if (fromPath.empty()) return writeError(err, "usage: " + std::string(row));

  if (!to && definitionID.empty()) return writeError(err, "definition_id or --to is required");
  if (!to) {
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

  LeafDiff diff = diffLeaves(from->leaves, to->leaves);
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
  doc.set("to", to->label);
  doc.set("summary", std::move(summary));
  doc.set("operation_selection", std::move(selection));
  // Written by the diff itself (paths quoted, leaf texts in output form).
  doc.set("changes", json::Value::validatedRaw(std::move(diff.changes)));
  return writeJSON(out, doc);
}

}  // namespace ks::cli
