#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/atomic_file.h"
#include "base/checkout.h"
#include "base/secure_path.h"
#include "base/strings.h"
#include "base/subprocess.h"
#include "clidocs/search.h"
#include "config/files.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace {

// What marks a folder as the program's source module: its build manifest and
// the program's entry source.
constexpr std::string_view kModuleManifest = "CMakeLists.txt";
constexpr std::string_view kEntrySource = "src/main.cpp";
// A build's complaint is quoted in the error, but only this much of it.
constexpr size_t kMaxBuildOutput = 64u << 10;

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Test programs run provisioning too; they must never be mistaken for the
// server (Go-style "x.test" names and this build's "test_x" ones).
bool isTestBuild(const std::string& exe) {
  std::string name = config::baseName(exe);
  return endsWith(name, ".test") || startsWith(name, "test_");
}

std::string installDirIsForeign(const std::string& dir) {
  return format(
      "MCP install folder %s is not empty and holds no Kestrova manifest; refusing to write into it "
      "(remove it or choose an empty folder)",
      {dir});
}

}  // namespace

Error prepareInstallDir(const std::string& dir) {
  if (Error e = config::mkdirAll(dir, 0700)) return wrap("create MCP install dir: ", e);
  // What an interrupted run of ours left (an uninstall included) is no
  // content of the user's.
  bool empty = true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isInstallTemporary(it->path().filename().string())) {
      empty = false;
      break;
    }
  }
  if (ec) return wrap("create MCP install dir: ", errorf("read " + dir + ": " + ec.message()));
  if (!empty && !installDirIsOurs(dir)) return errorf(installDirIsForeign(dir));
  removeInstallTemporaries(dir);
  return {};
}

namespace {

// Configures and builds the module in a scratch folder of the install
// folder, then copies the executable into place like any other source.
Error buildFromModule(const std::string& module, const std::string& target, const std::string& ownerOf,
                      const Env& env) {
  std::string tmpl = config::dirName(target) + "/.ks-build.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return wrap("build ks binary for MCP server: ", config::fileError("mkdir", tmpl, errno));
  }
  const std::string scratch = tmpl;
  const std::string binDir = scratch + "/bin";
  auto run = [&](std::vector<std::string> args) -> Error {
    Invocation invocation{.program = "cmake",
                          .args = std::move(args),
                          .dir = module,
                          .captureStderr = true,
                          .maxCapture = kMaxBuildOutput};
    Result<ProgramResult> r = RunProgram(invocation, env);
    if (!r.ok()) return wrap("build ks binary for MCP server: ", r.error());
    if (!r->success()) {
      return errorf(format("build ks binary for MCP server: %w: %s", {r->describe(), trim(r->stderrText)}));
    }
    return {};
  };
  Error err = run({"-S", module, "-B", scratch, "-DCMAKE_BUILD_TYPE=Release", "-DKS_BUILD_TESTS=OFF",
                   "-DKS_BUILD_BENCH=OFF", "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=" + binDir});
  if (!err) err = run({"--build", scratch, "--target", "ks"});
  if (!err) err = copyExecutable(binDir + "/ks", target, ownerOf);
  removeTree(scratch);
  return err;
}

}  // namespace

Error requireExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errorf(
        format("ks MCP binary is not installed at %s: %w", {path, config::fileError("stat", path, errno).message()}));
  }
  if (S_ISDIR(st.st_mode)) return errorf(format("MCP server path is a directory: %s", {path}));
  if ((st.st_mode & 0111) == 0) return errorf(format("ks MCP binary is not executable: %s", {path}));
  return {};
}

// The refusal of a copy source another user could change or swap: what is
// copied is the server every agent then starts as this user.
Error refuseUnsafeSource(const std::string& source, const PathFault& f) {
  if (f.fault == EntryFault::Replaced)
    return errorf(
        format("refusing MCP server source %s: it was replaced while it was opened; nothing was copied", {source}));
  std::string text =
      format("refusing MCP server source %s: %s, who could choose the server every agent starts", {source, f.reason()});
  if (f.fault == EntryFault::Writable) text += format("; run chmod go-w %s", {f.at});
  return errorf(text);
}

Error copyExecutable(const std::string& source, const std::string& target, const std::string& ownerOf) {
  if (Error e = requireExecutable(source)) return e;
  Result<UniqueFd> in = openSource(source);
  if (!in.ok()) return wrap("open MCP server source: ", in.error());
  // Judged on the file opened, which is the one copied: a swap of the path
  // after the check copies nothing of it.
  if (std::optional<PathFault> f = openedFileFault(in->get(), source)) return refuseUnsafeSource(source, *f);
  // A new file renamed over the old one: a server that is running keeps its
  // file, and a crash half-way leaves the old executable whole.
  AtomicFile out;
  Error err = out.Open(target, 0755);
  // A copy that replaces a user's own (the legacy copy under a home that
  // root installs into, or the installed one, staged beside it) stays
  // theirs.
  struct stat old {};
  if (!err && ::stat((ownerOf.empty() ? target : ownerOf).c_str(), &old) == 0)
    err = out.KeepOwner(old.st_uid, old.st_gid);
  if (err) {
    err = wrap("create MCP server target: ", err);
  } else if (Error e = copyBytes(in->get(), out.fd())) {
    err = wrap("copy ks MCP binary: ", e);
  } else if (Error c = out.Commit()) {
    err = wrap("close MCP server target: ", c);
  }
  return err;
}

std::optional<std::string> currentKSBinary(const std::string& exe) {
  if (exe.empty() || isTestBuild(exe) || requireExecutable(exe)) return std::nullopt;
  return exe;
}

std::optional<std::string> siblingKSBinary(const std::string& exe) {
  if (exe.empty()) return std::nullopt;
  std::string sibling = config::joinPath(config::dirName(exe), "ks");
  if (sibling == config::cleanPath(exe) || requireExecutable(sibling)) return std::nullopt;
  return sibling;
}

bool isModuleDir(const std::string& dir) {
  return exists(config::joinPath(dir, kModuleManifest)) && exists(config::joinPath(dir, kEntrySource));
}

Result<std::string> findModuleDir(const Env& env) {
  std::string named = clidocs::moduleVariable(env);
  if (named.empty()) {
    return errorf(format("cannot locate %s module; set KS_CLI_MODULE to the module folder or pass --server <ks>",
                         {kCheckoutModulePath}));
  }
  std::string dir = absoluteIn(env, named);
  if (!isModuleDir(dir)) {
    return errorf(format("KS_CLI_MODULE %s is not the ks module folder (it needs %s and %s)",
                         {dir, kModuleManifest, kEntrySource}));
  }
  return dir;
}

Result<ServerBinary> stageServerBinary(const LifecycleOptions& opts, const std::string& exe, const std::string& into) {
  ServerBinary out{config::joinPath(opts.InstallDir, "ks"), ""};
  const std::string target = config::joinPath(into, "ks");
  std::string source = trim(opts.Server);
  // A relative KS_MCP_SERVER is taken from the working folder as --server
  // is, so that the manifest records where the copy came from.
  if (source.empty()) source = absoluteFrom(opts.Environment, opts.Environment.trimmed("KS_MCP_SERVER"));
  if (source.empty()) {
    if (auto self = currentKSBinary(exe)) {
      source = *self;
    } else if (auto sibling = siblingKSBinary(exe)) {
      source = *sibling;
    }
  }
  if (!source.empty()) {
    const std::string from = absoluteIn(opts.Environment, source);
    // The installed one named again is kept as it is, its file untouched.
    if (sameFile(from, out.Path)) {
      if (Error e = requireExecutable(out.Path)) return e;
    } else if (Error e = copyExecutable(from, target, out.Path)) {
      return e;
    }
    out.Source = "copied:" + source;
    return out;
  }
  Result<std::string> module = findModuleDir(opts.Environment);
  if (!module.ok()) return module.error();
  if (Error e = buildFromModule(*module, target, out.Path, opts.Environment)) return e;
  out.Source = std::string(kSourceBuildMarker) + ":" + *module;
  return out;
}

std::string legacyUserBinPath(const std::string& home) { return config::joinPath(home, ".kestrova/bin/ks"); }

Result<std::string> refreshLegacyUserBin(const LifecycleOptions& opts, const std::string& serverPath) {
  if (opts.Home.empty() || serverPath.empty()) return std::string();
  const std::string legacy = legacyUserBinPath(opts.Home);
  if (!exists(legacy)) return std::string();
  if (sameFile(legacy, serverPath)) {
    if (Error e = requireExecutable(legacy)) return e;
    return legacy;
  }
  // The user put a link there on purpose (to a package's ks, say): writing
  // through it would overwrite a file that is not ours.
  struct stat st {};
  if (::lstat(legacy.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return errorf(format("legacy copy %s is a link to another file; not refreshed", {legacy}));
  }
  if (Error e = copyExecutable(serverPath, legacy)) return e;
  return legacy;
}

}  // namespace ks::mcplifecycle
