// Where subtitles really are: each sampled cue, synthesized alone, is found in
// the joined audio by cross-correlating 10 ms energy envelopes near its
// subtitle start, and the distance between where its speech starts there and
// where its subtitle starts is the cue's offset. Run by scripts/bench_cues.sh.
//
//   cue_offsets sample SUBS.srt N          prints N cues spread over the file,
//                                          one "INDEX<TAB>TEXT<TAB>NEXT" line
//                                          each, NEXT the text of the cue after
//                                          it (empty for the last)
//   cue_offsets measure JOINED.mp3 SUBS.srt DIR [NAME]
//                                          reads DIR/cue_INDEX.mp3 for every
//                                          sampled cue there and prints one
//                                          line: NAME, cues, median, p90, max
//                                          of |offset| in seconds over all of
//                                          them, and how many matches scored
//                                          below 0.7 (not to be trusted) with
//                                          the same figures without those;
//                                          each cue's offset and match score
//                                          goes to stderr. Where the cue alone
//                                          matches weakly and
//                                          DIR/context_INDEX.mp3 (the cue and
//                                          the next one, spoken as one text)
//                                          matches better, that longer and so
//                                          less ambiguous stretch places it
//                                          (and its score is the match's). A
//                                          short cue (a path, a name
//                                          spoken twice in the text) may
//                                          otherwise match a similar sound
//                                          seconds away; the pair is not tried
//                                          first, as across a paragraph's
//                                          added silence it matches worse
//   cue_offsets realign JOINED.mp3 SUBS.srt TEXT OUT.srt
//                                          times the text's cues as the aligner
//                                          would (subs::MakeCues, Align,
//                                          JoinShort), on pauses found here in
//                                          the joined audio, and writes them
//                                          to OUT.srt. The pieces are planned
//                                          as zel plans them (500 字, cues of
//                                          40 at most), and each piece's time
//                                          is read from SUBS.srt, whose first
//                                          and last cue of a piece meet its
//                                          ends.
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "split/split.hpp"
#include "subs/subs.hpp"

namespace {

struct SrtCue {
  long index = 0;
  double start = 0, end = 0;  // seconds
  std::string text;
};

double clockSeconds(const std::string& s) {  // HH:MM:SS,mmm
  int h = 0, m = 0, sec = 0, ms = 0;
  if (std::sscanf(s.c_str(), "%d:%d:%d,%d", &h, &m, &sec, &ms) != 4) return -1;
  return h * 3600.0 + m * 60.0 + sec + ms / 1000.0;
}

// The text as it was before it was made safe to write: zero-width spaces out.
std::string plain(std::string text) {
  const std::string zw = "\u200B";
  for (size_t at; (at = text.find(zw)) != std::string::npos;) text.erase(at, zw.size());
  return text;
}

std::vector<SrtCue> readSrt(const std::string& path) {
  std::ifstream in(path);
  std::vector<SrtCue> cues;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    SrtCue cue;
    cue.index = std::atol(line.c_str());
    std::string timing;
    if (!std::getline(in, timing)) break;
    size_t arrow = timing.find(" --> ");
    if (arrow == std::string::npos) continue;
    cue.start = clockSeconds(timing.substr(0, arrow));
    cue.end = clockSeconds(timing.substr(arrow + 5));
    while (std::getline(in, line) && !line.empty())
      cue.text += (cue.text.empty() ? "" : " ") + line;
    cue.text = plain(cue.text);
    cues.push_back(cue);
  }
  return cues;
}

// Every step-th cue, n at most, skipping the first cue of the file (it is
// right by construction), each with the text of the cue after it.
std::vector<std::pair<SrtCue, std::string>> sample(const std::vector<SrtCue>& cues, size_t n) {
  std::vector<std::pair<SrtCue, std::string>> out;
  if (cues.size() < 2 || n == 0) return out;
  const double step = static_cast<double>(cues.size() - 1) / static_cast<double>(n);
  for (size_t k = 0; k < n; ++k) {
    auto i = 1 + static_cast<size_t>(step * static_cast<double>(k));
    if (i < cues.size() && (out.empty() || out.back().first.index != cues[i].index))
      out.emplace_back(cues[i], i + 1 < cues.size() ? cues[i + 1].text : std::string());
  }
  return out;
}

// The 10 ms energy envelopes of an MP3 file in dB (floored at -90), decoded
// by libmpg123 without gapless trimming, so that its time is the frames'
// time the subtitles count in: the energy of the samples, of their first
// differences and of their second differences (the low, middle and high
// parts of the spectrum weigh differently in each), so that a cue of spelled
// letters is not taken for another. db holds kBands values per window.
constexpr size_t kBands = 3;

struct Envelope {
  std::vector<double> db;
  long rate = 0;
  size_t windows() const { return db.size() / kBands; }
  double level(size_t w) const { return db[w * kBands]; }
};

bool envelopeOf(const std::string& path, Envelope* env) {
  int err = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (!h) return false;
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_FORCE_MONO, 0);
  mpg123_format_none(h);
  for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
    mpg123_format(h, rate, MPG123_MONO, MPG123_ENC_SIGNED_16);
  if (mpg123_open(h, path.c_str()) != MPG123_OK) {
    mpg123_delete(h);
    return false;
  }
  long rate = 0;
  int channels = 0, encoding = 0;
  mpg123_getformat(h, &rate, &channels, &encoding);
  env->rate = rate;
  // Window w holds samples [w * rate / 100, (w + 1) * rate / 100): exactly
  // 10 ms on average at any rate (22050 Hz is not a whole number of samples
  // per 10 ms, and a rounded window would drift 0.8 s in 6 minutes).
  std::vector<short> buf(8192);
  double sums[kBands] = {0, 0, 0};
  double x1 = 0, d1 = 0;  // the sample before, and the difference before
  long long sample = 0, count = 0, next = std::max(rate / 100, 1L);
  for (;;) {
    size_t done = 0;
    int r = mpg123_read(h, reinterpret_cast<unsigned char*>(buf.data()), buf.size() * 2, &done);
    for (size_t i = 0; i < done / 2; ++i) {
      const double x = buf[i] / 32768.0, d = x - x1, dd = d - d1;
      x1 = x;
      d1 = d;
      sums[0] += x * x;
      sums[1] += d * d;
      sums[2] += dd * dd;
      ++count;
      if (++sample == next) {
        for (double& sum : sums) {
          env->db.push_back(
              std::max(10 * std::log10(sum / static_cast<double>(count) + 1e-12), -90.0));
          sum = 0;
        }
        count = 0;
        next = static_cast<long long>(env->windows() + 1) * rate / 100;
      }
    }
    if (r == MPG123_NEW_FORMAT) {
      mpg123_getformat(h, &rate, &channels, &encoding);
      continue;
    }
    if (r != MPG123_OK) break;
  }
  mpg123_close(h);
  mpg123_delete(h);
  return !env->db.empty();
}

// Where speech starts and ends in an envelope: the first and last window
// within 35 dB of its loudest.
std::pair<size_t, size_t> speechOf(const Envelope& env) {
  double top = -90;
  for (size_t w = 0; w < env.windows(); ++w) top = std::max(top, env.level(w));
  size_t first = 0, last = env.windows();
  while (first < last && env.level(first) < top - 35) ++first;
  while (last > first && env.level(last - 1) < top - 35) --last;
  return {first, last};
}

// The lag (in windows) in [from, to) at which windows [first, last) of
// `part` best match `whole`: the mean over the bands of the normalised
// cross-correlation of the envelopes, each floored 50 dB below its loudest.
struct Match {
  long lag = 0;
  double score = -2;
};

Match bestLag(const Envelope& whole, const Envelope& part, size_t first, size_t last, long from,
              long to) {
  const size_t n = last - first;
  double floors[kBands];
  for (size_t b = 0; b < kBands; ++b) {
    double top = -90;
    for (size_t w = 0; w < whole.windows(); ++w) top = std::max(top, whole.db[w * kBands + b]);
    floors[b] = top - 50;
  }
  // The part's envelopes, floored and less their means.
  std::vector<double> a(n * kBands);
  double normA[kBands] = {0, 0, 0};
  for (size_t b = 0; b < kBands; ++b) {
    double mean = 0;
    for (size_t k = 0; k < n; ++k)
      mean += a[k * kBands + b] = std::max(part.db[(first + k) * kBands + b], floors[b]);
    mean /= static_cast<double>(n);
    for (size_t k = 0; k < n; ++k) {
      double& v = a[k * kBands + b];
      v -= mean;
      normA[b] += v * v;
    }
  }
  Match best{from, -2};
  const auto windows = static_cast<long>(whole.windows());
  for (long lag = std::max(from, 0L); lag < to && lag + static_cast<long>(n) <= windows; ++lag) {
    double score = 0;
    for (size_t b = 0; b < kBands; ++b) {
      double mean = 0;
      for (size_t k = 0; k < n; ++k)
        mean += std::max(whole.db[(static_cast<size_t>(lag) + k) * kBands + b], floors[b]);
      mean /= static_cast<double>(n);
      double dot = 0, normB = 0;
      for (size_t k = 0; k < n; ++k) {
        const double v =
            std::max(whole.db[(static_cast<size_t>(lag) + k) * kBands + b], floors[b]) - mean;
        dot += a[k * kBands + b] * v;
        normB += v * v;
      }
      score += normA[b] > 0 && normB > 0 ? dot / std::sqrt(normA[b] * normB) : -1;
    }
    score /= kBands;
    if (score > best.score) best = {lag, score};
  }
  return best;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  double at = q * static_cast<double>(v.size() - 1);
  auto lo = static_cast<size_t>(std::floor(at));
  size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

int measure(const std::string& joinedPath, const std::string& srtPath, const std::string& dir,
            const std::string& name) {
  Envelope joined;
  if (!envelopeOf(joinedPath, &joined)) {
    std::fprintf(stderr, "cue_offsets: cannot decode %s\n", joinedPath.c_str());
    return 1;
  }
  constexpr double kSearchSeconds = 15;  // either side of the subtitle start
  // Below this the cue alone was spoken too differently to be found for
  // sure (spelled-out Latin and symbols, mostly): counted apart.
  constexpr double kWeakMatch = 0.7;
  std::vector<double> offsets, trusted;  // all of them, and the ones matched well
  for (const SrtCue& cue : readSrt(srtPath)) {
    std::string path = dir + "/cue_" + std::to_string(cue.index) + ".mp3";
    if (!std::filesystem::exists(path)) continue;
    Envelope alone;
    if (!envelopeOf(path, &alone) || alone.rate != joined.rate) {
      std::fprintf(stderr, "cue_offsets: cannot use %s\n", path.c_str());
      return 1;
    }
    auto [first, last] = speechOf(alone);
    if (last <= first) continue;
    const long at = std::lround(cue.start * 100);
    const long reach = static_cast<long>(kSearchSeconds * 100);
    Match m = bestLag(joined, alone, first, last, at - reach, at + reach);
    const std::string contextPath = dir + "/context_" + std::to_string(cue.index) + ".mp3";
    double contextScore = -2, contextAt = -1;
    if (m.score < kWeakMatch && std::filesystem::exists(contextPath)) {
      Envelope context;
      if (!envelopeOf(contextPath, &context) || context.rate != joined.rate) {
        std::fprintf(stderr, "cue_offsets: cannot use %s\n", contextPath.c_str());
        return 1;
      }
      auto [cFirst, cLast] = speechOf(context);
      if (cLast > cFirst) {
        const Match c = bestLag(joined, context, cFirst, cLast, at - reach, at + reach);
        contextScore = c.score;
        contextAt = static_cast<double>(c.lag) / 100.0;
        if (c.score > m.score) m = c;  // the pair starts where the cue does
      }
    }
    const double spoken = static_cast<double>(m.lag) / 100.0;  // where its speech starts
    const double offset = cue.start - spoken;
    offsets.push_back(std::fabs(offset));
    if (m.score >= kWeakMatch) trusted.push_back(std::fabs(offset));
    std::fprintf(stderr,
                 "%s cue %ld: subtitle %.2f s, spoken %.2f s, offset %+.2f s, match %.2f"
                 " (with the next cue %.2f at %.2f s, -2 when not tried)  %s\n",
                 name.c_str(), cue.index, cue.start, spoken, offset, m.score, contextScore,
                 contextAt, cue.text.c_str());
  }
  if (offsets.empty()) {
    std::fprintf(stderr, "cue_offsets: no cue audio in %s\n", dir.c_str());
    return 1;
  }
  auto maxOf = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
  };
  std::printf(
      "%-12s %3zu cues  median %.2f s  p90 %.2f s  max %.2f s  (%zu weak matches; without "
      "them median %.2f s  p90 %.2f s  max %.2f s)\n",
      name.c_str(), offsets.size(), quantile(offsets, 0.5), quantile(offsets, 0.9), maxOf(offsets),
      offsets.size() - trusted.size(), quantile(trusted, 0.5), quantile(trusted, 0.9),
      maxOf(trusted));
  return 0;
}

// The pauses of the envelope's windows [from, to): runs of at least 70 ms
// more than 35 dB below the stretch's loud level (its 95th percentile). A
// stand-in for the pause finder the article job uses, good enough to see
// what the aligner makes of real speech.
zel::subs::PieceTiming timingOf(const Envelope& env, size_t from, size_t to) {
  zel::subs::PieceTiming t;
  t.lengthMicros = static_cast<int64_t>(to - from) * 10'000;
  if (to <= from) return t;
  std::vector<double> sorted;
  for (size_t w = from; w < to; ++w) sorted.push_back(env.level(w));
  std::sort(sorted.begin(), sorted.end());
  const double loud = sorted[sorted.size() * 95 / 100];
  auto silent = [&](size_t w) { return env.level(w) < loud - 35; };
  size_t lead = from;
  while (lead < to && silent(lead)) ++lead;
  size_t trail = to;
  while (trail > lead && silent(trail - 1)) --trail;
  t.leadingMicros = static_cast<int64_t>(lead - from) * 10'000;
  t.trailingMicros = static_cast<int64_t>(to - trail) * 10'000;
  for (size_t w = lead; w < trail;) {
    if (!silent(w)) {
      ++w;
      continue;
    }
    size_t end = w;
    while (end < trail && silent(end)) ++end;
    if (end - w >= 7)
      t.pauses.push_back(
          {static_cast<int64_t>(w - from) * 10'000, static_cast<int64_t>(end - from) * 10'000});
    w = end;
  }
  return t;
}

int realign(const std::string& joinedPath, const std::string& srtPath, const std::string& textPath,
            const std::string& outPath) {
  Envelope joined;
  if (!envelopeOf(joinedPath, &joined)) {
    std::fprintf(stderr, "cue_offsets: cannot decode %s\n", joinedPath.c_str());
    return 1;
  }
  std::ifstream in(textPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The bench's texts are UTF-8: no other encoding is tried.
  auto text = zel::split::Decode(
      bytes.str(),
      [](std::string_view, zel::split::Encoding) -> zel::Result<std::optional<std::string>> {
        return std::nullopt;
      });
  if (!text) {
    std::fprintf(stderr, "cue_offsets: %s\n", text.error().Text().c_str());
    return 1;
  }
  const std::string normalized = zel::split::Normalize(text->text);
  const auto asWritten = zel::split::Pack(normalized, 500, 40);
  const auto bySentence = zel::split::Pack(normalized, 500, normalized.size() + 1);
  const std::vector<SrtCue> srt = readSrt(srtPath);
  size_t written = 0;
  for (const auto& p : asWritten) written += p.cues.size();
  if (written != srt.size() || asWritten.size() != bySentence.size()) {
    std::fprintf(stderr, "cue_offsets: %s does not hold the cues of %s\n", srtPath.c_str(),
                 textPath.c_str());
    return 1;
  }
  std::string out = zel::subs::Header(zel::subs::Format::kSrt);
  size_t first = 0, index = 0;
  for (size_t i = 0; i < bySentence.size(); ++i) {
    const auto& piece = bySentence[i];
    const double start = srt[first].start;
    first += asWritten[i].cues.size();
    const double end = srt[first - 1].end;
    std::vector<zel::subs::Span> sentences;
    for (const auto& c : piece.cues) sentences.push_back({c.begin, c.end});
    std::vector<std::string_view> texts;
    for (const auto& c : zel::subs::MakeCues(piece.text, sentences))
      texts.push_back(std::string_view(piece.text).substr(c.begin, c.end - c.begin));
    const auto from = static_cast<size_t>(std::lround(start * 100));
    const auto to = std::min(static_cast<size_t>(std::lround(end * 100)), joined.windows());
    const auto startMicros = static_cast<int64_t>(from) * 10'000;
    zel::subs::Alignment a = zel::subs::Align(texts, startMicros, timingOf(joined, from, to));
    for (const auto& cue : zel::subs::JoinShort(piece.text, a.cues))
      out += zel::subs::Render(zel::subs::Format::kSrt, ++index, cue);
  }
  std::ofstream(outPath, std::ios::binary) << out;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mpg123_init();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "sample") {
    for (const auto& [cue, next] :
         sample(readSrt(args[1]), std::strtoul(args[2].c_str(), nullptr, 10)))
      std::printf("%ld\t%s\t%s\n", cue.index, cue.text.c_str(), next.c_str());
    return 0;
  }
  if (args.size() == 5 && args[0] == "realign") return realign(args[1], args[2], args[3], args[4]);
  if ((args.size() == 4 || args.size() == 5) && args[0] == "measure")
    return measure(args[1], args[2], args[3], args.size() == 5 ? args[4] : args[3]);
  std::fprintf(stderr,
               "usage: cue_offsets sample SUBS.srt N\n"
               "       cue_offsets measure JOINED.mp3 SUBS.srt DIR [NAME]\n"
               "       cue_offsets realign JOINED.mp3 SUBS.srt TEXT OUT.srt\n");
  return 2;
}
