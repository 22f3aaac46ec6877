/*
 * Builds profile paths and JSON text for tests, and writes such a file with access for its owner
 * alone.
 */
#include "profile_file.h"

#include <filesystem>
#include <fstream>

namespace ks::test {

std::string profileFilePath(const std::string& home, const std::string& name) {
  return home + "/.kestrova/ks/profiles/" + name + ".json";
}

std::string writeProfileFile(const std::string& home, const std::string& name, const std::string& json) {
  const std::string path = profileFilePath(home, name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << json;
  // Closing flushes the text, so the file is complete when the path is returned.
  f.close();
  // As ks saves one: a profile others may read is warned of.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return path;
}

// Values are inserted unescaped, so they must not contain quotes or backslashes; extra brings its
// own leading comma.
std::string profileJSON(const std::string& baseURL, const std::string& token, const std::string& extra) {
  return R"({"base_url":")" + baseURL + R"(","token":")" + token + "\"" + extra + "}";
}

}  // namespace ks::test
