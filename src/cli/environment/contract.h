// The environment contract file (`environments.yaml`): which immutable
// release each environment of each workflow runs. The file is a restricted
// YAML subset with exactly one shape, read and written here line by line:
//
//   workflows:
//     <workflow>:
//       environments:
//         <environment>: { release: <ref> }
//
// No general YAML reader is involved: anything else (other block forms, flow
// maps with several keys, anchors, multi-line values) is refused, and YAML
// escapes and types are never evaluated. Pure computation on text.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ks::cli {

// One environment entry, in file order.
struct EnvEntry {
  std::string Workflow;
  std::string Environment;
  std::string Release;
  int Line = 0;  // 1-based physical line of the entry
};

// Workflow name -> (environment key -> release). Keys iterate in byte order,
// which is the order the renderer writes.
using EnvContract = std::map<std::string, std::map<std::string, std::string>>;

struct ParsedEnvFile {
  EnvContract contract;
  std::vector<EnvEntry> entries;
};

// Larger contract documents are refused outright: even a very large
// organisation's contract is a few hundred kilobytes.
inline constexpr size_t kMaxEnvFileBytes = 4u << 20;

// Every error text begins with "line " and a line number (1 for the
// whole-file faults); callers put the path and ": " in front.
Result<ParsedEnvFile> parseEnvFile(std::string_view data);
Result<std::string> parseEnvMapKey(int line, std::string_view content, std::string_view what);
Result<std::string> parseEnvInlineRelease(int line, std::string_view rest);
// "%s is empty" / "%s %q contains whitespace", or no error.
Error envTokenError(std::string_view value, std::string_view what);
// The token test with the line, and the refusal of what lies outside the
// subset: control characters, anchors and aliases. Quotes are part of a name.
Error validateEnvToken(int line, std::string_view value, std::string_view what);
// The line up to its comment: the first "#" that starts the line or follows a
// space or tab. Quotes give no protection.
std::string_view stripEnvComment(std::string_view line);

// The whole file for a contract, or the refusal; never a partial text. A
// value is refused when it would change the file's structure or would not
// read back as itself (white space the reader trims, quotes it strips).
Result<std::string> renderEnvContract(const EnvContract& contract);
// Refuses a value holding a character that would change a rendered line's
// structure (line breaks, tab, space, "#", "{", "}", ",").
Error checkEnvRenderValue(std::string_view value, std::string_view what, std::string_view where);

// A YAML double-quoted scalar for any text (invalid UTF-8 as U+FFFD).
std::string yamlDoubleQuoted(std::string_view s);

}  // namespace ks::cli
