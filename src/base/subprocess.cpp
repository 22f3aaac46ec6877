/*
 * Starts other programs, either waiting for the end and collecting output (RunProgram) or leaving
 * them to run on their own (StartProgram). Both first find the program with LookPath, check the
 * working folder and build the argument and environment arrays without the withheld variables.
 * RunProgram then spawns the child, drains its pipes and only afterwards reaps it. StartProgram
 * forks twice and learns through a close-on-exec pipe whether the exec worked. In both, the parent
 * must close its own write ends before reading, or end of file would never come.
 */
#include "base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/path.h"
#include "base/strings.h"
#include "base/unique_fd.h"

namespace ks {
namespace {

using Fd = UniqueFd;

// stat follows links, so a link is judged by its target. Any one execute bit is enough, whoever it
// is for; whether this user may run the file shows only at exec. `err` is set only on failure.
bool isExecutableFile(const std::string& path, int* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    return false;
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
    *err = EACCES;
    return false;
  }
  return true;
}

// Resolves the working folder and checks it, so that a missing folder is
// reported as such rather than as a failure to start the program.
Result<std::string> workingFolder(const Invocation& invocation, const Env& env) {
  std::string dir = invocation.dir.empty() ? env.cwd() : absPath(invocation.dir, env.cwd(), PathForm::Joined);
  // Empty here means that no folder is known at all. It is passed on as such, and both callers
  // then skip the change of folder, leaving the child in this process's own.
  if (dir.empty()) return dir;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return errorf("chdir " + dir + ": " + errnoText(errno));
  if (!S_ISDIR(st.st_mode)) return errorf("chdir " + dir + ": " + errnoText(ENOTDIR));
  return dir;
}

}  // namespace

bool isWithheldVariable(std::string_view name) {
  return name == "KS_TOKEN" || name == "ACTIONS_ID_TOKEN_REQUEST_TOKEN" || name == "ACTIONS_ID_TOKEN_REQUEST_URL";
}

namespace {

// argv and envp as the C arrays exec wants; the strings stay owned here.
struct CArgs {
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
  CArgs(const Invocation& invocation, const Env& env) {
    // argv[0] is the name as the caller gave it, not the path LookPath found.
    argStore.push_back(invocation.program);
    argStore.insert(argStore.end(), invocation.args.begin(), invocation.args.end());
    // A program we start never needs our credentials, and one taken from
    // the user's repository (a git hook, an fsmonitor) must not see them.
    for (std::string& entry : env.entries()) {
      // An entry without "=" counts as a name in full. The name is a view into the entry, so it
      // must be tested before the entry is moved away.
      std::string_view name = std::string_view(entry).substr(0, entry.find('='));
      if (!isWithheldVariable(name)) envStore.push_back(std::move(entry));
    }
    // Pointers are taken only once both stores are full: a later push_back could move the strings
    // and leave them dangling. For the same reason this object must stay in place while they are
    // used.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

std::string signalName(int sig) {
  const char* s = strsignal(sig);
  std::string name = s ? s : ("signal " + std::to_string(sig));
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = char(name[0] - 'A' + 'a');
  return name;
}

// Closes every descriptor from `lowest` up except `keep`. It runs between fork and exec, so it
// makes only system calls and allocates nothing. `maxFd` bounds only the fallback loop.
void closeFrom(int lowest, int keep, long maxFd) {
#ifdef SYS_close_range
  if (keep < lowest) {
    if (syscall(SYS_close_range, lowest, ~0U, 0) == 0) return;
  } else {
    bool ok = true;
    // With lowest 3 and keep 5 this closes 3 and 4, and the next call 6 and up. When keep equals
    // lowest there is nothing below it, and the reversed range would be refused as invalid.
    if (keep > lowest) ok = syscall(SYS_close_range, lowest, keep - 1, 0) == 0;
    if (ok && syscall(SYS_close_range, keep + 1, ~0U, 0) == 0) return;
  }
#endif
  for (int fd = lowest; fd < maxFd; ++fd)
    if (fd != keep) ::close(fd);
}

// Continues after short writes and interruptions, and gives up silently on any other error: its
// callers are forked children with nowhere else to report.
void writeAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::write(fd, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    c += w;
    n -= size_t(w);
  }
}

Error startError(int err, std::string_view step) {
  return makeError<ProgramStartError>(err, std::string(step) + errnoText(err));
}

// Returns the raw wait status, for the W... macros, or -1 with errno left as waitpid set it.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::string ProgramResult::describe() const {
  if (signal != 0) return "signal: " + signalName(signal);
  return "exit status " + std::to_string(exitCode);
}

Result<std::string> LookPath(const std::string& name, const Env& env) {
  int err = ENOENT;
  // A name with a slash skips PATH and is taken from env's folder, not from the invocation's
  // `dir`. Only here does the error say why the file was refused.
  if (contains(name, "/")) {
    std::string path = absPath(name, env.cwd(), PathForm::Joined);
    if (isExecutableFile(path, &err)) return path;
    return errorf("exec: " + quote(name) + ": " + errnoText(err));
  }
  if (!name.empty()) {
    for (const std::string& dir : split(env.get("PATH"), ":")) {
      // Empty and relative entries would find programs in whatever folder
      // the command happens to run from.
      if (dir.empty() || dir[0] != '/') continue;
      std::string path = dir + "/" + name;
      // A match that cannot be run does not end the search; a later folder may still hold a usable
      // one.
      if (isExecutableFile(path, &err)) return path;
    }
  }
  return errorf("exec: " + quote(name) + ": executable file not found in $PATH");
}

// An error means the program could not be started or waited for. One that ran and failed is still
// a result, with its exit code or signal in it.
Result<ProgramResult> RunProgram(const Invocation& invocation, const Env& env) {
  auto path = LookPath(invocation.program, env);
  if (!path) return path.error();
  auto dir = workingFolder(invocation, env);
  if (!dir) return dir.error();
  CArgs args(invocation, env);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (invocation.captureStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) return errorf("pipe: " + errnoText(errno));
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (invocation.captureStderr && ::pipe2(errPipe, O_CLOEXEC) != 0) return errorf("pipe: " + errnoText(errno));
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With /dev/null as its input the child reads end of file at once instead of waiting on the
  // terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (invocation.captureStdout)
    posix_spawn_file_actions_adddup2(&fa, outWrite.get(), 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (invocation.captureStderr)
    posix_spawn_file_actions_adddup2(&fa, errWrite.get(), 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The actions run in the order they were added: the dup2 calls must come before the closing of
  // descriptors from 3 up, which would take the pipe ends away.
  if (!dir->empty()) posix_spawn_file_actions_addchdir_np(&fa, dir->c_str());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors this process opened without close-on-exec stay out of the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  // A blocked or ignored signal stays so across exec. The empty mask and the two defaults keep
  // this process's own settings out of the child.
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path->c_str(), &fa, &attr, args.argv.data(), args.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  outWrite.reset();
  errWrite.reset();
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return errorf("fork/exec " + *path + ": " + errnoText(rc));

  ProgramResult result;
  struct Stream {
    Fd* fd;
    std::string* text;
  };
  std::vector<Stream> open;
  if (invocation.captureStdout) open.push_back({&outRead, &result.stdoutText});
  if (invocation.captureStderr) open.push_back({&errRead, &result.stderrText});
  char buf[65536];
  // Both pipes are watched together: reading one to its end first could leave the child blocked on
  // the other, full one. The loop ends when each pipe reports end of file, which needs every
  // process holding its write end to have closed it.
  while (!open.empty()) {
    std::vector<pollfd> pfds;
    for (auto& s : open) pfds.push_back({s.fd->get(), POLLIN, 0});
    int n = ::poll(pfds.data(), pfds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // cannot wait on the pipes; stop reading and reap the child
    }
    std::vector<Stream> still;
    for (size_t i = 0; i < open.size(); ++i) {
      if (pfds[i].revents == 0) {
        still.push_back(open[i]);
        continue;
      }
      ssize_t r = ::read(open[i].fd->get(), buf, sizeof buf);
      if (r > 0) {
        // Output past maxCapture is still read but thrown away, so the child never blocks on a
        // full pipe. With a limit of 100000 and 65536 bytes held, 34464 more are kept; after that
        // room is 0.
        size_t room = invocation.maxCapture > open[i].text->size() ? invocation.maxCapture - open[i].text->size() : 0;
        open[i].text->append(buf, std::min(room, size_t(r)));
        still.push_back(open[i]);
      } else if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
        still.push_back(open[i]);
      } else {
        open[i].fd->reset();
      }
    }
    open = std::move(still);
  }
  // Closed before the wait: if polling failed, a child still writing would otherwise block on a
  // full pipe while this process waits for it.
  outRead.reset();
  errRead.reset();

  int status = waitFor(pid);
  if (status < 0) return errorf("wait: " + errnoText(errno));
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Returns once the exec has succeeded or failed, not when the program ends. Failures of pipe,
// fork, chdir and exec carry their error number as a ProgramStartError.
Error StartProgram(const Invocation& invocation, const Env& env) {
  auto path = LookPath(invocation.program, env);
  if (!path) return path.error();
  auto dir = workingFolder(invocation, env);
  if (!dir) return dir.error();
  // Everything the children use is prepared before fork: after it, only
  // async-signal-safe calls are allowed.
  CArgs args(invocation, env);
  const char* exe = path->c_str();
  const char* cdir = dir->empty() ? nullptr : dir->c_str();
  struct rlimit rl;
  // Looked up before the fork, and capped so that closing descriptors one by one takes at most
  // 65536 steps.
  long maxFd = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536)
                   ? long(rl.rlim_cur)
                   : 65536;

  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it (close-on-exec), so the parent reads end of file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return startError(errno, "pipe: ");
  Fd reportRead(report[0]), reportWrite(report[1]);

  pid_t child = ::fork();
  if (child < 0) return startError(errno, "fork: ");
  if (child == 0) {
    // The intermediate child exits at once, so the program is adopted by
    // init and reaped there.
    ::close(report[0]);
    pid_t grandchild = ::fork();
    // Leaving with _exit skips the exit handlers and the flushing of buffers copied from the
    // parent, which would otherwise print their contents twice.
    if (grandchild != 0) {
      if (grandchild < 0) {
        int e = errno;
        writeAll(report[1], &e, sizeof e);
      }
      ::_exit(0);
    }
    ::setsid();
    int nul = ::open("/dev/null", O_RDWR);
    int e = 0;
    if (nul < 0) {
      e = errno;
    } else {
      ::dup2(nul, 0);
      ::dup2(nul, 1);
      ::dup2(nul, 2);
      if (nul > 2) ::close(nul);
      if (cdir && ::chdir(cdir) != 0) e = errno;
    }
    if (e == 0) {
      // The report pipe is spared, as a failed exec must still be written to it.
      closeFrom(3, report[1], maxFd);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl;
      std::memset(&dfl, 0, sizeof dfl);
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &dfl, nullptr);
      ::sigaction(SIGXFSZ, &dfl, nullptr);
      ::execve(exe, args.argv.data(), args.envp.data());
      // Reached only when execve failed; on success it does not return.
      e = errno;
    }
    writeAll(report[1], &e, sizeof e);
    ::_exit(127);
  }
  reportWrite.reset();
  // Reaps the intermediate child, which waits for nothing, so this is short. The read below is
  // what waits for the grandchild's exec.
  waitFor(child);
  int e = 0;
  ssize_t got;
  do {
    got = ::read(reportRead.get(), &e, sizeof e);
  } while (got < 0 && errno == EINTR);
  // A whole int is an error number from either child; no bytes at all mean the exec closed the
  // pipe and the program is running.
  if (got == ssize_t(sizeof e)) return startError(e, "fork/exec " + *path + ": ");
  return {};
}

}  // namespace ks
