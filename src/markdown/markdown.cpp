// The Markdown reader: md4c's events gathered into book::Builder blocks.
#include "markdown/markdown.hpp"

#include <md4c.h>

#include <string>
#include <vector>

#include "split/split.hpp"

namespace zel::markdown {

namespace {

// What the parser's callbacks share while one text is read.
struct State {
  explicit State(const book::Options& o) : options(o), builder(o) {}

  const book::Options& options;
  book::Builder builder;
  size_t inputSize = 0;            // no text from the parser is longer
  std::string text;                // the block being gathered
  std::vector<std::string> cells;  // the table row being gathered
  unsigned headingLevel = 0;       // inside a heading of this level, or 0
  int skipping = 0;                // inside code blocks that are not read
  std::string title;               // the first "#" heading's text

  void flush() {
    if (!text.empty()) builder.Paragraph(text);
    text.clear();
  }
};

int enterBlock(MD_BLOCKTYPE type, void* detail, void* data) {
  auto& s = *static_cast<State*>(data);
  switch (type) {
    case MD_BLOCK_H:
      s.flush();
      s.headingLevel = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
      break;
    case MD_BLOCK_CODE:
      s.flush();
      if (!s.options.readCode) ++s.skipping;
      break;
    case MD_BLOCK_TR:
      s.flush();
      s.cells.clear();
      break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      s.text.clear();
      break;
    default:
      s.flush();
  }
  return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void*, void* data) {
  auto& s = *static_cast<State*>(data);
  switch (type) {
    case MD_BLOCK_H: {
      if (s.headingLevel == 1 && s.title.empty()) s.title = split::Normalize(s.text);
      if (s.headingLevel <= 2)
        s.builder.Heading(s.text);
      else
        s.builder.Section(s.text);
      s.text.clear();
      s.headingLevel = 0;
      break;
    }
    case MD_BLOCK_CODE:
      if (!s.options.readCode) --s.skipping;
      s.flush();
      break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: {
      std::string cell = split::Normalize(s.text);
      if (!cell.empty()) s.cells.push_back(std::move(cell));
      s.text.clear();
      break;
    }
    case MD_BLOCK_TR: {
      std::string row;
      for (const std::string& cell : s.cells) {
        if (!row.empty()) row += "，";
        row += cell;
      }
      s.cells.clear();
      if (!row.empty()) s.builder.Paragraph(row);
      break;
    }
    default:
      s.flush();
  }
  return 0;
}

int span(MD_SPANTYPE, void*, void*) { return 0; }

int text(MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* data) {
  auto& s = *static_cast<State*>(data);
  if (s.skipping > 0) return 0;
  // md4c 0.4.8 has been seen by the fuzzer to hand over a text far longer
  // than the input (out of bounds): refused, and the parse given up.
  if (size > s.inputSize) return 1;
  std::string_view t(chars, size);
  switch (type) {
    case MD_TEXT_NORMAL:
    case MD_TEXT_CODE:
    case MD_TEXT_LATEXMATH:
      s.text += t;
      break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR:
      s.text += '\n';
      break;
    case MD_TEXT_ENTITY:
      if (t.size() > 2) s.text += book::EntityText(t.substr(1, t.size() - 2));
      break;
    case MD_TEXT_NULLCHAR:
    case MD_TEXT_HTML:
      break;
  }
  return 0;
}

// The text after a leading "---" … "---" (or "...") block, or all of it.
std::string_view withoutFrontMatter(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto lineAt = [&](size_t at, size_t& next) {
    size_t end = text.find('\n', at);
    next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line =
        text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    return line;
  };
  size_t next = 0;
  if (lineAt(0, next) != "---") return text;
  for (size_t at = next; at < text.size(); at = next) {
    std::string_view line = lineAt(at, next);
    if (line == "---" || line == "...") return text.substr(next);
  }
  return text;
}

}  // namespace

Result<book::Book> Read(std::string_view utf8, const book::Options& options) {
  std::string_view body = withoutFrontMatter(utf8);
  State state(options);
  state.inputSize = body.size();
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
  parser.enter_block = enterBlock;
  parser.leave_block = leaveBlock;
  parser.enter_span = span;
  parser.leave_span = span;
  parser.text = text;
  if (md_parse(body.data(), static_cast<MD_SIZE>(body.size()), &parser, &state) != 0)
    return Fail("Markdown 文本无法解析");
  state.flush();
  return state.builder.Finish(state.title);
}

}  // namespace zel::markdown
