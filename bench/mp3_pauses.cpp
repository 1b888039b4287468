// Decodes a 90-minute article's pieces and finds their pauses, one piece in memory at a
// time as the article holds them, puts each piece's cues on its pauses (subs::Align), then
// joins them with silence written into every pause, and reports the time of each step and
// the peak memory.
//
//   build/release/bench/mp3_pauses [MINUTES]    (default 90)
//
// The pieces are speech-like sound (voiced syllables and pauses of varied lengths) that
// libmp3lame encodes at the start, in a child process so that its memory is not counted, in
// the dev server's format: MPEG-2 Layer III, 22050 Hz, mono, 64 kbit/s, 30 s a piece.
// The cue texts are Chinese sentences, as many characters as the piece lasts at the dev
// server's pace (about 4 字 a second), 15 字 a cue, as the article's cutter would make them.
// Prints "mp3_pauses SECONDS_ANALYZE SECONDS_JOIN PEAK_KIB SECONDS_ALIGN" last; exits with
// status 1 when a step fails or the peak resident memory exceeds kMaxRssMiB.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mp3/fixtures.hpp"
#include "mp3/mp3.hpp"
#include "subs/subs.hpp"

namespace {

namespace fs = std::filesystem;
namespace mp3 = zel::mp3;

constexpr long kMaxRssMiB = 32;
constexpr int kPieceSeconds = 30;
constexpr int kDistinct = 12;  // pieces encoded; the article cycles through them
constexpr int kCharsPerSecond = 4;
// The pauses the article's timing puts cues on (src/article/timing.cpp).
constexpr mp3::PauseRules kCuePauses{.minPauseMs = 40};
constexpr int kCueChars = 15;

// One cue's text: kCueChars - 1 CJK characters and a full stop, varied by n.
std::string cueText(int n) {
  static constexpr const char* kWords[] = {"今天", "我们", "讨论", "文本", "语音", "合成",
                                           "服务", "段落", "停顿", "字幕", "时间", "对齐"};
  std::string text;
  for (int i = 0; i < (kCueChars - 1) / 2; ++i) text += kWords[(n * 7 + i * 5) % 12];
  return text + "。";
}

fs::path pieceFile(const fs::path& dir, int i) {
  return dir / ("piece-" + std::to_string(i % kDistinct) + ".mp3");
}

// Syllable runs of 120–420 ms and pauses of 30–730 ms, the same for the same piece every run.
std::vector<int> pattern(int piece) {
  uint32_t state = 2654435761u * static_cast<uint32_t>(piece + 1);
  auto next = [&](int lo, int hi) {
    state = state * 1664525u + 1013904223u;
    return lo + static_cast<int>((state >> 8) % static_cast<uint32_t>(hi - lo));
  };
  std::vector<int> ms;
  for (int total = 0; total < kPieceSeconds * 1000;) {
    ms.push_back(ms.empty() ? 100 : next(30, 730));
    ms.push_back(next(120, 420));
    total += ms[ms.size() - 2] + ms.back();
  }
  return ms;
}

bool encodePieces(const fs::path& dir) {
  for (int i = 0; i < kDistinct; ++i) {
    auto e = zel::test::EncodeSpeech({.rate = 22050, .kbps = 64, .ms = pattern(i)});
    std::ofstream out(pieceFile(dir, i), std::ios::binary);
    out << e.mp3;
    if (!out) return false;
  }
  return true;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long peakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return -1;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 90;
  const int count = minutes * 60 / kPieceSeconds;
  if (count <= 0) {
    std::fprintf(stderr, "usage: mp3_pauses [MINUTES]\n");
    return 2;
  }
  char tmpl[] = "/tmp/zel-mp3-pauses-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  pid_t child = fork();
  if (child == 0) _exit(encodePieces(dir) ? 0 : 1);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || status != 0) {
    std::fprintf(stderr, "mp3_pauses: encoding the pieces failed\n");
    return 1;
  }

  // 1. Each piece read, decoded and searched for pauses.
  std::vector<std::vector<mp3::Insertion>> insertions(static_cast<size_t>(count));
  uint64_t samples = 0, pauses = 0;
  int rate = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::string bytes = readFile(pieceFile(dir, i));
    auto a = mp3::Analyze(bytes, kCuePauses);
    if (!a) {
      std::fprintf(stderr, "mp3_pauses: piece %d: %s\n", i, a.error().Text().c_str());
      return 1;
    }
    samples += a->stats.samples;
    rate = a->stats.format.sampleRate;
    for (const mp3::Pause& p : a->pauses) {
      ++pauses;
      if (auto k = mp3::BoundaryIn(p, a->samplesPerFrame))
        insertions[static_cast<size_t>(i)].push_back({*k, 8});
    }
  }
  const double analyzeSeconds = since(t0);

  // 2. Each piece's cues put on its pauses. The pauses are found again, untimed, so that
  // the aligner's time is its own.
  std::vector<std::string> cueTexts;
  const int cuesPerPiece = kPieceSeconds * kCharsPerSecond / kCueChars;
  for (int c = 0; c < cuesPerPiece; ++c) cueTexts.push_back(cueText(c));
  const std::vector<std::string_view> cueViews(cueTexts.begin(), cueTexts.end());
  std::vector<zel::subs::PieceTiming> timings;
  for (int i = 0; i < kDistinct && i < count; ++i) {
    auto a = mp3::Analyze(readFile(pieceFile(dir, i)), kCuePauses);
    if (!a) {
      std::fprintf(stderr, "mp3_pauses: piece %d: %s\n", i, a.error().Text().c_str());
      return 1;
    }
    auto micros = [&](uint64_t s) { return static_cast<int64_t>(s * 1'000'000 / rate); };
    zel::subs::PieceTiming t{micros(a->stats.samples), micros(a->leading), micros(a->trailing), {}};
    for (const mp3::Pause& p : a->pauses) t.pauses.push_back({micros(p.start), micros(p.end)});
    timings.push_back(std::move(t));
  }
  uint64_t cues = 0;
  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    const zel::subs::PieceTiming& t = timings[static_cast<size_t>(i % kDistinct)];
    zel::subs::Alignment aligned = zel::subs::Align(cueViews, 0, t);
    cues += aligned.cues.size();
  }
  const double alignSeconds = since(t0);

  // 3. The pieces joined behind one Xing frame, with 8 silent frames in every pause.
  uint64_t written = 0;
  t0 = std::chrono::steady_clock::now();
  auto joined = mp3::JoinAll(
      static_cast<size_t>(count),
      [&](size_t i) -> zel::Result<std::string> {
        return readFile(pieceFile(dir, static_cast<int>(i)));
      },
      [&](std::string_view b) -> zel::Result<> {
        written += b.size();
        return {};
      },
      insertions);
  const double joinSeconds = since(t0);
  fs::remove_all(dir);
  if (!joined) {
    std::fprintf(stderr, "mp3_pauses: join: %s\n", joined.error().Text().c_str());
    return 1;
  }

  const long peak = peakKiB();
  const double audioMinutes = static_cast<double>(samples) / rate / 60;
  std::printf(
      "%d pieces, %.1f min of audio: decoded and %llu pauses found in %.2f s (%.0f× real time)\n",
      count, audioMinutes, static_cast<unsigned long long>(pauses), analyzeSeconds,
      audioMinutes * 60 / analyzeSeconds);
  std::printf("%llu cues aligned on the pauses in %.3f s\n", static_cast<unsigned long long>(cues),
              alignSeconds);
  std::printf("joined with silence in every pause: %.1f MiB in %.2f s\n",
              static_cast<double>(written) / (1 << 20), joinSeconds);
  std::printf("peak resident memory: %.1f MiB (limit %ld MiB)\n", static_cast<double>(peak) / 1024,
              kMaxRssMiB);
  std::printf("mp3_pauses %.3f %.3f %ld %.3f\n", analyzeSeconds, joinSeconds, peak, alignSeconds);
  return peak > kMaxRssMiB * 1024 ? 1 : 0;
}
