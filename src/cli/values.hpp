// Parsing and printing of flag values: floating-point numbers and booleans.
#pragma once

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

// 1 t T TRUE true True, 0 f F FALSE false False; anything else is
// `parsing "x": invalid syntax`.
Result<bool> ParseBool(std::string_view text);

// The shortest text that reads back as the same number: 1 for 1.0.
std::string FormatFloat(double value);

}  // namespace zel::cli
