// The sentences of a text handed out one at a time, for the stages that must
// not hold them all (Pack); Sentences collects the same into a list.
#pragma once

#include <functional>
#include <string_view>

#include "split/split.hpp"

namespace zel::split::detail {

// Calls emit with each sentence of Normalize's output in order, exactly as
// Sentences lists them; each Sentence's text points into `normalized`.
void eachSentence(std::string_view normalized, const std::function<void(const Sentence&)>& emit);

}  // namespace zel::split::detail
