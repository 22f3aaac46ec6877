#include "base/link_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <string_view>

#include "base/path.h"

namespace ks {

namespace {

// As many links as the system follows for one path.
constexpr int kMaxLinks = 40;

// One part left to walk, or the mark where a link's target has been walked
// (`landing`, the link's place in the list of links met).
struct Part {
  std::string name;
  int landing = -1;
};

// The parts of `path` pushed so that the first is taken next; how many.
size_t pushParts(std::vector<Part>& todo, std::string_view path) {
  const size_t before = todo.size();
  size_t at = 0;
  while (at < path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at) todo.push_back(Part{std::string(path.substr(at, end - at))});
    at = end + 1;
  }
  std::reverse(todo.begin() + std::ptrdiff_t(before), todo.end());
  return todo.size() - before;
}

std::string parentOf(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

int openStep(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A folder of /proc, whose links (self, a descriptor's) the system follows
// to what they stand for, not by their text.
bool onProc(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

struct LinkMet {
  std::string link, folder;
  struct stat st;
};

}  // namespace

LinkWalk walkLinks(const std::string& path, const std::string& from,
                   const std::function<bool(const LinkWalkEntry&)>& visit,
                   const std::function<bool(const LinkLanding&)>& landed, int fromFd) {
  std::vector<Part> todo;
  size_t partsLeft = pushParts(todo, path);
  std::vector<LinkMet> met;
  LinkWalk walk;
  std::string folder = path.starts_with('/') ? "/" : from;
  struct stat folderStat {};
  // The folder in hand, its own folder and its name there ("" where it was
  // reached by ".." or is the top).
  UniqueFd folderFd, parentFd;
  std::string nameInParent;
  bool viaProc = false;
  auto rest = [&] {
    walk.rest.clear();
    for (auto it = todo.rbegin(); it != todo.rend(); ++it)
      if (it->landing < 0) walk.rest.push_back(it->name);
  };
  // The entry `at` in the folder in hand cannot be looked at (errno says
  // why): the walk ends there, the parts left after it.
  auto missing = [&](std::string at) {
    walk.end = LinkWalk::End::Missing;
    walk.error = errno;
    walk.path = std::move(at);
    walk.folder = std::move(folderFd);
    rest();
    return std::move(walk);
  };
  // The folder in hand, once it is a new one: what cannot be looked at ends
  // the walk there, the parts left after it.
  auto enter = [&](std::string to, UniqueFd fd) {
    folder = std::move(to);
    folderFd = std::move(fd);
    parentFd.reset();
    nameInParent.clear();
    viaProc = false;
    if (folderFd.stat(folderStat)) return true;
    walk.end = LinkWalk::End::Missing;
    walk.error = errno;
    walk.path = folder;
    rest();
    return false;
  };
  auto land = [&](int landing) {
    const LinkMet& l = met[size_t(landing)];
    if (!landed || landed(LinkLanding{l.link, l.st, l.folder, folder, folderStat})) return true;
    walk.end = LinkWalk::End::Stopped;
    walk.path = l.link;
    return false;
  };
  const bool held = fromFd >= 0 && !path.starts_with('/');
  if (!enter(folder, UniqueFd(held ? ::fcntl(fromFd, F_DUPFD_CLOEXEC, 0)
                                   : openStep(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY))))
    return walk;
  bool throughFinalLink = false;
  // Back at the top for a link's absolute target, no entry of it met yet.
  bool fromTop = false;
  int links = 0;
  while (!todo.empty()) {
    Part part = std::move(todo.back());
    todo.pop_back();
    if (part.landing >= 0) {
      fromTop = false;
      if (!land(part.landing)) return walk;
      continue;
    }
    --partsLeft;
    if (part.name == ".") continue;
    if (part.name == "..") {
      // The parent of the folder reached, as the system takes it: never the
      // folder a link was met in.
      if (!enter(parentOf(folder), UniqueFd(openStep(folderFd.get(), "..", O_PATH | O_DIRECTORY)))) return walk;
      continue;
    }
    std::string entry = folder;
    if (entry != "/") entry += '/';
    entry += part.name;
    UniqueFd entryFd(openStep(folderFd.get(), part.name.c_str(), O_PATH | O_NOFOLLOW));
    struct stat st {};
    if (!entryFd || !entryFd.stat(st)) return missing(std::move(entry));
    const bool isLink = S_ISLNK(st.st_mode);
    const bool procLink = isLink && onProc(folderFd.get());
    const LinkWalkEntry seen{
        folder,  folderStat, entry, st, partsLeft == 0, throughFinalLink, isLink && links >= kMaxLinks,
        fromTop, procLink};
    fromTop = false;
    if (!visit(seen)) {
      walk.end = LinkWalk::End::Stopped;
      walk.path = std::move(entry);
      walk.folder = std::move(folderFd);
      walk.name = std::move(part.name);
      return walk;
    }
    if (!isLink) {
      parentFd = std::move(folderFd);
      folderFd = std::move(entryFd);
      folder = std::move(entry);
      folderStat = st;
      nameInParent = std::move(part.name);
      viaProc = false;
      continue;
    }
    walk.end = LinkWalk::End::Failed;
    if (++links > kMaxLinks) {
      walk.error = ELOOP;
      return walk;
    }
    if (partsLeft == 0) throughFinalLink = true;
    met.push_back(LinkMet{entry, folder, st});
    if (procLink) {
      // The system follows it to the open file itself, which its text only
      // names ("pipe:[n]", a deleted file's name).
      UniqueFd reached(openStep(folderFd.get(), part.name.c_str(), O_PATH));
      struct stat at {};
      if (!reached || !reached.stat(at)) return missing(std::move(entry));
      walk.end = LinkWalk::End::Resolved;
      parentFd = std::move(folderFd);
      folder = openFileName(reached.get(), entry);
      folderFd = std::move(reached);
      folderStat = at;
      nameInParent = std::move(part.name);
      viaProc = true;
      if (!land(int(met.size()) - 1)) return walk;
      continue;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(entryFd.get(), "", target, sizeof target);
    if (n <= 0 || size_t(n) == sizeof target) {
      walk.error = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
      return walk;
    }
    walk.end = LinkWalk::End::Resolved;
    todo.push_back(Part{"", int(met.size()) - 1});
    partsLeft += pushParts(todo, std::string_view(target, size_t(n)));
    if (target[0] == '/') {
      if (!enter("/", UniqueFd(openStep(AT_FDCWD, "/", O_PATH | O_DIRECTORY)))) return walk;
      fromTop = true;
    }
  }
  walk.path = std::move(folder);
  walk.at = std::move(folderFd);
  walk.folder = std::move(parentFd);
  walk.name = std::move(nameInParent);
  walk.throughProcLink = viaProc;
  return walk;
}

std::string LinkWalk::location() const {
  std::string out = path;
  for (const std::string& part : rest) out += "/" + part;
  return cleanPath(out);
}

}  // namespace ks
