// Runs a command line in-process with captured streams, a temporary HOME and
// working folder, and an environment the test controls.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/env.h"
#include "cli/cli.h"
#include "command_data.h"
#include "json/json.h"
#include "profile_file.h"
#include "temp_dir.h"

namespace ks::test {

// The id the command tests give where a definition, instance or run id is
// asked for: a well-formed UUID.
inline const std::string kID = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Every JSON document printed on a stream, in order (a stream may carry a
// platform reply and then an error object). Plain lines between them are
// passed over, unless `onlyJSON`: then anything but white space between the
// documents fails the test.
inline std::vector<json::Value> documents(const std::string& text, bool onlyJSON = false) {
  std::vector<json::Value> docs;
  std::string_view rest = text;
  for (int guard = 0; guard < 100; ++guard) {
    size_t open = onlyJSON ? rest.find_first_not_of(" \n\t\r") : rest.find('{');
    if (open == std::string_view::npos) break;
    rest.remove_prefix(open);
    auto p = json::parsePrefix(rest);
    if (!p) {
      if (onlyJSON) ADD_FAILURE() << "not JSON: " << rest;
      break;
    }
    docs.push_back(p->value);
    rest.remove_prefix(p->end);
  }
  return docs;
}

// The "error" text of the last error object on a stream, "" when there is none.
inline std::string lastError(const std::string& text) {
  std::string found;
  for (const auto& d : documents(text))
    if (d.isObject() && d.has("error")) found = d.getString("error");
  return found;
}
inline std::string errorText(const std::string& text) { return lastError(text); }

// A command line as a label for failure messages.
inline std::string label(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += "[" + w + "]";
  return s;
}

class CliHarness {
 public:
  CliHarness() : vars_{{"HOME", home_.path()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}} {}

  // Environment variables of the next runs (HOME and PATH are preset).
  void setEnv(const std::string& k, const std::string& v) { vars_[k] = v; }
  void unsetEnv(const std::string& k) { vars_.erase(k); }
  const std::string& home() const { return home_.path(); }
  const std::string& cwd() const { return cwd_.path(); }
  const TempDir& homeDir() const { return home_; }
  const TempDir& workDir() const { return cwd_; }

  // Writes a profile file for `name` under the temporary HOME.
  std::string writeProfile(const std::string& name, const std::string& json) const {
    return writeProfileFile(home_.path(), name, json);
  }

  RunResult run(const std::vector<std::string>& words, const std::string& input = {}) const {
    std::istringstream in(input);
    std::ostringstream out, err;
    Env env = Env::fromMap(vars_, cwd_.path());
    RunResult r;
    r.code = cli::RunWithIO(words, in, out, err, env);
    r.out = out.str();
    r.err = withoutWarningsAboutTheMachine(err.str());
    return r;
  }

 private:
  TempDir home_;
  TempDir cwd_;
  std::map<std::string, std::string> vars_;
};

}  // namespace ks::test
