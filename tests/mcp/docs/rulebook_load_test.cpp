/*
 * Checks how a rulebook bundle is verified and which bundle ends up being served. The first tests
 * write the built-in bundle to a temporary folder, damage it and compare the load error; after an
 * edit, remanifest() renews sizes and digests so that loading gets past the file checks to the
 * fault further in. The search tests install whole docs trees. Faulty content stops the load when
 * the root is named by a variable or lies beside the executable, but gives way to the built-in
 * corpus, with a warning, when the root was met by walking up. Comparing corpus pointers tells
 * which one was served.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <tuple>

#include "base/sha256.h"
#include "clidocs/clidocs.h"
#include "json/json.h"
#include "mcp/docs/rulebook.h"
#include "other_user.h"
#include "temp_dir.h"

namespace ks::mcp {
namespace {

namespace fs = std::filesystem;
using json::Value;

// A copy of the built-in bundle on disk, with helpers to damage it the way a
// hand-edited or tampered installation would.
class BundleFixture : public ::testing::Test {
 public:
  // Tests also call this by hand after removing the folder, to start again from an undamaged copy.
  void SetUp() override {
    for (const auto& f : clidocs::Files()) {
      std::string p(f.path);
      // The prefix is 17 characters long, so _ks-cli/rulebook/catalog.json becomes
      // rb/catalog.json. Other docs files are skipped.
      if (p.rfind("_ks-cli/rulebook/", 0) == 0) tmp_.write("rb/" + p.substr(17), std::string(f.data));
    }
  }
  std::string dir() const { return tmp_.file("rb"); }
  std::string path(const std::string& rel) const { return tmp_.file("rb/" + rel); }
  void write(const std::string& rel, const std::string& text) { tmp_.write("rb/" + rel, text); }
  std::string read(const std::string& rel) { return tmp_.read("rb/" + rel); }

  // Key order is kept, so members that fn leaves alone stay in place. Editing any file but the
  // manifest makes its manifest entry stale until remanifest() runs. A failed ASSERT here leaves
  // only this helper, not the test that called it.
  void editJSON(const std::string& rel, const std::function<void(Value&)>& fn) {
    auto v = json::parse(tmp_.read("rb/" + rel), {.keepOrder = true});
    ASSERT_TRUE(v.ok());
    fn(*v);
    auto text = json::encode(*v);
    ASSERT_TRUE(text.ok());
    tmp_.write("rb/" + rel, *text);
  }
  // The index follows the order in catalog.json, not the sorted order of a loaded corpus, and must
  // be within the list.
  void editEntry(size_t i, const std::function<void(Value&)>& fn) {
    editJSON("catalog.json", [&](Value& c) { fn(c.find("entries")->items()[i]); });
  }
  // Brings the manifest's sizes and digests up to date with the files.
  void remanifest() {
    editJSON("manifest.json", [&](Value& m) {
      // The list is rebuilt from what is on disk, so a deleted file drops out and a new one is
      // added. Entry digests inside catalog.json are not renewed; a test that needs a valid one
      // sets it itself.
      Value files = Value::record();
      long long total = 0;
      for (const auto& e : fs::recursive_directory_iterator(dir())) {
        if (e.is_directory()) continue;
        std::string rel = fs::relative(e.path(), dir()).string();
        // The manifest cannot hold its own digest, so it is left out of both the list and the
        // total.
        if (rel == "manifest.json") continue;
        std::string data = test::readFile(e.path().string());
        files.set(rel,
                  Value::record().set("sha256", sha256Hex(data)).set("bytes", static_cast<long long>(data.size())));
        total += static_cast<long long>(data.size());
      }
      m.set("files", files);
      m.set("total_bytes", total);
    });
  }
  // Success becomes the text "loaded", so one string comparison covers both outcomes.
  std::string loadError() {
    auto r = loadRulebookDir(dir());
    return r.ok() ? "loaded" : r.error().message();
  }

  test::TempDir tmp_;
};

TEST_F(BundleFixture, BuiltInBundleLoadsInCorpusOrder) {
  auto r = loadRulebookDir(dir());
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& c = **r;
  EXPECT_EQ(c.entries.size(), static_cast<size_t>(kRulebookEntryCount));
  EXPECT_EQ(c.byRef.size(), c.entries.size());
  // Each neighbouring pair must be strictly ordered, which also rules out two entries that compare
  // equal.
  for (size_t i = 1; i < c.entries.size(); i++) {
    EXPECT_TRUE(rulebookEntryLess(c.entries[i - 1], c.entries[i])) << i;
  }
  EXPECT_TRUE(c.entries.back().steps->empty());  // no steps sorts last
  // The index holds addresses of elements of entries, so that vector must not grow, move its
  // elements or be copied apart from the index once it is built.
  EXPECT_EQ(c.byRef.at(c.entries.front().ref), &c.entries.front());
  // The first entry in catalog.json is step1-schema-before-everything, so this also shows that
  // loading sorts the entries rather than keeping file order.
  EXPECT_EQ(c.entries.front().ref, "step1-one-source-per-field");

  // Verified in place, the built-in bundle gives the same corpus.
  auto mem = loadRulebookBundle(*builtinRulebookBundle());
  ASSERT_TRUE(mem.ok()) << mem.error().message();
  EXPECT_EQ((*mem)->entries.size(), c.entries.size());
  EXPECT_EQ((*mem)->entries.front().ref, c.entries.front().ref);
}

// The table compiled in at build time is, field for field, what verifying
// the built-in bundle gives, so the two cannot drift apart.
TEST(BuiltinRulebookCorpus, IsTheVerifiedBundle) {
  auto verified = loadRulebookBundle(*builtinRulebookBundle());
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  const RulebookCorpus& want = **verified;
  const RulebookCorpus& got = *builtinRulebookCorpus();

  ASSERT_EQ(got.entries.size(), want.entries.size());
  for (size_t i = 0; i < want.entries.size(); i++) {
    // Every field, lists left absent apart from empty ones, through the
    // entry's own encoding.
    EXPECT_EQ(json::encodeCompact(rulebookEntryJSON(got.entries[i])).value(),
              json::encodeCompact(rulebookEntryJSON(want.entries[i])).value());
    EXPECT_EQ(got.entries[i].content_sha256, want.entries[i].content_sha256);
    // The address must lie in this corpus's own entries; finding an equal entry elsewhere would
    // not do.
    EXPECT_EQ(got.byRef.at(got.entries[i].ref), &got.entries[i]);
  }
  EXPECT_EQ(got.byRef.size(), want.byRef.size());

  const RulebookManifest& gm = got.manifest;
  const RulebookManifest& wm = want.manifest;
  EXPECT_EQ(gm.schema_version, wm.schema_version);
  EXPECT_EQ(gm.curated_version, wm.curated_version);
  EXPECT_EQ(std::tie(gm.source.repository, gm.source.pull_request, gm.source.commit, gm.source.path),
            std::tie(wm.source.repository, wm.source.pull_request, wm.source.commit, wm.source.path));
  EXPECT_TRUE(gm.counts == wm.counts);
  ASSERT_EQ(gm.files.size(), wm.files.size());
  // Equal sizes, checked just before, together with each wanted path being present mean that both
  // maps have the same keys.
  for (const auto& [path, f] : wm.files) {
    ASSERT_TRUE(gm.files.count(path)) << path;
    EXPECT_EQ(gm.files.at(path).sha256, f.sha256) << path;
    EXPECT_EQ(gm.files.at(path).bytes, f.bytes) << path;
  }
  EXPECT_EQ(gm.total_bytes, wm.total_bytes);
  EXPECT_EQ(gm.generator_version, wm.generator_version);
  EXPECT_EQ(gm.precedence, wm.precedence);
  EXPECT_EQ(gm.derivation_rules, wm.derivation_rules);

  // One corpus per process.
  EXPECT_EQ(builtinRulebookCorpus().get(), &got);
}

TEST_F(BundleFixture, ReindentedAndReorderedCatalogueKeepsEntryDigests) {
  // Writes the first entry's members back in reverse. The file's bytes change, hence remanifest(),
  // but the entry digest is taken over a form with sorted keys and so still matches.
  editEntry(0, [](Value& e) {
    Value copy = Value::record();
    auto ms = e.members();
    for (auto it = ms.rbegin(); it != ms.rend(); ++it) copy.set(it->key, it->value);
    e = copy;
  });
  remanifest();
  EXPECT_EQ(loadError(), "loaded");
}

// The inventory compares files, so an empty folder does not count. White space after the
// manifest's value is allowed, while a second value or a letter there is refused, as the fault
// table shows. The manifest is not listed in itself, so nothing needs renewing.
TEST_F(BundleFixture, EmptySubfolderAndTrailingBlankLinesAreAccepted) {
  fs::create_directories(path("content/drafts"));
  tmp_.write("rb/manifest.json", tmp_.read("rb/manifest.json") + "\n\n  \n");
  EXPECT_EQ(loadError(), "loaded");
}

TEST_F(BundleFixture, ReadyEntryMayCarryMissingCapabilityInItsDigest) {
  RulebookCatalog c;
  ASSERT_FALSE(decodeStrictJSON(read("catalog.json"), c));
  // Entry 0 of the decoded catalogue is the one editEntry(0) changes, because decoding alone keeps
  // the file's order.
  RulebookEntry e = c.entries[0];
  e.missing_runtime_capability = "x";
  editEntry(0, [&](Value& v) { v.set("missing_runtime_capability", "x"); });
  remanifest();
  // The manifest is up to date here, so only the entry's own digest can object. It covers this
  // field once the field is set, although the status is ready.
  EXPECT_EQ(loadError(), "RulebookLoadError: entry \"step1-schema-before-everything\" content digest mismatch");
  // Digests the decoded entry with the same field added, which must give the same value as the
  // edited JSON for the load to pass.
  editEntry(0, [&](Value& v) { v.set("content_sha256", *rulebookEntryDigest(e)); });
  remanifest();
  EXPECT_EQ(loadError(), "loaded");
}

// One way to damage a fresh bundle, and the error that must follow. The name only labels a
// failure.
struct Fault {
  const char* name;
  std::function<void(BundleFixture&)> damage;
  std::string want;  // after "RulebookLoadError: "; empty: only the kind is checked
};

// Cases that end with remanifest() aim at checks behind the file sizes and digests; those that
// edit only the manifest aim at the manifest checks themselves. Each expected text therefore also
// fixes which check speaks first.
TEST_F(BundleFixture, EachFaultStopsTheLoadWithItsReason) {
  const std::string ref0 = "step1-schema-before-everything";
  std::vector<Fault> faults = {
      {"stray file", [](BundleFixture& f) { f.write("catalog.json.bak", "{}"); },
       "bundle file inventory does not match manifest"},
      {"missing topic page", [](BundleFixture& f) { fs::remove(f.path("content/builder.step4.md")); },
       "bundle file inventory does not match manifest"},
      {"topic page dropped from manifest too",
       [](BundleFixture& f) {
         // With the page gone from both disk and manifest the inventory agrees, so only the list
         // of required topics can notice the loss.
         auto& b = f;
         fs::remove(b.path("content/builder.step4.md"));
         b.remanifest();
       },
       "required topic file is not manifested: content/builder.step4.md"},
      {"blank topic page",
       [](BundleFixture& f) {
         // White space alone counts as empty. The manifest fits the blank file, so the content
         // check is the one that objects.
         auto& b = f;
         b.write("content/builder.step2.md", " \n\t\n");
         b.remanifest();
       },
       "required topic file is empty or unreadable: content/builder.step2.md"},
      {"size off by one",
       [](BundleFixture& f) {
         // The message holds the file's real size, so the exact text is checked in
         // SizeTotalAndLedgerTexts and here only the kind.
         f.editJSON("manifest.json", [](Value& m) {
           Value* b = m.find("files")->find("catalog.json")->find("bytes");
           *b = Value(static_cast<long long>(*b->asInt() + 1));
         });
       },
       ""},
      {"digest off by one digit",
       [](BundleFixture& f) {
         f.editJSON("manifest.json", [](Value& m) {
           Value* s = m.find("files")->find("catalog.json")->find("sha256");
           std::string d = s->str();
           // Always gives a different digit, '0' to '1' and anything else to '0', so the digest
           // stays well-formed hex of the same length but is wrong.
           d[0] = d[0] == '0' ? '1' : '0';
           *s = Value(d);
         });
       },
       "digest mismatch for catalog.json"},
      {"upper-case digest",
       [](BundleFixture& f) {
         f.editJSON("manifest.json", [](Value& m) {
           Value* s = m.find("files")->find("catalog.json")->find("sha256");
           std::string d = s->str();
           // The value is the same, but the comparison is by text and expects lower case.
           for (char& c : d) c = static_cast<char>(toupper(c));
           *s = Value(d);
         });
       },
       "digest mismatch for catalog.json"},
      {"total off",
       [](BundleFixture& f) {
         f.editJSON("manifest.json", [](Value& m) {
           Value* t = m.find("total_bytes");
           *t = Value(static_cast<long long>(*t->asInt() - 1));
         });
       },
       ""},
      {"member with ./",
       [](BundleFixture& f) {
         // The name is compared as written, not resolved: ./catalog.json points at a real file and
         // is still reported as missing. The next case, with .. in the name, is refused earlier as
         // an invalid member.
         f.editJSON("manifest.json", [](Value& m) {
           Value* files = m.find("files");
           Value c = *files->find("catalog.json");
           files->erase("catalog.json");
           files->set("./catalog.json", c);
         });
       },
       "manifest member is missing: ./catalog.json"},
      {"member with ..",
       [](BundleFixture& f) {
         f.editJSON("manifest.json", [](Value& m) {
           Value* files = m.find("files");
           Value c = *files->find("catalog.json");
           files->erase("catalog.json");
           files->set("content/../catalog.json", c);
         });
       },
       "invalid manifest member \"content/../catalog.json\""},
      {"duplicate ref",
       [&](BundleFixture& f) {
         auto& b = f;
         // The changed ref also makes this entry's digest stale, so the expected text shows that
         // duplicates are reported before digests.
         b.editEntry(1, [&](Value& e) { e.set("ref", ref0); });
         b.remanifest();
       },
       "duplicate catalog ref \"step1-schema-before-everything\""},
      {"unknown tag",
       [](BundleFixture& f) {
         auto& b = f;
         // The entry digest is left stale here and in the cases down to the status one. Their
         // errors show that the field checks come before the digest check.
         b.editEntry(0, [](Value& e) { e.find("tags")->push("Views"); });
         b.remanifest();
       },
       "entry \"step1-schema-before-everything\" has unknown tag \"Views\""},
      {"null in a required field",
       [](BundleFixture& f) {
         auto& b = f;
         // Decoding lets the null through, and the entry check then treats the title as empty.
         b.editEntry(0, [](Value& e) { e.set("title", nullptr); });
         b.remanifest();
       },
       "entry \"step1-schema-before-everything\" has an empty required content field"},
      {"priority 4",
       [](BundleFixture& f) {
         auto& b = f;
         b.editEntry(0, [](Value& e) { e.set("priority", 4); });
         b.remanifest();
       },
       "entry \"step1-schema-before-everything\" has invalid derived metadata"},
      {"empty tag list",
       [](BundleFixture& f) {
         auto& b = f;
         b.editEntry(0, [](Value& e) { e.set("tags", Value::array()); });
         b.remanifest();
       },
       "entry \"step1-schema-before-everything\" has invalid derived metadata"},
      {"status in capitals",
       [](BundleFixture& f) {
         auto& b = f;
         b.editEntry(0, [](Value& e) { e.set("status", "Ready"); });
         b.remanifest();
       },
       "entry \"step1-schema-before-everything\" has invalid status \"Ready\""},
      {"changed text with the catalogue re-manifested",
       [](BundleFixture& f) {
         auto& b = f;
         // The new text is valid in itself and the manifest fits it, so nothing but the entry's
         // digest can catch the change.
         b.editEntry(0, [](Value& e) { e.set("why", e.find("why")->str() + "!"); });
         b.remanifest();
       },
       "entry \"step1-schema-before-everything\" content digest mismatch"},
      {"changed text without the manifest",
       [](BundleFixture& f) { f.editEntry(0, [](Value& e) { e.set("why", e.find("why")->str() + "!"); }); }, ""},
      {"trailing JSON value",
       [](BundleFixture& f) {
         auto& b = f;
         // A second complete value is reported as trailing content, whereas the stray letter in
         // the next case is reported as an invalid character.
         b.write("manifest.json", b.read("manifest.json") + "{}");
       },
       "decode rulebook manifest: unexpected trailing JSON content"},
      {"trailing text",
       [](BundleFixture& f) {
         auto& b = f;
         b.write("manifest.json", b.read("manifest.json") + "x");
       },
       "decode rulebook manifest: invalid character 'x' looking for beginning of value"},
      {"undeclared key", [](BundleFixture& f) { f.editJSON("manifest.json", [](Value& m) { m.set("extra", 1); }); },
       "decode rulebook manifest: json: unknown field \"extra\""},
      {"undeclared key in an entry",
       [](BundleFixture& f) {
         auto& b = f;
         // Strict decoding reaches into nested objects. It fails before the entries are checked,
         // so the message names the field but not the entry.
         b.editEntry(3, [](Value& e) { e.set("note", "x"); });
         b.remanifest();
       },
       "decode catalog: json: unknown field \"note\""},
      {"unsupported version",
       [](BundleFixture& f) { f.editJSON("manifest.json", [](Value& m) { m.set("curated_version", 9); }); },
       "unsupported manifest versions schema=1 curated=9"},
      {"source pin",
       [](BundleFixture& f) {
         f.editJSON("manifest.json", [](Value& m) { m.find("source")->set("pull_request", 1); });
       },
       "unexpected source pin"},
      {"counts",
       [](BundleFixture& f) {
         f.editJSON("manifest.json", [](Value& m) { m.find("counts")->set("teaching_notes", 10); });
       },
       "manifest counts do not match the curated contract"},
      {"no precedence",
       [](BundleFixture& f) { f.editJSON("manifest.json", [](Value& m) { m.set("precedence", ""); }); },
       "manifest provenance, precedence, or derivation rules are incomplete"},
      {"ledger references an unknown entry",
       [](BundleFixture& f) {
         auto& b = f;
         b.editJSON("curation-ledger.json", [](Value& l) {
           // Each ref in a ledger record must be the ref of a catalogue entry. The catalogue
           // itself is untouched, so only the link between the two files is broken.
           Value& r = l.find("records")->items()[0];
           r.set("normalized_refs", Value::array({Value("no-such-ref")}));
         });
         b.remanifest();
       },
       "ledger record \"references/step1-data-model.md#rule-1\" references unknown entry \"no-such-ref\""},
      {"ledger duplicate coordinate",
       [](BundleFixture& f) {
         auto& b = f;
         b.editJSON("curation-ledger.json", [](Value& l) {
           auto& rs = l.find("records")->items();
           // The second record takes over the first one's coordinate, and the error names the
           // coordinate they share.
           rs[1].set("source_coordinate", rs[0].find("source_coordinate")->str());
         });
         b.remanifest();
       },
       "duplicate ledger coordinate \"references/step1-data-model.md#rule-1\""},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    // A fresh copy of the bundle for each fault.
    fs::remove_all(dir());
    // SetUp() only writes files, so without the removal above a leftover such as catalog.json.bak
    // would spoil the cases that follow.
    SetUp();
    f.damage(*this);
    std::string got = loadError();
    // Ends the whole test at the first fault that loads after all or fails with another kind of
    // error.
    ASSERT_EQ(got.rfind("RulebookLoadError: ", 0), 0u) << got;
    if (!f.want.empty()) {
      EXPECT_EQ(got, "RulebookLoadError: " + f.want);
    }
  }
}

TEST_F(BundleFixture, SizeTotalAndLedgerTexts) {
  auto size = static_cast<long long>(read("catalog.json").size());
  // For a catalogue of 1000 bytes the manifest now says 1001, and the message reads "got 1000 want
  // 1001".
  editJSON("manifest.json", [&](Value& m) { m.find("files")->find("catalog.json")->set("bytes", size + 1); });
  EXPECT_EQ(loadError(), "RulebookLoadError: size mismatch for catalog.json: got " + std::to_string(size) + " want " +
                             std::to_string(size + 1));

  fs::remove_all(dir());
  SetUp();
  editJSON("curation-ledger.json", [](Value& l) {
    Value& r = l.find("records")->items()[0];
    r.set("normalized_refs", Value::array({Value("no-such-ref")}));
  });
  remanifest();
  auto got = loadError();
  EXPECT_NE(got.find("\" references unknown entry \"no-such-ref\""), std::string::npos) << got;
}

TEST_F(BundleFixture, SymbolicLinksAreRefused) {
  std::string page = path("content/builder.step1.md");
  // The link's target has the same bytes as the page, so size and digest would fit; the load must
  // refuse the link itself. The copy lies outside rb, so it does not disturb the inventory.
  std::string copy = tmp_.write("elsewhere.md", read("content/builder.step1.md"));
  fs::remove(page);
  fs::create_symlink(copy, page);
  EXPECT_EQ(loadError(), "RulebookLoadError: symlinks are not allowed: " + page);

  fs::remove_all(dir());
  SetUp();
  // The same rule holds for the bundle folder as a whole: a link to an intact bundle is refused,
  // and the message names the link.
  fs::rename(dir(), tmp_.file("real"));
  fs::create_directory_symlink(tmp_.file("real"), dir());
  EXPECT_EQ(loadError(), "RulebookLoadError: symlinks are not allowed: " + dir());
}

// The search: an installed docs root wins; one met only by walking up from
// the working folder serves its rulebook only when it is the built-in one.
class LoadRulebookSearch : public ::testing::Test {
 protected:
  // A docs root at `at` with the built-in tree.
  void installDocs(const std::string& at) { installDocs(tmp, at); }
  // Writes the whole docs tree, not just the rulebook, since a folder is recognised as a docs root
  // by more than its rulebook.
  static void installDocs(const test::TempDir& in, const std::string& at) {
    for (const auto& f : clidocs::Files()) in.write(at + "/" + std::string(f.path), std::string(f.data));
  }
  test::TempDir tmp;
  // Not cleared between loads, so a check after a second load also sees what the first one said.
  std::ostringstream warnings;
};

TEST_F(LoadRulebookSearch, WithoutDocsRootTheBuiltInBundleServes) {
  tmp.write("work/readme", "x");
  // TMPDIR names a folder that does not exist. That it is still missing at the end shows that the
  // built-in bundle was not unpacked there.
  Env env = Env::fromMap({{"TMPDIR", tmp.file("t")}}, tmp.file("work"));
  auto r = loadRulebookFrom(env, "", warnings);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Compares addresses, not contents: the shared built-in corpus itself must be served, not an
  // equal copy.
  EXPECT_EQ(r->get(), builtinRulebookCorpus().get());
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()), "");
  EXPECT_FALSE(fs::exists(tmp.file("t")));
}

TEST_F(LoadRulebookSearch, InstalledDocsRootWithoutRulebookStops) {
  installDocs("docs");
  // The root still has its _ks-cli folder, so it is chosen, and the missing manifest is then an
  // error instead of a reason to fall back.
  fs::remove_all(tmp.file("docs/_ks-cli/rulebook"));
  Env env = Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("docs")}}, "/");
  auto r = loadRulebookFrom(env, "", warnings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "RulebookLoadError: read rulebook manifest: open " +
                                     tmp.file("docs/_ks-cli/rulebook/manifest.json") + ": no such file or directory");
}

TEST_F(LoadRulebookSearch, InstalledBundleBesideTheExecutableIsVerified) {
  installDocs("bin/docs");
  tmp.write("bin/docs/_ks-cli/rulebook/stray", "x");
  // The second argument is the executable's folder; the docs root is looked for in docs below it.
  auto r = loadRulebookFrom(Env::fromMap({}, "/"), tmp.file("bin"), warnings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "RulebookLoadError: bundle file inventory does not match manifest");
}

TEST_F(LoadRulebookSearch, WalkedUpBundleIsServedOnlyWhenItIsTheBuiltInOne) {
  installDocs("repo/docs");
  tmp.write("repo/src/x", "");
  // The search starts in repo/src and meets repo/docs one folder up.
  Env env = Env::fromMap({}, tmp.file("repo/src"));
  auto same = loadRulebookFrom(env, "", warnings);
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()), "");

  // A planted bundle: self-consistent, but not the one this build carries.
  // It must neither be served nor stop the server.
  std::string rb = tmp.file("repo/docs/_ks-cli/rulebook");
  tmp.write("repo/docs/_ks-cli/rulebook/content/builder.step1.md", "# planted\n");
  auto m = json::parse(test::readFile(rb + "/manifest.json"), {.keepOrder = true});
  std::string page = test::readFile(rb + "/content/builder.step1.md");
  // Renews only the digest and leaves the recorded size alone, which is why the named load below
  // ends in a size mismatch.
  m->find("files")->find("content/builder.step1.md")->set("sha256", sha256Hex(page));
  tmp.write("repo/docs/_ks-cli/rulebook/manifest.json", *json::encode(*m));
  auto planted = loadRulebookFrom(env, "", warnings);
  ASSERT_TRUE(planted.ok()) << planted.error().message();
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
            "ks-cli: warning: ignoring the rulebook of docs root " + tmp.file("repo/docs") +
                ": found above the working folder and not the built-in rulebook; serving the built-in "
                "rulebook\n");

  // Named by the variable, the same bundle is the user's choice and verified.
  auto named = loadRulebookFrom(Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("repo/docs")}}, "/"), "", warnings);
  ASSERT_FALSE(named.ok());
  // Only the start is compared, because the byte counts that follow depend on the built-in page.
  EXPECT_EQ(named.error().message().rfind("RulebookLoadError: size mismatch for content/builder.step1.md", 0), 0u)
      << named.error().message();
}

// A walked-up copy of the built-in manifest over content that is not its
// (a clone's edit, a line-end conversion) is set aside like any other
// rulebook that is not the built-in one; named or installed, it stops.
TEST_F(LoadRulebookSearch, WalkedUpCopyWithOtherContentIsSetAsideButNamedStops) {
  installDocs("repo/docs");
  tmp.write("repo/src/x", "");
  const std::string page = "repo/docs/_ks-cli/rulebook/content/builder.step1.md";
  const std::string original = tmp.read(page);
  // Adds two bytes and leaves the manifest as it was, so a page of 500 bytes gives "got 502 want
  // 500".
  tmp.write(page, original + "x\n");
  const std::string fault = "RulebookLoadError: size mismatch for content/builder.step1.md: got " +
                            std::to_string(original.size() + 2) + " want " + std::to_string(original.size());

  auto walked = loadRulebookFrom(Env::fromMap({}, tmp.file("repo/src")), "", warnings);
  ASSERT_TRUE(walked.ok()) << walked.error().message();
  EXPECT_EQ(walked->get(), builtinRulebookCorpus().get());
  // The manifest here is the built-in one, and the warning quotes the load fault in brackets. In
  // the planted case above, where the manifest differs too, no fault is quoted.
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
            "ks-cli: warning: ignoring the rulebook of docs root " + tmp.file("repo/docs") +
                ": found above the working folder and not the built-in rulebook (" + fault +
                "); serving the built-in rulebook\n");

  // The two ways a root counts as the user's choice. exeDir is the parent of docs, so repo stands
  // for repo/docs.
  struct Named {
    const char* how;
    Env env;
    std::string exeDir;
  };
  const Named named[] = {
      {"KS_CLI_DOCS_ROOT", Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("repo/docs")}}, "/"), ""},
      {"beside the executable", Env::fromMap({}, "/"), tmp.file("repo")},
  };
  for (const Named& n : named) {
    auto r = loadRulebookFrom(n.env, n.exeDir, warnings);
    ASSERT_FALSE(r.ok()) << n.how;
    EXPECT_EQ(r.error().message(), fault) << n.how;
  }
}

// A root named by the variable or beside the executable is the user's, but
// its rulebook is read to the agent as the platform's word too: one of its
// files another user could change (a folder of it others may write, another
// user's folder) sets the bundle aside, said, and the built-in one serves.
TEST_F(LoadRulebookSearch, ANamedRootsRulebookAnotherUserCouldChangeIsPassedOver) {
  struct Case {
    const char* name;
    // Spoils the rulebook below `rb`; the text after "ignoring <file>: ".
    std::function<std::string(const std::string& rb)> spoil;
    // The file the warning names, relative to the rulebook: the spoiled file itself, or one below
    // the spoiled folder.
    std::string file;
    bool needsRoot;
  };
  const std::vector<Case> cases = {
      {"a file others may write",
       [](const std::string& rb) {
         ::chmod((rb + "/catalog.json").c_str(), 0666);
         return std::string("writable by group or others");
       },
       "catalog.json", false},
      {"a folder others may write",
       [](const std::string& rb) {
         ::chmod((rb + "/content").c_str(), 0777);
         // Mode 0777 leaves the sticky bit off, and the message mentions that as part of the
         // reason.
         return "the folder " + rb + "/content on its path is writable by group or others and not sticky";
       },
       "content/builder.step1.md", false},
      {"another user's folder",
       [](const std::string& rb) {
         EXPECT_EQ(::chown(rb.c_str(), test::kOtherUser, test::kOtherUser), 0);
         return "the folder " + rb + " on its path is owned by user " + test::userShownAs(test::kOtherUser);
       },
       "catalog.json", true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can hand a folder to another user
    for (const bool variable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (variable ? ", KS_CLI_DOCS_ROOT" : ", beside the executable"));
      // A fresh tree for each run, since the changed modes and owners would otherwise carry over
      // to the next one.
      test::TempDir own;
      installDocs(own, "bin/docs");
      const std::string rb = own.file("bin/docs/_ks-cli/rulebook");
      const std::string why = c.spoil(rb);
      std::ostringstream said;
      auto r = variable ? loadRulebookFrom(Env::fromMap({{"KS_CLI_DOCS_ROOT", own.file("bin/docs")}}, "/"), "", said)
                        : loadRulebookFrom(Env::fromMap({}, "/"), own.file("bin"), said);
      // Unlike faulty content in a named root, which stops the load, a file that others could
      // change only sets the bundle aside.
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->get(), builtinRulebookCorpus().get());
      EXPECT_EQ(test::withoutWarningsAboutTheMachine(said.str()),
                "ks-cli: warning: ignoring " + rb + "/" + c.file + ": " + why + "\n");
      // Gives the folder back to root before the temporary tree goes out of scope. Without root no
      // owner was changed, so there is nothing to undo.
      if (::geteuid() == 0) static_cast<void>(::chown(rb.c_str(), 0, 0));
    }
  }
}

// The variable naming the docs folder itself (as the installer accepts it)
// is passed over, as any folder without `_ks-cli` is, but never in silence:
// what is served then is not what the user named, a faulty rulebook
// included.
TEST_F(LoadRulebookSearch, TheDocsFolderItselfNamedByTheVariableIsSaid) {
  installDocs("docs");
  // Makes this rulebook faulty, so the loads in the loop can succeed only if it is not the one
  // being served.
  tmp.write("docs/_ks-cli/rulebook/stray", "x");
  const std::string folder = tmp.file("docs/_ks-cli");
  // Three spellings of one folder. The warning must show the same plain path and the same hint for
  // each, with the trailing slash and the .. resolved.
  struct Case {
    std::string var, value, hint;
  } cases[] = {
      {"KS_CLI_DOCS_ROOT", folder, ": set it to " + tmp.file("docs")},
      {"KS_CLI_DOCS_ROOT", folder + "/", ": set it to " + tmp.file("docs")},
      {"KS_DESIGN_TIME_AGENT_DOCS_ROOT", folder + "/../_ks-cli", ": set it to " + tmp.file("docs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::ostringstream said;
    auto r = loadRulebookFrom(Env::fromMap({{c.var, c.value}}, "/"), "", said);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->get(), builtinRulebookCorpus().get());
    EXPECT_EQ(test::withoutWarningsAboutTheMachine(said.str()),
              "ks-cli: warning: " + c.var + " names the docs folder " + folder +
                  " itself, not a docs root that holds it as _ks-cli; passed over" + c.hint + "\n");
  }
  // Named as the root that holds it, its fault stops the server.
  std::ostringstream quiet;
  auto root = loadRulebookFrom(Env::fromMap({{"KS_CLI_DOCS_ROOT", tmp.file("docs")}}, "/"), "", quiet);
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(quiet.str()), "");
}

// Another user's root met on the way up is passed over by the planted-file
// rule, whatever its rulebook holds, and the search goes on upward.
TEST_F(LoadRulebookSearch, AnotherUsersWalkedUpRootIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  // Two roots lie on the way up from repo/src: repo/docs is met first and docs, which keeps its
  // owner, comes after it.
  installDocs("docs");
  installDocs("repo/docs");
  tmp.write("repo/src/x", "");
  tmp.write("repo/docs/_ks-cli/rulebook/content/builder.step1.md", "# planted\n");
  // Changes the owner of files directly in _ks-cli, not of the rulebook. The number must be the
  // same user as test::kOtherUser, from which the expected warning is built.
  for (const char* name : {"llms.txt", "index.html", "manifest.json"})
    ASSERT_EQ(::chown(tmp.file(std::string("repo/docs/_ks-cli/") + name).c_str(), 65534, 65534), 0);

  auto r = loadRulebookFrom(Env::fromMap({}, tmp.file("repo/src")), "", warnings);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The upper root holds the same rulebook as the built-in one but is loaded from disk, so a
  // different address shows that the search went on and did not fall back.
  EXPECT_NE(r->get(), builtinRulebookCorpus().get());  // the own root above it, verified
  EXPECT_EQ(test::withoutWarningsAboutTheMachine(warnings.str()),
            "ks-cli: warning: ignoring " + tmp.file("repo/docs/_ks-cli/llms.txt") + ": owned by user " +
                test::userShownAs(test::kOtherUser) + "\n");
}

TEST(RulebookDigest, CanonicalFormEscapesOnlyWhatJSONRequires) {
  RulebookEntry e;
  e.ref = "r";
  e.title = "a<b>&\"\\\n\t\x01 \xe2\x80\xa8 \xc3\xa9";
  // A list that is set but empty is written as [], while tags, topics and source_coordinates, left
  // unset, are written as null. Changing one into the other changes the digest.
  e.steps = std::vector<int64_t>{};
  e.derivation = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
  e.priority = 2;
  // Keys are in alphabetical order with no spaces between them, and derivation comes out as a, b
  // although it was given as b, a. Empty strings are kept, but content_sha256 and the unset
  // missing_runtime_capability do not appear at all.
  std::string want =
      "{\"derivation\":{\"a\":\"1\",\"b\":\"2\"},\"priority\":2,\"reason\":\"\",\"ref\":\"r\","
      "\"source_coordinates\":null,\"statement\":\"\",\"status\":\"\",\"steps\":[],\"stop_condition\":\"\","
      "\"tags\":null,\"title\":\"a<b>&\\\"\\\\\\n\\t\\u0001 \\u2028 \xc3\xa9\",\"topics\":null,"
      "\"verification\":\"\",\"why\":\"\"}";
  EXPECT_EQ(*rulebookEntryDigest(e), sha256Hex(want));
}

}  // namespace
}  // namespace ks::mcp
