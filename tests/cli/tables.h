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
  std::string err = {};        // the whole of standard error
};

// A command line refused before anything is sent.
struct RefusalCase {
  std::vector<std::string> words;
  int code;
  std::string error;       // the error object's text; "" when `plain` is checked instead
  std::string plain = {};  // the whole of standard error
};

using Runner = std::function<RunResult(const std::vector<std::string>&)>;

// Runs each case and checks its exit code, both streams and the one request
// the fake platform received for it (a request without a body names no
// content type).
inline void expectRequests(FakePlatform& fake, const Runner& run, std::span<const RequestCase> cases) {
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
  }
}

// Runs each case and checks its exit code, its error, an empty standard
// output, and that the fake platform received nothing for it.
inline void expectRefusals(FakePlatform& fake, const Runner& run, std::span<const RefusalCase> cases) {
  for (const RefusalCase& c : cases) {
    const size_t before = fake.count();
    RunResult r = run(c.words);
    EXPECT_EQ(r.code, c.code) << label(c.words) << r.err;
    EXPECT_EQ(r.out, "") << label(c.words);
    if (c.error.empty())
      EXPECT_EQ(r.err, c.plain) << label(c.words);
    else
      EXPECT_EQ(lastError(r.err), c.error) << label(c.words) << r.err;
    EXPECT_EQ(fake.count(), before) << label(c.words) << ": sent a request";
  }
}

}  // namespace ks::test
