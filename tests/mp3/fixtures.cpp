// The tone encoder behind fixtures.hpp: LAME with its defaults but for what Tone sets.
#include "mp3/fixtures.hpp"

#include <lame/lame.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace zel::test {

// Synthesises a two-channel sweep in memory and passes it through LAME in a single encode call.
// The settings must be made before lame_init_params, which fixes them for the encoder. The flush
// then appends the frames still held back, the string shrinks to what was written, and a requested
// tag frame is copied over its start. The encoder handle is closed on every exit, including the
// throws that report a failed step. The noise starts from a constant, so equal tones feed LAME
// equal samples.
std::string EncodeTone(const Tone& tone) {
  std::unique_ptr<lame_global_flags, decltype(&lame_close)> lame(lame_init(), &lame_close);
  if (!lame) throw std::runtime_error("lame_init failed");
  lame_set_in_samplerate(lame.get(), tone.rate);
  lame_set_out_samplerate(lame.get(), tone.rate);
  lame_set_num_channels(lame.get(), tone.channels);
  lame_set_mode(lame.get(), tone.channels == 1 ? MONO : tone.joint ? JOINT_STEREO : STEREO);
  if (tone.vbr) {
    lame_set_VBR(lame.get(), vbr_default);
  } else {
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_brate(lame.get(), tone.kbps);
  }
  lame_set_bWriteVbrTag(lame.get(), tone.tag ? 1 : 0);
  lame_set_quality(lame.get(), 7);  // fast
  if (lame_init_params(lame.get()) < 0) throw std::runtime_error("lame_init_params failed");

  // Samples per channel: 24000 * 400 / 1000 = 9600. Multiplying first keeps lengths that are not
  // whole seconds.
  size_t n = static_cast<size_t>(tone.rate) * static_cast<size_t>(tone.ms) / 1000;
  std::vector<short> left(n), right(n);
  uint32_t noise = 12345;
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / static_cast<double>(n);
    // The phase is accumulated because the pitch moves from 200 to nearly 3200 Hz; sin(2πft) with
    // a changing f would sweep at the wrong rate.
    phase += 2 * std::numbers::pi * (200 + 3000 * t) / tone.rate;
    noise = noise * 1664525u + 1013904223u;
    // The upper 16 bits become a value from -0.5 to just under 0.5. With the tone's 0.6 the peak
    // stays within 12000 * 1.1 = 13200, which fits a short.
    double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * t * t;
    left[i] = static_cast<short>(12000 * (std::sin(phase) * 0.6 + hiss));
    right[i] = static_cast<short>(12000 * (std::sin(phase * 1.5) * 0.6 - hiss));
  }

  std::string mp3(n * 5 / 4 + 7200, '\0');  // LAME's documented worst case
  auto* out = reinterpret_cast<unsigned char*>(mp3.data());
  int size = static_cast<int>(mp3.size());
  int written =
      lame_encode_buffer(lame.get(), left.data(), right.data(), static_cast<int>(n), out, size);
  if (written < 0) throw std::runtime_error("lame_encode_buffer failed");
  int flushed = lame_encode_flush(lame.get(), out + written, size - written);
  if (flushed < 0) throw std::runtime_error("lame_encode_flush failed");
  mp3.resize(static_cast<size_t>(written + flushed));
  if (tone.tag) {
    // LAME leaves the first frame for the tag, which is known only now.
    size_t tagSize = lame_get_lametag_frame(lame.get(), out, mp3.size());
    if (tagSize == 0) throw std::runtime_error("lame_get_lametag_frame failed");
  }
  return mp3;
}

}  // namespace zel::test
