// Reading the article (or the book) and cutting it into pieces, and the
// printed plan.
#include "article/plan.hpp"

#include <algorithm>
#include <cstdio>

#include "article/article.hpp"
#include "article/timing.hpp"
#include "base/text.hpp"
#include "book/book.hpp"
#include "platform/platform.hpp"
#if ZEL_HAS_MARKDOWN
#include "markdown/markdown.hpp"
#endif
#if ZEL_HAS_EPUB
#include "epub/epub.hpp"
#endif

namespace zel::article {

namespace {

// The system's conversion of a legacy Chinese encoding; nullopt for bytes
// that are no text in it.
Result<std::optional<std::string>> convertText(std::string_view raw, split::Encoding from) {
  Result<std::string> got = platform::ConvertToUTF8(
      raw, from == split::Encoding::kBig5 ? platform::Charset::kBig5 : platform::Charset::kGB18030);
  if (got) return std::move(*got);
  if (got.error().Find<platform::NotInCharset>()) return std::nullopt;
  return std::unexpected(std::move(got.error()));
}

// The first piece cut after its first cue (a sentence, or the first part of
// a long one), so that the first audio comes back soon; the rest of it
// stays the second piece. The joins stay with the part before them, so the
// pieces hold the same characters as before.
void shortenFirst(std::vector<split::Piece>& pieces) {
  if (pieces.empty() || pieces[0].cues.size() < 2) return;
  split::Piece& first = pieces[0];
  uint32_t cut = first.cues[1].begin;
  split::Piece rest;
  rest.text = first.text.substr(cut);
  rest.chars = first.chars - CountCodePoints(std::string_view(first.text).substr(0, cut));
  for (size_t i = 1; i < first.cues.size(); ++i) {
    split::CueSpan cue = first.cues[i];
    cue.begin -= cut;
    cue.end -= cut;
    rest.cues.push_back(cue);
  }
  rest.paragraphEnd = first.paragraphEnd;
  first.paragraphEnd = first.text.find('\n', first.cues[0].end) < cut;
  first.text.resize(cut);
  first.chars -= rest.chars;
  first.cues.resize(1);
  pieces.insert(pieces.begin() + 1, std::move(rest));
}

Result<std::string> decodeText(std::string bytes, const std::string& encoding, const cli::Io& io) {
  ZEL_TRY_ASSIGN(split::Decoded text,
                 split::Decode(std::move(bytes), convertText,
                               split::EncodingNamed(encoding).value_or(split::Encoding::kAuto)));
  if (text.guessed) io.err("按 " + std::string(text.encoding) + " 编码读取\n");
  return std::move(text.text);
}

constexpr const char* kTooLong = "文本超过 16 MiB，请分成几个文件再合成";
constexpr const char* kNothingToSay = "文本里没有可以朗读的内容";

// The part of a file's name after its folders.
std::string_view baseName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string formatOf(std::string_view input) {
  std::string name = lowerASCII(baseName(input));
  if (name.ends_with(".md") || name.ends_with(".markdown")) return "markdown";
  if (name.ends_with(".epub")) return "epub";
  return "text";
}

// The file's name without its extension: a book's title when it names none.
std::string titleOf(std::string_view input) {
  if (input == "-") return "";
  std::string_view name = baseName(input);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

Result<book::Book> readBook(std::string bytes, const std::string& format,
                            const ReadOptions& options, const cli::Io& io) {
  book::Options read{.title = titleOf(options.input),
                     .chapterPattern = options.chapterPattern,
                     .readLinks = options.readLinks,
                     .readCode = options.readCode};
  if (format == "epub") {
#if ZEL_HAS_EPUB
    return epub::Read(bytes, read);
#else
    return Fail("这个版本的 zel 不能读 EPUB");
#endif
  }
  ZEL_TRY_ASSIGN(std::string text, decodeText(std::move(bytes), options.encoding, io));
  if (format == "markdown") {
#if ZEL_HAS_MARKDOWN
    return markdown::Read(text, read);
#else
    return Fail("这个版本的 zel 不能读 Markdown；可用 --format text 按纯文本读");
#endif
  }
  return book::ReadText(text, read);
}

// Where the chapter's headings start in its pieces: the blocks are its
// paragraphs in order, each piece's text holds its paragraphs joined by
// "\n", and a piece that ends one either ends in "\n" or says paragraphEnd.
void findHeadings(const book::Chapter& chapter, const std::vector<split::Piece>& pieces,
                  std::vector<std::vector<uint32_t>>& headings) {
  size_t paragraph = 0;
  bool atStart = true;  // the piece begins a paragraph
  for (const split::Piece& piece : pieces) {
    std::vector<uint32_t> starts;
    std::string_view text = piece.text;
    size_t at = 0;
    while (at < text.size()) {
      if ((at > 0 || atStart) && paragraph < chapter.blocks.size() &&
          chapter.blocks[paragraph].kind != book::BlockKind::kParagraph)
        starts.push_back(static_cast<uint32_t>(at));
      size_t lineBreak = text.find('\n', at);
      if (lineBreak == std::string_view::npos) break;
      ++paragraph;
      at = lineBreak + 1;
    }
    bool ended = text.ends_with('\n');
    if (piece.paragraphEnd && !ended) ++paragraph;
    atStart = piece.paragraphEnd || ended;
    headings.push_back(std::move(starts));
  }
}

}  // namespace

bool KnownFormat(const std::string& format) {
  return format.empty() || format == "text" || format == "markdown" || format == "epub";
}

Result<BookPlan> PlanBook(std::string bytes, size_t maxChars, const ReadOptions& options,
                          const cli::Io& io) {
  if (bytes.size() > kMaxArticleBytes) return Fail(kTooLong);
  std::string format = options.format.empty() ? formatOf(options.input) : options.format;
  ZEL_TRY_ASSIGN(book::Book book, readBook(std::move(bytes), format, options, io));
  BookPlan plan;
  plan.title = std::move(book.title);
  plan.author = std::move(book.author);
  plan.cover = std::move(book.cover);
  plan.coverType = std::move(book.coverType);
  plan.headed =
      book.chapters.size() > 1 ||
      (!book.chapters.empty() && book.chapters[0].blocks[0].kind != book::BlockKind::kParagraph);
  for (book::Chapter& chapter : book.chapters) {
    std::vector<split::Piece> pieces = split::Pack(chapter.text, maxChars, maxChars, IsHeading);
    if (pieces.empty()) continue;
    if (plan.pieces.empty()) shortenFirst(pieces);
    findHeadings(chapter, pieces, plan.headings);
    ChapterPlan entry{.title = std::move(chapter.title), .firstPiece = plan.pieces.size()};
    for (split::Piece& piece : pieces) {
      entry.chars += piece.chars;
      plan.pieces.push_back(std::move(piece));
    }
    entry.pieces = plan.pieces.size() - entry.firstPiece;
    plan.chapters.push_back(std::move(entry));
    std::string().swap(chapter.text);
  }
  if (plan.pieces.empty()) return Fail(kNothingToSay);
  return plan;
}

// A long text is held twice at most, while it is normalised; then once, as
// the pieces.
Result<std::vector<split::Piece>> PlanPieces(std::string bytes, size_t maxChars,
                                             const std::string& encoding, const cli::Io& io) {
  if (bytes.size() > kMaxArticleBytes) return Fail(kTooLong);
  ZEL_TRY_ASSIGN(std::string text, decodeText(std::move(bytes), encoding, io));
  std::string normalized = split::Normalize(text);
  std::string().swap(text);
  // One cue per sentence (or part of one too long for a piece): the
  // subtitles make their own cues of them, timed by the audio.
  std::vector<split::Piece> pieces = split::Pack(normalized, maxChars, maxChars, IsHeading);
  if (pieces.empty()) return Fail(kNothingToSay);
  shortenFirst(pieces);
  return pieces;
}

void PrintPlan(const std::vector<split::Piece>& pieces, size_t maxChars, const cli::Io& io) {
  size_t chars = 0;
  size_t numberWidth = std::to_string(pieces.size()).size();
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string number = std::to_string(i + 1);
    std::string count = std::to_string(pieces[i].chars);
    out += std::string(numberWidth - number.size(), ' ') + number + "  " +
           std::string(count.size() < 4 ? 4 - count.size() : 0, ' ') + count + " 字  " +
           EscapeControls(split::Preview(pieces[i].text, 24)) + "\n";
    chars += pieces[i].chars;
    if (out.size() >= 64 * 1024) {
      io.out(out);
      out.clear();
    }
  }
  out += "共 " + std::to_string(pieces.size()) + " 段，" + std::to_string(chars) +
         " 字（每段最多 " + std::to_string(maxChars) + " 字）\n";
  io.out(out);
}

void PrintChapters(const std::vector<ChapterPlan>& chapters, double charsPerMinute,
                   const cli::Io& io) {
  size_t numberWidth = std::to_string(chapters.size()).size();
  std::string out = "章节\n";
  for (size_t i = 0; i < chapters.size(); ++i) {
    std::string number = std::to_string(i + 1);
    std::string count = std::to_string(chapters[i].chars);
    char minutes[32];
    std::snprintf(minutes, sizeof minutes, "%.1f",
                  static_cast<double>(chapters[i].chars) / charsPerMinute);
    out += std::string(numberWidth - number.size(), ' ') + number + "  " +
           std::string(count.size() < 5 ? 5 - count.size() : 0, ' ') + count + " 字  约 " +
           minutes + " 分钟  " + EscapeControls(chapters[i].title) + "\n";
  }
  io.out(out);
}

}  // namespace zel::article
