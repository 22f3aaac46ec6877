/*
 * Blocks the signals in the calling thread's mask and counts the open scopes per thread, so only
 * the outermost one saves the mask and only the last to end restores it.
 */
#include "base/deferred_signals.h"

#include <pthread.h>

#include <ctime>
#include <initializer_list>

namespace ks {
namespace {

// How many scopes hold the signals back on this thread, and the mask the
// first one found.
thread_local int deferredDepth = 0;
thread_local sigset_t maskBeforeDeferral{};

sigset_t ours() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaddset(&set, sig);
  return set;
}

}  // namespace

DeferredSignals::DeferredSignals() {
  if (deferredDepth++ > 0) return;
  const sigset_t set = ours();
  ::pthread_sigmask(SIG_BLOCK, &set, &maskBeforeDeferral);
}

DeferredSignals::~DeferredSignals() {
  if (--deferredDepth == 0) ::pthread_sigmask(SIG_SETMASK, &maskBeforeDeferral, nullptr);
}

bool DeferredSignals::active() { return deferredDepth > 0; }

bool DeferredSignals::signalledWithin(int ms) {
  const sigset_t set = ours();
  struct timespec wait {
    ms / 1000, (ms % 1000) * 1000000L
  };
  const int sig = ::sigtimedwait(&set, nullptr, &wait);
  if (sig <= 0) return false;
  struct sigaction now {};
  ::sigaction(sig, nullptr, &now);
  // The wait took the signal off the pending set. Unless it is ignored, it is raised again on this
  // thread, where the block keeps it pending until the mask comes back.
  if (now.sa_handler == SIG_IGN) return false;
  ::raise(sig);
  return true;
}

}  // namespace ks
