// The lexical clean-up of a path, the one routine that makes a path absolute
// against a working folder and the one lexical test of a path inside a
// folder. Nothing here touches the disk.
#pragma once

#include <string>
#include <string_view>

namespace ks {

// Lexical clean-up as path/filepath does it: repeated and trailing "/"
// removed, "." elements dropped, ".." resolved against the element before.
std::string cleanPath(std::string_view p);

// What absPath keeps of what it is given.
enum class PathForm {
  // The result is cleaned (cleanPath).
  Cleaned,
  // Nothing is cleaned: a relative path is only put after the folder. A
  // ".." after a link leads out of the link's target when the system
  // resolves it, so the path run or changed into is the one given.
  Joined,
  // An absolute path is kept as given and a relative one made absolute and
  // cleaned: what the user named is what is registered, its ".." kept for
  // the links it may pass through.
  AbsoluteAsGiven,
};

// `p` made absolute against the working folder `cwd` when it is relative.
// Without a working folder (cwd empty) a relative path stays relative. An
// empty path is the folder itself when cleaned, else stays empty.
std::string absPath(std::string_view p, std::string_view cwd, PathForm form = PathForm::Cleaned);

// `path` is `folder` itself or lies below it, both taken as written (clean
// them first: nothing here resolves ".." or a link); "/" holds every
// absolute path. What may be reached through links is judged on where they
// lead (config::resolveWithin builds on this).
bool atOrBelow(std::string_view path, std::string_view folder);

}  // namespace ks
