/*
 * Copies the process environment into a map once and answers lookups from that copy, so later
 * changes to the real environment are not seen. The methods that alter a variable or the folder
 * return a changed copy and leave the original as it was. The home folder can fall back to the
 * password database, which is read at the time of the call.
 */
#include "base/env.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/strings.h"

extern char** environ;

namespace ks {

Env Env::process() {
  Env e;
  for (char** p = environ; p && *p; ++p) {
    std::string_view kv(*p);
    size_t eq = kv.find('=');
    // Entries without '=' or with an empty name are skipped. The split is at the first '=', so
    // A=b=c gives A the value b=c.
    if (eq == std::string_view::npos || eq == 0) continue;
    // If a name occurs twice, emplace keeps the first value.
    e.vars_.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  e.cwd_ = processCwd();
  return e;
}

std::string Env::processCwd() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return {};
  return buf;
}

Env Env::fromMap(std::map<std::string, std::string> vars, std::string cwd) {
  Env e;
  for (auto& [k, v] : vars) e.vars_.emplace(k, v);
  e.cwd_ = std::move(cwd);
  return e;
}

std::optional<std::string> Env::lookup(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::string Env::get(std::string_view name) const { return lookup(name).value_or(std::string()); }

std::string Env::trimmed(std::string_view name) const { return trim(get(name)); }

std::string Env::home() const {
  // An empty HOME counts as unset.
  if (auto h = lookup("HOME"); h && !h->empty()) return *h;
  return accountHome();
}

std::string Env::accountHome() {
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

Env Env::with(std::string name, std::string value) const {
  Env e = *this;
  e.vars_.insert_or_assign(std::move(name), std::move(value));
  return e;
}

Env Env::without(std::string_view name) const {
  Env e = *this;
  if (auto it = e.vars_.find(name); it != e.vars_.end()) e.vars_.erase(it);
  return e;
}

Env Env::withCwd(std::string cwd) const {
  Env e = *this;
  e.cwd_ = std::move(cwd);
  return e;
}

std::string envWithFallback(const Env& env, std::string_view primary, std::string_view fallback) {
  std::string v = env.trimmed(primary);
  if (!v.empty()) return v;
  return env.trimmed(fallback);
}

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink adds no terminating NUL, so the length comes from its result.
  return std::string(buf, size_t(n));
}

std::vector<std::string> Env::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (auto& [k, v] : vars_) out.push_back(k + "=" + v);
  return out;
}

}  // namespace ks
