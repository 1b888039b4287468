// Subtitles for a spoken text: cues cut to be read, their times within each
// piece (on the pauses the audio has, or spread by characters), and the SRT,
// WebVTT and LRC forms of one cue, written a cue at a time. Knows no service
// and does no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::subs {

enum class Format { kSrt, kVtt, kLrc };

// By the file name's extension, in any letter case: .srt, .vtt, .lrc;
// nullopt for any other (or none).
std::optional<Format> FormatOf(std::string_view path);

struct Cue {
  int64_t startMicros = 0;
  int64_t endMicros = 0;
  std::string_view text;  // one line; line breaks in it are written as blanks
};

// A stretch of a piece's text: bytes [begin, end).
struct Span {
  size_t begin = 0, end = 0;
  bool operator==(const Span&) const = default;
};

// The width Chinese video subtitles use, in code points.
inline constexpr size_t kCueChars = 24;

// The cues of one piece made to be read, from its sentences (spans of text,
// in order, as the splitter found them), in three steps:
// 1. Each span is trimmed of blanks; one left empty is dropped.
// 2. A span that is only a section number ("1.1.", "2)", "3、": ASCII digits
//    and dots, perhaps closed by ) ） 、), only opening brackets or quotes,
//    joins the span after it; one that is only other punctuation joins the
//    span before it. Where that neighbour is missing, the other one; a piece
//    of one span keeps it.
// 3. A span longer than maxChars code points (below 1 counts as 1) is cut
//    into the fewest, most even cues of at most maxChars, preferring, in this
//    order: after a clause or end mark (，；：、。！？… and ASCII , ; : ! ?
//    . when a blank or the end follows) outside brackets and quotes; after a
//    closing bracket or quote; at a blank; before an opening bracket; between
//    two CJK characters; and last, inside a number, a Latin word or a URL
//    (a run with no blank and no CJK) or right before punctuation. A cut
//    inside brackets or quotes costs more than the same cut outside them. A
//    cue shorter than a quarter of maxChars costs more than a balanced one.
//    A cut never falls inside a UTF-8 character or a cluster (the splitter's
//    clusters); a cluster longer than maxChars is a cue of its own.
// Every cue is a span of text without blanks at its edges; cues keep the
// text's order and never overlap.
std::vector<Span> MakeCues(std::string_view text, const std::vector<Span>& sentences,
                           size_t maxChars = kCueChars);

// The cues of one piece spread over its time [startMicros, endMicros): each
// gets a share in proportion to chars[i] (equal shares when all are 0; a text
// without an entry in chars weighs 0), consecutive, the first starting at
// startMicros and the last ending exactly at endMicros (an end before the
// start counts as the start). Exact while the counts add up to less than
// 2^32. The cues' texts are the texts given, not copies.
std::vector<Cue> Spread(int64_t startMicros, int64_t endMicros,
                        const std::vector<std::string_view>& texts,
                        const std::vector<size_t>& chars);

// A stretch of silence in a piece, in microseconds from the piece's start.
struct Pause {
  int64_t startMicros = 0, endMicros = 0;
};

// What the audio of one piece says about its time.
struct PieceTiming {
  int64_t lengthMicros = 0;    // the whole piece
  int64_t leadingMicros = 0;   // silence before its first word
  int64_t trailingMicros = 0;  // silence after its last word
  std::vector<Pause> pauses;   // silences between words, in order; any that
                               // reaches into the leading or trailing silence
                               // is not used
};

struct Alignment {
  std::vector<Cue> cues;
  // For each boundary b (between cues b and b+1), the index in
  // PieceTiming::pauses of the pause it was put on, or nullopt where no pause
  // fitted and the boundary was estimated.
  std::vector<std::optional<size_t>> pauseOf;
};

// A pause at least this long ends the cue before it where its speech ends.
inline constexpr int64_t kLongPauseMicros = 1'000'000;

// The cues of one piece (its cue texts, in order) timed by its audio, the
// piece starting at startMicros in the whole:
// - Each cue's length is estimated from its text by kind, in syllables, as
//   the dev server's Chinese voice reads it: a CJK character 1; a run of
//   ASCII digits read as a number, 1 a syllable, by groups of three digits
//   from the right, each a digit and its unit (百 十) and the group's place
//   word (千 万 ...), zeros unread and 十 alone for a tens digit 1 (5432
//   五千四百三十二 7, 2024 二千二十四 5, 15 十五 2, 10000 十千 2), but digit by
//   digit, 1 each, with a leading zero, past 12 digits or after a "."
//   between digits, which is not read (18.17.1 十八一七一 5); a run of ASCII
//   letters in its CamelCase parts (PostgreSQL: Postgre SQL), a part with no
//   vowel (aeiouy) or of two or three capitals but consonant, vowel,
//   consonant (SQL, AWS; not MAX) spelled, 0.9 a letter (https, HTTP), any
//   other read as a word, 0.6 a vowel group and 0.08 a letter; another
//   letter 0.3; "-" and "_", and "." and ":" between letters or digits, 0
//   (Node.js, user:password, 23:59, --now); a "." that opens a name (./tmp)
//   0.8; "://" 3.3; "/" 1.1; @ 1, # + 0.8, = 1.8, & 2.2, * 2, % 1.8; a
//   clause mark 0.8, an end mark 1.2 (but a "." or ":" that ends a word
//   holding another of . : / @ is a part of a URL or a path, 0), other
//   punctuation 0.1, a blank 0.05. bench/token_weights measures them. The
//   estimates are fitted to the piece's speech (its length without the
//   leading and trailing silence), pauses included.
// - The boundaries between cues are put on pauses, in order, each pause on
//   one boundary at most, by dynamic programming over (boundary, pause): the
//   chain from the speech's start to its end whose stretches between the
//   pauses taken (measured between the pauses' middles) best last as long
//   as the cues in them are estimated at. A stretch's miss costs its square
//   in units of a tolerance of 0.25 s plus 20% of its estimate. A boundary
//   on no pause costs as much as a miss of two tolerances after a clause
//   mark, more after an end mark (。！？!?…, and "." not in a URL, an address
//   or a path), less inside a clause (a cue cut at a blank, inside a URL or
//   at the limit), where taking a pause costs a little more too; a pause
//   shorter than 0.4 s fits a little worse than a longer one, and twice as
//   much so after an end mark (a sentence ends in a longer pause than a
//   breath inside it, so a chain that puts every boundary one clause early
//   costs more than the one on the sentences' ends). So a pause
//   inside a cue is left alone, a boundary no pause fits is left on no
//   pause, where two boundaries could take one pause the one after the
//   stronger mark does, and an estimate that drifts along the piece is
//   corrected at every pause taken.
//   A boundary looks for its pause at most 12 boundaries after the last one
//   that took a pause. Memory is 16 bytes per boundary and pause (a 500-字
//   piece: some 30 cues and 60 pauses, 30 KB and about 1 ms).
// - A boundary on no pause is placed between the boundaries that took one
//   (or the speech's ends) in proportion to the cues' estimated lengths,
//   less the weight of the marks and blanks that close the last of those
//   cues: they stand for the pause (or the silence) after the stretch.
// - A cue starts where its first word is spoken: the first at the end of the
//   leading silence, every other at the end of the pause it follows (or at
//   its estimate). It ends where the next cue starts, but at the start of
//   the pause between them when that pause lasts kLongPauseMicros or more.
//   The last cue ends at the piece's end, or where its speech ends when the
//   trailing silence lasts kLongPauseMicros or more.
// Times come out in order, never before startMicros nor past the piece's end
// (a timing whose silences leave no speech counts the whole piece as
// speech). The cues' texts are the texts given, not copies.
// What it cannot do: put a boundary where the voice makes no pause (a cue
// cut inside a clause, a URL or a run of symbols read without a breath gets
// its place from the model alone, between the pauses around it), nor know
// exactly how a voice reads what is not a CJK character: the model's words,
// paths and version numbers are within some 20% of one voice's reading, and
// a voice that reads 2024 as 二零二四, says 点 between digits or names "."
// in a name takes other times. Where such text runs long with no pause, a boundary inside it may
// be half a second off, and two boundaries with one pause between them may
// take the wrong one.
Alignment Align(const std::vector<std::string_view>& texts, int64_t startMicros,
                const PieceTiming& timing);

// The estimated length of a text as Align's model (above) reads it, in
// syllables, a CJK character counting 1; at least 0.1. For tools that
// measure the model against a voice.
double EstimateSyllables(std::string_view text);

// The shortest a cue should stay on screen.
inline constexpr int64_t kMinCueMicros = 800'000;

// Timed cues of one piece whose texts are all views of `text`, in order: a
// cue on screen for less than minMicros joins a neighbour where it can: one
// of the same sentence first (a cue ending in an end mark 。！？!?… ends its
// sentence), else the one that makes the shorter cue, as long as the joined
// cue stays within maxChars code points and no line break (a paragraph's
// end) lies between them. A joined cue runs from the first's start to the
// second's end and its text is the stretch of `text` from the first's text
// to the second's. Repeated until no short cue can join.
std::vector<Cue> JoinShort(std::string_view text, std::vector<Cue> cues,
                           size_t maxChars = kCueChars, int64_t minMicros = kMinCueMicros);
// The same on Align's result: the boundary inside a joined cue leaves
// pauseOf with it, so that pauseOf[b] still belongs to the boundary after
// cue b.
Alignment JoinShort(std::string_view text, Alignment aligned, size_t maxChars = kCueChars,
                    int64_t minMicros = kMinCueMicros);

// A subtitle file is Header(format), then Render(format, i, cue) for each cue
// in order, i counting from 1; nothing follows. So any number of cues is
// written with little memory.
// SRT:    "N\nHH:MM:SS,mmm --> HH:MM:SS,mmm\ntext\n\n"
// WebVTT: header "WEBVTT\n\n", then "HH:MM:SS.mmm --> HH:MM:SS.mmm\ntext\n\n",
//         the text with & < > escaped as &amp; &lt; &gt; (else "<" would open a tag)
// LRC:    "[mm:ss.xx]text\n" (xx hundredths; the end is where the next line
//         starts), no header.
// Hours (SRT, VTT) and minutes (LRC) take as many digits as they need past 99.
// Times are rounded half up to the millisecond (the hundredth for LRC), each
// on its own, so that a cue's end and the next one's start, equal in
// microseconds, are equal as written; a time before 0 is written as 0.
// The text never changes the file's structure and shows as written:
// - It is one line: each line break (LF, CR, CRLF as one, U+0085, U+2028,
//   U+2029) and every other control character is written as a blank, so no
//   blank line can end a cue early.
// - A zero-width space U+200B (which players draw as nothing) goes where
//   markup would begin: in SRT after every "<" (HTML-style tags), after
//   every "\" (ASS escapes such as \N, which players that render SRT as
//   ASS obey) and after "--" before ">" (a "-->" would read as a timing
//   line); in WebVTT, where < > & are escaped as entities, after every
//   "\"; in LRC before a "[" that opens the text (a second time tag) and
//   after every other "[" and every "<" (readers that take time tags
//   anywhere in a line, and word time tags).
// - SRT has no escape for an ASS override block ("{\an8}", "{b}" are
//   hidden or obeyed by players that render through ASS, whatever follows
//   the "{"), so its "{" and "}" are written full-width, "｛" "｝"; WebVTT
//   and LRC keep them, as no player takes them for markup there.
std::string Header(Format format);
std::string Render(Format format, size_t index, const Cue& cue);

}  // namespace zel::subs
