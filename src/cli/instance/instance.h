// The `instance` command family: live workflow cases, their data document,
// their files and the JSON ingested into them. runInstance hands `data`,
// `file` and `ingest` to the entries below; the ingest listing's window and
// paths are reachable on their own so that they can be checked without a
// platform.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "cli/failure.h"
#include "cli/group.h"
#include "json/tape_document.h"
#include "json/json.h"

namespace ks::cli {

// ---- Sub-group entries (the words after `data`, `file` or `ingest`) --------

int runInstanceData(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runInstanceFile(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
int runInstanceIngest(const Context& ctx, const Words& args, std::ostream& out, std::ostream& err);
// Their command tables (cli/command_table.h).
const CommandTable& instanceDataCommands();
const CommandTable& instanceFileCommands();
const CommandTable& instanceIngestCommands();
// The multipart upload: the instance id and the words after it.
int runInstanceFileUpload(const Context& ctx, const std::string& instanceID, const Words& args, std::ostream& out,
                          std::ostream& err);

// ---- Data writes ------------------------------------------------------------------

// The body of a data write: the object itself when it already carries
// expected_updated_at, else the object plus the current data's updated_at
// read from the platform, in compact form. Never prints. The text is written
// into `buffer`'s memory when it has room.
Result<std::string> instanceDataWriteBodyWithVersion(const Context& ctx, const std::string& instanceID,
                                                     const json::TapeDocument& body, std::string buffer = {});

// ---- Ingest -------------------------------------------------------------------------

// The kind trimmed and upper-cased when it is one of `allowed`.
std::optional<std::string> normalizeIngestSourceType(std::string_view kind, std::span<const std::string_view> allowed);
// A word names an entry when it is not blank and does not begin with "-".
bool isIngestEntryRef(std::string_view word);
// The instance's ingest path, with "/" and the entry id when it is not
// empty; each id escaped as one path segment ("." and ".." refused).
Result<std::string> ingestPath(const std::string& instanceID, const std::string& entryID = {});

struct InstanceIngestRequest {
  std::string source_type;
  std::string source_name;
  json::Value data;
  std::string schema_name;  // omitted when empty
  std::string label;        // omitted when empty
  std::string category;     // omitted when empty
  bool is_primary = false;

  // The request body, its keys in the order above.
  json::Value toJSON() const;
};

struct IngestListWindow {
  url::Values base;  // source_type, source_name, all_versions
  int64_t limit = 100;
  int64_t offset = 0;
  bool pinned = false;  // --limit or --offset was given: print one page only

  // "?" and the base values plus limit and the given offset, keys sorted.
  std::string query(int64_t atOffset) const;
};
Checked<IngestListWindow> instanceIngestListQuery(const Context& ctx, const Words& words, std::ostream& err);

// One page of a listing: the entries exactly as received and the platform's
// count of matching entries.
struct IngestListPage {
  std::vector<std::string> entries;
  int64_t total = 0;
};
Result<IngestListPage> decodeIngestListPage(std::string_view body);

int runInstanceIngestList(const Context& ctx, std::ostream& out, std::ostream& err, const std::string& instanceID,
                          const IngestListWindow& window);
int writeInstanceIngestHelp(std::ostream& out);

}  // namespace ks::cli
