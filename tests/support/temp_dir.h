// Temporary folders that remove themselves.
#pragma once

#include <string>

namespace ks::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string file(const std::string& rel) const;
  // Writes a file (creating parent folders) and returns its path.
  std::string write(const std::string& rel, const std::string& content) const;
  std::string read(const std::string& rel) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
// Leaves a socket file at `path` (which open() cannot open); false when it
// could not be made.
bool makeSocketFile(const std::string& path);

}  // namespace ks::test
