// The one seam through which the program reads its process environment and
// working folder. Commands never call getenv or getcwd themselves, so tests
// run every command in-process with an environment of their own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks {

class Env {
 public:
  // A snapshot of the process environment and working folder.
  static Env process();
  // A controlled environment (tests, or a child's environment).
  static Env fromMap(std::map<std::string, std::string> vars, std::string cwd);

  // The raw value, or nullopt when the variable is not set.
  std::optional<std::string> lookup(std::string_view name) const;
  // The raw value, "" when unset.
  std::string get(std::string_view name) const;
  // The value trimmed of white space; a blank value counts as unset ("").
  std::string trimmed(std::string_view name) const;

  // The working folder (absolute).
  const std::string& cwd() const { return cwd_; }
  // The process's own working folder, as a snapshot takes it, for a path
  // the system itself would open from there; "" when it cannot be had
  // (errno says why).
  static std::string processCwd();
  // The user's home folder: HOME, else the password database; "" if neither.
  std::string home() const;
  // The home folder the password database gives the user, whatever HOME
  // says; "" when it gives none.
  static std::string accountHome();

  // A copy with one variable set or removed.
  Env with(std::string name, std::string value) const;
  Env without(std::string_view name) const;
  Env withCwd(std::string cwd) const;

  // NAME=VALUE entries, for starting child programs.
  std::vector<std::string> entries() const;
  const std::map<std::string, std::string, std::less<>>& vars() const { return vars_; }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
  std::string cwd_;
};

// The primary variable trimmed when not blank, else the fallback trimmed
// (possibly ""): the rule of every variable that has an older name.
std::string envWithFallback(const Env& env, std::string_view primary, std::string_view fallback);

// The running program's file as the operating system reports it ("" when
// it cannot be had).
std::string executablePath();

}  // namespace ks
