// The pause finder, on speech-like pieces LAME encodes for the test: where their silent
// stretches come out once decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mp3/fixtures.hpp"
#include "mp3/mp3.hpp"

namespace mp3 = zel::mp3;
using zel::test::EncodeSpeech;
using zel::test::Speech;

namespace {

// How far a found edge may lie from the source's: the buzz's 10 ms ramps and the 10 ms windows.
constexpr double kSlackMs = 15;

TEST(Mp3Analyze, FindsThePausesBetweenSpeech) {
  // The even entries are silences and the odd ones sounds. The inner silences are 300, 50 and 90
  // ms, so two pauses are expected and the 50 ms one is passed over.
  const std::vector<int> pattern = {200, 500, 300, 400, 50, 600, 90, 300, 250};
  struct Case {
    std::string name;
    Speech speech;
    bool silencesAreSilent = true;  // false: the noise under them is too loud to be silence
  };
  const Case cases[] = {
      {"CBR mono 24 kHz", {.ms = pattern}},
      {"VBR mono 24 kHz", {.vbr = true, .ms = pattern}},
      {"MPEG-1 joint stereo 44.1 kHz", {.rate = 44100, .channels = 2, .kbps = 96, .ms = pattern}},
      {"MPEG-2 16 kHz, long and short pauses",
       {.rate = 16000, .kbps = 32, .ms = {100, 300, 1200, 300, 95, 300, 40, 200, 0}}},
      {"quiet speech", {.ms = pattern, .level = 0.02}},
      {"noise 45 dB below the speech", {.ms = pattern, .noise = 0.3 * std::pow(10, -45.0 / 20)}},
      {"noise 25 dB below the speech",
       {.ms = pattern, .noise = 0.3 * std::pow(10, -25.0 / 20)},
       false},
      {"speech from the first sample to the last", {.ms = {0, 1500}}},
      {"one short word in long silence", {.ms = {1500, 250, 1500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = EncodeSpeech(c.speech);
    auto a = mp3::Analyze(e.mp3);
    ASSERT_TRUE(a) << a.error().Text();
    auto read = mp3::Read(e.mp3);
    ASSERT_TRUE(read);
    EXPECT_EQ(a->stats, *read);
    EXPECT_EQ(a->samplesPerFrame, c.speech.rate >= 32000 ? 1152 : 576);
    // The bound lies 12 dB below the buzz's peak. A level of 0.3 is about -10.5 dB, so speech has
    // to come out above -22.5 dB.
    EXPECT_GT(a->speechDb, 20 * std::log10(c.speech.level) - 12);

    const double ms = c.speech.rate / 1000.0;
    auto toMs = [&](auto samples) { return static_cast<double>(samples) / ms; };
    // Decoded audio runs behind the source by the encoder's and decoder's delay, so each expected
    // edge is shifted by it before comparing.
    auto decodedMs = [&](long source) { return toMs(source + e.delay); };
    // Every silence between sounds is a pause when it is clearly longer than 70 ms, and none
    // that is clearly shorter; the first and last silences are the leading and trailing ones.
    std::vector<std::pair<double, double>> want;
    // Starting at 1 and stopping before the last entry leaves out the outer silences. When the
    // noise is too loud for silence, the loop does not run and no pause is expected.
    for (size_t i = 1; c.silencesAreSilent && i + 1 < e.silences.size(); ++i) {
      auto [s, t] = e.silences[i];
      if (toMs(t - s) > 80) want.emplace_back(decodedMs(s), decodedMs(t));
    }
    ASSERT_EQ(a->pauses.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("pause " + std::to_string(i));
      EXPECT_NEAR(toMs(a->pauses[i].start), want[i].first, kSlackMs);
      EXPECT_NEAR(toMs(a->pauses[i].end), want[i].second, kSlackMs);
    }
    // Under loud noise everything counts as sound from source sample 0, and only the delay remains
    // as leading silence.
    long speechStart = c.silencesAreSilent ? e.silences.front().second : 0;
    // An odd number of stretches ends in silence: nine lengths hold five silences, and 10 > 9. For
    // {0, 1500} it is 2 > 2, which is false, so the sound lasts until the final sample.
    long speechEnd = c.silencesAreSilent && e.silences.size() * 2 > c.speech.ms.size()
                         ? e.silences.back().first
                         : e.samples;
    EXPECT_NEAR(toMs(a->leading), decodedMs(speechStart), kSlackMs);
    EXPECT_NEAR(toMs(a->stats.samples - a->trailing), decodedMs(speechEnd), kSlackMs);
  }
}

TEST(Mp3Analyze, TheShortestPauseIsTheCallersToSet) {
  // Silences of 30, 55 and 120 ms between sounds.
  const auto e = EncodeSpeech({.ms = {200, 300, 30, 300, 55, 300, 120, 300, 200}});
  struct Case {
    int minPauseMs;
    size_t pauses;
  };
  // A limit of 70 keeps the 120 ms silence only, 40 adds the one of 55 ms, and 20 takes in all
  // three.
  for (const Case& c : {Case{70, 1}, Case{40, 2}, Case{20, 3}}) {
    SCOPED_TRACE(c.minPauseMs);
    auto a = mp3::Analyze(e.mp3, {.minPauseMs = c.minPauseMs});
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(a->pauses.size(), c.pauses);
  }
}

TEST(Mp3Analyze, ASilentPieceIsAllLeadingSilence) {
  const auto e = EncodeSpeech({.ms = {1000}});
  auto a = mp3::Analyze(e.mp3);
  ASSERT_TRUE(a) << a.error().Text();
  // Digital silence has no level to take a logarithm of, so the result is minus infinity and not a
  // very low number.
  EXPECT_TRUE(std::isinf(a->speechDb) && a->speechDb < 0) << a->speechDb;
  // The whole length goes to the leading side and none to the trailing one, so that the silence is
  // not counted twice.
  EXPECT_EQ(a->leading, a->stats.samples);
  EXPECT_EQ(a->trailing, 0u);
  EXPECT_TRUE(a->pauses.empty());
}

TEST(Mp3Analyze, RefusesWhatReadRefuses) {
  const auto e = EncodeSpeech({.ms = {100, 400}});
  // An empty piece has no frame at all, and one that lacks its last five bytes ends inside a
  // frame.
  for (const std::string& piece : {std::string(), e.mp3.substr(0, e.mp3.size() - 5)}) {
    auto a = mp3::Analyze(piece);
    auto read = mp3::Read(piece);
    ASSERT_FALSE(a);
    ASSERT_FALSE(read);
    EXPECT_EQ(a.error().Text(), read.error().Text());
  }
}

TEST(Mp3Analyze, DecodesEveryFrameToItsSamples) {
  const auto e = EncodeSpeech({.rate = 44100, .channels = 2, .kbps = 96, .ms = {100, 700}});
  uint64_t got = 0;
  int channels = 0;
  double peak = 0;
  auto stats = mp3::Decode(e.mp3, [&](std::span<const int16_t> pcm, int ch) {
    channels = ch;
    // The samples of both channels are interleaved, so dividing by the channel count gives the
    // length per channel, which is what the stats count.
    got += pcm.size() / static_cast<size_t>(ch);
    for (int16_t v : pcm) peak = std::max(peak, std::abs(v) / 32768.0);
  });
  ASSERT_TRUE(stats) << stats.error().Text();
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(got, stats->samples);
  EXPECT_EQ(stats->samples, stats->frames * 1152);
  EXPECT_NEAR(peak, 0.3, 0.1) << "the buzz's level comes out";
}

TEST(Mp3BoundaryIn, TheFrameBoundaryNearestThePausesMiddle) {
  struct Case {
    std::string name;
    mp3::Pause pause;
    std::optional<uint64_t> want;
  };
  // The result is the number of frames before the boundary: 1152 / 576 = 2. In the first case 1152
  // is 268 samples from the middle and 1728 is 308, so 2 wins. A pause includes its start but not
  // its end, which decides the cases where a boundary falls on an edge.
  const Case cases[] = {
      {"two inside, the lower nearer", {1100, 1740}, 2},  // middle 1420: 1152 and 1728
      {"two inside, the upper nearer", {1000, 2000}, 3},  // middle 1500
      {"one boundary inside", {1100, 1200}, 2},
      {"the boundary at the start counts", {1152, 1160}, 2},
      {"the boundary at the end does not", {1000, 1152}, std::nullopt},
      {"none inside", {1, 575}, std::nullopt},
      {"empty", {1152, 1152}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mp3::BoundaryIn(c.pause, 576), c.want);
  }
}

}  // namespace
