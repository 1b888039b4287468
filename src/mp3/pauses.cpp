// The pause finder: a piece decoded frame by frame into a short-time energy envelope, and the
// silent stretches of that envelope relative to the piece's own speech level.
#include <algorithm>
#include <cmath>
#include <limits>

#include "mp3/decode.hpp"
#include "mp3/scan.hpp"

namespace zel::mp3 {

namespace {

// Mean squares of consecutive windows of `window` samples per channel, filled as samples come.
class Envelope {
 public:
  explicit Envelope(uint64_t window) : window_(window) {}

  // Cuts the span at window borders, so a window may begin in one frame and finish in a later one.
  // With a window of 240, a mono frame of 576 samples closes two windows and leaves 96 samples in
  // the third. The span must hold whole interleaved groups, or inWindow_ loses the remainder.
  void Add(std::span<const int16_t> samples, int channels) {
    const auto perSample = static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < samples.size();) {
      std::size_t take = std::min((window_ - inWindow_) * perSample, samples.size() - i);
      uint64_t sum = 0;
      for (std::size_t k = i; k < i + take; ++k) {
        int32_t v = samples[k];
        sum += static_cast<uint64_t>(v * v);
      }
      sum_ += sum;
      count_ += take;
      inWindow_ += take / perSample;
      i += take;
      if (inWindow_ == window_) close();
    }
  }

  // The windows' levels in dB below full scale, the last partial window included.
  std::vector<float> Levels() {
    // A partial window is averaged over the samples it really has. The levels are moved out, so
    // this is called once, after the last Add.
    if (inWindow_ > 0) close();
    return std::move(levels_);
  }

 private:
  // Needs at least one sample in the window, since count_ is the divisor; both callers make sure
  // of it.
  void close() {
    constexpr double kFull = 32768.0 * 32768.0;
    double mean = static_cast<double>(sum_) / static_cast<double>(count_) / kFull;
    levels_.push_back(mean > 0 ? static_cast<float>(10 * std::log10(mean))
                               : -std::numeric_limits<float>::infinity());
    sum_ = 0;
    count_ = 0;
    inWindow_ = 0;
  }

  uint64_t window_;
  uint64_t sum_ = 0;  // of squares: at most 2^30 a sample
  // count_ counts values over both channels and divides the sum; inWindow_ counts per channel and
  // decides when the window is full.
  uint64_t count_ = 0, inWindow_ = 0;
  std::vector<float> levels_;
};

// The nearest-rank 95th percentile of the levels above the floor, or -infinity.
double speechLevel(const std::vector<float>& levels, double floorDb) {
  std::vector<float> loud;
  for (float l : levels)
    if (l > floorDb) loud.push_back(l);
  if (loud.empty()) return -std::numeric_limits<double>::infinity();
  // With 20 loud windows the rank is 1999 / 100 = 19, so the second loudest is taken.
  std::size_t rank = (loud.size() * 95 + 99) / 100;  // ceil(0.95 n), at least 1
  auto at = loud.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(loud.begin(), at, loud.end());
  return *at;
}

void findPauses(const std::vector<float>& levels, uint64_t window, uint64_t minWindows,
                uint64_t total, Analysis& a, const PauseRules& rules) {
  a.speechDb = speechLevel(levels, rules.floorDb);
  // Speech at -20 dB gives -55 with the default rules; speech at -50 would give -85, which the
  // floor raises to -70. A piece with no loud window also ends up at the floor.
  const double threshold = std::max(a.speechDb - rules.belowSpeechDb, rules.floorDb);
  auto silent = [&](std::size_t w) {
    // A level exactly at the floor is silent, matching speechLevel, which leaves it out.
    return !(levels[w] >= threshold) || levels[w] <= rules.floorDb;
  };
  std::size_t first = 0, last = levels.size();
  while (first < levels.size() && silent(first)) ++first;
  // Returning here also protects the backward scan below, which stops only at a window that is not
  // silent.
  if (first == levels.size()) {
    a.leading = total;
    return;
  }
  while (silent(last - 1)) --last;
  a.leading = first * window;
  // The last window may be partial, so last * window can exceed total; the min keeps the unsigned
  // subtraction from wrapping.
  a.trailing = total - std::min<uint64_t>(total, last * window);
  for (std::size_t w = first; w < last;) {
    if (!silent(w)) {
      ++w;
      continue;
    }
    std::size_t run = w;
    while (silent(w)) ++w;  // ends before `last`, which is not silent
    if (w - run >= minWindows) a.pauses.push_back({run * window, w * window});
  }
}

}  // namespace

Result<Analysis> Analyze(std::string_view piece, const PauseRules& rules) {
  Analysis a;
  std::optional<Envelope> envelope;
  uint64_t window = 1, minWindows = 1;
  // Runs on the first frame's header before any samples arrive, so onPcm finds the envelope
  // already built.
  auto sized = [&](const Header& header) {
    a.samplesPerFrame = header.samples;
    window = std::max<uint64_t>(1, static_cast<uint64_t>(header.format.sampleRate) *
                                       static_cast<uint64_t>(rules.windowMs) / 1000);
    uint64_t minSamples = static_cast<uint64_t>(header.format.sampleRate) *
                          static_cast<uint64_t>(std::max(rules.minPauseMs, 0)) / 1000;
    // Rounds to the nearest window: at 24000 Hz the defaults give (1680 + 120) / 240 = 7.
    minWindows = std::max<uint64_t>(1, (minSamples + window / 2) / window);
    envelope.emplace(window);
  };
  PcmSink onPcm = [&](std::span<const int16_t> samples, int channels) {
    envelope->Add(samples, channels);
  };
  Ending ending;
  ZEL_TRY_ASSIGN(Stats stats, decodePiece(piece, onPcm, &ending, sized));
  ZEL_TRY(checkWhole(stats, ending));
  a.stats = stats;
  findPauses(envelope->Levels(), window, minWindows, stats.samples, a, rules);
  return a;
}

std::optional<uint64_t> BoundaryIn(const Pause& pause, int samplesPerFrame) {
  if (samplesPerFrame <= 0 || pause.end <= pause.start) return std::nullopt;
  const uint64_t spf = static_cast<uint64_t>(samplesPerFrame);
  const uint64_t middle = pause.start + (pause.end - pause.start) / 2;
  uint64_t below = middle / spf, above = below + 1;
  std::optional<uint64_t> best;
  // Only the boundaries on either side of the middle can be nearest. For [12000, 13680) and 576
  // the middle is 12840, and 22 (sample 12672) beats 23 (13248). A tie keeps the earlier one.
  for (uint64_t k : {below, above}) {
    if (k * spf < pause.start || k * spf >= pause.end) continue;
    auto distance = [&](uint64_t b) {
      return b * spf > middle ? b * spf - middle : middle - b * spf;
    };
    if (!best || distance(k) < distance(*best)) best = k;
  }
  return best;
}

}  // namespace zel::mp3
