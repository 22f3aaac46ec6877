// Commands against a server that misbehaves on purpose: each fault ends in a
// clear error and exit 1, with nothing printed on standard output, no file
// touched, and memory bounded well below what the server offered.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>

#include "fake_platform.h"
#include "cli/harness.h"
#include "hostile_server.h"

namespace ks::test {
namespace {

constexpr size_t kMiB = size_t(1) << 20;

// Holds what the resident set grew by while a command ran (from `before`,
// as resetPeakMemory gave it, to `peak`) below `bound`. Under the thread
// checker the resident set holds the checker's own memory beside the
// program's (the shadow of what the program touches, the history of each
// thread), which no bound of the program's can allow for: there the tests
// check what the commands do, and the plain and address-checker builds
// hold the bounds.
::testing::AssertionResult grewLessThan([[maybe_unused]] size_t before, [[maybe_unused]] size_t peak,
                                        [[maybe_unused]] size_t bound) {
#ifdef KS_TSAN
  return ::testing::AssertionSuccess();
#else
  const size_t grown = peak > before ? peak - before : 0;
  if (grown < bound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the resident set grew by " << grown << " bytes, not less than " << bound;
#endif
}

class HostileReplies : public ::testing::Test {
 protected:
  RunResult ks(const HostileServer& server, std::vector<std::string> words) {
    h.writeProfile("dev", R"({"base_url":")" + server.url() + R"(","token":"tok"})");
    words.insert(words.begin(), {"--profile", "dev"});
    return h.run(words);
  }
  CliHarness h;
};

TEST_F(HostileReplies, OversizedRepliesFailWithTheLimitNamedAndMemoryBounded) {
  h.setEnv("KS_MAX_REPLY_BYTES", std::to_string(4 * kMiB));
  struct Case {
    const char* name;
    Hostile mode;
    std::string wantError;
  };
  const Case cases[] = {
      {"endless body", Hostile::EndlessBody, "reply body is larger than the 4 MiB limit"},
      {"gzip bomb", Hostile::GzipBomb, "reply body is larger than the 4 MiB limit"},
  };
  for (const Case& c : cases) {
    HostileServer server(c.mode);
    const std::string target = h.workDir().write("keep.json", R"({"good":"export"})");
    const size_t before = resetPeakMemory();
    RunResult r = ks(server, {"workflow", "export", kID});
    const size_t peak = peakMemorySinceReset();
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    const std::string error = lastError(r.err);
    EXPECT_EQ(error.rfind("platform request failed: Get \"" + server.url() + "/api/workflows/", 0), 0u) << error;
    EXPECT_NE(error.find(c.wantError), std::string::npos) << c.name << ": " << error;
    // Well under the limit plus what one read hands over.
    EXPECT_TRUE(grewLessThan(before, peak, 48 * kMiB)) << c.name;

    r = ks(server, {"workflow", "export", kID, "--out", target});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(readFile(target), R"({"good":"export"})") << c.name;
  }
}

// A large declared length lets the reply land in one buffer reserved for
// it, whose pages are made present ahead of the bytes: only a little ahead,
// so a length the server never sends costs no memory.
TEST_F(HostileReplies, ADeclaredLengthNeverSentCostsNoMemory) {
  HostileServer server(Hostile::LyingLength);
  const size_t before = resetPeakMemory();
  RunResult r = ks(server, {"workflow", "export", kID});
  const size_t peak = peakMemorySinceReset();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(lastError(r.err).find("read response: "), std::string::npos) << r.err;
  // The 24 MiB sent and a few more, far from the 900 MiB declared (under
  // the address checker the reservation also writes its shadow, an eighth).
  size_t bound = 64 * kMiB;
#ifdef KS_SANITIZE
  bound += 900 * kMiB / 8 + 16 * kMiB;
#endif
  EXPECT_TRUE(grewLessThan(before, peak, bound));
}

TEST_F(HostileReplies, AnEndlessErrorPageIsReadOnlyAsFarAsItsExcerpt) {
  HostileServer server(Hostile::EndlessErrorBody);
  const size_t before = resetPeakMemory();
  RunResult r = ks(server, {"workflow", "export", kID});
  const size_t peak = peakMemorySinceReset();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lastError(r.err), "platform returned HTTP 500: " + std::string(4096, 'e') + "... response truncated");
  EXPECT_TRUE(grewLessThan(before, peak, 32 * kMiB));
  // Far less than the transport would have read given the chance.
  EXPECT_LT(server.bodyBytesSent(), 16 * kMiB);
}

TEST_F(HostileReplies, BrokenFramingFailsTheExchange) {
  struct Case {
    const char* name;
    Hostile mode;
    std::string wantError;
  };
  const Case cases[] = {
      {"unparsable length", Hostile::BadContentLength, "invalid Content-Length header \"99999999999999999999\""},
      {"closed mid-body", Hostile::MidBodyClose, "read response: "},
  };
  for (const Case& c : cases) {
    HostileServer server(c.mode);
    RunResult r = ks(server, {"workflow", "export", kID});
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(lastError(r.err).find(c.wantError), std::string::npos) << c.name << ": " << r.err;
  }
}

// Lists what a folder holds, to see that no temporary was left behind.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A write that fails half-way (here: the file size limit, as a full disk
// would) leaves the earlier export whole and no temporary beside it.
TEST_F(HostileReplies, AFailedExportWriteLeavesTheOldFileWhole) {
  FakePlatform fake;
  const std::string config = "{\"steps\":\"" + std::string(64 << 10, 's') + "\"}";
  fake.on("GET", std::string("/api/workflows/") + kID + "/config", json(200, config));
  h.writeProfile("dev", R"({"base_url":")" + fake.url() + R"(","token":"tok"})");
  const std::string dir = h.cwd() + "/out";
  const std::string target = h.workDir().write("out/workflow-export.json", R"({"good":"export"})");

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  RunResult r = h.run({"--profile", "dev", "workflow", "export", kID, "--out", dir});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lastError(r.err), "write " + target + ": file too large");
  EXPECT_EQ(readFile(target), R"({"good":"export"})");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"workflow-export.json"});

  // Without the limit the same export replaces the file whole.
  r = h.run({"--profile", "dev", "workflow", "export", kID, "--out", dir});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readFile(target), config);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"workflow-export.json"});
}

}  // namespace
}  // namespace ks::test
