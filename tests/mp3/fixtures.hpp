// MP3 pieces for the joiner's tests, encoded by libmp3lame when a test asks for them.
#pragma once

#include <string>

namespace zel::test {

struct Tone {
  int rate = 24000;   // Hz
  int channels = 1;   // 1 or 2
  bool joint = true;  // for 2 channels: joint stereo, else plain stereo
  int ms = 400;       // length of the sound
  int kbps = 64;      // CBR bitrate (LAME leaves its tag frame out when one cannot hold it)
  bool vbr = false;   // LAME's default VBR mode
  bool tag = false;   // LAME's Xing/Info frame first
};

// LAME's MP3 of a tone that sweeps upwards with noise growing under it (so that VBR frames
// differ in bitrate), exactly as LAME writes it: no ID3 tag, and the tag frame first when asked.
std::string EncodeTone(const Tone& tone);

}  // namespace zel::test
