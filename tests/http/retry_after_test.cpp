// Retry-After values: seconds, HTTP dates, and what is not one.
#include "http/retry_after.hpp"

#include <gtest/gtest.h>

namespace zel::http {
namespace {

TEST(ParseRetryAfter, SecondsDatesAndGarbage) {
  using namespace std::chrono;
  // Wed, 16 Dec 2026 12:00:00 GMT
  const system_clock::time_point now = sys_days(year(2026) / December / 16) + hours(12);
  struct Case {
    const char* value;
    std::optional<long long> want;
  } cases[] = {
      {"0", 0},
      {"120", 120},
      {" 7 ", 7},
      {"Wed, 16 Dec 2026 12:00:30 GMT", 30},
      {"Wed, 16 Dec 2026 13:00:00 GMT", 3600},
      {"Tue, 15 Dec 2026 12:00:00 GMT", 0},               // already past: no wait
      {"Fri, 31 Dec 9999 23:59:59 GMT", 251604878399LL},  // beyond what nanoseconds hold
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"Wed, 16 Dec 2026 12:00:30 UTC", std::nullopt},
      {"Wed, 31 Feb 2026 12:00:30 GMT", std::nullopt},
      {"Wednesday, 16-Dec-26 12:00:30 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::optional<seconds> got = ParseRetryAfter(c.value, now);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->count(), *c.want);
    }
  }
}

}  // namespace
}  // namespace zel::http
