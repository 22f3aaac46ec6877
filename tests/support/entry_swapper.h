// Two entries of the file system exchanged as fast as the kernel swaps them
// (renameat2's RENAME_EXCHANGE), for the race tests of code that must never
// be handed what one name held while it judged the other.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace ks::test {

// One exchange of `a` and `b` (nothing where either is missing).
inline void exchangeEntries(const std::string& a, const std::string& b) {
  ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

// Exchanges `a` and `b` over and over on a thread beside the test, from its
// making until it is dropped; dropped, it leaves `a` where `a` began (an
// even number of exchanges done, while both are still there).
class EntrySwapper {
 public:
  EntrySwapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      bool swapped = false;
      // Once done, the last one undone (unless the entries went away).
      for (int after = 0; !done_ || (swapped && after++ < 1000);)
        if (::syscall(SYS_renameat2, AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
          swapped = !swapped;
    });
  }
  EntrySwapper(const EntrySwapper&) = delete;
  EntrySwapper& operator=(const EntrySwapper&) = delete;
  ~EntrySwapper() {
    done_ = true;
    thread_.join();
  }

 private:
  std::string a_, b_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace ks::test
