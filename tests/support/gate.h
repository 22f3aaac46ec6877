// Holds handlers of a FakePlatform until released (at most 5 seconds), to
// make a server that never answers in time. A held handler shares the
// gate's state, so the gate may be destroyed while a handler is still
// waking up on it (the server usually stops after the test's locals are
// gone), whatever the order of declaration.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ks::test {

class Gate {
 public:
  ~Gate() { release(); }
  void wait() {
    auto s = state_;
    std::unique_lock<std::mutex> lock(s->mu);
    s->cv.wait_for(lock, std::chrono::seconds(5), [&s] { return s->open; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->open = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ks::test
