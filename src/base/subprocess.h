// Starting outside programs: looked up on the search path of a ks::Env,
// started with an argument vector (never through a shell), standard input
// from /dev/null, the environment of the Env without the credentials
// (isWithheldVariable), and standard output and error captured or
// discarded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/error.h"

namespace ks {

struct Invocation {
  // A name looked up on the Env's PATH, or a path when it holds a "/"
  // (relative paths are taken from the working folder of the Env).
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // The child's working folder; "" means the Env's working folder.
  std::string dir;
  bool captureStdout = false;  // otherwise /dev/null
  bool captureStderr = false;  // otherwise /dev/null
  // Captured bytes kept per stream; the rest is read and dropped so the
  // child never blocks on a full pipe.
  size_t maxCapture = 16u << 20;
};

struct ProgramResult {
  int exitCode = -1;  // the exit status; -1 when a signal ended the child
  int signal = 0;     // the signal that ended it, 0 otherwise
  std::string stdoutText;
  std::string stderrText;

  bool success() const { return exitCode == 0; }
  // "exit status 2" or "signal: killed".
  std::string describe() const;
};

// The variables no started program receives: the token and the CI
// identity-token request, which would let it act as the user.
bool isWithheldVariable(std::string_view name);

// The full path of an executable found on env's PATH (empty and relative
// entries of PATH are skipped). Fails with
//   exec: "<name>": executable file not found in $PATH
Result<std::string> LookPath(const std::string& name, const Env& env);

// Starts the program and waits for it. An error means the program could not
// be started (not found, working folder missing, spawn failure); any exit
// status, including a signal, is a result.
Result<ProgramResult> RunProgram(const Invocation& invocation, const Env& env);

// A program that was found but could not be started: a pipe, fork or exec
// that failed, with the errno it met. The text is the step's ("fork/exec
// <path>: <reason>"); a caller that words the failure its own way reads code().
using ProgramStartError = ErrnoError<struct ProgramStart>;

// Starts the program detached (own session, standard streams on /dev/null)
// and returns without waiting for it; the child is never left as a zombie
// of this process, since a double fork hands it to init. Capture settings
// are ignored. A program that is not found, or a working folder that is
// missing, fails with the texts of RunProgram; a failure to start what was
// found is a ProgramStartError.
Error StartProgram(const Invocation& invocation, const Env& env);

}  // namespace ks
