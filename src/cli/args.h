// The small routines with which every command checks its words and reads its
// inputs. Refusals are written to the stream the command passes in (its
// standard error) and come back as a Failure (cli/failure.h), which the
// caller returns as exitCodeFor(it): a misuse, except where a routine says
// otherwise.
//
// Two report forms, on purpose: the argument checks and the pagination write
// error objects, while the shared confirmation and the body files write one
// plain line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/failure.h"
#include "flags/flags.h"
#include "json/json.h"

namespace ks::config {
struct Context;
}  // namespace ks::config

namespace ks::cli {

using RepeatedStringFlag = flags::RepeatedString;

// The flag set of a command path (named as in the usage table, e.g.
// "workflow delete"); faults and the usage report go to `out`.
std::unique_ptr<flags::FlagSet> newFlagSet(const std::string& path, std::ostream& out);

// Parses the words, then refuses positional words (rejectExtraPositionals);
// a fault is already reported on `out`.
Checked<> parseFlags(flags::FlagSet& fs, const std::vector<std::string>& words, std::ostream& out);

// Parses the flags only, leaving the positional words to the caller; a fault
// (already reported on the set's stream) is a misuse.
Checked<> parseFlagsOnly(flags::FlagSet& fs, const std::vector<std::string>& words);

// Passes when the parsed set holds no positional word; else writes
// "unexpected argument %q; usage: %s" with the row of the set's name (usage
// table, then the legacy table).
Checked<> rejectExtraPositionals(const flags::FlagSet& fs, std::ostream& out);
// Passes when at most n positional words are left; else refuses word n+1
// (with "unexpected argument %q" alone when `usage` is empty).
Checked<> rejectPositionalsBeyond(const flags::FlagSet& fs, size_t n, std::string_view usage, std::ostream& out);
// The same check on raw words (sub-command word first, flags count as
// words): passes when there are at most n; else refuses words[n] with the
// row of `path` from the usage table.
Checked<> rejectExtraArgs(std::string_view path, const std::vector<std::string>& words, size_t n, std::ostream& out);

// Exactly n raw words, as rejectExtraArgs counts them: a surplus word is
// refused as there (a misuse), too few are the usage fault of `path` (a
// plain failure).
Checked<> exactArgs(std::string_view path, const std::vector<std::string>& words, size_t n, std::ostream& out);

// A reference (a workflow, a branch) that may stand before the flags or as
// the first word after them: a first word not starting with "-" is the
// reference, else the first positional word left by the flags. The flags are
// parsed and any further word is refused with `usage` (already reported).
//
// `namedBy`, when given, is the value of a flag of `fs` that can name the
// reference instead. Once parsed, a value that is not blank is the
// reference: a word before the flags is then passed over, and no word after
// them is taken for the reference (so it is refused).
struct LeadingReference {
  std::string ref;
  bool given = false;
};
Checked<LeadingReference> parseReferenceAndFlags(flags::FlagSet& fs, const std::vector<std::string>& words,
                                                 std::string_view usage, std::ostream& out,
                                                 const std::string* namedBy = nullptr);

// The two confirmations. Most destructive commands share `confirmed`: it
// passes only when --yes was given, else writes the plain line "refusing
// destructive operation without --yes" (or the flag fault), a misuse. A
// command that declares --yes in its own flag set (workflow delete, org
// delete and member-remove) asks `confirmedByFlag` with the parsed value,
// whose refusal is the error object "refusing to <action> without --yes",
// a plain failure.
Checked<> confirmed(const std::string& path, const std::vector<std::string>& words, std::ostream& out);
Checked<> confirmedByFlag(bool yes, std::string_view action, std::ostream& out);

// The JSON document named by --body, or the refusal (a plain line: "--body
// is required" or the file's error). The optional form gives an empty
// object when --body is blank.
// The file is read through the one gate of a user-named path
// (config::UserReads), as every file named below is.
Checked<json::Value> requiredBodyFile(const config::Context& ctx, const std::vector<std::string>& words,
                                      std::ostream& out);
Checked<json::Value> optionalBodyFile(const config::Context& ctx, const std::vector<std::string>& words,
                                      std::ostream& out);

// The --body flag of a write: the flag fault (reported), "" when blank,
// else the path as given.
Checked<std::string> bodyFlag(const std::string& path, const std::vector<std::string>& words, std::ostream& out);
// The bytes of the file the user named (a pipe or a terminal read to its
// end), judged first by the one gate of a user-named path
// (config::UserReads: "refusing to read PATH: ..."), at most kMaxBodyBytes
// ("read PATH: file is larger than 64 MiB"); any other device is refused
// unread ("read PATH: a device, not a regular file or a pipe"); other errors
// as "open PATH: reason" / "read PATH: reason".
// With `roomToSpare` the string has room for half as much again, for a
// caller that writes its output into the same memory once the text is read.
Result<std::string> readWholeFile(const config::Context& ctx, const std::string& path, bool roomToSpare = false);
// The one JSON value of a file: "read artifact %s: %w" / "parse artifact %s: %w".
Result<json::Value> readJSONFile(const config::Context& ctx, const std::string& path);
// Exactly one JSON value (objects as maps, numbers kept as written); white
// space may follow it, anything else is "unexpected trailing content after
// the JSON value". An empty document is "EOF".
Result<json::Value> decodeJSONDocument(std::string_view bytes);

// "?limit=L&page=P" from --page (default 1) and --limit (default 20, at most
// 100), or the refusal (an error object).
Checked<std::string> paginationQuery(const std::string& path, const std::vector<std::string>& words, std::ostream& out);

// "--%s must be between %d and %d" unless min <= value <= max.
Error checkBounds(std::string_view name, int64_t value, int64_t min, int64_t max);

// The words from index n on (none when there are fewer).
std::vector<std::string> after(const std::vector<std::string>& words, size_t n);

// The trimmed, non-empty items of a comma-separated text, in order.
std::vector<std::string> splitCSV(std::string_view text);

// The organisation id of a flag and its deprecated alias (--org-id,
// --enterprise-id): the primary value trimmed when not blank, else the alias
// value trimmed.
std::string orgIDValue(const std::string& primary, const std::string& alias);

}  // namespace ks::cli
