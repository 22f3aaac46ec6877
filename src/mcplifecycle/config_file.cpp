#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/strings.h"
#include "config/files.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

std::vector<std::string> serverArgsFor(const std::string& profile) {
  std::string name = toLower(trim(profile));
  if (name.empty() || name == "prod") return {"mcp"};
  return {"--profile", name, "mcp"};
}

std::string codexConfigPath(const std::string& home) { return (fs::path(home) / ".codex" / "config.toml").string(); }
std::string claudeConfigPath(const std::string& home) { return (fs::path(home) / ".claude.json").string(); }
std::string openCodeConfigPath(const std::string& home) {
  return (fs::path(home) / ".config" / "opencode" / "opencode.json").string();
}

std::string tomlString(std::string_view s) { return json::quoteString(s); }

namespace {

// Links followed to find where a configuration really lives, as many as the
// system follows itself: a longer chain is left to the read, which fails on
// it as the system does.
constexpr int kMaxLinkHops = 40;

// A configuration kept as a symlink (dotfile managers do this) is replaced
// at the file it points to, so the link survives the rewrite. A link to a
// file not made yet gets it made there, in a folder that must exist: a
// missing one is the link's fault, not a folder of ours to make.
Result<std::string> writeTarget(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path at(path);
  for (int hops = 0; hops < kMaxLinkHops && fs::is_symlink(at, ec); ++hops) {
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) return path;
    // A relative target is read from the link's own folder.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  if (fs::is_symlink(at, ec)) return path;
  struct stat st {};
  if (::stat(at.c_str(), &st) == 0 || errno != ENOENT) {
    fs::path real = fs::weakly_canonical(path, ec);
    return ec ? path : real.string();
  }
  // Nothing is at the end of the links, and every folder on the way that
  // is there is a folder (a file there gives ENOTDIR, which the read of the
  // existing file refuses): the file's folder is there, or missing.
  const fs::path folder = at.parent_path().empty() ? fs::path(".") : at.parent_path();
  if (::stat(folder.c_str(), &st) != 0) {
    return errorf("write config " + path + ": it links to " + at.string() + ", whose folder " + folder.string() +
                  " does not exist");
  }
  fs::path real = fs::canonical(folder, ec);
  return ec ? at.string() : (real / at.filename()).string();
}

// A new file written as the old one: same mode, and the same owner and group
// when those differ from what the new file got.
Error replaceAs(const std::string& target, std::string_view content, unsigned mode, const FileContent* old) {
  AtomicFile out;
  if (Error e = out.Open(target, mode)) return e;
  if (old) {
    if (Error e = out.KeepOwner(old->Owner, old->Group)) return e;
  }
  if (Error e = out.Write(content)) return e;
  return out.Commit();
}

}  // namespace

Result<std::string> readOptionalFile(const std::string& path) {
  Result<FileContent> r = readFileBounded(path, kMaxConfigBytes);
  if (r.ok()) return std::move(r->Data);
  if (isMissingFile(r.error())) return std::string();
  return errorf("read config " + path + ": " + r.error().message());
}

Error configTooLarge(const std::string& path) {
  return errorf("write config " + path + ": the new content would be larger than " +
                std::to_string(kMaxConfigBytes >> 20) + " MiB, more than ks reads back; the file was left as it was");
}

Error writeFileWithBackup(const std::string& path, std::string_view content, unsigned mode) {
  // A file this program could not read again could never be changed back by
  // it, its own entry included.
  if (content.size() > kMaxConfigBytes) return configTooLarge(path);
  const std::string dir = fs::path(path).parent_path().string();
  if (!dir.empty()) {
    // Every folder made on the way is private, not only the last one.
    if (Error e = config::mkdirAll(dir, 0700))
      return errorf("create config directory for " + path + ": " + e.message());
  }
  Result<std::string> resolved = writeTarget(path);
  if (!resolved) return resolved.error();
  const std::string& target = *resolved;
  Result<FileContent> existing = readFileBounded(target, kMaxConfigBytes);
  unsigned fileMode = mode;
  std::string createdBackup;
  if (existing.ok()) {
    fileMode = existing->Mode;
    // The rename below would go past a file the user made read-only; honour
    // that as an in-place write would (root included).
    if (::access(target.c_str(), W_OK) != 0 || (fileMode & 0222) == 0) {
      // The system's own text, as the read errors beside it give theirs.
      return errorf("write config " + path + ": " + std::strerror(EACCES));
    }
    const std::string backup = path + std::string(kBackupSuffix);
    struct stat bst {};
    if (::lstat(backup.c_str(), &bst) != 0 && errno == ENOENT) {
      if (Error e = replaceAs(backup, existing->Data, mode, &*existing)) {
        return errorf("write backup " + backup + ": " + e.message());
      }
      createdBackup = backup;
    }
  } else if (!isMissingFile(existing.error())) {
    return errorf("read existing config " + path + ": " + existing.error().message());
  }
  if (Error e = replaceAs(target, content, fileMode, existing.ok() ? &*existing : nullptr)) {
    // The file kept its content, so a backup of it made just now records no
    // change; it goes, and the next change that succeeds writes it again.
    if (!createdBackup.empty()) ::unlink(createdBackup.c_str());
    return errorf("write config " + path + ": " + e.message());
  }
  return {};
}

void removeConfigTemporaries(const std::string& path) {
  Result<std::string> target = writeTarget(path);
  for (const std::string& at : {path, target ? *target : path}) {
    const fs::path p(at);
    const std::string folder = p.parent_path().string();
    const std::string name = p.filename().string();
    removeAtomicTemporaries(folder, name);
    removeAtomicTemporaries(folder, name + std::string(kBackupSuffix));
  }
}

}  // namespace ks::mcplifecycle
