// Fuzz target for the book readers: the first byte chooses plain text,
// Markdown or EPUB (and the options), the rest is the input; every book that
// comes out must keep the model's promises: chapters with blocks, each block
// one trimmed line of valid UTF-8, a chapter's text its blocks joined by "\n",
// a heading only first. The lexicon parses the input too and its map back
// must stay inside the text it was applied to.
// Built and run by scripts/fuzz.sh; sample files in fuzz/corpus/book/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "book/book.hpp"
#include "book/lexicon.hpp"
#include "epub/epub.hpp"
#include "markdown/markdown.hpp"

namespace {

namespace book = zel::book;

void check(bool ok) {
  if (!ok) std::abort();
}

void checkBook(const book::Book& b) {
  for (const book::Chapter& chapter : b.chapters) {
    check(!chapter.blocks.empty());
    std::string joined;
    for (size_t i = 0; i < chapter.blocks.size(); ++i) {
      const book::Block& block = chapter.blocks[i];
      check(block.kind != book::BlockKind::kHeading || i == 0);
      std::string_view text = chapter.Text(block);
      check(!text.empty() && text.find('\n') == std::string_view::npos);
      check(text.front() != ' ' && text.back() != ' ');
      check(zel::IsValidUTF8(text));
      if (i > 0) joined += '\n';
      joined += text;
    }
    check(joined == chapter.text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  book::Options options;
  options.title = "书";
  options.readLinks = (data[0] & 4) != 0;
  options.readCode = (data[0] & 8) != 0;
  zel::Result<book::Book> b = zel::Fail("");
  switch (data[0] % 4) {
    case 0:
      b = book::ReadText(input, options);
      break;
    case 1:
      b = zel::markdown::Read(input, options);
      break;
    case 2:
      b = zel::epub::Read(input, options, zel::epub::Limits{.maxBytes = 8 << 20, .maxEntries = 64});
      break;
    default: {
      auto lexicon = book::Lexicon::Parse(input);
      if (!lexicon) return 0;
      const std::string shown(input);
      book::Spoken spoken = lexicon->Apply(shown);
      for (size_t at = 0; at <= spoken.text.size(); at += 1 + spoken.text.size() / 16) {
        book::Spoken::Span span = spoken.ToShown(at, spoken.text.size());
        check(span.begin <= span.end && span.end <= shown.size());
      }
      return 0;
    }
  }
  if (b) checkBook(*b);
  return 0;
}
