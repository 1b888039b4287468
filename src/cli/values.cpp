// Flag value parsing on top of std::from_chars, which has neither a sign
// rule nor the "0x" prefix that the command line allows.
#include "cli/values.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "cli/quote.hpp"

namespace zel::cli {

namespace {

std::unexpected<Error> syntaxError(std::string_view text) {
  return Fail("parsing " + Quote(text) + ": invalid syntax");
}

bool isDigit(char c, bool hex) { return hex ? IsHexDigit(c) : IsDigit(c); }

// Whether an out-of-range number is too large (rather than too small): its
// leading significant digit stands left of the point after the exponent is
// applied. `body` is the unsigned, already validated number.
bool tooLarge(std::string_view body, bool hex) {
  size_t expAt = body.find_first_of(hex ? "pP" : "eE");
  long long exponent = 0;
  if (expAt != std::string_view::npos) {
    std::string_view e = body.substr(expAt + 1);
    bool negative = !e.empty() && e.front() == '-';
    if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
    for (char c : e) {
      exponent = exponent * 10 + (c - '0');
      if (exponent > 1'000'000'000) break;  // far beyond any double
    }
    if (negative) exponent = -exponent;
    body = body.substr(0, expAt);
  }
  // Position of the first significant digit relative to the point.
  long long position = 0;
  size_t point = body.find('.');
  std::string_view intPart = body.substr(0, point);
  size_t firstNonZero = intPart.find_first_not_of('0');
  if (firstNonZero != std::string_view::npos) {
    position = static_cast<long long>(intPart.size() - firstNonZero);  // digits left of the point
  } else if (point != std::string_view::npos) {
    std::string_view frac = body.substr(point + 1);
    size_t nz = frac.find_first_not_of('0');
    if (nz == std::string_view::npos) return false;  // zero never overflows
    position = -static_cast<long long>(nz);
  }
  // Hex digits count four binary places each; the exponent counts binary places.
  long long magnitude = hex ? position * 4 + exponent : position + exponent;
  return magnitude > 0;
}

// Checks the notation by hand: from_chars alone would accept a second sign,
// "nan(...)", "inf" and a trailing partial exponent it did not consume.
bool validNumber(std::string_view body, bool hex) {
  size_t i = 0;
  size_t digits = 0;
  while (i < body.size() && isDigit(body[i], hex)) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && isDigit(body[i], hex)) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < body.size() &&
      (hex ? (body[i] == 'p' || body[i] == 'P') : (body[i] == 'e' || body[i] == 'E'))) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == body.size();
}

}  // namespace

Result<double> ParseFloat(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) return negative ? -kInf : kInf;
  if (EqualFold(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

  bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (hex) body.remove_prefix(2);
  if (!validNumber(body, hex)) return syntaxError(text);

  double value = 0;
  auto format = hex ? std::chars_format::hex : std::chars_format::general;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, format);
  if (ec == std::errc::result_out_of_range) {
    if (tooLarge(body, hex)) return Fail("parsing " + Quote(text) + ": value out of range");
    value = 0;  // below the smallest denormal: rounds to zero
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return syntaxError(text);
  }
  return negative ? -value : value;
}

Result<std::int64_t> ParseInt(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (body.size() > 1 && body[0] == '0') {
    prefixed = true;
    char p = ToLowerASCII(body[1]);
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 8;
    body.remove_prefix(p == 'x' || p == 'o' || p == 'b' ? 2 : 1);
  }
  // Underscores may follow the prefix and separate digits of a prefixed
  // number, never trail or pair up.
  std::string digits;
  char previous = prefixed ? '0' : '\0';
  for (char c : body) {
    if (c == '_' && prefixed && previous != '_') {
      previous = c;
      continue;
    }
    if (c == '_') return syntaxError(text);
    digits += c;
    previous = c;
  }
  if (digits.empty() || previous == '_') return syntaxError(text);
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ptr != digits.data() + digits.size() && ec != std::errc::result_out_of_range)
    return syntaxError(text);
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || magnitude > limit)
    return Fail("parsing " + Quote(text) + ": value out of range");
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

Result<bool> ParseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kYes = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kNo = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto w : kYes)
    if (text == w) return true;
  for (auto w : kNo)
    if (text == w) return false;
  return syntaxError(text);
}

std::string FormatFloat(double value) {
  std::array<char, 64> buf{};
  auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  if (ec != std::errc()) return "NaN";
  std::string text(buf.data(), ptr);
  // Spell the special values the way the parser reads them back.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";
  return text;
}

}  // namespace zel::cli
