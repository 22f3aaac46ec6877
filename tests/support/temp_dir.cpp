/*
 * Makes and removes temporary folders, and filters warnings by whether their path lies in one of
 * them. The constructor records its folder in a set guarded by a mutex, and the destructor takes
 * it out before deleting from disk. The filter consults that set, so call it while the test's
 * TempDir objects are still alive, or warnings about their folders are dropped too.
 */
#include "temp_dir.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace ks::test {
namespace {

// The folders of every TempDir alive, for telling a warning about what a
// test made from one about the machine around it.
std::mutex liveMutex;
// Built on first use, so a TempDir with static lifetime finds it ready. Hold liveMutex while using
// the result.
std::set<std::string>& liveFolders() {
  static std::set<std::string> folders;
  return folders;
}

// The slash check keeps siblings apart: /tmp/ks-test-a holds /tmp/ks-test-a/x but not
// /tmp/ks-test-ab.
bool insideALiveFolder(const std::string& path) {
  std::lock_guard<std::mutex> lock(liveMutex);
  for (const std::string& f : liveFolders())
    if (path == f || (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/'))
      return true;
  return false;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ks-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Links in TMPDIR are resolved here because paths are later compared as plain text.
  path_ = std::filesystem::canonical(tmpl).string();
  std::lock_guard<std::mutex> lock(liveMutex);
  liveFolders().insert(path_);
}

TempDir::~TempDir() {
  {
    // The lock ends with this block, so the slow removal does not hold up other threads.
    std::lock_guard<std::mutex> lock(liveMutex);
    liveFolders().erase(path_);
  }
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before increment descends into the folder. Links are skipped because changing
    // permissions through one would alter its target, perhaps outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& rel) const { return path_ + "/" + rel; }

std::string TempDir::write(const std::string& rel, const std::string& content) const {
  std::string p = file(rel);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  return p;
}

std::string TempDir::read(const std::string& rel) const { return readFile(file(rel)); }

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool makeSocketFile(const std::string& path) {
  sockaddr_un addr{};
  // The path needs room for its terminating zero, which the copy below includes.
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // bind creates the file, and closing the descriptor leaves it in place.
  const bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return made;
}

std::string withoutWarningsAboutTheMachine(const std::string& text) {
  static constexpr std::string_view kIgnoring = "ks-cli: warning: ignoring ";
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // Keeps the newline with its line, so kept text is unchanged byte for byte, even a last line
    // without one.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + at, end - at);
    bool drop = false;
    if (line.substr(0, kIgnoring.size()) == kIgnoring) {
      std::string_view rest = line.substr(kIgnoring.size());
      static constexpr std::string_view kRulebook = "the rulebook of docs root ";
      if (rest.substr(0, kRulebook.size()) == kRulebook) rest.remove_prefix(kRulebook.size());
      const size_t colon = rest.find(": ");
      // For "ignoring /tmp/tools: reason" the path is /tmp/tools, and the line goes unless a live
      // folder holds it. Without an absolute path or a ": " the line stays.
      drop = !rest.empty() && rest[0] == '/' && colon != std::string_view::npos &&
             !insideALiveFolder(std::string(rest.substr(0, colon)));
    }
    if (!drop) kept.append(line);
    at = end;
  }
  return kept;
}

}  // namespace ks::test
