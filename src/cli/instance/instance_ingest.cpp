// `ks instance ingest`: structured JSON pushed into an instance against a
// named source, and read back. Every push makes a new immutable version of
// that source's payload; the listing shows the latest per source unless all
// versions are asked for.
#include <array>
#include <limits>
#include <ostream>

#include "base/exit_code.h"
#include "base/strings.h"
#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/instance/instance.h"
#include "cli/output.h"
#include "cli/help.h"
#include "cli/platform_call.h"
#include "config/profile.h"
#include "platform/client.h"
#include "platform/path.h"

namespace ks::cli {
namespace {

constexpr std::string_view kGetUsage = "usage: ks instance ingest get <instance_id> <entry_id>";
constexpr std::string_view kDeleteUsage = "usage: ks instance ingest delete <instance_id> <entry_id> --yes";
constexpr std::string_view kPushUsage =
    "usage: ks instance ingest push <instance_id> --source-name <name> --data <json-file>";
constexpr std::string_view kListUsage =
    "usage: ks instance ingest list <instance_id> [--source-type T] [--source-name N] [--all-versions] [--limit N] "
    "[--offset N]";

// The platform's cap on one list response.
constexpr int64_t kMaxIngestPage = 100;
// A listing that keeps handing out full pages beyond this is not converging
// (a total that never comes within reach); it is abandoned, not followed.
constexpr int kMaxIngestPages = 10000;

// The source kinds: push and a name filter accept the first two, a list
// filter all five.
constexpr std::array<std::string_view, 2> kPushKinds{"ENTITY_SCHEMA", "DATA_SOURCE"};
// Keep the two kinds of kPushKinds in this list as well: a name filter is checked against this
// array first and then against that one, so a kind missing here could never be filtered by name.
constexpr std::array<std::string_view, 5> kListKinds{"ENTITY_SCHEMA", "DATA_SOURCE", "USER_EDIT", "DATA_SHARING",
                                                     "FILE_EXTRACTION"};

// Builds the list of accepted kinds for refusal messages from the same arrays the checks use, so
// the text cannot drift from the rule. kPushKinds gives "ENTITY_SCHEMA, DATA_SOURCE".
std::string joinKinds(std::span<const std::string_view> kinds) {
  std::string out;
  for (std::string_view k : kinds) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

// a + b without overflow: the sum, or the largest value when it would not fit.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  // The list flags set no upper bound on --offset, so an offset near the 64-bit maximum plus a
  // page count can overflow. A wrapped, negative sum would compare as below the total and print a
  // false "continue with" note; the largest value compares as past the end.
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<int64_t>::max();
  return sum;
}

// Skips the four whitespace characters JSON allows and returns s.size() when nothing else follows.
// Callers that may be at the end must test the index before reading s[i].
size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// The items of a JSON array text (already validated), each as the exact
// bytes it was written with.
std::vector<std::string> rawItems(std::string_view array) {
  std::vector<std::string> items;
  // The caller passes a slice that starts exactly at the bracket, so index 1 is the first byte
  // inside the array.
  size_t i = skipSpace(array, 1);  // past "["
  while (i < array.size() && array[i] != ']') {
    // item->end is counted from the start of the substring, hence the i + below. In [ {"a": 1} ,
    // 2] the first item starts at 2 and is 8 bytes long, so i moves to 10, over the comma at 11,
    // and rests on the 2 at 13.
    auto item = json::parsePrefix(array.substr(i));
    // Without a parsed item there is no end to advance to, and the loop would stand still forever.
    if (!item) break;
    size_t start = skipSpace(array, i);
    items.emplace_back(array.substr(start, i + item->end - start));
    i = skipSpace(array, i + item->end);
    if (i < array.size() && array[i] == ',') i = skipSpace(array, i + 1);
  }
  return items;
}

int writePushUsage(std::ostream& err, std::string_view line) {
  err << line << "\n";
  return exitCodeFor(kMisused);
}

}  // namespace

// Matches a kind without regard to case or outer blanks and returns the listed upper-case
// spelling, so " data_source " becomes "DATA_SOURCE". A blank or unlisted kind gives nullopt. The
// caller picks the list, which is how push and list can accept different kinds.
std::optional<std::string> normalizeIngestSourceType(std::string_view kind, std::span<const std::string_view> allowed) {
  std::string k = toUpper(trim(kind));
  for (std::string_view a : allowed)
    if (k == a) return k;
  return std::nullopt;
}

// Tells an entry ID from a flag or a blank word. The blank test matters beyond the usage line:
// ingestPath takes an empty ID to mean the whole collection, so get and delete must check the word
// here before building a path from it.
bool isIngestEntryRef(std::string_view word) { return !isBlank(word) && !startsWith(word, "-"); }

// An empty entryID selects the collection path that push and list use; any other value selects a
// single entry. A failure to fill the path is handed back for the caller to print.
Result<std::string> ingestPath(const std::string& instanceID, const std::string& entryID) {
  if (entryID.empty()) return platform::FillPath("/api/instances/{instance_id}/ingest", {{"instance_id", instanceID}});
  return platform::FillPath("/api/instances/{instance_id}/ingest/{entry_id}",
                            {{"instance_id", instanceID}, {"entry_id", entryID}});
}

// Optional texts are left out when empty, so the platform sees them as not given, while is_primary
// is sent even when false.
json::Value InstanceIngestRequest::toJSON() const {
  json::Value v = json::Value::record();
  v.set("source_type", source_type);
  v.set("source_name", source_name);
  v.set("data", data);
  if (!schema_name.empty()) v.set("schema_name", schema_name);
  if (!label.empty()) v.set("label", label);
  if (!category.empty()) v.set("category", category);
  v.set("is_primary", is_primary);
  return v;
}

namespace {

// The request of a push, or the refusal (one plain line on err; a misuse).
Checked<InstanceIngestRequest> instanceIngestBody(const Context& ctx, const Words& words, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  // The flag set hands out references that parseFlagsOnly fills in later. They hold only defaults
  // until the parse has succeeded, and fs must stay alive for as long as they are read.
  std::string& sourceType = fs->String("source-type", "ENTITY_SCHEMA", "Source kind: ENTITY_SCHEMA or DATA_SOURCE");
  std::string& sourceName = fs->String("source-name", "", "Name of the entity schema or data source to ingest against");
  std::string& dataFile = fs->String("data", "", "File holding the JSON object to ingest");
  std::string& schemaName =
      fs->String("schema-name", "", "Schema to associate; defaults to --source-name for ENTITY_SCHEMA");
  std::string& label = fs->String("label", "", "Human-readable label for this entry");
  std::string& category = fs->String("category", "", "Entry classification");
  bool& primary = fs->Bool("primary", false, "Mark this entry as the primary one for its source");
  // The parser's own failure is passed on unchanged, so the exit code follows from it and not from
  // a Misuse made here.
  if (auto parsed = parseFlagsOnly(*fs, words); !parsed) return parsed.failure();
  if (fs->nArg() > 0) {
    writePushUsage(err, kPushUsage);
    return Failure{FailureKind::Misuse};
  }
  auto kind = normalizeIngestSourceType(sourceType, kPushKinds);
  if (!kind) {
    err << "--source-type must be one of " << joinKinds(kPushKinds) << "\n";
    return Failure{FailureKind::Misuse};
  }
  // The name is trimmed before the test, so a name of blanks counts as missing, and the trimmed
  // form is what gets sent.
  const std::string name = trim(sourceName);
  if (name.empty()) {
    err << "--source-name is required\n";
    return Failure{FailureKind::Misuse};
  }
  if (isBlank(dataFile)) {
    err << "--data is required\n";
    return Failure{FailureKind::Misuse};
  }
  const std::string schema = trim(schemaName);
  // For ENTITY_SCHEMA a schema name that repeats the source name is tolerated, ignoring case:
  // --source-name Order with --schema-name order passes, and "order" is still sent as schema_name.
  // With --schema-name Item the push is refused, since the two would name different schemas.
  if (*kind == "ENTITY_SCHEMA" && !schema.empty() && toLower(schema) != toLower(name)) {
    err << "--schema-name is only meaningful for --source-type DATA_SOURCE; for ENTITY_SCHEMA the source is the "
           "schema\n";
    return Failure{FailureKind::Misuse};
  }
  // The file is read after the flag checks, so a bad flag is reported without touching the file.
  auto doc = readJSONFile(ctx, dataFile);
  if (!doc) {
    // Control characters are escaped because this text goes straight to the terminal.
    err << escapeControls(doc.error().message()) << "\n";
    return Failure{FailureKind::Misuse};
  }
  // Valid JSON is not enough: a top-level array, number or null is refused here, before any
  // request is made.
  if (!doc->isObject()) {
    err << format("--data file %s must contain a JSON object", {dataFile}) << "\n";
    return Failure{FailureKind::Misuse};
  }
  InstanceIngestRequest req;
  req.source_type = *kind;
  req.source_name = name;
  // The document is moved out, as it may be large; doc must not be read after this.
  req.data = std::move(doc).value();
  req.schema_name = schema;
  req.label = trim(label);
  req.category = trim(category);
  req.is_primary = primary;
  return req;
}

}  // namespace

std::string IngestListWindow::query(int64_t atOffset) const {
  // Works on a copy of the filters, so one window can serve every page of a listing with only the
  // offset changing.
  url::Values q = base;
  q.Set("limit", format("%d", {limit}));
  q.Set("offset", format("%d", {atOffset}));
  return "?" + q.Encode();
}

// Turns the list flags into a window: the filters go into base, while limit and offset stay apart
// because query adds them per page. Each refusal made here prints one line on err and returns
// Misuse, so the caller only has to map the exit code.
Checked<IngestListWindow> instanceIngestListQuery(const Context& ctx, const Words& words, std::ostream& err) {
  auto fs = newFlagSet(ctx.commandPath, err);
  std::string& sourceType = fs->String("source-type", "", "Filter by source kind; required with --source-name");
  std::string& sourceName = fs->String("source-name", "", "Filter by source name");
  bool& allVersions = fs->Bool("all-versions", false, "Return every version instead of the latest per source");
  int64_t& limit = fs->Int("limit", kMaxIngestPage,
                           format("Entries per request (1-%d); pins the output to one page", {kMaxIngestPage}));
  int64_t& offset = fs->Int("offset", 0, "Number of entries to skip; pins the output to one page");
  if (auto parsed = parseFlagsOnly(*fs, words); !parsed) return parsed.failure();
  auto refuse = [&](const std::string& line) {
    err << line << "\n";
    return Failure{FailureKind::Misuse};
  };
  if (fs->nArg() > 0) return refuse(std::string(kListUsage));
  if (Error e = checkBounds("limit", limit, 1, kMaxIngestPage)) return refuse(e.message());
  if (offset < 0) return refuse("--offset must be non-negative");

  IngestListWindow w;
  w.limit = limit;
  w.offset = offset;
  // What counts is whether a flag was given, not its value: --limit 100 equals the default and
  // still pins the output to one page.
  w.pinned = fs->isSet("limit") || fs->isSet("offset");
  const std::string name = trim(sourceName);
  if (!name.empty() && isBlank(sourceType))
    return refuse("--source-name requires --source-type: names are only unique within a source kind");
  if (!isBlank(sourceType)) {
    auto kind = normalizeIngestSourceType(sourceType, kListKinds);
    if (!kind) return refuse("--source-type must be one of " + joinKinds(kListKinds));
    // The kind has already passed the wider list, so this catches the kinds that can be listed but
    // not looked up by name: USER_EDIT alone is fine, USER_EDIT with --source-name is refused.
    if (!name.empty() && !normalizeIngestSourceType(*kind, kPushKinds))
      return refuse("--source-name is only resolvable for " + joinKinds(kPushKinds));
    // The normalized spelling is sent, so --source-type data_source filters by DATA_SOURCE.
    w.base.Set("source_type", *kind);
  }
  if (!name.empty()) w.base.Set("source_name", name);
  if (allVersions) w.base.Set("all_versions", "true");
  return w;
}

// Reads entries and total out of one reply and steps over every other member. A member that is
// absent leaves the page's default in place, and one that appears twice takes the later value.
Result<IngestListPage> decodeIngestListPage(std::string_view body) {
  // The walk below depends on this check: it reads body[i] without a bounds test and steps over
  // the colon without looking at it, which only holds for well-formed JSON.
  if (Error e = json::validate(body)) return e;
  IngestListPage page;
  size_t i = skipSpace(body, 0);
  // In validated text only the literal null can begin this way. It is read as a page without
  // entries, not as an error.
  if (body.substr(i, 4) == "null") return page;
  if (body[i] != '{') return errorf("the reply is not a JSON object");
  i = skipSpace(body, i + 1);
  // Walk the members by hand: the entries are kept as the bytes they came
  // in, so they print exactly as the platform wrote them.
  while (i < body.size() && body[i] != '}') {
    // In {"total": 2} the key is parsed at 1 and ends 7 bytes on, so i is 8, at the colon; one
    // step and a skipped blank bring it to 10, where the value starts.
    auto key = json::parsePrefix(body.substr(i));
    if (!key) return key.error();
    i = skipSpace(body, i + key->end);
    i = skipSpace(body, i + 1);  // past ":"
    auto value = json::parsePrefix(body.substr(i));
    if (!value) return value.error();
    const size_t start = i;
    const size_t end = i + value->end;
    if (key->value.str() == "entries") {
      // The slice starts at the bracket, as rawItems requires. A null list means no entries, while
      // any other type is an error, so that a malformed reply is not shown as an empty listing.
      if (value->value.isArray())
        page.entries = rawItems(body.substr(start, end - start));
      else if (value->value.isNull())
        page.entries.clear();
      else
        return errorf("entries is not an array");
    } else if (key->value.str() == "total") {
      if (!value->value.isNull()) {
        auto total = value->value.asInt();
        // Both tests must pass, so a quoted "5" is refused even though it reads like a number.
        if (!value->value.isNumber() || !total) return errorf("total is not an integer");
        page.total = *total;
      }
    }
    i = skipSpace(body, end);
    if (i < body.size() && body[i] == ',') i = skipSpace(body, i + 1);
  }
  return page;
}

// A pinned window fetches one page and prints the platform's reply as it came. Otherwise the pages
// are gathered from offset 0 and printed as one document once the last has arrived, so a failure
// midway never leaves a partial listing on out.
int runInstanceIngestList(const Context& ctx, std::ostream& out, std::ostream& err, const std::string& instanceID,
                          const IngestListWindow& window) {
  auto path = ingestPath(instanceID);
  if (!path) return writeError(err, path.error());
  auto profile = config::ProfileFrom(ctx);
  if (!profile) return writeError(err, profile.error());
  const platform::Client client = platform::Client::New(*profile);

  int64_t offset = window.pinned ? window.offset : 0;
  std::vector<json::Value> gathered;
  const platform::ReplyLimits limits = platform::replyLimitsOf(ctx);
  uint64_t gatheredBytes = 0;
  int64_t total = 0;
  int status = 0;
  for (int pages = 0;; ++pages) {
    // Tested before the request: pages 0 to 9999 are fetched, and the next one is refused without
    // being sent.
    if (pages == kMaxIngestPages)
      return writeError(err, format("ingest listing did not end after %d pages", {kMaxIngestPages}));
    auto [resp, e] = client.Do(ctx, "GET", *path + window.query(offset));
    if (e) return writePlatformCallResult(out, err, e, resp);
    auto page = decodeIngestListPage(resp.Body);
    if (!page) return writeError(err, wrap("parse ingest list response: ", page.error()));
    const auto count = static_cast<int64_t>(page->entries.size());
    // The offset just past this page: offset 200 with 57 entries gives 257.
    const int64_t reached = saturatingAdd(offset, count);
    if (window.pinned) {
      // With offset 20, 10 entries and a total of 45 the note says to continue with --offset 30.
      // It goes to err so that out holds nothing but the JSON.
      if (reached < page->total)
        err << format("showing %d of %d entries; continue with --offset %d", {count, page->total, reached}) << "\n";
      return writeJSON(out, std::move(resp).toJSON());
    }
    for (std::string& entry : page->entries) {
      // Each page is bounded by the reply limit; the listing as a whole by
      // its own, so that endless full pages cannot grow the process.
      gatheredBytes += entry.size();
      if (gatheredBytes > limits.listingBytes)
        return writeError(err, format("ingest listing is larger than the %s limit", {byteSize(limits.listingBytes)}));
      gathered.push_back(json::Value::raw(std::move(entry)));
    }
    // The last page fetched supplies the total and status of the whole document, so entries added
    // while paging show up in the total.
    total = page->total;
    status = resp.StatusCode;
    // Either sign ends the listing. With 250 entries and a limit of 100 the third page is short;
    // with exactly 200 the second page reaches the total, which saves an empty third request. As
    // the limit is at least 1, an empty page is always short, so the offset grows on every further
    // round.
    if (count < window.limit || reached >= page->total) break;
    offset = reached;
  }

  json::Value doc = json::Value::object();
  const auto gatheredCount = static_cast<int64_t>(gathered.size());
  doc.set("entries", json::Value::array(std::move(gathered)));
  // The merged document reads as a single page that held everything: 250 gathered entries give
  // limit 250 and offset 0, whatever page size was used to fetch them.
  doc.set("limit", gatheredCount);
  doc.set("offset", 0);
  doc.set("total", total);
  auto encoded = json::encodeCompact(doc);
  if (!encoded) return writeError(err, wrap("encode ingest listing: ", encoded.error()));
  // Wrapped as a platform response so that a merged listing is printed by the same path as a
  // pinned page.
  platform::Response listing;
  listing.StatusCode = status;
  listing.Body = std::move(*encoded);
  return writeJSON(out, std::move(listing).toJSON());
}

namespace {

// Each verb gets its words from the verb on: args[1] is the instance.
int runIngestGet(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // Reading args[1] before the size check is sound because runInstanceIngest turns away calls with
  // fewer than two words. The other verb handlers rely on the same guarantee.
  const std::string& instanceID = args[1];
  if (args.size() != 3 || !isIngestEntryRef(args[2])) return writeError(err, std::string(kGetUsage));
  auto path = ingestPath(instanceID, args[2]);
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "GET", *path);
}

int runIngestList(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  const std::string& instanceID = args[1];
  auto window = instanceIngestListQuery(ctx, after(args, 2), err);
  // The reason is already on err by now, so only the exit code remains to be returned.
  if (!window) return exitCodeFor(window);
  return runInstanceIngestList(ctx, out, err, instanceID, *window);
}

int runIngestPush(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  const std::string& instanceID = args[1];
  // The body is built first, so flag and file mistakes are reported before the path is filled or
  // anything is sent.
  auto req = instanceIngestBody(ctx, after(args, 2), err);
  if (!req) return exitCodeFor(req);
  auto path = ingestPath(instanceID);
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "POST", *path, req->toJSON());
}

int runIngestDelete(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  const std::string& instanceID = args[1];
  size_t refs = 0;
  // Counts the words that look like entry IDs anywhere after the instance. "delete i1 e1 e2 --yes"
  // counts two and is refused, so a second ID is not silently ignored; "delete i1 --yes e1" counts
  // one but fails on args[2], as the ID must come before the flags.
  for (size_t i = 2; i < args.size(); ++i)
    if (isIngestEntryRef(args[i])) ++refs;
  if (args.size() < 3 || !isIngestEntryRef(args[2]) || refs != 1) return writeError(err, std::string(kDeleteUsage));
  // Nothing is sent unless the words after the entry ID confirm the deletion.
  if (auto confirm = confirmed(ctx.commandPath, after(args, 3), err); !confirm) return exitCodeFor(confirm);
  auto path = ingestPath(instanceID, args[2]);
  if (!path) return writeError(err, path.error());
  return platformCall(ctx, out, err, "DELETE", *path);
}

}  // namespace

const CommandTable& instanceIngestCommands() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Dispatch, the usage line and the head of the help text all draw on this one table.
  static const CommandTable t{.path = "instance ingest",
                              .commands =
                                  {
                                      {"push", runIngestPush},
                                      {"list", runIngestList},
                                      {"get", runIngestGet},
                                      {"delete", runIngestDelete},
                                  },
                              .usageTail = " <instance_id>"};
  return t;
}

// A help word answers before any verb, and a verb without its instance gets
// the usage line, whether the table names it or not.
int runInstanceIngest(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err) {
  // The empty case must come first, since the next line reads args[0].
  if (args.empty()) return writeError(err, usageLine(instanceIngestCommands()));
  const std::string& sub = args[0];
  if (isHelpArg(sub)) return writeInstanceIngestHelp(out);
  // Comes after the help test, so that a lone help word is not mistaken for a verb without an
  // instance. It also guarantees the args[1] that every verb handler reads.
  if (args.size() == 1) return writeError(err, usageLine(instanceIngestCommands()));
  return runCommand(instanceIngestCommands(), ctx, args, out, err);
}

// Only the first line comes from the command table. The flags, source kinds and the cap of 100
// below are written out by hand, so a change to kPushKinds, kListKinds, kMaxIngestPage or a flag
// has to be repeated here.
int writeInstanceIngestHelp(std::ostream& out) {
  out << usageLine(instanceIngestCommands())
      << "\n"
         "\n"
         "Push structured JSON into an instance against a named source, and read back what\n"
         "was pushed. This is the JSON counterpart to ks instance file upload: files carry\n"
         "documents, ingest carries data the caller already holds.\n"
         "\n"
         "  ks instance ingest push <instance_id> --source-name <name> --data <json-file>\n"
         "      [--source-type ENTITY_SCHEMA|DATA_SOURCE] [--schema-name <name>]\n"
         "      [--label <label>] [--category <category>] [--primary]\n"
         "  ks instance ingest list <instance_id> [--source-type T] [--source-name N] [--all-versions]\n"
         "      [--limit N] [--offset N]\n"
         "      list also accepts --source-type USER_EDIT, DATA_SHARING, and FILE_EXTRACTION, which push does not.\n"
         "  ks instance ingest get <instance_id> <entry_id>\n"
         "  ks instance ingest delete <instance_id> <entry_id> --yes\n"
         "\n"
         "--data takes a file holding a JSON object; the source is resolved by name, so no\n"
         "UUID lookup is needed. Every push creates a new immutable version of that source's\n"
         "payload \u2014 list returns the latest per source unless --all-versions is passed.\n"
         "Earlier entry IDs remain readable after a later push. Nested row collections belong\n"
         "inside that payload; they are not identity-keyed current records.\n"
         "\n"
         "The platform caps a list response at 100 entries. With neither --limit nor --offset,\n"
         "list pages through the whole listing for you and emits it as one document. Pass\n"
         "either and you get exactly that page, plus a note on stderr if more was left.\n"
         "\n"
         "Filtering the list by --source-name also requires --source-type: names are only\n"
         "unique within a source kind, so the platform rejects a name on its own.\n";
  return exitcode::kSuccess;
}

}  // namespace ks::cli
