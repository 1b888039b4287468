// Reading the article and cutting it into pieces, and the printed plan.
#include "article/plan.hpp"

#include "article/article.hpp"
#include "base/text.hpp"

namespace zel::article {

// A long text is held twice at most, while it is normalised; then once, as
// the pieces.
Result<std::vector<split::Piece>> PlanPieces(std::string bytes, size_t maxChars) {
  if (bytes.size() > kMaxArticleBytes) return Fail("文本超过 16 MiB，请分成几个文件再合成");
  Result<std::string> text = split::Decode(std::move(bytes));
  if (!text) return std::unexpected(std::move(text.error()));
  std::string normalized = split::Normalize(*text);
  std::string().swap(*text);
  std::vector<split::Piece> pieces = split::Pack(normalized, maxChars);
  if (pieces.empty()) return Fail("文本里没有可以朗读的内容");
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
