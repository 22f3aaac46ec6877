// The verified rulebook: a curated, versioned bundle of builder rules that the
// server loads once before its first frame and serves read-only. Loading is
// all-or-nothing: any fault is a RulebookLoadError and the server does not
// start.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "json/json.h"

namespace ks::mcp {

// The values the program holds and every bundle must match.
inline constexpr int64_t kRulebookSchemaVersion = 1;
inline constexpr int64_t kRulebookCuratedVersion = 3;
inline constexpr const char* kRulebookSourceRepository = "kestrova/builder-guidance";
inline constexpr int64_t kRulebookSourcePullRequest = 187;
inline constexpr const char* kRulebookSourceCommit = "4be1c0a7d93e52f6a0c81d2e7f35b9a4c6d08e13";
// Full entries above this many bytes (compact JSON) are refused at load.
inline constexpr size_t kRulebookFullEntryLimit = 12288;

struct RulebookManifestCounts {
  int64_t durable_rules = 0;
  int64_t durable_retained_or_merged = 0;
  int64_t durable_excluded = 0;
  int64_t teaching_notes = 0;
  int64_t teaching_merged = 0;
  int64_t teaching_excluded = 0;
  int64_t normalized_entries = 0;
  int64_t thread_derived_entries = 0;
  int64_t design_only_entries = 0;
  bool operator==(const RulebookManifestCounts&) const = default;
};

// The curated counts fixed in the program.
inline constexpr RulebookManifestCounts kRulebookCuratedCounts{47, 43, 4, 9, 7, 2, 43, 4, 3};
inline constexpr int64_t kRulebookEntryCount = kRulebookCuratedCounts.normalized_entries;
inline constexpr int64_t kRulebookLedgerRecordCount =
    kRulebookCuratedCounts.durable_rules + kRulebookCuratedCounts.teaching_notes;

// The closed tag vocabulary, in its fixed order.
const std::vector<std::string>& rulebookTags();
// The topics every bundle must carry a page for, in the order they are checked.
const std::vector<std::string>& rulebookRequiredTopics();

struct RulebookManifestSource {
  std::string repository;
  int64_t pull_request = 0;
  std::string commit;
  std::string path;
};

struct RulebookFile {
  std::string sha256;
  int64_t bytes = 0;
};

struct RulebookManifest {
  int64_t schema_version = 0;
  int64_t curated_version = 0;
  RulebookManifestSource source;
  RulebookManifestCounts counts;
  std::map<std::string, RulebookFile> files;
  int64_t total_bytes = 0;
  std::string generator_version;
  std::string precedence;
  std::map<std::string, std::string> derivation_rules;
};

// Lists keep "absent or null" apart from "empty": the canonical digest
// writes the first as null and the second as [].
struct RulebookEntry {
  std::string ref;
  std::string title;
  std::string statement;
  std::string why;
  std::string reason;
  std::string verification;
  std::string stop_condition;
  std::optional<std::vector<std::string>> topics;
  std::optional<std::vector<int64_t>> steps;
  std::optional<std::vector<std::string>> tags;
  int64_t priority = 0;
  std::string status;
  std::optional<std::vector<std::string>> source_coordinates;
  std::optional<std::map<std::string, std::string>> derivation;
  std::string missing_runtime_capability;
  std::string content_sha256;
};

struct RulebookCatalog {
  int64_t schema_version = 0;
  int64_t curated_version = 0;
  std::vector<RulebookEntry> entries;
};

struct RulebookLedgerRecord {
  std::string source_type;
  std::string source_commit;
  std::string source_coordinate;
  std::string disposition;
  std::vector<std::string> normalized_refs;
  std::string reason;
};

struct RulebookLedger {
  int64_t schema_version = 0;
  std::string source_commit;
  std::vector<RulebookLedgerRecord> records;
};

// The verified rulebook in memory. Built once, never changed.
struct RulebookCorpus {
  RulebookManifest manifest;
  std::vector<RulebookEntry> entries;  // corpus order (rulebookEntryLess)
  std::map<std::string, const RulebookEntry*> byRef;

  RulebookCorpus() = default;
  RulebookCorpus(const RulebookCorpus&) = delete;
  RulebookCorpus& operator=(const RulebookCorpus&) = delete;
};

// Where a bundle's files come from: a folder on disk, or the tree built into
// the program (verified in place, without unpacking it).
class RulebookBundle {
 public:
  virtual ~RulebookBundle() = default;
  // Every file of the bundle (folders excluded), "/"-separated, relative to
  // the bundle; refuses symbolic links ("symlinks are not allowed: %s").
  virtual Result<std::vector<std::string>> walk() const = 0;
  virtual Result<std::string> read(const std::string& rel) const = 0;
};
std::unique_ptr<RulebookBundle> builtinRulebookBundle();

// Finds and verifies the rulebook: the installed docs root's bundle, else the
// built-in one. `warnings` gets the one line of a refused walked-up bundle.
Result<std::shared_ptr<const RulebookCorpus>> loadRulebook(const Env& env, std::ostream& warnings);
// The same with the executable's folder given (tests).
Result<std::shared_ptr<const RulebookCorpus>> loadRulebookFrom(const Env& env, const std::string& exeDir,
                                                               std::ostream& warnings);
// The installed bundle loadRulebook would serve, verified, or null when it
// would serve the built-in one: a caller that needs the rulebook only for
// some requests asks builtinRulebookCorpus() at the first of them, so that a
// start that never needs it does not build it.
Result<std::shared_ptr<const RulebookCorpus>> loadInstalledRulebook(const Env& env, std::ostream& warnings);
Result<std::shared_ptr<const RulebookCorpus>> loadInstalledRulebookFrom(const Env& env, const std::string& exeDir,
                                                                        std::ostream& warnings);
// The built-in bundle's corpus, as the build verified it with
// loadRulebookBundle and compiled it in (generated by mcp/gen/); one per
// process.
std::shared_ptr<const RulebookCorpus> builtinRulebookCorpus();
// One bundle, all checks in order; the first fault is a RulebookLoadError.
Result<std::shared_ptr<const RulebookCorpus>> loadRulebookDir(const std::string& dir);
Result<std::shared_ptr<const RulebookCorpus>> loadRulebookBundle(const RulebookBundle& bundle);

// The individual checks (their errors are plain reasons).
Result<RulebookManifest> loadAndValidateRulebookManifest(const RulebookBundle& bundle);
Error validateRulebookBundleFiles(const RulebookBundle& bundle, const RulebookManifest& manifest);
Result<RulebookCatalog> loadAndIndexRulebookCatalog(const RulebookBundle& bundle, const RulebookManifest& manifest,
                                                    std::map<std::string, const RulebookEntry*>& byRef);
Error validateRulebookCatalogEntry(const std::vector<std::string>& tags,
                                   const std::map<std::string, const RulebookEntry*>& accepted,
                                   const RulebookEntry& entry, const RulebookManifest& manifest);
Error validateRulebookLedger(const RulebookBundle& bundle, const std::map<std::string, const RulebookEntry*>& byRef);

// Strict decoding: one JSON value, no undeclared keys, nothing after it.
Error decodeStrictJSON(std::string_view bytes, RulebookManifest& out);
Error decodeStrictJSON(std::string_view bytes, RulebookCatalog& out);
Error decodeStrictJSON(std::string_view bytes, RulebookLedger& out);

// The entry's canonical content digest (content_sha256 left out).
Result<std::string> rulebookEntryDigest(const RulebookEntry& entry);
// The entry as JSON with its sixteen keys in field order
// (missing_runtime_capability left out when empty).
json::Value rulebookEntryJSON(const RulebookEntry& entry);
// Corpus order: first listed step (none counts as 99), priority descending,
// ref ascending.
bool rulebookEntryLess(const RulebookEntry& a, const RulebookEntry& b);

}  // namespace ks::mcp
