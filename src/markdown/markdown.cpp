// The Markdown reader: cmark-gfm's node tree walked into book::Builder blocks.
#include "markdown/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <string>
#include <vector>

#include "split/split.hpp"

namespace zel::markdown {

namespace {

// What the walk over one text's tree gathers.
struct State {
  explicit State(const book::Options& o) : options(o), builder(o) {}

  // Held by reference, so the options given to Read must outlive the State.
  const book::Options& options;
  book::Builder builder;
  std::string text;                // the block being gathered
  std::vector<std::string> cells;  // the table row being gathered
  int headingLevel = 0;            // inside a heading of this level, or 0
  std::string title;               // the first "#" heading's text

  // Ends the current block. Empty text yields no paragraph, so block boundaries may call this
  // repeatedly, on entering as well as leaving.
  void flush() {
    if (!text.empty()) builder.Paragraph(text);
    text.clear();
  }
};

// The extensions' node types have no names in their public headers, only
// these type strings.
enum class TableNode { kNone, kRow, kCell };
// The table node itself counts as kNone and so merely flushes, like a list or a quote.
TableNode tableNode(cmark_node* node) {
  std::string_view type = cmark_node_get_type_string(node);
  if (type == "table_header" || type == "table_row") return TableNode::kRow;
  if (type == "table_cell") return TableNode::kCell;
  return TableNode::kNone;
}

// The mask keeps the bits that tell block from inline, so inline types registered by extensions,
// such as strikethrough, are recognised without knowing their names.
bool isInline(cmark_node* node) {
  return (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE;
}

// cmark's iterator gives leaf nodes (text, code, breaks, code blocks) no exit event, so whatever
// they contribute must be done here; containers are completed in leave.
void enter(State& s, cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_HEADING:
      s.flush();
      s.headingLevel = cmark_node_get_heading_level(node);
      return;
    case CMARK_NODE_TEXT:
    case CMARK_NODE_CODE:
      if (const char* literal = cmark_node_get_literal(node)) s.text += literal;
      return;
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
      s.text += '\n';
      return;
    case CMARK_NODE_CODE_BLOCK:
      // Even a code block that is left out separates the text before it from the text after it.
      s.flush();
      if (s.options.readCode) {
        if (const char* literal = cmark_node_get_literal(node)) s.text = literal;
        s.flush();
      }
      return;
    default:
      break;
  }
  // Other inlines (raw HTML, emphasis, links, images, strikethrough) add no
  // text of their own; their children do.
  if (isInline(node)) return;
  switch (tableNode(node)) {
    case TableNode::kRow:
      s.flush();
      s.cells.clear();
      return;
    case TableNode::kCell:
      s.text.clear();
      return;
    case TableNode::kNone:
      s.flush();
      return;
  }
}

void leave(State& s, cmark_node* node) {
  if (isInline(node)) return;
  if (cmark_node_get_type(node) == CMARK_NODE_HEADING) {
    // A level 1 heading that normalizes to nothing leaves the title empty, so a later one can
    // still supply it.
    if (s.headingLevel == 1 && s.title.empty()) s.title = split::Normalize(s.text);
    if (s.headingLevel <= 2)
      s.builder.Heading(s.text);
    else
      s.builder.Section(s.text);
    // Without this the next flush would read the heading again as a paragraph.
    s.text.clear();
    s.headingLevel = 0;
    return;
  }
  switch (tableNode(node)) {
    case TableNode::kCell: {
      std::string cell = split::Normalize(s.text);
      // Cells that normalize to a, nothing and b give the row "a，b", with no doubled separator.
      if (!cell.empty()) s.cells.push_back(std::move(cell));
      s.text.clear();
      return;
    }
    case TableNode::kRow: {
      std::string row;
      for (const std::string& cell : s.cells) {
        if (!row.empty()) row += "，";
        row += cell;
      }
      s.cells.clear();
      if (!row.empty()) s.builder.Paragraph(row);
      return;
    }
    case TableNode::kNone:
      s.flush();
      return;
  }
}

// The text after a leading "---" … "---" (or "...") block, or all of it.
std::string_view withoutFrontMatter(std::string_view text) {
  // A byte order mark would keep the first line from comparing equal to "---".
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Returns the line starting at at, without trailing blanks or CR, and sets next to the start of
  // the following line, or to the text's size after the last. For "---\r\nx" at 0 it returns "---"
  // and next is 5.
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
  // In "---\na: 1\n---\nHi" the lines start at 4 and 9; the one at 9 closes the block, and the
  // text from 13, "Hi", is returned.
  for (size_t at = next; at < text.size(); at = next) {
    std::string_view line = lineAt(at, next);
    if (line == "---" || line == "...") return text.substr(next);
  }
  // An opening "---" that is never closed is no front matter, so nothing is dropped.
  return text;
}

}  // namespace

Result<book::Book> Read(std::string_view utf8, const book::Options& options) {
  std::string_view body = withoutFrontMatter(utf8);
  // Must come before the lookups below, which find only registered extensions.
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(
      cmark_parser_new(CMARK_OPT_DEFAULT), cmark_parser_free);
  if (!parser) return Fail("Markdown 文本无法解析");
  // Attached before feeding, since extensions take part in parsing. With tasklist, an item's "[ ]"
  // or "[x]" marker is not left in its text.
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    if (extension == nullptr || cmark_parser_attach_syntax_extension(parser.get(), extension) == 0)
      return Fail("Markdown 文本无法解析");
  }
  cmark_parser_feed(parser.get(), body.data(), body.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(
      cmark_parser_finish(parser.get()), cmark_node_free);
  if (!document) return Fail("Markdown 文本无法解析");
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> walk(cmark_iter_new(document.get()),
                                                               cmark_iter_free);
  if (!walk) return Fail("Markdown 文本无法解析");
  State state(options);
  // The walk is in document order, with a container's children between its enter and exit events;
  // the text gathered in State relies on that.
  for (cmark_event_type event; (event = cmark_iter_next(walk.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(walk.get());
    if (event == CMARK_EVENT_ENTER)
      enter(state, node);
    else if (event == CMARK_EVENT_EXIT)
      leave(state, node);
  }
  state.flush();
  return state.builder.Finish(state.title);
}

}  // namespace zel::markdown
