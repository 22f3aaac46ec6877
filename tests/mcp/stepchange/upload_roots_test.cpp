// The upload path policy on real files: roots, links, kinds of file,
// sensitive components, size limits, and the file the client later opens.
#include "mcp/stepchange/upload_roots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "config/secret_files.h"
#include "platform/client_internal.h"
#include "temp_dir.h"

namespace ks::mcp {
namespace {

constexpr int64_t kOneMiB = int64_t(1) << 20;

// base/home/proj is the project the agent works in, base/tmp the temporary
// folder, base/other a folder outside every root.
class UploadRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"home", "home/proj", "tmp", "other"}) ::mkdir(dir.file(d).c_str(), 0700);
  }
  Env env(std::map<std::string, std::string> vars = {}, std::string cwd = "") const {
    vars.try_emplace("HOME", home());
    vars.try_emplace("TMPDIR", tmp());
    return Env::fromMap(std::move(vars), cwd.empty() ? proj() : cwd);
  }
  std::string home() const { return dir.file("home"); }
  std::string proj() const { return dir.file("home/proj"); }
  std::string tmp() const { return dir.file("tmp"); }
  // A sparse file of `size` bytes.
  std::string sized(const std::string& rel, int64_t size) const {
    std::string p = dir.write(rel, "");
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    return p;
  }
  // The uploads a run in `e` accepts, its profile chosen as the command line
  // chooses it: `profile` as --profile gives it, else KS_PROFILE or "prod".
  static Result<std::vector<ValidatedMCPUploadPath>> validate(const Env& e, const std::vector<std::string>& paths,
                                                              const std::string& profile = "") {
    auto store = profile.empty() ? config::Store::StoreFromEnv(e) : config::Store::NewStore(profile, e);
    if (!store) return store.error();
    return validateMCPUploadPaths(*store, paths);
  }
  // What the client sends of an accepted file: the bytes read from what it
  // opens.
  static std::string sent(const ValidatedMCPUploadPath& v) {
    auto opened = platform::openMultipartFile(v.multipartFile("files"));
    if (!opened) return "<" + opened.error().message() + ">";
    return readAll(opened->fd.get());
  }
  static std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }
  std::string refusal(const Env& e, const std::vector<std::string>& paths, const std::string& profile = "") const {
    auto r = validate(e, paths, profile);
    EXPECT_FALSE(r.ok());
    return r ? std::string() : r.error().message();
  }

  test::TempDir dir;
};

TEST_F(UploadRootsTest, RootsInOrder) {
  ::mkdir(dir.file("other/a").c_str(), 0700);
  ::mkdir(dir.file("other/.SSH").c_str(), 0700);
  ASSERT_EQ(::symlink(dir.file("other/a").c_str(), dir.file("tmp/link-a").c_str()), 0);
  // Entries are trimmed one by one; blank ones are skipped; an entry inside
  // a credentials folder is silently no root; duplicates stay.
  auto roots =
      mcpUploadRoots(env({{"KS_MCP_UPLOAD_ROOTS", "  " + dir.file("other/a") + " : :" + dir.file("other/.SSH") + ":" +
                                                      dir.file("tmp/link-a") + "/ "}}));
  ASSERT_TRUE(roots.ok()) << roots.error().message();
  EXPECT_EQ(*roots, (std::vector<std::string>{tmp(), proj(), dir.file("other/a"), dir.file("other/a")}));

  // A root that cannot be resolved makes every upload fail, naming it as
  // written.
  std::string missing = dir.file("other/missing");
  auto e = env({{"KS_MCP_UPLOAD_ROOTS", missing}});
  EXPECT_EQ(mcpUploadRoots(e).error().message(),
            "resolve MCP upload root " + missing + ": lstat " + missing + ": no such file or directory");
  std::string ok = dir.write("home/proj/ok.txt", "x");
  EXPECT_EQ(refusal(e, {ok}),
            "resolve MCP upload root " + missing + ": lstat " + missing + ": no such file or directory");

  // TMPDIR unset or empty means /tmp (for a home outside it: the test's own
  // home lies below /tmp).
  auto noTmp = Env::fromMap({{"HOME", "/home/u"}, {"TMPDIR", ""}}, proj());
  EXPECT_EQ(mcpUploadRoots(noTmp)->front(), "/tmp");
}

// The temporary folder is the environment's to name: it is a root only where
// the working folder would be one, so TMPDIR=/ or TMPDIR=$HOME opens nothing.
TEST_F(UploadRootsTest, TheTemporaryFolderTakesTheWorkingFoldersRule) {
  ASSERT_EQ(::symlink(home().c_str(), dir.file("other/home-link").c_str()), 0);
  const std::string notes = dir.write("home/notes.txt", "x");
  const std::string inTmp = dir.write("tmp/t.txt", "t");
  struct Case {
    std::string name;
    Env env;
    std::string path;
    std::vector<std::string> roots;
  };
  const Case cases[] = {
      {"the file-system root", env({{"TMPDIR", "/"}}), "/etc/passwd", {proj()}},
      {"the home folder", env({{"TMPDIR", home()}}), notes, {proj()}},
      {"the home folder with a slash", env({{"TMPDIR", home() + "/"}}), notes, {proj()}},
      {"a link to the home folder", env({{"TMPDIR", dir.file("other/home-link")}}), notes, {proj()}},
      {"the home folder, relative", env({{"TMPDIR", ".."}}), notes, {proj()}},
      {"an ancestor of the home folder", env({{"TMPDIR", dir.path()}}), notes, {proj()}},
      {"any folder when the home is unknown", env({{"HOME", ""}}), inTmp, {}},
      {"any folder when HOME is unset", env().without("HOME"), inTmp, {}},
  };
  for (const Case& c : cases) {
    auto roots = mcpUploadRoots(c.env);
    ASSERT_TRUE(roots.ok()) << c.name;
    EXPECT_EQ(*roots, c.roots) << c.name;
    // The refusal no longer offers the temporary folder.
    EXPECT_EQ(refusal(c.env, {c.path}), "upload path " + c.path +
                                            " is outside the MCP upload roots; use the current workspace or "
                                            "configure KS_MCP_UPLOAD_ROOTS")
        << c.name;
  }
  // Beside the home folder (the fixture's) or below it, it stays a root.
  EXPECT_TRUE(validate(env(), {inTmp}).ok());
  EXPECT_TRUE(validate(env({{"TMPDIR", proj()}}, home()), {dir.write("home/proj/in.txt", "x")}).ok());
}

// A folder whose files never leave is no root, whatever names it (TMPDIR,
// the working folder, KS_MCP_UPLOAD_ROOTS) and however it is reached (a
// link to it, a link of the home's that leads to a folder of no credential
// name, a folder below one): the refusal of a file in it never offers it.
TEST_F(UploadRootsTest, AFolderWhoseFilesNeverLeaveIsNoRoot) {
  for (const char* d : {"home/.ssh", "home/.ssh/sub", "other/aws-store", "other/aws-store/sub", "other/kstate",
                        "other/kstate/ks", "other/kstate/ks/profiles"})
    ::mkdir(dir.file(d).c_str(), 0700);
  ASSERT_EQ(::symlink(dir.file("other/aws-store").c_str(), dir.file("home/.aws").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("other/kstate").c_str(), dir.file("home/.kestrova").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("home/.ssh").c_str(), dir.file("other/ssh-link").c_str()), 0);
  dir.write("other/aws-store/credentials", "[default]\n");
  dir.write("other/kstate/ks/profiles/prod.json", R"({"token":"t"})");
  const std::string folders[] = {
      dir.file("home/.ssh"),
      dir.file("home/.ssh/sub"),
      dir.file("other/ssh-link"),
      dir.file("home/.aws"),
      dir.file("other/aws-store"),
      dir.file("other/aws-store/sub"),
      dir.file("home/.kestrova/ks/profiles"),
      dir.file("other/kstate/ks/profiles"),
  };
  for (const std::string& folder : folders) {
    const std::string file = dir.write(folder.substr(dir.path().size() + 1) + "/notes.txt", "n");
    auto rootsOf = [&](const Env& e) {
      auto store = config::Store::StoreFromEnv(e);
      EXPECT_TRUE(store.ok()) << folder;
      auto roots = mcpUploadRoots(e, config::WithheldFiles(*store));
      EXPECT_TRUE(roots.ok()) << folder << ": " << roots.error().message();
      return roots ? *roots : std::vector<std::string>{};
    };
    struct Case {
      std::string name;
      Env env;
      std::vector<std::string> roots;
      std::string offered;  // the temporary folder the refusal names, "" for none
    };
    const Case cases[] = {
        {"TMPDIR", env({{"TMPDIR", folder}}), {proj()}, ""},
        {"the working folder", env({}, folder), {tmp()}, tmp()},
        {"KS_MCP_UPLOAD_ROOTS", env({{"KS_MCP_UPLOAD_ROOTS", folder}}), {tmp(), proj()}, tmp()},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(rootsOf(c.env), c.roots) << c.name << " " << folder;
      const std::string offers = c.offered.empty()
                                     ? "use the current workspace or configure KS_MCP_UPLOAD_ROOTS"
                                     : "use the current workspace, " + c.offered + ", or configure KS_MCP_UPLOAD_ROOTS";
      EXPECT_EQ(refusal(c.env, {file}), "upload path " + file + " is outside the MCP upload roots; " + offers)
          << c.name << " " << folder;
    }
  }
  // Below a root, a file deeper in such a folder than its own files, named
  // by where the home's link leads, is the folder's.
  const Env above = env({{"KS_MCP_UPLOAD_ROOTS", dir.file("other")}});
  for (const char* rel : {"other/aws-store/sub/notes.txt", "other/aws-store/sub/deeper/notes.txt"}) {
    const std::string file = dir.write(rel, "n");
    EXPECT_EQ(refusal(above, {file}), "upload path " + file + " contains forbidden sensitive component \"~/.aws\"");
  }
}

TEST_F(UploadRootsTest, ImplicitWorkspace) {
  struct Case {
    std::string cwd, home;
    bool safe;
  };
  std::vector<Case> cases = {
      {"/home/u/proj", "/home/u", true},                               // project below home
      {"/srv/work", "/home/u", true},                                  // beside home
      {"/home/u", "/home/u", false},                                   // home itself
      {"/home/u/", "/home/u", false},    {"/home", "/home/u", false},  // an ancestor of home
      {"/", "/home/u", false},           {"/home/u/proj", "", false},  // unknown home: nothing is a project folder
      {"/home/u/proj", "  ", false},     {"", "/home/u", false},
      {"/home/user2", "/home/u", true},  // a shared prefix is no ancestry
  };
  for (const auto& c : cases) EXPECT_EQ(safeImplicitRoot(c.cwd, c.home), c.safe) << c.cwd << " / " << c.home;

  std::string f = dir.write("home/a.txt", "x");
  // Working in the home folder (or above it) gives no implicit root; the
  // refusal says where files may come from.
  for (const std::string& cwd : {home(), dir.path()}) {
    EXPECT_EQ(refusal(env({}, cwd), {f}), "upload path " + f +
                                              " is outside the MCP upload roots; use the current "
                                              "workspace, " +
                                              tmp() + ", or configure KS_MCP_UPLOAD_ROOTS");
  }
  EXPECT_EQ(refusal(Env::fromMap({{"HOME", "/home/u"}}, home()), {"/etc/passwd"}),
            "upload path /etc/passwd is outside the MCP upload roots; use the current workspace, /tmp, or configure "
            "KS_MCP_UPLOAD_ROOTS");
  // Unless the user names it.
  EXPECT_TRUE(validate(env({{"KS_MCP_UPLOAD_ROOTS", home()}}, home()), {f}).ok());

  // A blank or unset HOME leaves the working folder (and the temporary
  // folder) no root, whatever the password file says the home is.
  dir.write("home/proj/doc.txt", "x");
  for (const Env& e : {env({{"HOME", ""}}), env({{"HOME", "  "}}), env().without("HOME")}) {
    EXPECT_EQ(refusal(e, {"doc.txt"}),
              "upload path doc.txt is outside the MCP upload roots; use the current workspace or configure "
              "KS_MCP_UPLOAD_ROOTS");
  }

  // A working folder reached through a link to the home folder is the home
  // folder.
  ASSERT_EQ(::symlink(home().c_str(), dir.file("other/home-link").c_str()), 0);
  EXPECT_EQ(mcpUploadRoots(env({}, dir.file("other/home-link")))->size(), 1u);
}

TEST_F(UploadRootsTest, AcceptedFiles) {
  std::string data = dir.write("home/proj/data/in.csv", "a,b\n");
  ::mkdir(dir.file("tmp/real").c_str(), 0700);
  std::string viaTmp = dir.write("tmp/real/t.txt", "t");
  ASSERT_EQ(::symlink(dir.file("tmp/real").c_str(), dir.file("tmp/linked").c_str()), 0);

  // Relative to the working folder; through a linked parent folder, judged
  // by where it leads; the same file twice (directly, then through the link)
  // listed and counted once.
  auto r = validate(env(), {"data/in.csv", dir.file("tmp/linked/t.txt"), viaTmp, "./data/in.csv"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].path, data);
  EXPECT_EQ((*r)[0].root, proj());
  EXPECT_EQ((*r)[0].relativePath, "data/in.csv");
  EXPECT_EQ((*r)[1].path, viaTmp);
  EXPECT_EQ((*r)[1].root, tmp());
  EXPECT_EQ((*r)[1].relativePath, "real/t.txt");

  platform::MultipartFile f = (*r)[0].multipartFile("files");
  EXPECT_EQ(f.FieldName, "files");
  EXPECT_EQ(f.Path, data);
  ASSERT_TRUE(f.Held && *f.Held);
  EXPECT_TRUE(f.FileName.empty());
  EXPECT_TRUE(f.ContentType.empty());
  EXPECT_EQ(f.MaxBytes, 50 * kOneMiB);
  ASSERT_TRUE(f.ExpectedInfo.has_value());
  EXPECT_EQ(f.ExpectedInfo->st_ino, (*r)[0].info.st_ino);
  auto opened = platform::openMultipartFile(f);
  EXPECT_TRUE(opened.ok()) << opened.error().message();
}

TEST_F(UploadRootsTest, RefusedFiles) {
  std::string inTmp = dir.write("tmp/a.txt", "a");
  std::string outside = dir.write("other/secret.txt", "s");
  ASSERT_EQ(::symlink(inTmp.c_str(), dir.file("tmp/ln").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), dir.file("home/proj/out-ln").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("other").c_str(), dir.file("home/proj/other-dir").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("tmp/fifo").c_str(), 0600), 0);
  ::mkdir(dir.file("tmp/folder").c_str(), 0700);
  std::string outsideRoots =
      "is outside the MCP upload roots; use the current workspace, " + tmp() + ", or configure KS_MCP_UPLOAD_ROOTS";

  struct Case {
    std::string path, message;
  };
  std::vector<Case> cases = {
      {dir.file("tmp/ln"), "upload path must not be a symlink: " + dir.file("tmp/ln")},
      {"out-ln", "upload path must not be a symlink: out-ln"},
      {"other-dir/secret.txt", "upload path other-dir/secret.txt " + outsideRoots},
      {"../../other/secret.txt", "upload path ../../other/secret.txt " + outsideRoots},
      {outside, "upload path " + outside + " " + outsideRoots},
      {dir.file("tmp/fifo"), "upload path must be a regular file: " + dir.file("tmp/fifo")},
      {dir.file("tmp/folder"), "upload path must be a regular file: " + dir.file("tmp/folder")},
      {tmp(), "upload path must be a regular file: " + tmp()},
      {"missing.txt", "stat upload path missing.txt: lstat " + proj() + "/missing.txt: no such file or directory"},
      {"nodir/../x", "stat upload path nodir/../x: lstat " + proj() + "/nodir/../x: no such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(env(), {c.path}), c.message) << c.path;
  // The first refusal wins, whatever was accepted before it.
  EXPECT_EQ(refusal(env(), {inTmp, "out-ln", "missing.txt"}), "upload path must not be a symlink: out-ln");
}

TEST_F(UploadRootsTest, SensitiveComponents) {
  struct Case {
    std::string path, component;
  };
  std::vector<Case> cases = {
      {"proj/.git/config", ".git"},
      {"proj/.ENV.production", ".ENV.production"},
      {".aws/credentials", ".aws"},
      {"a/.SSH/known", ".SSH"},
      {".kestrova/profiles", ".kestrova"},
      {"proj/.kestrova.json", ".kestrova.json"},
      {"proj/sub/.KESTROVA.JSON", ".KESTROVA.JSON"},
      {"proj/.kestrova-a1B2c3.tmp", ".kestrova-a1B2c3.tmp"},
      {".git-credentials", ".git-credentials"},
      {"krb5cc_1000", "krb5cc_1000"},
      {"krb5cc", "krb5cc"},
      {"tmp/KRB5CC1000", "KRB5CC1000"},
      {".bash_history", ".bash_history"},
      {"proj/.zsh_history", ".zsh_history"},
      {".ZSH_HISTORY", ".ZSH_HISTORY"},
      {".histfile", ".histfile"},
      {".local/share/fish/fish_history", "fish_history"},
      {"proj/.kestrova-notes.md", ""},
      {".envrc", ".envrc"},
      {"x/.netrc", ".netrc"},
      {".NPMRC", ".NPMRC"},
      {".pypirc", ".pypirc"},
      {".docker/config.json", ".docker"},
      {".kube/config", ".kube"},
      {".GnuPG/pubring.kbx", ".GnuPG"},
      {".password-store/x.gpg", ".password-store"},
      {"keys/id_rsa", "id_rsa"},
      {"keys/ID_ED25519.pub", "ID_ED25519.pub"},
      {"id_dsa_old", "id_dsa_old"},
      {"id_ecdsa", "id_ecdsa"},
      {"tls/server.PEM", "server.PEM"},
      {"tls/server.key", "server.key"},
      {"data/in.csv", ""},
      {"git/config", ""},
      {"my.env", ""},
      {"keys/rsa_id", ""},
      {"server.keys/x.txt", ""},
      {"pem", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(config::secretPathComponent(c.path), c.component) << c.path;

  std::string f = dir.write("home/proj/.git/config", "[core]");
  dir.write("home/proj/.Env.local", "K=V");
  EXPECT_EQ(refusal(env(), {f}), "upload path " + f + " contains forbidden sensitive component \".git\"");
  EXPECT_EQ(refusal(env(), {".Env.local"}),
            "upload path .Env.local contains forbidden sensitive component \".Env.local\"");
  // A working folder inside a folder named like a key file is no root.
  ::mkdir(dir.file("other/keys.pem").c_str(), 0700);
  std::string inside = dir.write("other/keys.pem/proj/in.txt", "x");
  EXPECT_EQ(mcpUploadRoots(env({}, dir.file("other/keys.pem/proj")))->size(), 1u);
  EXPECT_FALSE(validate(env({}, dir.file("other/keys.pem/proj")), {inside}).ok());
}

// The credential files the coding agents and other tools keep in a home
// folder, known by their trailing components wherever the root begins: with
// the home folder, or one of their folders, made a root.
TEST_F(UploadRootsTest, TheHomeFoldersCredentialFiles) {
  struct Match {
    std::string path, file;
  };
  const Match matches[] = {
      {"/h/.codex/auth.json", ".codex/auth.json"},
      {"/h/.CODEX/Auth.JSON", ".CODEX/Auth.JSON"},
      {".codex/auth.json", ".codex/auth.json"},
      {"/srv/copy/.claude/.credentials.json", ".claude/.credentials.json"},
      {"/h/.local/share/opencode/auth.json", ".local/share/opencode/auth.json"},
      {"/h/.config/gh/hosts.yml", ".config/gh/hosts.yml"},
      {"/h/.config/git/credentials", ".config/git/credentials"},
      {"/h/x.codex/auth.json", ""},
      {"/h/codex/auth.json", ""},
      {"/h/.codex/auth.json.bak", ""},
      {"/h/share/opencode/auth.json", ""},
      {"/h/.config/gh/config.yml", ""},
  };
  for (const Match& m : matches) EXPECT_EQ(config::secretHomeFile(m.path), m.file) << m.path;

  struct Case {
    std::string rel, root, component;
  };
  const Case cases[] = {
      {".codex/auth.json", home(), ".codex/auth.json"},
      {".codex/auth.json", home() + "/.codex", ".codex/auth.json"},
      {".claude/.credentials.json", home(), ".claude/.credentials.json"},
      {".local/share/opencode/auth.json", home() + "/.local/share", ".local/share/opencode/auth.json"},
      {".config/gh/hosts.yml", home(), ".config/gh/hosts.yml"},
      {".config/git/credentials", home() + "/.config", ".config/git/credentials"},
      {".bash_history", home(), ".bash_history"},
      {"krb5cc", home(), "krb5cc"},
  };
  for (const Case& c : cases) {
    const std::string f = dir.write("home/" + c.rel, "token");
    EXPECT_EQ(refusal(env({{"KS_MCP_UPLOAD_ROOTS", c.root}}, home()), {f}),
              "upload path " + f + " contains forbidden sensitive component \"" + c.component + "\"")
        << c.rel << " below " << c.root;
  }
  // A hard link to one under another name is known by its inode.
  const std::string twin = dir.file("home/proj/notes.txt");
  ::unlink(twin.c_str());
  ASSERT_EQ(::link(dir.file("home/.codex/auth.json").c_str(), twin.c_str()), 0);
  EXPECT_EQ(refusal(env(), {"notes.txt"}),
            "upload path notes.txt contains forbidden sensitive component \"~/.codex/auth.json\"");
  ::unlink(twin.c_str());
  // Their neighbours are ordinary files.
  EXPECT_TRUE(
      validate(env({{"KS_MCP_UPLOAD_ROOTS", home()}}, home()), {dir.write("home/.codex/config.toml", "")}).ok());
}

// Where the tools' own variables put those files (a relative value taken
// from the working folder) they are refused too, under any name.
TEST_F(UploadRootsTest, TheCredentialFilesTheToolsVariablesPlace) {
  struct Case {
    std::string variable, value, rel, component;
  };
  const Case cases[] = {
      {"CODEX_HOME", "cx", "cx/auth.json", "$CODEX_HOME/auth.json"},
      {"CLAUDE_CONFIG_DIR", proj() + "/cl", "cl/.credentials.json", "$CLAUDE_CONFIG_DIR/.credentials.json"},
      {"XDG_CONFIG_HOME", "xdg", "xdg/gh/hosts.yml", "$XDG_CONFIG_HOME/gh/hosts.yml"},
      {"XDG_CONFIG_HOME", "./xdg/", "xdg/git/credentials", "$XDG_CONFIG_HOME/git/credentials"},
      {"XDG_DATA_HOME", "d", "d/opencode/auth.json", "$XDG_DATA_HOME/opencode/auth.json"},
      {"GH_CONFIG_DIR", "../proj/g", "g/hosts.yml", "$GH_CONFIG_DIR/hosts.yml"},
  };
  const std::string twin = dir.file("home/proj/notes.txt");
  for (const Case& c : cases) {
    const std::string f = dir.write("home/proj/" + c.rel, "token");
    ::unlink(twin.c_str());
    ASSERT_EQ(::link(f.c_str(), twin.c_str()), 0);
    const Env e = env({{c.variable, c.value}});
    for (const std::string& given : {c.rel, std::string("notes.txt")})
      EXPECT_EQ(refusal(e, {given}),
                "upload path " + given + " contains forbidden sensitive component \"" + c.component + "\"")
          << c.variable << "=" << c.value << ": " << given;
    // Unset or empty, the variable places nothing here.
    EXPECT_TRUE(validate(env(), {c.rel}).ok()) << c.rel;
    EXPECT_TRUE(validate(env({{c.variable, ""}}), {c.rel}).ok()) << c.rel;
  }
}

// The profile in use holds a token however the run chose it and whatever the
// file is called: known by its device and inode, also under another name;
// and so does every other profile file of the user's.
TEST_F(UploadRootsTest, TheProfileInUseIsRefused) {
  const std::string ci = dir.write("tmp/ci-profile.json", R"({"token":"secret"})");
  const std::string dev = dir.write("home/.kestrova/ks/profiles/dev.json", R"({"token":"dev"})");
  const std::string prod = dir.write("home/.kestrova/ks/profiles/prod.json", R"({"token":"prod"})");
  struct Case {
    std::string way;
    Env env;
    std::string profileFlag, inUse, other, shown;
  };
  const Case cases[] = {
      {"KS_CONFIG", env({{"KS_CONFIG", "../../tmp/ci-profile.json"}}), "", ci, dev, "KS_CONFIG"},
      {"--profile", env(), "dev", dev, prod, "profile dev"},
      {"KS_PROFILE", env({{"KS_PROFILE", "dev"}}), "", dev, prod, "profile dev"},
      {"the default", env(), "", prod, dev, "profile prod"},
  };
  const std::string twin = dir.file("home/proj/notes.txt"), cousin = dir.file("home/proj/other.txt");
  for (const Case& c : cases) {
    ::unlink(twin.c_str());
    ::unlink(cousin.c_str());
    ASSERT_EQ(::link(c.inUse.c_str(), twin.c_str()), 0);
    ASSERT_EQ(::link(c.other.c_str(), cousin.c_str()), 0);
    EXPECT_EQ(refusal(c.env, {"notes.txt"}, c.profileFlag),
              "upload path notes.txt is the profile file in use (" + c.shown + "); it holds a token")
        << c.way;
    // Every other profile of the user's holds a token too.
    EXPECT_EQ(refusal(c.env, {"other.txt"}, c.profileFlag),
              "upload path other.txt is the profile file ~" + c.other.substr(home().size()) + "; it holds a token")
        << c.way;
  }
  const Env e = env({{"KS_CONFIG", "../../tmp/ci-profile.json"}});
  EXPECT_EQ(refusal(e, {ci}), "upload path " + ci + " is the profile file in use (KS_CONFIG); it holds a token");
  EXPECT_TRUE(validate(env(), {ci}).ok());
}

TEST_F(UploadRootsTest, SizeLimits) {
  std::string exact = sized("tmp/exact.bin", 50 * kOneMiB);
  std::string twin = sized("tmp/twin.bin", 50 * kOneMiB);
  std::string over = sized("tmp/over.bin", 50 * kOneMiB + 1);
  std::string one = sized("tmp/one.bin", 1);
  std::string empty = sized("tmp/empty.bin", 0);

  auto two = validate(env(), {exact, twin, empty, exact});
  ASSERT_TRUE(two.ok()) << two.error().message();
  EXPECT_EQ(two->size(), 3u);
  EXPECT_EQ(refusal(env(), {over}), "upload file " + over + " exceeds the 50 MiB MCP limit");
  EXPECT_EQ(refusal(env(), {exact, twin, one}), "upload files exceed the 100 MiB MCP request limit");
}

// What is validated is what the client sends: the file judged is held open
// from the walk, so a file put under the name afterwards, or a link to
// outside the root, is never sent; one that grows past the limit is refused
// when it is sent.
TEST_F(UploadRootsTest, ChangedAfterValidation) {
  std::string grows = dir.write("tmp/grows.bin", "small");
  std::string swapped = dir.write("tmp/swapped.bin", "first");
  std::string linked = dir.write("tmp/linked.bin", "judged");
  auto r = validate(env(), {grows, swapped, linked});
  ASSERT_TRUE(r.ok()) << r.error().message();

  ASSERT_EQ(::truncate(grows.c_str(), 50 * kOneMiB + 1), 0);
  auto big = platform::openMultipartFile((*r)[0].multipartFile("files"));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "upload file " + grows + " exceeds the 52428800 byte limit");

  std::string other = dir.write("tmp/next.bin", "second");
  ASSERT_EQ(::rename(other.c_str(), swapped.c_str()), 0);
  EXPECT_EQ(sent((*r)[1]), "first");

  std::string secret = dir.write("other/secret.txt", "s");
  ASSERT_EQ(::unlink(linked.c_str()), 0);
  ASSERT_EQ(::symlink(secret.c_str(), linked.c_str()), 0);
  EXPECT_EQ(sent((*r)[2]), "judged");
}

// The path is walked as the system opens it, "..", after a link, from where
// the link led; once in a root the walk stays in it; what never leaves is
// judged on what the walk reached, and that file is what is sent.
TEST_F(UploadRootsTest, TheWalkedFileIsTheFileSent) {
  for (const char* d : {"tmp/a", "tmp/b", "tmp/b/sub", "tmp/.ssh", "tmp/.aws", "tmp/.aws/sub"})
    ::mkdir(dir.file(d).c_str(), 0700);
  dir.write("tmp/a/x", "textual x");
  const std::string kernels = dir.write("tmp/b/x", "kernel's x");
  dir.write("tmp/a/prof", "harmless");
  dir.write("tmp/a/fifo", "harmless");
  dir.write("tmp/a/config", "harmless");
  dir.write("tmp/.ssh/notes.txt", "KEY");
  dir.write("tmp/.aws/config", "KEY");
  dir.write("other/secret.txt", "outside");
  const std::string profile = dir.write("home/.kestrova/ks/profiles/prod.json", R"({"token":"prod"})");
  ASSERT_EQ(::link(profile.c_str(), dir.file("tmp/b/prof").c_str()), 0);
  ASSERT_EQ(::link(profile.c_str(), dir.file("tmp/settings.json").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("tmp/b/fifo").c_str(), 0600), 0);
  auto link = [&](const std::string& target, const char* at) {
    ASSERT_EQ(::symlink(target.c_str(), dir.file(at).c_str()), 0) << at;
  };
  link("../b/sub", "tmp/a/link");
  link(dir.file("tmp/b/sub"), "tmp/a/abs");
  link("../../other", "tmp/a/out");
  link(dir.file("other"), "tmp/a/absout");
  link(dir.file("tmp/../other"), "tmp/a/via-parent");
  link("..", "tmp/b/up");
  link("../.ssh", "tmp/a/keys");
  link("../.aws/sub", "tmp/a/creds");
  UniqueFd open(::open(kernels.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(open);
  const std::string fdLink = "/proc/self/fd/" + std::to_string(open.get());

  const std::string outsideRoots =
      " is outside the MCP upload roots; use the current workspace, " + tmp() + ", or configure KS_MCP_UPLOAD_ROOTS";
  struct Case {
    std::string path;
    std::string sent;     // the bytes sent, when accepted
    std::string refusal;  // else the whole refusal after "upload path <path>"
  };
  const std::string t = tmp() + "/";
  const Case cases[] = {
      // A link inside the root to another folder inside it: the file the
      // system reaches, not the one the words name when cleaned.
      {t + "a/link/../x", "kernel's x", ""},
      {t + "a/abs/../x", "kernel's x", ""},
      {t + "a/./link/.././x", "kernel's x", ""},
      {t + "a/x", "textual x", ""},
      // ".." that stays in the root, without a link and after a link to
      // the root itself.
      {t + "b/sub/../x", "kernel's x", ""},
      {t + "b/up/b/x", "kernel's x", ""},
      // A link leading out of the root, even back into it.
      {t + "a/out/secret.txt", "", outsideRoots},
      {t + "a/absout/secret.txt", "", outsideRoots},
      {t + "a/out/../tmp/b/x", "", outsideRoots},
      {t + "a/via-parent/secret.txt", "", outsideRoots},
      // ".." past the root, also when it comes back.
      {t + "a/../../other/secret.txt", "", outsideRoots},
      {t + "../tmp/b/x", "", outsideRoots},
      {t + "a/link/../../../tmp/b/x", "", outsideRoots},
      {t + "b/up/../other/secret.txt", "", outsideRoots},
      // /proc: a process's environment lies outside every root, a
      // descriptor's link is a link, and /proc's way back to the top walks
      // into the root as the system does.
      {"/proc/self/environ", "", outsideRoots},
      {fdLink, "", ""},
      {"/proc/self/root" + t + "a/link/../x", "kernel's x", ""},
      // A profile hard-linked into the root, under any name, also where
      // the cleaned words name a harmless file.
      {t + "settings.json", "", " is the profile file in use (profile prod); it holds a token"},
      {t + "a/link/../prof", "", " is the profile file in use (profile prod); it holds a token"},
      // A FIFO is refused without waiting for a writer, also where the
      // cleaned words name a regular file.
      {t + "b/fifo", "", ""},
      {t + "a/link/../fifo", "", ""},
      // A credential name reached through a link, or passed on the way.
      {t + "a/keys/notes.txt", "", " contains forbidden sensitive component \".ssh\""},
      {t + "a/creds/../config", "", " contains forbidden sensitive component \".aws\""},
      {t + ".ssh/../b/x", "", " contains forbidden sensitive component \".ssh\""},
  };
  for (const Case& c : cases) {
    auto r = validate(env(), {c.path});
    if (c.sent.empty()) {
      std::string want = c.refusal.empty() ? "" : "upload path " + c.path + c.refusal;
      if (c.path == fdLink) want = "upload path must not be a symlink: " + c.path;
      if (c.path.ends_with("fifo")) want = "upload path must be a regular file: " + c.path;
      ASSERT_FALSE(r.ok()) << c.path << " sent " << sent((*r)[0]);
      EXPECT_EQ(r.error().message(), want) << c.path;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(sent((*r)[0]), c.sent) << c.path;
  }
  // The record names the file reached, below its root.
  auto r = validate(env(), {t + "a/link/../x"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].path, kernels);
  EXPECT_EQ((*r)[0].root, tmp());
  EXPECT_EQ((*r)[0].relativePath, "b/x");
}

// Another process flips an entry of the root between a plain file and a link
// to what never leaves (the final entry, and a folder on the way): whatever
// the interleaving, only the plain file is ever sent.
TEST_F(UploadRootsTest, AnEntryFlippedMeanwhileNeverSendsTheOtherFile) {
  const std::string profile = dir.write("home/.kestrova/ks/profiles/prod.json", R"({"token":"prod"})");
  ASSERT_EQ(::link(profile.c_str(), dir.file("tmp/settings.json").c_str()), 0);
  ::mkdir(dir.file("tmp/.ssh").c_str(), 0700);
  ::mkdir(dir.file("tmp/d").c_str(), 0700);
  dir.write("tmp/.ssh/f", "KEY");
  dir.write("tmp/d/f", "plain");
  dir.write("tmp/flip", "plain");
  ASSERT_EQ(::symlink("settings.json", dir.file("tmp/flip-alt").c_str()), 0);
  ASSERT_EQ(::symlink(".ssh", dir.file("tmp/d-alt").c_str()), 0);
  struct Flip {
    std::string entry, other, path;
  };
  const Flip flips[] = {
      {dir.file("tmp/flip"), dir.file("tmp/flip-alt"), dir.file("tmp/flip")},
      {dir.file("tmp/d"), dir.file("tmp/d-alt"), dir.file("tmp/d/f")},
  };
  for (const Flip& f : flips) {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) ::renameat2(AT_FDCWD, f.entry.c_str(), AT_FDCWD, f.other.c_str(), RENAME_EXCHANGE);
    });
    int sends = 0, others = 0;
    for (int i = 0; i < 300; ++i) {
      auto r = validate(env(), {f.path});
      if (!r) continue;
      auto opened = platform::openMultipartFile((*r)[0].multipartFile("files"));
      if (!opened) continue;
      const std::string bytes = readAll(opened->fd.get());
      ++sends;
      if (bytes != "plain") ++others;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(others, 0) << f.path << " (" << sends << " sent)";
  }
}

}  // namespace
}  // namespace ks::mcp
