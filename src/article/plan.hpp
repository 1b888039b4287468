// The article's plan: the text read, normalised and cut into pieces, and the
// plan as --dry-run prints it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/run.hpp"
#include "split/split.hpp"

namespace zel::article {

// The pieces of the article in `bytes`, of at most `maxChars` code points
// each; the first holds one sentence (one cue) only, so that its audio comes
// back soon. The same bytes and limit always give the same pieces: a rerun finds
// the pieces an earlier run kept. Fails for a text over kMaxArticleBytes, one
// that does not decode, and one with nothing to speak.
// `encoding` is the --encoding value, already checked ("" to find it from
// the bytes); an encoding found rather than given is named on `io`'s
// standard error before any work.
Result<std::vector<split::Piece>> PlanPieces(std::string bytes, size_t maxChars,
                                             const std::string& encoding, const cli::Io& io);

// One line per piece (number, characters, the start of its text) and a total.
void PrintPlan(const std::vector<split::Piece>& pieces, size_t maxChars, const cli::Io& io);

}  // namespace zel::article
