#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "base/atomic_file.h"
#include "base/deferred_signals.h"
#include "base/file_read.h"
#include "base/link_walk.h"
#include "base/secure_path.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "config/files.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"

namespace ks::mcplifecycle {

namespace fs = std::filesystem;

std::vector<std::string> serverArgsFor(const std::string& profile) {
  std::string name = toLower(trim(profile));
  if (name.empty() || name == "prod") return {"mcp"};
  return {"--profile", name, "mcp"};
}

std::string codexConfigPath(const std::string& home) { return (fs::path(home) / ".codex" / "config.toml").string(); }
std::string claudeConfigPath(const std::string& home) { return (fs::path(home) / ".claude.json").string(); }
std::string openCodeConfigPath(const std::string& home) {
  return (fs::path(home) / ".config" / "opencode" / "opencode.json").string();
}
std::string openCodeOwnConfigPath(const std::string& home) {
  return (fs::path(home) / ".config" / "opencode" / "opencode.jsonc").string();
}

std::string tomlString(std::string_view s) { return json::quoteString(s); }

namespace {

// Another user who may change a folder on the way to an agent's file, or
// who put a link in a folder others may write (the file's own or one on the
// way), chooses which file the change lands in, past the kernel's
// protected_symlinks, which never sees a link this program follows itself:
// the way is judged as the profile file's is, the way alone (the file itself
// is judged on what is read, and only warned of). The refusal names the
// entry and why.
Error wayRefusal(const std::string& path, const PathFault& f) {
  const std::string prefix = "write config " + path + ": ";
  if (f.role == PathFault::Role::Link)
    return errorf(prefix + anotherUsersLink(f.at, f.owner, config::dirName(f.at)) + "; nothing was changed");
  if (f.fault == EntryFault::ForeignOwner)
    return errorf(prefix + "the folder " + f.at + " on its path is owned by user " + userName(f.owner) +
                  ", not by you, who could choose which of your files the change lands in; nothing was changed");
  return errorf(prefix + "the folder " + f.at +
                " on its path is writable by group or others and not sticky, so another user could choose which of "
                "your files the change lands in; nothing was changed; run chmod go-w " +
                f.at);
}

}  // namespace

std::optional<std::string> anotherUsersBackup(const std::string& backup) {
  struct stat st {
  }, dir{};
  if (::lstat(backup.c_str(), &st) != 0) return std::nullopt;
  const std::string folder = fs::path(backup).parent_path().string();
  if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0 || !placedByAnother(st, dir)) return std::nullopt;
  return std::string(S_ISLNK(st.st_mode) ? "a symbolic link" : "an entry") + " of user " + userName(st.st_uid);
}

Error refuseUnsafeAgentWay(const std::string& path) {
  const SecurePath judged = judgePath(path, PathEnd::Way);
  if (judged.fault) return wayRefusal(path, *judged.fault);
  return {};
}

namespace {

// A configuration kept as a symlink (dotfile managers do this) is replaced
// at the file it points to, so the link survives the rewrite. A link to a
// file not made yet gets it made there, in a folder that must exist: a
// missing one is the link's fault, not a folder of ours to make. The links
// are followed by the one test of a path another user could change, which
// walks it as the system resolves it; a chain the system would not follow
// either is left to the read, which fails on it.
Result<std::string> writeTarget(const std::string& path) {
  const SecurePath judged = judgePath(path, PathEnd::Way);
  if (judged.fault) return wayRefusal(path, *judged.fault);
  const LinkWalk& walk = judged.walk;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  if (walk.end == LinkWalk::End::Resolved) return walk.path;
  if (walk.end != LinkWalk::End::Missing) return path;
  const std::string at = walk.location();
  // Nothing is at the end of the links, and every folder on the way that
  // is there is a folder (a file there gives ENOTDIR, which the read of the
  // existing file refuses): the file's folder is there, or missing.
  if (walk.error != ENOENT || walk.rest.empty()) return at;
  const std::string folder = fs::path(at).parent_path().string();
  return errorf("write config " + path + ": it links to " + at + ", whose folder " + folder + " does not exist");
}

// A new file written as the old one: same mode, and the same owner and group
// when those differ from what the new file got. `beforeRename` is given the
// temporary's path.
Error replaceAs(const std::string& target, std::string_view content, unsigned mode, const FileContent* old,
                const std::function<Error(const std::string& temp)>& beforeRename = {},
                const std::function<void(const std::string& temp)>& made = {}) {
  AtomicFile out;
  if (Error e = out.Open(target, mode)) return e;
  if (made) made(out.tempPath());
  if (old) {
    if (Error e = out.KeepOwner(old->Owner, old->Group)) return e;
  }
  if (Error e = out.Write(content)) return e;
  if (!beforeRename) return out.Commit();
  return out.Commit([&] { return beforeRename(out.tempPath()); });
}

int64_t clockNs(clockid_t clock) {
  struct timespec ts {};
  ::clock_gettime(clock, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t wallClockNs() { return clockNs(CLOCK_REALTIME); }

// The signals are held back (DeferredSignals) while a temporary beside an
// agent's file exists and while Claude Code's lock is ours, rather than
// leaving the lock for Claude Code to wait out or a copy of the file beside
// it; the temporary's scope and the lock's may close either way round.

std::string durationText(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Claude Code's lock, taken the way Claude Code takes it: the folder
// "<file>.lock" is made, and its time tells a live holder from a dead one.
// The folder's existence is the lock, so it works between any two programs
// on any file system that makes folders atomically.
class AgentLock {
 public:
  AgentLock() = default;
  AgentLock(const AgentLock&) = delete;
  AgentLock& operator=(const AgentLock&) = delete;
  ~AgentLock() { release(); }

  // The lock goes first, then the signals held back since it was taken take
  // effect, then the replaced file is let go.
  void release() {
    if (!held_.empty()) ::rmdir(held_.c_str());
    held_.clear();
    deferred_.reset();
    replaced_.reset();
  }

  // Keeps the file at `path`, about to be replaced, open until the release:
  // a rename over a large file frees its blocks then, outside the lock,
  // rather than inside it.
  void keepOpenTillRelease(const std::string& path) {
    if (!replaced_) replaced_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }

  // A dead writer's lock is taken over whatever it is (Claude Code takes
  // over a stale file or a folder with content in it too): the entry that
  // was judged stale, if it is still the one there, goes; a link goes as a
  // link. Gone or taken over by another, the next mkdir tells.
  static bool removeStale(const std::string& lock, const struct stat& judged) {
    struct stat now {};
    if (::lstat(lock.c_str(), &now) != 0) return errno == ENOENT;
    if (now.st_dev != judged.st_dev || now.st_ino != judged.st_ino) return true;
    if (!S_ISDIR(now.st_mode)) return ::unlink(lock.c_str()) == 0 || errno == ENOENT;
    if (::rmdir(lock.c_str()) == 0 || errno == ENOENT) return true;
    std::error_code ec;
    fs::remove_all(lock, ec);
    return !ec;
  }

  // Waits up to `waitMs` for a live lock. Where no folder can be made at all
  // (a missing or read-only folder), no writer can hold it either, and the
  // write goes on to fail or succeed on its own.
  Error take(const std::string& file, int waitMs) {
    const std::string lock = file + ".lock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
      // Held back from the mkdir on, so no signal falls between it and the
      // lock being known as ours; not while the lock is waited for.
      deferred_.emplace();
      if (::mkdir(lock.c_str(), 0777) == 0) {
        held_ = lock;
        return {};
      }
      const int err = errno;
      deferred_.reset();
      if (err != EEXIST) return {};
      struct stat st {};
      bool released = ::lstat(lock.c_str(), &st) != 0 && errno == ENOENT;
      if (!released) {
        // Judged by the folder's modification time, as Claude Code judges
        // it (it sets that time when it takes the lock).
        const int64_t age = wallClockNs() - (int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
        if (age > int64_t(kAgentLockStaleSeconds) * 1000000000) released = removeStale(lock, st);
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        return errorf("write config " + file + ": its lock " + lock + " stayed held by another program for " +
                      durationText(waitMs) +
                      " (Claude Code holds it while it writes that file); nothing was changed, try again");
      }
      if (released) continue;
      const auto nap = std::min<std::chrono::steady_clock::duration>(pause, deadline - now);
      if (DeferredSignals::active()) {
        // A temporary of ours is beside the file, so the signals stay held
        // back; one that comes while the lock is waited for ends the wait,
        // and the write, at once.
        const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(nap).count()) + 1;
        if (DeferredSignals::signalledWithin(ms)) {
          return errorf("write config " + file + ": a signal came while ks waited for its lock " + lock +
                        "; nothing was changed");
        }
      } else {
        std::this_thread::sleep_for(nap);
      }
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
  }

  bool held() const { return !held_.empty(); }

 private:
  std::optional<DeferredSignals> deferred_;
  std::string held_;
  UniqueFd replaced_;
};

// The file as one try of a rewrite read it: its bytes, which file it was
// and when the read began (on the monotonic clock).
struct AsRead {
  bool existed = false;
  FileContent file;
  int64_t startedNs = 0;
};

Result<AsRead> readAgentFile(const AgentFile& f) {
  const int64_t started = clockNs(CLOCK_MONOTONIC);
  Result<FileContent> r = readFileBounded(f.path, kMaxConfigBytes);
  if (r.ok()) return AsRead{true, std::move(*r), started};
  if (isMissingFile(r.error())) return AsRead{false, {}, started};
  return errorf(std::string(f.json ? "read JSON config " : "read config ") + f.path + ": " + r.error().message());
}

int64_t nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Whether a change made after the read began would show in the file's change
// time, as it does once that time lies further back than the file system's
// granularity: its times may come from another clock (a network home) and
// be kept coarsely (whole seconds where no stamp has nanoseconds, else a
// clock tick or ten milliseconds at most). The temporary, stamped by the
// same file system just now, tells that clock's time.
bool changeTimeTells(const FileContent& was, const std::string& temp, int64_t readStartedNs) {
  struct stat t {};
  if (::stat(temp.c_str(), &t) != 0) return false;
  const int64_t sinceRead = clockNs(CLOCK_MONOTONIC) - readStartedNs;
  const bool wholeSeconds = t.st_ctim.tv_nsec == 0 && was.ChangedNs % 1000000000 == 0;
  const int64_t grain = wholeSeconds ? int64_t(2000000000) : int64_t(20000000);
  return was.ChangedNs < nanoseconds(t.st_ctim) - sinceRead - grain;
}

// Whether `target` still holds what the try read (`temp` is the new text
// beside it): the same file, unchanged since, or still nothing. A writer
// that replaces the file makes a new one; one that writes in place moves its
// change time on. The check costs the same on any size of file; only where
// the change time cannot tell (the file changed right before the read) are
// the bytes read again and compared.
bool stillAsRead(const std::string& target, const AsRead& read, const std::string& temp) {
  struct stat st {};
  if (!read.existed) return ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
  if (::stat(target.c_str(), &st) != 0) return false;
  const FileContent& was = read.file;
  const bool sameStat = st.st_dev == was.Device && st.st_ino == was.Inode && uint64_t(st.st_size) == was.Data.size() &&
                        nanoseconds(st.st_mtim) == was.ModifiedNs && nanoseconds(st.st_ctim) == was.ChangedNs;
  if (!sameStat) return false;
  if (changeTimeTells(was, temp, read.startedNs)) return true;
  Result<FileContent> now = readFileBounded(target, kMaxConfigBytes);
  return now && now->Data == was.Data && now->Device == was.Device && now->Inode == was.Inode &&
         now->ChangedNs == was.ChangedNs;
}

}  // namespace

// A backup that is there already is taken as the one ks made before its
// first change, and none is written. In a folder others may write, another
// user's entry by that name (a link to anywhere, a file of theirs) is no such
// backup: the change is refused rather than made without one, and nothing is
// written through it.
Error refusePlantedBackupOf(const std::string& path) {
  const std::string backup = path + std::string(kBackupSuffix);
  const std::optional<std::string> theirs = anotherUsersBackup(backup);
  if (!theirs) return {};
  return errorf("write backup " + backup + ": it is " + *theirs +
                " in a folder others may write, not a backup ks made; nothing was changed");
}

namespace {

// Writes `content` over the file the try read, after the one-time backup of
// what was there before ks first changed it. False, with nothing changed,
// when another writer changed the file since the read.
// `held` is the agent's lock when the caller took it before reading (the
// last try of a rewrite); otherwise it is taken here, for the rename alone.
Result<bool> replaceAsRead(const AgentFile& file, std::string_view content, const AsRead& read, AgentLock& held) {
  const std::string& path = file.path;
  // A file this program could not read again could never be changed back by
  // it, its own entry included.
  if (content.size() > kMaxConfigBytes) return configTooLarge(path);
  // Judged before any folder is made on the way: nothing is made where
  // another user's link leads.
  Result<std::string> resolved = writeTarget(path);
  if (!resolved) return resolved.error();
  if (file.wayJudged) file.wayJudged();
  const std::string dir = fs::path(path).parent_path().string();
  if (!dir.empty()) {
    // Every folder made on the way is private, not only the last one.
    if (Error e = config::mkdirAll(dir, 0700))
      return errorf("create config directory for " + path + ": " + e.message());
    // Judged again now that every folder is there: one missing at the
    // judgement may have been put there meanwhile by another user (their
    // link in a sticky folder), and what ks made itself no one else can
    // replace.
    resolved = writeTarget(path);
    if (!resolved) return resolved.error();
  }
  const std::string& target = *resolved;
  const FileContent* old = read.existed ? &read.file : nullptr;
  // From before the first temporary is made (the backup's) until the last
  // is renamed or removed, so that Ctrl-C never leaves a copy of the file
  // beside it.
  DeferredSignals writing;
  unsigned fileMode = 0600;
  std::string createdBackup;
  if (old) {
    fileMode = old->Mode;
    // The rename below would go past a file the user made read-only; honour
    // that as an in-place write would (root included).
    if (::access(target.c_str(), W_OK) != 0 || (fileMode & 0222) == 0) {
      // The system's own text, as the read errors beside it give theirs.
      return errorf("write config " + path + ": " + std::strerror(EACCES));
    }
    const std::string backup = path + std::string(kBackupSuffix);
    struct stat bst {};
    if (Error e = refusePlantedBackupOf(path)) return e;
    if (::lstat(backup.c_str(), &bst) != 0 && errno == ENOENT) {
      if (Error e = replaceAs(backup, old->Data, 0600, old, {}, file.temporaryMade)) {
        return errorf("write backup " + backup + ": " + e.message());
      }
      createdBackup = backup;
    }
  }
  if (file.agentLock && old) held.keepOpenTillRelease(target);
  bool changed = false;
  // Unless the caller holds it already (the last try), the agent's lock is
  // taken only once the new text is written beside the file, and held for
  // the check that the file is still the one read and the rename:
  // milliseconds, whatever the size of the file, so an agent does not wait
  // long for it.
  Error lockError;
  Error e = replaceAs(
      target, content, fileMode, old,
      [&](const std::string& temp) -> Error {
        if (file.agentLock && !held.held()) {
          if (Error taken = held.take(path, file.lockWaitMs)) {
            lockError = taken;
            return taken;
          }
        }
        if (stillAsRead(target, read, temp)) return {};
        changed = true;
        return errorf("changed since it was read");
      },
      file.temporaryMade);
  if (e) {
    // The file kept its content, so a backup of it made just now records no
    // change; it goes, and the next change that succeeds writes it again.
    if (!createdBackup.empty()) ::unlink(createdBackup.c_str());
    if (changed) return false;
    if (lockError) return lockError;
    return errorf("write config " + path + ": " + e.message());
  }
  return true;
}

}  // namespace

Result<std::string> readOptionalFile(const std::string& path) {
  Result<FileContent> r = readFileBounded(path, kMaxConfigBytes);
  if (r.ok()) return std::move(r->Data);
  if (isMissingFile(r.error())) return std::string();
  return errorf("read config " + path + ": " + r.error().message());
}

Error configTooLarge(const std::string& path) {
  return errorf("write config " + path + ": the new content would be larger than " +
                std::to_string(kMaxConfigBytes >> 20) + " MiB, more than ks reads back; the file was left as it was");
}

AgentFile codexFile(const std::string& home) { return AgentFile{codexConfigPath(home)}; }
AgentFile claudeFile(const std::string& home) {
  return AgentFile{.path = claudeConfigPath(home), .agentLock = true, .json = true};
}
AgentFile openCodeFile(const std::string& home) { return AgentFile{.path = openCodeConfigPath(home), .json = true}; }

AgentResult rewriteAgentFile(const AgentFile& file, const AgentEditor& edit) {
  AgentResult r;
  r.report.configPath = file.path;
  // Refused before the file is read, whether or not it would change: what
  // another user chose is no file of this user's to judge.
  if (Error e = refuseUnsafeAgentWay(file.path)) {
    r.error = e;
    return r;
  }
  for (int attempt = 1;; ++attempt) {
    // The last try holds the agent's lock from the read to the rename, as
    // the agent itself writes: an agent writing in a burst, faster than the
    // file is read and edited, then waits for this one change rather than
    // the change failing.
    AgentLock lock;
    if (file.agentLock && attempt == kAgentFileTries) {
      if (Error e = lock.take(file.path, file.lockWaitMs)) {
        r.error = e;
        return r;
      }
    }
    Result<AsRead> read = readAgentFile(file);
    if (!read) {
      r.error = read.error();
      return r;
    }
    Result<AgentEdit> change = edit(read->file.Data);
    if (!change) {
      r.error = change.error();
      return r;
    }
    if (change->content) {
      Result<bool> written = replaceAsRead(file, *change->content, *read, lock);
      // Not held while this try's texts are freed.
      lock.release();
      if (!written) {
        r.error = written.error();
        return r;
      }
      if (!*written) {
        if (attempt == kAgentFileTries) {
          r.error = errorf("write config " + file.path + ": another program changed the file each time ks read it (" +
                           std::to_string(kAgentFileTries) + " tries); nothing was changed, try again");
          return r;
        }
        // The other writer is likely amid a burst of writes: the next read
        // comes a little later each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
        continue;
      }
    }
    r.changed = change->content && (!read->existed || read->file.Data != *change->content);
    r.report.status = std::move(change->status);
    r.report.message = std::move(change->message);
    r.report.registered = change->registered;
    return r;
  }
}

void removeConfigTemporaries(const std::string& path) {
  // Nothing is removed from a folder another user chose.
  if (refuseUnsafeAgentWay(path)) return;
  Result<std::string> target = writeTarget(path);
  for (const std::string& at : {path, target ? *target : path}) {
    const fs::path p(at);
    const std::string folder = p.parent_path().string();
    const std::string name = p.filename().string();
    removeAtomicTemporaries(folder, name);
    removeAtomicTemporaries(folder, name + std::string(kBackupSuffix));
  }
}

}  // namespace ks::mcplifecycle
