/*
 * Works on the text of paths: cleanPath rebuilds one from its elements, absPath puts one after a
 * working folder and cleans the result if the form asks, and atOrBelow compares two by their
 * leading bytes.
 */
#include "base/path.h"

#include <vector>

namespace ks {

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A ".." with nothing to remove is dropped at the root and kept in a relative path: "/../a"
      // gives "/a", "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
      continue;
    }
    parts.push_back(e);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out;
}

std::string absPath(std::string_view p, std::string_view cwd, PathForm form) {
  const bool absolute = !p.empty() && p[0] == '/';
  if (form != PathForm::Cleaned && (p.empty() || absolute)) return std::string(p);
  if (absolute || cwd.empty()) return form == PathForm::Joined ? std::string(p) : cleanPath(p);
  std::string joined(cwd);
  joined += '/';
  joined += p;
  return form == PathForm::Joined ? joined : cleanPath(joined);
}

bool atOrBelow(std::string_view path, std::string_view folder) {
  if (path == folder || (folder == "/" && path.starts_with('/'))) return true;
  // The slash must follow at once, or "/a/bc" would pass as lying below "/a/b".
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace ks
