// Another user, for the tests of what a file or link of someone else's may
// do: root hands files to this uid, and the messages name it this way.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace ks::test {

inline constexpr uid_t kOtherUser = 65534;

// A user as the program's messages name them: the name the user database
// knows, else the number.
inline std::string userShownAs(uid_t uid) {
  const struct passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}

// What `run` gives when a child process runs it as `uid` (group `uid`, no
// supplementary groups), for a test of what another user's run does; none
// when the child could not become that user or hand its text back. Only
// root can.
inline std::optional<std::string> outputAs(uid_t uid, const std::function<std::string()>& run) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const std::string got = run();
    ::_exit(::write(out[1], got.data(), got.size()) == ssize_t(got.size()) ? 0 : 3);
  }
  ::close(out[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return got;
}

}  // namespace ks::test
