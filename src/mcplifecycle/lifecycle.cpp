#include "mcplifecycle/lifecycle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "base/atomic_file.h"
#include "base/env.h"
#include "base/folder_lock.h"
#include "base/link_walk.h"
#include "base/path.h"
#include "base/secure_path.h"
#include "base/strings.h"
#include "config/files.h"
#include "mcplifecycle/agent_places.h"
#include "mcplifecycle/provision.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

const std::vector<std::string>& allAgents() {
  static const std::vector<std::string> agents{"codex", "claude", "opencode"};
  return agents;
}

Result<std::vector<std::string>> ParseAgents(std::string_view text) {
  std::string_view t = trimView(text);
  if (t.empty() || t == "all") return allAgents();
  const std::vector<std::string>& known = allAgents();
  std::vector<std::string> out;
  for (const std::string& piece : split(t, ",")) {
    std::string name = toLower(trim(piece));
    if (name.empty()) continue;
    if (std::find(known.begin(), known.end(), name) == known.end())
      return errorf(format("unsupported agent %q; expected codex, claude, opencode, or all", {name}));
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  if (out.empty()) return errorf("at least one agent is required");
  return out;
}

std::string defaultServerPath(const std::string& installDir) { return (fs::path(installDir) / "ks").string(); }

std::string defaultInstallDir(const std::string& home) { return (fs::path(home) / ".kestrova" / "mcp").string(); }

Report baseReport(const std::string& status, const std::string& serverPath, const std::string& installDir) {
  Report r;
  r.Status = status;
  r.ServerName = std::string(kServerName);
  r.ServerBinary = serverPath;
  r.InstallDir = installDir;
  r.Agents.emplace();
  return r;
}

json::Value agentReportJSON(const AgentReport& r) {
  json::Value v = json::Value::record();
  v.set("status", r.status);
  v.set("config_path", r.configPath);
  v.set("registered", r.registered);
  v.setIfNotEmpty("message", r.message);
  return v;
}

json::Value Report::toJSON() const {
  json::Value v = json::Value::record();
  v.set("status", Status);
  v.set("server_name", ServerName);
  v.set("server_binary", ServerBinary);
  v.set("install_dir", InstallDir);
  v.setIfNotEmpty("docs_root", DocsRoot);
  v.setIfNotEmpty("openapi_path", OpenAPIPath);
  v.setIfNotEmpty("manifest_path", ManifestPath);
  v.setIfNotEmpty("user_bin_path", UserBinPath);
  if (Agents) {
    json::Value agents = json::Value::object();
    for (const auto& [name, rep] : *Agents) agents.set(name, agentReportJSON(rep));
    v.set("agents", agents);
  } else {
    v.set("agents", nullptr);
  }
  return v;
}

Result<LifecycleOptions> normalize(LifecycleOptions opts) {
  const Env& env = opts.Environment;
  if (opts.Agents.empty()) opts.Agents = allAgents();
  if (opts.Home.empty()) {
    opts.Home = env.home();
    if (opts.Home.empty()) return errorf("resolve home directory: $HOME is not defined");
  }
  opts.Home = absoluteFrom(env, opts.Home);
  if (opts.InstallDir.empty()) opts.InstallDir = defaultInstallDir(opts.Home);
  opts.InstallDir = absoluteFrom(env, opts.InstallDir);
  if (!isBlank(opts.Server)) opts.Server = absoluteFrom(env, trim(opts.Server));
  std::vector<std::string> agents;
  for (const std::string& element : opts.Agents) {
    Result<std::vector<std::string>> parsed = ParseAgents(element);
    if (!parsed) return parsed.error();
    for (const std::string& name : *parsed)
      if (std::find(agents.begin(), agents.end(), name) == agents.end()) agents.push_back(name);
  }
  opts.Agents = std::move(agents);
  return opts;
}

std::string serverPathFor(const LifecycleOptions& opts) {
  return isBlank(opts.Server) ? defaultServerPath(opts.InstallDir) : opts.Server;
}

namespace {

Outcome failed(Error e) { return Outcome{Report{}, std::move(e), {}}; }

AgentReport errorReport(const AgentResult& r) {
  AgentReport rep;
  rep.agent = r.report.agent;
  rep.status = "error";
  rep.configPath = r.report.configPath;
  rep.message = r.error.message();
  return rep;
}

bool choosesEveryAgent(const std::vector<std::string>& agents) {
  for (const std::string& a : allAgents())
    if (std::find(agents.begin(), agents.end(), a) == agents.end()) return false;
  return true;
}

// The agents' entries left after their files were unregistered that still
// start `binary`: entries ks did not write, under any name, in every place
// the agents read for the working folder, in every local scope of Claude
// Code and in the project files of every folder the agents keep settings
// for (Codex's own `mcp add` rewrites our table without its begin marker; a
// project's own files; OpenCode's own file) or one an agent wrote back
// meanwhile. One warning line for each such entry (one switched off, or in
// a project Codex does not trust yet, may start it later), and for each file
// that could not be read to tell.
std::string filesStillStarting(const LifecycleOptions& opts, const std::string& binary,
                               const std::vector<std::string>& folders) {
  std::string lines;
  for (const std::string& agent : opts.Agents) {
    const PlaceVerdict v = entriesStarting(agent, opts.Home, opts.Environment, binary, folders);
    for (const auto& [path, error] : v.unreadable) {
      lines += formatEscaped("warning: kept %s: %s, so ks cannot tell whether an entry there still starts it",
                             {binary, error.message()}) +
               "\n";
    }
    // One line for each entry, however many projects name it.
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (const StartingEntry& e : v.starting) {
      if (!seen.emplace(e.path, e.entry).second) continue;
      const std::string starts = e.dormant.empty() ? "still starts it" : "may start it (" + e.dormant + ")";
      lines += formatEscaped(
                   "warning: kept %s: the %s entry in %s, which ks does not manage, %s; remove that "
                   "entry, then run ks mcp uninstall again",
                   {binary, e.entry, e.path, starts}) +
               "\n";
    }
  }
  return lines;
}

// The folders the note names one by one; the rest it counts. A home whose
// agents ran in thousands of folders would otherwise print them all on one
// line.
constexpr size_t kFoldersNamed = 10;

// Run outside every folder the agents keep settings for, uninstall says
// which project folders it read besides the working folder (none, when the
// agents' files name none: a project's own `.mcp.json` or OpenCode file
// leaves no trace there): an agent run in any other folder may still start
// the program from a project file there.
std::string foldersRead(const LifecycleOptions& opts, const std::vector<std::string>& folders) {
  // The working folder as the agents see it, its links resolved.
  const std::string& given = opts.Environment.cwd();
  const std::string cwd = given.empty() ? std::string() : config::cleanPath(config::resolvedLocation(given));
  if (cwd.empty()) return {};
  if (std::binary_search(folders.begin(), folders.end(), cwd)) return {};
  if (std::binary_search(folders.begin(), folders.end(), claudeProjectKey(cwd))) return {};
  if (folders.empty()) {
    return formatEscaped(
               "warning: uninstall read the project files of %s, where it ran, and of no other folder, as "
               "the agents keep settings for none; a project file in any other folder is not seen",
               {cwd}) +
           "\n";
  }
  std::string list;
  for (size_t i = 0; i < folders.size() && i < kFoldersNamed; ++i) list += (i == 0 ? "" : ", ") + folders[i];
  if (folders.size() > kFoldersNamed) list += " and " + std::to_string(folders.size() - kFoldersNamed) + " more";
  return formatEscaped(
             "warning: uninstall read the project files of %s, where it ran, and of the folders the agents "
             "keep settings for: %s; a project file in any other folder is not seen",
             {cwd, list}) +
         "\n";
}

// A folder the user named as the install folder may hold a `ks` or a `docs`
// of their own: only a folder whose manifest names our server is emptied.
// The manifest goes last, so an uninstall cut short still leaves the folder
// known as ours. No agent is left starting a `ks` that is gone: while an
// entry ks did not remove still starts it, it stays with the manifest, and
// the warnings say where.
std::string removeInstalledFiles(const LifecycleOptions& opts) {
  const std::string& installDir = opts.InstallDir;
  if (!installDirIsOurs(installDir)) return {};
  removeInstallTemporaries(installDir);
  if (!choosesEveryAgent(opts.Agents)) return {};
  std::error_code ec;
  const fs::path dir(installDir);
  const std::string binary = defaultServerPath(installDir);
  const bool there = fs::exists(fs::symlink_status(binary, ec));
  // Read once for the note and for every agent, so that the note names the
  // folders whose files were read.
  const std::vector<std::string> folders =
      there ? knownProjectFolders(opts.Home, opts.Environment) : std::vector<std::string>{};
  const std::string read = there ? foldersRead(opts, folders) : "";
  const std::string kept = there ? filesStillStarting(opts, binary, folders) : "";
  fs::remove_all(dir / "docs", ec);
  if (!kept.empty()) return read + kept;
  fs::remove(dir / "ks", ec);
  fs::remove(dir / "manifest.json", ec);
  return read;
}

// The run's turn at the install folder and at the agents' files (all below
// Home), held until the operation returns: a second install, register or
// uninstall waits for it rather than interleaving its writes. The lock is a
// private file in our own folder below Home, never the home folder itself,
// which any user who may open it could lock for ever. `create` makes the
// folders first, as the run will write into them anyway; without it a
// missing home has nothing to guard.
Error lockRun(const LifecycleOptions& opts, bool create, FolderLocks& locks) {
  if (create) {
    if (Error e = config::mkdirAll(opts.InstallDir, 0700)) return wrap("create MCP install dir: ", e);
    // A home that cannot be made fails at the first agent file instead,
    // with that file's name.
    static_cast<void>(config::mkdirAll(opts.Home, 0700));
  }
  const fs::path ours = fs::path(opts.Home) / ".kestrova";
  // Only our folder is made here, never a missing home; one that cannot be
  // made runs unguarded, as a home without locks would.
  if (::mkdir(ours.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return locks.AcquireFile((ours / "mcp.lock").string());
}

// What lets another user replace the server an agent starts as this user,
// in the words of a refusal or a warning: "<what> <path>: <reason>, who
// could ...".
std::string unsafeServer(std::string_view what, const std::string& path, const PathFault& f) {
  std::string text = format("%s %s: %s, who could replace the server every agent starts", {what, path, f.reason()});
  if (f.fault == EntryFault::Writable) text += format("; run chmod go-w %s", {f.at});
  return text;
}

// A server an agent starts as this user, or the folder it lies in, that
// another user could change or swap, through any folder or link on the way,
// lets that user choose what runs. Root's own (a system folder) is trusted;
// what is missing is made by us or fails on its own. Refused before any
// file is touched.
Error refuseUnsafe(std::string_view what, const std::string& path) {
  if (std::optional<PathFault> f = securePathFault(path)) return errorf("refusing " + unsafeServer(what, path, *f));
  return {};
}

// Every agent starts the `ks` of the install folder.
Error refuseForeignInstallDir(const std::string& installDir) {
  if (Error e = refuseUnsafe("MCP install dir", installDir)) return e;
  return refuseUnsafe("MCP server binary", defaultServerPath(installDir));
}

// The chosen agents' files judged before anything is made or written (the
// run's lock below the home included): a way another user could change (the
// home, a folder on it, a link), or another user's entry where the backup of
// a file there goes, leaves every file as it was. The refusal is the agent's
// report in `out`.
bool refusedWay(const LifecycleOptions& opts, Outcome& out) {
  for (const std::string& agent : opts.Agents) {
    const std::string path = agentConfigPath(agent, opts.Home);
    Error e = refuseUnsafeAgentWay(path);
    struct stat st {};
    if (!e && ::lstat(path.c_str(), &st) == 0) e = refusePlantedBackupOf(path);
    if (e) {
      AgentResult r;
      r.report.agent = agent;
      r.report.configPath = path;
      r.error = e;
      (*out.report.Agents)[agent] = errorReport(r);
      out.error = e;
      return true;
    }
  }
  return false;
}

// What interrupted runs left below Home: temporaries beside the chosen
// agents' files and beside the legacy copy. Only with Home locked.
void removeHomeTemporaries(const LifecycleOptions& opts) {
  for (const std::string& agent : opts.Agents) {
    if (std::string path = agentConfigPath(agent, opts.Home); !path.empty()) removeConfigTemporaries(path);
  }
  removeAtomicTemporaries(config::dirName(legacyUserBinPath(opts.Home)), "ks");
}

// The agent run in the working folder starts what the places it reads there
// say, in its own order: where that is not the entry the inspection found
// registered, the report says so.
void judgeWorkingFolder(const LifecycleOptions& opts, const std::string& server, AgentReport& rep) {
  // Codex is judged whatever the file ks writes holds: it refuses to run
  // over any entry of its layers it does not take. Where CODEX_HOME or
  // XDG_CONFIG_HOME has the agent read another file, that file decides,
  // whatever ks's holds.
  const bool moved = readsAnotherUserFile(rep.agent, opts.Home, opts.Environment);
  if (!rep.registered && rep.agent != "codex" && !moved) return;
  std::optional<Override> o = workingFolderOverride(rep.agent, opts.Home, opts.Environment, server, opts.ProfileName);
  if (!rep.registered) {
    if (o && (o->unreadable || moved)) {
      rep.status = o->unreadable ? "error" : "not_registered";
      rep.message = o->message;
    } else if (!o && moved) {
      rep.status = "registered";
      rep.registered = true;
      rep.message.clear();
    }
    return;
  }
  if (!o) return;
  rep.status = o->unreadable ? "error" : "not_registered";
  rep.registered = false;
  rep.message = o->message;
}

// Register with the options normalised, the server tested and the run's
// locks held. The agent files it changed are added to `changed`.
Outcome registerAgents(const LifecycleOptions& opts, const std::string& server,
                       std::vector<std::string>* changed = nullptr) {
  removeHomeTemporaries(opts);
  Outcome out{baseReport("registered", server, opts.InstallDir), {}, {}};
  for (const std::string& agent : opts.Agents) {
    AgentResult r = registerAgent(agent, opts.Home, server, opts.ProfileName, opts.Force);
    if (r.changed && changed) changed->push_back(r.report.configPath);
    out.warnings += r.warnings;
    if (r.error) {
      (*out.report.Agents)[agent] = errorReport(r);
      out.error = r.error;
      return out;
    }
    // The report says what status says of the entry just written.
    judgeWorkingFolder(opts, server, r.report);
    (*out.report.Agents)[agent] = r.report;
  }
  return out;
}

// "a", "a and b", "a, b and c".
std::string spokenList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// A failure after the install's pieces went in: the earlier ones are put
// back (those of a first install taken away, unless an agent file already
// names them), and the error says so and names every agent file already
// changed, as nothing undoes those.
Error putBackAfter(const Error& failure, EarlierInstall& earlier, const std::string& installDir,
                   const std::vector<std::string>& changed) {
  const EarlierInstall::PutBack done = earlier.putBack(!changed.empty());
  std::string text = failure.message();
  std::vector<std::string> restored = done.restored;
  // The OpenAPI copy is part of the docs tree: it comes back with it.
  if (const auto docs = std::find(restored.begin(), restored.end(), "docs"); docs != restored.end())
    restored.insert(docs + 1, "OpenAPI document");
  if (!restored.empty())
    text += "; the earlier MCP server " + spokenList(restored) + " in " + installDir + " were put back";
  if (!done.removed.empty()) text += "; the new MCP server files in " + installDir + " were taken away again";
  if (!done.kept.empty())
    text += "; the new MCP server files in " + installDir + " stay, as the agent files changed start them";
  if (done.error) text += "; putting back the earlier MCP install failed: " + done.error.message();
  text += changed.empty() ? "; no agent file was changed" : "; agent files already changed: " + spokenList(changed);
  return wrapText(text, failure);
}

}  // namespace

Outcome Register(const LifecycleOptions& given) {
  Result<LifecycleOptions> opts = normalize(given);
  if (!opts) return failed(opts.error());
  const std::string server = serverPathFor(*opts);
  // A server the user names is started as it is.
  if (Error e =
          isBlank(opts->Server) ? refuseForeignInstallDir(opts->InstallDir) : refuseUnsafe("MCP server binary", server))
    return failed(e);
  if (Outcome refused{baseReport("registered", server, opts->InstallDir), {}, {}}; refusedWay(*opts, refused))
    return refused;
  FolderLocks locks;
  if (Error e = lockRun(*opts, false, locks)) return failed(e);
  // Tested only once the run holds its turn: an uninstall that ran while
  // this one waited has deleted the executable, and no agent may be left
  // starting a missing file.
  if (Error e = requireExecutable(server)) return failed(e);
  return registerAgents(*opts, server);
}

Outcome Doctor(const LifecycleOptions& given) {
  Result<LifecycleOptions> opts = normalize(given);
  if (!opts) return failed(opts.error());
  const std::string server = serverPathFor(*opts);
  Outcome out{baseReport("ok", server, opts->InstallDir), {}, {}};
  if (requireExecutable(server)) out.report.Status = "server_missing";
  for (const std::string& agent : opts->Agents) {
    AgentReport rep = inspectAgent(agent, opts->Home, server, opts->ProfileName, opts->Environment);
    judgeWorkingFolder(*opts, server, rep);
    if (!rep.registered && out.report.Status == "ok") out.report.Status = "registration_incomplete";
    (*out.report.Agents)[agent] = rep;
  }
  // What each entry starts, whichever server this run expected: a bare name
  // is the agent's search of its PATH, judged by nobody here.
  for (const auto& [agent, rep] : *out.report.Agents) {
    const std::string command = agentCommand(agent, opts->Home, opts->Environment);
    if (!command.starts_with('/')) continue;
    if (std::optional<PathFault> f = securePathFault(command))
      out.warnings +=
          escapeControls("warning: " + agent + " starts " + unsafeServer("MCP server binary", command, *f)) + "\n";
  }
  return out;
}

Outcome Uninstall(const LifecycleOptions& given) {
  Result<LifecycleOptions> opts = normalize(given);
  if (!opts) return failed(opts.error());
  FolderLocks locks;
  Outcome out{baseReport("uninstalled", defaultServerPath(opts->InstallDir), opts->InstallDir), {}, {}};
  if (refusedWay(*opts, out)) return out;
  if (Error e = lockRun(*opts, false, locks)) return failed(e);
  removeHomeTemporaries(*opts);
  for (const std::string& agent : opts->Agents) {
    AgentResult r = unregisterAgent(agent, opts->Home);
    if (r.error) {
      (*out.report.Agents)[agent] = errorReport(r);
      out.error = r.error;
      return out;
    }
    (*out.report.Agents)[agent] = r.report;
  }
  // Fewer agents leave the files for the others still registered.
  out.warnings = removeInstalledFiles(*opts);
  return out;
}

Outcome Install(const LifecycleOptions& given) {
  Result<LifecycleOptions> opts = normalize(given);
  if (!opts) return failed(opts.error());
  if (Error e = refuseForeignInstallDir(opts->InstallDir)) return failed(e);
  // As a failed registration, without the report.
  if (Outcome refused{baseReport("installed", serverPathFor(*opts), opts->InstallDir), {}, {}};
      refusedWay(*opts, refused))
    return failed(refused.error);
  FolderLocks locks;
  if (Error e = lockRun(*opts, true, locks)) return failed(e);
  // Once more now that the folder is there: one made inside a folder that
  // another user put on its path meanwhile is refused before it gets a `ks`.
  if (Error e = refuseForeignInstallDir(opts->InstallDir)) return failed(e);
  // The docs passed over are said whatever comes of the install.
  std::ostringstream passedOver;
  auto failedSaying = [&](Error e) {
    Outcome out = failed(std::move(e));
    out.warnings = passedOver.str();
    return out;
  };
  Result<InstalledFiles> files = installServerFiles(*opts, passedOver);
  if (!files) return failedSaying(files.error());
  const std::string& binary = files->Binary.Path;
  if (Error e = requireExecutable(binary)) return failedSaying(putBackAfter(e, files->Earlier, opts->InstallDir, {}));
  std::vector<std::string> changed;
  Outcome out = registerAgents(*opts, binary, &changed);
  if (out.error) return failedSaying(putBackAfter(out.error, files->Earlier, opts->InstallDir, changed));
  // Every agent starts the new pieces: the earlier ones go.
  files->Earlier.discard();
  out.warnings = passedOver.str() + out.warnings;
  out.report.Status = "installed";
  out.report.DocsRoot = files->DocsRoot;
  out.report.OpenAPIPath = files->OpenAPIPath;
  out.report.ManifestPath = files->ManifestPath;
  // A stale legacy copy is worth refreshing but never worth failing for.
  Result<std::string> legacy = refreshLegacyUserBin(*opts, binary);
  if (legacy && !legacy->empty()) out.report.UserBinPath = *legacy;
  return out;
}

std::string unconfiguredProfileWarning(const Result<config::Profile>& profile) {
  // The entries' launch line names the profile, so nothing of a registration
  // shows that it is empty until an agent's first platform call fails.
  const Error why = profile ? profile->Validate() : profile.error();
  if (!why) return {};
  return escapeControls("warning: every platform tool the agents call will fail: " + why.message()) + "\n";
}

}  // namespace ks::mcplifecycle
