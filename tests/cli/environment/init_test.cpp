// environment init: transcription of the live state, seeding from the newest
// production release, the --out rules, the read-back check, the generated CI
// file, and that nothing is written unless everything can be.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/env.h"
#include "cli/cli.h"
#include "cli/environment/contract.h"
#include "cli/environment/init.h"
#include "cli/group_fixture.h"
#include "cli/harness.h"
#include "entry_swapper.h"
#include "fake_platform.h"
#include "json/json.h"

namespace ks::test {
namespace {

// stat follows links, so a link that leads nowhere counts as missing. A stat that fails for
// another reason, such as a folder that may not be entered, gives false as well.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The search goes on one character after each match, so overlapping matches count separately: "aa"
// in "aaa" gives 2. An empty `part` would match at each position and give the text's length plus
// one.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The default platform state holds a workflow for each way init can treat one: claims is assigned,
// Billing is seeded from a production release, and the others end up among the skipped. Tests
// change that state by registering a route again, and rely on the later reply taking over from the
// earlier one.
class EnvironmentInit : public GroupTest {
 protected:
  EnvironmentInit() : GroupTest("environment") {}
  void SetUp() override {
    GroupTest::SetUp();
    // The spaces around prod matter: Billing is seeded, and written under a plain `prod`, only if
    // the key is trimmed before it is recognised.
    fake.on("GET", "/api/environments", json(200, R"({"data":[{"key":" prod "},{"key":"qa"}]})"));
    // The last two rows cannot become pairs, one for want of a release and one for want of a
    // workflow. They have to turn up as skipped entries and must not fail the run.
    assignments(R"([{"workflow":"claims","environment":"prod","release":"v1.2.0"},
                    {"workflow":"claims","environment":"qa","release":"v1.3.0"},
                    {"workflow":"ghost","environment":"qa","release":null},
                    {"workflow":null,"environment":"qa","release":"v1"}])");
    // These rows settle what a workflow is called in the contract. The slug wins over the name
    // (claims, not Claims), a blank slug falls back to the name (Billing), and a row with neither
    // can be reported only by its id.
    workflows(R"([{"id":"id-claims","name":"Claims","slug":"claims"},
                  {"id":"id-billing","name":"Billing","slug":" "},
                  {"id":"id-new","name":"","slug":"fresh"},
                  {"id":"id-blank","name":" ","slug":""}])");
    fake.on("GET", "/api/workflows/deploys/releases", [](const Recorded& r) {
      // The query is compared as one string, so a different parameter, value or order gets the
      // empty list below and Billing would be skipped for having no release. The padded tag is
      // expected in the contract as v9.0.0.
      if (r.query == "definition_id=id-billing&is_draft=false&limit=1")
        return json(200, R"({"data":[{"tag":" v9.0.0 "}]})");
      return json(200, R"({"data":[]})");
    });
  }
  // `data` is the text of a JSON array and is spliced in as it stands, so a caller has to quote
  // its own values.
  void assignments(const std::string& data) {
    fake.on("GET", "/api/environments/assignments", json(200, R"({"data":)" + data + "}"));
  }
  // has_more is false, which ends the listing after this one page; the paging test registers
  // handlers of its own.
  void workflows(const std::string& data) {
    fake.on("POST", "/api/dashboard/workflows",
            json(200, R"({"data":)" + data + R"(,"pagination":{"has_more":false}})"));
  }
  // Relative paths given to the CLI, and those it prints outside a git checkout, resolve against
  // this same folder.
  std::string work(const std::string& rel) const { return h.workDir().file(rel); }
};

// The three stages share one working folder and build on each other: init writes the files, plan
// reads the contract, and a second init meets files that already exist.
TEST_F(EnvironmentInit, TranscribesLiveStateAndWritesBothFiles) {
  RunResult r = ks({"init"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Standard output is compared whole, so the order of the skipped entries is checked too: first
  // the assignment rows, then the rows of the workflow list. The count of 2 stands for Billing and
  // claims, the workflows that were written, not for the four that were listed.
  EXPECT_EQ(
      r.out,
      "{\n  \"files\": [\n    \"kestrova/environments.yaml\",\n    \"kestrova/kestrova-deploy.yml\"\n  ],\n"
      "  \"schemaVersion\": \"kestrova.cli/v1\",\n  \"skipped\": [\n"
      "    {\n      \"workflow\": \"ghost\",\n      \"reason\": \"ghost/qa is assigned a release that no longer "
      "exists (soft-deleted); add the pair by hand\"\n    },\n"
      "    {\n      \"workflow\": \"\\u003cunknown\\u003e\",\n      \"reason\": \"live assignment references a deleted "
      "workflow or environment\"\n    },\n"
      "    {\n      \"workflow\": \"fresh\",\n      \"reason\": \"no production release yet — release it "
      "first, then add it to the contract\"\n    },\n"
      "    {\n      \"workflow\": \"id-blank\",\n      \"reason\": \"workflow has no slug or name\"\n    }\n"
      "  ],\n  \"workflows\": 2\n}\n");
  const std::string contract = readFile(work("kestrova/environments.yaml"));
  // Only the text from `workflows:` on is compared; what stands above it is left open. Billing
  // comes first although claims leads both replies, because names are sorted by bytes and upper
  // case precedes lower case.
  EXPECT_EQ(contract.substr(contract.find("workflows:")),
            "workflows:\n  Billing:\n    environments:\n      prod: { release: v9.0.0 }\n"
            "  claims:\n    environments:\n      prod: { release: v1.2.0 }\n      qa: { release: v1.3.0 }\n");
  const std::string ci = readFile(work("kestrova/kestrova-deploy.yml"));
  // OutRules expects the same five mentions for other folders, so a mention that did not follow
  // --out would show up there as a wrong count.
  EXPECT_EQ(occurrences(ci, "kestrova/environments.yaml"), 5u);
  // Both lines are matched together with their indentation, because in YAML the indentation
  // decides which mapping they belong to.
  EXPECT_NE(ci.find("      KS_PROFILE: \"local\"\n      KS_BASE_URL: \"" + fake.url() + "\"\n"), std::string::npos);
  EXPECT_NE(ci.find("run: npm install -g @kestrova/kscli@latest\n"), std::string::npos);

  // Progress: the not-in-git warning first, then skips, the runner warning
  // for a loopback backend, and the next steps with mv.
  EXPECT_EQ(r.err.rfind("warning: not inside a git repository — writing to kestrova relative to the current "
                        "directory; the generated workflow assumes this directory is your repository root\n",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("skipped ghost: ghost/qa is assigned"), std::string::npos);
  // The newline at the front of the pattern pins the warning to the start of a line. The fake
  // platform listens on loopback, so this warning belongs to a successful run here.
  EXPECT_NE(r.err.find("\nwarning: KS_BASE_URL is 127.0.0.1, which a GitHub-hosted runner cannot reach.\n"
                       "Re-run after authenticating against a public backend, or edit KS_BASE_URL\n"
                       "in kestrova/kestrova-deploy.yml before committing it.\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("  2. mkdir -p .github/workflows && mv kestrova/kestrova-deploy.yml "
                       ".github/workflows/kestrova-deploy.yml\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("  4. git add kestrova/environments.yaml .github/workflows/kestrova-deploy.yml && git commit "
                       "-m \"Adopt Kestrova environment promotion\"\n"),
            std::string::npos);

  // The written contract is what plan reads: the first pull request is a no-op.
  fake.on("POST", "/api/environments/plans", json(200, R"({"plan_id":"p","outcome":"no_changes"})"));
  // Exit code 0 is the point of the check, since plan exits with 10 when a pair has changes. With
  // `--out -` the plan goes to standard output and leaves no plan.json behind.
  RunResult plan = ks({"plan", "--file", "kestrova/environments.yaml", "--out", "-"});
  EXPECT_EQ(plan.code, 0) << plan.err;

  // Both files exist now: without --force nothing is asked of the platform.
  fake.clear();
  r = ks({"init"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "kestrova/environments.yaml already exists; re-run with --force to overwrite it");
  EXPECT_EQ(fake.count(), 0u);
  // fake.clear() dropped the recorded requests but left the routes from SetUp in place, so this
  // run gets the same answers as the first one and may overwrite both files.
  r = ks({"init", "--force"});
  EXPECT_EQ(r.code, 0) << r.err;
}

// The refusals come first, with exit code 2 for a usage error, and then the spellings that are
// accepted and brought into one form. The accepted runs need no --force because each writes to a
// different folder.
TEST_F(EnvironmentInit, OutRules) {
  // Absolute paths and paths that leave the root are both refused with this reason, so the text is
  // kept once and appended in the table.
  const std::string relative =
      "it must be relative to your repository root (e.g. --out kestrova) because the generated GitHub Actions "
      "workflow references the contract by that path";
  // Whether a path leaves the root is judged after folding it: in a/../../x the first `..` cancels
  // `a`, the second has nothing left to cancel, and ../x remains. A blank name counts as no name
  // at all.
  const RefusalCase cases[] = {
      {{"init", "--out", " "},
       2,
       "--out must name a directory; usage: ks environment init [--out DIR] [--force]  (--out is relative to your "
       "repository root)"},
      {{"init", "--out", "/etc/x"}, 2, "--out /etc/x is an absolute path; " + relative},
      {{"init", "--out", "a/../../x"}, 2, "--out a/../../x leaves your repository root; " + relative},
      {{"init", "--out", ".."}, 2, "--out .. leaves your repository root; " + relative},
      {{"init", "--out", "a b"},
       2,
       "--out \"a b\" may hold only letters, digits, \".\", \"_\", \"-\" and \"/\", because it is written into the "
       "generated workflow's YAML and shell lines"},
      {{"init", "--out", "x'$(id)"},
       2,
       "--out \"x'$(id)\" may hold only letters, digits, \".\", \"_\", \"-\" and \"/\", because it is written into "
       "the generated workflow's YAML and shell lines"},
  };
  expectRefusals(cases);

  RunResult r = ks({"init", "--out", "./kestrova/"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(occurrences(readFile(work("kestrova/kestrova-deploy.yml")), "kestrova/environments.yaml"), 5u);
  // The doubled slash and the one at the end must be gone from the generated text as well as from
  // the disk: ops//delivery/environments.yaml would not match the pattern counted below.
  r = ks({"init", "--out", "ops//delivery/"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string ci = readFile(work("ops/delivery/kestrova-deploy.yml"));
  EXPECT_EQ(occurrences(ci, "ops/delivery/environments.yaml"), 5u);
  // No mention of the default folder may remain once --out names another one.
  EXPECT_EQ(occurrences(ci, "kestrova/environments.yaml"), 0u);
  EXPECT_NE(ci.find("      - 'ops/delivery/environments.yaml'\n"), std::string::npos);
  // For the root itself the contract's path has no folder in front. The pattern below would not
  // match `--file ./environments.yaml`, so the `./` has to be dropped as well.
  r = ks({"init", "--out", "."});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(exists(work("environments.yaml")));
  EXPECT_NE(readFile(work("kestrova-deploy.yml")).find("--file environments.yaml\n"), std::string::npos);
}

// Started in a sub-folder, init has to place the files under the top of the checkout, because the
// generated workflow refers to the contract by its path from there.
TEST_F(EnvironmentInit, InsideAGitCheckoutPathsAreUnderItsRoot) {
  const std::string repo = work("repo");
  // The commands are joined with &&, so a status of 0 means that both the repository and its
  // sub-folder exist. The test needs git on the machine.
  ASSERT_EQ(std::system(("git init -q " + repo + " && mkdir -p " + repo + "/sub").c_str()), 0);
  // Run from a sub-folder of the checkout.
  auto words = std::vector<std::string>{"--profile", "dev", "environment", "init"};
  std::istringstream in;
  std::ostringstream out, err;
  // The run gets its environment and its folder from here and not through ks(), since it has to
  // start in repo/sub. The map names HOME and PATH only, so no other variable of the test process
  // is passed in it.
  std::map<std::string, std::string> vars = {{"HOME", h.home()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  int code = cli::RunWithIO(words, in, out, err, Env::fromMap(vars, repo + "/sub"));
  ASSERT_EQ(code, 0) << err.str();
  // This is the counterpart of the first test, where the same warning has to open standard error.
  EXPECT_EQ(err.str().find("not inside a git repository"), std::string::npos);
  auto doc = json::parse(out.str());
  ASSERT_TRUE(doc);
  // Inside a checkout the printed paths are absolute with links resolved. The temporary folder may
  // itself be reached through a link, so the expected root is resolved in the same way before the
  // two are compared.
  const std::string root = std::string(std::filesystem::canonical(repo));
  EXPECT_EQ(doc->find("files")->items()[0].str(), root + "/kestrova/environments.yaml");
  EXPECT_TRUE(exists(root + "/kestrova/kestrova-deploy.yml"));
}

// Each case puts one awkward value into a single assignment. Either init refuses it and leaves no
// folder, or the contract is written and plan sends the very same name to the platform.
TEST_F(EnvironmentInit, NothingIsWrittenUnlessTheContractReadsBack) {
  struct Case {
    std::string workflow, release;
    std::string errorBegins;  // "" when the contract is written and plan reads it
  };
  const Case cases[] = {
      {"claims", "'v1", "the platform returned release tag \"'v1\" for workflow claims in prod — refusing"},
      // What only the read-back finds is named by its entry, not by a line
      // of a file that was never written.
      {"claims", "Latest",
       "refusing to write environments.yaml: the entry for claims/prod (release \"Latest\") rendered from live "
       "state does not parse ("},
      {"claims", "&v1",
       "refusing to write environments.yaml: the entry for claims/prod (release \"&v1\") rendered from live "
       "state does not parse ("},
      {"claims", "*v1",
       "refusing to write environments.yaml: the entry for claims/prod (release \"*v1\") rendered from live "
       "state does not parse ("},
      {"claims", "v1 beta", "the platform returned release tag \"v1 beta\" for workflow claims in prod — refusing"},
      {"claims", "\u00a0v1", "the platform returned release tag \"\\u00a0v1\" for workflow claims in prod — refusing"},
      {"claims", "\u2028&x", "the platform returned release tag \"\\u2028&x\" for workflow claims in prod — refusing"},
      {"claims\u00a0", "v1", "the platform returned workflow name \"claims\\u00a0\" for the workflow list — refusing"},
      // Quotes around a name are part of it, written and read back as they are.
      {"\"claims\"", "v1", ""},
      {"'claims", "v1", ""},
  };
  // With no workflows listed, nothing is seeded or skipped beside the case's own row, so the
  // result depends on that row alone.
  workflows("[]");
  fake.on("POST", "/api/environments/plans", json(200, R"({"plan_id":"p","outcome":"no_changes"})"));
  for (const Case& c : cases) {
    // quoteString turns the value into a JSON string, so the quotation marks in a name such as
    // "claims" arrive as part of the name and do not end the string early.
    assignments(R"([{"workflow":)" + json::quoteString(c.workflow) + R"(,"environment":"prod","release":)" +
                json::quoteString(c.release) + "}]");
    RunResult r = ks({"init"});
    if (c.errorBegins.empty()) {
      ASSERT_EQ(r.code, 0) << c.workflow << ": " << r.err;
      const std::string contract = readFile(work("kestrova/environments.yaml"));
      EXPECT_EQ(contract.substr(contract.find("workflows:")),
                "workflows:\n  " + c.workflow + ":\n    environments:\n      prod: { release: v1 }\n");
      RunResult plan = ks({"plan", "--file", "kestrova/environments.yaml", "--out", "-"});
      EXPECT_EQ(plan.code, 0) << plan.err;
      // The contract holds one pair, so the last recorded request is the one plan made for it, and
      // its body shows the name as it was read back from the file.
      auto body = json::parse(fake.requests().back().body);
      ASSERT_TRUE(body);
      EXPECT_EQ(body->find("workflow")->str(), c.workflow);
      // The folder has to go before the next case: init without --force would stop at the existing
      // contract, and the refused cases check that no folder is there.
      std::filesystem::remove_all(work("kestrova"));
      continue;
    }
    EXPECT_EQ(r.code, 1) << c.release;
    // rfind with position 0 can match only at the very beginning, so this is a starts-with test.
    EXPECT_EQ(lastError(r.err).rfind(c.errorBegins, 0), 0u) << lastError(r.err);
    EXPECT_EQ(lastError(r.err).find("(line "), std::string::npos) << lastError(r.err);
    // The folder itself must be absent, not just the files: it may not be created ahead of the
    // checks.
    EXPECT_FALSE(exists(work("kestrova"))) << c.release;
  }

  // The workflow list is still empty from above, so there is neither an assignment to write down
  // nor a workflow to seed.
  assignments("[]");
  RunResult r = ks({"init"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err).rfind("nothing to transcribe: no live environment assignments", 0), 0u);
  EXPECT_FALSE(exists(work("kestrova")));

  // A password in the base URL must never reach a committed file.
  assignments(R"([{"workflow":"claims","environment":"prod","release":"v1"}])");
  h.writeProfile("dev", R"({"base_url":"http://ci:s3cret@)" + fake.url().substr(7) + R"(","token":"tok"})");
  r = ks({"init"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(lastError(r.err).find("holds user information, which must never be committed"), std::string::npos);
  // The refusal may name the problem but must not repeat the password, since error output often
  // ends up in logs.
  EXPECT_EQ(lastError(r.err).find("s3cret"), std::string::npos);
  EXPECT_FALSE(exists(work("kestrova")));
}

TEST_F(EnvironmentInit, AnExpressionInTheBaseURLIsRefusedBeforeAnyRead) {
  // The expression goes into the path, so the URL still has the fake platform's host and port, and
  // a request sent too early would be counted.
  const std::string base = fake.url() + "/x${{github.token}}";
  h.writeProfile("dev", R"({"base_url":")" + base + R"(","token":"tok"})");
  RunResult r = ks({"init"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "refusing to write kestrova/kestrova-deploy.yml: the profile's base URL " + base +
                                  " holds \"${{\", which GitHub Actions would evaluate as an expression; log in "
                                  "against a base URL without it");
  EXPECT_FALSE(exists(work("kestrova")));
  // A count of zero shows that the base URL is checked before the live state is read, not just
  // before the files are written.
  EXPECT_EQ(fake.count(), 0u);
}

// A link committed to a cloned repository must not carry the files out of
// it: every entry from the root down to each file is refused when it is a
// link, whether it leads to a folder, a file or nowhere, with --force too.
TEST_F(EnvironmentInit, NothingIsWrittenThroughALinkBelowTheRoot) {
  // This folder lies outside the working folder and stands for the place a link could lead to.
  // `delivery` exists beforehand, so ops/delivery would resolve to a real folder through the link,
  // and a missing folder cannot be what stops the write.
  const std::string victim = h.home() + "/victimdir";
  ASSERT_TRUE(std::filesystem::create_directories(victim + "/delivery"));
  struct Case {
    std::vector<std::string> words;
    std::string realFolder, link, target;  // the link, relative to the working folder
    // The output folder as the refusal names it: the value of --out, or the default kestrova.
    std::string targetDir;
  };
  // The link is in turn the output folder, a folder above it, and each of the two files. Neither
  // file target exists under `victim`, so a write through the link would create it and the count
  // at the end would show it.
  const Case cases[] = {
      {{"init", "--force"}, "", "kestrova", victim, "kestrova"},
      {{"init", "--force", "--out", "ops/delivery"}, "", "ops", victim, "ops/delivery"},
      {{"init", "--force"}, "kestrova", "kestrova/environments.yaml", victim + "/environments.yaml", "kestrova"},
      {{"init", "--force"}, "kestrova", "kestrova/kestrova-deploy.yml", victim + "/gone.yml", "kestrova"},
      {{"init", "--out", "."}, "", "environments.yaml", victim + "/environments.yaml", "."},
  };
  for (const Case& c : cases) {
    if (!c.realFolder.empty()) std::filesystem::create_directories(work(c.realFolder));
    // The real folder has to exist first, because in the file cases the link is placed inside it.
    std::filesystem::create_symlink(c.target, work(c.link));
    RunResult r = ks(c.words);
    EXPECT_EQ(r.code, 1) << c.link;
    EXPECT_EQ(lastError(r.err), "refusing to write into " + c.targetDir + ": " + c.link +
                                    " is a symbolic link, and nothing is written through a link below the "
                                    "repository root");
    // The links are looked for before the platform is asked anything, so a refused run costs no
    // request.
    EXPECT_EQ(fake.count(), 0u) << c.link;
    // remove takes away the link and leaves its target alone. The real folder follows, so that
    // each case starts from an empty place.
    std::filesystem::remove(work(c.link));
    if (!c.realFolder.empty()) std::filesystem::remove_all(work(c.realFolder));
  }
  EXPECT_TRUE(std::filesystem::is_empty(victim + "/delivery"));
  // The one entry allowed is `delivery`, checked to be empty just above; together the two lines
  // cover both levels of the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(victim), {}), 1);
}

// An environment key with a colon would not read back as the key: init
// refuses it as it refuses the other values it cannot render, naming the
// key and its workflow, and writes nothing. A colon in a workflow name or a
// release reads back as it is.
TEST_F(EnvironmentInit, AnEnvironmentKeyWithAColonIsRefusedByName) {
  workflows("[]");
  // The colon stands in the middle, at the front, at the end, doubled and inside a URL, to show
  // that its position makes no difference.
  for (const std::string key : {"a:b", ":b", "a:", "a::b", "https://qa"}) {
    assignments(R"([{"workflow":"claims","environment":)" + json::quoteString(key) + R"(,"release":"v1"}])");
    RunResult r = ks({"init"});
    EXPECT_EQ(r.code, 1) << key;
    EXPECT_EQ(lastError(r.err), "the platform returned environment key " + json::quoteString(key) +
                                    " for workflow claims — refusing to render it into the contract: it contains "
                                    "\":\", which would change the structure of the generated file; no contract "
                                    "was written");
    EXPECT_EQ(r.out, "") << key;
    EXPECT_FALSE(exists(work("kestrova"))) << key;
  }

  // In YAML a colon ends a key only when a space or the end of the line follows. In `a:b:` the
  // last colon is therefore the separator, and sha:1f2e is plain text that needs no quotes.
  assignments(R"([{"workflow":"a:b","environment":"prod","release":"sha:1f2e"}])");
  RunResult r = ks({"init"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string contract = readFile(work("kestrova/environments.yaml"));
  EXPECT_EQ(contract.substr(contract.find("workflows:")),
            "workflows:\n  a:b:\n    environments:\n      prod: { release: sha:1f2e }\n");
}

// Seeding needs an environment called prod. Without it Billing is skipped with that reason, and
// the run still succeeds because claims has assignments to write.
TEST_F(EnvironmentInit, WithoutProdEveryUnassignedWorkflowIsSkipped) {
  fake.on("GET", "/api/environments", json(200, R"({"data":[{"key":"qa"}]})"));
  RunResult r = ks({"init"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("skipped Billing: no assignment yet and this enterprise has no prod environment to seed from\n"),
            std::string::npos);
  // A release found now would have no environment to go to, so the lookup must not be made at all.
  for (const Recorded& req : fake.requests()) EXPECT_NE(req.path, "/api/workflows/deploys/releases");
}

TEST_F(EnvironmentInit, WorkflowPagesStopAtTheirEndOrFail) {
  int pages = 0;
  // Every reply claims that more pages follow, so the stop after three requests can only come from
  // total_pages.
  fake.on("POST", "/api/dashboard/workflows", [&pages](const Recorded& r) {
    ++pages;
    auto b = json::parse(r.body);
    EXPECT_EQ(b->find("limit")->numberText(), "100");
    return json(200, R"({"data":[{"id":"x","slug":"claims"}],"pagination":{"has_more":true,"total_pages":3}})");
  });
  RunResult r = ks({"init"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(pages, 3);

  pages = 0;
  // A total_pages of 0 gives no end to go by, and has_more never turns false. What stops the loop
  // is the cap of 100 pages, that is 10000 rows at 100 a page.
  fake.on("POST", "/api/dashboard/workflows", [&pages](const Recorded&) {
    ++pages;
    return json(200, R"({"data":[{"id":"x","slug":"claims"}],"pagination":{"has_more":true,"total_pages":0}})");
  });
  // The first run succeeded and left its files, so from here on --force is needed to get past the
  // check for existing ones.
  r = ks({"init", "--force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(pages, 100);
  EXPECT_EQ(lastError(r.err),
            "workflow list exceeded 100 pages of 100; refusing to write a contract that may be incomplete");

  // A refusal for lack of rights keeps its own exit code, 3, while a reply of the wrong shape
  // below gives 1 and an error that names the page, the row and the field.
  fake.on("POST", "/api/dashboard/workflows", json(403, R"({"error":"forbidden"})"));
  r = ks({"init", "--force"});
  EXPECT_EQ(r.code, 3);
  fake.on("POST", "/api/dashboard/workflows", json(200, R"({"data":[{"id":7}]})"));
  r = ks({"init", "--force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lastError(r.err), "parse workflow list (page 1): data[0].id: expected a string or null");
}

TEST(EnvironmentInitParts, RunnerReachability) {
  struct Case {
    std::string url, host;
    bool flagged;
  };
  const Case cases[] = {
      {"http://localhost:8000", "localhost", true},
      {"https://10.1.2.3", "10.1.2.3", true},
      {"https://172.20.0.1", "172.20.0.1", true},
      {"https://172.32.0.1", "172.32.0.1", false},
      {"https://192.168.1.1", "192.168.1.1", true},
      {"https://169.254.9.9", "169.254.9.9", true},
      {"https://[::1]:5007", "::1", true},
      {"https://[fd00::1]", "fd00::1", true},
      {"https://[fe80::1]", "fe80::1", true},
      {"http://0.0.0.0", "0.0.0.0", true},
      {"https://api.Corp.INTERNAL", "api.Corp.INTERNAL", true},
      {"https://box.local", "box.local", true},
      {"https://app.localhost", "app.localhost", true},
      {"https://backend", "backend", true},
      {"https://api.example.com/workflow", "api.example.com", false},
      {"https://8.8.8.8", "8.8.8.8", false},
      {"not a url", "", false},
  };
  for (const Case& c : cases) {
    auto reach = cli::unreachableFromGitHubRunner(c.url);
    EXPECT_EQ(reach.unreachable, c.flagged) << c.url;
    // The host is compared only for flagged URLs; for the others the table's host column is not
    // checked.
    if (c.flagged) {
      EXPECT_EQ(reach.host, c.host) << c.url;
    }
  }
  // Both values need their quotes: a colon followed by a space would otherwise read as a YAML key,
  // and the quotation mark inside the profile name has to be escaped to stay within the string.
  auto ci = cli::renderEnvInitCIFile("kestrova/environments.yaml", "https://h/x#y: z", "p\"q");
  ASSERT_TRUE(ci) << ci.error().message();
  EXPECT_NE(ci->find("KS_BASE_URL: \"https://h/x#y: z\"\n"), std::string::npos);
  EXPECT_NE(ci->find("KS_PROFILE: \"p\\\"q\"\n"), std::string::npos);
}

// GitHub evaluates "${{ }}" anywhere in the workflow file, so no value the
// renderer fills in may hold one.
TEST(EnvironmentInitParts, TheCIFileHoldsNoExpressionFromAValue) {
  struct Case {
    std::string contractPath, baseURL, profile, error;
  };
  const std::string evaluated = " holds \"${{\", which GitHub Actions would evaluate as an expression";
  // Each case puts the expression into one of the three values and leaves the other two plain, so
  // the message has to name the right one.
  const Case cases[] = {
      {"k${{x}}/environments.yaml", "https://h", "p", "the contract path \"k${{x}}/environments.yaml\"" + evaluated},
      {"kestrova/environments.yaml", "https://h/${{github.token}}", "p",
       "the profile's base URL https://h/${{github.token}}" + evaluated + "; log in against a base URL without it"},
      {"kestrova/environments.yaml", "https://h", "p${{ secrets.X }}",
       "the profile name \"p${{ secrets.X }}\"" + evaluated},
  };
  for (const Case& c : cases) {
    auto ci = cli::renderEnvInitCIFile(c.contractPath, c.baseURL, c.profile);
    ASSERT_FALSE(ci) << c.error;
    EXPECT_EQ(ci.error().message(), c.error);
  }
  // This URL holds a `$` and a `{{`, but not next to each other. Only the three characters `${{`
  // in a row open an expression, so it is accepted.
  EXPECT_TRUE(cli::renderEnvInitCIFile("kestrova/environments.yaml", "https://h/$x{{y", "p"));
  // The contract's names and releases cannot hold one either: "{" is refused there.
  EXPECT_FALSE(cli::renderEnvContract({{"w${{x}}", {{"prod", "v1"}}}}));
  EXPECT_FALSE(cli::renderEnvContract({{"w", {{"prod", "${{github.token}}"}}}}));
}

// The folder the two files go to (or one further up) flips, as fast as the
// kernel swaps it, between a folder of the working folder and a link to a
// folder elsewhere: however the check for links and the writes fall between
// the swaps, nothing is ever made or written in the other folder.
TEST_F(EnvironmentInit, AFolderSwappedForALinkNeverTakesTheFiles) {
  struct Form {
    const char *name, *out, *swapped;
  };
  // In the first form the output folder itself changes places with the link. In the second its
  // parent does, so the last part of the path is looked up behind the link.
  for (const Form& f :
       {Form{"the files' own folder", "kestrova", "kestrova"}, Form{"a folder further up", "up/kestrova", "up"}}) {
    const std::string elsewhere = h.home() + "/elsewhere-" + f.swapped,
                      other = work(std::string(".other-") + f.swapped);
    std::filesystem::create_directories(work(f.out));
    // The folder elsewhere needs the shape of what the link stands in for: when `up` is swapped,
    // `up/kestrova` has to resolve through the link too. The comparison goes through std::string
    // because two `const char*` would be compared by address.
    std::filesystem::create_directories(elsewhere + (std::string(f.out) == f.swapped ? "" : "/kestrova"));
    std::filesystem::create_symlink(elsewhere, other);
    // Entries at every depth are counted, so a folder created elsewhere shows up as well as a
    // file.
    const auto below = [&] {
      size_t n = 0;
      for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(elsewhere)) ++n;
      return n;
    };
    const size_t before = below();
    {
      EntrySwapper swapper(work(f.swapped), other);
      // The result is dropped on purpose. Depending on where a swap falls, a run may be refused or
      // may succeed, and both are acceptable as long as nothing appears elsewhere.
      for (int i = 0; i < 150; ++i) (void)ks({"init", "--force", "--out", f.out});
    }
    EXPECT_EQ(below(), before) << f.name;
    // This run comes after the swapper's block, when the real folder has to be back under its own
    // name, and shows that init then works normally. It uses --force because earlier rounds may
    // have left files.
    RunResult r = ks({"init", "--force", "--out", f.out});
    EXPECT_EQ(r.code, 0) << f.name << "\n" << r.err;
    EXPECT_TRUE(exists(work(std::string(f.out) + "/environments.yaml"))) << f.name;
  }
}

}  // namespace
}  // namespace ks::test
