// The pronunciation list as a byte trie, matched longest first.
#include "book/lexicon.hpp"

#include <algorithm>
#include <filesystem>

#include "base/text.hpp"

namespace zel::book {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Loops until a full pass strips nothing, because removing one kind of blank can expose another:
// with a space, U+3000 and a space in front, the first pass leaves the last space and the second
// takes it.
std::string_view trimBlanks(std::string_view s) {
  // U+3000 is three bytes; trim it as a whole, with the ASCII blanks.
  for (bool again = true; again;) {
    again = false;
    for (std::string_view b :
         {std::string_view(" "), std::string_view("\t"), std::string_view("\u3000")}) {
      while (s.starts_with(b)) s.remove_prefix(b.size()), again = true;
      while (s.ends_with(b)) s.remove_suffix(b.size()), again = true;
    }
  }
  return s;
}

Error badLine(size_t line, std::string_view why) {
  return Error("发音表第 " + std::to_string(line) + " 行格式不对：" + std::string(why));
}

}  // namespace

// Binary search over the node's edges, so it relies on insert keeping them sorted by unsigned
// byte. Gives kNone when no edge carries the byte.
std::uint32_t Lexicon::child(std::uint32_t node, unsigned char byte) const {
  const auto& next = nodes_[node].next;
  auto it = std::lower_bound(next.begin(), next.end(), byte,
                             [](const auto& edge, unsigned char b) { return edge.first < b; });
  return it != next.end() && it->first == byte ? it->second : kNone;
}

void Lexicon::insert(std::string_view word, std::string_view reading) {
  std::uint32_t node = 0;
  for (char c : word) {
    auto byte = static_cast<unsigned char>(c);
    std::uint32_t n = child(node, byte);
    if (n == kNone) {
      // The new node's index is the current size, taken before the node exists; the emplace_back
      // below must follow with nothing else added between.
      n = static_cast<std::uint32_t>(nodes_.size());
      auto& next = nodes_[node].next;
      auto it = std::lower_bound(next.begin(), next.end(), byte,
                                 [](const auto& edge, unsigned char b) { return edge.first < b; });
      next.insert(it, {byte, n});
      nodes_.emplace_back();  // after the insert: it may move nodes_
    }
    node = n;
  }
  // The word is already listed: its reading is overwritten in place and words_ stays as it is, so
  // Size counts distinct words.
  if (nodes_[node].reading >= 0) {
    readings_[static_cast<size_t>(nodes_[node].reading)] = std::string(reading);
    return;
  }
  nodes_[node].reading = static_cast<std::int32_t>(readings_.size());
  readings_.emplace_back(reading);
  ++words_;
}

Result<Lexicon> Lexicon::Parse(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  Lexicon lexicon;
  size_t number = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    ++number;
    size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    // CRLF is stepped over as one line end; otherwise the "\n" would count as an empty line and
    // shift the numbers in later errors.
    if (end < bytes.size() && bytes[end] == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;

    if (!IsValidUTF8(line)) return std::unexpected(badLine(number, "不是有效的 UTF-8"));
    line = trimBlanks(line);
    if (line.empty() || line.front() == '#') continue;
    // Only the first "=" splits, so "a=b=c" maps "a" to "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::unexpected(badLine(number, "缺少“=”"));
    std::string_view word = trimBlanks(line.substr(0, eq));
    std::string_view reading = trimBlanks(line.substr(eq + 1));
    if (word.empty()) return std::unexpected(badLine(number, "“=”左边是空的"));
    if (reading.empty()) return std::unexpected(badLine(number, "“=”右边是空的"));
    lexicon.insert(word, reading);
  }
  return lexicon;
}

Spoken Lexicon::Apply(std::string_view shown) const {
  Spoken out;
  if (words_ == 0) {
    out.text = std::string(shown);
    return out;
  }
  out.text.reserve(shown.size());
  size_t at = 0;
  while (at < shown.size()) {
    // The longest entry from here whose ASCII edges stand free.
    const bool freeBefore = at == 0 || !IsAlnumASCII(shown[at - 1]);
    size_t bestEnd = 0;
    std::int32_t best = -1;
    std::uint32_t node = 0;
    for (size_t i = at; i < shown.size(); ++i) {
      node = child(node, static_cast<unsigned char>(shown[i]));
      if (node == kNone) break;
      std::int32_t reading = nodes_[node].reading;
      if (reading < 0) continue;
      const bool edgeFree =
          (freeBefore || !IsAlnumASCII(shown[at])) &&
          (i + 1 == shown.size() || !IsAlnumASCII(shown[i]) || !IsAlnumASCII(shown[i + 1]));
      // A later hit is longer and overwrites the earlier one, while a longer one with a blocked
      // edge leaves the shorter standing. With entries "API" and "API 2", the text "API 25" still
      // replaces "API", since "2" runs into "5".
      if (edgeFree) best = reading, bestEnd = i + 1;
    }
    if (best >= 0) {
      const std::string& reading = readings_[static_cast<size_t>(best)];
      // Recorded before the reading is appended, while out.text.size() is still where it will
      // begin.
      out.replaced.push_back(Replacement{.shownBegin = at,
                                         .shownEnd = bestEnd,
                                         .spokenBegin = out.text.size(),
                                         .spokenEnd = out.text.size() + reading.size()});
      out.text += reading;
      at = bestEnd;
      continue;
    }
    // Copies a whole character so that the next match never starts inside one; the fallback to one
    // byte keeps the loop moving when no sequence length is found.
    size_t len = UTF8SequenceLength(shown, at);
    if (len == 0) len = 1;
    out.text.append(shown.substr(at, len));
    at += len;
  }
  return out;
}

// Example: "用API写" with API read as "A P I" has shown [3, 6) and spoken [3, 8). ToShown(5, 11)
// gives {3, 9}: 5 lies inside the replacement and falls back to 3, and 11 becomes 11 - 8 + 6 = 9.
Spoken::Span Spoken::ToShown(size_t begin, size_t end) const {
  // The last replacement starting at or before `pos` in the spoken text.
  auto map = [&](size_t pos, bool isEnd) {
    // The search needs replaced sorted by spokenBegin, which holds because Apply appends from left
    // to right.
    auto it = std::upper_bound(replaced.begin(), replaced.end(), pos,
                               [](size_t p, const Replacement& r) { return p < r.spokenBegin; });
    if (it == replaced.begin()) return pos;
    const Replacement& r = *(it - 1);
    if (pos >= r.spokenEnd) return pos - r.spokenEnd + r.shownEnd;
    // Applies to an end as well: a stretch that stops exactly where a replacement starts does not
    // take in the replaced word.
    if (pos == r.spokenBegin) return r.shownBegin;
    return isEnd ? r.shownEnd : r.shownBegin;
  };
  return Span{map(begin, false), map(end, true)};
}

// An empty home gets no separator and so gives a relative path. "/" is accepted as a trailing
// separator even where the system prefers another.
std::string DefaultLexiconPath(std::string_view home) {
  std::string path(home);
  const char sep = static_cast<char>(std::filesystem::path::preferred_separator);
  if (!path.empty() && path.back() != '/' && path.back() != sep) path += sep;
  path += ".zel";
  path += sep;
  path += "lexicon.txt";
  return path;
}

}  // namespace zel::book
