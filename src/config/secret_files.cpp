#include "config/secret_files.h"

#include <set>

#include "base/strings.h"
#include "config/files.h"

namespace ks::config {

bool isSecretName(std::string_view component) {
  static const std::set<std::string, std::less<>> names = {
      ".git",    ".ssh",  ".aws",   ".kestrova",       ".netrc",           ".npmrc",         ".pypirc",
      ".docker", ".kube", ".gnupg", ".password-store", ".git-credentials", ".kestrova.json", ".bash_history",
  };
  std::string lower = toLower(component);
  if (names.count(lower)) return true;
  for (std::string_view prefix : {".env", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "krb5cc"})
    if (startsWith(lower, prefix)) return true;
  if (startsWith(lower, ".kestrova-") && endsWith(lower, ".tmp")) return true;
  return endsWith(lower, ".pem") || endsWith(lower, ".key");
}

std::string secretPathComponent(std::string_view path) {
  for (auto& part : split(path, "/"))
    if (isSecretName(part)) return part;
  return {};
}

namespace {

// A place a tool's own variable gives one of the home folder's credential
// files instead.
struct Placement {
  std::string_view variable, file;
};

// The home folder's credential files, each with the places its tool's
// variables give it instead.
struct HomeFile {
  std::string_view path;
  Placement placed[2];
};

constexpr HomeFile kHomeFiles[] = {
    {".codex/auth.json", {{"CODEX_HOME", "auth.json"}}},
    {".claude/.credentials.json", {{"CLAUDE_CONFIG_DIR", ".credentials.json"}}},
    {".local/share/opencode/auth.json", {{"XDG_DATA_HOME", "opencode/auth.json"}}},
    {".config/gh/hosts.yml", {{"GH_CONFIG_DIR", "hosts.yml"}, {"XDG_CONFIG_HOME", "gh/hosts.yml"}}},
    {".config/git/credentials", {{"XDG_CONFIG_HOME", "git/credentials"}}},
};

// The device and inode of the file at `path` (links followed; relative to
// the working folder `cwd`), none when there is no such file.
std::optional<std::pair<dev_t, ino_t>> fileId(const std::string& path, const std::string& cwd) {
  const std::string abs = absPath(path, cwd);
  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

}  // namespace

std::string secretHomeFile(std::string_view path) {
  for (const HomeFile& home : kHomeFiles) {
    const std::string_view file = home.path;
    if (path.size() < file.size()) continue;
    const size_t start = path.size() - file.size();
    // Whole components only: "x.codex/auth.json" is no such file.
    if (start > 0 && path[start - 1] != '/') continue;
    const std::string_view tail = path.substr(start);
    if (toLower(tail) == file) return std::string(tail);
  }
  return {};
}

ProfileFileInUse::ProfileFileInUse(const Store& store) {
  const bool override = !configPathOverride(store.env()).empty();
  chosenBy_ = override ? std::string("KS_CONFIG") : "profile " + store.Name();
  const std::string& cwd = store.env().cwd();
  if (auto path = store.Path()) id_ = fileId(*path, cwd);
  // The agents read their files below the user's HOME, whatever --home
  // gives ks.
  const std::string userHome = store.env().get("HOME");
  for (const HomeFile& home : kHomeFiles) {
    if (!userHome.empty())
      if (auto id = fileId(userHome + "/" + std::string(home.path), cwd))
        placed_.emplace_back(*id, "~/" + std::string(home.path));
    for (const Placement& p : home.placed) {
      if (p.variable.empty()) continue;
      const std::string folder = store.env().get(p.variable);
      if (folder.empty()) continue;
      if (auto id = fileId(folder + "/" + std::string(p.file), cwd))
        placed_.emplace_back(*id, "$" + std::string(p.variable) + "/" + std::string(p.file));
    }
  }
}

bool ProfileFileInUse::is(const struct stat& st) const {
  return id_ && id_->first == st.st_dev && id_->second == st.st_ino;
}

std::string ProfileFileInUse::placedCredentialFile(const struct stat& st) const {
  for (const auto& [id, name] : placed_)
    if (id.first == st.st_dev && id.second == st.st_ino) return name;
  return {};
}

}  // namespace ks::config
