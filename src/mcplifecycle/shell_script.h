// What a shell an agent's entry starts is given to run. A script cannot be
// followed word by word (a variable set in it, a `cd`, a glob, a PATH it
// builds), so uninstall reads it to fail safe: where a shell's words name
// the install folder, a folder above it up to the home, or the program's
// own name, the program may be what it starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks::mcplifecycle {

// What an entry gives a shell: every word after the shell's name (its
// options, its script, the script's operands), and the HOME an `env` on the
// way sets.
struct ShellCall {
  std::vector<std::string> args;
  std::optional<std::string> home;
};

// Where `command` (as the agent starts it) is a shell (sh, bash, dash, zsh,
// ksh and their kin, by path or bare name), directly or through `env` (its
// options, `-S` words and NAME=VALUE assignments read as env reads them),
// what the shell is given; nullopt for any other program.
std::optional<ShellCall> shellCall(std::string_view command, const std::vector<std::string>& args);

// The file a shell given `args` (ShellCall::args) reads its script from:
// its first operand after its options (and the words -o, -O, --rcfile and
// --init-file take), where no -c (the script is in the words) or -s
// (standard input) is among them; nullopt for none.
std::optional<std::string> scriptFile(const std::vector<std::string>& args);

// Where `head`, the start of the file `file` an entry starts as its
// command, is a `#!` line naming a shell (directly or through env), what
// that shell is given as the system starts it: the line's one argument,
// then `file` and `args`; nullopt for any other file.
std::optional<ShellCall> interpreterCall(std::string_view head, const std::string& file,
                                         const std::vector<std::string>& args);

// The words a shell makes of `text`: split at unquoted blanks and operators,
// quotes and backslashes taken away, and a comment (an unquoted `#` that
// begins a word, to the end of its line) left out.
std::vector<std::string> scriptWords(std::string_view text);

// The first of `words` (scriptWords of a shell's arguments) that may lead
// the shell to `binary`, as the script spells it; nullopt for none. A word
// counts where, `~`, `$HOME`, `${HOME}` and `${HOME:-...}` read as `home`
// (the one the shell gets) and any other expansion as unknown, it is a path
// (absolute, or relative to `folder`, where the server starts, or to
// `home`) to the install folder (the folder of `binary`) or to a folder
// above it up to `userHome` (the home itself among them; outside the home,
// up to the folder below the top one), each part read as a glob; or where
// its last part is the name of `binary` (a glob of it too), but for an
// absolute path known in full to another file.
std::optional<std::string> scriptNaming(const std::vector<std::string>& words, const std::string& binary,
                                        const std::string& home, const std::string& userHome,
                                        const std::string& folder);

}  // namespace ks::mcplifecycle
