// Verifying a rulebook bundle. Every check runs in a fixed order and the
// first fault ends the load; the server refuses to start on any of them, so
// there is never a partial or degraded rulebook. The build runs these same
// checks on the built-in bundle (mcp/gen/rulebook_table.cpp).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <set>

#include "base/plain_text.h"
#include "base/sha256.h"
#include "base/strings.h"
#include "clidocs/clidocs.h"
#include "clidocs/layout.h"
#include "config/files.h"
#include "mcp/core/errors.h"
#include "mcp/docs/rulebook.h"
#include "mcp/docs/docs_roots.h"

namespace ks::mcp {
namespace {


// Puts any fault of the load under one error class; only the message of the reason is carried
// over.
Error loadError(const Error& reason) { return classified("RulebookLoadError", reason.message()); }

// A bundle in a folder on disk. Paths go in and out relative to that folder with "/" between the
// parts, the form in which the manifest names its members.
class DiskBundle : public RulebookBundle {
 public:
  explicit DiskBundle(std::string dir) : dir_(std::move(dir)) {}

  Result<std::vector<std::string>> walk() const override {
    std::vector<std::string> files;
    if (Error e = walkDir(dir_, "", files)) return e;
    return files;
  }

  Result<std::string> read(const std::string& rel) const override {
    std::string path = config::joinPath(dir_, rel);
    return config::readRegularFile(path, path);
  }

 private:
  // Links are never followed: a link anywhere, the bundle folder itself
  // included, is refused, so the verified bytes are the bundle's own.
  Error walkDir(const std::string& path, const std::string& rel, std::vector<std::string>& files) const {
    struct stat st {};
    // lstat reports on a link itself and not on its target; with stat the link test below would
    // never be true.
    if (::lstat(path.c_str(), &st) != 0) {
      return errorf("walk rulebook bundle: " + config::fileError("lstat", path, errno).message());
    }
    if (S_ISLNK(st.st_mode)) return errorf("symlinks are not allowed: " + path);
    // Anything that is neither a link nor a folder is listed without being opened, so a stray file
    // of any kind shows up in the inventory check.
    if (!S_ISDIR(st.st_mode)) {
      files.push_back(rel);
      return {};
    }
    DIR* d = ::opendir(path.c_str());
    if (!d) return errorf("walk rulebook bundle: " + config::fileError("open", path, errno).message());
    std::vector<std::string> names;
    while (dirent* ent = ::readdir(d)) {
      std::string n = ent->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order; sorting makes the walk meet the same first fault on each run. The
    // folder is already closed here, so nested folders don't pile up open handles.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      // path is the real place on disk and rel the name reported. From the top, where rel is
      // empty, "content" stays "content", and a file in it becomes "content/builder.step1.md".
      if (Error e = walkDir(path + "/" + n, rel.empty() ? n : rel + "/" + n, files)) return e;
    }
    return {};
  }

  std::string dir_;
};

// The bundle built into the program, verified where it lies: the same
// checks, the same texts, and no temporary folder to clean up.
class BuiltinBundle : public RulebookBundle {
 public:
  Result<std::vector<std::string>> walk() const override {
    if (!clidocs::Available()) return errorf("no embedded docs in this build");
    std::vector<std::string> files;
    // The closing slash keeps out a sibling folder whose name merely begins with the rulebook
    // path, and its length is what gets cut from each name to make it relative.
    const std::string prefix = std::string(clidocs::kRulebookPath) + "/";
    for (const auto& f : clidocs::Files()) {
      if (startsWith(f.path, prefix)) files.emplace_back(f.path.substr(prefix.size()));
    }
    return files;
  }

  Result<std::string> read(const std::string& rel) const override {
    return clidocs::ReadFile(std::string(clidocs::kRulebookPath) + "/" + rel);
  }
};

// Empty text counts as blank too, since all_of holds for an empty range. The set of characters is
// spelled out, so the locale has no say in it.
bool isBlankText(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; });
}

}  // namespace

// The closed list of tags. An entry with any other tag fails the load, and a scope with any other
// tag is refused with this list in the message, in this order.
const std::vector<std::string>& rulebookTags() {
  static const std::vector<std::string> tags{"action",   "agent",       "binding",    "classification", "data-trail",
                                             "decision", "determinism", "extraction", "intent",         "platform",
                                             "policy",   "rules",       "schema",     "silent-failure", "testing",
                                             "views",    "workflow"};
  return tags;
}

// Each of these needs a manifested, non-blank content/<topic>.md. Entries may map to further
// topics, as long as those have a manifested file as well.
const std::vector<std::string>& rulebookRequiredTopics() {
  static const std::vector<std::string> topics{"builder.step1", "builder.step2", "builder.step3", "builder.step4",
                                               "builder.step5", "builder.step6", "builder.step7", "testing.zero_shot"};
  return topics;
}

std::unique_ptr<RulebookBundle> builtinRulebookBundle() { return std::make_unique<BuiltinBundle>(); }

// Reads the manifest and holds it against the constants built into the program. A bundle with new
// counts, versions or source pin thus needs the constants changed along with it. The later checks
// take the returned manifest as their measure.
Result<RulebookManifest> loadAndValidateRulebookManifest(const RulebookBundle& bundle) {
  auto bytes = bundle.read("manifest.json");
  if (!bytes.ok()) return errorf("read rulebook manifest: " + bytes.error().message());
  RulebookManifest m;
  if (Error e = decodeStrictJSON(*bytes, m)) return errorf("decode rulebook manifest: " + e.message());
  // Tested before the other fields, so a bundle of another version is reported as that and not as
  // some later mismatch.
  if (m.schema_version != kRulebookSchemaVersion || m.curated_version != kRulebookCuratedVersion) {
    return errorf(format("unsupported manifest versions schema=%d curated=%d", {m.schema_version, m.curated_version}));
  }
  if (m.source.repository != kRulebookSourceRepository || m.source.pull_request != kRulebookSourcePullRequest ||
      m.source.commit != kRulebookSourceCommit) {
    return errorf("unexpected source pin");
  }
  if (m.generator_version.empty() || m.precedence.empty() || m.derivation_rules.empty()) {
    return errorf("manifest provenance, precedence, or derivation rules are incomplete");
  }
  // From here on m.counts equals the built-in counts, so the catalogue check against the one and
  // the ledger check against the other use the same numbers.
  if (!(m.counts == kRulebookCuratedCounts)) return errorf("manifest counts do not match the curated contract");
  return m;
}

// Proves that the bundle holds exactly the manifested files plus the manifest, each with the
// recorded size and digest. The catalogue and the ledger are not named here: if the manifest omits
// one, either the count fails because the file is present or its later read fails because it is
// not.
Error validateRulebookBundleFiles(const RulebookBundle& bundle, const RulebookManifest& m) {
  auto walked = bundle.walk();
  if (!walked.ok()) return walked.error();
  std::set<std::string> recorded(walked->begin(), walked->end());
  // The count alone is not enough. With manifest.json, a and b in the bundle and a and c in the
  // manifest, 3 equals 2 + 1 and this passes; the loop below then finds c missing. Both tests
  // together make the two lists equal.
  if (!recorded.count("manifest.json") || recorded.size() != m.files.size() + 1) {
    return errorf("bundle file inventory does not match manifest");
  }
  int64_t total = 0;
  for (const auto& [member, want] : m.files) {
    // The manifest can't list itself, as it would have to hold its own digest. The test for two
    // dots is on the whole name, so "a..b.md" is refused as well as a step to a parent folder.
    if (member == "manifest.json" || startsWith(member, "/") || contains(member, "..")) {
      return errorf(format("invalid manifest member %s", {excerpt(member)}));
    }
    if (!recorded.count(member)) return errorf("manifest member is missing: " + excerpt(member, Excerpt::Bare));
    auto bytes = bundle.read(member);
    if (!bytes.ok()) return errorf("read " + member + ": " + bytes.error().message());
    auto size = static_cast<int64_t>(bytes->size());
    // The size goes first because its message can say how far off the file is, which a digest
    // mismatch can't.
    if (size != want.bytes) {
      return errorf(format("size mismatch for %s: got %d want %d", {member, size, want.bytes}));
    }
    if (sha256Hex(*bytes) != want.sha256) return errorf("digest mismatch for " + member);
    total += size;
  }
  // The total covers the listed members only; the bytes of manifest.json itself are not in it.
  if (total != m.total_bytes) {
    return errorf(format("total byte size mismatch: got %d want %d", {total, m.total_bytes}));
  }
  for (const auto& topic : rulebookRequiredTopics()) {
    std::string path = "content/" + topic + ".md";
    if (!m.files.count(path)) return errorf("required topic file is not manifested: " + path);
    auto text = bundle.read(path);
    if (!text.ok() || isBlankText(*text)) return errorf("required topic file is empty or unreadable: " + path);
  }
  return {};
}

// Checks one entry against its own fields, the manifest and the entries accepted before it. The
// order matters: the lists are proved present and non-empty before the loops below, and the
// caller's front(), dereference them.
Error validateRulebookCatalogEntry(const std::vector<std::string>& tags,
                                   const std::map<std::string, const RulebookEntry*>& accepted, const RulebookEntry& e,
                                   const RulebookManifest& m) {
  for (const std::string* f : {&e.ref, &e.title, &e.statement, &e.why, &e.reason, &e.verification, &e.stop_condition}) {
    if (f->empty()) return errorf(format("entry %s has an empty required content field", {excerpt(e.ref)}));
  }
  // accepted holds only earlier entries, so of two entries with one ref the second is reported.
  if (accepted.count(e.ref)) return errorf(format("duplicate catalog ref %s", {excerpt(e.ref)}));
  auto nonEmpty = [](const auto& l) { return l && !l->empty(); };
  // Steps are not asked for here: an entry may have none, and then sorts behind those that do.
  if (e.priority < 1 || e.priority > 3 || !nonEmpty(e.topics) || !nonEmpty(e.tags) || !nonEmpty(e.source_coordinates) ||
      !nonEmpty(e.derivation)) {
    return errorf(format("entry %s has invalid derived metadata", {excerpt(e.ref)}));
  }
  if (e.status != "ready" && e.status != "design-only") {
    return errorf(format("entry %s has invalid status %s", {excerpt(e.ref), excerpt(e.status)}));
  }
  // The rule goes one way: a ready entry that names a capability still passes.
  if (e.status == "design-only" && e.missing_runtime_capability.empty()) {
    return errorf(format("design-only entry %s lacks missing_runtime_capability", {excerpt(e.ref)}));
  }
  for (const auto& t : *e.tags) {
    if (std::find(tags.begin(), tags.end(), t) == tags.end()) {
      return errorf(format("entry %s has unknown tag %s", {excerpt(e.ref), excerpt(t)}));
    }
  }
  for (const auto& t : *e.topics) {
    if (!m.files.count("content/" + t + ".md")) {
      return errorf(format("entry %s maps to unmanifested topic %s", {excerpt(e.ref), excerpt(t)}));
    }
  }
  // The digest is taken from the decoded entry, not from the bytes of the catalogue, so layout and
  // key order don't matter but any changed value does.
  auto digest = rulebookEntryDigest(e);
  if (!digest.ok() || *digest != e.content_sha256)
    return errorf(format("entry %s content digest mismatch", {excerpt(e.ref)}));
  auto compact = json::encodeCompact(rulebookEntryJSON(e));
  if (!compact.ok()) return compact.error();
  // Measured on the compact encoding with content_sha256 included, the same value readTopic
  // returns as "entry". An entry of exactly the limit passes.
  if (compact->size() > kRulebookFullEntryLimit) {
    return errorf(format("entry %s exceeds the %d-byte full-entry limit", {excerpt(e.ref), kRulebookFullEntryLimit}));
  }
  return {};
}

// Decodes the catalogue, validates its entries in file order and fills byRef as it goes. On a
// fault byRef may hold pointers into the catalogue that ends with this call, so it must not be
// used then.
Result<RulebookCatalog> loadAndIndexRulebookCatalog(const RulebookBundle& bundle, const RulebookManifest& m,
                                                    std::map<std::string, const RulebookEntry*>& byRef) {
  auto bytes = bundle.read("catalog.json");
  if (!bytes.ok()) return errorf("read catalog: " + bytes.error().message());
  RulebookCatalog c;
  if (Error e = decodeStrictJSON(*bytes, c)) return errorf("decode catalog: " + e.message());
  if (c.schema_version != kRulebookSchemaVersion || c.curated_version != m.curated_version ||
      static_cast<int64_t>(c.entries.size()) != kRulebookEntryCount) {
    return errorf("catalog version or entry count mismatch");
  }
  // The index points into the catalogue's own entries, which do not move
  // once decoded.
  int64_t designOnly = 0, threadDerived = 0;
  byRef.clear();
  for (const auto& e : c.entries) {
    // Must come before the insertion below, or each entry would be found as its own duplicate.
    if (Error err = validateRulebookCatalogEntry(rulebookTags(), byRef, e, m)) return err;
    if (e.status == "design-only") designOnly++;
    if (startsWith(e.source_coordinates->front(), "thread-control:")) threadDerived++;
    byRef[e.ref] = &e;
  }
  if (designOnly != m.counts.design_only_entries || threadDerived != m.counts.thread_derived_entries) {
    return errorf("catalog status or thread-derived counts do not match manifest");
  }
  return c;
}

// Checks that the ledger accounts for each source coordinate once and names only refs the
// catalogue has. It needs byRef for its keys alone, and nothing of the ledger is kept in the
// corpus.
Error validateRulebookLedger(const RulebookBundle& bundle, const std::map<std::string, const RulebookEntry*>& byRef) {
  auto bytes = bundle.read("curation-ledger.json");
  if (!bytes.ok()) return errorf("read curation ledger: " + bytes.error().message());
  RulebookLedger l;
  if (Error e = decodeStrictJSON(*bytes, l)) return errorf("decode curation ledger: " + e.message());
  if (l.schema_version != kRulebookSchemaVersion || l.source_commit != kRulebookSourceCommit ||
      static_cast<int64_t>(l.records.size()) != kRulebookLedgerRecordCount) {
    return errorf("curation ledger version, source pin, or count mismatch");
  }
  std::set<std::string> seen;
  int64_t durable = 0, durableExcluded = 0, teaching = 0, teachingMerged = 0, teachingExcluded = 0;
  for (const auto& r : l.records) {
    if (r.source_commit != kRulebookSourceCommit || r.source_coordinate.empty() || r.reason.empty()) {
      return errorf("curation ledger contains an incomplete record");
    }
    // Coordinates are unique over the whole ledger, so a durable rule and a teaching note can't
    // share one.
    if (!seen.insert(r.source_coordinate).second) {
      return errorf(format("duplicate ledger coordinate %s", {excerpt(r.source_coordinate)}));
    }
    if (r.source_type != "durable-rule" && r.source_type != "teaching-note") {
      return errorf(format("unknown ledger source type %s", {excerpt(r.source_type)}));
    }
    if (r.disposition != "retain" && r.disposition != "merge" && r.disposition != "exclude") {
      return errorf(format("unknown ledger disposition %s", {excerpt(r.disposition)}));
    }
    // This test and the next tie refs to disposition: an excluded record has none, a retained or
    // merged one has at least one.
    if (r.disposition == "exclude" && !r.normalized_refs.empty()) {
      return errorf(format("excluded ledger record %s has normalized refs", {excerpt(r.source_coordinate)}));
    }
    if (r.disposition != "exclude" && r.normalized_refs.empty()) {
      return errorf(format("retained ledger record %s lacks normalized refs", {excerpt(r.source_coordinate)}));
    }
    for (const auto& ref : r.normalized_refs) {
      if (!byRef.count(ref)) {
        return errorf(
            format("ledger record %s references unknown entry %s", {excerpt(r.source_coordinate), excerpt(ref)}));
      }
    }
    bool isDurable = r.source_type == "durable-rule";
    (isDurable ? durable : teaching)++;
    // Retained and merged durable rules are not told apart in the counts. For teaching notes the
    // retained number is fixed by the rest: total less merged less excluded.
    if (isDurable && r.disposition == "exclude") durableExcluded++;
    if (!isDurable && r.disposition == "merge") teachingMerged++;
    if (!isDurable && r.disposition == "exclude") teachingExcluded++;
  }
  const auto& want = kRulebookCuratedCounts;
  if (durable != want.durable_rules || teaching != want.teaching_notes || durableExcluded != want.durable_excluded ||
      teachingMerged != want.teaching_merged || teachingExcluded != want.teaching_excluded) {
    return errorf("curation ledger counts do not match the design");
  }
  return {};
}

// Runs the whole load. The manifest comes first because the other steps measure against it, and
// the files are verified before the catalogue and ledger are decoded. A corpus is built only after
// the last check has passed.
Result<std::shared_ptr<const RulebookCorpus>> loadRulebookBundle(const RulebookBundle& bundle) {
  auto manifest = loadAndValidateRulebookManifest(bundle);
  if (!manifest.ok()) return loadError(manifest.error());
  if (Error e = validateRulebookBundleFiles(bundle, *manifest)) return loadError(e);
  std::map<std::string, const RulebookEntry*> byRef;
  auto catalog = loadAndIndexRulebookCatalog(bundle, *manifest, byRef);
  if (!catalog.ok()) return loadError(catalog.error());
  // Result<> moved the catalogue; index it again where it now lies.
  byRef.clear();
  for (const auto& e : catalog->entries) byRef[e.ref] = &e;
  if (Error e = validateRulebookLedger(bundle, byRef)) return loadError(e);

  auto corpus = std::make_shared<RulebookCorpus>();
  corpus->manifest = std::move(*manifest);
  corpus->entries = std::move(catalog->entries);
  // Sorting moves entries within the vector, so the index has to be built after it; pointers taken
  // earlier would end up at other entries.
  std::sort(corpus->entries.begin(), corpus->entries.end(), rulebookEntryLess);
  // The index points into the corpus's own entries. Those must not be changed or reordered
  // afterwards, and a copied corpus would have an index that still points into the first one.
  for (const auto& e : corpus->entries) corpus->byRef[e.ref] = &e;
  return std::shared_ptr<const RulebookCorpus>(std::move(corpus));
}

Result<std::shared_ptr<const RulebookCorpus>> loadRulebookDir(const std::string& dir) {
  return loadRulebookBundle(DiskBundle(dir));
}

}  // namespace ks::mcp
