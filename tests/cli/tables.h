// Shared runners for the two tables most command tests hold: the request a
// command line sends, and the refusals that must send nothing.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "fake_platform.h"
#include "json/json.h"

namespace ks::test {

// What a command prints for the {"ok":true} reply GroupTest answers with.
inline const std::string kOkEcho = "{\n  \"status_code\": 200,\n  \"body\": {\n    \"ok\": true\n  }\n}\n";

// A command line and the one request it sends.
struct RequestCase {
  std::vector<std::string> words;
  std::string method, target;  // target: the path and query exactly as sent
  std::string body = {};       // "" when none was sent
  std::string out = kOkEcho;   // the whole of standard output
  int code = 0;
  std::string err = {};  // the whole of standard error
};

// A command line refused before anything is sent.
struct RefusalCase {
  std::vector<std::string> words;
  int code;
  std::string error;       // the text of the one error object; "" when `plain` is checked instead
  std::string plain = {};  // the whole of standard error
};

using Runner = std::function<RunResult(const std::vector<std::string>&)>;

// The error object a refusal prints, exactly as written.
inline std::string errorObject(const std::string& text) {
  return json::encode(json::Value::object().set("error", text)).value();
}

// Runs each case and checks its exit code, both streams and the one request
// the fake platform received for it (a request without a body names no
// content type; given an `authorization`, the request carries it).
inline void expectRequests(FakePlatform& fake, const Runner& run, std::span<const RequestCase> cases,
                           const std::string& authorization = {}) {
  for (const RequestCase& c : cases) {
    fake.clear();
    RunResult r = run(c.words);
    EXPECT_EQ(r.code, c.code) << label(c.words) << r.err;
    EXPECT_EQ(r.out, c.out) << label(c.words);
    EXPECT_EQ(r.err, c.err) << label(c.words);
    auto sent = fake.requests();
    EXPECT_EQ(sent.size(), 1u) << label(c.words);
    if (sent.size() != 1) continue;
    EXPECT_EQ(sent[0].method, c.method) << label(c.words);
    EXPECT_EQ(sent[0].target, c.target) << label(c.words);
    EXPECT_EQ(sent[0].body, c.body) << label(c.words);
    if (c.body.empty()) {
      EXPECT_FALSE(sent[0].has("content-type")) << label(c.words);
    }
    if (!authorization.empty()) {
      EXPECT_EQ(sent[0].header("authorization"), authorization) << label(c.words);
    }
  }
}

// Runs each case and checks its exit code, its standard error (the one error
// object, or the plain text), an empty standard output, and that the fake
// platform received nothing for it.
inline void expectRefusals(FakePlatform& fake, const Runner& run, std::span<const RefusalCase> cases) {
  for (const RefusalCase& c : cases) {
    const size_t before = fake.count();
    RunResult r = run(c.words);
    EXPECT_EQ(r.code, c.code) << label(c.words) << r.err;
    EXPECT_EQ(r.out, "") << label(c.words);
    if (c.error.empty())
      EXPECT_EQ(r.err, c.plain) << label(c.words);
    else
      EXPECT_EQ(r.err, errorObject(c.error)) << label(c.words);
    EXPECT_EQ(fake.count(), before) << label(c.words) << ": sent a request";
  }
}

}  // namespace ks::test
