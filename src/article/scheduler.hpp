// Which piece is sent when: an in-flight limit that a busy service lowers
// and successes raise again, the waits the service asks for, what may be sent
// again, and when a run that makes no progress gives up. It keeps no clock
// and starts no thread: every call is told the time, so a test drives it
// through any story of answers without waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <vector>

#include "platform/platform.hpp"

namespace zel::article {

class Scheduler {
 public:
  using Clock = platform::Clock;

  // A run gives up after this long without one piece finished, however busy
  // the service says it is.
  static constexpr std::chrono::minutes kNoProgressLimit{10};
  // The longest wait the service may ask for with Retry-After, each time.
  static constexpr std::chrono::seconds kMaxAskedWait{60};
  // The first pause after a busy answer that asked for no wait; doubled for
  // each busy answer in a row, up to kMaxAskedWait.
  static constexpr std::chrono::milliseconds kFirstBusyPause{250};

  // `finished[i]` for the pieces that need no request (kept by an earlier
  // run); `ceiling` (at least 1) is the most requests in flight at once,
  // `retries` the times a piece whose connection never got through is sent
  // again. The limit starts at the ceiling.
  Scheduler(std::vector<bool> finished, size_t ceiling, int retries, Clock::time_point now);

  struct Next {
    enum class Kind {
      kStart,  // send `piece` now; it counts as in flight until its answer is told
      kWait,   // nothing may start before `until` (or an answer told before then)
      kIdle,   // nothing may start until an answer is told
      kNone,   // nothing is left to start, or the run is stopping
    };
    Kind kind = Kind::kNone;
    size_t piece = 0;
    Clock::time_point until{};
  };

  // What a free worker does at `now`. Pieces start lowest first (one sent
  // again before any later one) and only below `below`: a bound on how far
  // ahead of the output the work may run.
  Next Take(Clock::time_point now, size_t below = SIZE_MAX);

  // The answers to a piece in flight.
  void Succeeded(size_t piece, Clock::time_point now);
  // A 429 or 503: the piece goes back in line, the limit halves (at least 1)
  // and no piece starts before the wait the service asked for (nullopt:
  // none; capped at kMaxAskedWait), else before a pause that doubles with
  // each slow-down in a row. Busy answers to requests sent before the last
  // slow-down (a burst) lower the limit once in all. False once the run has gone kNoProgressLimit
  // without a finished piece: it must give up.
  bool Busy(size_t piece, Clock::time_point now, std::optional<std::chrono::seconds> asked);
  // A request that surely never got through: the piece goes back in line
  // after 1, 2, 4 ... s (at most kMaxAskedWait), unless it has been sent
  // again `retries` times already (false: give up).
  bool Unreached(size_t piece, Clock::time_point now);
  // Any other failure: the piece leaves the flight and the run stops.
  void Failed(size_t piece);

  // Starts nothing more; what is in flight may still be told.
  void Stop() { stopping_ = true; }
  bool Stopping() const { return stopping_; }

  size_t Limit() const { return limit_; }
  size_t InFlight() const { return inFlight_; }
  size_t Finished() const { return finishedCount_; }

 private:
  void backInLine(size_t piece, Clock::time_point notBefore);

  std::vector<bool> finished_;
  std::vector<int> unreached_;  // per piece: sent again after no connection
  std::vector<Clock::time_point> notBefore_;
  std::vector<unsigned> startedIn_;  // per piece: the epoch it was last sent in
  unsigned epoch_ = 0;               // slow-downs so far
  std::set<size_t> again_;           // pieces back in line, below next_
  size_t next_ = 0;                  // the first piece never handed out
  size_t ceiling_;
  size_t limit_;
  size_t successesAtLimit_ = 0;  // since the limit last changed
  int retries_;
  int busyInARow_ = 0;
  size_t inFlight_ = 0;
  size_t finishedCount_ = 0;
  Clock::time_point holdUntil_{};  // no start before, for everyone
  Clock::time_point lastProgress_;
  bool stopping_ = false;
};

}  // namespace zel::article
