// The in-flight limit: halved on a busy answer, raised by one after as many
// successes in a row as it allows, never above the ceiling.
#include "article/scheduler.hpp"

#include <algorithm>

namespace zel::article {

// A ceiling of 0 becomes 1, as a limit of 0 would keep Take idle for good.
Scheduler::Scheduler(std::vector<bool> finished, size_t ceiling, int retries, Clock::time_point now)
    : finished_(std::move(finished)),
      unreached_(finished_.size(), 0),
      notBefore_(finished_.size()),
      startedIn_(finished_.size(), 0),
      ceiling_(std::max<size_t>(ceiling, 1)),
      limit_(ceiling_),
      retries_(retries),
      lastProgress_(now) {
  finishedCount_ = static_cast<size_t>(std::count(finished_.begin(), finished_.end(), true));
}

// The default Next means nothing to start now, not that all is finished: a piece in flight can
// still return to the line through Busy or Unreached.
Scheduler::Next Scheduler::Take(Clock::time_point now, size_t below) {
  while (next_ < finished_.size() && finished_[next_]) ++next_;
  if (stopping_ || (again_.empty() && next_ >= finished_.size())) return {};
  if (inFlight_ >= limit_) return {.kind = Next::Kind::kIdle};
  // The first piece back in line whose own pause is over, else a new one.
  std::optional<size_t> piece;
  // Stays at max when no piece below the bound is waiting out a pause.
  Clock::time_point ready = Clock::time_point::max();
  for (size_t i : again_) {
    // Relies on again_ running in ascending order.
    if (i >= below) break;
    if (notBefore_[i] <= now) {
      piece = i;
      break;
    }
    ready = std::min(ready, notBefore_[i]);
  }
  bool fresh = !piece && next_ < finished_.size() && next_ < below;
  if (fresh) piece = next_;
  if (!piece) {
    if (ready == Clock::time_point::max()) return {.kind = Next::Kind::kIdle};
    return {.kind = Next::Kind::kWait, .until = std::max(ready, holdUntil_)};
  }
  // Checked before anything changes, so a held piece keeps its place in line.
  if (now < holdUntil_) return {.kind = Next::Kind::kWait, .until = holdUntil_};
  if (fresh)
    ++next_;
  else
    again_.erase(*piece);
  ++inFlight_;
  // Lets Busy tell whether this request went out before the last slow-down.
  startedIn_[*piece] = epoch_;
  return {.kind = Next::Kind::kStart, .piece = *piece};
}

void Scheduler::Succeeded(size_t piece, Clock::time_point now) {
  --inFlight_;
  finished_[piece] = true;
  ++finishedCount_;
  lastProgress_ = now;
  busyInARow_ = 0;
  // At limit 4 under a higher ceiling, four successes raise it to 5, and the next raise takes
  // five.
  if (limit_ < ceiling_ && ++successesAtLimit_ >= limit_) {
    ++limit_;
    successesAtLimit_ = 0;
  }
}

// On false the piece is not put back in line.
bool Scheduler::Busy(size_t piece, Clock::time_point now,
                     std::optional<std::chrono::seconds> asked) {
  --inFlight_;
  if (now - lastProgress_ >= kNoProgressLimit) return false;
  // The answers to requests sent before the last slow-down tell nothing new:
  // a burst of them lowers the limit once.
  if (startedIn_[piece] == epoch_) {
    // If eight requests of one epoch all come back busy, the first halves 8 to 4 and moves the
    // epoch on; the other seven leave it at 4.
    limit_ = std::max<size_t>(limit_ / 2, 1);
    successesAtLimit_ = 0;
    ++busyInARow_;
    ++epoch_;
  }
  // Without an asked wait, the pause doubles with each slow-down in a row: 1, 2, then 4 times
  // kFirstBusyPause. The shift stops at 16 to avoid overflow.
  std::chrono::milliseconds pause =
      asked ? std::min<std::chrono::milliseconds>(*asked, kMaxAskedWait)
            : std::min<std::chrono::milliseconds>(
                  kFirstBusyPause * (1LL << std::min(std::max(busyInARow_, 1) - 1, 16)),
                  kMaxAskedWait);
  // Holds back every piece, and never shortens a hold already set.
  holdUntil_ = std::max(holdUntil_, now + pause);
  backInLine(piece, now);
  return true;
}

// Delays this piece alone and leaves the limit as it is. With retries_ 2 it waits 1 s, then 2 s,
// and the third call returns false.
bool Scheduler::Unreached(size_t piece, Clock::time_point now) {
  --inFlight_;
  if (unreached_[piece] >= retries_) return false;
  std::chrono::milliseconds pause = std::min<std::chrono::milliseconds>(
      std::chrono::seconds(1) * (1LL << std::min(unreached_[piece], 16)), kMaxAskedWait);
  ++unreached_[piece];
  backInLine(piece, now + pause);
  return true;
}

// Take starts nothing more, while requests still in flight report as usual.
void Scheduler::Failed(size_t) {
  --inFlight_;
  stopping_ = true;
}

void Scheduler::backInLine(size_t piece, Clock::time_point notBefore) {
  notBefore_[piece] = notBefore;
  again_.insert(piece);
}

}  // namespace zel::article
