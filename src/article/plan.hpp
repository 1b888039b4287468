// The article's plan: the text read (as a book when it comes from a file or
// standard input), normalised and cut into pieces, and the plan as --dry-run
// prints it.
#pragma once

#include <cstddef>
#include <cstdint>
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

// How a file or standard input is read as a book, as the flags say it.
struct ReadOptions {
  std::string input;           // the file's name, "-" for standard input
  std::string format;          // "", "text", "markdown" or "epub"; "" goes by input's extension
  std::string encoding;        // as for PlanPieces; EPUB ignores it
  std::string chapterPattern;  // as book::Options::chapterPattern
  bool readLinks = false;
  bool readCode = false;
};

// One chapter of a book's plan: its pieces are [firstPiece, firstPiece + pieces).
struct ChapterPlan {
  std::string title;
  size_t firstPiece = 0;
  size_t pieces = 0;
  size_t chars = 0;  // of its pieces' texts
};

struct BookPlan {
  std::string title, author, cover, coverType;  // as book::Book holds them
  std::vector<split::Piece> pieces;             // no piece holds text of two chapters
  // Per piece: the byte offsets in its text where a paragraph starts that
  // the book calls a heading (a chapter's or a section's), in order.
  std::vector<std::vector<uint32_t>> headings;
  std::vector<ChapterPlan> chapters;  // in order, each with at least one piece
  bool headed = false;                // the input's own headings made the chapters
};

// The formats ReadOptions::format names ("" too); false for another word.
bool KnownFormat(const std::string& format);

// The book in `bytes` as pieces of at most `maxChars` code points, each
// chapter packed on its own, the first piece one cue only as PlanPieces
// makes it: the same bytes and options always give the same pieces. The
// format is options.format, else ".md"/".markdown" names Markdown and
// ".epub" EPUB, else the text is plain. Text and Markdown are decoded as
// PlanPieces decodes them. The title a book without one gets is the file's
// name without its extension. Fails as PlanPieces does, as the readers do,
// and for Markdown on a build without its reader.
Result<BookPlan> PlanBook(std::string bytes, size_t maxChars, const ReadOptions& options,
                          const cli::Io& io);

// One line per piece (number, characters, the start of its text) and a total.
void PrintPlan(const std::vector<split::Piece>& pieces, size_t maxChars, const cli::Io& io);

// The "章节" section: one line per chapter (number, characters, the minutes
// of speech they are likely to take at `charsPerMinute`, title).
void PrintChapters(const std::vector<ChapterPlan>& chapters, double charsPerMinute,
                   const cli::Io& io);

}  // namespace zel::article
