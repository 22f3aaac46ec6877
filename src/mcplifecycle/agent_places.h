// Every place a coding agent reads its MCP servers from when it runs in a
// working folder (its user file, the project files it finds from that folder,
// the files its own variables name), in the agent's own order, and what the
// entries there make it start. ks writes only the user file below Home; the
// others are the user's, read and never written. Uninstall asks which entry
// still starts the installed ks; status and doctor ask which entry of ours
// the agent would not start.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"

namespace ks::mcplifecycle {

// One server entry of one place, as the file spells it.
struct RawEntry {
  std::string name;
  // Codex and Claude Code: `command`; OpenCode: the first word of its
  // `command` list (nullopt where the member is missing or of another kind).
  std::optional<std::string> command;
  // Codex and Claude Code: `args`; OpenCode: the rest of its list.
  std::optional<std::vector<std::string>> args;
  std::optional<bool> enabled;
  // The folder the agent starts the server in (Codex, OpenCode), as written.
  std::optional<std::string> cwd;
  // The PATH the entry's own variables set (Codex `env`, Claude Code `env`,
  // OpenCode `environment`): the agents look a bare name up on that one.
  std::optional<std::string> path;
  // Claude Code: why it skips the entry as one it cannot start ("" where it
  // takes it), and whether it starts it as a command rather than a remote
  // server.
  std::string skipped;
  bool commandForm = true;
  // The HOME the entry's own variables set, which a shell it starts reads
  // `~` and `$HOME` by.
  std::optional<std::string> home = {};
};

// One file (or, for OPENCODE_CONFIG_CONTENT, the variable) an agent reads
// servers from, with where a relative command in it is read from.
struct AgentPlace {
  std::string path;
  // Where the entries are in the file: "" for the top, "projects.<key>" for
  // one of Claude Code's local scopes.
  std::string scope;
  // The folder a relative command (or `cwd`) is read from: the working
  // folder, or the project of a local scope.
  std::string base;
  // OPENCODE_CONFIG_CONTENT: the text itself, not a path.
  std::optional<std::string> content;
  // Why the agent does not read the place now, though it would once the
  // user said so ("" when it does): a Codex project that no layer of
  // Codex's trusts.
  std::string dormant = {};
  // A Codex plugin's file of servers (JSON: its .mcp.json, its manifest or
  // the file it names): the plugin's folder, which a relative `cwd` of
  // its entries is read from ("" for every other place).
  std::string plugin = {};
};

// The program an entry starts, as `agent` finds it: Claude Code replaces
// ${NAME} and ${NAME:-default} in it, OpenCode {env:NAME}; none of them
// replaces `~`; a relative path is read from the entry's `cwd` or the folder
// the agent runs in, and a bare name is looked up on the PATH the entry sets,
// else on the run's. "" when it names nothing that is there.
std::string programOf(std::string_view agent, const RawEntry& entry, const std::string& base, const Env& env);
// ${NAME} and ${NAME:-default}, as Claude Code replaces them in the texts of
// its entries; an unset name without a default stays as written.
std::string claudeExpanded(std::string_view s, const Env& env);
// {env:NAME}, which OpenCode replaces in the text of each of its files
// before it reads it (an unset name becomes nothing, and {env:} stays).
std::string openCodeExpanded(std::string_view s, const Env& env);
// The text OpenCode reads of its file `path`: openCodeExpanded, then each
// {file:NAME} replaced by the text of the file NAME names (`~/` the home's,
// a relative one read from `folder`), without the white space around it and
// escaped as the inside of a JSON text; one on a line that begins with "//"
// stays as written. A file that cannot be read is an error, as OpenCode then
// refuses its configuration. Each file a reference names is added to
// `named`, where given, before it is read.
Result<std::string> openCodeFileText(std::string_view text, const Env& env, const std::string& path,
                                     const std::string& folder, std::vector<std::string>* named = nullptr);

// Codex's entries of every name in mcp_servers of a TOML text; and the trust
// level each `projects."<folder>"` table gives its folder (none where it
// names none), read in one parse.
Result<std::vector<RawEntry>> codexServerEntries(const std::string& path, std::string_view text);
std::map<std::string, std::string, std::less<>> codexTrustLevels(std::string_view text);
// What one layer of Codex's says of projects: the trust levels of
// codexTrustLevels, and its `project_root_markers` where it sets them
// (`markers` nullopt where they are not a list of texts), read in one parse.
struct CodexProjectKeys {
  std::map<std::string, std::string, std::less<>> levels;
  bool setsMarkers = false;
  std::optional<std::vector<std::string>> markers;
};
CodexProjectKeys codexProjectKeys(std::string_view text);
// Which of Codex's plugins its layers switch on, by `<plugin>@<marketplace>`
// (a `[plugins."<name>"]` table does, unless it sets `enabled = false`),
// and its `[features] plugins` switch; codexPluginSwitches adds what one
// layer's TOML text says over what `out` holds, as Codex merges them.
struct CodexPluginSwitches {
  std::map<std::string, bool, std::less<>> plugins;
  std::optional<bool> feature;
};
void codexPluginSwitches(std::string_view text, CodexPluginSwitches& out);
// Whether a TOML text sets the legacy profile selector, `profile`.
bool codexSetsProfileSelector(std::string_view text);
// The names of the legacy `[profiles.<name>]` tables of a TOML text, in
// the order of their names.
std::vector<std::string> codexLegacyProfiles(std::string_view text);
// Whether a layer could change what Codex starts or whether it runs: a text
// that does not read, or one that sets `mcp_servers`, `projects`,
// `project_root_markers` or the legacy `profile`.
bool codexMayChangeServers(std::string_view text);
// One layer of Codex's configuration: a file, and its text.
struct CodexLayer {
  std::string path;
  std::string text;
};
// What makes Codex refuse its whole configuration in its server entries:
// the layers merged as Codex merges them before it reads any (each later
// one over those before it, key by key, a table's members one by one), an
// `mcp_servers` or an entry that is no table, a member of the entry that
// is not of the type and range Codex takes (its table of members, in
// codex/check.cpp), one the entry's kind of server does not take (a `url`
// beside a `command`, `args` beside a `url`), or an entry with neither a
// command nor a url. `path` is the layer that set it and `key` its dotted
// key. Members Codex does not know, and keys outside the entries, are not
// judged; a layer that does not read is passed over.
struct CodexFault {
  std::string path;
  std::string key;
  std::string why;
};
std::optional<CodexFault> codexServerFault(const std::vector<CodexLayer>& layers);
// The same for `project_root_markers`: Codex refuses to run where the last
// layer that sets them (a project's too) sets anything but a list of texts.
std::optional<CodexFault> codexMarkersFault(const std::vector<CodexLayer>& layers);
// What Codex's requirements file (the TOML text at `path`) allows of our
// server: where it sets mcp_servers, Codex starts only the servers it lists
// by name, each with the command its identity names, as it was seen to.
struct CodexAllowance {
  bool listsServers = false;
  // identity.command of its kestrova, where it lists one.
  std::optional<std::string> command;
};
// An error where the text does not parse, or lists a kestrova without an
// identity, either of which Codex refuses to run with.
Result<CodexAllowance> codexAllowance(const std::string& path, std::string_view text);

// The places `agent` reads for the working folder of `env`, from the first
// to the one that wins, the file ks writes below `home` among them. For
// Claude Code the project files come in the order of its scopes (user,
// project, local). With `everyProject`, Claude Code's local scopes of every
// project are added, and the files the agents' variables name beside the
// ones below `home`: what uninstall must not leave starting a missing file.
std::vector<AgentPlace> agentPlaces(std::string_view agent, const std::string& home, const Env& env,
                                    bool everyProject = false);
// agentPlaces with `everyProject`, for the project folders `projects`
// (knownProjectFolders, which an uninstall reads once for every agent).
std::vector<AgentPlace> everyPlace(std::string_view agent, const std::string& home, const Env& env,
                                   const std::vector<std::string>& projects);

// Every file `agent` reads its servers from (or which of them it starts),
// each once, where it first comes: the files ks writes below `home`, the
// places of the working folder (agentPlaces: the files the agent's
// variables name, the project files of the working folder and the folders
// above it), and those it reads beyond them (the file of every project
// Codex trusts, Codex's profile files `<name>.config.toml` beside the
// config.toml it reads and its requirements.toml, Claude Code's
// managed-mcp.json, OpenCode's files in the folder XDG_CONFIG_HOME names and
// the files its {file:} references name).
// The one owner rule (agentFileOwnerWarnings) judges each.
std::vector<std::string> agentFilesRead(std::string_view agent, const std::string& home, const Env& env);

// The folders the agents keep settings for, whose project files an agent run
// there reads: the keys of Claude Code's local scopes (the folders it has run
// in) and the projects Codex's layers name (the user file, the one
// CODEX_HOME names, the machine's and the administrator's), links resolved,
// sorted.
std::vector<std::string> knownProjectFolders(const std::string& home, const Env& env);

// A server entry, under any name, that still starts `binary`, and where.
struct StartingEntry {
  std::string path;
  // The entry as a message names it: "kestrova", "Kestrova",
  // "projects./p.mcpServers.kestrova".
  std::string entry;
  // Why the agent does not start it now, though it would once the user
  // switched it on or trusted its project ("" when it starts it).
  std::string dormant = {};
};
struct PlaceVerdict {
  std::vector<StartingEntry> starting;
  // The files that could not be read to tell.
  std::vector<std::pair<std::string, Error>> unreadable;
};

// Whether an entry starts `binary`: it does, when what it starts is that
// file, or when its command or one of its arguments names that path (a
// shell wrapper: `sh -c "exec $HOME/.kestrova/mcp/ks mcp"`), as the agent
// spells it; it may, when it starts a shell whose words name the way there
// (scriptNaming, shell_script.h), and `word` is that word.
enum class Reach { None, Starts, MayStart };
struct EntryReach {
  Reach reach = Reach::None;
  std::string word = {};
};
EntryReach entryReach(std::string_view agent, const RawEntry& entry, const std::string& base, const Env& env,
                      const std::string& binary);
// entriesStarting looks in every place of `everyPlace` for `projects`.
PlaceVerdict entriesStarting(std::string_view agent, const std::string& home, const Env& env, const std::string& binary,
                             const std::vector<std::string>& projects);

// What the agent run in the working folder starts under our name, judged in
// its own order of places, when that is not the entry ks registered
// (`serverPath` with the profile's words): the report's message, the
// warning line's text, and whether the agent refuses the place outright.
// nullopt when ks's entry is the one it starts.
struct Override {
  std::string message;
  std::string warning;
  // A place that does not read: the agent stops at it.
  bool unreadable = false;
  // An entry the agent refuses, with all its configuration.
  bool refused = false;
  // The place that decides.
  std::string path;
};
// The folder Claude Code's managed settings are read from
// (managed-settings.json and managed-settings.d/*.json in it), and its
// managed-mcp.json, the only servers it starts where that is there, which an
// administrator puts on the machine; tests move it.
std::string& claudeManagedFolder();
// The folder Codex's machine layers are read from: config.toml, below the
// user's file, and managed_config.toml, over every other; tests move it.
std::string& codexSystemFolder();

// Whether CODEX_HOME has Codex read another user file than the one ks
// writes below `home` (the same file through a link is not another).
bool codexReadsAnotherFile(const std::string& home, const Env& env);
// OpenCode's global folder, whose config.json, opencode.json and
// opencode.jsonc it reads first: `opencode` in the folder XDG_CONFIG_HOME
// names (an empty value is unset; any other, blank too, is a folder, a
// relative one read from the working folder and no `~` replaced), else
// ~/.config/opencode, the one ks writes in.
std::string openCodeGlobalFolder(const std::string& home, const Env& env);
// Whether XDG_CONFIG_HOME has OpenCode read another global folder than the
// one ks writes in below `home` (the same folder through a link is not
// another).
bool openCodeReadsAnotherFolder(const std::string& home, const Env& env);
// Whether OpenCode run with `env` (its working folder, or none for the
// global files alone) starts our server, from whichever of its files set the
// entry: ks's file is one of the three of its global folder it merges.
bool openCodeStartsOurs(const std::string& home, const Env& env, const std::string& serverPath,
                        const std::string& profile);
// Whether the agent reads its user file from elsewhere than the file ks
// writes (CODEX_HOME, XDG_CONFIG_HOME): what the places it reads say is
// then the whole verdict, and ks's file none of it.
bool readsAnotherUserFile(std::string_view agent, const std::string& home, const Env& env);

// A profile file, `<name>.config.toml` beside Codex's user file, which
// `codex --profile <name>` reads over it.
struct CodexProfile {
  std::string name;
  std::string path;
};
// The profile files of `folder`, by name: those whose name `--profile`
// takes.
std::vector<CodexProfile> codexProfiles(const std::string& folder);
// For each profile file beside the user file Codex reads that makes
// `codex --profile <name>` run in the working folder start something else
// than Codex run without it (or refuse to run), the warning that says so.
std::vector<std::string> codexProfileWarnings(const std::string& home, const Env& env, const std::string& serverPath,
                                              const std::string& profile);

std::optional<Override> workingFolderOverride(std::string_view agent, const std::string& home, const Env& env,
                                              const std::string& serverPath, const std::string& profile);

}  // namespace ks::mcplifecycle
