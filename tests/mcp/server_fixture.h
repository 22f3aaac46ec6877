// Runs the server in-process over byte strings, with a Store over a
// temporary HOME and an environment the test controls.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/env.h"
#include "config/profile.h"
#include "json/json.h"
#include "mcp/protocol/frame.h"
#include "mcp/protocol/server.h"
#include "profile_file.h"
#include "temp_dir.h"

namespace ks::test {

// Hands out its bytes a few at a time, as a pipe does.
class ChunkSource : public mcp::ByteSource {
 public:
  ChunkSource(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  Result<size_t> read(char* buf, size_t n) override {
    size_t take = std::min({n, chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, take, buf);
    pos_ += take;
    return take;
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

class StringSink : public mcp::ByteSink {
 public:
  Error write(std::string_view b) override {
    if (failAfter == 0) return errorf("write stdout: broken pipe");
    if (failAfter > 0) --failAfter;
    data += b;
    return {};
  }
  std::string data;
  int failAfter = -1;  // writes accepted before failing; -1 never fails
};

struct ServeResult {
  int code = -1;
  std::string out;
  std::string err;
  // The line-framed answers, decoded.
  std::vector<json::Value> lines() const {
    std::vector<json::Value> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      auto p = json::parse(line, json::ParseOptions{true});
      EXPECT_TRUE(p.ok()) << line;
      if (p) v.push_back(*p);
    }
    return v;
  }
  json::Value only() const {
    auto v = lines();
    EXPECT_EQ(v.size(), 1u) << out;
    return v.empty() ? json::Value() : v[0];
  }
};

class ServerFixture {
 public:
  ServerFixture() { setEnv({}); }

  // The working folder is HOME unless `cwd` names another.
  void setEnv(std::map<std::string, std::string> vars, const std::string& cwd = "") {
    vars["HOME"] = home.path();
    envs_.push_back(std::make_unique<Env>(Env::fromMap(std::move(vars), cwd.empty() ? home.path() : cwd)));
  }
  void writeProfile(const std::string& name, const std::string& json) const {
    writeProfileFile(home.path(), name, json);
  }
  config::Store store(const std::string& name = "dev") {
    auto s = config::Store::NewStore(name, *envs_.back());
    EXPECT_TRUE(s.ok());
    return s->WithHome(home.path()).WithWarnings(&warnings);
  }

  ServeResult serve(const std::string& input, size_t chunk = 7) {
    ChunkSource src(input, chunk);
    StringSink sink;
    std::ostringstream err;
    ServeResult r;
    r.code = mcp::RunWith(store(), src, sink, err);
    r.out = sink.data;
    r.err = withoutWarningsAboutTheMachine(err.str());
    return r;
  }

  // One line-framed request and its decoded answer.
  json::Value call(const std::string& method, const std::string& params = "") {
    std::string req = R"({"jsonrpc":"2.0","id":1,"method":")" + method + "\"";
    if (!params.empty()) req += ",\"params\":" + params;
    req += "}\n";
    auto r = serve(req);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.only();
  }
  // The decoded result of a tools/call answer's text, or the error object.
  json::Value tool(const std::string& name, const std::string& args = "{}") {
    json::Value a = call("tools/call", R"({"name":")" + name + R"(","arguments":)" + args + "}");
    if (const json::Value* e = a.find("error")) return *e;
    const json::Value* content = a.find("result") ? a.find("result")->find("content") : nullptr;
    if (!content || content->items().empty()) return json::Value();
    auto p = json::parse(content->items()[0].getString("text"));
    EXPECT_TRUE(p.ok());
    return p ? *p : json::Value();
  }

  TempDir home;
  std::ostringstream warnings;

 private:
  std::vector<std::unique_ptr<Env>> envs_;
};

}  // namespace ks::test
