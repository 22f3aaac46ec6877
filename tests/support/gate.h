// Holds handlers of a FakePlatform until released (at most 5 seconds), to
// make a server that never answers in time. Declare it after the server so
// that it opens before the server shuts down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ks::test {

class Gate {
 public:
  ~Gate() { release(); }
  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [this] { return open_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace ks::test
