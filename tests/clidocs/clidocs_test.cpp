/*
 * Checks the documentation tree embedded in the program: reading one asset by its path, unpacking
 * the whole tree into a folder, and the shape of the OpenAPI documents in it. ReadFile gives a
 * result that must be ok() before its text is used, whereas ExtractTo gives an Error that is true
 * on failure, so their assertions read in opposite ways. The unpacking tests each work in a
 * temporary folder of their own and compare what lands there with the entries of Files(). The
 * OpenAPI test gets its text through ReadFile and then parses it.
 */
#include "clidocs/clidocs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/sha256.h"
#include "base/strings.h"
#include "json/json.h"
#include "temp_dir.h"

namespace ks::clidocs {
namespace {

// Paths are relative, with single slashes and no dot segments or trailing slash. The last entry
// ends in a byte that is not valid UTF-8.
TEST(ClidocsRead, RefusesInvalidPaths) {
  for (std::string p : std::vector<std::string>{"", ".", "/llms.txt", "_ks-cli/", "_ks-cli//llms.txt", "_ks-cli/../x",
                                                "./x", std::string("bad\xff")}) {
    auto r = ReadFile(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error().message(), "invalid embedded docs path " + quote(p) + ": invalid argument") << p;
  }
}

// The messages name the path as asked for and then the inner one under assets/. A folder is found
// but fails at the read, while a missing name already fails at the open.
TEST(ClidocsRead, FoldersAndMissingNamesGiveTheReadText) {
  auto dir = ReadFile("_ks-cli");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message(), "read embedded docs asset \"_ks-cli\": read assets/_ks-cli: is a directory");
  auto missing = ReadFile("nope.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "read embedded docs asset \"nope.json\": open assets/nope.json: file does not exist");
}

TEST(ClidocsRead, HoldsTheDocumentedTree) {
  ASSERT_TRUE(Available());
  for (const char* p :
       {"workflow_service_openapi.json", "trace_service_openapi.json", "feedback_service_openapi.json",
        "_ks-cli/llms.txt", "_ks-cli/index.html", "_ks-cli/manifest.json", "_ks-cli/spog-recipe.md",
        "_ks-cli/rulebook/manifest.json", "_ks-cli/rulebook/catalog.json", "_ks-cli/rulebook/curation-ledger.json",
        "_ks-cli/rulebook/content/builder.step1.md", "_ks-cli/rulebook/content/testing.zero_shot.md"}) {
    auto r = ReadFile(p);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a good result.
    ASSERT_TRUE(r.ok()) << p << ": " << r.error().message();
    EXPECT_FALSE(r->empty()) << p;
  }
  auto m = ReadFile("_ks-cli/rulebook/manifest.json");
  // Ties the reported hash to the embedded bytes, so the two cannot drift apart.
  EXPECT_EQ(sha256Hex(*m), RulebookManifestSHA256());
}

// The destination must already be a folder: a missing one is not created, and a plain file in its
// place keeps its content.
TEST(ClidocsExtract, RefusesMissingOrFileDestinations) {
  test::TempDir tmp;
  auto e = ExtractTo(tmp.file("absent"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "destination root must exist: stat " + tmp.file("absent") + ": No such file or directory");
  std::string f = tmp.write("plain", "x");
  e = ExtractTo(f);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "destination root " + quote(f) + " is not a directory");
  EXPECT_EQ(tmp.read("plain"), "x");
}

TEST(ClidocsExtract, CopiesEveryFileByteForByteAndTwice) {
  test::TempDir tmp;
  tmp.write("keep.txt", "mine");
  // The second round unpacks over the files of the first, so existing files must not make it fail.
  for (int round = 0; round < 2; round++) {
    ASSERT_FALSE(ExtractTo(tmp.path())) << round;
    size_t n = 0;
    for (const auto& f : Files()) {
      n++;
      EXPECT_EQ(tmp.read(std::string(f.path)), std::string(f.data)) << f.path;
      struct stat st {};
      ASSERT_EQ(::stat(tmp.file(std::string(f.path)).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    // Keeps the loop above from passing on an empty or badly shortened list.
    EXPECT_GE(n, 18u);
  }
  struct stat st {};
  ASSERT_EQ(::stat(tmp.file("_ks-cli/rulebook/content").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(tmp.read("keep.txt"), "mine");
  // Assets are unpacked without the assets/ prefix that the read errors show.
  EXPECT_FALSE(std::filesystem::exists(tmp.file("assets")));
}

// The unpacked tree is the unpacker's to write into, whatever the umask
// takes from new folders.
TEST(ClidocsExtract, FoldersAreTheUsersWhateverTheUmask) {
  test::TempDir tmp;
  // This umask takes the owner's write bit and all the bits of group and others. A folder made
  // with 0700 would end up as 0500, and the unpacker could not create files in it, so the mode has
  // to be set apart from creation. The temporary folder is made before the change, and the old
  // umask is put back before any assertion can leave the test.
  const mode_t before = ::umask(0277);
  const Error e = ExtractTo(tmp.path());
  ::umask(before);
  ASSERT_FALSE(e) << e.message();
  for (const char* folder : {"_ks-cli", "_ks-cli/rulebook/content"}) {
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file(folder).c_str(), &st), 0) << folder;
    // The wider mask also covers the setuid, setgid and sticky bits, which must be clear.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

// The OpenAPI documents' shape is part of the docs contract: agents are told
// how many operations each service offers and which tags group them.
struct OpenAPICounts {
  const char* file;
  const char* title;
  // `paths` counts the keys under "paths" and `operations` the entries below them; the feedback
  // service has 13 operations on 7 paths.
  size_t paths, operations, schemas;
};

TEST(ClidocsOpenAPI, DocumentsHoldTheirCounts) {
  for (const auto& c : {OpenAPICounts{"workflow_service_openapi.json", "Kestrova Workflow Service", 44, 57, 116},
                        OpenAPICounts{"trace_service_openapi.json", "Kestrova Trace Service", 6, 6, 15},
                        OpenAPICounts{"feedback_service_openapi.json", "Kestrova Feedback Service", 7, 13, 36}}) {
    auto text = ReadFile(c.file);
    ASSERT_TRUE(text.ok());
    auto doc = json::parse(*text);
    ASSERT_TRUE(doc.ok()) << c.file;
    EXPECT_EQ(doc->getString("openapi"), "3.1.0");
    EXPECT_EQ(doc->find("info")->getString("title"), c.title);
    EXPECT_EQ(doc->find("servers")->size(), 1u);
    const json::Value* paths = doc->find("paths");
    ASSERT_TRUE(paths && paths->isObject());
    EXPECT_EQ(paths->size(), c.paths) << c.file;
    size_t ops = 0;
    for (const auto& p : paths->members()) {
      // Each member of a path counts as one operation, so a key shared by a whole path, such as
      // "parameters", would be counted too.
      for (const auto& m : p.value.members()) {
        ops++;
        const json::Value* sec = m.value.find("security");
        // Entries in an OpenAPI security list are alternatives. Exactly one, holding the API key
        // scheme, means the document offers no other way to call the operation.
        ASSERT_TRUE(sec && sec->size() == 1) << p.key << " " << m.key;
        EXPECT_TRUE(sec->items()[0].has("APIKeyHeader"));
      }
    }
    EXPECT_EQ(ops, c.operations) << c.file;
    EXPECT_EQ(doc->find("components")->find("schemas")->size(), c.schemas) << c.file;
    const json::Value* scheme = doc->find("components")->find("securitySchemes")->find("APIKeyHeader");
    EXPECT_EQ(scheme->getString("in"), "header");
    EXPECT_EQ(scheme->getString("name"), "X-API-Key");
  }
}

}  // namespace
}  // namespace ks::clidocs
