#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "base/strings.h"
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

std::string reason(int err) { return std::strerror(err); }

Result<std::string> readWhole(const std::string& path, int& err) {
  err = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    struct stat st {};
    err = ::stat(path.c_str(), &st) != 0 ? errno : EACCES;
    if (err == 0) err = EIO;
    return errorf(reason(err));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    err = EIO;
    return errorf(reason(err));
  }
  return ss.str();
}

// A configuration kept as a symlink (dotfile managers do this) is replaced
// at the file it points to, so the link survives the rewrite.
std::string writeTarget(const std::string& path) {
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path real = fs::weakly_canonical(path, ec);
    if (!ec) return real.string();
  }
  return path;
}

}  // namespace

Result<std::string> readOptionalFile(const std::string& path) {
  int err = 0;
  Result<std::string> r = readWhole(path, err);
  if (r.ok()) return r;
  if (err == ENOENT) return std::string();
  return errorf("read config " + path + ": " + r.error().message());
}

Error writeFileWithBackup(const std::string& path, std::string_view content, unsigned mode) {
  std::error_code ec;
  fs::path dir = fs::path(path).parent_path();
  if (!dir.empty() && !fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return errorf("create config directory for " + path + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
  }
  const std::string target = writeTarget(path);
  int err = 0;
  Result<std::string> existing = readWhole(target, err);
  unsigned fileMode = mode;
  if (existing.ok()) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
      fileMode = st.st_mode & 07777;
      // The rename below would go past a file the user made read-only; honour
      // that as an in-place write would (root included).
      if (::access(target.c_str(), W_OK) != 0 || (fileMode & 0222) == 0) {
        return errorf("write config " + path + ": " + reason(EACCES));
      }
    }
    const std::string backup = path + std::string(kBackupSuffix);
    struct stat bst {};
    if (::lstat(backup.c_str(), &bst) != 0 && errno == ENOENT) {
      if (Error e = writeFileAtomic(backup, *existing, mode)) {
        return errorf("write backup " + backup + ": " + e.message());
      }
    }
  } else if (err != ENOENT) {
    return errorf("read existing config " + path + ": " + existing.error().message());
  }
  if (Error e = writeFileAtomic(target, content, fileMode)) {
    return errorf("write config " + path + ": " + e.message());
  }
  return {};
}

}  // namespace ks::mcplifecycle
