/*
 * writeTo() and the workers go round a ring of slots: it extends the list of cuts, waits for the
 * slot of segment i, writes it, then advances written_, which frees the slot and lets cuts and
 * workers move on. Workers number their segments from next_ and fill slots without the lock. The
 * locked update of a slot's segment number is what then shows its contents to the writer.
 */
#include "json/side_by_side_reindent.h"

#include <algorithm>
#include <system_error>

#include "json/reindent.h"

namespace ks::json::detail {
namespace {

// hardware_concurrency() may give 0 for an unknown count; raising that to 1 keeps the unsigned
// subtraction from wrapping. So 0 or 1 gives no workers, 3 gives 2 and 8 gives 4.
unsigned workersFor(const SideBySideOptions& opts) {
  if (opts.workers) return opts.workers;
  return std::min(4u, std::max(1u, std::thread::hardware_concurrency()) - 1);
}

}  // namespace

SideBySideReindent::SideBySideReindent(std::string_view raw, int level, bool pretty, const SideBySideOptions& opts)
    : raw_(raw),
      level_(level),
      pretty_(pretty),
      segment_(opts.segment),
      longSegment_(4 * segment_),
      longOutput_(16 * segment_),
      workers_(workersFor(opts)),
      slots_(2 * size_t(workers_)) {}

// The slot invariant is kept here: segment next_ reuses the slot of segment
// next_ - slots_.size(), so it is taken only once that one is written (and
// once the cut where it ends is found).
bool SideBySideReindent::mayTake() const { return next_ + 1 < starts_.size() && next_ < written_ + slots_.size(); }

void SideBySideReindent::work() {
  for (;;) {
    size_t i;
    Split from;
    size_t to;
    {
      std::unique_lock lock(mu_);
      more_.wait(lock, [&] { return stop_ || mayTake() || (allFound_ && next_ + 1 >= starts_.size()); });
      if (stop_ || next_ + 1 >= starts_.size()) return;
      i = next_++;
      from = starts_[i];
      to = starts_[i + 1].at;
    }
    Slot& s = slots_[i % slots_.size()];
    s.alone = to - from.at > longSegment_;
    try {
      if (!s.alone) {
        Sink part(s.out, Sink::Overwrite{longOutput_});
        putRawRun(part, raw_.substr(from.at, to - from.at), level_ + from.depth, pretty_);
        s.length = part.written();
      }
    } catch (const Sink::TooLong&) {
      s.alone = true;
    } catch (...) {
      std::lock_guard lock(mu_);
      if (!failure_) failure_ = std::current_exception();
      stop_ = true;
    }
    {
      std::lock_guard lock(mu_);
      // Set after a failure too, but failure_ was set earlier under the same mutex and writeTo()
      // tests it first, so the unfinished output is not written.
      s.segment = i;
    }
    ready_.notify_all();
    more_.notify_all();
  }
}

// Cuts for the segments the workers may take next, as far ahead as the
// slots reach.
void SideBySideReindent::findCuts(SplitFinder& finder) {
  while (!allFound_) {
    std::unique_lock lock(mu_);
    // One cut more than the slots can use: with 4 slots and nothing written, it stops at 6
    // entries, five whole segments. So segment written_, if there is one, has both its ends known
    // on return.
    if (starts_.size() > written_ + slots_.size() + 1) return;
    const size_t after = starts_.back().at + segment_;
    lock.unlock();
    auto cut = finder.next(after);
    lock.lock();
    if (cut) {
      starts_.push_back(*cut);
    } else {
      starts_.push_back({raw_.size(), 0});
      allFound_ = true;
    }
    lock.unlock();
    more_.notify_all();
  }
}

bool SideBySideReindent::writeTo(Sink& sink) {
  if (workers_ == 0) return false;
  try {
    for (unsigned w = 0; w < workers_; ++w) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    end();
    return false;
  }
  SplitFinder finder(raw_);
  for (size_t i = 0;; ++i) {
    findCuts(finder);
    Slot& s = slots_[i % slots_.size()];
    {
      std::unique_lock lock(mu_);
      if (allFound_ && i + 1 >= starts_.size()) break;
      ready_.wait(lock, [&] { return s.segment == i || failure_; });
      if (failure_) break;
    }
    if (s.alone) {
      const Split from = starts_[i];
      putRawRun(sink, raw_.substr(from.at, starts_[i + 1].at - from.at), level_ + from.depth, pretty_);
    } else {
      sink.put(s.out.data(), s.length);
    }
    {
      std::lock_guard lock(mu_);
      s.segment = kNone;
      ++written_;
    }
    more_.notify_all();
  }
  end();
  if (failure_) std::rethrow_exception(failure_);
  return true;
}

// May run twice, from writeTo() and from the destructor; joinable() passes over threads already
// joined. Setting stop_ under mu_ keeps a worker about to sleep from missing the notice.
void SideBySideReindent::end() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  more_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

}  // namespace ks::json::detail
