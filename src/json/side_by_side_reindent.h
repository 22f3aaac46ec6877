// A large raw text re-indented by several threads side by side, the same
// bytes as by one. Workers each take a segment that begins just after a
// comma (where the re-indenter needs nothing but the depth there, which the
// SplitFinder gives) and re-indent it into a slot; the calling thread finds
// the cuts a little ahead of them and writes the slots' outputs in order. A
// segment that is long (a long string, a list without commas), or whose
// output would be (deep nesting), the calling thread writes itself,
// streamed: what waits in the slots stays a few segments' worth whatever the
// text holds. Internal to the json library.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/scan.h"
#include "json/sink.h"

namespace ks::json::detail {

// The thresholds; the defaults are what the program uses (the tests take
// small ones, to cut small texts into many segments).
struct SideBySideOptions {
  // Shorter texts are re-indented by the calling thread alone: for them
  // starting threads costs more than it saves.
  size_t fromSize = size_t(16) << 20;
  // What a worker takes at a time, up to the next comma. A segment longer
  // than four of these, or whose output would be longer than sixteen, is
  // the writer's own.
  size_t segment = size_t(256) << 10;
  // Threads beside the calling one; 0: one fewer than the processors, at
  // most four (on one processor none, and the calling thread works alone).
  unsigned workers = 0;
};

class SideBySideReindent {
 public:
  SideBySideReindent(std::string_view raw, int level, bool pretty, const SideBySideOptions& opts);
  // Ends the workers; when writeTo() throws (out of memory), before that
  // goes on up.
  ~SideBySideReindent() { end(); }
  SideBySideReindent(const SideBySideReindent&) = delete;
  SideBySideReindent& operator=(const SideBySideReindent&) = delete;

  // Writes the text re-indented to sink (once); false, with nothing
  // written, when no thread could be started.
  bool writeTo(Sink& sink);

 private:
  static constexpr size_t kNone = SIZE_MAX;

  // Segment i waits in slot i % slots_.size() until it is written.
  struct Slot {
    std::string out;  // its first `length` bytes are the segment's output
    size_t length = 0;
    bool alone = false;      // the writer writes this segment itself
    size_t segment = kNone;  // whose output is ready here (under mu_)
  };

  void work();
  // Under mu_: a worker may take segment next_ now.
  bool mayTake() const;
  void findCuts(SplitFinder& finder);
  void end();

  const std::string_view raw_;
  const int level_;
  const bool pretty_;
  const size_t segment_;
  const size_t longSegment_;
  const size_t longOutput_;
  const unsigned workers_;
  std::vector<Slot> slots_;  // two a worker

  std::mutex mu_;
  // Where each segment found so far begins. Only the writer adds to it
  // (under mu_), so it reads it without.
  std::vector<Split> starts_{{0, 0}};
  bool allFound_ = false;  // starts_ ends with the text's end; set by the writer (under mu_)
  // The slot invariant: a slot is reused only once it is written. Segment
  // next_ goes into the slot of segment next_ - slots_.size(), so a worker
  // takes it only while next_ < written_ + slots_.size() (mayTake()).
  size_t next_ = 0;     // the next segment a worker takes
  size_t written_ = 0;  // segments written; their slots are free
  bool stop_ = false;
  std::exception_ptr failure_;     // out of memory in a worker: thrown by writeTo()
  std::condition_variable ready_;  // for the writer: a slot filled, or a failure
  std::condition_variable more_;   // for the workers: a cut found, a slot written, or the end
  std::vector<std::thread> threads_;
};

}  // namespace ks::json::detail
