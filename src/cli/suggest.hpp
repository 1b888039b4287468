// "Did you mean" suggestions for a word that names no command.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace zel::cli {

// Edit distance (insertions, deletions, substitutions, each 1) over bytes.
size_t Levenshtein(std::string_view a, std::string_view b);

// The listed children of `parent`, in their order, whose lower-cased name is
// within distance 2 of the lower-cased word or starts with it; as the block
// "\n\nDid you mean this?\n\t<name>\n..." or "" when none fits.
std::string SuggestionBlock(const Command& parent, std::string_view word);

}  // namespace zel::cli
