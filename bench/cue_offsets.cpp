// Where subtitles really are: each sampled cue, synthesized alone, is found in
// the joined audio by cross-correlating 10 ms energy envelopes near its
// subtitle start, and the distance between where its speech starts there and
// where its subtitle starts is the cue's offset. Run by scripts/bench_cues.sh.
//
//   cue_offsets sample SUBS.srt N          prints N cues spread over the file,
//                                          one "INDEX<TAB>TEXT" line each
//   cue_offsets measure JOINED.mp3 SUBS.srt DIR [NAME]
//                                          reads DIR/cue_INDEX.mp3 for every
//                                          sampled cue there and prints one
//                                          line: NAME, cues, median, p90, max
//                                          of |offset| in seconds; each cue's
//                                          offset goes to stderr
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
// right by construction).
std::vector<SrtCue> sample(const std::vector<SrtCue>& cues, size_t n) {
  std::vector<SrtCue> out;
  if (cues.size() < 2 || n == 0) return out;
  const double step = static_cast<double>(cues.size() - 1) / static_cast<double>(n);
  for (size_t k = 0; k < n; ++k) {
    auto i = 1 + static_cast<size_t>(step * static_cast<double>(k));
    if (i < cues.size() && (out.empty() || out.back().index != cues[i].index))
      out.push_back(cues[i]);
  }
  return out;
}

// The 10 ms energy envelope of an MP3 file in dB (floored at -90), decoded
// by libmpg123 without gapless trimming, so that its time is the frames'
// time the subtitles count in.
struct Envelope {
  std::vector<double> db;
  long rate = 0;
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
  const long window = std::max(rate / 100, 1L);
  std::vector<short> buf(8192);
  double sum = 0;
  long count = 0;
  for (;;) {
    size_t done = 0;
    int r = mpg123_read(h, reinterpret_cast<unsigned char*>(buf.data()), buf.size() * 2, &done);
    for (size_t i = 0; i < done / 2; ++i) {
      double x = buf[i] / 32768.0;
      sum += x * x;
      if (++count == window) {
        env->db.push_back(
            std::max(10 * std::log10(sum / static_cast<double>(window) + 1e-12), -90.0));
        sum = 0;
        count = 0;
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
std::pair<size_t, size_t> speechOf(const std::vector<double>& db) {
  const double top = *std::max_element(db.begin(), db.end());
  size_t first = 0, last = db.size();
  while (first < db.size() && db[first] < top - 35) ++first;
  while (last > first && db[last - 1] < top - 35) --last;
  return {first, last};
}

// The lag (in windows) in [from, to) at which `part` best matches `whole`,
// by normalised cross-correlation of the envelopes floored 50 dB below the
// loudest.
long bestLag(const std::vector<double>& whole, const std::vector<double>& part, long from, long to,
             double floorDb) {
  const size_t n = part.size();
  std::vector<double> a(n);
  double meanA = 0;
  for (size_t k = 0; k < n; ++k) meanA += a[k] = std::max(part[k], floorDb);
  meanA /= static_cast<double>(n);
  double normA = 0;
  for (double& v : a) {
    v -= meanA;
    normA += v * v;
  }
  long best = from;
  double bestScore = -2;
  for (long lag = std::max(from, 0L);
       lag < to && lag + static_cast<long>(n) <= static_cast<long>(whole.size()); ++lag) {
    double meanB = 0;
    for (size_t k = 0; k < n; ++k) meanB += std::max(whole[lag + k], floorDb);
    meanB /= static_cast<double>(n);
    double dot = 0, normB = 0;
    for (size_t k = 0; k < n; ++k) {
      double b = std::max(whole[lag + k], floorDb) - meanB;
      dot += a[k] * b;
      normB += b * b;
    }
    double score = normA > 0 && normB > 0 ? dot / std::sqrt(normA * normB) : -1;
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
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
  const double top = *std::max_element(joined.db.begin(), joined.db.end());
  constexpr double kSearchSeconds = 15;  // either side of the subtitle start
  std::vector<double> offsets;
  for (const SrtCue& cue : readSrt(srtPath)) {
    std::string path = dir + "/cue_" + std::to_string(cue.index) + ".mp3";
    if (!std::filesystem::exists(path)) continue;
    Envelope alone;
    if (!envelopeOf(path, &alone) || alone.rate != joined.rate) {
      std::fprintf(stderr, "cue_offsets: cannot use %s\n", path.c_str());
      return 1;
    }
    auto [first, last] = speechOf(alone.db);
    if (last <= first) continue;
    std::vector<double> speech(alone.db.begin() + static_cast<long>(first),
                               alone.db.begin() + static_cast<long>(last));
    const long at = std::lround(cue.start * 100);
    const long lag = bestLag(joined.db, speech, at - static_cast<long>(kSearchSeconds * 100),
                             at + static_cast<long>(kSearchSeconds * 100), top - 50);
    const double spoken = static_cast<double>(lag) / 100.0;  // where its speech starts
    const double offset = cue.start - spoken;
    offsets.push_back(std::fabs(offset));
    std::fprintf(stderr, "%s cue %ld: subtitle %.2f s, spoken %.2f s, offset %+.2f s  %s\n",
                 name.c_str(), cue.index, cue.start, spoken, offset, cue.text.c_str());
  }
  if (offsets.empty()) {
    std::fprintf(stderr, "cue_offsets: no cue audio in %s\n", dir.c_str());
    return 1;
  }
  std::printf("%-10s %5zu cues  median %.2f s  p90 %.2f s  max %.2f s\n", name.c_str(),
              offsets.size(), quantile(offsets, 0.5), quantile(offsets, 0.9),
              *std::max_element(offsets.begin(), offsets.end()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mpg123_init();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "sample") {
    for (const SrtCue& cue : sample(readSrt(args[1]), std::strtoul(args[2].c_str(), nullptr, 10)))
      std::printf("%ld\t%s\n", cue.index, cue.text.c_str());
    return 0;
  }
  if ((args.size() == 4 || args.size() == 5) && args[0] == "measure")
    return measure(args[1], args[2], args[3], args.size() == 5 ? args[4] : args[3]);
  std::fprintf(stderr,
               "usage: cue_offsets sample SUBS.srt N\n"
               "       cue_offsets measure JOINED.mp3 SUBS.srt DIR [NAME]\n");
  return 2;
}
