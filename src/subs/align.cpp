// The aligner: cue boundaries put on the pauses a piece's audio has, where
// they fit the places a duration model estimates for them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "split/chars.hpp"
#include "subs/subs.hpp"

namespace zel::subs {

namespace {

using split::detail::charAt;
using split::detail::isBlank;
using split::detail::isCJK;
using split::detail::isExtender;
using split::detail::isPunct;

// The duration model, in units of one CJK character (a syllable). The
// weights were measured on one voice (the dev server's) reading each kind
// inside a short Chinese sentence (scripts/bench_weights.sh); another voice
// may differ by some 20% on a word, and by a syllable where it reads what
// this one leaves unsaid (点 between digits, 零 inside a number).
constexpr double kCJK = 1.0;
constexpr double kSyllable = 1.0;    // of a number read out, or a digit named
constexpr double kSpelled = 0.9;     // a Latin letter named
constexpr double kVowelGroup = 0.6;  // of a Latin word read as a word
constexpr double kWordLetter = 0.08;
constexpr double kLetter = 0.3;  // a letter outside ASCII
constexpr double kClauseMark = 0.8;
constexpr double kEndMark = 1.2;
constexpr double kDot = 0.8;      // "dot": a "." that opens a name (./tmp, .bashrc)
constexpr double kSlash = 1.1;    // "slash"
constexpr double kScheme = 3.3;   // "://": "colon slash slash"
constexpr double kPercent = 1.8;  // "percent"
constexpr double kOtherMark = 0.1;
constexpr double kBlank = 0.05;
// No cue is estimated at nothing, so that every boundary has a place.
constexpr double kLeast = 0.1;

// ASCII symbols read out by name, and how long the name takes.
struct NamedSymbol {
  char symbol;
  double weight;
};
constexpr NamedSymbol kNamedSymbols[] = {
    {'@', 1.0},  // at
    {'#', 0.8},  // hash
    {'+', 0.8},  // plus
    {'=', 1.8},  // equals
    {'&', 2.2},  // ampersand
    {'*', 2.0},  // asterisk
};

bool isClause(char32_t c) {
  return c == U'，' || c == U'；' || c == U'：' || c == U'、' || c == ',' || c == ';' || c == ':';
}

bool isEnd(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'…' || c == '.' || c == '!' || c == '?';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isWordChar(char c) { return isDigit(c) || isAsciiLetter(c); }
bool isVowel(char c) {
  switch (c | 0x20) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
    case 'y':
      return true;
    default:
      return false;
  }
}

// The syllables of a run of digits without a leading zero read as a number
// the way the voice reads one: by groups of three digits from the right,
// each group that is not all zeros as its hundreds, tens and units (a digit
// and its unit each, but 十 alone for a tens digit 1: 十五, 一百十二), then
// the word of its place (千, 万, ...), one syllable; zeros are not read
// (2024 二千二十四 5, 100000 一百千 3). 0 is 零.
int numberSyllables(std::string_view d) {
  const size_t groups = (d.size() + 2) / 3;
  int n = 0;
  for (size_t g = 0, at = 0; g < groups; ++g) {
    const size_t size = g == 0 ? d.size() - 3 * (groups - 1) : 3;
    const std::string_view group = d.substr(at, size);
    at += size;
    int s = 0;
    for (size_t i = 0; i < group.size(); ++i) {
      if (group[i] == '0') continue;
      s += 1 + (i + 1 < group.size() ? 1 : 0);
      if (i + 2 == group.size() && group[i] == '1') --s;
    }
    n += s + (s > 0 && g + 1 < groups ? 1 : 0);
  }
  return std::max(n, 1);
}

// A run of digits: read as a number up to 12 digits, else, or with a leading
// zero, or after a point between digits (which is not read: 18.17.1 十八一七一),
// digit by digit.
double digitsWeight(std::string_view d, bool afterPoint) {
  if (afterPoint || d.size() > 12 || (d.size() > 1 && d[0] == '0'))
    return kSyllable * static_cast<double>(d.size());
  return kSyllable * numberSyllables(d);
}

// Whether a part of letters is an abbreviation that is spelled: two or
// three capitals (SQL, AWS, UTC, DB) but for consonant, vowel, consonant,
// which reads as a word (MAX, LOG).
bool spelledCaps(std::string_view w) {
  if (w.size() != 2 && w.size() != 3) return false;
  for (char c : w)
    if (!isUpper(c)) return false;
  return w.size() == 2 || isVowel(w[0]) || !isVowel(w[1]) || isVowel(w[2]);
}

// One part of a run of letters: spelled letter by letter when it has no
// vowel (https, ctl) or is a spelled abbreviation, else read as a word, by
// its vowel groups.
double partWeight(std::string_view w) {
  int groups = 0;
  bool inVowel = false;
  for (char c : w) {
    if (isVowel(c) && !inVowel) ++groups;
    inVowel = isVowel(c);
  }
  if (groups == 0 || spelledCaps(w)) return kSpelled * static_cast<double>(w.size());
  return kVowelGroup * groups + kWordLetter * static_cast<double>(w.size());
}

// A run of ASCII letters, in the parts a CamelCase name is read in: a new
// part at a capital after a small letter, and at the last capital of a run
// of capitals that a small letter follows (PostgreSQL: Postgre SQL;
// HTTPServer: HTTP Server).
double lettersWeight(std::string_view w) {
  double weight = 0;
  size_t from = 0;
  for (size_t i = 1; i < w.size(); ++i) {
    const bool lowerToUpper = !isUpper(w[i - 1]) && isUpper(w[i]);
    const bool capsToWord =
        isUpper(w[i - 1]) && isUpper(w[i]) && i + 1 < w.size() && !isUpper(w[i + 1]);
    if (lowerToUpper || capsToWord) {
      weight += partWeight(w.substr(from, i - from));
      from = i;
    }
  }
  return weight + partWeight(w.substr(from));
}

// Whether an ASCII "." or ":" ending at `end` ends a sentence or clause
// rather than a part of a URL, an address or a path: its word holds no other
// of . : / @.
bool endsWord(std::string_view text, size_t end) {
  const size_t blank = text.find_last_of(' ', end - 1);
  const std::string_view word =
      text.substr(blank == std::string_view::npos ? 0 : blank + 1,
                  end - 1 - (blank == std::string_view::npos ? 0 : blank + 1));
  return word.find_first_of(".:/@") == std::string_view::npos;
}

// An ASCII mark inside a run of text at `at`, read by what is around it:
// "." and ":" between letters or digits, and "-" and "_" anywhere, are not
// read (Node.js, 10.0.3.21, user:password, 23:59, --now, UV_THREADPOOL);
// "." that opens a name is "dot"; "://" is read as one; "." or ":" that ends
// a word holding another of . : / @ ends a part of a URL or a path, not a
// sentence or a clause. Returns the weight and the bytes taken, or a weight
// below 0 for a mark read as any other.
std::pair<double, size_t> markWeight(std::string_view text, size_t at) {
  const char c = text[at];
  const bool wordBefore = at > 0 && isWordChar(text[at - 1]);
  const bool wordAfter = at + 1 < text.size() && isWordChar(text[at + 1]);
  if (c == '-' || c == '_') return {0, 1};
  if (c == ':' && text.substr(at).starts_with("://")) return {kScheme, 3};
  if ((c == '.' || c == ':') && wordBefore && wordAfter) return {0, 1};
  if (c == '.' && !wordBefore && (wordAfter || text.substr(at + 1).starts_with("/")))
    return {kDot, 1};
  if ((c == '.' || c == ':') && !endsWord(text, at + 1)) return {0, 1};
  if (c == '/') return {kSlash, 1};
  if (c == '%') return {kPercent, 1};
  for (const NamedSymbol& s : kNamedSymbols)
    if (s.symbol == c) return {s.weight, 1};
  return {-1, 0};
}

double weightOf(std::string_view text) {
  double w = 0;
  for (size_t at = 0; at < text.size();) {
    if (isDigit(text[at])) {
      size_t end = at;
      while (end < text.size() && isDigit(text[end])) ++end;
      const bool afterPoint = at >= 2 && text[at - 1] == '.' && isDigit(text[at - 2]);
      w += digitsWeight(text.substr(at, end - at), afterPoint);
      at = end;
      continue;
    }
    if (isAsciiLetter(text[at])) {
      size_t end = at;
      while (end < text.size() && isAsciiLetter(text[end])) ++end;
      w += lettersWeight(text.substr(at, end - at));
      at = end;
      continue;
    }
    if (text[at] > ' ' && text[at] < 0x7F) {
      if (const auto [mark, size] = markWeight(text, at); mark >= 0) {
        w += mark;
        at += size;
        continue;
      }
    }
    auto c = charAt(text, at);
    at += c.size;
    const char32_t code = c.code;
    if (isBlank(code) || code == '\n') {
      w += kBlank;
    } else if (code == U'％') {
      w += kPercent;
    } else if (isClause(code)) {
      w += kClauseMark;
    } else if (isEnd(code)) {
      w += kEndMark;
    } else if (isPunct(code)) {
      w += kOtherMark;
    } else if (isCJK(code) || (code >= 0xAC00 && code <= 0xD7A3)) {
      w += kCJK;  // an ideograph, a kana or a Hangul syllable: a syllable each
    } else if (!isExtender(code) && code >= 0x20) {
      w += kLetter;
    }
  }
  return std::max(w, kLeast);
}

// The weight of the punctuation and blanks that end a cue.
double closingOf(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    auto c = split::detail::charBefore(text, end);
    if (!isPunct(c.code) && !isBlank(c.code) && c.code != '\n') break;
    end -= c.size;
  }
  return end == text.size() ? 0 : weightOf(text.substr(end));
}

constexpr double kNever = std::numeric_limits<double>::infinity();

// The costs of a chain of boundaries on pauses. Between two pauses that
// boundaries took, the speech should last as long as the cues between them
// are estimated at: a miss costs its square in units of a tolerance that
// grows with the estimate. A short pause fits a little worse than a long one
// (a sentence's end pauses longer than a breath inside a clause).
// A boundary left on no pause costs as much as a miss of two tolerances
// after a clause mark; after an end mark a pause is all but sure, so more;
// inside a clause (a cue cut at a blank, in a URL or at the limit) one is
// unlikely, so such a boundary costs little to leave on no pause and a
// little more to put on one.
constexpr double kLeftOutAfterEnd = 6;
constexpr double kLeftOutAfterClause = 4;
constexpr double kLeftOutInside = 1.5;
constexpr double kTakenInside = 1.5;
constexpr int64_t kFullPause = 400'000;
// After an end mark a short pause fits worse still: else a piece of
// sentences of like lengths, each with a breath in it, can be aligned one
// clause early throughout.
constexpr double kShortAfterEnd = 2;
// A boundary's pause is looked for at most this many boundaries after the
// last one that took a pause, which bounds the work.
constexpr size_t kMaxGap = 12;

double tolerance(double expected) { return 250'000 + 0.2 * expected; }

double missCost(double seen, double expected) {
  const double miss = (seen - expected) / tolerance(expected);
  return miss * miss;
}

double shortness(const Pause& p) {
  return 0.5 * (1.0 - static_cast<double>(std::min(p.endMicros - p.startMicros, kFullPause)) /
                          static_cast<double>(kFullPause));
}

enum class Ending { kEnd, kClause, kInside };

// How a cue ends, closing brackets and quotes looked past.
Ending endingOf(std::string_view text) {
  for (size_t end = text.size(); end > 0;) {
    auto c = split::detail::charBefore(text, end);
    if ((c.code == '.' || c.code == ':') && !endsWord(text, end)) return Ending::kInside;
    if (isEnd(c.code)) return Ending::kEnd;
    if (isClause(c.code)) return Ending::kClause;
    if (!isPunct(c.code) || c.code == '/' || c.code == '-' || c.code == '_') return Ending::kInside;
    end -= c.size;
  }
  return Ending::kInside;
}

// The pauses that lie wholly inside the speech, as indices into `pauses`.
std::vector<size_t> usable(const std::vector<Pause>& pauses, int64_t from, int64_t to) {
  std::vector<size_t> out;
  int64_t last = from;
  for (size_t j = 0; j < pauses.size(); ++j) {
    const Pause& p = pauses[j];
    if (p.startMicros < last || p.endMicros <= p.startMicros || p.endMicros > to) continue;
    if (p.startMicros <= from) continue;
    out.push_back(j);
    last = p.endMicros;
  }
  return out;
}

// For each boundary, the position in `use` of the pause it takes, or -1: the
// chain of least cost from the speech's start to its end, by dynamic
// programming over (boundary, pause). before[i] is the estimated length of
// cues [0, i), in microseconds.
std::vector<long> chain(const std::vector<double>& before, const std::vector<Ending>& endings,
                        const std::vector<Pause>& pauses, const std::vector<size_t>& use,
                        int64_t from, int64_t to) {
  const size_t nb = before.size() - 2, np = use.size();
  // left[b]: the cost of leaving boundaries [0, b) on no pause.
  std::vector<double> left(nb + 1, 0);
  for (size_t b = 0; b < nb; ++b) {
    left[b + 1] = left[b] + (endings[b] == Ending::kEnd      ? kLeftOutAfterEnd
                             : endings[b] == Ending::kClause ? kLeftOutAfterClause
                                                             : kLeftOutInside);
  }
  auto leftOut = [&](size_t a, size_t b) { return left[b] - left[a]; };  // boundaries [a, b)
  // A pause is where a boundary is by its middle: the estimates share out
  // the whole speech, pauses included.
  std::vector<double> mids(np);
  for (size_t j = 0; j < np; ++j)
    mids[j] = static_cast<double>(pauses[use[j]].startMicros + pauses[use[j]].endMicros) / 2;
  auto midOf = [&](size_t j) { return mids[j]; };
  // Cues a+1 .. b lie between boundary a (-1: the speech's start) and b.
  auto expected = [&](long a, size_t b) {
    return before[b + 1] - before[static_cast<size_t>(a + 1)];
  };
  struct Node {  // 16 bytes: a piece has boundaries times pauses of them
    double cost = kNever;
    int32_t boundary = -1;  // the boundary before, -1 for the speech's start
    int32_t pause = -1;     // its pause
  };
  std::vector<Node> nodes(nb * np);
  auto node = [np](size_t b, size_t j) -> size_t { return b * np + j; };
  // The cheapest way to reach a pause in the middle at `at` for boundary b.
  auto reach = [&](size_t b, double at) {
    Node best;
    if (b <= kMaxGap) {
      best.cost = leftOut(0, b) + missCost(at - static_cast<double>(from), expected(-1, b));
    }
    for (size_t a = b > kMaxGap ? b - kMaxGap - 1 : 0; a < b; ++a) {
      const double exp = expected(static_cast<long>(a), b), tol = tolerance(exp);
      // Only pauses within four tolerances of where the stretch should start.
      const auto first = static_cast<size_t>(
          std::lower_bound(mids.begin(), mids.end(), at - exp - 4 * tol) - mids.begin());
      for (size_t i = first; i < np && mids[i] < at; ++i) {
        const double seen = at - mids[i];
        if (seen < exp - 4 * tol) break;
        const Node& prev = nodes[node(a, i)];
        if (prev.cost == kNever) continue;
        const double c = prev.cost + leftOut(a + 1, b) + missCost(seen, exp);
        if (c < best.cost) best = {c, static_cast<int32_t>(a), static_cast<int32_t>(i)};
      }
    }
    return best;
  };
  for (size_t b = 0; b < nb; ++b) {
    for (size_t j = 0; j < np; ++j) {
      Node n = reach(b, midOf(j));
      if (n.cost != kNever)
        n.cost += shortness(pauses[use[j]]) * (endings[b] == Ending::kEnd ? kShortAfterEnd : 1) +
                  (endings[b] == Ending::kInside ? kTakenInside : 0);
      nodes[node(b, j)] = n;
    }
  }
  // The speech's end, which the last cue reaches.
  Node last{leftOut(0, nb) + missCost(static_cast<double>(to - from), expected(-1, nb)), -1, -1};
  for (size_t a = nb > kMaxGap ? nb - kMaxGap - 1 : 0; a < nb; ++a) {
    for (size_t i = 0; i < np; ++i) {
      const Node& n = nodes[node(a, i)];
      if (n.cost == kNever) continue;
      const double c =
          n.cost + leftOut(a + 1, nb) +
          missCost(static_cast<double>(to) - midOf(i), expected(static_cast<long>(a), nb));
      if (c < last.cost) last = {c, static_cast<int32_t>(a), static_cast<int32_t>(i)};
    }
  }
  std::vector<long> taken(nb, -1);
  for (Node n = last; n.boundary >= 0;) {
    const auto b = static_cast<size_t>(n.boundary);
    taken[b] = n.pause;
    n = nodes[node(b, static_cast<size_t>(n.pause))];
  }
  return taken;
}

}  // namespace

double EstimateSyllables(std::string_view text) { return weightOf(text); }

Alignment Align(const std::vector<std::string_view>& texts, int64_t startMicros,
                const PieceTiming& timing) {
  Alignment out;
  const size_t n = texts.size();
  if (n == 0) return out;
  const int64_t length = std::max<int64_t>(timing.lengthMicros, 0);
  int64_t from = std::clamp<int64_t>(timing.leadingMicros, 0, length);
  int64_t to = length - std::clamp<int64_t>(timing.trailingMicros, 0, length);
  const bool longTrail = to > from && length - to >= kLongPauseMicros;
  if (to <= from) {
    from = 0;
    to = length;
  }
  const auto speech = static_cast<double>(to - from);

  // before[i]: the estimated weight of cues [0, i).
  std::vector<double> before(n + 1, 0);
  for (size_t i = 0; i < n; ++i) before[i + 1] = before[i] + weightOf(texts[i]);
  const double total = before[n];

  const size_t nb = n - 1;
  // The estimates in microseconds: lengths[i] for cues [0, i).
  std::vector<double> lengths(n + 1);
  for (size_t i = 0; i <= n; ++i) lengths[i] = speech * before[i] / total;
  const std::vector<size_t> use = usable(timing.pauses, from, to);
  std::vector<Ending> endings(nb);
  for (size_t b = 0; b < nb; ++b) endings[b] = endingOf(texts[b]);
  const std::vector<long> taken = chain(lengths, endings, timing.pauses, use, from, to);

  // starts[i] and ends[i] of each cue, from the piece's start.
  std::vector<int64_t> starts(n), ends(n);
  starts[0] = from;
  ends[n - 1] = longTrail ? to : length;
  out.pauseOf.assign(nb, std::nullopt);
  for (size_t b = 0; b < nb; ++b) {
    if (taken[b] < 0) continue;
    const size_t index = use[static_cast<size_t>(taken[b])];
    const Pause& p = timing.pauses[index];
    out.pauseOf[b] = index;
    starts[b + 1] = p.endMicros;
    ends[b] = p.endMicros - p.startMicros >= kLongPauseMicros ? p.startMicros : p.endMicros;
  }
  // The boundaries no pause took, between the ones that did (or the speech's ends).
  for (size_t b = 0; b < nb;) {
    if (taken[b] >= 0) {
      ++b;
      continue;
    }
    size_t last = b;
    while (last < nb && taken[last] < 0) ++last;  // boundaries [b, last) float
    const size_t leftCue = b;                     // cue b starts at a known time
    const int64_t left = starts[leftCue];
    const int64_t right =
        last < nb ? timing.pauses[use[static_cast<size_t>(taken[last])]].startMicros : to;
    // The marks that close the stretch's last cue stand for the pause (or the
    // silence) after it, which lies outside the stretch.
    const double span = before[last + 1] - before[leftCue] - closingOf(texts[last]);
    for (size_t k = b; k < last; ++k) {
      const double share = span > 0 ? (before[k + 1] - before[leftCue]) / span : 0;
      const auto t = left + static_cast<int64_t>(std::llround(
                                static_cast<double>(std::max<int64_t>(right - left, 0)) * share));
      starts[k + 1] = t;
      ends[k] = t;
    }
    b = last;
  }
  out.cues.reserve(n);
  int64_t earliest = 0;
  for (size_t i = 0; i < n; ++i) {
    const int64_t s = std::clamp<int64_t>(starts[i], earliest, length);
    const int64_t e = std::clamp<int64_t>(ends[i], s, length);
    out.cues.push_back({startMicros + s, startMicros + e, texts[i]});
    earliest = e;
  }
  return out;
}

}  // namespace zel::subs
