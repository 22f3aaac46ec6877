// The pages of a large buffer made present ahead of the bytes written into
// it, on a thread of its own: on a virtual machine a fresh page costs more to
// fault in and clear than the bytes that fill it cost to receive, and that
// cost then moves off the receiving thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace ks {

class Prefaulter {
 public:
  // The buffer [data, data + len), filled from its start. It must outlive
  // this object. Throws std::system_error when no thread can be started.
  Prefaulter(char* data, size_t len);
  Prefaulter(const Prefaulter&) = delete;
  Prefaulter& operator=(const Prefaulter&) = delete;
  ~Prefaulter();

  // The bytes written so far. Pages are made present at most kAhead past
  // them, so a length declared by a peer that never sends it costs no more.
  void filled(size_t n);

  static constexpr size_t kAhead = size_t(16) << 20;
  // Threads that fault pages in side by side: where the host backs a
  // virtual machine's fresh pages lazily, one thread clears them slower
  // than loopback brings the bytes.
  static constexpr int kThreads = 3;

 private:
  void run();
  void stop();

  char* data_;
  size_t len_;
  size_t told_ = 0;  // what the thread was last told (the writer's side only)
  std::mutex mu_;
  std::condition_variable cv_;
  size_t filled_ = 0;
  bool stop_ = false;
  size_t next_ = 0;  // the next step a thread takes, from the buffer's first whole page
  std::thread threads_[kThreads];
};

}  // namespace ks
