// MP3 pieces for the joiner's and the pause finder's tests, encoded by libmp3lame when a test
// asks for them.
#pragma once

#include <string>
#include <utility>
#include <vector>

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

// Speech-like sound: stretches of a voiced buzz (a 140 Hz fundamental and its harmonics,
// its pitch and loudness wandering like a syllable's, 10 ms ramps at each end) and of silence.
struct Speech {
  int rate = 24000;
  int channels = 1;
  int kbps = 48;        // CBR bitrate; low enough that LAME uses the bit reservoir
  bool vbr = false;     // LAME's default VBR mode instead
  std::vector<int> ms;  // lengths of the stretches, alternately silence and sound, silence first
  double level = 0.3;   // the buzz's peak, of full scale
  double noise = 0;     // white noise under everything, of full scale (0: digital silence)
};

struct Encoded {
  std::string mp3;  // as LAME writes it, without a tag frame
  // Samples from a source sample to the same sample decoded without gapless trimming:
  // LAME's encoder delay and the 529 samples of the decoder's synthesis filterbank.
  int delay = 0;
  // [start, end) of each silent stretch, in source samples.
  std::vector<std::pair<long, long>> silences;
  long samples = 0;  // source samples per channel
};
Encoded EncodeSpeech(const Speech& speech);

}  // namespace zel::test
