// Parsing and printing of flag values: numbers and booleans.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zel::cli {

// Decimal or hexadecimal ("0x1.8p3", exponent optional) notation with an
// optional sign, or Inf/Infinity (optional sign) and NaN in any letter case.
// Errors: `parsing "x": invalid syntax`, and `parsing "1e400": value out of
// range` when the number is too large for a double. A number too small for
// one becomes 0 or a denormal, without error.
Result<double> ParseFloat(std::string_view text);

// A whole number in decimal, or in hexadecimal, octal or binary after a
// "0x", "0o"/"0" or "0b" prefix, with an optional sign and "_" between
// digits of a prefixed number. Errors: `parsing "x": invalid syntax`, and
// `parsing "x": value out of range` beyond 64 bits.
Result<std::int64_t> ParseInt(std::string_view text);

// 1 t T TRUE true True, 0 f F FALSE false False; anything else is
// `parsing "x": invalid syntax`.
Result<bool> ParseBool(std::string_view text);

// The shortest text that reads back as the same number: 1 for 1.0.
std::string FormatFloat(double value);

}  // namespace zel::cli
