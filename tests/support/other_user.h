// Another user, for the tests of what a file or link of someone else's may
// do: root hands files to this uid, and the messages name it this way.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <string>

namespace ks::test {

inline constexpr uid_t kOtherUser = 65534;

// A user as the program's messages name them: the name the user database
// knows, else the number.
inline std::string userShownAs(uid_t uid) {
  const struct passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}

}  // namespace ks::test
