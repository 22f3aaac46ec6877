// The MCP server's entry in each coding agent's own configuration file:
// writing it, checking it and taking it out again, without disturbing
// anything else the user keeps in those files.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "json/json.h"
#include "base/folder_lock.h"

namespace ks::mcplifecycle {

inline constexpr std::string_view kServerName = "kestrova";
inline constexpr std::string_view kCodexBeginMarker = "# BEGIN Kestrova design-time-agent MCP";
inline constexpr std::string_view kCodexEndMarker = "# END Kestrova design-time-agent MCP";
inline constexpr std::string_view kCodexTableHeader = "[mcp_servers.kestrova]";
inline constexpr std::string_view kOpenCodeSchema = "https://opencode.ai/config.json";
inline constexpr std::string_view kBackupSuffix = ".ks-backup";
// No agent keeps a configuration anywhere near this size; a bigger file is
// refused rather than read into memory.
inline constexpr size_t kMaxConfigBytes = size_t(64) << 20;

// One agent's outcome. On an error the status is empty and configPath is set.
struct AgentReport {
  std::string agent;
  std::string status;
  std::string configPath;
  bool registered = false;
  std::string message;
};

struct AgentResult {
  AgentReport report;
  Error error;
  // The file was written with other bytes than it held (or made): an
  // install that fails later names it, as the failure does not undo it.
  bool changed = false;
  // Lines for standard error (each ended by a line feed): what the change
  // left out of the user's entry.
  std::string warnings = {};
};

// The words the agent passes to the server: `mcp`, after `--profile <name>`
// for any profile but the default one.
std::vector<std::string> serverArgsFor(const std::string& profile);

std::string codexConfigPath(const std::string& home);
std::string claudeConfigPath(const std::string& home);
std::string openCodeConfigPath(const std::string& home);
// OpenCode's own file beside it (opencode.jsonc, which its `mcp add`
// writes), merged over it when OpenCode reads its configuration. ks only
// reads it.
std::string openCodeOwnConfigPath(const std::string& home);
// The file of one of the three agents; "" for another name.
std::string agentConfigPath(const std::string& agent, const std::string& home);

// A double-quoted string escaped as the JSON writer does; also a valid TOML
// basic string.
std::string tomlString(std::string_view s);
std::string codexArgsLine(const std::vector<std::string>& args);
// The seven marker-delimited lines, each ended by a line feed (also in a file
// whose other lines end in CR LF); `tablesBelow` (whole lines, the tables
// below ours that the user set in an earlier block) goes after an empty
// line right before the end marker.
std::string codexBlock(const std::string& serverPath, const std::vector<std::string>& args,
                       std::string_view tablesBelow = {});

// Every managed block of the text, in order: a begin marker whose next
// marker is an end marker, up to the end of the end marker's line (its line
// end not included). A marker is a comment that opens its line: the same
// text inside a string or later in a line does not count, and a marker that
// is not one of such a pair is the user's comment. Of a block only the
// markers and the mcp_servers.kestrova table (with the tables below it) are
// ours; the other lines between the markers are the user's.
std::vector<std::string_view> managedBlocks(std::string_view text);
bool hasManagedBlock(std::string_view text);
// Whether the text defines mcp_servers.kestrova, in any spelling TOML allows.
bool codexTableExists(std::string_view text);
// The refusal of a text nested too deep to read (the file at `path`): the
// tables and arrays that reach one of its values, counted as the scan of
// the text counts them, are more than kMaxCodexDepth. Empty for any other.
Error codexDepthFault(const std::string& path, std::string_view text);
// Whether the text reads as TOML; only for a text that has no depth fault.
bool codexReadsAsTOML(std::string_view text);

// [at, at + size) of a rewritten text is [from, from + size) of the text it
// was made from.
struct CodexPiece {
  size_t at = 0;
  size_t from = 0;
  size_t size = 0;
};
// The text without the parts of its managed blocks that are ours: the user's
// lines from inside a block take its place, and the lines around each are
// joined by one line feed. `origin` tells where each piece came from. Where
// the text does not read as TOML, our table ends at the next line that opens
// with a bracket, so that no value left open takes the user's tables after
// it. A byte order mark stays.
struct CodexRest {
  std::string text;
  std::vector<CodexPiece> origin;
};
CodexRest codexRest(std::string_view text);
std::string removeManagedBlocks(std::string_view text);

// A setting of our server's per-tool tables that Codex refuses its whole
// configuration over, in a text that reads as TOML, found to be dropped by
// a registration: the lines that set it (from 1), their dotted key, the key
// Codex refuses where the lines set more than it ("" where they set it
// alone), and why.
struct CodexDrop {
  size_t firstLine = 0;
  size_t lastLine = 0;
  std::string key;
  std::string over;
  std::string why;
};
// Each, in the order of its lines; none in a text that does not read.
std::vector<CodexDrop> codexToolDrops(std::string_view text);

// What registering writes over `content` (the file at `path`): the text
// without our parts of its managed blocks, one empty line, then the block,
// which keeps the tables below ours that the old blocks held (without its
// last line feed where the text ends without a line end), and without the
// lines of codexToolDrops, which are put in `dropped`.
// Refused when the server is defined outside the blocks, or when the result
// would not read back as TOML holding the block's table once and every other
// setting of the file as it was.
Result<std::string> codexRegistration(std::string_view content, const std::string& path, const std::string& serverPath,
                                      const std::vector<std::string>& args, std::vector<CodexDrop>* dropped = nullptr);
// What unregistering writes over `content`: the text without the blocks,
// and without the tables below ours outside them (in a file that reads as
// TOML and declares no server of that name of the user's own), refused on
// the same grounds.
Result<std::string> codexUnregistration(std::string_view content, const std::string& path);
// Empty when `written` (the new content of the file at `path`, now holding
// `original`; the block appended to `rest`) parses as TOML, its
// mcp_servers.kestrova is the block's, and it holds every other setting of
// `original`, in the same table with the same value, and no other.
Error checkCodexConfig(const std::string& path, std::string_view original, const CodexRest& written,
                       const std::string& serverPath, const std::vector<std::string>& args);
// Empty when `written`, what unregistering leaves of the file at `path` (now
// holding `original`), parses as TOML and keeps every setting of `original`
// but mcp_servers.kestrova, and adds none.
Error checkCodexRemoval(const std::string& path, std::string_view original, const CodexRest& written);

// Missing file: empty text, no error. Anything but a regular file of at most
// kMaxConfigBytes, read whole, is an error naming the path.
Result<std::string> readOptionalFile(const std::string& path);
// The refusal of a new content for `path` larger than kMaxConfigBytes: the
// file could not be read again.
Error configTooLarge(const std::string& path);
// The refusal of a change to the agent file at `path` where another user
// could choose which file it lands in: a folder on its way (links followed)
// that another user owns or that group or others may write (not sticky), or
// another user's link in a folder others may write; judged as the way to the
// profile file is (judgePath, the way alone). Empty for a sound way.
Error refuseUnsafeAgentWay(const std::string& path);
// What stands at `backup` (an agent file's path with kBackupSuffix) when it
// is another user's entry in a folder others may write, so no backup ks
// made, and the change that would take it as one is refused: "a symbolic
// link of user <name>" or "an entry of user <name>".
std::optional<std::string> anotherUsersBackup(const std::string& backup);
// The refusal of a change to the agent file at `path` that would take such
// an entry as its backup. Empty where there is none.
Error refusePlantedBackupOf(const std::string& path);
// Deletes the temporaries that an interrupted rewrite of the file (or of its
// backup) left beside it, or beside the file a link at `path` leads to;
// none where the way to it is refused.
void removeConfigTemporaries(const std::string& path);

// Claude Code's lock on its file: a folder named after the file, made for
// each write and removed after it. One whose time is older than this is left
// from a writer that died, and is taken over.
inline constexpr int kAgentLockStaleSeconds = 10;
// A live lock is waited for as long as any lock of ks (kLockWait): longer
// than the stale age, so a lock that is still there after it is one its
// holder keeps fresh.
static_assert(kLockWait > std::chrono::seconds(kAgentLockStaleSeconds),
              "a live agent lock is waited for longer than its stale age");
// Reads of a file that another writer changed before ks could replace it,
// after which the change is refused.
inline constexpr int kAgentFileTries = 5;

// How one agent's file is written.
struct AgentFile {
  std::string path;
  // The agent takes "<path>.lock" around its own writes; ks takes it only
  // for the check that the file is unchanged and the rename, but on the
  // last try, which holds it from the read on.
  bool agentLock = false;
  int lockWaitMs = static_cast<int>(kLockWait.count());
  // Read errors name the file "JSON config" instead of "config".
  bool json = false;
  // Told of each temporary beside the file right after it is made (tests
  // raise a signal there).
  std::function<void(const std::string& temp)> temporaryMade = {};
  // Told once the way was judged, before any folder on it is made (tests put
  // another user's link there).
  std::function<void()> wayJudged = {};
};
AgentFile codexFile(const std::string& home);
AgentFile claudeFile(const std::string& home);
AgentFile openCodeFile(const std::string& home);

// What a writer makes of the file's content (empty for a missing file): the
// text to write, or none when nothing needs to change, and the outcome to
// report once it is done.
struct AgentEdit {
  std::optional<std::string> content;
  std::string status;
  std::string message;
  bool registered = false;
};
// The new text, and its outcome.
inline AgentEdit rewriteTo(std::string content, std::string status, bool registered = false) {
  AgentEdit e;
  e.content = std::move(content);
  e.status = std::move(status);
  e.registered = registered;
  return e;
}
// Nothing to write: only the outcome.
inline AgentEdit leaveAsIs(std::string status, std::string message = {}) {
  AgentEdit e;
  e.status = std::move(status);
  e.message = std::move(message);
  return e;
}
using AgentEditor = std::function<Result<AgentEdit>(const std::string& content)>;

// The one way an agent's file is changed: the file is read, `edit` makes the
// new text, the file is backed up once (the first change ks makes to it),
// and the new text replaces it atomically, keeping its mode (0600 for a new
// file), owner and group; missing folders are made 0700 and a link is
// written through. Right before the rename, with the agent's lock held (if
// it has one), the file must still be the one read; if another writer
// changed it meanwhile, it is read and edited again, up to kAgentFileTries
// times. A way another user could change (refuseUnsafeAgentWay) is refused
// before the read. Any refusal leaves the file, its backup and its folder as
// they were.
AgentResult rewriteAgentFile(const AgentFile& file, const AgentEditor& edit);

AgentResult registerCodex(const std::string& home, const std::string& serverPath, const std::string& profile,
                          bool force);
AgentReport inspectCodex(const std::string& home, const std::string& serverPath, const std::string& profile);
// With the run's variables and working folder: a table of ours whose command
// is relative or a bare name is judged by the program Codex starts from it.
AgentReport inspectCodex(const std::string& home, const std::string& serverPath, const std::string& profile,
                         const Env& env);
AgentResult unregisterCodex(const std::string& home);

AgentResult registerClaude(const std::string& home, const std::string& serverPath, const std::string& profile);
// The key of Claude Code's `projects` under which it keeps the settings of
// the working folder `cwd` (its local scope, which `claude mcp add -s local`
// writes): links resolved, the folder holding the nearest `.git` above it
// (the main repository's folder for a linked work tree), else `cwd` itself.
std::string claudeProjectKey(const std::string& cwd);
// Why Claude Code skips `entry` of one of its files as an entry it cannot
// start (it then reads the scope below, as it was seen to): not an object,
// a `type` it does not know, a command server without a `command`, a
// remote one without a `url`, or a member of its type (claudeMembers) with
// a value of another kind. "" where it takes the entry.
std::string claudeSkipReason(const json::Value& entry);
// Whether Claude Code starts `entry` as a command (no `type`, or "stdio").
bool claudeCommandEntry(const json::Value& entry);
// The project key of `cwd` when Claude Code's file below `home` sets a
// kestrova server for it (projects.<key>.mcpServers.kestrova) that is not
// the one registered, which Claude Code run there starts instead of the
// user's mcpServers.kestrova; "" otherwise, or when the file does not read.
// `env`: the run's variables, which Claude Code puts in place of ${NAME} in
// an entry's words.
std::string claudeLocalOverride(const std::string& home, const std::string& cwd, const std::string& serverPath,
                                const std::string& profile, const Env& env = Env::fromMap({}, ""));
// With a working folder, an entry of its project that is not ours makes it
// not registered.
AgentReport inspectClaude(const std::string& home, const std::string& serverPath, const std::string& profile,
                          const std::string& cwd = {}, const Env& env = Env::fromMap({}, ""));
AgentResult registerOpenCode(const std::string& home, const std::string& serverPath, const std::string& profile);
// `env`: the run's variables, which OpenCode puts in place of {env:NAME}
// in its file before it reads it.
AgentReport inspectOpenCode(const std::string& home, const std::string& serverPath, const std::string& profile,
                            const Env& env = Env::fromMap({}, ""));
// `comments`: the agent reads the file with comments and trailing commas
// (OpenCode), so one that holds them but no entry of ours is left as it is.
AgentResult unregisterJSONServer(const AgentFile& file, const std::vector<std::string>& keyPath, bool comments = false);

// The program the agent's entry starts, as its file names it, whatever the
// entry holds besides (for OpenCode, the last file of its global folder
// whose entry names one, that folder the one `env`'s XDG_CONFIG_HOME gives);
// "" without an entry, or for a file that does not read.
std::string codexCommand(const std::string& home);
std::string claudeCommand(const std::string& home);
std::string openCodeCommand(const std::string& home, const Env& env = Env::fromMap({}, ""));
std::string agentCommand(const std::string& agent, const std::string& home, const Env& env = Env::fromMap({}, ""));

AgentResult registerAgent(const std::string& agent, const std::string& home, const std::string& serverPath,
                          const std::string& profile, bool force);
// `env`: the run's variables and working folder.
AgentReport inspectAgent(const std::string& agent, const std::string& home, const std::string& serverPath,
                         const std::string& profile, const Env& env = Env::fromMap({}, ""));
AgentResult unregisterAgent(const std::string& agent, const std::string& home);

// A JSON text an agent reads (`comments`: OpenCode's form, which allows
// comments and trailing commas), as the object it holds.
Result<json::Value> readAgentJSON(const std::string& path, std::string_view text, bool comments);

// mcp_servers.kestrova.command of a Codex text, in any spelling TOML allows.
Result<std::vector<std::string>> codexServerCommands(const std::string& path, std::string_view text);
// What mcp_servers.kestrova of a Codex text starts: its command, then its
// args; empty when the text does not read as TOML or names no command.
std::vector<std::string> codexServerWords(std::string_view text);
// The message of status and doctor for an entry that is there but starts
// another command than `serverPath` with the profile's arguments: what
// `entry` (the agent and the entry's key) starts instead, and, for a command
// ks writes, the status run that judges it (`ks --profile dev mcp status`).
// Empty when the entry starts the very command expected.
std::string startsAnotherServer(std::string_view entry, const std::vector<std::string>& starts,
                                const std::string& serverPath, const std::string& profile);
}  // namespace ks::mcplifecycle
