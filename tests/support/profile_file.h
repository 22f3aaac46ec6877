// Profile files as the store reads them: the one place tests name where a
// profile lives under a home folder and how a plain profile reads.
#pragma once

#include <string>

namespace ks::test {

// Where the store looks for the profile `name` under the home folder `home`.
std::string profileFilePath(const std::string& home, const std::string& name);

// Writes the profile file `name` under `home` (creating its folders) and
// returns its path.
std::string writeProfileFile(const std::string& home, const std::string& name, const std::string& json);

// A profile aimed at `baseURL` with `token`; `extra` is appended as further
// members (`,"org_id":"o1"`).
std::string profileJSON(const std::string& baseURL, const std::string& token, const std::string& extra = "");

}  // namespace ks::test
