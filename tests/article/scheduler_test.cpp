// The scheduler through stories of answers told at given times: the
// in-flight limit under 429 bursts and its recovery, the waits Retry-After
// asks for, what may be sent again, and when a run gives up.
#include "article/scheduler.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zel::article {
namespace {

using Kind = Scheduler::Next::Kind;
using std::chrono::milliseconds;

enum class Op { kTake, kSucceed, kBusy, kUnreached };

struct Step {
  Op op;
  long long atMs;
  size_t piece = 0;            // kTake: the piece wanted when starting; else the answered one
  Kind want = Kind::kStart;    // kTake
  long long untilMs = 0;       // kTake with kWait
  std::optional<int> asked{};  // kBusy: Retry-After seconds
  bool wantAgain = true;       // kBusy, kUnreached
  std::optional<size_t> wantLimit{};
  size_t below = SIZE_MAX;  // kTake
};

struct Case {
  std::string name;
  size_t pieces;
  size_t ceiling;
  int retries;
  std::vector<Step> steps;
};

Step take(long long at, size_t piece, std::optional<size_t> limit = std::nullopt) {
  return {.op = Op::kTake, .atMs = at, .piece = piece, .wantLimit = limit};
}
Step waits(long long at, long long until) {
  return {.op = Op::kTake, .atMs = at, .want = Kind::kWait, .untilMs = until};
}
Step idle(long long at) { return {.op = Op::kTake, .atMs = at, .want = Kind::kIdle}; }
Step none(long long at) { return {.op = Op::kTake, .atMs = at, .want = Kind::kNone}; }
Step ok(long long at, size_t piece, std::optional<size_t> limit = std::nullopt) {
  return {.op = Op::kSucceed, .atMs = at, .piece = piece, .wantLimit = limit};
}
Step busy(long long at, size_t piece, std::optional<size_t> limit = std::nullopt,
          std::optional<int> asked = std::nullopt, bool again = true) {
  return {.op = Op::kBusy,
          .atMs = at,
          .piece = piece,
          .asked = asked,
          .wantAgain = again,
          .wantLimit = limit};
}
Step unreached(long long at, size_t piece, bool again = true) {
  return {.op = Op::kUnreached, .atMs = at, .piece = piece, .wantAgain = again};
}

const long long kTenMinutes = 10 * 60 * 1000;

TEST(Scheduler, LimitFollowsTheServicesAnswers) {
  const std::vector<Case> cases = {
      {"a burst of 429s halves the limit once",
       6,
       4,
       3,
       {take(0, 0), take(0, 1), take(0, 2), take(0, 3), idle(0), busy(10, 0, 2), busy(10, 1, 2),
        busy(10, 2, 2), waits(11, 260),  // the first pause without Retry-After: 250 ms
        take(260, 0), idle(260)}},
      {"busy again after slowing down halves again and pauses longer",
       4,
       4,
       3,
       {take(0, 0), take(0, 1), busy(0, 0, 2), waits(0, 250), take(250, 0), busy(300, 0, 1),
        idle(300), ok(400, 1, 2), waits(400, 800), take(800, 0)}},
      {"never below one",
       3,
       1,
       3,
       {take(0, 0), busy(0, 0, 1), take(250, 0), busy(250, 0, 1), take(750, 0), busy(750, 0, 1)}},
      {"Retry-After is waited for, and at most 60 s",
       3,
       2,
       3,
       {take(0, 0), take(0, 1), busy(0, 0, 1, 5), idle(0), ok(100, 1, 2), waits(100, 5000),
        take(5000, 0), busy(5000, 0, 1, 3600), waits(5000, 65000), take(65000, 0)}},
      {"recovery: one more after as many successes as the limit allows",
       12,
       4,
       3,
       {take(0, 0),    take(0, 1),    take(0, 2),    take(0, 3),    busy(0, 0, 2), busy(0, 1),
        busy(0, 2),    busy(0, 3),    take(250, 0),  take(250, 1),  idle(250),     ok(300, 0, 2),
        ok(300, 1, 3), take(300, 2),  take(300, 3),  take(300, 4),  idle(300),     ok(400, 2, 3),
        ok(400, 3, 3), ok(400, 4, 4), take(400, 5),  take(400, 6),  take(400, 7),  take(400, 8),
        idle(400),     ok(500, 5, 4), ok(500, 6, 4), ok(500, 7, 4), ok(500, 8, 4)}},
      {"busy answers use up no retries while pieces finish",
       3,
       2,
       0,
       {take(0, 0), take(0, 1), busy(0, 0), ok(1, 1), take(250, 0), busy(250, 0), take(750, 0),
        busy(750, 0), take(1750, 0), ok(1800, 0), take(1800, 2), unreached(1800, 2, false)}},
      {"ten minutes without a finished piece gives up",
       2,
       1,
       3,
       {take(0, 0), busy(kTenMinutes - 1, 0, 1, 0), take(kTenMinutes - 1, 0),
        busy(kTenMinutes, 0, std::nullopt, 0, false)}},
      {"an unreached piece waits its turn while later ones go on",
       3,
       2,
       2,
       {take(0, 0), take(0, 1), unreached(0, 0), take(0, 2), idle(0), ok(100, 1), waits(100, 1000),
        take(1000, 0), unreached(1000, 0), ok(1100, 2), waits(1100, 3000), take(3000, 0),
        unreached(3000, 0, false)}},
      {"pieces start only below the bound, and none is left at the end",
       2,
       2,
       3,
       {{.op = Op::kTake, .atMs = 0, .want = Kind::kIdle, .below = 0},
        {.op = Op::kTake, .atMs = 0, .piece = 0, .below = 1},
        {.op = Op::kTake, .atMs = 0, .want = Kind::kIdle, .below = 1},
        take(0, 1),
        none(0),
        ok(1, 0),
        ok(1, 1),
        none(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scheduler::Clock::time_point start{};
    Scheduler s(std::vector<bool>(c.pieces, false), c.ceiling, c.retries, start);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      Scheduler::Clock::time_point now = start + milliseconds(step.atMs);
      switch (step.op) {
        case Op::kTake: {
          Scheduler::Next next = s.Take(now, step.below);
          ASSERT_EQ(next.kind, step.want);
          if (step.want == Kind::kStart) {
            EXPECT_EQ(next.piece, step.piece);
          }
          if (step.want == Kind::kWait) {
            EXPECT_EQ(next.until, start + milliseconds(step.untilMs));
          }
          break;
        }
        case Op::kSucceed:
          s.Succeeded(step.piece, now);
          break;
        case Op::kBusy: {
          std::optional<std::chrono::seconds> asked;
          if (step.asked) asked = std::chrono::seconds(*step.asked);
          EXPECT_EQ(s.Busy(step.piece, now, asked), step.wantAgain);
          break;
        }
        case Op::kUnreached:
          EXPECT_EQ(s.Unreached(step.piece, now), step.wantAgain);
          break;
      }
      if (step.wantLimit) {
        EXPECT_EQ(s.Limit(), *step.wantLimit);
      }
    }
  }
}

TEST(Scheduler, KeptPiecesAreNeverSent) {
  Scheduler s({true, false, true, false}, 4, 3, {});
  EXPECT_EQ(s.Finished(), 2u);
  EXPECT_EQ(s.Take({}).piece, 1u);
  EXPECT_EQ(s.Take({}).piece, 3u);
  EXPECT_EQ(s.Take({}).kind, Kind::kNone);
  s.Stop();
  s.Busy(1, {}, std::nullopt);
  EXPECT_EQ(s.Take({}).kind, Kind::kNone) << "a stopping run starts nothing";
}

}  // namespace
}  // namespace zel::article
