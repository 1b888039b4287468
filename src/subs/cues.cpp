// Cues made to be read: lone numbers and marks joined to their neighbours,
// long cues cut where a reader would pause, short timed cues joined.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "split/chars.hpp"
#include "subs/subs.hpp"

namespace zel::subs {

namespace {

using split::detail::charAt;
using split::detail::charBefore;
using split::detail::Cluster;
using split::detail::clusterAt;
using split::detail::isBlank;
using split::detail::isCJK;
using split::detail::isPunct;

bool isOpening(char32_t c) {
  switch (c) {
    case U'（':
    case U'(':
    case U'[':
    case U'{':
    case U'【':
    case U'《':
    case U'〈':
    case U'「':
    case U'『':
    case U'〔':
    case U'“':
    case U'‘':
      return true;
    default:
      return false;
  }
}

bool isClosing(char32_t c) {
  switch (c) {
    case U'）':
    case U')':
    case U']':
    case U'}':
    case U'】':
    case U'》':
    case U'〉':
    case U'」':
    case U'』':
    case U'〕':
    case U'”':
    case U'’':
      return true;
    default:
      return false;
  }
}

// Marks a cue may end on wherever they stand.
bool isWideMark(char32_t c) {
  switch (c) {
    case U'，':
    case U'；':
    case U'：':
    case U'、':
    case U'。':
    case U'！':
    case U'？':
    case U'…':
      return true;
    default:
      return false;
  }
}

// ASCII marks end a clause only before a blank or the end: 1,000, 3.14 and
// http: stay whole.
bool isAsciiMark(char32_t c) {
  return c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '.';
}

bool isEndMark(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'…' || c == '!' || c == '?' || c == '.';
}

std::string_view trimmed(std::string_view text, Span* span) {
  size_t b = span->begin, e = span->end;
  while (b < e) {
    auto c = charAt(text, b);
    if (!isBlank(c.code)) break;
    b += c.size;
  }
  while (e > b) {
    auto c = charBefore(text, e);
    if (!isBlank(c.code)) break;
    e -= c.size;
  }
  span->begin = b;
  span->end = e;
  return text.substr(b, e - b);
}

bool isSectionNumber(std::string_view s) {
  bool digit = false;
  size_t i = 0;
  for (; i < s.size() && (IsDigit(s[i]) || s[i] == '.'); ++i) digit = digit || IsDigit(s[i]);
  if (!digit) return false;
  std::string_view rest = s.substr(i);
  return rest.empty() || rest == ")" || rest == "）" || rest == "、";
}

enum class Lone { kNo, kJoinsNext, kJoinsPrevious };

Lone loneKind(std::string_view s) {
  if (isSectionNumber(s)) return Lone::kJoinsNext;
  bool allOpening = true;
  for (size_t at = 0; at < s.size();) {
    auto c = charAt(s, at);
    if (!isPunct(c.code) && !isBlank(c.code)) return Lone::kNo;
    allOpening = allOpening && (isOpening(c.code) || isBlank(c.code));
    at += c.size;
  }
  return allOpening ? Lone::kJoinsNext : Lone::kJoinsPrevious;
}

// Step 2: lone spans into their neighbours, the spans already trimmed.
std::vector<Span> joinLone(std::string_view text, std::vector<Span> spans) {
  for (size_t i = 0; i < spans.size() && spans.size() > 1;) {
    Lone kind = loneKind(text.substr(spans[i].begin, spans[i].end - spans[i].begin));
    if (kind == Lone::kNo) {
      ++i;
      continue;
    }
    bool next = (kind == Lone::kJoinsNext && i + 1 < spans.size()) || i == 0;
    if (next) {
      spans[i + 1].begin = spans[i].begin;
      spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      spans[i - 1].end = spans[i].end;
      spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(i));
      --i;  // the joined span is looked at again
    }
  }
  return spans;
}

// One cluster of a span being cut, with what a cut after it would cost.
struct Unit {
  size_t end = 0;    // byte after the cluster
  size_t chars = 0;  // its code points
  bool blank = false;
  double cutAfter = 0;  // the cost of a cue ending after this cluster
};

// What separates the parts of a URL, a path or an identifier.
bool isUrlMark(char32_t c) {
  return c == '/' || c == '.' || c == '-' || c == '_' || c == ':' || c == '?' || c == '&' ||
         c == '=' || c == '@' || c == '#';
}

// The cost of a cut between clusters a and b at bracket depth `depth`
// (after a); lower is better.
double cutCost(const Cluster& a, const Cluster& b, int depth) {
  const bool bBlank = isBlank(b.code);
  double cost;
  if (!bBlank && isPunct(b.code) && !isOpening(b.code)) {
    cost = 10;  // a mark or a closing bracket must not open a cue
  } else if (isWideMark(a.code) || (isAsciiMark(a.code) && bBlank)) {
    cost = 0;
  } else if (isClosing(a.code)) {
    cost = 1;
  } else if (bBlank || isBlank(a.code)) {
    cost = 2;
  } else if (isOpening(b.code)) {
    cost = 2.5;
  } else if (isOpening(a.code)) {
    cost = 10;  // nor an opening bracket end one
  } else if (isCJK(a.code) || isCJK(b.code)) {
    cost = 4;
  } else if (isUrlMark(a.code) && !(a.code == '.' && b.code >= '0' && b.code <= '9')) {
    cost = a.code == '/' ? 6 : 7;  // inside a URL or a path, after one of its marks
  } else {
    cost = 10;  // inside a number, a Latin word or a URL
  }
  return depth > 0 ? cost + 3 : cost;
}

std::vector<Unit> unitsOf(std::string_view text, Span span) {
  std::vector<Unit> units;
  int depth = 0;
  for (size_t at = span.begin; at < span.end;) {
    Cluster c = clusterAt(text, at);
    c.end = std::min(c.end, span.end);
    if (isOpening(c.code)) ++depth;
    if (isClosing(c.code) && depth > 0) --depth;
    if (c.code == '"') depth = depth > 0 ? depth - 1 : depth + 1;
    units.push_back({c.end, c.chars, c.chars == 1 && isBlank(c.code), 0});
    if (c.end < span.end) units.back().cutAfter = cutCost(c, clusterAt(text, c.end), depth);
    at = c.end;
  }
  return units;
}

// Step 3: one span into cues of at most maxChars by the costs above, by
// dynamic programming over the places between clusters.
void cutInto(std::string_view text, Span span, size_t maxChars, std::vector<Span>* out) {
  std::vector<Unit> units = unitsOf(text, span);
  const size_t n = units.size();
  const double shortChars = static_cast<double>(std::max<size_t>(maxChars / 4, 1));
  const auto limit = static_cast<double>(maxChars);
  auto partCost = [&](size_t chars) {
    const auto used = static_cast<double>(chars);
    double cost = 1;  // fewer cues are better
    // Then even ones: the room left in a cue costs a little, squared.
    cost += 0.5 * (limit - used) * (limit - used) / (limit * limit);
    if (used < shortChars) cost += 3 * (shortChars - used) / shortChars;
    return cost;
  };
  constexpr double kNever = std::numeric_limits<double>::infinity();
  // best[j]: the least cost of cues covering units [0, j); from[j] where the
  // last of them starts.
  std::vector<double> best(n + 1, kNever);
  std::vector<size_t> from(n + 1, 0);
  best[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    if (best[i] == kNever) continue;
    const double before = best[i] + (i > 0 ? units[i - 1].cutAfter : 0);
    size_t chars = 0;
    for (size_t j = i + 1; j <= n; ++j) {
      chars += units[j - 1].chars;
      // Blanks at a cue's edges are dropped.
      size_t shown = chars - (units[i].blank ? 1 : 0) - (j - 1 > i && units[j - 1].blank ? 1 : 0);
      if (shown > maxChars && j > i + 1) break;
      double cost = before + partCost(shown);
      if (cost < best[j]) {
        best[j] = cost;
        from[j] = i;
      }
    }
  }
  std::vector<Span> cues;
  for (size_t j = n; j > 0; j = from[j]) {
    size_t begin = from[j] == 0 ? span.begin : units[from[j] - 1].end;
    Span cue{begin, units[j - 1].end};
    trimmed(text, &cue);
    if (cue.begin < cue.end) cues.push_back(cue);
  }
  out->insert(out->end(), cues.rbegin(), cues.rend());
}

size_t offsetIn(std::string_view text, std::string_view part) {
  return static_cast<size_t>(part.data() - text.data());
}

bool endsSentence(std::string_view cue) {
  size_t end = cue.size();
  while (end > 0) {
    auto c = charBefore(cue, end);
    if (!isClosing(c.code) && c.code != '"') return isEndMark(c.code);
    end -= c.size;
  }
  return false;
}

}  // namespace

std::vector<Span> MakeCues(std::string_view text, const std::vector<Span>& sentences,
                           size_t maxChars) {
  maxChars = std::max<size_t>(maxChars, 1);
  std::vector<Span> spans;
  spans.reserve(sentences.size());
  for (Span s : sentences) {
    s.end = std::min(s.end, text.size());
    s.begin = std::min(s.begin, s.end);
    trimmed(text, &s);
    if (s.begin < s.end) spans.push_back(s);
  }
  spans = joinLone(text, std::move(spans));
  std::vector<Span> cues;
  cues.reserve(spans.size());
  for (const Span& s : spans) {
    if (CountCodePoints(text.substr(s.begin, s.end - s.begin)) <= maxChars) {
      cues.push_back(s);
    } else {
      cutInto(text, s, maxChars, &cues);
    }
  }
  return cues;
}

namespace {

// JoinShort on cues and, where given, the pauses of their boundaries: a
// boundary two cues join across goes with it.
void joinShort(std::string_view text, std::vector<Cue>& cues,
               std::vector<std::optional<size_t>>* pauseOf, size_t maxChars, int64_t minMicros) {
  auto joined = [&](size_t a) {  // the text of cues a and a+1 as one
    size_t begin = offsetIn(text, cues[a].text);
    size_t end = offsetIn(text, cues[a + 1].text) + cues[a + 1].text.size();
    return text.substr(begin, end - begin);
  };
  auto canJoin = [&](size_t a) {
    std::string_view both = joined(a);
    std::string_view between = both.substr(
        cues[a].text.size(), both.size() - cues[a].text.size() - cues[a + 1].text.size());
    return between.find('\n') == std::string_view::npos && CountCodePoints(both) <= maxChars;
  };
  for (size_t i = 0; i < cues.size();) {
    if (cues[i].endMicros - cues[i].startMicros >= minMicros || cues.size() < 2) {
      ++i;
      continue;
    }
    const bool withPrevious = i > 0 && canJoin(i - 1);
    const bool withNext = i + 1 < cues.size() && canJoin(i);
    if (!withPrevious && !withNext) {
      ++i;
      continue;
    }
    bool previous = withPrevious;
    if (withPrevious && withNext) {
      const bool samePrevious = !endsSentence(cues[i - 1].text);
      const bool sameNext = !endsSentence(cues[i].text);
      if (samePrevious != sameNext) {
        previous = samePrevious;
      } else {
        previous = CountCodePoints(cues[i - 1].text) <= CountCodePoints(cues[i + 1].text);
      }
    }
    size_t a = previous ? i - 1 : i;
    cues[a] = {cues[a].startMicros, cues[a + 1].endMicros, joined(a)};
    cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(a + 1));
    if (pauseOf && a < pauseOf->size())
      pauseOf->erase(pauseOf->begin() + static_cast<std::ptrdiff_t>(a));
    i = a;  // the joined cue may still be short
  }
}

}  // namespace

std::vector<Cue> JoinShort(std::string_view text, std::vector<Cue> cues, size_t maxChars,
                           int64_t minMicros) {
  joinShort(text, cues, nullptr, maxChars, minMicros);
  return cues;
}

Alignment JoinShort(std::string_view text, Alignment aligned, size_t maxChars, int64_t minMicros) {
  joinShort(text, aligned.cues, &aligned.pauseOf, maxChars, minMicros);
  return aligned;
}

}  // namespace zel::subs
