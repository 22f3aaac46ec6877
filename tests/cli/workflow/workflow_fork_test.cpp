// `workflow fork` (body, organisation lookup, refusals, --wait) and the
// export-job reads.
#include <gtest/gtest.h>

#include <atomic>

#include "cli/group_fixture.h"
#include "cli/store_fixture.h"
#include "cli/workflow/workflow.h"
#include "fake_platform.h"
#include "json/json.h"

namespace ks::test {
namespace {

using namespace std::chrono_literals;
using cli::ExportJobSnapshot;

// Both routes hang off kID, the workflow the tests fork. The jobs list is what a wait polls first,
// and a separate `export-jobs/<id>` record is read when the list has no row for the job.
const std::string kExportPath = std::string("/api/workflows/") + kID + "/export";
const std::string kJobsPath = std::string("/api/workflows/") + kID + "/jobs";

// ---- pure rules ------------------------------------------------------------------

TEST(ForkRules, RepoFlag) {
  // Blanks are trimmed around the whole value and around each half. The encoded object has its
  // keys in alphabetical order, which the request bodies further down rely on too.
  auto ok = cli::parseRepoFlag("  acme / flows ");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*json::encodeCompact(*ok), R"({"name":"flows","owner":"acme"})");
  // A blank flag is a success holding JSON null, so "no repo asked for" stays distinct from a
  // malformed one.
  EXPECT_TRUE(cli::parseRepoFlag("  ")->isNull());
  // These cover no slash, an empty half, a second slash, and halves that are empty only after
  // trimming. The message quotes the raw input, so " / " keeps its blanks.
  for (const char* bad : {"acme", "acme/", "/flows", "a/b/c", " / "})
    EXPECT_EQ(cli::parseRepoFlag(bad).error().message(), std::string("--repo must be owner/name, got \"") + bad + "\"");
}

// The flags start with three faults and lose one at a time. Each expected message therefore shows
// that its check runs before the checks for the faults still present.
TEST(ForkRules, OptionChecksInOrder) {
  cli::ForkFlags f;
  f.wait = true;
  f.timeout = 0s;
  f.pollInterval = 0s;
  f.repo = "bad";
  EXPECT_EQ(cli::forkRepoAndSync(f).error().message(), "--timeout must be greater than zero");
  f.timeout = 1s;
  EXPECT_EQ(cli::forkRepoAndSync(f).error().message(), "--poll-interval must be greater than zero");
  f.pollInterval = 1s;
  EXPECT_EQ(cli::forkRepoAndSync(f).error().message(), "--repo must be owner/name, got \"bad\"");
  f.repo = "o/n";
  // The repo is well formed by now, so only its conflict with the disabled sync is left to report.
  f.noSyncToGit = true;
  EXPECT_EQ(cli::forkRepoAndSync(f).error().message(),
            "--repo requires the Git sync: drop --no-sync-to-git, or drop --repo");
  f.repo.clear();
  f.wait = false;
  f.timeout = 0s;  // only checked with --wait
  auto ok = cli::forkRepoAndSync(f);
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(ok->syncToGit);
}

// Without a requested sync the job status alone decides. With one, success needs both the job and
// its Git side finished, while a failure on either side settles the wait at once as unsuccessful.
TEST(ForkRules, JobSettlement) {
  struct Case {
    bool sync;
    std::string status, git;
    bool fromList, settled, successful;
  };
  // The job status and the Git status do not share one vocabulary: `COMPLETED` ends a job, yet as
  // a Git status it leaves the case unsettled. An empty Git status beside a finished job counts as
  // success when the row came from the jobs list, but keeps the wait going when it did not.
  const Case cases[] = {
      {false, " completed ", "", false, true, true},
      {false, "SUCCESS", "FAILED", true, true, true},  // the Git status does not count without a sync
      {false, "export_failed", "", true, true, false},
      {false, "dead", "", true, true, false},
      {false, "RUNNING", "", true, false, false},
      {true, "done", " Done ", true, true, true},
      {true, "done", "", true, true, true},
      {true, "done", "", false, false, false},  // the export-jobs record cannot report the sync
      {true, "done", "COMPLETED", true, false, false},
      {true, "done", "sync_error", true, true, false},
      {true, "conflict", "", true, true, false},
      {true, "RUNNING", "DONE", true, false, false},
  };
  for (const Case& c : cases) {
    ExportJobSnapshot s;
    s.status = c.status;
    s.metadata.sync_to_git_requested = c.sync;
    s.metadata.git_sync_status = c.git;
    s.fromJobsList = c.fromList;
    auto got = cli::exportJobSettled(s);
    EXPECT_EQ(got.settled, c.settled) << c.status << "/" << c.git << "/" << c.fromList;
    EXPECT_EQ(got.successful, c.successful) << c.status << "/" << c.git << "/" << c.fromList;
  }
}

// Terminal here means successfully finished, so FAILED is false just like RUNNING. A caller must
// not read false as "still going"; exportJobSettled is what recognises failures. The match is on
// the whole word after trimming and ignoring case, which is why COMPLETE and DONE! do not pass.
TEST(ForkRules, TerminalJobStatuses) {
  for (std::string_view s : {"COMPLETED", "DONE", "SUCCEEDED", "SUCCESS", " done\n", "Success"}) {
    EXPECT_TRUE(cli::isTerminalJobStatus(s)) << s;
  }
  for (std::string_view s : {"", "COMPLETE", "FAILED", "RUNNING", "DONE!"}) {
    EXPECT_FALSE(cli::isTerminalJobStatus(s)) << s;
  }
}

TEST(ForkRules, BackoffAndTimeoutTexts) {
  // The second argument counts failures in a row. Counts 0 and 1 both give the plain interval,
  // then it doubles up to a cap of eight times: 100ms, 100ms, 200ms, 400ms, 800ms, and still 800ms
  // at count 9.
  const flags::Duration i = 100ms;
  EXPECT_EQ(cli::backoffDelay(i, 0), i);
  EXPECT_EQ(cli::backoffDelay(i, 1), i);
  EXPECT_EQ(cli::backoffDelay(i, 2), 2 * i);
  EXPECT_EQ(cli::backoffDelay(i, 3), 4 * i);
  EXPECT_EQ(cli::backoffDelay(i, 4), 8 * i);
  EXPECT_EQ(cli::backoffDelay(i, 9), 8 * i);

  // An empty Error stands for "no poll failed", and the `last poll error` clause is then left out.
  EXPECT_EQ(cli::exportWaitTimeoutError("job-1", 10min, {}).message(),
            "timed out after 10m0s waiting for export job job-1; poll it with `ks workflow export-job job-1`");
  Error last = makeError<cli::ExportPollError>(503, errorf("platform returned HTTP 503: busy"));
  Error e = cli::exportWaitTimeoutError("job-1", 90s, last);
  EXPECT_EQ(e.message(),
            "timed out after 1m30s waiting for export job job-1; last poll error: platform returned HTTP 503: busy; "
            "poll it with `ks workflow export-job job-1`");
  // The timeout error keeps the last poll error reachable by type, not just as text, so a caller
  // can still tell what kind of failure came before the deadline.
  EXPECT_TRUE(e.is<cli::ExportPollError>());

  // Codes 0, 429 and 500 are worth another poll, while 404 is not. An error that is no
  // ExportPollError, such as a parse failure, is never transient, because repeating the poll is
  // not expected to mend it.
  EXPECT_TRUE(cli::isTransientPollError(makeError<cli::ExportPollError>(0, errorf("x"))));
  EXPECT_TRUE(cli::isTransientPollError(makeError<cli::ExportPollError>(429, errorf("x"))));
  EXPECT_TRUE(cli::isTransientPollError(makeError<cli::ExportPollError>(500, errorf("x"))));
  EXPECT_FALSE(cli::isTransientPollError(makeError<cli::ExportPollError>(404, errorf("x"))));
  EXPECT_FALSE(cli::isTransientPollError(errorf("parse workflow jobs: x")));
}

// ---- the wait, with a timer the test drives ------------------------------------------

class ExportWait : public ::testing::Test {
 protected:
  // The profile has to exist before wait() runs, since wait() loads it from the store to build a
  // client that points at the fake.
  void SetUp() override { fx.writeProfile(fake.url(), "tok"); }
  // Runs the wait without sleeping. The timer callback notes each delay it is asked for and
  // answers whether the wait may go on; the first refusal acts as the deadline. With allowedWaits
  // 3, the fourth request is noted and refused. The budget is measured by the size of `delays`, so
  // a test that waits twice must clear that vector in between.
  Result<cli::ExportWaitResult> wait(int allowedWaits) {
    cli::PollTimer timer{[this, allowedWaits](flags::Duration d, auto) {
      delays.push_back(d);
      return int(delays.size()) <= allowedWaits;
    }};
    auto client = platform::Client::New(*config::StoreFrom(fx.context()).Load());
    return cli::waitForExportJob(fx.context(), client, kID, "job-1", 10min, 10ms, timer);
  }
  // Replies of the jobs list, one per poll; the last one repeats.
  void jobsReplies(std::vector<Reply> replies) {
    // The handler holds its own copy of the replies, so it outlives this call. The list must not
    // be empty: size() - 1 would wrap round and the index would run past the end.
    fake.on("GET", kJobsPath, [this, replies](const Recorded&) {
      size_t n = polls++;
      return replies[std::min(n, replies.size() - 1)];
    });
  }

  FakePlatform fake;
  StoreFixture fx;
  // Every delay asked for, including the one that was refused.
  std::vector<flags::Duration> delays;
  // Index of the next reply in jobsReplies. It is atomic so that the handler and the test body may
  // touch it from different threads.
  std::atomic<size_t> polls{0};
};

const Reply kBusy = json(503, R"({"detail":"busy"})");
const Reply kRunning = json(200, R"({"data":[{"id":"job-1","item_type":"workflow_export","status":"RUNNING"}]})");

TEST_F(ExportWait, TransientFailuresBackOffAndAGoodPollResets) {
  // The foreign FAILED row comes first in the last reply, so picking a row by position instead of
  // by id would end the wait as a failure.
  jobsReplies({kBusy, kBusy, kBusy, kBusy, kBusy, kRunning, kBusy,
               json(200, R"({"data":[{"id":"other","item_type":"workflow_export","status":"FAILED"},
                  {"id":"job-1","item_type":"workflow_export","status":"completed","n":1.50,
                   "metadata":{"sync_to_git_requested":true,"git_sync_status":"done"}}]})")});
  auto r = wait(100);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->successful);
  // Five failures in a row give 10, 20, 40, 80 and 80ms. The RUNNING reply resets the count,
  // giving 10ms, and the next failure counts as the first again, giving 10ms. The eighth poll
  // settles the job, so no delay follows it.
  const std::vector<flags::Duration> want = {10ms, 20ms, 40ms, 80ms, 80ms, 10ms, 10ms};
  EXPECT_EQ(delays, want);
  // The payload is the matching row, fields in their received order.
  EXPECT_EQ(
      *json::encodeCompact(r->payload),
      R"({"id":"job-1","item_type":"workflow_export","status":"completed","n":1.50,"metadata":{"sync_to_git_requested":true,"git_sync_status":"done"}})");
  // Polls ask for 100 rows, unlike the `jobs` command, whose default is 20.
  EXPECT_EQ(fake.requests()[0].target, kJobsPath + "?limit=100");
}

TEST_F(ExportWait, DeadlineAfterATransientErrorNamesIt) {
  // Only the first poll fails; the later ones all report RUNNING. A good poll resets the backoff
  // but does not forget the last error, so the deadline message still names the 503.
  jobsReplies({kBusy, kRunning});
  auto r = wait(3);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test. It is used
  // wherever the rest of a message is left open.
  EXPECT_EQ(r.error().message().rfind("timed out after 10m0s waiting for export job job-1; last poll error: "
                                      "platform returned HTTP 503: ",
                                      0),
            0u)
      << r.error().message();
  EXPECT_NE(r.error().message().find("; poll it with `ks workflow export-job job-1`"), std::string::npos);
}

TEST_F(ExportWait, NonTransientPollErrorsEndTheWaitAtOnce) {
  struct Case {
    Reply reply;
    std::string error;  // prefix
  };
  // A refusal, a `data` that is no array, a body that is not JSON, and a row whose id is a number.
  // The last has a different prefix because the list itself parsed and only the row did not.
  const Case cases[] = {
      {json(404, R"({"detail":"Not Found"})"), "platform returned HTTP 404: "},
      {json(200, R"({"data":{}})"), "parse workflow jobs: "},
      {Reply{200, "<html>", "text/html", {}}, "parse workflow jobs: "},
      {json(200, R"({"data":[{"id":7}]})"), "parse workflow job row: "},
  };
  for (const Case& c : cases) {
    // The fixture is shared by all cases, so the reply index and the delays start afresh for each
    // one.
    polls = 0;
    delays.clear();
    jobsReplies({c.reply});
    auto r = wait(100);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
    // No delay was requested, which shows that the first poll comes before any waiting and that
    // the error was not retried.
    EXPECT_TRUE(delays.empty());
  }
}

TEST_F(ExportWait, ExportJobsRecordWithGitSyncNeverSettles) {
  // An empty list makes the wait turn to the export-jobs record. That record says COMPLETED but
  // also that a sync was requested, so the job stays unsettled until the timer refuses. The polls
  // themselves succeeded, hence no `last poll error` in the text.
  jobsReplies({json(200, R"({"data":[]})")});
  fake.on("GET", "/api/workflows/export-jobs/job-1",
          json(200, R"({"status":"COMPLETED","sync_to_git_requested":true})"));
  auto r = wait(2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "timed out after 10m0s waiting for export job job-1; poll it with `ks workflow export-job job-1`");

  // Without a sync request the same record settles, and its whole body is the payload.
  fake.on("GET", "/api/workflows/export-jobs/job-1", json(200, R"({"status":"COMPLETED","id":"job-1"})"));
  // The first wait left three delays behind, two granted and one refused, which would already
  // exceed the new budget of two.
  delays.clear();
  r = wait(2);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->successful);
  EXPECT_EQ(*json::encodeCompact(r->payload), R"({"status":"COMPLETED","id":"job-1"})");
}

// ---- the commands ------------------------------------------------------------------------

// Only the routes a test declares answer.
class ForkCommand : public GroupTest {
 protected:
  // The group is named once here, so the command lines below begin at the subcommand.
  ForkCommand() : GroupTest("workflow") {}
  void SetUp() override {
    GroupTest::SetUp();
    strict();
  }
  // `data` is spliced in as raw JSON text, so the caller passes a complete array.
  void organizations(const std::string& data) {
    fake.on("GET", "/api/organizations", json(200, R"({"data":)" + data + "}"));
  }
};

TEST_F(ForkCommand, BodyFromTheOptions) {
  fake.on("POST", kExportPath, json(202, R"({"export_job_id":"job-1","status":"QUEUED"})"));
  // Without --wait, standard output is the platform's reply wrapped together with its HTTP status.
  const std::string queued =
      "{\n  \"status_code\": 202,\n  \"body\": {\n    \"export_job_id\": \"job-1\",\n    \"status\": \"QUEUED\"\n  }\n}\n";
  // One request each: a canonical UUID needs no organisation lookup.
  const RequestCase cases[] = {
      {{"fork", kID}, "POST", kExportPath, R"({"copy_config":true,"sync_to_git":true})", queued},
      {{"fork", kID, "--no-config", "--no-sync-to-git", "--timeout", "0"},
       "POST",
       kExportPath,
       R"({"copy_config":false,"sync_to_git":false})",
       queued},
      {{"fork", kID, "--target-org", " 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 ", "--repo", " acme / flows ", "--branch",
        " dev "},
       "POST",
       kExportPath,
       R"({"copy_config":true,"source_branch":"dev","sync_to_git":true,"target_enterprise_id":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","target_repo":{"name":"flows","owner":"acme"}})",
       queued},
  };
  // The second case also passes `--timeout 0`, which is accepted because there is no --wait. The
  // third shows blanks trimmed from each value, the UUID sent in the letter case it was typed in,
  // and --branch going out as `source_branch`.
  expectRequests(cases);
}

TEST_F(ForkCommand, TargetOrganisationByName) {
  // The first two names differ only in blanks and letter case, so they collide once names are
  // compared.
  organizations(R"([{"id":"org-a","name":"Acme ","role":"admin"},{"id":"org-b","name":" acme","role":"member"},
                    {"id":"org-c","name":"Globex","role":"admin"}])");
  fake.on("POST", kExportPath, json(202, R"({"export_job_id":"job-1"})"));

  // Names match regardless of case, and the body carries the id that was found, not the name.
  RunResult r = ks({"fork", kID, "--target-org", "GLOBEX"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fake.last().body, R"({"copy_config":true,"sync_to_git":true,"target_enterprise_id":"org-c"})");

  // This drops the recorded requests so the count below starts at zero; the declared routes keep
  // answering.
  fake.clear();
  r = ks({"fork", "by-name", "--target-org", "acme"});
  EXPECT_EQ(r.code, 1);
  // The candidates are listed with their names as stored, which explains the doubled spaces around
  // `Acme ` and ` acme`.
  EXPECT_EQ(lastError(r.err),
            "organization name \"acme\" is ambiguous (Acme  (org-a, role=admin);  acme (org-b, role=member)); pass the "
            "id instead");
  ASSERT_EQ(fake.count(), 1u);  // the organisation comes before the workflow search
  EXPECT_EQ(fake.last().path, "/api/organizations");

  // A UUID in another form is a name.
  r = ks({"fork", kID, "--target-org", "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err),
            "organization \"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}\" not found; you are a member of: Acme  (org-a, "
            "role=admin);  acme (org-b, role=member); Globex (org-c, role=admin)");

  organizations("[]");
  r = ks({"fork", kID, "--target-org", "x"});
  EXPECT_EQ(lastError(r.err), "organization \"x\" not found; you are a member of: (none)");

  // A `data` that is not an array is reported as a parse error and not taken for an empty
  // membership list.
  fake.on("GET", "/api/organizations", json(200, R"({"data":"nope"})"));
  r = ks({"fork", kID, "--target-org", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err).rfind("parse organizations: ", 0), 0u) << r.err;
}

TEST_F(ForkCommand, LocalRefusals) {
  const std::string usage =
      "usage: ks workflow fork <definition_id> [--target-org <id-or-name>] [--repo owner/name] [--branch "
      "<source-branch>] [--no-config] [--no-sync-to-git] [--wait] [--timeout 10m] [--poll-interval 5s]";
  // A missing or blank argument and a value out of range exit with 1, while a surplus argument
  // exits with 2. The `jobs` limit is checked before the name is looked up, so `by-name` needs no
  // search route.
  const RefusalCase cases[] = {
      {{"fork"}, 1, usage},
      {{"fork", "  "}, 1, usage},
      {{"fork", kID, "extra"}, 2, "unexpected argument \"extra\"; " + usage},
      {{"fork", kID, "--wait", "--timeout", "0"}, 1, "--timeout must be greater than zero"},
      {{"fork", kID, "--wait", "--poll-interval", "0s"}, 1, "--poll-interval must be greater than zero"},
      {{"fork", kID, "--repo", "a/b/c"}, 1, "--repo must be owner/name, got \"a/b/c\""},
      {{"fork", kID, "--repo", "a/b", "--no-sync-to-git"},
       1,
       "--repo requires the Git sync: drop --no-sync-to-git, or drop --repo"},
      {{"export-job"}, 1, "usage: ks workflow export-job <export_job_id>"},
      {{"export-job", "j", "k"}, 2, "unexpected argument \"k\"; usage: ks workflow export-job <export_job_id>"},
      {{"jobs"}, 1, "usage: ks workflow jobs <definition_id> [--limit 20]"},
      {{"jobs", "by-name", "--limit", "0"}, 1, "--limit must be between 1 and 100"},
      {{"jobs", "by-name", "--limit", "101"}, 1, "--limit must be between 1 and 100"},
  };
  expectRefusals(cases);
  // A value the flag parser cannot read also exits with 2. It is checked apart from the table
  // because only the start of its message is fixed.
  RunResult bad = ks({"fork", kID, "--timeout", "soon"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("invalid value \"soon\" for flag -timeout: ", 0), 0u) << bad.err;
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(ForkCommand, RefusedForkIsExplained) {
  struct Case {
    Reply reply;
    bool target;
    std::string error;  // exact, or a prefix when it ends in "*"
    bool echoed;
  };
  // A plain 403 is explained according to whether a target was given, and one whose detail is an
  // object with a reason code takes another path. The cross-organisation 404 gets its own
  // explanation only with a target; otherwise it reads like any other 404. The 404 replies are
  // echoed, the 403 ones are not.
  const Case cases[] = {
      {json(403, R"({"detail":"no"})"), false,
       "forbidden: a same-org export needs workflow.design.write on this workflow (or platform super-admin)", false},
      {json(403, R"({"detail":"no"})"), true,
       "forbidden: a cross-org fork needs admin in BOTH the source and the target organization (or platform "
       "super-admin); check each with `ks org members <org_id>`",
       false},
      {json(403, R"({"detail":{"reason_code":"no_grant","capability":"workflow.design.write"}})"), true, "ERROR: *",
       false},
      {json(404, R"({"detail":"Cross-Organization export is NOT enabled here"})"), true,
       "cross-organization fork is not enabled on this backend: workflow-service must run with "
       "WORKFLOW_CROSS_ORG_EXPORT_ENABLED=\"true\" (the API gate accepts only that literal, not \"1\"). Confirm the "
       "backend with `ks auth inspect`",
       true},
      {json(404, R"({"detail":"Cross-Organization export is NOT enabled here"})"), false,
       "platform returned HTTP 404: *", true},
      {json(404, R"({"detail":"Not Found"})"), true, "platform returned HTTP 404: *", true},
  };
  for (const Case& c : cases) {
    fake.on("POST", kExportPath, c.reply);
    std::vector<std::string> words = {"fork", kID};
    // The target is a canonical UUID, so no organisation lookup happens and no route for it is
    // needed.
    if (c.target) words.insert(words.end(), {"--target-org", kID});
    RunResult r = ks(words);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    std::string got = lastError(r.err);
    if (c.error.back() == '*')
      EXPECT_EQ(got.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << got;
    else
      EXPECT_EQ(got, c.error);
    // The reply is echoed on standard error, since standard output has to stay empty for a refused
    // fork.
    EXPECT_EQ(r.err.find("\"status_code\"") != std::string::npos, c.echoed) << r.err;
  }
}

TEST_F(ForkCommand, WaitPrintsTheFinalJobRecord) {
  // The id is padded here but not in the job row, so the wait finds its row only if the id is
  // trimmed first.
  fake.on("POST", kExportPath, json(202, R"({"export_job_id":" job-1 "})"));
  fake.on("GET", kJobsPath,
          json(200, R"({"data":[{"id":"job-1","item_type":"workflow_export","status":"SUCCEEDED","b":2,"a":1}]})"));
  RunResult r = ks({"fork", kID, "--wait", "--poll-interval", "1ms"});
  EXPECT_EQ(r.code, 0) << r.err;
  // With --wait the output is the bare job record, without the status wrapper and without the
  // fork's own reply. Having `b` before `a` shows that the received field order is kept.
  EXPECT_EQ(r.out,
            "{\n  \"id\": \"job-1\",\n  \"item_type\": \"workflow_export\",\n  \"status\": \"SUCCEEDED\",\n  "
            "\"b\": 2,\n  \"a\": 1\n}\n");
  EXPECT_EQ(r.err, "");

  fake.on("GET", kJobsPath, json(200, R"({"data":[{"id":"job-1","item_type":"workflow_export","status":"FAILED"}]})"));
  r = ks({"fork", kID, "--wait", "--poll-interval", "1ms"});
  EXPECT_EQ(r.code, 1);
  // A failed job still prints its record, because the error text sends the user to standard output
  // for the details.
  EXPECT_NE(r.out.find("\"status\": \"FAILED\""), std::string::npos);
  EXPECT_EQ(lastError(r.err), "export job did not complete successfully; see the job payload on stdout");
}

TEST_F(ForkCommand, WaitEndsAtItsTimeout) {
  fake.on("POST", kExportPath, json(202, R"({"export_job_id":"job-1"})"));
  // The job never leaves RUNNING, so only the timeout can end this command.
  fake.on("GET", kJobsPath, json(200, R"({"data":[{"id":"job-1","item_type":"workflow_export","status":"RUNNING"}]})"));
  // The budget leaves room for polls even when a loaded sanitizer build is
  // slow to send the fork itself.
  RunResult r = ks({"fork", kID, "--wait", "--timeout", "400ms", "--poll-interval", "5ms"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // A poll under way at the deadline is cut and named as the last poll error.
  const std::string got = lastError(r.err);
  // The text between this prefix and the closing hint is left open, since a `last poll error`
  // clause may or may not appear there.
  EXPECT_EQ(got.rfind("timed out after 400ms waiting for export job job-1; ", 0), 0u) << got;
  const std::string hint = "; poll it with `ks workflow export-job job-1`";
  // The min keeps the start position from wrapping below zero when the message is shorter than the
  // hint; the comparison then fails normally instead of substr throwing.
  EXPECT_EQ(got.substr(got.size() - std::min(got.size(), hint.size())), hint) << got;
}

TEST_F(ForkCommand, WaitNeedsAJobID) {
  // An absent id and a blank one are treated alike, and the command stops there, with no jobs
  // route declared for it to poll.
  for (const char* body : {R"({"status":"QUEUED"})", R"({"export_job_id":"  "})"}) {
    fake.on("POST", kExportPath, json(202, body));
    RunResult r = ks({"fork", kID, "--wait"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lastError(r.err), "--wait: platform staged the fork without an export_job_id");
  }
  // An id of the wrong type is a parse error, reported differently from a missing one.
  fake.on("POST", kExportPath, json(202, R"({"export_job_id":5})"));
  RunResult r = ks({"fork", kID, "--wait"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err).rfind("parse export response: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(ForkCommand, JobReads) {
  // Any undeclared route now gets the same reply, as this test is about the requests sent and not
  // their answers.
  fake.fallback([](const Recorded&) { return json(200, R"({"ok":true})"); });
  // The job id is trimmed, then its slash is escaped as %2F so that it stays one path segment. The
  // `jobs` limit defaults to 20, and 100 is the highest value accepted.
  const RequestCase cases[] = {
      {{"export-job", " job/1 "}, "GET", "/api/workflows/export-jobs/job%2F1"},
      {{"jobs", kID}, "GET", kJobsPath + "?limit=20"},
      {{"jobs", kID, "--limit", "100"}, "GET", kJobsPath + "?limit=100"},
  };
  expectRequests(cases);
}

}  // namespace
}  // namespace ks::test
