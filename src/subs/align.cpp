// The aligner: cue boundaries put on the pauses a piece's audio has, where
// they fit the places a duration model estimates for them.
#include <algorithm>
#include <cmath>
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

// The duration model, in units of one CJK character.
constexpr double kCJK = 1.0;
constexpr double kLetter = 0.3;
constexpr double kDigit = 0.8;
constexpr double kClauseMark = 0.8;
constexpr double kEndMark = 1.2;
constexpr double kOtherMark = 0.1;
constexpr double kBlank = 0.15;
// No cue is estimated at nothing, so that every boundary has a place.
constexpr double kLeast = 0.1;

bool isClause(char32_t c) {
  return c == U'，' || c == U'；' || c == U'：' || c == U'、' || c == ',' || c == ';' || c == ':';
}

bool isEnd(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'…' || c == '.' || c == '!' || c == '?';
}

double weightOf(std::string_view text) {
  double w = 0;
  for (size_t at = 0; at < text.size();) {
    auto c = charAt(text, at);
    at += c.size;
    const char32_t code = c.code;
    if (isBlank(code) || code == '\n') {
      w += kBlank;
    } else if (code >= '0' && code <= '9') {
      w += kDigit;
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

// How badly a pause fits a boundary estimated at `at` with tolerance `tol`,
// in units of the tolerance (a boundary left on its estimate costs 1), or
// infinity when it is beyond the tolerance. Short pauses fit worse: a
// sentence's end pauses longer than a breath inside a clause.
constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr int64_t kFullPause = 400'000;

double fit(double at, double tol, const Pause& p) {
  const auto start = static_cast<double>(p.startMicros), end = static_cast<double>(p.endMicros);
  const double away = at < start ? start - at : at > end ? at - end : 0;
  if (away > tol) return kNever;
  const double shortness =
      1.0 - static_cast<double>(std::min(p.endMicros - p.startMicros, kFullPause)) /
                static_cast<double>(kFullPause);
  return away / tol + 0.5 * shortness;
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
// least total misfit, in order, each pause to one boundary at most.
std::vector<long> match(const std::vector<double>& at, const std::vector<double>& tol,
                        const std::vector<Pause>& pauses, const std::vector<size_t>& use) {
  const size_t nb = at.size(), np = use.size();
  // cost[b][j]: boundaries [0, b) placed using pauses [0, j).
  std::vector<double> cost((nb + 1) * (np + 1), kNever);
  std::vector<char> step((nb + 1) * (np + 1), 0);  // 1 boundary left, 2 pause left, 3 matched
  auto cell = [np](size_t b, size_t j) { return b * (np + 1) + j; };
  for (size_t b = 0; b <= nb; ++b) {
    for (size_t j = 0; j <= np; ++j) {
      if (b == 0 && j == 0) {
        cost[0] = 0;
        continue;
      }
      double best = kNever;
      char how = 0;
      if (b > 0 && cost[cell(b - 1, j)] + 1 < best) {
        best = cost[cell(b - 1, j)] + 1;
        how = 1;
      }
      if (j > 0 && cost[cell(b, j - 1)] < best) {
        best = cost[cell(b, j - 1)];
        how = 2;
      }
      if (b > 0 && j > 0) {
        double c = cost[cell(b - 1, j - 1)] + fit(at[b - 1], tol[b - 1], pauses[use[j - 1]]);
        if (c < best) {
          best = c;
          how = 3;
        }
      }
      cost[cell(b, j)] = best;
      step[cell(b, j)] = how;
    }
  }
  std::vector<long> taken(nb, -1);
  for (size_t b = nb, j = np; b > 0 || j > 0;) {
    switch (step[cell(b, j)]) {
      case 1:
        --b;
        break;
      case 2:
        --j;
        break;
      default:
        taken[--b] = static_cast<long>(--j);
        break;
    }
  }
  return taken;
}

}  // namespace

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
  auto estimate = [&](size_t i) { return static_cast<double>(from) + speech * before[i] / total; };
  auto estLength = [&](size_t i) { return speech * (before[i + 1] - before[i]) / total; };

  const size_t nb = n - 1;
  std::vector<double> at(nb), tol(nb);
  for (size_t b = 0; b < nb; ++b) {
    at[b] = estimate(b + 1);
    tol[b] = std::max(300'000 + 0.4 * std::max(estLength(b), estLength(b + 1)),
                      0.15 * (at[b] - static_cast<double>(from)));
  }
  const std::vector<size_t> use = usable(timing.pauses, from, to);
  const std::vector<long> taken = match(at, tol, timing.pauses, use);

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
    const double span = before[last + 1] - before[leftCue];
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
