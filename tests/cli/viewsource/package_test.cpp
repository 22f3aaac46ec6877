// The view-source archive: what goes in, in which order and form, read back
// with GNU tar and Python's tarfile; byte-identical output whatever the file
// times, modes, owners, umask or creation order; and the trees it refuses.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/env.h"
#include "base/sha256.h"
#include "base/subprocess.h"
#include "cli/viewsource/package.h"
#include "config/profile.h"
#include "config/secret_files.h"
#include "python.h"
#include "temp_dir.h"

namespace ks::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = R"({"name":"v","devDependencies":{"@kestrova-ai/view-sdk":"0.1.0"}})";

// Runs a program and gives its standard output; fails the test on a non-zero exit.
std::string run(const std::string& program, std::vector<std::string> args, const std::string& cwd = "/") {
  Env env = Env::fromMap({{"PATH", "/usr/local/bin:/usr/bin:/bin"}}, cwd);
  auto r = RunProgram(Invocation{program, std::move(args), "", true, true}, env);
  EXPECT_TRUE(r.ok()) << program;
  if (!r) return "";
  EXPECT_EQ(r->exitCode, 0) << program << ": " << r->stderrText;
  return r->stdoutText;
}

// name, type, mode, uid, gid, uname, gname, mtime and size of every member,
// one line each, as Python's tarfile reads them.
std::string tarfileListing(const std::string& archive) {
  return run(test::python(), {"-c",
                              "import sys, tarfile\n"
                              "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
                              "  for m in t:\n"
                              "    print('%s|%s|%o|%d|%d|%s|%s|%d|%d' % (m.name, m.type.decode(), m.mode, m.uid, m.gid,"
                              " m.uname, m.gname, m.mtime, m.size))\n",
                              archive});
}

// A chain of `depth` folders named "d" under `top`, with a file "b" beside
// the "d" of each level in `withFile`, built one level at a time through
// descriptors: its paths are far longer than a path may be. The destructor
// cuts it into short chains the temporary folder can remove.
class DeepChain {
 public:
  DeepChain(std::string top, int depth, std::vector<int> withFile = {}) : top_(std::move(top)), depth_(depth) {
    fs::create_directories(top_);
    int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < depth; ++level) {
      if (std::find(withFile.begin(), withFile.end(), level) != withFile.end()) {
        int file = ::openat(fd, "b", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(file, 0);
        EXPECT_EQ(::write(file, "b", 1), 1);
        ::close(file);
      }
      EXPECT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    EXPECT_GE(fd, 0);
    leaf_ = fd;
  }
  ~DeepChain() {
    ::close(leaf_);
    int top = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = ::openat(top, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1, cut = 0; fd >= 0 && level < depth_; ++level) {
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (level % 100 == 0) ::renameat(fd, "d", top, ("cut" + std::to_string(cut++)).c_str());
      ::close(fd);
      fd = next;
    }
    ::close(fd);
    ::close(top);
  }
  // The descriptor of the deepest folder.
  int leaf() const { return leaf_; }
  std::string rel(int levels) const {
    std::string r;
    for (int i = 0; i < levels; ++i) r += i ? "/d" : "d";
    return r;
  }

 private:
  std::string top_;
  int depth_;
  int leaf_ = -1;
};

// Runs `f` on a thread whose stack is far smaller than a walk that recursed
// once per folder would need for the trees below.
void onSmallStack(std::function<void()> f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t t;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, &f), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

class Packing : public ::testing::Test {
 public:
  std::string root() const { return dir.file("proj"); }
  std::string put(const std::string& rel, const std::string& content) { return dir.write("proj/" + rel, content); }
  Result<cli::ViewSourceDigest> pack(const std::string& archive = "") {
    return cli::packageViewSource("proj", archive.empty() ? "out/src.tar.gz" : archive, dir.path(), {});
  }
  std::string archive() const { return dir.file("out/src.tar.gz"); }
  TempDir dir;
};

TEST_F(Packing, EntriesInByteOrderWithFixedHeaders) {
  put("package.json", kManifest);
  put("package-lock.json", "{}");
  put("a-b", "dash");
  put("a/b", "slash");
  put("src/mfe.js", "export {};\n");
  fs::create_directories(root() + "/empty");
  auto d = pack();
  ASSERT_TRUE(d.ok()) << d.error().message();

  EXPECT_EQ(tarfileListing(archive()),
            "a|5|755|0|0|||0|0\n"
            "a-b|0|644|0|0|||0|4\n"
            "a/b|0|644|0|0|||0|5\n"
            "empty|5|755|0|0|||0|0\n"
            "package-lock.json|0|644|0|0|||0|2\n"
            "package.json|0|644|0|0|||0|" +
                std::to_string(std::string(kManifest).size()) +
                "\n"
                "src|5|755|0|0|||0|0\n"
                "src/mfe.js|0|644|0|0|||0|11\n");
  // GNU tar agrees, and the content comes back whole.
  EXPECT_EQ(run("tar", {"-xOzf", archive(), "a/b"}), "slash");
  EXPECT_EQ(run("tar", {"-tzf", archive()}), "a\na-b\na/b\nempty\npackage-lock.json\npackage.json\nsrc\nsrc/mfe.js\n");

  // The digest and size are those of the file's bytes.
  const std::string bytes = readFile(archive());
  EXPECT_EQ(d->sha256, sha256Hex(bytes));
  EXPECT_EQ(d->size, static_cast<int64_t>(bytes.size()));
  auto again = cli::fileSHA256AndSize(archive());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->sha256, d->sha256);
  EXPECT_EQ(again->size, d->size);

  // gzip header: no name, comment or extra field, time 0, OS 255.
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
}

TEST_F(Packing, SameTreeSameBytesWhateverTimesModesOwnersAndOrder) {
  // Tree one, created in one order with one umask.
  const std::vector<std::pair<std::string, std::string>> files = {{"package.json", kManifest},
                                                                  {"src/a.js", "a"},
                                                                  {"src/b/c.css", "c"},
                                                                  {"z.txt", std::string(100000, 'z')}};
  mode_t old = ::umask(022);
  for (const auto& [rel, content] : files) put(rel, content);
  ::umask(077);
  // Tree two, the same content created in the opposite order, other modes.
  for (auto it = files.rbegin(); it != files.rend(); ++it) dir.write("twin/" + it->first, it->second);
  ::umask(old);
  ::chmod(dir.file("twin/z.txt").c_str(), 0700);
  ::chmod(dir.file("twin/src").c_str(), 0711);
  struct timespec times[2] = {{12345, 0}, {12345, 0}};
  ::utimensat(AT_FDCWD, dir.file("twin/src/a.js").c_str(), times, 0);
  ::utimensat(AT_FDCWD, dir.file("twin/src").c_str(), times, 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.file("twin/src/a.js").c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chown(dir.file("twin/src").c_str(), 4242, 4343), 0);
  }

  auto one = cli::packageViewSource("proj", "one.tar.gz", dir.path(), {});
  auto two = cli::packageViewSource("twin", "two.tar.gz", dir.path(), {});
  ASSERT_TRUE(one.ok()) << one.error().message();
  ASSERT_TRUE(two.ok()) << two.error().message();
  EXPECT_EQ(readFile(dir.file("one.tar.gz")), readFile(dir.file("two.tar.gz")));
  EXPECT_EQ(one->sha256, two->sha256);
  // Packing again over the existing archive gives the same bytes again.
  auto three = cli::packageViewSource("proj", "one.tar.gz", dir.path(), {});
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->sha256, one->sha256);
}

TEST_F(Packing, LongAndNonASCIINamesReadBackWithBothReaders) {
  put("package.json", kManifest);
  const std::string fits(100, 'n');                                                 // exactly the name field
  const std::string split = std::string(120, 'p') + "/" + std::string(90, 'q');     // prefix + name
  const std::string paxLong = std::string(200, 'd') + "/" + std::string(150, 'f');  // needs an extended header
  const std::string unicode = "src/h\xc3\xa9llo-\xe2\x9c\x93.txt";
  for (const std::string& rel : {fits, split, paxLong, unicode}) put(rel, rel);
  auto d = pack();
  ASSERT_TRUE(d.ok()) << d.error().message();

  const std::string names = run(test::python(), {"-c",
                                                 "import sys, tarfile\n"
                                                 "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
                                                 "  for m in t:\n"
                                                 "    if m.isfile(): print(m.name)\n",
                                                 archive()});
  EXPECT_EQ(names, paxLong + "\n" + fits + "\npackage.json\n" + split + "\n" + unicode + "\n");
  EXPECT_EQ(run("tar", {"--quoting-style=literal", "-tzf", archive()}),
            std::string(200, 'd') + "\n" + paxLong + "\n" + fits + "\npackage.json\n" + std::string(120, 'p') + "\n" +
                split + "\nsrc\n" + unicode + "\n");
  for (const std::string& rel : {split, paxLong, unicode}) EXPECT_EQ(run("tar", {"-xOzf", archive(), rel}), rel);
}

TEST_F(Packing, LeavesOutIgnoredAndForbiddenDirectories) {
  put("package.json", kManifest);
  for (const char* rel : {".npmrc", "src/.npmrc", ".npmrc-dir/.npmrc/secret", "node_modules/x/index.js",
                          "dist/bundle.js", "build/x", "out/x", ".git/HEAD", "src/node_modules/y", ".env-dir/.envrc/z"})
    put(rel, "x");
  // `.npmrc-dir` is not the ignored name; only its `.npmrc` child is left
  // out. A directory whose name begins with ".env" goes silently.
  auto d = pack();
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(run("tar", {"-tzf", archive()}), ".npmrc-dir\npackage.json\nsrc\n");
}

// The repository profile file holds a base URL and a token: like the
// registry's `.npmrc` it never reaches an archive, wherever it lies.
TEST_F(Packing, LeavesOutTheRepositoryProfileFileSilently) {
  put("package.json", kManifest);
  put(".kestrova.json", R"({"base_url":"https://platform.example","token":"secret-token"})");
  put("src/.kestrova.json", "{}");
  put("src/app.js", "x");
  put("src/.kestrova.json.bak", "kept");
  auto d = pack();
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(run("tar", {"-tzf", archive()}), "package.json\nsrc\nsrc/.kestrova.json.bak\nsrc/app.js\n");
}

// Everything an MCP upload refuses as credentials stays out of an archive
// too, whatever its case, and each one is named; the two every project has
// stay silent.
TEST_F(Packing, LeavesOutCredentialFilesAndNamesThem) {
  put("package.json", kManifest);
  for (const char* rel : {".netrc", ".git-credentials", "keys/id_rsa", "tls/site.PEM", "tls/site.key", ".KESTROVA.JSON",
                          ".NpmRc", ".ssh/config", "src/.kestrova-a1B2c3.tmp", "krb5cc_1000", ".aws/credentials"})
    put(rel, "secret");
  put("src/app.js", "x");
  auto d = pack();
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(run("tar", {"-tzf", archive()}), "keys\npackage.json\nsrc\nsrc/app.js\ntls\n");
  EXPECT_EQ(d->leftOut,
            (std::vector<std::string>{".aws", ".git-credentials", ".netrc", ".ssh", "keys/id_rsa", "krb5cc_1000",
                                      "src/.kestrova-a1B2c3.tmp", "tls/site.PEM", "tls/site.key"}));
  std::ostringstream warnings;
  cli::writeLeftOutWarnings(warnings, {"keys/id_rsa", "a\x1b]52;c;x\x07"});
  EXPECT_EQ(warnings.str(),
            "warning: left out keys/id_rsa (named like a credential file)\n"
            "warning: left out a\\x1b]52;c;x\\x07 (named like a credential file)\n");
}

// The files the coding agents and other tools keep in a home folder are
// known by their trailing components, also where they begin above the root,
// however the root was reached.
TEST_F(Packing, LeavesOutTheHomeFoldersCredentialFiles) {
  put("package.json", kManifest);
  for (const char* rel :
       {".codex/auth.json", ".CLAUDE/.credentials.json", ".local/share/opencode/auth.json", ".config/git/credentials",
        ".bash_history", ".ZSH_HISTORY", ".histfile", ".local/share/fish/fish_history", "krb5cc"})
    put(rel, "token");
  put(".codex/config.toml", "kept");
  auto d = pack();
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->leftOut,
            (std::vector<std::string>{".CLAUDE/.credentials.json", ".ZSH_HISTORY", ".bash_history", ".codex/auth.json",
                                      ".config/git/credentials", ".histfile", ".local/share/fish/fish_history",
                                      ".local/share/opencode/auth.json", "krb5cc"}));

  dir.write(".config/package.json", kManifest);
  dir.write(".config/gh/hosts.yml", "token");
  ASSERT_EQ(::symlink(".config", dir.file("cfg").c_str()), 0);
  for (const char* root : {".config", "cfg"}) {
    auto c = cli::packageViewSource(root, "cfg.tar.gz", dir.path(), {});
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_EQ(c->leftOut, std::vector<std::string>{"gh/hosts.yml"}) << root;
  }
}

// Where the tools' own variables put the home folder's credential files
// (a relative value taken from the working folder), those files and every
// hard link to them are left out and named.
TEST_F(Packing, LeavesOutTheCredentialFilesTheToolsVariablesPlace) {
  put("package.json", kManifest);
  struct Case {
    std::string variable, value, rel;
  };
  const Case cases[] = {
      {"CODEX_HOME", "proj/cx", "cx/auth.json"},
      {"CLAUDE_CONFIG_DIR", root() + "/cl", "cl/.credentials.json"},
      {"XDG_CONFIG_HOME", "proj/xdg", "xdg/gh/hosts.yml"},
      {"XDG_CONFIG_HOME", "./proj/xdg/", "xdg/git/credentials"},
      {"XDG_DATA_HOME", "proj/d", "d/opencode/auth.json"},
      {"GH_CONFIG_DIR", "proj/g", "g/hosts.yml"},
  };
  const std::string twin = dir.file("proj/notes.txt");
  for (const Case& c : cases) {
    const std::string f = put(c.rel, "token");
    ::unlink(twin.c_str());
    ASSERT_EQ(::link(f.c_str(), twin.c_str()), 0);
    const Env env = Env::fromMap({{"HOME", dir.path()}, {c.variable, c.value}}, dir.path());
    auto store = config::Store::StoreFromEnv(env);
    ASSERT_TRUE(store.ok());
    auto d = cli::packageViewSource("proj", "out/src.tar.gz", dir.path(), config::WithheldFiles(*store));
    ASSERT_TRUE(d.ok()) << d.error().message();
    std::vector<std::string> expected{c.rel, "notes.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(d->leftOut, expected) << c.variable << "=" << c.value;
    EXPECT_EQ(run("tar", {"-tzf", archive()}).find("notes.txt"), std::string::npos) << c.variable;
    ::unlink(f.c_str());
  }
}

// The profile in use holds a token whatever it is called: the file KS_CONFIG
// names inside the tree and a hard link to it are left out and named, and
// the archive is what the tree without them gives, byte for byte.
TEST_F(Packing, LeavesOutTheProfileInUseUnderAnyName) {
  put("package.json", kManifest);
  put("src/app.js", "x");
  const std::string profile = put("kestrova-ci.json", R"({"token":"secret"})");
  ASSERT_EQ(::link(profile.c_str(), dir.file("proj/src/notes.json").c_str()), 0);
  const Env env = Env::fromMap({{"HOME", dir.path()}, {"KS_CONFIG", "proj/kestrova-ci.json"}}, dir.path());
  auto store = config::Store::StoreFromEnv(env);
  ASSERT_TRUE(store.ok());
  auto d = cli::packageViewSource("proj", "out/src.tar.gz", dir.path(), config::WithheldFiles(*store));
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->profileLeftOut, (std::vector<std::string>{"kestrova-ci.json", "src/notes.json"}));
  EXPECT_TRUE(d->leftOut.empty());
  EXPECT_EQ(run("tar", {"-tzf", archive()}), "package.json\nsrc\nsrc/app.js\n");

  ASSERT_EQ(::unlink(profile.c_str()), 0);
  ASSERT_EQ(::unlink(dir.file("proj/src/notes.json").c_str()), 0);
  auto without = cli::packageViewSource("proj", "out/without.tar.gz", dir.path(), {});
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(d->sha256, without->sha256);

  std::ostringstream warnings;
  cli::writeLeftOutWarnings(warnings, {"keys/id_rsa"}, {"src/notes.json", "a\x1b]52;c;x\x07"});
  EXPECT_EQ(warnings.str(),
            "warning: left out keys/id_rsa (named like a credential file)\n"
            "warning: left out src/notes.json (the profile file in use; it holds a token)\n"
            "warning: left out a\\x1b]52;c;x\\x07 (the profile file in use; it holds a token)\n");
}

// Every other profile of the user's holds a token too: with --profile dev in
// use, a hard link to prod.json and one to the legacy file are left out and
// named with the file they are.
TEST_F(Packing, LeavesOutEveryProfileOfTheUsers) {
  put("package.json", kManifest);
  const std::string prod = dir.write(".kestrova/ks/profiles/prod.json", R"({"token":"prod"})");
  const std::string legacy = dir.write(".kestrova/ks/config.json", R"({"token":"old"})");
  ASSERT_EQ(::link(prod.c_str(), dir.file("proj/prod-copy.json").c_str()), 0);
  ASSERT_EQ(::link(legacy.c_str(), dir.file("proj/legacy.json").c_str()), 0);
  const Env env = Env::fromMap({{"HOME", dir.path()}}, dir.path());
  auto store = config::Store::NewStore("dev", env);
  ASSERT_TRUE(store.ok());
  auto d = cli::packageViewSource("proj", "out/src.tar.gz", dir.path(), config::WithheldFiles(*store));
  ASSERT_TRUE(d.ok()) << d.error().message();
  using Named = std::pair<std::string, std::string>;
  EXPECT_EQ(d->profilesLeftOut, (std::vector<Named>{{"legacy.json", "~/.kestrova/ks/config.json"},
                                                    {"prod-copy.json", "~/.kestrova/ks/profiles/prod.json"}}));
  EXPECT_EQ(run("tar", {"-tzf", archive()}), "package.json\n");
  std::ostringstream warnings;
  cli::writeLeftOutWarnings(warnings, d->leftOut, d->profileLeftOut, d->profilesLeftOut);
  EXPECT_EQ(warnings.str(),
            "warning: left out legacy.json (the profile file ~/.kestrova/ks/config.json; it holds a token)\n"
            "warning: left out prod-copy.json (the profile file ~/.kestrova/ks/profiles/prod.json; it holds a "
            "token)\n");
}

TEST_F(Packing, RefusesForbiddenFilesSymlinksAndSpecialFiles) {
  struct Case {
    std::function<void(Packing&)> make;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](Packing& p) { p.put(".env", "S=1"); }, "source contains forbidden path .env (.env)"},
      {[](Packing& p) { p.put("src/.env.production", "S=1"); },
       "source contains forbidden path src/.env.production (.env.production)"},
      {[](Packing& p) { p.put("src/.envrc", "x"); }, "source contains forbidden path src/.envrc (.envrc)"},
      {[](Packing& p) { p.put("src/dist", "x"); }, "source contains forbidden path src/dist (dist)"},
      {[](Packing& p) { p.put(".git", "gitdir: x"); }, "source contains forbidden path .git (.git)"},
      {[](Packing& p) { fs::create_symlink("package.json", p.root() + "/inside"); }, "source contains symlink inside"},
      {[](Packing& p) {
         fs::create_directories(p.root() + "/src");
         fs::create_directory_symlink("/etc", p.root() + "/src/etc");
       },
       "source contains symlink src/etc"},
      {[](Packing& p) { ASSERT_EQ(::mkfifo((p.root() + "/pipe").c_str(), 0644), 0); },
       "source contains unsupported file type pipe"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    fs::remove_all(root());
    put("package.json", kManifest);
    cases[i].make(*this);
    auto d = pack();
    ASSERT_FALSE(d.ok()) << i;
    EXPECT_EQ(d.error().message(), cases[i].error) << i;
    // Nothing is created before the tree has passed.
    EXPECT_FALSE(fs::exists(archive())) << i;
  }
  if (::geteuid() == 0) {
    fs::remove_all(root());
    put("package.json", kManifest);
    ASSERT_EQ(::mknod((root() + "/null").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
    auto d = pack();
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message(), "source contains unsupported file type null");
  }
}

// Thousands of nested folders: walked with a stack of its own and a bounded
// number of open folders, each folder's names in byte order, files after a
// deep sub-tree found when the walk comes back up.
TEST_F(Packing, DeepTreesAreWalkedWithoutTheCallStack) {
  put("package.json", kManifest);
  constexpr int kDepth = 2000;
  DeepChain chain(root(), kDepth, {0, 1, 50, 1000, kDepth - 1});
  Result<cli::ViewSourceDigest> d = errorf("not run");
  onSmallStack([&] { d = pack(); });
  ASSERT_TRUE(d.ok()) << d.error().message();

  // The archive holds every entry in byte order: the files beside a deep
  // sub-tree were found when the walk came back up.
  const std::string listing = run(test::python(), {"-c",
                                                   "import sys, tarfile\n"
                                                   "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
                                                   "  n = t.getnames()\n"
                                                   "  print(len(n), n == sorted(n, key=lambda s: s.encode()))\n"
                                                   "  print('\\n'.join(n[:3] + n[-3:]))\n",
                                                   archive()});
  EXPECT_EQ(listing, std::to_string(kDepth + 6) + " True\nb\nd\nd/b\n" + chain.rel(kDepth - 1) + "/b\n" +
                         chain.rel(kDepth) + "\npackage.json\n");

  // A refusal at the bottom names the whole path.
  int env = ::openat(chain.leaf(), ".env", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(env, 0);
  ::close(env);
  Result<std::vector<cli::ViewSourceEntry>> entries = errorf("not run");
  onSmallStack([&] { entries = cli::collectViewSourceEntries(root(), archive()); });
  ASSERT_FALSE(entries.ok());
  EXPECT_EQ(entries.error().message(), "source contains forbidden path " + chain.rel(kDepth) + "/.env (.env)");
}

// A file edited after the walk keeps its size but not its times: packed as
// it now is, the archive would not be the tree that was checked.
TEST_F(Packing, FileEditedAfterTheWalkIsRefused) {
  struct Case {
    const char* name;
    bool restoreModTime;  // set the modification time back after the edit
  };
  for (const Case& c : {Case{"same-size rewrite", false}, Case{"same-size rewrite, time set back", true}}) {
    fs::remove_all(root());
    put("package.json", kManifest);
    const std::string file = put("src/a.js", "aaaa");
    struct timespec past[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
    auto entries = cli::collectViewSourceEntries(root(), archive());
    ASSERT_TRUE(entries.ok()) << entries.error().message();
    // Past the clock tick of the walk's change time, so the edit shows.
    struct stat walked {};
    ASSERT_EQ(::stat(file.c_str(), &walked), 0);
    for (timespec now{}; clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                         (now.tv_sec < walked.st_ctim.tv_sec ||
                          (now.tv_sec == walked.st_ctim.tv_sec && now.tv_nsec <= walked.st_ctim.tv_nsec));)
      ::usleep(1000);
    put("src/a.js", "bbbb");
    if (c.restoreModTime) {
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
    }

    struct Discard : cli::ByteSink {
      Error write(std::string_view) override { return {}; }
    } sink;
    cli::TarWriter tw(sink);
    Error e = cli::writeViewSourceTarEntries(tw, root(), *entries);
    EXPECT_EQ(e ? e.message() : "", "source file src/a.js changed while packaging") << c.name;
  }
}

TEST_F(Packing, ArchiveInsideTheProjectIsNotPackedIntoItself) {
  put("package.json", kManifest);
  auto first = cli::packageViewSource("proj", "proj/pkg/src.tar.gz", dir.path(), {});
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = cli::packageViewSource("proj", "proj/pkg/src.tar.gz", dir.path(), {});
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(first->sha256, second->sha256);
  EXPECT_EQ(run("tar", {"-tzf", dir.file("proj/pkg/src.tar.gz")}), "package.json\npkg\n");
}

TEST_F(Packing, ProjectManifestRules) {
  struct Case {
    std::string rel, content, error;  // error "" = accepted
  };
  const std::string notView =
      "root package.json must declare @kestrova-ai/view-sdk or react in its dependencies; it does not look like a "
      "Kestrova view project";
  const Case cases[] = {
      {"package.json", R"({"peerDependencies":{"react":"*"}})", ""},
      {"package.json", R"({"dependencies":{"@kestrova-ai/view-sdk":null},"x":[1]})", ""},
      {"package.json", R"({"dependencies":{"vue":"3"}})", notView},
      {"package.json", R"({"dependencies":["react"]})",
       "root package.json is not valid JSON: dependencies must be an object"},
      {"package.json", "{nope",
       "root package.json is not valid JSON: invalid character 'n' looking for beginning of object key string"},
      {"sub/package.json", R"({"dependencies":{"react":"18"}})",
       "source has no root package.json; it does not look like a Kestrova view project"},
      {"package.json/index.js", R"({"dependencies":{"react":"18"}})",
       "read package.json: read " + root() + "/package.json: is a directory"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root());
    put(c.rel, c.content);
    auto d = pack();
    EXPECT_EQ(d.ok() ? "" : d.error().message(), c.error) << c.content;
  }
}

TEST_F(Packing, FailureKeepsThePreviousArchive) {
  put("package.json", kManifest);
  ASSERT_TRUE(pack().ok());
  const std::string before = readFile(archive());
  put(".env", "SECRET=1");
  EXPECT_FALSE(pack().ok());
  EXPECT_EQ(readFile(archive()), before);

  auto missing = cli::packageViewSource("nowhere", "x.tar.gz", dir.path(), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "stat source dir: stat " + dir.file("nowhere") + ": no such file or directory");
  auto file = cli::packageViewSource("proj/package.json", "x.tar.gz", dir.path(), {});
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), "source path is not a directory: proj/package.json");
}

TEST(PackingPaths, ForbiddenAndIgnoredComponents) {
  EXPECT_EQ(cli::forbiddenViewSourcePath("a/node_modules/b").value_or(""), "node_modules");
  EXPECT_EQ(cli::forbiddenViewSourcePath("x/.env.local").value_or(""), ".env.local");
  EXPECT_FALSE(cli::forbiddenViewSourcePath("src/environment.ts").has_value());
  EXPECT_FALSE(cli::forbiddenViewSourcePath("outer/builder/distance").has_value());
  EXPECT_TRUE(cli::ignoredViewSourcePath("a/.npmrc/b"));
  EXPECT_FALSE(cli::ignoredViewSourcePath("a/.npmrc.bak"));
  EXPECT_TRUE(cli::ignoredViewSourcePath("a/.kestrova.json"));
  EXPECT_FALSE(cli::ignoredViewSourcePath("a/.kestrova.json.bak"));
}

}  // namespace
}  // namespace ks::test
