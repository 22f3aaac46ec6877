// A run's context for in-process calls of the platform routines: a profile
// file under a temporary HOME, a Store over a controlled environment, and
// captured output streams.
#pragma once

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/env.h"
#include "config/context.h"
#include "config/profile.h"
#include "profile_file.h"
#include "temp_dir.h"

namespace ks::test {

class StoreFixture {
 public:
  explicit StoreFixture(std::string profileName = "test") : name_(std::move(profileName)) { setEnv({}); }

  // Replaces the environment of later contexts (HOME is always the
  // temporary folder). Earlier environments stay alive for the stores that
  // refer to them.
  void setEnv(std::map<std::string, std::string> vars) {
    vars["HOME"] = home_.path();
    envs_.push_back(std::make_unique<Env>(Env::fromMap(std::move(vars), home_.path())));
  }

  void writeProfile(const std::string& json) const { writeProfileFile(home_.path(), name_, json); }
  void writeProfile(const std::string& baseURL, const std::string& token, const std::string& extra = "") const {
    writeProfile(profileJSON(baseURL, token, extra));
  }

  // A fresh context whose Store sends warnings to warnings().
  config::Context context() {
    auto store = config::Store::NewStore(name_, *envs_.back());
    EXPECT_TRUE(store.ok()) << store.error().message();
    config::Context ctx;
    ctx.env = envs_.back().get();
    if (store.ok()) ctx = config::WithStore(ctx, store->WithHome(home_.path()).WithWarnings(&warnings_));
    return ctx;
  }

  std::ostringstream out, err;
  std::string warnings() const { return warnings_.str(); }
  const TempDir& home() const { return home_; }

 private:
  TempDir home_;
  std::string name_;
  std::vector<std::unique_ptr<Env>> envs_;
  std::ostringstream warnings_;
};

}  // namespace ks::test
