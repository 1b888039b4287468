// The book builder that every reader fills, and the clean-ups it applies to
// each block: link removal and character references.
#include "book/book.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"
#include "split/split.hpp"

namespace zel::book {

Builder::Builder(const Options& options) : options_(options) {}

void Builder::StartChapter(std::string_view title) {
  if (!chapters_.empty() && chapters_.back().blocks.empty()) {
    chapters_.pop_back();
    titled_.pop_back();
  }
  chapters_.push_back(Chapter{.title = split::Normalize(title), .text = {}, .blocks = {}});
  titled_.push_back(!chapters_.back().title.empty());
  fresh_ = true;
}

bool Builder::InChapterBody() const { return !fresh_; }

void Builder::Heading(std::string_view raw) { add(BlockKind::kHeading, raw); }
void Builder::Section(std::string_view raw) { add(BlockKind::kSectionHeading, raw); }
void Builder::Paragraph(std::string_view raw) { add(BlockKind::kParagraph, raw); }

void Builder::add(BlockKind kind, std::string_view raw) {
  const std::string text = split::Normalize(raw);
  // Normalize's paragraphs, one a line; links go a paragraph at a time, as a
  // second Normalize over several would join them as soft wraps.
  auto clean = [&](std::string_view paragraph) -> std::string {
    if (options_.readLinks || paragraph.find_first_of("@.") == std::string_view::npos)
      return std::string(paragraph);
    return split::Normalize(RemoveLinks(paragraph));
  };
  if (kind != BlockKind::kParagraph) {
    // A heading is one line even when its source held several.
    std::string heading = text;
    for (char& c : heading)
      if (c == '\n') c = ' ';
    heading = clean(heading);
    if (!heading.empty()) append(kind, heading);
    return;
  }
  size_t at = 0;
  bool roomMade = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = clean(std::string_view(text).substr(at, end - at));
    if (!paragraph.empty()) {
      append(BlockKind::kParagraph, paragraph);
      // Every paragraph goes to the chapter the first went to: room for them
      // all at once, where growing by doubling would hold up to three times
      // a long text's size at the peak.
      if (!roomMade)
        chapters_.back().text.reserve(chapters_.back().text.size() + text.size() - end);
      roomMade = true;
    }
    at = end + 1;
  }
}

void Builder::append(BlockKind kind, std::string_view text) {
  const bool opens = kind == BlockKind::kHeading;
  if (opens && !fresh_) {
    if (!chapters_.empty() && chapters_.back().blocks.empty()) {
      chapters_.pop_back();
      titled_.pop_back();
    }
    chapters_.push_back(Chapter{.title = std::string(text), .text = {}, .blocks = {}});
    titled_.push_back(true);
  } else if (chapters_.empty()) {
    chapters_.emplace_back();
    titled_.push_back(false);
  }
  fresh_ = false;
  Chapter& chapter = chapters_.back();
  if (opens && !titled_.back()) {
    chapter.title = std::string(text);
    titled_.back() = true;
  }
  // A heading met in the middle of a chapter started by StartChapter is a
  // new chapter (above); only one right at its start heads it.
  BlockKind stored = kind;
  if (opens && !chapter.blocks.empty()) stored = BlockKind::kSectionHeading;
  if (!chapter.text.empty()) chapter.text += '\n';
  chapter.blocks.push_back(Block{.kind = stored,
                                 .begin = static_cast<std::uint32_t>(chapter.text.size()),
                                 .size = static_cast<std::uint32_t>(text.size())});
  chapter.text += text;
}

Book Builder::Finish(std::string title) {
  Book book;
  book.title = split::Normalize(title.empty() ? options_.title : title);
  for (char& c : book.title)
    if (c == '\n') c = ' ';
  book.chapters.reserve(chapters_.size());
  for (size_t i = 0; i < chapters_.size(); ++i) {
    if (chapters_[i].blocks.empty()) continue;
    if (!titled_[i]) chapters_[i].title = book.title;
    chapters_[i].text.shrink_to_fit();
    chapters_[i].blocks.shrink_to_fit();
    book.chapters.push_back(std::move(chapters_[i]));
  }
  chapters_.clear();
  titled_.clear();
  return book;
}

// --- links -------------------------------------------------------------------

namespace {

bool isBlankByte(char c) { return c == ' ' || c == '\t'; }

// Bytes that may stand in a URL: printable ASCII but blanks and <>"`.
bool urlByte(char c) { return c > ' ' && c < 0x7F && c != '<' && c != '>' && c != '"' && c != '`'; }

bool emailLocalByte(char c) {
  return IsAlnumASCII(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool domainByte(char c) { return IsAlnumASCII(c) || c == '.' || c == '-'; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of a URL that starts at `at` and whose bytes run to `end`: trailing
// punctuation and closing brackets with no partner left in it dropped (the
// brackets counted once, so that a run of them costs no more than its length).
size_t trimURL(std::string_view text, size_t at, size_t end) {
  static constexpr std::string_view kOpen = "([{", kClose = ")]}";
  std::array<long, 3> depth{};  // opened minus closed, per kind
  for (size_t i = at; i < end; ++i) {
    if (size_t k = kOpen.find(text[i]); k != std::string_view::npos) ++depth[k];
    if (size_t k = kClose.find(text[i]); k != std::string_view::npos) --depth[k];
  }
  while (end > at) {
    char c = text[end - 1];
    if (std::string_view(".,;:!?'").find(c) != std::string_view::npos) {
      --end;
      continue;
    }
    size_t k = kClose.find(c);
    if (k == std::string_view::npos || depth[k] >= 0) break;
    ++depth[k];
    --end;
  }
  return end;
}

// The end of a URL starting at `at`, or `at` when none starts there.
size_t urlAt(std::string_view text, size_t at) {
  if (at > 0 && (IsAlnumASCII(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == '/'))
    return at;
  static constexpr std::array<std::string_view, 5> kStarts{"http://", "https://", "ftp://",
                                                           "file://", "www."};
  for (std::string_view start : kStarts) {
    if (!HasPrefixFold(text.substr(at), start)) continue;
    size_t end = at + start.size();
    while (end < text.size() && urlByte(text[end])) ++end;
    end = trimURL(text, at, end);
    // "www." must name something: a letter or digit after it.
    if (end > at + start.size() && IsAlnumASCII(text[at + start.size()])) return end;
  }
  return at;
}

// The start and end of an e-mail address whose "@" is at `at` and which
// starts at `floor` or later (after what was removed before it), or {at, at}.
std::pair<size_t, size_t> emailAt(std::string_view text, size_t at, size_t floor) {
  size_t begin = at;
  while (begin > floor && emailLocalByte(text[begin - 1])) --begin;
  while (begin < at && text[begin] == '.') ++begin;
  size_t end = at + 1;
  while (end < text.size() && domainByte(text[end])) ++end;
  while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
  std::string_view domain = text.substr(at + 1, end - at - 1);
  size_t dot = domain.rfind('.');
  if (begin == at || dot == std::string_view::npos || dot == 0 || domain.size() - dot < 3)
    return {at, at};
  for (size_t i = dot + 1; i < domain.size(); ++i)
    if (!isAsciiLetter(domain[i])) return {at, at};
  return {begin, end};
}

// Whether the character at `at` is punctuation that a blank need not precede:
// ASCII punctuation, CJK symbols and punctuation, full-width forms' marks.
bool gapAt(std::string_view text, size_t at) {
  Rune r = DecodeRune(text, at);
  if (r.code < 0x80) return !IsAlnumASCII(static_cast<char>(r.code)) && r.code != '_';
  return (r.code >= 0x3000 && r.code <= 0x303F) || (r.code >= 0xFF01 && r.code <= 0xFF0F) ||
         (r.code >= 0xFF1A && r.code <= 0xFF20) || (r.code >= 0x2010 && r.code <= 0x2027);
}

}  // namespace

std::string RemoveLinks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  size_t kept = 0;  // text from here on is in out as it stands
  auto drop = [&](size_t begin, size_t end) {
    out.resize(out.size() - (at > begin ? at - begin : 0));  // an e-mail's local part
    size_t next = end;
    const bool followedByGap = next >= text.size() || isBlankByte(text[next]) || gapAt(text, next);
    if (!out.empty() && isBlankByte(out.back()) && followedByGap) out.pop_back();
    if (out.empty())
      while (next < text.size() && isBlankByte(text[next])) ++next;
    at = kept = next;
  };
  while (at < text.size()) {
    char c = text[at];
    if (c == '@') {
      auto [begin, end] = emailAt(text, at, kept);
      if (end > begin) {
        drop(begin, end);
        continue;
      }
    } else if (c == 'h' || c == 'H' || c == 'f' || c == 'F' || c == 'w' || c == 'W') {
      size_t end = urlAt(text, at);
      if (end > at) {
        drop(at, end);
        continue;
      }
    }
    out += c;
    ++at;
  }
  return out;
}

// --- character references ----------------------------------------------------

std::string EntityText(std::string_view name) {
  std::string out;
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return out;
    char32_t code = 0;
    for (char c : digits) {
      int v = hex ? HexValue(c) : (IsDigit(c) ? c - '0' : -1);
      if (v < 0) return "";
      code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
    }
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return out;
    AppendUTF8(out, code);
    return out;
  }
  static constexpr std::array<std::pair<std::string_view, char32_t>, 24> kNamed{{
      {"amp", '&'},       {"lt", '<'},       {"gt", '>'},       {"quot", '"'},
      {"apos", '\''},     {"nbsp", 0xA0},    {"ensp", 0x2002},  {"emsp", 0x2003},
      {"thinsp", 0x2009}, {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122},
      {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"middot", 0xB7},
      {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"lsquo", 0x2018}, {"rsquo", 0x2019},
      {"laquo", 0xAB},    {"raquo", 0xBB},   {"times", 0xD7},   {"deg", 0xB0},
  }};
  for (auto [n, code] : kNamed)
    if (n == name) AppendUTF8(out, code);
  return out;
}

std::string DecodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(at, amp - at));
    size_t semi = text.find(';', amp + 1);
    bool name = semi != std::string_view::npos && semi > amp + 1 && semi - amp <= 33;
    for (size_t i = amp + 1; name && i < semi; ++i)
      name = IsAlnumASCII(text[i]) || (i == amp + 1 && text[i] == '#');
    if (!name) {
      out += '&';
      at = amp + 1;
      continue;
    }
    out += EntityText(text.substr(amp + 1, semi - amp - 1));
    at = semi + 1;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace zel::book
