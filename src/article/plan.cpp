// Reading the article and cutting it into pieces, and the printed plan.
#include "article/plan.hpp"

#include "article/article.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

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

}  // namespace

// A long text is held twice at most, while it is normalised; then once, as
// the pieces.
Result<std::vector<split::Piece>> PlanPieces(std::string bytes, size_t maxChars,
                                             const std::string& encoding, const cli::Io& io) {
  if (bytes.size() > kMaxArticleBytes) return Fail("文本超过 16 MiB，请分成几个文件再合成");
  Result<split::Decoded> text =
      split::Decode(std::move(bytes), convertText,
                    split::EncodingNamed(encoding).value_or(split::Encoding::kAuto));
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->guessed) io.err("按 " + std::string(text->encoding) + " 编码读取\n");
  std::string normalized = split::Normalize(text->text);
  std::string().swap(text->text);
  // One cue per sentence (or part of one too long for a piece): the
  // subtitles make their own cues of them, timed by the audio.
  std::vector<split::Piece> pieces = split::Pack(normalized, maxChars, maxChars);
  if (pieces.empty()) return Fail("文本里没有可以朗读的内容");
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

}  // namespace zel::article
