// A long text made ready for speech in pieces: raw file bytes decoded to UTF-8,
// normalised, split into sentences and packed into pieces of a bounded length,
// each with its subtitle cues. Knows no service and does no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zel::split {

// The encodings a text file is read in. kAuto finds it, in this order:
// - a BOM: UTF-8 (dropped), UTF-16 LE or BE;
// - UTF-16 without a BOM, LE or BE, told by its zero bytes: an even number of
//   bytes, and zeros on one side of the units (odd offsets LE, even BE) at
//   least twice as many as on the other, the whole decoding as UTF-16
//   (so a text all beyond ASCII, with no line break, is not recognised);
// - UTF-8;
// - GB18030 (which holds GBK and GB2312), when the whole converts cleanly.
// Big5 is read only when asked for: a Big5 text nearly always converts as
// GB18030 too, into the wrong characters, so no rule on the bytes alone can
// tell the two apart well enough to guess.
enum class Encoding { kAuto, kUTF8, kUTF16, kGB18030, kBig5 };

// The encoding a name asks for, in any letter case: "utf-8" (or "utf8"),
// "utf-16" ("utf16"), "gb18030" ("gbk", "gb2312"), "big5"; nullopt for any
// other.
std::optional<Encoding> EncodingNamed(std::string_view name);

// Converts the bytes of a legacy encoding (only kGB18030 and kBig5 are asked
// for) to UTF-8: nullopt when they are not text in it; an error when the
// conversion cannot be made at all. The OS does the work, so the caller gives
// it; the splitter itself does no I/O and knows no OS.
using Converter = std::function<Result<std::optional<std::string>>(std::string_view, Encoding)>;

struct Decoded {
  std::string text;           // UTF-8
  std::string_view encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE", "GB18030" or "Big5"
  bool guessed = false;       // found by kAuto from the bytes alone, neither
                              // UTF-8 nor told by a BOM: worth a note to the user
};

// Raw file bytes to UTF-8 in the encoding asked for (see Encoding).
// UTF-16 asked for is LE or BE by its BOM, else by its zero bytes, else LE; an
// unpaired surrogate or an odd last byte is an error. Errors name N, the
// 1-based line of the first byte that is not text (LF, CR and CRLF each end a
// line):
// - "第 N 行不是有效的 E 文本，请把文件存为 UTF-8" for the one encoding E asked
//   for ("UTF-8", "UTF-16", "GB18030", "Big5"), or for a text with a UTF-16
//   BOM;
// - under kAuto, "第 N 行不是有效的 UTF-8 或 GB18030 文本，请把文件存为 UTF-8"
//   ("UTF-8、UTF-16 或 GB18030" when its zero bytes made UTF-16 worth a try),
//   N the later of the lines where UTF-8 and GB18030 fail.
// No size check here. UTF-8 comes back in the string it came in, so that a
// long text is not held twice.
Result<Decoded> Decode(std::string bytes, const Converter& convert,
                       Encoding encoding = Encoding::kAuto);

// The text as paragraphs ready to split, in this order:
// - CRLF and CR become LF; U+2028 is a line break and U+2029 a paragraph break.
// - Control characters other than LF and tab are dropped (C0, DEL, C1
//   U+0080-U+009F), as are U+FEFF and bytes that are not UTF-8.
// - Blanks are the Unicode spaces: space, tab, no-break space, U+1680,
//   U+2000-U+200A, U+202F, U+205F and the ideographic space U+3000. A run of
//   them becomes one " "; each line is trimmed of them.
// - A line holding nothing but blanks ends a paragraph, as do several.
// - A single line break inside a paragraph is a soft wrap: removed when the
//   character before or the one after it is CJK (ideographs, kana, bopomofo,
//   CJK and full-width punctuation), replaced by " " otherwise. Quotes and
//   other punctuation at the edge are looked past, so "“你好”" + "“再见”"
//   joins without a blank. Hangul is not CJK here: Korean puts blanks between
//   words, so its wrapped lines join with " ".
// - A paragraph of nothing but blanks and punctuation (a "* * *" rule, a line
//   of "——") is dropped: there is nothing in it to speak.
// The result holds the paragraphs joined by one "\n" and no other line break;
// it is empty when nothing is left to speak.
std::string Normalize(std::string_view utf8);

struct Sentence {
  std::string_view text;      // in the text given to Sentences: trimmed, never empty
  size_t chars = 0;           // code points
  bool paragraphEnd = false;  // the last sentence of its paragraph
};

// The sentences of Normalize's output, paragraph by paragraph. A sentence ends
// at 。！？!?；; and at …… (two U+2026), and at its paragraph's end. Further end
// marks and closing quotes and brackets right after the mark stay with it
// (「」『』“”‘’（）《》【】〔〕〈〉 closing halves and ASCII " ' ) ] }), so
// "真的！？”" is one ending. "." ends a sentence only when its ending is
// followed by a blank or the paragraph's end: 3.14, example.com/a.b are not
// cut, "e.g. this" is. The blank after an ending belongs to no sentence. A
// would-be sentence with nothing to speak (only punctuation, such as " ... ")
// joins the sentence before it, or the one after it at a paragraph's start.
std::vector<Sentence> Sentences(std::string_view normalized);

// One subtitle cue: a stretch of its piece's text. A long text has many
// cues; as spans they cost no copy of it, and 12 bytes each (a piece is far
// below 4 GiB: Pack is given texts below it).
struct CueSpan {
  uint32_t begin = 0, end = 0;  // bytes of Piece::text
  uint32_t chars = 0;           // code points
};

struct Piece {
  std::string text;           // the sentences joined: "" between two when the side of
                              // either is CJK (as Normalize judges), else " "; after a
                              // paragraph's last sentence "\n"
  size_t chars = 0;           // code points of text, joins included
  std::vector<CueSpan> cues;  // the subtitle cues of this piece, in order
  bool paragraphEnd = false;  // its last sentence ends a paragraph (the "\n" after it
                              // is the next piece's, and so is left out)

  std::string_view CueText(const CueSpan& cue) const {
    return std::string_view(text).substr(cue.begin, cue.end - cue.begin);
  }
};

// The sentences of Normalize's output packed whole, in order, into pieces of at
// most maxChars code points (values below 1 count as 1; so for cueMax).
// A sentence longer than maxChars closes the piece before it and is cut into
// parts: at its last clause mark before the limit (，、：—；？！, and ASCII
// , : ; ? ! when a blank or the end follows them; the mark stays with the
// left part), else at the last blank before the limit (the blank dropped),
// else at the limit (one character earlier when punctuation follows, so that
// a "。" is not left alone on the other side of the cut). A cut never falls
// inside a UTF-8 character nor inside a cluster: an extended grapheme cluster
// of Unicode 15.0 (UAX #29), so a character stays with its combining marks,
// variation selectors, emoji modifiers and tags, an emoji ZWJ sequence and a
// flag's two letters stay whole, and Hangul jamo stay with their syllable. A
// cluster longer
// than the limit is a part of its own, longer than the limit. Every part but
// the last is a piece of its own; the last packs on like a sentence.
// Each sentence (or part) of a piece is one cue; one longer than cueMax is cut
// into cues of at most cueMax by the same rules. But a cue of fewer than 4
// code points (a "好。", an "a;") takes in the next sentence of its paragraph
// in the piece, with the join between them, while the two together fit in cueMax: such a cue is
// too short to read, and so a text of tiny sentences has a few cues where it
// would have had millions. The sentences are found as they are packed, never
// all held at once, so that memory follows the pieces and not the sentences.
// The text must be shorter than 4 GiB.
// A paragraph of one sentence that `standsAlone` accepts (a heading, say),
// followed by one it does not, ends its piece there: the text after it
// starts the next piece, so that the pause after it can be made where the
// two pieces meet rather than found inside one. A run of such paragraphs
// (the lines of a poem) stays together.
std::vector<Piece> Pack(std::string_view normalized, size_t maxChars, size_t cueMax = 40,
                        const std::function<bool(std::string_view)>& standsAlone = nullptr);

// The start of a text for a one-line preview: trimmed, every run of blanks and
// line breaks shown as one " ", cut after at most `chars` code points (never
// inside a cluster, as Pack cuts) with "…" appended when anything was left out.
std::string Preview(std::string_view text, size_t chars);

}  // namespace zel::split
