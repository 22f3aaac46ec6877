// A server's Store for in-process calls of the resource and workflow tools:
// a profile under a temporary HOME aimed at a fake platform.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/env.h"
#include "config/profile.h"
#include "fake_platform.h"
#include "json/json.h"
#include "profile_file.h"
#include "temp_dir.h"

namespace ks::test {

class McpStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { setEnv({}); }

  // The environment of later stores, working in `cwd` (default: HOME).
  void setEnv(std::map<std::string, std::string> vars, const std::string& cwd = "") {
    vars["HOME"] = home.path();
    envs_.push_back(std::make_unique<Env>(Env::fromMap(std::move(vars), cwd.empty() ? home.path() : cwd)));
  }
  void writeProfile(const std::string& json) const { writeProfileFile(home.path(), "dev", json); }
  // A complete profile aimed at the fake platform.
  void login(const std::string& token = "tok-0123456789abcdefghij", const std::string& extra = "") const {
    writeProfile(profileJSON(fake.url(), token, extra));
  }
  config::Store store() {
    auto s = config::Store::NewStore("dev", *envs_.back());
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s->WithHome(home.path()).WithWarnings(&warnings);
  }
  static json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : json::Value();
  }
  static std::string encode(const json::Value& v) {
    auto s = json::encode(v);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : "";
  }
  // The paths requested, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.target);
    return out;
  }

  TempDir home;
  FakePlatform fake;
  std::ostringstream warnings;

 private:
  std::vector<std::unique_ptr<Env>> envs_;
};

// The same, logged in to the organisation org-1 before each test (loginToOrg
// logs in again, as a later login elsewhere would).
class McpOrgTest : public McpStoreTest {
 protected:
  void SetUp() override {
    McpStoreTest::SetUp();
    loginToOrg();
  }
  void loginToOrg() const { login("tok-0123456789abcdefghij", R"(,"org_id":"org-1")"); }
};

}  // namespace ks::test
