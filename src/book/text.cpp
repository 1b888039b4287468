// Plain text as a book: heading lines found line by line before the text
// between them is normalised, so that a heading never joins a soft wrap.
#include "base/text.hpp"

#include <array>
#include <optional>
#include <regex>

#include "book/book.hpp"
#include "split/split.hpp"

namespace zel::book {

namespace {

// A line longer than this (trimmed) is never a heading, which also bounds
// what a user's pattern is matched against (std::regex recurses per byte).
constexpr size_t kMaxHeadingBytes = 200;
constexpr size_t kMaxTitleChars = 30;

bool isChineseNumeral(char32_t c) {
  static constexpr std::u32string_view kDigits =
      U"零〇一二三四五六七八九十百千万两壹贰叁肆伍陆柒捌玖拾佰仟";
  return kDigits.find(c) != std::u32string_view::npos;
}
bool isNumeral(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= U'０' && c <= U'９') || isChineseNumeral(c);
}
bool isMarker(char32_t c) {
  return std::u32string_view(U"章回节卷部篇").find(c) != std::u32string_view::npos;
}
bool isSeparator(char32_t c) {
  return std::u32string_view(U" ：:、.．·-—").find(c) != std::u32string_view::npos;
}
bool endsNoTitle(char32_t c) {
  return std::u32string_view(U"。，；,").find(c) != std::u32string_view::npos;
}

// Line by line over a text: LF, CRLF and CR each end one.
struct Line {
  size_t begin = 0, end = 0, next = 0;
};
std::optional<Line> nextLine(std::string_view text, size_t at) {
  if (at >= text.size()) return std::nullopt;
  size_t end = text.find_first_of("\r\n", at);
  if (end == std::string_view::npos) return Line{at, text.size(), text.size()};
  size_t next = end + 1;
  if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
  return Line{at, end, next};
}

// UTF-8 to the wide characters std::wregex matches by: one per code point
// where wchar_t holds 32 bits, UTF-16 where it holds 16.
std::wstring toWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    Rune r = DecodeRune(text, at);
    at += r.size;
    char32_t c = r.valid ? r.code : 0xFFFD;
    if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
  }
  return out;
}

}  // namespace

bool IsHeadingLine(std::string_view line) {
  static constexpr std::array<std::string_view, 9> kAlone{"序",   "序章", "序言", "引子", "楔子",
                                                          "前言", "尾声", "后记", "终章"};
  for (std::string_view word : kAlone)
    if (line == word) return true;
  std::u32string chars;
  for (size_t at = 0; at < line.size();) {
    Rune r = DecodeRune(line, at);
    if (!r.valid) return false;
    chars += r.code;
    at += r.size;
  }
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < chars.size() && (chars[i] == U' ' || chars[i] == U'\u3000')) ++i;
  };
  if (chars.empty() || chars[i++] != U'第') return false;
  skipBlanks();
  size_t digits = i;
  while (i < chars.size() && isNumeral(chars[i])) ++i;
  if (i == digits) return false;
  skipBlanks();
  if (i >= chars.size() || !isMarker(chars[i++])) return false;
  if (i == chars.size()) return true;
  if (!isSeparator(chars[i])) return false;
  while (i < chars.size() && (isSeparator(chars[i]) || chars[i] == U'\u3000')) ++i;
  if (chars.size() - i > kMaxTitleChars) return false;
  for (; i < chars.size(); ++i)
    if (endsNoTitle(chars[i])) return false;
  return true;
}

Result<Book> ReadText(std::string_view utf8, const Options& options) {
  std::optional<std::wregex> pattern;
  const bool none = options.chapterPattern == "none";
  if (!options.chapterPattern.empty() && !none) {
    try {
      pattern.emplace(toWide(options.chapterPattern), std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      return Fail("章节标题的正则表达式无效：" + options.chapterPattern);
    }
  }
  auto isHeading = [&](const std::string& line) {
    if (!pattern) return IsHeadingLine(line);
    try {
      return std::regex_match(toWide(line), *pattern);
    } catch (const std::regex_error&) {
      return false;  // too complex for this line: running text
    }
  };

  Builder builder(options);
  size_t segment = 0;  // where the text since the last heading begins
  for (auto line = nextLine(utf8, 0); line && !none; line = nextLine(utf8, line->next)) {
    std::string_view raw = utf8.substr(line->begin, line->end - line->begin);
    if (TrimSpace(raw, " \t").size() > kMaxHeadingBytes + 6) continue;  // 6: two U+3000
    std::string trimmed = split::Normalize(raw);
    if (trimmed.empty() || trimmed.size() > kMaxHeadingBytes || !isHeading(trimmed)) continue;
    builder.Paragraph(utf8.substr(segment, line->begin - segment));
    builder.Heading(trimmed);
    segment = line->next;
  }
  builder.Paragraph(utf8.substr(segment));
  return builder.Finish();
}

}  // namespace zel::book
