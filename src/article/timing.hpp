// Where an article's pauses go and when its cues are shown: each piece's
// audio is read for its pauses (mp3::Analyze), its cues are made to be read
// and put on those pauses (subs), a paragraph's end gets a pause a listener
// hears, and two pieces never run into each other. Silence is added as the
// joiners' insertions, so nothing is encoded again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mp3/mp3.hpp"
#include "split/split.hpp"
#include "subs/subs.hpp"

namespace zel::article {

// The shortest silence between two pieces: about a sentence's pause.
inline constexpr int64_t kMinJoinMicros = 250'000;

struct PauseOptions {
  int64_t paragraphMicros = 700'000;  // the silence a paragraph's end gets at least
  size_t cueChars = subs::kCueChars;  // the longest cue, in code points
};

// Whether a paragraph reads as a heading: a line of at most 30 code points
// that ends in no sentence or clause mark, or a "第…章/节/回" line (a
// number in Chinese or Arabic digits). It gets twice a paragraph's pause.
bool IsHeading(std::string_view paragraph);

// What the pieces before this one ended with, carried from piece to piece.
struct Carry {
  bool first = true;           // no piece came before
  bool paragraphEnded = true;  // the piece before ended a paragraph (or there was none)
  int64_t trailingMicros = 0;  // the silence the piece before ended with
  int64_t wantedMicros = 0;    // the silence the join needs at least
};

// One piece laid out: the silence to write into it, and its cues timed from
// the piece's own start, with that silence in.
struct PieceLayout {
  std::vector<mp3::Insertion> insertions;
  std::vector<subs::Cue> cues;  // texts are views of the piece's text
};

// Lays out the piece whose audio is `audio` (as kept: one piece's MP3) and
// updates `carry` for the next one:
// - the cues are subs::MakeCues over the piece's sentence spans, timed by
//   subs::Align on the pauses Analyze finds and joined by subs::JoinShort;
// - a boundary between cues that ends a paragraph and was put on a pause
//   gets that pause lengthened, at the frame boundary nearest its middle, to
//   options.paragraphMicros (twice that after a heading); a boundary no
//   pause fitted is left alone, since cutting there could cut a word;
// - at the piece's start, the silence of the join (what the piece before
//   ended with and this one begins with) is lengthened to kMinJoinMicros, or
//   to a paragraph's pause when the piece before ended one.
// Cue times after added silence move with it; a cue before a pause that has
// grown to subs::kLongPauseMicros or more ends where its speech does.
// `headings` are byte offsets in piece.text, in order, where a paragraph
// starts that the input itself calls a heading: such a paragraph is one
// whether or not IsHeading would say so.
Result<PieceLayout> LayOut(const split::Piece& piece, std::string_view audio,
                           const PauseOptions& options, Carry& carry,
                           std::span<const uint32_t> headings = {});

}  // namespace zel::article
