// The environment group's dispatch, plan and apply: the CI exit codes, the
// plan document on standard output and on disk, and apply's per-plan checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "base/file_read.h"

#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "fake_platform.h"
#include "json/json.h"

namespace ks::test {
namespace {

// The contract gives three pairs, in the order claims/prod, claims/staging, billing/prod. billing
// is listed last although it sorts first, so the expected progress lines show that plan keeps the
// file's order.
constexpr const char* kContract =
    "workflows:\n"
    "  claims:\n"
    "    environments:\n"
    "      prod: { release: v1 }\n"
    "      staging: { release: v2 }\n"
    "  billing:\n"
    "    environments:\n"
    "      prod: { release: v3 }\n";

// Each test starts with the contract in the working folder under the name environments.yaml, and
// registers the platform's answers itself.
class EnvironmentCommands : public GroupTest {
 protected:
  EnvironmentCommands() : GroupTest("environment") {}
  void SetUp() override {
    GroupTest::SetUp();
    h.workDir().write("environments.yaml", kContract);
  }
  // Plans answered with an outcome per "workflow/environment".
  void plans(std::map<std::string, std::string> outcomes) {
    // The map is captured by value because the handler runs later, long after plans() has
    // returned.
    fake.on("POST", "/api/environments/plans", [outcomes](const Recorded& r) {
      auto b = json::parse(r.body);
      std::string pair = b->getString("workflow") + "/" + b->getString("environment");
      auto it = outcomes.find(pair);
      // A pair the test did not list counts as unchanged, so `plans({})` describes a platform on
      // which nothing differs.
      std::string outcome = it == outcomes.end() ? "no_changes" : it->second;
      // The expiry lies far ahead so that it never matters here. The keys in `extra` are
      // deliberately out of alphabetical order, which lets a test see whether the reply was
      // reordered on its way into the document.
      return json(200, R"({"plan_id":"p-)" + pair + R"(","workflow":")" + b->getString("workflow") +
                           R"(","environment":")" + b->getString("environment") + R"(","outcome":")" + outcome +
                           R"(","expires_at":"2999-01-01T00:00:00Z","extra":{"z":1,"a":2}})");
    });
  }
};

// The bare group and an unknown word both exit with 1, while asking for help exits with 0 and
// prints on standard output.
TEST_F(EnvironmentCommands, GroupWords) {
  RunResult r = ks({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), usageLineOf("environment"));
  r = ks({"frob"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "unknown environment command: frob");
  r = ks({"help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind(usageLineOf("environment") + "\n", 0), 0u);
  EXPECT_NE(r.out.find("Exit codes (the CI contract):\n"), std::string::npos);
  // `help` is understood after the subcommand as well, and prints that command's usage line
  // although the required --file is missing.
  r = ks({"plan", "help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "usage: ks environment plan --file <path> [--workflow <name>] [--env <key>] [--commit <sha>] [--out "
            "plan.json]\n");
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(EnvironmentCommands, PlanWritesTheDocumentAndExitsTenOnChanges) {
  plans({{"claims/staging", "changes"}});
  // No --out is given, so the document goes to standard output and also to plan.json. The padded
  // commit is expected without its spaces in the request.
  RunResult r = ks({"plan", "--file", "environments.yaml", "--commit", " abc "});
  EXPECT_EQ(r.code, 10) << r.err;
  EXPECT_EQ(r.err,
            "plan claims/prod -> v1\n  outcome=no_changes expires_at=2999-01-01T00:00:00Z\n"
            "plan claims/staging -> v2\n  outcome=changes expires_at=2999-01-01T00:00:00Z\n"
            "plan billing/prod -> v3\n  outcome=no_changes expires_at=2999-01-01T00:00:00Z\n"
            "planned 3 pair(s), 1 with changes\n");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The body is compared as text, which fixes its keys in alphabetical order and shows that no
  // further field is sent.
  EXPECT_EQ(reqs[0].body,
            R"({"desired_release":"v1","environment":"prod","repository_commit":"abc","workflow":"claims"})");
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ(doc->getString("schemaVersion"), "kestrova.cli/v1");
  ASSERT_EQ(doc->find("plans")->size(), 3u);
  // The replies keep their own key order; the document is the same on disk.
  EXPECT_NE(r.out.find("\"extra\": {\n        \"z\": 1,\n        \"a\": 2\n"), std::string::npos) << r.out;
  // The copy on disk has to match standard output byte for byte, so apply gets the same document
  // whichever of the two a CI job keeps.
  EXPECT_EQ(readFile(h.workDir().file("plan.json")), r.out);
  struct stat st {};
  ASSERT_EQ(::stat(h.workDir().file("plan.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: only the owner may read or write
  // the plan.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EnvironmentCommands, PlanFiltersAndOutForms) {
  plans({});
  // The padded filter still finds billing, and the single request shows that the other two pairs
  // were left out before the platform was asked.
  RunResult r = ks({"plan", "--file", "environments.yaml", "--workflow", " billing ", "--out", "-"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.count(), 1u);
  EXPECT_FALSE(std::ifstream(h.workDir().file("plan.json")).good());
  // A blank --out suppresses the file just as `-` does; it does not fall back to plan.json.
  r = ks({"plan", "--file", "environments.yaml", "--env", "staging", "--out", "  "});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(std::ifstream(h.workDir().file("plan.json")).good());

  h.workDir().write("bad.yaml", "workflows:\n\tx:\n");
  // Past the contract's bound of 4 MiB by one byte; sparse, so it costs nothing.
  ASSERT_EQ(::truncate(h.workDir().write("large.yaml", "").c_str(), (off_t(4) << 20) + 1), 0);
  // plan and verify refuse the oversized contract in the same words. In the last row the filter
  // values are quoted as they were typed, so "x " keeps its space in the message.
  const RefusalCase cases[] = {
      {{"plan"},
       2,
       "--file is required; usage: ks environment plan --file <path> [--workflow <name>] [--env <key>] [--commit "
       "<sha>] [--out plan.json]"},
      {{"plan", "--file", "missing.yaml"}, 2, "read contract file: open missing.yaml: no such file or directory"},
      {{"plan", "--file", "."}, 2, "read contract file: read .: is a directory"},
      {{"plan", "--file", "large.yaml"},
       2,
       "read contract file: read large.yaml: the file is 4194305 bytes; the limit is 4194304"},
      {{"verify", "--file", "large.yaml"},
       2,
       "read contract file: read large.yaml: the file is 4194305 bytes; the limit is 4194304"},
      {{"verify", "--file", "/dev/null"},
       2,
       "read contract file: read /dev/null: a device, not a regular file or a pipe"},
      {{"plan", "--file", "bad.yaml"}, 2, "bad.yaml: line 2: tabs are not allowed; indent with two spaces per level"},
      {{"plan", "--file", "environments.yaml", "--workflow", "x ", "--env", "prod"},
       2,
       "no workflow/environment pairs in environments.yaml matched --workflow=\"x \" --env=\"prod\""},
  };
  // This drops the two requests made by the runs above, so the refusals start from an empty
  // record.
  fake.clear();
  expectRefusals(cases);
}

// Bytes fed to a pipe by a thread of their own until the reader has them or
// goes away (SIGPIPE ignored): `size` of them, `text` and then spaces. Given
// a FIFO's name, the thread opens it, as a writer does, once a reader has.
class Feeder {
 public:
  // The arguments are copied into the thread, which goes on after the constructor has returned.
  // The descriptor belongs to the thread from here on: feed closes it, and the caller must not.
  Feeder(int fd, std::string text, size_t size) : thread_([=, this] { feed(fd, text, size); }) {}
  // Opening a FIFO for writing waits until somebody opens it for reading. That is why the open is
  // done on the new thread; on the caller's thread it would block before the reader could be
  // started.
  Feeder(std::string fifo, std::string text, size_t size)
      : fifo_(std::move(fifo)), thread_([=, this] { feed(::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC), text, size); }) {}
  ~Feeder() {
    // A reader that never opened the FIFO leaves the writer waiting: a
    // reader of our own lets it on, to find nobody reading.
    if (!fifo_.empty()) ::close(::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // The join waits for feed to finish. With a pipe that is not read to its end, the read end
    // must be closed before this point: the pending write then fails, where it would otherwise
    // wait on a full pipe for good.
    thread_.join();
  }

 private:
  // The text goes out with the first write, and blocks of 65536 spaces follow until `size` bytes
  // are sent; std::min shortens the last one. When `size` is the length of the text, no spaces are
  // added. A negative descriptor, from an open that failed, sends nothing.
  static void feed(int fd, const std::string& text, size_t size) {
    const std::string block(size_t(1) << 16, ' ');
    for (size_t sent = 0; fd >= 0 && sent < size;) {
      const std::string& piece = sent == 0 ? text : block;
      const ssize_t n = ::write(fd, piece.data(), std::min(piece.size(), size - sent));
      // A reader that has gone away makes write return -1. This holds only while SIGPIPE is
      // ignored, since the signal would otherwise end the whole test process.
      if (n <= 0) break;
      sent += size_t(n);
    }
    // Closing the write end is what gives the reader its end of file; left open, the reader would
    // keep waiting for more.
    if (fd >= 0) ::close(fd);
  }

  // The name is declared before the thread because members are initialised in this order, and the
  // new thread reads fifo_ as soon as it starts.
  std::string fifo_;
  std::thread thread_;
};

// A contract or a plan streamed in (a FIFO a CI step writes, `<(...)`,
// /dev/stdin) is read to its end as the same bytes in a file are, and a
// pipe past the reader's bound is refused at it, nothing asked of the
// platform.
TEST_F(EnvironmentCommands, ContractsAndPlansAreReadFromPipes) {
  ::signal(SIGPIPE, SIG_IGN);
  plans({{"claims/staging", "changes"}});
  fake.on("POST", "/api/environments/plans/p1/apply", json(200, R"({"applied":true})"));
  // With an empty list of assignments verify still gets a well-formed answer. Whatever it makes of
  // that, the test only compares a piped run with a run on a file.
  fake.on("GET", "/api/environments/assignments", json(200, R"({"data":[]})"));
  const std::string plan = R"({"schemaVersion":"kestrova.cli/v1","plans":[
    {"plan_id":"p1","workflow":"claims","environment":"prod","outcome":"changes"}]})";
  // `refusal` is the opening of the reader's error, `bound` its limit in bytes, and `words` builds
  // the command line around a path that is known only once the pipe exists.
  struct Reader {
    std::string name, text, refusal;
    size_t bound;
    std::function<std::vector<std::string>(const std::string&)> words;
  };
  // The two contract readers share the 4 MiB bound, and the plan reader has its own. plan is given
  // `--out -` so that no run leaves a plan.json behind.
  const std::vector<Reader> readers = {
      {"plan --file", kContract, "read contract file: ", size_t(4) << 20,
       [](const std::string& p) {
         return std::vector<std::string>{"plan", "--file", p, "--out", "-"};
       }},
      {"verify --file", kContract, "read contract file: ", size_t(4) << 20,
       [](const std::string& p) {
         return std::vector<std::string>{"verify", "--file", p};
       }},
      {"apply --plan", plan, "read plan document: ", kMaxBodyBytes,
       [](const std::string& p) {
         return std::vector<std::string>{"apply", "--plan", p};
       }},
  };
  // Pipe is read through its descriptor's path, DevStdin by putting the pipe in the place of this
  // process's standard input, and Fifo through a name in the working folder.
  enum class Form { Pipe, DevStdin, Fifo };
  struct Case {
    std::string name;
    Form form;
    bool pastTheBound;
  };
  const std::vector<Case> cases = {
      {"a pipe", Form::Pipe, false},
      {"/dev/stdin", Form::DevStdin, false},
      {"a FIFO with a writer", Form::Fifo, false},
      {"a pipe past the bound", Form::Pipe, true},
      {"/dev/stdin past the bound", Form::DevStdin, true},
  };
  for (const Reader& r : readers) {
    h.workDir().write("doc", r.text);
    fake.clear();
    // The run on a plain file sets the standard for exit code, both outputs and the requests made.
    // It must have asked the platform something, or comparing the requests below would prove
    // nothing.
    const RunResult file = ks(r.words("doc"));
    const std::vector<std::string> asked = targets();
    ASSERT_FALSE(asked.empty()) << r.name << "\n" << file.err;
    for (const Case& c : cases) {
      const std::string label = r.name + ", " + c.name;
      // One MiB beyond the bound is far more than a reader needs to notice the excess: for a
      // contract that makes 5242880 bytes against a limit of 4194304.
      const size_t size = c.pastTheBound ? r.bound + (size_t(1) << 20) : r.text.size();
      std::string path;
      std::optional<Feeder> feeder;
      // It stays at -1 unless standard input is replaced, and so tells the cleanup below which
      // form it has to undo.
      int savedInput = -1;
      if (c.form == Form::Fifo) {
        path = h.workDir().file("fifo");
        ::unlink(path.c_str());
        // mkfifo fails when the name is taken, and the previous reader's round leaves its FIFO
        // there, hence the unlink just before.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << label;
        feeder.emplace(path, r.text, size);
      } else {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0) << label;
        // The feeder has to run before ks(), which reads on this thread and would otherwise wait
        // for bytes that nobody is sending.
        feeder.emplace(fds[1], r.text, size);
        if (c.form == Form::DevStdin) {
          // The original standard input is kept under a second descriptor so that it can be put
          // back. After dup2 the pipe's first descriptor is closed, which leaves number 0 as this
          // process's read end; restoring the input later then closes the pipe too.
          savedInput = ::dup(0);
          ASSERT_EQ(::dup2(fds[0], 0), 0) << label;
          ::close(fds[0]);
          path = "/dev/stdin";
        } else {
          // This path names a descriptor that is already open, which is also how a shell hands
          // over `<(...)`.
          path = "/dev/fd/" + std::to_string(fds[0]);
        }
      }
      fake.clear();
      const RunResult piped = ks(r.words(path));
      // Both branches close the read end before the feeder is joined. For a plain pipe the
      // descriptor is taken from the path: "/dev/fd/" has 8 characters, so "/dev/fd/7" gives 7.
      if (savedInput >= 0) {
        ::dup2(savedInput, 0);
        ::close(savedInput);
      } else if (c.form == Form::Pipe) {
        ::close(std::stoi(path.substr(8)));
      }
      // This joins the writer, so no thread or descriptor is carried over into the next case. For
      // a FIFO the destructor releases a writer that is still waiting.
      feeder.reset();
      if (c.pastTheBound) {
        EXPECT_EQ(piped.code, 2) << label;
        // A pipe has no size to look up, so the message gives only the limit, where the one for a
        // regular file also states how large the file is.
        EXPECT_EQ(lastError(piped.err), r.refusal + "read " + path + ": the file is larger than the limit of " +
                                            std::to_string(r.bound) + " bytes")
            << label;
        EXPECT_EQ(fake.count(), 0u) << label;
        continue;
      }
      EXPECT_EQ(piped.code, file.code) << label << "\n" << piped.err;
      EXPECT_EQ(piped.out, file.out) << label;
      EXPECT_EQ(piped.err, file.err) << label;
      EXPECT_EQ(targets(), asked) << label;
    }
  }
}

TEST_F(EnvironmentCommands, PlatformRefusalsMapToExitCodes) {
  struct Case {
    int status;
    std::string body;
    int code;
    bool echoed;
  };
  // A text `code` at the top level wins over the one in `detail`, so the second row gives 5 and
  // not 4; a number there is passed over and `detail` is used. A 422 gives 4 only for a code at
  // the top level. A 401 gives 3 whatever code it carries, and a 500 without a code gives 1.
  const Case cases[] = {
      {409, R"({"detail":{"code":"stale_plan"}})", 4, true},
      {409, R"({"code":"assignment_drift","detail":{"code":"stale_plan"}})", 5, true},
      {409, R"({"code":7,"detail":{"code":"plan_superseded"}})", 4, true},
      {409, R"({"code":"platform_managed_deployment"})", 4, true},
      {401, R"({"code":"stale_plan"})", 3, false},
      {422, R"({"detail":{"code":"stale_plan"}})", 3, false},
      {422, R"({"code":"stale_plan","detail":"x"})", 4, true},
      {500, R"({"detail":"boom"})", 1, true},
  };
  for (const Case& c : cases) {
    fake.on("POST", "/api/environments/plans", json(c.status, c.body));
    RunResult r = ks({"plan", "--file", "environments.yaml"});
    EXPECT_EQ(r.code, c.code) << c.body;
    EXPECT_EQ(r.out, "") << c.body;
    // When the reply is echoed, standard error holds two JSON documents, otherwise the error
    // alone.
    EXPECT_EQ(documents(r.err).size(), c.echoed ? 2u : 1u) << c.body << r.err;
    // Each pair would be refused here, so a last error about claims/prod, the first pair, shows
    // that the run stops at the first refusal.
    EXPECT_EQ(lastError(r.err).rfind("plan claims/prod: ", 0), 0u) << r.err;
  }
  EXPECT_FALSE(std::ifstream(h.workDir().file("plan.json")).good());

  // No profile token: exit 3 before any request.
  h.writeProfile("dev", R"({"base_url":")" + fake.url() + R"("})");
  fake.clear();
  RunResult r = ks({"plan", "--file", "environments.yaml"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(fake.count(), 0u);
}

// A 2xx reply that is not one whole JSON value is no plan: the pair fails,
// nothing is printed on standard output and the old plan document stays.
TEST_F(EnvironmentCommands, PlanReplyThatIsNotOneJSONValueFailsThePair) {
  struct Case {
    Reply reply;
    std::string error;
  };
  // The three replies fail in different places: at the first character, after a complete value,
  // and for want of any value at all. The last one carries status 201, so an empty body is no plan
  // under that status either.
  const Case cases[] = {
      {Reply{200, "<html><body>maintenance</body></html>", "text/html", {}},
       "plan claims/prod: parse plan response: invalid character '<' looking for beginning of value"},
      {json(200, R"({"plan_id":"p","outcome":"changes"} {"x":1})"),
       "plan claims/prod: parse plan response: invalid character '{' after top-level value"},
      {json(201, ""), "plan claims/prod: parse plan response: unexpected end of JSON input"},
  };
  // The old document is put back before each case and compared byte for byte after it, which shows
  // that plan.json is not touched until the replies have been read.
  const std::string old = "{\"plans\": [\"old\"], \"schemaVersion\": \"kestrova.cli/v1\"}\n";
  for (const Case& c : cases) {
    h.workDir().write("plan.json", old);
    fake.on("POST", "/api/environments/plans", c.reply);
    RunResult r = ks({"plan", "--file", "environments.yaml"});
    EXPECT_EQ(r.code, 1) << c.reply.body;
    EXPECT_EQ(r.out, "") << c.reply.body;
    EXPECT_EQ(lastError(r.err), c.error) << r.err;
    // The closing count belongs to a finished run and must not appear after a failed pair.
    EXPECT_EQ(r.err.find("planned "), std::string::npos) << r.err;
    EXPECT_EQ(readFile(h.workDir().file("plan.json")), old);
  }
}

// Names from the contract and the platform's outcome reach the terminal
// escaped: they can neither forge a line nor send control sequences.
TEST_F(EnvironmentCommands, ProgressLinesEscapeOutsideText) {
  // The raw string needs its own delimiter because the JSON contains `)"` after "pair(s)", which
  // would end a plain one. The outcome only begins with "changes", so it is not counted as a
  // change, and the run exits with 0.
  fake.on("POST", "/api/environments/plans",
          json(200, R"j({"plan_id":"p","outcome":"changes\u001b[2J\nplanned 0 pair(s)","expires_at":"\u0007"})j"));
  RunResult r = ks({"plan", "--file", "environments.yaml", "--workflow", "billing", "--out", "-"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "plan billing/prod -> v3\n  outcome=changes\\x1b[2J\\nplanned 0 pair(s) expires_at=\\x07\n"
            "planned 1 pair(s), 0 with changes\n");

  h.workDir().write("plan.json", R"({"schemaVersion":"kestrova.cli/v1","plans":[
    {"plan_id":"p\u001b[1m","workflow":"a\u001b]0;x\u0007","environment":"prod","outcome":"no_changes"}]})");
  r = ks({"apply"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "skip a\\x1b]0;x\\x07/prod (plan p\\x1b[1m): no changes\napplied 0 plan(s)\n");
}

// A plan file comes from a platform reply: its plan id reaches the
// unreadable-expiry warning escaped, as it reaches every other line.
TEST_F(EnvironmentCommands, ApplyWarningShowsThePlanIDEscaped) {
  h.workDir().write("plan.json", R"({"schemaVersion":"kestrova.cli/v1","plans":[
    {"plan_id":"p\u001b]52;c;eA==\u0007\r","outcome":"changes","expires_at":"soon"}]})");
  RunResult r = ks({"apply"});
  // The whole of standard error is searched for raw escape, bell and carriage return characters,
  // not just the warning, because the id may be printed again in later lines. The exit code is not
  // part of this test.
  EXPECT_EQ(r.err.find_first_of("\x1b\x07\r"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("warning: plan p\\x1b]52;c;eA==\\x07\\r has an unreadable expires_at \"soon\"; letting the "
                        "server decide\n",
                        0),
            0u)
      << r.err;
}

TEST_F(EnvironmentCommands, ApplySendsEachPlanAndSkipsNoChanges) {
  // Each plan takes a different path. The first has a fraction and an offset in a valid expiry.
  // The second expired long ago but is skipped as unchanged before that matters. The third has an
  // unknown outcome and is still sent, and the fourth has a date that cannot be represented.
  h.workDir().write("plan.json", R"({"schemaVersion":"kestrova.cli/v1","plans":[
    {"plan_id":"a/b c","workflow":"claims","environment":"prod","outcome":"changes","expires_at":"2200-01-01T00:00:00.5+02:00"},
    {"plan_id":"p2","workflow":"billing","environment":"prod","outcome":"no_changes","expires_at":"2000-01-01T00:00:00Z"},
    {"plan_id":"p3","outcome":"odd","expires_at":"soon"},
    {"plan_id":"p4","outcome":"changes","expires_at":"9999-12-31T23:59:59Z"}]})");
  // Only p3 is answered with `replayed`, which changes its progress line; it still counts among
  // the three applied plans.
  fake.on("POST", "/api/environments/plans/p3/apply", json(200, R"({"replayed":true})"));
  RunResult r = ks({"apply"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "apply claims/prod (plan a/b c)\n  applied\n"
            "skip billing/prod (plan p2): no changes\n"
            "warning: plan p3 has an unreadable expires_at \"soon\"; letting the server decide\n"
            "apply <unknown>/<unknown> (plan p3)\n  replayed (already applied; no change made)\n"
            // Beyond the clock's range: unreadable, never wrapped into the past.
            "warning: plan p4 has an unreadable expires_at \"9999-12-31T23:59:59Z\"; letting the server decide\n"
            "apply <unknown>/<unknown> (plan p4)\n  applied\n"
            "applied 3 plan(s)\n");
  auto reqs = fake.requests();
  // Four plans make three requests, because the unchanged one is never sent.
  ASSERT_EQ(reqs.size(), 3u);
  // The id is encoded as one path segment: its slash becomes %2F, so that it does not split the
  // path, and its space becomes %20.
  EXPECT_EQ(reqs[0].target, "/api/environments/plans/a%2Fb%20c/apply");
  EXPECT_EQ(reqs[0].body, "");
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find("applies")->size(), 3u);
  EXPECT_EQ(doc->getString("schemaVersion"), "kestrova.cli/v1");
}

TEST_F(EnvironmentCommands, ApplyRefusals) {
  struct Case {
    std::string doc;
    int code;
    std::string error;
    size_t requests;
  };
  // Plans are checked one at a time as they are applied, so a bad second entry is found only after
  // the first was sent; that is why two rows expect one request. Entries are numbered from zero,
  // so "plan 1" is the second. The schema version is compared with regard to case.
  const Case cases[] = {
      {"[1]", 2, "plan.json: not a plan document: expected a JSON object, got array", 0},
      {"{", 2, "plan.json: not a plan document: unexpected EOF", 0},
      {R"({"schemaVersion":"Kestrova.cli/v1","plans":[{}]})", 2,
       "plan.json: unsupported schemaVersion \"Kestrova.cli/v1\"; this ks build applies \"kestrova.cli/v1\"", 0},
      {R"({"schemaVersion":"kestrova.cli/v1","plans":[]})", 2, "plan.json: contains no plans", 0},
      {R"({"schemaVersion":"kestrova.cli/v1","plans":[{"plan_id":"p1"},{"workflow":"w"}]})", 2,
       "plan.json: plan 1 has no plan_id", 1},
      {R"({"schemaVersion":"kestrova.cli/v1","plans":[{"plan_id":"p1"},7]})", 2,
       "plan.json: plan 1 is not an object: expected a JSON object, got number", 1},
      {R"({"schemaVersion":"kestrova.cli/v1","plans":[{"plan_id":"p1","workflow":"w","environment":"e","expires_at":"2000-01-01T00:00:00Z"}]})",
       4, "", 0},
  };
  for (const Case& c : cases) {
    fake.clear();
    h.workDir().write("plan.json", c.doc);
    RunResult r = ks({"apply", "--plan", "plan.json"});
    EXPECT_EQ(r.code, c.code) << c.doc;
    EXPECT_EQ(fake.count(), c.requests) << c.doc;
    // The expired plan leaves its error empty in the table because that message contains the
    // current time; it is checked in pieces after the loop.
    if (!c.error.empty()) {
      EXPECT_EQ(lastError(r.err), c.error) << c.doc;
    }
  }
  // plan.json still holds the last case's document, the expired plan, and apply reads that file
  // when no --plan is given.
  RunResult r = ks({"apply"});
  EXPECT_NE(lastError(r.err).find("plan p1 for w/e expired at 2000-01-01T00:00:00Z (now "), std::string::npos);
  EXPECT_NE(lastError(r.err).find(") — re-run `ks environment plan` and apply the fresh plan.json"), std::string::npos);

  h.workDir().write(
      "plan.json",
      R"({"schemaVersion":"kestrova.cli/v1","plans":[{"plan_id":"p1","workflow":"w","environment":"e"}]})");
  // The code is nested in `detail` here and still gives exit code 5, so apply maps this refusal as
  // plan does.
  fake.on("POST", "/api/environments/plans/p1/apply", json(409, R"({"detail":{"code":"assignment_drift"}})"));
  r = ks({"apply"});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(lastError(r.err).rfind("apply w/e: platform returned HTTP 409", 0), 0u) << r.err;
  // A blank --plan counts as a missing one and does not fall back to plan.json, although that file
  // exists at this point.
  r = ks({"apply", "--plan", " "});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(lastError(r.err), "--plan is required; usage: ks environment apply --plan <plan.json>");
}

}  // namespace
}  // namespace ks::test
