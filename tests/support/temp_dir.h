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

// `text` without the docs search's "ks-cli: warning: ignoring <path>: ..."
// lines about a path outside every temporary folder the test holds: a walk
// up from a test's folder meets what this machine keeps above it (another
// user's /tmp/tools, /tmp/docs), which says nothing of the code under test.
// Lines about the test's own folders stay, so a test still sees every
// warning it caused.
std::string withoutWarningsAboutTheMachine(const std::string& text);
// Leaves a socket file at `path` (which open() cannot open); false when it
// could not be made.
bool makeSocketFile(const std::string& path);

}  // namespace ks::test
