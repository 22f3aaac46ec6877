// The signals that end a run by default (SIGINT, SIGTERM, SIGHUP, SIGQUIT),
// held back while a run has something on disk that must not outlive it: a
// temporary beside a file it replaces, a lock another program waits on, the
// staged pieces of an install. One that arrives meanwhile takes effect once
// the last scope ends. No handler is installed, and the mask is put back
// exactly as it was (the MCP server and the tests run these writers in
// their own process). Scopes nest in any order: the mask comes back when the
// last one on the thread ends.
#pragma once

#include <signal.h>

namespace ks {

class DeferredSignals {
 public:
  DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;
  ~DeferredSignals();

  // Some scope holds the signals back on this thread.
  static bool active();

  // Waits up to `ms` (0: only looks) for one of the signals held back, while
  // they are; a signal that ends the run comes back pending, to take effect
  // once the scopes end. False when none came (or the run ignores those
  // that did).
  static bool signalledWithin(int ms);
};

}  // namespace ks
