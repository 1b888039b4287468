// Retry-After: delay-seconds or an IMF-fixdate, written by hand because the
// standard library of g++ 12 has no std::chrono::parse.
#include "http/retry_after.hpp"

#include <array>
#include <charconv>

#include "base/text.hpp"

namespace zel::http {

namespace {

// The number in all of `text`, which must be digits only.
std::optional<long long> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    // Checked before the multiplication, so value never passes 10'000'000'000'009 and cannot
    // overflow, however many digits follow.
    if (value > 1'000'000'000'000LL) return value;  // far beyond any wait asked for
    value = value * 10 + (c - '0');
  }
  return value;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::chrono::sys_seconds> imfFixdate(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                            "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  bool knownDay = false;
  for (std::string_view d : kDays) knownDay = knownDay || text.substr(0, 3) == d;
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i)
    if (text.substr(8, 3) == kMonths[i]) month = i + 1;
  auto day = digits(text.substr(5, 2));
  auto year = digits(text.substr(12, 4));
  auto hour = digits(text.substr(17, 2));
  auto minute = digits(text.substr(20, 2));
  auto second = digits(text.substr(23, 2));
  if (!knownDay || month == 0 || !day || !year || !hour || !minute || !second || *hour > 23 ||
      *minute > 59 || *second > 60)
    return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                   std::chrono::month(month),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

}  // namespace

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  value = TrimSpace(value);
  if (auto seconds = digits(value)) return std::chrono::seconds(*seconds);
  auto date = imfFixdate(value);
  if (!date) return std::nullopt;
  // In whole seconds on both sides: the clock's own unit (nanoseconds) cannot
  // hold the distance to a date far ahead, and the difference would wrap. The
  // date is a whole second, so this is the wait rounded up to one.
  auto wait = *date - std::chrono::floor<std::chrono::seconds>(now);
  return wait > std::chrono::seconds(0) ? wait : std::chrono::seconds(0);
}

}  // namespace zel::http
