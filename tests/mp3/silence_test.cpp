// Silence written into pieces as frames of their own format: decoded, the audio outside the
// inserted stretch is the piece's own; the frame count, the Xing/Info frame and outside tools
// agree with what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/support/run.hpp"
#include "mp3/fixtures.hpp"
#include "mp3/mp3.hpp"
#include "support/temp_dir.hpp"

namespace mp3 = zel::mp3;
using zel::Result;
using zel::test::EncodeSpeech;
using zel::test::Speech;

namespace {

// After a seam the decoder's MDCT overlap and filterbank state differ from the piece's for
// one granule (576 samples) and the filterbank's 512 after it. The silence here is a multiple
// of 8 frames, which keeps libmpg123's filterbank ring where it was (other lengths shift its
// rounding by a least significant bit).
constexpr uint64_t kSeam = 576 + 512;

// Samples of the channels alternate, so moment t of channel c lies at index t * channels + c.
struct Pcm {
  std::vector<int16_t> samples;  // interleaved
  int channels = 0;
};

// Gathers the decoder's chunks in the order they come. After a failed decode the samples received
// so far are still returned, so the caller checks the count before it indexes into them.
Pcm decode(std::string_view mp3) {
  Pcm pcm;
  auto stats = mp3::Decode(mp3, [&](std::span<const int16_t> s, int channels) {
    pcm.channels = channels;
    pcm.samples.insert(pcm.samples.end(), s.begin(), s.end());
  });
  EXPECT_TRUE(stats) << stats.error().Text();
  return pcm;
}

// The first callback supplies the pieces by index and the second gathers the output; insertions[i]
// belongs to pieces[i]. After a failure, stats is left as it was and the text holds what had been
// written so far.
std::string joinAll(const std::vector<std::string>& pieces,
                    const std::vector<std::vector<mp3::Insertion>>& insertions,
                    std::vector<mp3::Stats>* stats = nullptr) {
  std::string out;
  auto r = mp3::JoinAll(
      pieces.size(), [&](size_t i) -> Result<std::string> { return pieces.at(i); },
      [&](std::string_view b) -> Result<> {
        out += b;
        return {};
      },
      insertions);
  EXPECT_TRUE(r) << r.error().Text();
  if (r && stats != nullptr) *stats = *r;
  return out;
}

// The piece's frames: offset and header, from its first byte (LAME writes frames only).
std::vector<std::pair<size_t, mp3::Header>> framesOf(std::string_view mp3) {
  // An offset plus the size in its header gives the next offset. A header that cannot be read ends
  // the walk early, which callers notice by comparing the number of frames found with the number
  // expected.
  std::vector<std::pair<size_t, mp3::Header>> frames;
  for (size_t at = 0; at < mp3.size();) {
    auto h = mp3::ReadHeader(mp3.substr(at));
    if (!h) break;
    frames.emplace_back(at, *h);
    at += h->size;
  }
  return frames;
}

// main_data_begin, read from the side info's first bits.
size_t reachesBack(std::string_view frame, const mp3::Header& h) {
  size_t at = h.crc ? 6 : 4;
  auto b = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(frame[i])); };
  // MPEG-1 gives the field 9 bits, so the top bit of the second byte is its lowest: bytes 0x12
  // 0x80 read 18 * 2 + 1 = 37. In MPEG-2 it is 8 bits, the first byte alone.
  return h.format.version == 1 ? (b(at) << 1 | b(at + 1) >> 7) : b(at);
}

// Silence goes in at both ends and at several inner boundaries; the joined file is decoded and
// compared sample by sample with the piece's own decode. The walk counts the silent frames passed
// so far to find where an old frame now lies.
TEST(Mp3Silence, DecodedAudioIsThePiecesOwnOutsideTheSilence) {
  const std::vector<int> pattern = {150, 400, 350, 500, 250, 300, 400, 350, 200};
  struct Case {
    std::string name;
    Speech speech;
    bool inPauses;  // false: in the middle of the sound, to test the reservoir alone
  };
  const Case cases[] = {
      {"CBR MPEG-2 mono, in the pauses", {.ms = pattern}, true},
      {"CBR MPEG-2 mono, noise 45 dB down, in the pauses",
       {.ms = pattern, .noise = 0.3 * std::pow(10, -45.0 / 20)},
       true},
      {"VBR MPEG-2 mono, in the pauses", {.vbr = true, .ms = pattern}, true},
      {"MPEG-2 16 kHz 24 kbit/s, in the pauses", {.rate = 16000, .kbps = 24, .ms = pattern}, true},
      {"MPEG-1 joint stereo, in the pauses",
       {.rate = 44100, .channels = 2, .kbps = 64, .ms = pattern},
       true},
      {"MPEG-1 joint stereo VBR, inside the sound",
       {.rate = 44100, .channels = 2, .vbr = true, .ms = pattern},
       false},
      {"MPEG-1 mono 32 kbit/s, inside the sound",
       {.rate = 32000, .kbps = 32, .ms = pattern},
       false},
  };
  // Summed over the cases and checked at the end: if no frame borrowed bytes from earlier ones,
  // the comparison would pass without testing the reservoir.
  int reachingBack = 0, beyondOwnFrame = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = EncodeSpeech(c.speech);
    auto a = mp3::Analyze(e.mp3);
    ASSERT_TRUE(a) << a.error().Text();
    const uint64_t spf = static_cast<uint64_t>(a->samplesPerFrame), n = a->stats.frames;
    const auto frames = framesOf(e.mp3);
    ASSERT_EQ(frames.size(), n);

    // n puts silence after the last frame, 0 before the first. Neither is added to seams, so these
    // two places earn the piece's own samples no tolerance.
    std::vector<mp3::Insertion> insertions = {{n, 8}, {0, 16}};  // in any order
    std::vector<uint64_t> seams;
    if (c.inPauses) {
      for (const mp3::Pause& p : a->pauses) {
        auto k = mp3::BoundaryIn(p, a->samplesPerFrame);
        ASSERT_TRUE(k);
        seams.push_back(*k);
      }
    } else {
      // The sound between two silences has its middle halfway from the end of one to the start of
      // the next, and e.delay moves it to decoded time. For 5000 and 11400 with a delay of 1105,
      // that is 8200 + 1105 = 9305; at 1152 samples a frame the boundary is 9305 / 1152 = 8.
      for (size_t i = 1; i < e.silences.size(); ++i) {
        long middle = (e.silences[i - 1].second + e.silences[i].first) / 2 + e.delay;
        seams.push_back(static_cast<uint64_t>(middle) / spf);
      }
    }
    ASSERT_GE(seams.size(), 3u);
    for (uint64_t k : seams) {
      insertions.push_back({k, 24});
      auto [at, h] = frames[k];
      size_t back = reachesBack(std::string_view(e.mp3).substr(at, h.size), h);
      reachingBack += back > 0;
      // Counts frames whose borrowed bytes would not fit into one frame of the same size beside
      // its header and side info. An MPEG-2 mono frame of 108 bytes (24 kbit/s at 16 kHz) has 4 +
      // 9 taken, which leaves 95, so a reach of 96 counts.
      beyondOwnFrame += back + 4 +
                            (h.format.version == 1 ? (h.format.channels == 1 ? 17 : 32)
                                                   : (h.format.channels == 1 ? 9 : 17)) >
                        h.size;
    }

    std::vector<mp3::Stats> stats;
    const std::string joined = joinAll({e.mp3}, {insertions}, &stats);
    ASSERT_EQ(stats.size(), 1u);
    uint64_t inserted = 0;
    for (const auto& in : insertions) inserted += in.frames;
    EXPECT_EQ(stats[0].frames, n + inserted);
    EXPECT_EQ(stats[0].samples, (n + inserted) * spf);
    std::string streamed;
    ASSERT_TRUE(mp3::StreamJoiner([&](std::string_view b) -> Result<> {
                  streamed += b;
                  return {};
                }).Add(e.mp3, insertions));
    // Only the tail of the joined file is compared, because JoinAll puts a tag frame in front of
    // the audio.
    EXPECT_EQ(joined.substr(joined.size() - streamed.size()), streamed) << "the joiners agree";

    const Pcm before = decode(e.mp3), after = decode(joined);
    const auto ch = static_cast<uint64_t>(before.channels);
    ASSERT_EQ(before.samples.size(), n * spf * ch);
    ASSERT_EQ(after.samples.size(), (n + inserted) * spf * ch);
    // The loudest sample of the piece in the frame before frame k and in the seam after it.
    auto peakAround = [&](uint64_t k) {
      int peak = 0;
      // The subtraction stays at 0 for k = 0 instead of wrapping. With 576 samples a frame and k =
      // 5, the scan covers samples 2304 to 3967 of the channels, or less where the piece ends
      // sooner.
      for (uint64_t s = (k - std::min<uint64_t>(k, 1)) * spf * ch;
           s < std::min(n * spf, k * spf + kSeam) * ch; ++s)
        peak = std::max(peak, std::abs(static_cast<int>(before.samples[s])));
      return peak;
    };
    // How far a sample of the piece may change: not at all outside the seams; inside one, in
    // a pause, no more than twice the pause's own loudness (inside the sound, anything).
    std::vector<int> seamBound;
    // Two samples within plus or minus the peak differ by at most twice the peak. 65536 is more
    // than two 16-bit samples can ever differ by, so it sets no limit.
    for (uint64_t k : seams) seamBound.push_back(c.inPauses ? 2 * peakAround(k) : 65536);
    auto bound = [&](uint64_t pos) {
      for (size_t i = 0; i < seams.size(); ++i)
        if (pos >= seams[i] * spf && pos < seams[i] * spf + kSeam) return seamBound[i];
      return 0;
    };

    // The joiners have already been given the unsorted list. The walk below needs it in frame
    // order, because next only moves forward.
    std::sort(insertions.begin(), insertions.end(),
              [](auto& x, auto& y) { return x.beforeFrame < y.beforeFrame; });
    auto next = insertions.begin();
    uint64_t shift = 0;  // silent frames before frame j
    int worstSeam = 0;
    // j runs on to n, one past the last frame, to meet the insertion at the end; the sample
    // comparison is skipped for that value.
    for (uint64_t j = 0; j <= n; ++j) {
      for (; next != insertions.end() && next->beforeFrame == j; ++next) {
        // The silence: the tail of the frame before it (its MDCT overlap, then the
        // filterbank's 512 samples), then nothing.
        const uint64_t first = (j + shift) * spf * ch;
        // Nothing sounds before frame 0, so silence there must be zero from its first sample.
        // Elsewhere the old sound may ring on for spf + 512 samples, 1088 at 576 a frame, and
        // after that a single nonzero sample fails the test.
        const int tail = j == 0 ? 0 : c.inPauses || j == n ? 2 * peakAround(j) : 65536;
        for (uint64_t s = first; s < first + next->frames * spf * ch; ++s)
          ASSERT_LE(std::abs(after.samples[s]), s < first + (spf + 512) * ch ? tail : 0)
              << "silent frame " << (s - first) / spf / ch << " before frame " << j;
        shift += next->frames;
      }
      for (uint64_t s = 0; j < n && s < spf * ch; ++s) {
        // After 16 silent frames at the start and 24 before frame 10, shift is 40 and old frame 10
        // is compared with new frame 50.
        int diff =
            std::abs(before.samples[j * spf * ch + s] - after.samples[(j + shift) * spf * ch + s]);
        int allowed = bound(j * spf + s / ch);
        ASSERT_LE(diff, allowed) << "frame " << j << ", sample " << s;
        if (allowed > 0 && allowed < 65536) worstSeam = std::max(worstSeam, diff);
      }
    }
    RecordProperty("worstSeam: " + c.name, worstSeam);
  }
  EXPECT_GT(reachingBack, 10) << "the pieces use the bit reservoir where silence goes";
  EXPECT_GT(beyondOwnFrame, 0) << "some silence must carry more than its own frame holds";
}

uint32_t bigEndian32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) v = v << 8 | static_cast<unsigned char>(b[i]);
  return v;
}

// The pieces' pauses, each given `frames` silent frames at its frame boundary nearest the middle.
std::vector<mp3::Insertion> inPauses(const std::string& piece, uint32_t frames) {
  // A pause without a frame boundary inside is passed over here, while the test above fails on
  // one. The check at the end keeps a case from running with no silence at all.
  std::vector<mp3::Insertion> out;
  auto a = mp3::Analyze(piece);
  EXPECT_TRUE(a) << a.error().Text();
  for (const mp3::Pause& p : a->pauses)
    if (auto k = mp3::BoundaryIn(p, a->samplesPerFrame)) out.push_back({*k, frames});
  EXPECT_FALSE(out.empty());
  return out;
}

TEST(Mp3Silence, FrameCountTagAndOutsideToolsIncludeTheSilence) {
  for (const char* tool : {"/usr/bin/sox", "/usr/bin/soxi", "/usr/bin/mp3val"})
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::vector<int> pattern = {100, 400, 300, 500, 50};
  const std::string cbr = EncodeSpeech({.ms = pattern}).mp3;
  const std::string vbr = EncodeSpeech({.vbr = true, .ms = pattern}).mp3;
  const std::string low = EncodeSpeech({.kbps = 24, .ms = pattern}).mp3;
  const uint64_t cbrFrames = mp3::Read(cbr)->frames;
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::vector<mp3::Insertion>> insertions;
    std::string wantTag;
  };
  // In the first case, 10 frames after piece 0 and 12 before piece 1 meet in one stretch of 22,
  // and piece 2 gets none.
  const Case cases[] = {
      {"between CBR pieces, the whole stays CBR",
       {cbr, cbr, cbr},
       {{{cbrFrames, 10}}, {{0, 12}}, {}},
       "Info"},
      {"inside a CBR piece, larger frames carry the reservoir",
       {low, low},
       {inPauses(low, 30), {{0, 3}}},
       "Xing"},
      {"inside VBR pieces and between them",
       {vbr, vbr},
       {inPauses(vbr, 25), inPauses(vbr, 9)},
       "Xing"},
  };
  zel::test::TempDir dir("zel-mp3-silence");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<mp3::Stats> stats;
    const std::string out = joinAll(c.pieces, c.insertions, &stats);
    ASSERT_EQ(stats.size(), c.pieces.size());
    uint64_t frames = 0;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      uint64_t want = mp3::Read(c.pieces[i])->frames;
      for (const auto& in : c.insertions[i]) want += in.frames;
      EXPECT_EQ(stats[i].frames, want) << "piece " << i;
      frames += want;
    }

    // The first frame carries the tag and is not part of the frame count, so the walk starts
    // behind it and its offsets are relative to that point.
    auto h = mp3::ReadHeader(out);
    ASSERT_TRUE(h);
    const auto written = framesOf(std::string_view(out).substr(h->size));
    ASSERT_EQ(written.size(), frames);
    bool oneBitrate = std::all_of(written.begin(), written.end(), [&](const auto& f) {
      return f.second.bitrate == written.front().second.bitrate;
    });
    EXPECT_EQ(oneBitrate, c.wantTag == "Info");
    const size_t at = 4 + 9;  // MPEG-2 mono side info
    EXPECT_EQ(out.substr(at, 4), c.wantTag);
    // Behind the four letters come 4 bytes of flags, the frame count, the byte count and the
    // 100-byte seek table. The byte count includes the tag frame itself.
    EXPECT_EQ(bigEndian32(out, at + 8), frames);
    EXPECT_EQ(bigEndian32(out, at + 12), out.size());
    if (c.wantTag == "Xing") {
      std::string toc;
      // Entry k says where the frame k percent of the way through starts, in 256ths of the file.
      // With 200 frames, entry 50 stands for frame 100; if that starts at byte 30000 of 60000, the
      // entry is 128.
      for (size_t k = 0; k < 100; ++k)
        toc += static_cast<char>((h->size + written[k * frames / 100].first) * 256 / out.size());
      EXPECT_EQ(out.substr(at + 16, 100), toc);
    }

    std::filesystem::path file = dir.Path() / "joined.mp3";
    ASSERT_TRUE(zel::test::WriteFile(file, out));
    const double seconds = static_cast<double>(frames * 576) / 24000;
    auto soxi = zel::test::Run({.args = {"-D", file.string()}, .program = "/usr/bin/soxi"});
    ASSERT_EQ(soxi.status, 0) << soxi.err;
    // soxi reads a Xing frame's count; for CBR it reckons from the size, the Info frame's too.
    const double tagFrame = c.wantTag == "Info" ? 576.0 / 24000 : 0;
    EXPECT_NEAR(std::stod(soxi.out), seconds + tagFrame, 0.0005) << soxi.out;
    auto sox = zel::test::Run({.args = {file.string(), "-n", "stat"}, .program = "/usr/bin/sox"});
    std::smatch length;
    ASSERT_TRUE(
        std::regex_search(sox.err, length, std::regex(R"(Length \(seconds\):\s+([0-9.]+))")))
        << sox.err;
    EXPECT_NEAR(std::stod(length[1]), seconds, 0.0005) << sox.err;
    auto check = zel::test::Run({.args = {file.string()}, .program = "/usr/bin/mp3val"});
    EXPECT_EQ(check.status, 0) << check.err;
    // The dot does not match a line break here, so just the line about missing tags is dropped and
    // the others are still searched.
    std::string problems = std::regex_replace(check.out, std::regex(".*No supported tags.*"), "");
    EXPECT_FALSE(std::regex_search(problems, std::regex("WARNING|ERROR"))) << check.out;
  }
}

// An insertion at n is allowed, being the end of the piece, and one at n + 1 is not. Both joiners
// must refuse it in the same words.
TEST(Mp3Silence, RefusesAnInsertionBeyondThePiece) {
  const std::string piece = EncodeSpeech({.ms = {100, 300}}).mp3;
  const uint64_t n = mp3::Read(piece)->frames;
  const std::string want = "插入静音的位置超出这一段：第 " + std::to_string(n + 1) +
                           " 帧之前，这一段只有 " + std::to_string(n) + " 帧";
  int calls = 0;
  auto sink = [&](std::string_view) -> Result<> {
    ++calls;
    return {};
  };
  // The bad entry sits in the second piece, behind a valid one, so the failure must carry index 1.
  // As the sink may not be called, JoinAll has to find it before it writes piece 0.
  const std::vector<std::vector<mp3::Insertion>> insertions = {{{n, 4}}, {{2, 1}, {n + 1, 1}}};
  auto all = mp3::JoinAll(
      2, [&](size_t) -> Result<std::string> { return piece; }, sink, insertions);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Text(), want);
  const mp3::FailedPiece* failed = all.error().Find<mp3::FailedPiece>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->index, 1u);
  mp3::StreamJoiner joiner(sink);
  auto one = joiner.Add(piece, insertions[1]);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().Text(), want);
  EXPECT_EQ(calls, 0) << "nothing is written";
}

}  // namespace
