/*
 * Supplies the PollTimer that sleeps, measured on the steady clock so that setting the wall clock
 * neither stretches nor shortens a wait.
 */
#include "cli/poll_timer.h"

#include <thread>

namespace ks::cli {

PollTimer PollTimer::real() {
  using Clock = std::chrono::steady_clock;
  return PollTimer{[](flags::Duration delay, std::optional<Clock::time_point> deadline) {
    const Clock::time_point due = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
    // A tie goes to the deadline: a 5 s delay with 5 s left sleeps 5 s and returns false. A
    // deadline already past returns false without sleeping.
    if (deadline && *deadline <= due) {
      std::this_thread::sleep_until(*deadline);
      return false;
    }
    std::this_thread::sleep_until(due);
    return true;
  }};
}

}  // namespace ks::cli
