/*
 * Turns the words after a command into checked values: flags, positionals, a confirmation, page
 * numbers or a JSON body read from a file. The helpers stack: parseFlags runs the flag set and
 * then refuses leftover positionals, and bodyFlag, confirmed and paginationQuery build on it. A
 * refusal is written to out where it is found and comes back as a failed Checked, so callers pass
 * it on without printing it again. The file and JSON readers return a Result and print nothing;
 * bodyFile joins the two styles.
 */
#include "cli/args.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/file_read.h"
#include "base/strings.h"
#include "cli/output.h"
#include "config/context.h"
#include "config/user_reads.h"
#include "cli/usage_fault.h"
#include "usage/usage_table.h"

namespace ks::cli {
namespace {

constexpr int64_t kMaxPageSize = 100;

}  // namespace

Result<std::string> readWholeFile(const config::Context& ctx, const std::string& path, bool roomToSpare) {
  // A pipe or a terminal is read to its end, and every body to the bound at
  // most: a link to /dev/zero, a sparse file or an endless pipe is refused
  // with memory spent on no more than one byte past it.
  auto r = config::UserReads(config::StoreFrom(ctx))
               .read(path, kMaxBodyBytes, {.streams = true, .roomToSpare = roomToSpare});
  if (r) return std::move(r->Data);
  // Only a FileReadError can word itself around the path; other errors go back as they came.
  if (const FileReadError* f = fileReadError(r.error())) return errorf(f->describe(path));
  return r.error();
}

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A decoded object is a map: a key given twice keeps only its later value,
// so that writing the document again cannot repeat a key.
void keepLastOfEachKey(json::Value& v) {
  if (v.isArray()) {
    for (json::Value& item : v.items()) keepLastOfEachKey(item);
    return;
  }
  if (!v.isObject()) return;
  std::vector<json::Member>& members = v.members();
  std::unordered_map<std::string_view, size_t> last;
  // A later index overwrites an earlier one. For {"a":1,"b":2,"a":3}, last holds a=2 and b=1, so
  // the members kept are b:2 and then a:3: the survivor stays at its later position.
  for (size_t i = 0; i < members.size(); ++i) last[members[i].key] = i;
  if (last.size() != members.size()) {
    std::vector<json::Member> kept;
    kept.reserve(last.size());
    for (size_t i = 0; i < members.size(); ++i)
      if (last[members[i].key] == i) kept.push_back(std::move(members[i]));
    members = std::move(kept);
  }
  for (json::Member& m : members) keepLastOfEachKey(m.value);
}

std::string refusal(std::string_view word, std::string_view usage) {
  if (usage.empty()) return format("unexpected argument %q", {word});
  return format("unexpected argument %q; usage: %s", {word, usage});
}


// Shared by requiredBodyFile and optionalBodyFile. With a missing or blank --body the optional
// form yields an empty object and the required one fails; a file that cannot be read or parsed
// fails both.
Checked<json::Value> bodyFile(const config::Context& ctx, const std::vector<std::string>& words, std::ostream& out,
                              bool required) {
  auto body = bodyFlag(ctx.commandPath, words, out);
  if (!body) return body.failure();
  if (body->empty()) {
    if (!required) return json::Value::object();
    out << "--body is required\n";
    return kMisused;
  }
  auto doc = readJSONFile(ctx, *body);
  if (!doc) {
    // The message carries the path as typed, so control characters are escaped before printing.
    out << escapeControls(doc.error().message()) << "\n";
    return kMisused;
  }
  return std::move(doc).value();
}

}  // namespace

Checked<std::string> bodyFlag(const std::string& path, const std::vector<std::string>& words, std::ostream& out) {
  auto fs = newFlagSet(path, out);
  std::string& body = fs->String("body", "", "JSON body file");
  if (auto parsed = parseFlags(*fs, words, out); !parsed) return parsed.failure();
  // The path is used as given: the trimming only decided blankness.
  if (isBlank(body)) return std::string();
  return body;
}

std::unique_ptr<flags::FlagSet> newFlagSet(const std::string& path, std::ostream& out) {
  return std::make_unique<flags::FlagSet>(path, out);
}

Checked<> parseFlags(flags::FlagSet& fs, const std::vector<std::string>& words, std::ostream& out) {
  if (auto parsed = parseFlagsOnly(fs, words); !parsed) return parsed;
  return rejectExtraPositionals(fs, out);
}

// Leaves the positionals in fs for the caller to judge, which parseReferenceAndFlags needs;
// parseFlags is the strict form.
Checked<> parseFlagsOnly(flags::FlagSet& fs, const std::vector<std::string>& words) {
  // The flag layer has already written its message and the usage report.
  if (fs.parse(words)) return kMisused;
  return {};
}

Checked<> rejectExtraPositionals(const flags::FlagSet& fs, std::ostream& out) {
  // The flag set's name doubles as the command path that finds the usage row; with no row in
  // either table, the refusal just omits the usage.
  std::string_view row = usage::Lookup(fs.name());
  if (row.empty()) row = usage::LegacyLookup(fs.name());
  return rejectPositionalsBeyond(fs, 0, row, out);
}

// Reads one optional reference that may stand before the flags, after them, or come through
// namedBy. Finding none is not an error: r then comes back as it was constructed.
Checked<LeadingReference> parseReferenceAndFlags(flags::FlagSet& fs, const std::vector<std::string>& words,
                                                 std::string_view usage, std::ostream& out,
                                                 const std::string* namedBy) {
  LeadingReference r;
  const bool first = !words.empty() && !startsWith(words[0], "-");
  if (first) r = {words[0], true};
  // A leading reference is cut off first, so the flag set sees only the words after it.
  if (auto parsed = parseFlagsOnly(fs, first ? after(words, 1) : words); !parsed) return parsed.failure();
  size_t taken = 0;
  // Looked at only after parsing, since namedBy may point at a flag's value; when not blank it
  // takes precedence over a positional.
  if (namedBy && !isBlank(*namedBy)) {
    r = {*namedBy, true};
  } else if (!first && fs.nArg() > 0) {
    r = {fs.arg(0), true};
    // The reference is positional 0, so one positional is allowed for. With "--yes abc" and a
    // boolean yes, arg(0) is abc, and a further word is refused.
    taken = 1;
  }
  if (auto fits = rejectPositionalsBeyond(fs, taken, usage, out); !fits) return fits.failure();
  return r;
}

// n is the number of positionals allowed, so arg(n) is the first surplus one.
Checked<> rejectPositionalsBeyond(const flags::FlagSet& fs, size_t n, std::string_view usage, std::ostream& out) {
  if (fs.nArg() <= n) return {};
  writeError(out, refusal(fs.arg(n), usage));
  return kMisused;
}

Checked<> rejectExtraArgs(std::string_view path, const std::vector<std::string>& words, size_t n, std::ostream& out) {
  if (words.size() <= n) return {};
  writeError(out, refusal(words[n], usage::Lookup(path)));
  return kMisused;
}

// Too many words are refused by naming the first surplus one, too few with the command's usage
// fault. After success words[0] to words[n-1] exist.
Checked<> exactArgs(std::string_view path, const std::vector<std::string>& words, size_t n, std::ostream& out) {
  if (auto fits = rejectExtraArgs(path, words, n, out); !fits) return fits;
  if (words.size() < n) return usageFaultFor(out, path);
  return {};
}

// Parses words with --yes as the sole defined flag, so a positional is refused too.
// confirmedByFlag is for a flag value that has been parsed already.
Checked<> confirmed(const std::string& path, const std::vector<std::string>& words, std::ostream& out) {
  auto fs = newFlagSet(path, out);
  bool& yes = fs->Bool("yes", false, "Confirm destructive operation");
  if (auto parsed = parseFlags(*fs, words, out); !parsed) return parsed;
  if (yes) return {};
  out << "refusing destructive operation without --yes\n";
  return kMisused;
}

Checked<> confirmedByFlag(bool yes, std::string_view action, std::ostream& out) {
  if (yes) return {};
  writeError(out, "refusing to " + std::string(action) + " without --yes");
  // A FailureKind::Failure here, where confirmed returns kMisused for a missing --yes.
  return Failure{FailureKind::Failure};
}

Checked<json::Value> requiredBodyFile(const config::Context& ctx, const std::vector<std::string>& words,
                                      std::ostream& out) {
  return bodyFile(ctx, words, out, true);
}

Checked<json::Value> optionalBodyFile(const config::Context& ctx, const std::vector<std::string>& words,
                                      std::ostream& out) {
  return bodyFile(ctx, words, out, false);
}

Result<json::Value> readJSONFile(const config::Context& ctx, const std::string& path) {
  auto data = readWholeFile(ctx, path);
  if (!data) return wrap(format("read artifact %s: ", {path}), data.error());
  auto doc = decodeJSONDocument(*data);
  if (!doc) return wrap(format("parse artifact %s: ", {path}), doc.error());
  return doc;
}

Result<json::Value> decodeJSONDocument(std::string_view bytes) {
  auto first = json::parsePrefix(bytes);
  if (!first) return first.error();
  // parsePrefix stops after the first value, so the rest is checked here: "{} " passes, while "{}
  // {}" is refused at the second opening brace.
  for (size_t i = first->end; i < bytes.size(); ++i) {
    if (!isJSONSpace(bytes[i])) return errorf("unexpected trailing content after the JSON value");
  }
  json::Value v = std::move(first->value);
  keepLastOfEachKey(v);
  return v;
}

Checked<std::string> paginationQuery(const std::string& path, const std::vector<std::string>& words,
                                     std::ostream& out) {
  auto fs = newFlagSet(path, out);
  int64_t& page = fs->Int("page", 1, "Page number");
  int64_t& limit = fs->Int("limit", 20, format("Page size (1-%d)", {kMaxPageSize}));
  if (auto parsed = parseFlags(*fs, words, out); !parsed) return parsed.failure();
  if (page < 1) {
    writeError(out, "--page must be 1 or greater");
    return kMisused;
  }
  if (Error e = checkBounds("limit", limit, 1, kMaxPageSize)) {
    writeError(out, e);
    return kMisused;
  }
  // Query keys in sorted order.
  return format("?limit=%d&page=%d", {limit, page});
}

// Both ends are allowed: for limit with 1 and 100, 100 passes and 101 gives "--limit must be
// between 1 and 100". An empty Error means the value fits.
Error checkBounds(std::string_view name, int64_t value, int64_t min, int64_t max) {
  if (value >= min && value <= max) return {};
  return errorf(format("--%s must be between %d and %d", {name, min, max}));
}

std::vector<std::string> splitCSV(std::string_view text) {
  std::vector<std::string> items;
  for (const std::string& piece : split(text, ",")) {
    // Blank pieces are dropped, so " a, ,b" gives a and b; order and repeats are kept.
    std::string item = trim(piece);
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

// primary wins unless it is blank; with both blank the result is "".
std::string orgIDValue(const std::string& primary, const std::string& alias) {
  if (!isBlank(primary)) return trim(primary);
  return trim(alias);
}

std::vector<std::string> after(const std::vector<std::string>& words, size_t n) {
  // The check keeps begin() + n inside the vector; n at or past the end gives an empty list.
  return n < words.size() ? std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(n), words.end())
                          : std::vector<std::string>{};
}

}  // namespace ks::cli
