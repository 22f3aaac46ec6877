#include "config/secret_files.h"

#include <dirent.h>

#include <algorithm>
#include <set>

#include "base/path.h"
#include "base/strings.h"
#include "config/files.h"
#include "config/git_guard.h"

namespace ks::config {

bool isSecretName(std::string_view component) {
  static const std::set<std::string, std::less<>> names = {
      ".git",           ".ssh",          ".aws",         ".kestrova", ".netrc",          ".npmrc",
      ".pypirc",        ".docker",       ".kube",        ".gnupg",    ".password-store", ".git-credentials",
      ".kestrova.json", ".bash_history", ".zsh_history", ".histfile", "fish_history",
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
    // The shells' histories, which HISTFILE may name itself.
    {".bash_history", {{"HISTFILE", ""}}},
    {".zsh_history", {{"HISTFILE", ""}}},
    {".histfile", {{"HISTFILE", ""}}},
    {".local/share/fish/fish_history", {{"XDG_DATA_HOME", "fish/fish_history"}}},
};

// The device and inode of the file at `path` (links followed; relative to
// the working folder `cwd`), none when there is no such file.
std::optional<std::pair<dev_t, ino_t>> fileId(const std::string& path, const std::string& cwd) {
  const std::string abs = absPath(path, cwd, PathForm::Joined);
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

namespace {

// The names in `folder`, sorted; none when it cannot be read.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string_view n = e->d_name; n != "." && n != "..") names.emplace_back(n);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// `path` as a message shows it: "~/" for HOME's own files.
std::string shownBelowHome(const std::string& path, const std::string& userHome) {
  if (!userHome.empty()) {
    const std::string home = cleanPath(userHome);
    if (home != "/" && path != home && atOrBelow(path, home)) return "~" + path.substr(home.size());
  }
  return path;
}

}  // namespace

WithheldFiles::WithheldFiles(const Store& store) {
  const bool override = !configPathOverride(store.env()).empty();
  chosenBy_ = override ? std::string("KS_CONFIG") : "profile " + store.Name();
  const std::string& cwd = store.env().cwd();
  if (auto path = store.Path()) id_ = fileId(*path, cwd);
  // The homes whose files are known: the one in use (--home's), HOME (the
  // "~/" of the messages) and the account's own, which a HOME set for one
  // run does not make any less the user's.
  const std::string userHome = store.env().get("HOME");
  std::vector<std::string> homes;
  auto addHome = [&](const std::string& home) {
    if (home.empty()) return;
    const std::string abs = absPath(home, cwd);
    if (std::find(homes.begin(), homes.end(), abs) == homes.end()) homes.push_back(abs);
  };
  if (auto home = store.Home()) addHome(*home);
  addHome(userHome);
  addHome(Env::accountHome());
  // The agents' and the shells' files below each of those homes, and where
  // the tools' own variables put them instead.
  for (const HomeFile& home : kHomeFiles) {
    for (const std::string& h : homes)
      if (auto id = fileId(h + "/" + std::string(home.path), cwd))
        placed_.emplace_back(*id, shownBelowHome(h + "/" + std::string(home.path), userHome));
    for (const Placement& p : home.placed) {
      if (p.variable.empty()) continue;
      const std::string folder = store.env().get(p.variable);
      if (folder.empty()) continue;
      // A variable that names the file itself has no file below it.
      const std::string rest = p.file.empty() ? std::string() : "/" + std::string(p.file);
      if (auto id = fileId(folder + rest, cwd)) placed_.emplace_back(*id, "$" + std::string(p.variable) + rest);
    }
  }
  // The files each home keeps under a credential name, and those of its
  // folders of that name (~/.npmrc, ~/.aws/credentials), so that a hard link
  // to one under a harmless name is known too.
  for (const std::string& h : homes)
    for (const std::string& name : folderEntries(h)) {
      if (!isSecretName(name)) continue;
      const std::string path = joinPath(h, name);
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) continue;
      std::vector<std::string> files{path};
      if (S_ISDIR(st.st_mode)) {
        folders_.emplace_back(FileId{st.st_dev, st.st_ino}, shownBelowHome(path, userHome));
        files.clear();
        for (const std::string& inside : folderEntries(path)) files.push_back(joinPath(path, inside));
      }
      for (const std::string& file : files)
        if (struct stat f{}; ::stat(file.c_str(), &f) == 0 && S_ISREG(f.st_mode))
          placed_.emplace_back(FileId{f.st_dev, f.st_ino}, shownBelowHome(file, userHome));
    }
  // Every profile holds a token, not only the one in use: each profile file
  // of those homes and the legacy one.
  auto known = [&](const std::string& path) {
    if (auto id = fileId(path, cwd)) profiles_.emplace_back(*id, shownBelowHome(path, userHome));
  };
  for (const std::string& home : homes) {
    const std::string folder = dirName(NamedProfilePathForHome(home, "prod"));
    if (auto id = fileId(folder, cwd)) folders_.emplace_back(*id, shownBelowHome(folder, userHome));
    for (const std::string& n : folderEntries(folder)) known(joinPath(folder, n));
    known(PathForHome(home));
  }
  // The repository's file that a named profile imports on its first use.
  if (!cwd.empty())
    if (auto repo = DiscoverRepoConfig(absPath(cwd, ""))) known(*repo);
}

std::string withheldReason(const Withheld& w) {
  switch (w.kind) {
    case Withheld::Kind::None: return {};
    case Withheld::Kind::CredentialName: return "named like a credential file";
    case Withheld::Kind::ProfileInUse: return "the profile file in use; it holds a token";
    case Withheld::Kind::Profile: return "the profile file " + w.what + "; it holds a token";
    case Withheld::Kind::ProcessEnvironment: return "a process's environment, which holds its credentials";
  }
  return {};
}

namespace {

// /proc/<pid>/environ, a thread's (/proc/<pid>/task/<tid>/environ) too.
bool isProcessEnvironment(std::string_view resolved) {
  return startsWith(resolved, "/proc/") && endsWith(resolved, "/environ");
}

}  // namespace

Withheld WithheldFiles::judge(std::string_view relPath, std::string_view resolved, const struct stat& st) const {
  using Kind = Withheld::Kind;
  if (std::string bad = secretPathComponent(relPath); !bad.empty()) return {Kind::CredentialName, bad};
  // Judged on the whole path: the folder taken from may begin inside the
  // one that holds such a file (KS_MCP_UPLOAD_ROOTS=~/.codex).
  if (!resolved.empty()) {
    if (std::string bad = secretHomeFile(resolved); !bad.empty()) return {Kind::CredentialName, bad};
    if (isProcessEnvironment(resolved)) return {Kind::ProcessEnvironment, std::string(resolved)};
  }
  const FileId id{st.st_dev, st.st_ino};
  for (const auto& [placed, name] : placed_)
    if (placed == id) return {Kind::CredentialName, name};
  if (isProfileInUse(st)) return {Kind::ProfileInUse, chosenBy_};
  for (const auto& [profile, name] : profiles_)
    if (profile == id) return {Kind::Profile, name};
  // Deeper in such a folder, reached by a name of no credential (the target
  // of a link ~/.aws): what it holds is the folder's.
  if (!resolved.empty())
    if (std::string folder = heldFolderAbove(dirName(resolved)); !folder.empty()) return {Kind::CredentialName, folder};
  return {};
}

bool WithheldFiles::isProfileInUse(const struct stat& st) const {
  return id_ && id_->first == st.st_dev && id_->second == st.st_ino;
}

std::string WithheldFiles::heldFolderAbove(std::string_view folder) const {
  if (folders_.empty() || folder.empty() || folder.front() != '/') return {};
  // The folder and each one above it, once each: a folder below ~/.ssh
  // holds what ~/.ssh holds.
  for (std::string at(folder);; at = dirName(at)) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0)
      for (const auto& [held, name] : folders_)
        if (held == FileId{st.st_dev, st.st_ino}) return name;
    if (at == "/") return {};
  }
}

bool WithheldFiles::withholdsFolder(std::string_view resolved) const {
  return !secretPathComponent(resolved).empty() || !heldFolderAbove(resolved).empty();
}

}  // namespace ks::config
