// The JSON codec's name for the UTF-8 check that lives in base/.
#pragma once

#include "base/utf8.hpp"

namespace zel::json::detail {
using zel::Utf8SequenceLength;
}  // namespace zel::json::detail
