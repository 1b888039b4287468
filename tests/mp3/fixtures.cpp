// The encoders behind fixtures.hpp: LAME with its defaults but for what Tone and Speech set.
#include "mp3/fixtures.hpp"

#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace zel::test {

namespace {

// The callers fill this by position, so the order of the members matters. joint counts only with
// two channels, and kbps only when vbr is off.
struct Settings {
  int rate = 24000, channels = 1;
  bool joint = true;
  int kbps = 64;
  bool vbr = false, tag = false;
};

using Lame = std::unique_ptr<lame_global_flags, decltype(&lame_close)>;

// Every setting has to be made before lame_init_params, which works out the encoder's state from
// them. The smart pointer closes the encoder if a step throws.
Lame open(const Settings& s) {
  Lame lame(lame_init(), &lame_close);
  if (!lame) throw std::runtime_error("lame_init failed");
  lame_set_in_samplerate(lame.get(), s.rate);
  // The same rate in and out keeps LAME from resampling, so sample positions in the input still
  // hold for the encoded audio.
  lame_set_out_samplerate(lame.get(), s.rate);
  lame_set_num_channels(lame.get(), s.channels);
  lame_set_mode(lame.get(), s.channels == 1 ? MONO : s.joint ? JOINT_STEREO : STEREO);
  if (s.vbr) {
    lame_set_VBR(lame.get(), vbr_default);
  } else {
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_brate(lame.get(), s.kbps);
  }
  // LAME writes this tag frame unless told not to, so it is switched off explicitly.
  lame_set_bWriteVbrTag(lame.get(), s.tag ? 1 : 0);
  lame_set_quality(lame.get(), 7);  // fast
  if (lame_init_params(lame.get()) < 0) throw std::runtime_error("lame_init_params failed");
  return lame;
}

// left and right must be equally long, since the count is taken from left alone. The buffer is
// sized once for the whole input: 24000 samples give 30000 + 7200 = 37200 bytes. The flush writes
// behind the bytes already encoded.
std::string encode(lame_global_flags* lame, bool tag, std::vector<short>& left,
                   std::vector<short>& right) {
  size_t n = left.size();
  std::string mp3(n * 5 / 4 + 7200, '\0');  // LAME's documented worst case
  auto* out = reinterpret_cast<unsigned char*>(mp3.data());
  int size = static_cast<int>(mp3.size());
  int written = lame_encode_buffer(lame, left.data(), right.data(), static_cast<int>(n), out, size);
  if (written < 0) throw std::runtime_error("lame_encode_buffer failed");
  int flushed = lame_encode_flush(lame, out + written, size - written);
  if (flushed < 0) throw std::runtime_error("lame_encode_flush failed");
  mp3.resize(static_cast<size_t>(written + flushed));
  if (tag) {
    // LAME leaves the first frame for the tag, which is known only now.
    size_t tagSize = lame_get_lametag_frame(lame, out, mp3.size());
    if (tagSize == 0) throw std::runtime_error("lame_get_lametag_frame failed");
  }
  return mp3;
}

}  // namespace

std::string EncodeTone(const Tone& tone) {
  Lame lame = open({tone.rate, tone.channels, tone.joint, tone.kbps, tone.vbr, tone.tag});
  // Samples per channel, rounded down: 500 ms at 24000 Hz is 12000.
  size_t n = static_cast<size_t>(tone.rate) * static_cast<size_t>(tone.ms) / 1000;
  std::vector<short> left(n), right(n);
  // A fixed seed and wrapping 32-bit arithmetic give the same noise on each run.
  uint32_t noise = 12345;
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / static_cast<double>(n);
    // The pitch climbs from 200 towards 3200 Hz. Adding up the phase step by step keeps the wave
    // free of jumps while its frequency changes.
    phase += 2 * std::numbers::pi * (200 + 3000 * t) / tone.rate;
    noise = noise * 1664525u + 1013904223u;
    double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * t * t;
    // The peak stays below 12000 * (0.6 + 0.5) = 13200, well inside a short. The right channel has
    // another pitch and inverted hiss, so the two channels differ.
    left[i] = static_cast<short>(12000 * (std::sin(phase) * 0.6 + hiss));
    right[i] = static_cast<short>(12000 * (std::sin(phase * 1.5) * 0.6 - hiss));
  }
  return encode(lame.get(), tone.tag, left, right);
}

Encoded EncodeSpeech(const Speech& speech) {
  Lame lame = open({speech.rate, speech.channels, true, speech.kbps, speech.vbr, false});
  Encoded e;
  long total = 0;
  // Each piece is rounded down on its own, exactly as in the loop below, so the writes end at the
  // last sample. At 22050 Hz two pieces of 33 ms are 727 samples each, 1454 together, while 66 ms
  // at once would be 1455.
  for (int ms : speech.ms) total += static_cast<long>(speech.rate) * ms / 1000;
  std::vector<short> left(static_cast<size_t>(total)), right(static_cast<size_t>(total));
  const double rate = speech.rate, ramp = 0.010 * rate;
  uint32_t noise = 4711;
  long at = 0;
  double phase = 0;
  for (size_t s = 0; s < speech.ms.size(); ++s) {
    long n = static_cast<long>(speech.rate) * speech.ms[s] / 1000;
    bool sound = s % 2 == 1;
    // Even pieces are the silences, kept as half-open ranges of input samples.
    if (!sound) e.silences.emplace_back(at, at + n);
    for (long i = 0; i < n; ++i, ++at) {
      double v = 0;
      if (sound) {
        double t = static_cast<double>(i) / rate;
        double pitch =
            140 * (1 + 0.15 * std::sin(2 * std::numbers::pi * 3 * t + static_cast<double>(s)));
        phase += 2 * std::numbers::pi * pitch / rate;
        for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
        // Fades each sound in and out over 10 ms to avoid clicks: at 24000 Hz the ramp is 240
        // samples, so sample 120 has half its level.
        double edge =
            std::min({1.0, static_cast<double>(i) / ramp, static_cast<double>(n - i) / ramp});
        v *= speech.level / 2 * edge * (0.7 + 0.3 * std::sin(2 * std::numbers::pi * 4 * t));
      }
      noise = noise * 1664525u + 1013904223u;
      // The noise is added to the silent pieces too, so they are digital zero only when
      // speech.noise is 0.
      v += speech.noise * (static_cast<double>(noise >> 16) / 32768.0 - 1);
      short pcm = static_cast<short>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
      left[static_cast<size_t>(at)] = pcm;
      right[static_cast<size_t>(at)] = static_cast<short>(-pcm / 2);
    }
  }
  e.samples = total;
  e.mp3 = encode(lame.get(), false, left, right);
  // Decoded audio lags the input by the encoder's delay plus the decoder's usual 529 samples, so
  // this is the shift between the silences above and their place in decoder output.
  e.delay = lame_get_encoder_delay(lame.get()) + 529;
  return e;
}

}  // namespace zel::test
