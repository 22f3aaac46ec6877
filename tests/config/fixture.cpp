/*
 * Lists the names of temporary files a save may leave in a folder; a folder that cannot be opened
 * gives an empty list.
 */
#include "config/fixture.h"

#include <filesystem>

namespace ks::config::test {

std::vector<std::string> tempFilesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n.rfind(".kestrova-", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".tmp") out.push_back(n);
  }
  return out;
}

}  // namespace ks::config::test
