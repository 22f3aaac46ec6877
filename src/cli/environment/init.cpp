/*
 * Builds a first deployment contract from what the platform runs today, plus a GitHub Actions
 * workflow that promotes it, and writes both below the repository root. Control runs in one line
 * through runEnvironmentInit: local checks of the target paths, then the CI text, then the
 * platform reads, then the contract text, and the writes last, so a refusal before the writing
 * step leaves the disk as it was. InitTargets carries the paths, LiveState the platform's replies,
 * and Transcript the contract together with the workflows left out of it. A failing helper has
 * already written its error object to standard error, so callers just pass the failure up and turn
 * it into an exit code.
 */
#include "cli/environment/init.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <ostream>
#include <set>

#include "base/atomic_file.h"
#include "base/exit_code.h"
#include "base/strings.h"
#include "base/subprocess.h"
#include "base/url.h"
#include "cli/args.h"
#include "cli/output.h"
#include "cli/usage_fault.h"
#include "config/base_url.h"
#include "config/files.h"

namespace ks::cli {
namespace {


constexpr const char* kContractName = "environments.yaml";
constexpr const char* kCIName = "kestrova-deploy.yml";
// Bounds the listing at 100 pages of 100 workflows, 10,000 in all; a list that still has more
// after that is an error, not a shortened result.
constexpr int kMaxWorkflowPages = 100;
constexpr int kWorkflowPageSize = 100;

// Path elements joined, empty ones skipped, cleaned: "" and "kestrova" give
// "kestrova"; "." and "environments.yaml" give "environments.yaml".
std::string joinParts(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!s.empty()) s += '/';
    s += p;
  }
  // An all-empty join stays the empty string and never reaches cleanPath. With an empty first
  // part, such as the root outside a checkout, the result is relative, since no leading "/" is
  // added.
  return s.empty() ? std::string() : config::cleanPath(s);
}

// Compares plain ASCII ranges, so the answer does not depend on the locale and the bytes of a
// non-ASCII letter fail. Blanks, quotes, "$", "{" and backslashes fail too, which lets the
// directory stand unquoted in a shell line.
bool safeOutChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '/';
}

// A failed list call, reported with the kind its status gives.
Failure listFault(std::ostream& err, const platform::Response& r, const Error& e, const std::string& prefix) {
  // The status decides the kind and so the exit code, while the prefix tells the user which of the
  // list calls failed.
  return writeRefusal(err, wrap(prefix, e), environmentFailureKind(r, e));
}

// Absent and null both give an empty optional, which the caller may default; a value of another
// type is an error, not false. The message starts with the bare key so that the caller can put the
// path in front, as in "pagination.has_more".
Result<std::optional<bool>> optionalBool(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v || v->isNull()) return std::optional<bool>();
  if (!v->isBool()) return errorf(format("%s: expected a boolean", {key}));
  return std::optional<bool>(v->boolean());
}

// The defaults describe a reply without pagination: it counts as the last page. A totalPages of 0
// means the total is not known.
struct WorkflowPage {
  std::vector<EnvInitWorkflow> workflows;
  bool hasMore = false;
  int64_t totalPages = 0;
};

Result<WorkflowPage> decodeWorkflowPage(std::string_view body) {
  auto records = decodeDataRecords(body);
  if (!records) return records.error();
  WorkflowPage page;
  for (size_t i = 0; i < records->size(); ++i) {
    EnvInitWorkflow w;
    // Pairs each JSON key with the member it fills, so the three texts share one rule: absent or
    // null becomes "", and another type fails the whole page with the record's index. A workflow
    // with no usable name therefore survives decoding and is reported later by transcribe.
    for (auto [key, field] : {std::pair{"id", &w.id}, std::pair{"name", &w.name}, std::pair{"slug", &w.slug}}) {
      auto t = optionalText((*records)[i], key);
      if (!t) return wrap(format("data[%d].", {i}), t.error());
      *field = t->value_or("");
    }
    page.workflows.push_back(std::move(w));
  }
  // Parses the body a second time for the member beside `data`. The result is used without a check
  // because decodeDataRecords has already accepted the same text; keep that call first.
  auto doc = json::parse(body);
  const json::Value* pagination = doc->find("pagination");
  if (pagination && !pagination->isNull()) {
    if (!pagination->isObject()) return errorf("pagination: expected an object");
    auto more = optionalBool(*pagination, "has_more");
    if (!more) return wrap("pagination.", more.error());
    page.hasMore = more->value_or(false);
    if (const json::Value* total = pagination->find("total_pages"); total && !total->isNull()) {
      // The value is taken only once it is known to be a number that fits a whole one. Zero or a
      // negative total passes here and is treated as unknown by the paging loop.
      auto n = total->asInt();
      if (!total->isNumber() || !n) return errorf("pagination.total_pages: expected a whole number");
      page.totalPages = *n;
    }
  }
  return page;
}

// Collects the trimmed keys of the enterprise's environments, leaving out blank ones; duplicates
// collapse in the set. transcribe asks it whether "prod" exists.
Checked<std::set<std::string>> envInitEnvironmentKeys(const Context& ctx, const platform::Client& client,
                                                      std::ostream& err) {
  auto [resp, e] = client.Do(ctx, "GET", "/api/environments");
  if (e) return listFault(err, resp, e, "list environments: ");
  auto records = decodeDataRecords(resp.Body);
  std::set<std::string> keys;
  Error bad = records ? Error() : records.error();
  // `bad` is tested first, so `records` is not touched when decoding failed, and the loop ends at
  // the first faulty record.
  for (size_t i = 0; !bad && i < records->size(); ++i) {
    auto key = optionalText((*records)[i], "key");
    // The double dereference in the last branch relies on the blank test before it: an absent key
    // reads as "" there and never gets that far.
    if (!key)
      bad = wrap(format("data[%d].", {i}), key.error());
    else if (!isBlank(key->value_or("")))
      keys.insert(trim(**key));
  }
  if (bad) return writeRefusal(err, wrap("parse environments list: ", bad), FailureKind::Failure);
  return keys;
}

// One request without paging. The order of the reply is kept, and it becomes the order in which
// skipped assignments are reported.
Checked<std::vector<EnvAssignment>> envInitAssignments(const Context& ctx, const platform::Client& client,
                                                       std::ostream& err) {
  auto [resp, e] = client.Do(ctx, "GET", "/api/environments/assignments");
  if (e) return listFault(err, resp, e, "list assignments: ");
  auto list = decodeAssignments(resp.Body);
  if (!list) return writeRefusal(err, wrap("parse assignments list: ", list.error()), FailureKind::Failure);
  return std::move(*list);
}

// Gathers the pages in order, starting at page 1, and returns the list only from inside the loop.
// Falling out of the loop means page 100 still promised more.
Checked<std::vector<EnvInitWorkflow>> envInitWorkflows(const Context& ctx, const platform::Client& client,
                                                       std::ostream& err) {
  std::vector<EnvInitWorkflow> all;
  for (int page = 1; page <= kMaxWorkflowPages; ++page) {
    json::Value body = json::Value::object();
    body.set("limit", kWorkflowPageSize);
    body.set("page", page);
    auto [resp, e] = client.Do(ctx, "POST", "/api/dashboard/workflows", body);
    if (e) return listFault(err, resp, e, format("list workflows (page %d): ", {page}));
    auto p = decodeWorkflowPage(resp.Body);
    if (!p)
      return writeRefusal(err, wrap(format("parse workflow list (page %d): ", {page}), p.error()),
                          FailureKind::Failure);
    const bool empty = p->workflows.empty();
    all.insert(all.end(), p->workflows.begin(), p->workflows.end());
    // Three independent ends, so a reply that keeps claiming more cannot prolong the loop alone:
    // has_more is false or absent, the page is empty, or the stated total is reached. With
    // total_pages 3, page 3 is the last even if has_more is still true.
    if (!p->hasMore || empty || (p->totalPages > 0 && page >= p->totalPages)) return all;
  }
  // Never a contract from a partial list.
  return writeRefusal(err,
                      format("workflow list exceeded %d pages of %d; refusing to write a contract that may be "
                             "incomplete",
                             {kMaxWorkflowPages, kWorkflowPageSize}),
                      FailureKind::Failure);
}

// The tag of the workflow's newest production release ("" when it has
// none); a refusal names the workflow by its contract key.
Checked<std::string> envInitLatestProductionRelease(const Context& ctx, const platform::Client& client,
                                                    const EnvInitWorkflow& workflow, std::ostream& err) {
  // The same prefix serves the failed call and the unreadable reply, so both name the workflow the
  // user has to look at.
  const std::string prefix = format("read releases for %s: ", {workflow.ref()});
  url::Values q;
  q.Set("definition_id", workflow.id);
  q.Set("is_draft", "false");
  // One record is asked for and the front one is taken; nothing is sorted here, so the platform's
  // order decides which release is the newest.
  q.Set("limit", "1");
  auto [resp, e] = client.Do(ctx, "GET", "/api/workflows/deploys/releases?" + q.Encode());
  if (e) return listFault(err, resp, e, prefix);
  auto records = decodeDataRecords(resp.Body);
  Error bad = records ? Error() : records.error();
  std::string tag;
  // An empty list and a record whose tag is absent, null or blank all end as "", which transcribe
  // turns into a skip instead of a failure.
  if (!bad && !records->empty()) {
    auto t = optionalText(records->front(), "tag");
    if (!t)
      bad = wrap("data[0].", t.error());
    else
      tag = trim(t->value_or(""));
  }
  if (bad) return writeRefusal(err, wrap(prefix + "parse release list: ", bad), FailureKind::Failure);
  return tag;
}

// Answers two questions at once: the return value says whether a literal address is out of reach,
// and isIP whether the host was an address at all. The 172 range is 172.16 to 172.31: a second
// byte of 20 gives 20 & 0xf0 = 16 and matches, while 32 gives 32 and does not.
bool ipUnreachable(const std::string& host, bool& isIP) {
  unsigned char b[16];
  isIP = true;
  if (inet_pton(AF_INET, host.c_str(), b) == 1) {
    // Loopback, private, link-local, unspecified.
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254) || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
  }
  if (inet_pton(AF_INET6, host.c_str(), b) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4 address wrapped in IPv6 is judged by the IPv4 rules, by turning its last four bytes
    // back into dotted text. The inner call reports into a throwaway flag, and isIP is already
    // true for the caller.
    if (std::equal(mapped, mapped + 12, b)) {
      bool v4 = false;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, b + 12, text, sizeof text);
      return ipUnreachable(text, v4);
    }
    bool zeroHead = std::all_of(b, b + 15, [](unsigned char c) { return c == 0; });
    if (zeroHead && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    // Unique local addresses (fc00::/7) and link-local ones (fe80::/10). The masks drop the bits
    // outside each prefix: a first byte of 0xfd gives 0xfd & 0xfe = 0xfc and matches.
    return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
  }
  // Neither parser took the text, so it is a host name and the caller must go on to its name
  // rules.
  isIP = false;
  return false;
}

// Checks made before anything is read from the platform: where the files go
// and whether they may be written.
struct InitTargets {
  // With an empty root the printed paths below are relative, so each goes through envAbsPath
  // before it reaches a system call.
  std::string rootDir;                          // the checkout's root, "" outside one
  std::string dir;                              // --out, cleaned, below the root
  std::string contractRepoPath;                 // as the CI file names it
  std::string contractFile, ciFile, targetDir;  // as printed
};

// A link placed in a cloned repository would carry the writes wherever it
// leads, so every entry from the checkout root down to each file written is
// looked at itself (lstat), and a link among them is refused by name before
// anything is written. A missing entry is fine: it is made as a real folder.
Checked<> refuseLinkBelowRoot(const Context& ctx, const InitTargets& t, std::ostream& err) {
  // Each folder is joined to the entry before it. For "a/b" the list is "a", "a/b" and then the
  // two files inside "a/b"; for "." it is just the two files. The root itself is not listed, so a
  // checkout that is reached through a link is still accepted.
  std::vector<std::string> entries;  // relative to the root, from the top down
  if (t.dir != ".")
    for (const std::string& part : split(t.dir, "/"))
      entries.push_back(joinParts({entries.empty() ? "" : entries.back(), part}));
  for (const char* name : {kContractName, kCIName}) entries.push_back(joinParts({t.dir, name}));
  for (const std::string& entry : entries) {
    const std::string shown = joinParts({t.rootDir, entry});
    struct stat st {};
    if (::lstat(envAbsPath(ctx, shown).c_str(), &st) != 0) {
      // ENOTDIR means a plain file stands where a folder is needed. That is no link, so it passes
      // here; without --force, the stat in initPreflight reports it.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return writeRefusal(err, wrap(format("check %s: ", {shown}), config::fileError("lstat", shown, errno)),
                          FailureKind::Failure);
    }
    if (S_ISLNK(st.st_mode))
      return writeRefusal(err,
                          format("refusing to write into %s: %s is a symbolic link, and nothing is written through "
                                 "a link below the repository root",
                                 {t.targetDir, shown}),
                          FailureKind::Failure);
  }
  return {};
}

// A reader's reason without the "line N: " its message starts with.
std::string withoutLineNumber(const std::string& why) {
  std::string_view rest = why;
  if (!rest.starts_with("line ")) return why;
  rest.remove_prefix(5);
  const size_t digits = rest.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos || !rest.substr(digits).starts_with(": ")) return why;
  return std::string(rest.substr(digits + 2));
}

}  // namespace

// The key a workflow gets in the contract, and the text transcribe compares with the assignments.
// It is empty when both slug and name are blank, and callers must handle that before using it as a
// key.
std::string EnvInitWorkflow::ref() const { return isBlank(slug) ? trim(name) : trim(slug); }

// All three values are checked before the template is touched, so a refusal yields no partial
// text. The error names the value at fault.
Result<std::string> renderEnvInitCIFile(std::string_view contractRepoPath, std::string_view baseURL,
                                        std::string_view profileName) {
  // GitHub evaluates an expression anywhere in a workflow file, quoted or
  // not: a value holding one would run in the pipeline with its token.
  constexpr std::string_view kExpression = "${{";
  const std::string expression =
      format("holds %q, which GitHub Actions would evaluate as an expression", {kExpression});
  // A path from initOutDir cannot hold "$" or "{", so this test matters to callers that bring a
  // path of their own.
  if (contractRepoPath.find(kExpression) != std::string_view::npos)
    return errorf(format("the contract path %q %s", {contractRepoPath, expression}));
  // Shown redacted, because the function itself does not rule out user information in the URL and
  // the message goes to the terminal.
  if (baseURL.find(kExpression) != std::string_view::npos)
    return errorf(format("the profile's base URL %s %s; log in against a base URL without it",
                         {config::RedactURL(baseURL), expression}));
  if (profileName.find(kExpression) != std::string_view::npos)
    return errorf(format("the profile name %q %s", {profileName, expression}));
  auto replaceAll = [](std::string s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text. Starting again at `at` would never end when the
    // new text contains the old one, as when "a" is replaced by "aa".
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  std::string text(envInitCITemplate());
  // The path is replaced before the other values go in; otherwise a base URL or profile name that
  // happened to contain the template's path would be rewritten too.
  if (contractRepoPath != kEnvTemplateContractPath) text = replaceAll(text, kEnvTemplateContractPath, contractRepoPath);
  text = replaceAll(text, "__KS_BASE_URL__", yamlDoubleQuoted(baseURL));
  return replaceAll(text, "__KS_PROFILE__", yamlDoubleQuoted(profileName));
}

// A judgement from the text of the URL alone: no name is resolved and no connection tried. A URL
// that does not parse or has no host returns early with an empty host.
RunnerReach unreachableFromGitHubRunner(std::string_view baseURL) {
  RunnerReach r;
  auto u = url::Parse(baseURL);
  if (!u || u->Host.empty()) return r;
  // The host without its port, since inet_pton would refuse an address with a port attached.
  r.host = u->Hostname();
  if (r.host.empty()) return r;
  bool isIP = false;
  r.unreachable = ipUnreachable(r.host, isIP);
  // An address is settled by its bytes and must not reach the name rules: a public IPv6 address
  // has no dot and would be taken for a single-label host.
  if (isIP) return r;
  const std::string h = toLower(r.host);
  r.unreachable = h == "localhost" || endsWith(h, ".localhost") || endsWith(h, ".local") || endsWith(h, ".internal") ||
                  h.find('.') == std::string::npos;
  return r;
}

// Picks the first usable name: the one inferred from the base URL, then the name of the stored
// profile, then "prod". ValidateProfileName returns an error, so the negated test means the name
// is valid.
std::string envInitProfileName(const Context& ctx, std::string_view baseURL) {
  std::string inferred = config::InferredProfileName(baseURL);
  if (!inferred.empty() && !config::ValidateProfileName(inferred)) return inferred;
  if (!ctx.store) return "prod";
  std::string name = ctx.store->Name();
  return name.empty() ? "prod" : name;
}

// A git that cannot be started, a non-zero exit, as outside a checkout, and empty output all give
// nullopt; the caller treats them alike. Trimming removes the newline git prints after the path.
std::optional<std::string> gitRepositoryRoot(const Context& ctx) {
  Invocation invocation;
  invocation.program = "git";
  invocation.args = {"rev-parse", "--show-toplevel"};
  invocation.captureStdout = true;
  auto r = RunProgram(invocation, ctx.environment());
  if (!r || !r->success()) return std::nullopt;
  std::string root = trim(r->stdoutText);
  if (root.empty()) return std::nullopt;
  return root;
}

// Written to standard error throughout, because standard output carries the JSON report that a
// script may parse.
void writeEnvInitNextSteps(std::ostream& err, const std::string& contractFile, const std::string& ciFile,
                           const std::string& baseURL, const std::vector<EnvInitSkip>& skips) {
  // Workflow names and environment keys come from the platform and may hold control characters,
  // which would act on the terminal if printed raw.
  for (const EnvInitSkip& s : skips) err << escapeControls(format("skipped %s: %s", {s.workflow, s.reason})) << "\n";
  RunnerReach reach = unreachableFromGitHubRunner(baseURL);
  // Only a warning: the files are already written by now and the command still succeeds.
  if (reach.unreachable) {
    err << "\n"
        << format("warning: KS_BASE_URL is %s, which a GitHub-hosted runner cannot reach.", {reach.host}) << "\n"
        << "Re-run after authenticating against a public backend, or edit KS_BASE_URL\n"
        << format("in %s before committing it.", {ciFile}) << "\n";
  }
  err << "\nWrote:\n"
      << format("  %s   the contract — every entry is what runs there today", {contractFile}) << "\n"
      << format("  %s   the GitHub Actions workflow that promotes it", {ciFile}) << "\n"
      << "\nNext steps:\n\n"
      << "  1. git checkout -b kestrova-environments\n"
      // The CI file is new and untracked, so a plain mv (git mv would refuse it).
      << format("  2. mkdir -p .github/workflows && mv %s .github/workflows/%s", {ciFile, kCIName}) << "\n"
      << format("  3. Review %s. It should say exactly what each environment runs", {contractFile}) << "\n"
      << "     right now — the first merge is a no-op promotion, not a change.\n"
      << format("  4. git add %s .github/workflows/%s && git commit -m \"Adopt Kestrova environment promotion\"",
                {contractFile, kCIName})
      << "\n"
      << "  5. Push and open a pull request through your normal review process.\n"
      << "\nBefore the pipeline can authenticate, a Kestrova admin must register a GitHub\n"
         "OIDC trust policy for this repository and the branch the workflow runs on.\n"
         "Without it, ks auth github-oidc exits 1 with a 403.\n";
}

namespace {

// --out as given, trimmed and cleaned once it is known to stay below the
// repository root and to be safe in the CI file's YAML and shell lines.
Checked<std::string> initOutDir(const Context& ctx, const std::string& outFlag, std::ostream& err) {
  // The order of the tests matters. "/" is an allowed character, so the absolute path needs a test
  // of its own, and the climb out of the root can be judged only after cleaning.
  const std::string outDir = trim(outFlag);
  auto usageFault = [&](const std::string& text) { return writeRefusal(err, text, FailureKind::Misuse); };
  if (outDir.empty()) return usageFault(format("--out must name a directory; usage: %s", {usageRowOf(ctx)}));
  // The "%s" inside this text is filled by the second argument of the calls that append it, so
  // those calls must pass both the directory and the example.
  const std::string outsideRoot =
      "it must be relative to your repository root (e.g. --out %s) because the generated GitHub Actions workflow "
      "references the contract by that path";
  if (startsWith(outDir, "/"))
    return usageFault(format("--out %s is an absolute path; " + outsideRoot, {outDir, "kestrova"}));
  // The directory is written into the CI file's YAML and into its shell lines.
  if (!std::all_of(outDir.begin(), outDir.end(), safeOutChar))
    return usageFault(
        format("--out %q may hold only letters, digits, \".\", \"_\", \"-\" and \"/\", because it is "
               "written into the generated workflow's YAML and shell lines",
               {outDir}));
  // "a/../b" cleans to "b" and is accepted, while "a/../../b" cleans to "../b" and is refused. A
  // folder named "..x" stays allowed, since the test wants ".." alone or followed by "/".
  const std::string dir = config::cleanPath(outDir);
  if (dir == ".." || startsWith(dir, "../"))
    return usageFault(format("--out %s leaves your repository root; " + outsideRoot, {outDir, "kestrova"}));
  return dir;
}

// The files' paths below the checkout's root (or the working folder, with a
// warning, outside a checkout).
InitTargets initTargets(const Context& ctx, const std::string& dir, std::ostream& err) {
  // Being outside a checkout is no failure: the root becomes "" and the files land below the
  // working folder.
  std::optional<std::string> root = gitRepositoryRoot(ctx);
  if (!root)
    err << format(
               "warning: not inside a git repository — writing to %s relative to the current directory; the "
               "generated workflow assumes this directory is your repository root",
               {dir})
        << "\n";
  InitTargets t;
  t.rootDir = root.value_or("");
  t.dir = dir;
  // For the root "/r" and the directory "kestrova" this is "kestrova/environments.yaml", while
  // contractFile is "/r/kestrova/environments.yaml". The CI file needs the first form, because a
  // runner's checkout lies elsewhere.
  t.contractRepoPath = joinParts({dir, kContractName});
  t.contractFile = joinParts({t.rootDir, dir, kContractName});
  t.ciFile = joinParts({t.rootDir, dir, kCIName});
  t.targetDir = joinParts({t.rootDir, dir});
  return t;
}

// Before anything is asked of the platform: no link on the way to the files
// and, without --force, neither file there yet.
Checked<> initPreflight(const Context& ctx, const InitTargets& t, bool force, std::ostream& err) {
  // Stands before the --force shortcut on purpose: --force permits overwriting a file, not writing
  // through a link.
  if (auto linked = refuseLinkBelowRoot(ctx, t, err); !linked) return linked;
  if (force) return {};
  for (const std::string& f : {t.contractFile, t.ciFile}) {
    struct stat st {};
    if (::stat(envAbsPath(ctx, f).c_str(), &st) == 0)
      return writeRefusal(err, format("%s already exists; re-run with --force to overwrite it", {f}),
                          FailureKind::Failure);
    // Just ENOENT proves that the file is absent. Another error, such as a folder that may not be
    // searched, leaves the question open and so stops the run.
    if (errno != ENOENT)
      return writeRefusal(err, wrap(format("check %s: ", {f}), config::fileError("stat", f, errno)),
                          FailureKind::Failure);
  }
  return {};
}

// The CI file for the profile's backend. The base URL goes into a committed
// file: a password must never be.
Checked<std::string> initCIFile(const Context& ctx, const InitTargets& t, const std::string& baseURL,
                                std::ostream& err) {
  // Looks for user information as such, so a URL with a user name and no password is refused as
  // well.
  if (auto u = url::Parse(baseURL); u && u->User)
    return writeRefusal(err,
                        format("refusing to write %s: the profile's base URL %s holds user information, which "
                               "must never be committed; log in against a base URL without it",
                               {t.ciFile, config::RedactURL(baseURL)}),
                        FailureKind::Failure);
  auto ciText = renderEnvInitCIFile(t.contractRepoPath, baseURL, envInitProfileName(ctx, baseURL));
  if (!ciText)
    return writeRefusal(err, wrap(format("refusing to write %s: ", {t.ciFile}), ciText.error()), FailureKind::Failure);
  return std::move(*ciText);
}

// The three reads of today's live state.
struct LiveState {
  std::set<std::string> environmentKeys;
  std::vector<EnvAssignment> assignments;
  std::vector<EnvInitWorkflow> workflows;
};

// The reads run one after another and the first failure ends them, so the user gets one error
// object and no further requests are sent.
Checked<LiveState> readLiveState(const Context& ctx, const platform::Client& client, std::ostream& err) {
  auto keys = envInitEnvironmentKeys(ctx, client, err);
  if (!keys) return keys.failure();
  auto assignments = envInitAssignments(ctx, client, err);
  if (!assignments) return assignments.failure();
  auto workflows = envInitWorkflows(ctx, client, err);
  if (!workflows) return workflows.failure();
  return LiveState{std::move(*keys), std::move(*assignments), std::move(*workflows)};
}

// The contract maps a workflow to its environments and each of those to a release. The skips keep
// the order in which they were found and go to both the printed notes and the JSON report.
struct Transcript {
  EnvContract contract;
  std::vector<EnvInitSkip> skips;
};

// The contract of the live assignments, each unassigned workflow seeded
// with its newest production release where the enterprise has prod.
Checked<Transcript> transcribe(const Context& ctx, const platform::Client& client, const LiveState& live,
                               std::ostream& err) {
  Transcript t;
  // Also holds workflows whose assigned release is gone. They are reported as skipped and must not
  // be seeded below, which would put the newest release where the live state has something else.
  std::set<std::string> assigned;
  for (const EnvAssignment& a : live.assignments) {
    if (!a.workflow || !a.environment) {
      t.skips.push_back({"<unknown>", "live assignment references a deleted workflow or environment"});
      continue;
    }
    assigned.insert(*a.workflow);
    if (a.release) {
      // The nested maps are created here and nowhere on the skip paths, so a workflow without a
      // usable release leaves no empty entry behind and the emptiness test at the end stays true.
      t.contract[*a.workflow][*a.environment] = *a.release;
    } else {
      t.skips.push_back({*a.workflow, format("%s is assigned a release that no longer exists (soft-deleted); add "
                                             "the pair by hand",
                                             {envPairLabel(*a.workflow, *a.environment)})});
    }
  }
  const bool hasProd = live.environmentKeys.count("prod") > 0;
  for (const EnvInitWorkflow& w : live.workflows) {
    const std::string ref = w.ref();
    if (ref.empty()) {
      // With no slug and no name, the id is what is left to tell the user which workflow was
      // meant.
      t.skips.push_back({w.id, "workflow has no slug or name"});
      continue;
    }
    // A workflow assigned to staging alone keeps just that entry. Adding prod for it would make
    // the first merge a real promotion.
    if (assigned.count(ref)) continue;
    if (!hasProd) {
      t.skips.push_back({ref, "no assignment yet and this enterprise has no prod environment to seed from"});
      continue;
    }
    // One request for each workflow that gets this far, so the cheaper tests come first. A failed
    // request ends the run, unlike an empty tag, since the contract would otherwise lack an entry
    // without saying why.
    auto tag = envInitLatestProductionRelease(ctx, client, w, err);
    if (!tag) return tag.failure();
    if (tag->empty())
      t.skips.push_back({ref, "no production release yet — release it first, then add it to the contract"});
    else
      t.contract[ref]["prod"] = *tag;
  }
  // The skips gathered so far are not printed on this path, because the next steps are written
  // only after a successful run.
  if (t.contract.empty())
    return writeRefusal(err,
                        "nothing to transcribe: no live environment assignments and no workflow with a production "
                        "release. Release a workflow (ks deploy release --all) or ask a Kestrova admin to create "
                        "your environments first",
                        FailureKind::Failure);
  return t;
}

// The contract's text, once it reads back to exactly the live releases.
Checked<std::string> renderReadBack(const EnvContract& contract, std::ostream& err) {
  // The renderer may refuse a value itself; its error is then passed on as it stands.
  auto text = renderEnvContract(contract);
  if (!text) return writeRefusal(err, text.error(), FailureKind::Failure);
  auto back = parseEnvFile(*text);
  const auto readBackFault = [&](std::string_view what, std::string_view fault, const std::string& why) {
    return writeRefusal(err,
                        format("refusing to write %s: %s rendered from live state %s (%s); no contract was "
                               "written. Check the workflow slugs, environment keys, and release tags the "
                               "platform returned",
                               {kContractName, what, fault, why}),
                        FailureKind::Failure);
  };
  if (!back) {
    // The file was never written, so a line of it means nothing to the
    // user: name the entry that does not read back on its own instead.
    for (const auto& [workflow, envs] : contract) {
      // Puts each pair through the renderer and the parser as a contract of its own. The first
      // that renders but does not parse is named; one the renderer refuses alone is passed over.
      for (const auto& [key, release] : envs) {
        auto one = renderEnvContract({{workflow, {{key, release}}}});
        if (!one) continue;
        auto oneBack = parseEnvFile(*one);
        if (oneBack) continue;
        return readBackFault(format("the entry for %s (release %q)", {envPairLabel(workflow, key), release}),
                             "does not parse", withoutLineNumber(oneBack.error().message()));
      }
    }
    // Reached when no single entry could be blamed, so the fault is reported for the contract as a
    // whole.
    return readBackFault("the contract", "does not parse", withoutLineNumber(back.error().message()));
  }
  // The first pull request must be a no-op: every release must read back
  // exactly as the platform gave it. The renderer refuses what it knows would
  // not; this is the proof.
  for (const auto& [workflow, envs] : contract) {
    for (const auto& [key, release] : envs) {
      // Looked up with find, so a missing pair stays missing and leaves `got` null; the message
      // then shows an empty text. A tag "1.10" that came back as "1.1" would be refused here.
      auto w = back->contract.find(workflow);
      const std::string* got = nullptr;
      if (w != back->contract.end())
        if (auto e = w->second.find(key); e != w->second.end()) got = &e->second;
      if (!got || *got != release)
        return readBackFault("the contract", "does not read back to the same releases",
                             format("%s reads back as %q instead of the live release %q",
                                    {envPairLabel(workflow, key), got ? *got : std::string(), release}));
    }
  }
  return std::move(*text);
}

// Both files, each atomically, after the links are looked at once more.
Checked<> writeInitFiles(const Context& ctx, const InitTargets& t, const std::string& contractText,
                         const std::string& ciText, std::ostream& err) {
  // The platform was queried between the first check and this one, which leaves time for the
  // folders to change.
  if (auto linked = refuseLinkBelowRoot(ctx, t, err); !linked) return linked;
  // The check above is stricter than the writers' rule and runs first; the
  // rule still holds where the checkout is above the folder looked at, and
  // holds the check itself on the writers' own walks: a folder below the
  // root swapped for a link after the check is refused, never followed.
  const config::UserFileRule rule{
      .throughFinalLink = false,
      .noLinksBelow = config::cleanPath(envAbsPath(ctx, t.rootDir.empty() ? "." : t.rootDir))};
  // The folder must exist before the files. The writes stop at the first failure, so if the CI
  // file fails, the new contract is already on disk and a later run needs --force.
  if (Error e = config::mkdirUserFolder(envAbsPath(ctx, t.targetDir), t.targetDir, rule))
    return writeRefusal(err, wrap(format("create %s: ", {t.targetDir}), e), FailureKind::Failure);
  if (Error e = config::writeUserFile(envAbsPath(ctx, t.contractFile), t.contractFile, contractText, 0666, rule))
    return writeRefusal(err, wrap(format("write %s: ", {t.contractFile}), e), FailureKind::Failure);
  if (Error e = config::writeUserFile(envAbsPath(ctx, t.ciFile), t.ciFile, ciText, 0666, rule))
    return writeRefusal(err, wrap(format("write %s: ", {t.ciFile}), e), FailureKind::Failure);
  return {};
}

// The one result on standard output. If printing it fails, the exit code is a failure although
// both files have been written.
int writeInitReport(std::ostream& out, const InitTargets& t, const Transcript& transcript) {
  json::Value skipped = json::Value::array();
  for (const EnvInitSkip& s : transcript.skips) {
    json::Value item = json::Value::record();
    item.set("workflow", s.workflow);
    item.set("reason", s.reason);
    skipped.push(std::move(item));
  }
  json::Value result = json::Value::record();
  result.set("files", json::Value::array({t.contractFile, t.ciFile}));
  result.set("schemaVersion", std::string(kEnvSchemaVersion));
  result.set("skipped", std::move(skipped));
  // Counts workflows, not pairs: one that runs in both staging and prod adds 1.
  result.set("workflows", transcript.contract.size());
  return writeJSON(out, result) != 0 ? exitcode::kFailure : exitcode::kSuccess;
}

}  // namespace

int runEnvironmentInit(const Context& ctx, const Words& words, std::ostream& out, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  // outFlag and force are references bound to the flag set: they hold the defaults until
  // parseFlagsOnly has run, and `fs` must outlive their use.
  std::string& outFlag = fs->String(
      "out", "kestrova",
      "directory to write environments.yaml and the Actions workflow into, relative to your repository root");
  bool& force = fs->Bool("force", false, "overwrite existing files instead of refusing");
  if (auto parsed = parseFlagsOnly(*fs, words); !parsed) return exitCodeFor(parsed);

  auto dir = initOutDir(ctx, outFlag, err);
  if (!dir) return exitCodeFor(dir);
  // The paths are settled and checked before envClient is called, so a wrong --out or an existing
  // file is reported even when the profile cannot be loaded.
  const InitTargets t = initTargets(ctx, *dir, err);
  if (auto ready = initPreflight(ctx, t, force, err); !ready) return exitCodeFor(ready);

  auto client = envClient(ctx, err);
  if (!client) return exitCodeFor(client);
  const std::string baseURL = client->BaseURL();
  // Rendered before the live reads, so a base URL or profile name that may not be committed is
  // refused without a request being sent.
  auto ciText = initCIFile(ctx, t, baseURL, err);
  if (!ciText) return exitCodeFor(ciText);
  auto live = readLiveState(ctx, *client, err);
  if (!live) return exitCodeFor(live);
  auto transcript = transcribe(ctx, *client, *live, err);
  if (!transcript) return exitCodeFor(transcript);
  auto contractText = renderReadBack(transcript->contract, err);
  if (!contractText) return exitCodeFor(contractText);
  // Both texts are complete by now, so the failures left are those of the file system.
  if (auto written = writeInitFiles(ctx, t, *contractText, *ciText, err); !written) return exitCodeFor(written);

  writeEnvInitNextSteps(err, t.contractFile, t.ciFile, baseURL, transcript->skips);
  return writeInitReport(out, t, *transcript);
}

}  // namespace ks::cli
