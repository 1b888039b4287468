// Suggestions by edit distance or prefix over the listed child commands.
#include "cli/suggest.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "base/text.hpp"

namespace zel::cli {

// Offers near misses for a mistyped command: SuggestionBlock compares lower-cased names, by prefix
// or by Levenshtein. The distance keeps one row of the usual table, where row[j] is the cost of
// turning the part of `a` read so far into the first j bytes of `b`.
size_t Levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), size_t{0});
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before being overwritten: it is the next column's diagonal.
      size_t above = row[j];
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string SuggestionBlock(const Command& parent, std::string_view word) {
  std::string w = ToLowerASCII(word);
  std::string block;
  for (const auto& child : parent.children) {
    if (!child->IsListed()) continue;
    std::string name = ToLowerASCII(child->Name());
    // "hlep" is 2 from "help" and fits; "comp" fits "completion" only as a prefix.
    if (Levenshtein(w, name) <= 2 || name.starts_with(w)) block += "\t" + child->Name() + "\n";
  }
  if (block.empty()) return "";
  return "\n\nDid you mean this?\n" + block;
}

}  // namespace zel::cli
