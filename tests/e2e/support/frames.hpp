// MP3 bytes the end-to-end tests serve as pieces and read back from zel's
// files: MPEG-1 layer III, 44100 Hz, mono, 32 kbit/s, 104-byte frames of
// 1152 samples whose side information is zero (silence).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace zel::test {

inline constexpr size_t kFrameBytes = 104;

// `count` frames; the last byte of each, in the part a decoder never reads
// for such a frame, is `marker`, which tells the pieces apart.
inline std::string Frames(int count, char marker = 'a') {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string frame(kFrameBytes, '\0');
    frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x10', frame[3] = '\xC0';
    frame.back() = marker;
    out += frame;
  }
  return out;
}

// The size of the ID3v2 tag `file` starts with, header included; 0 for none.
inline size_t TagSize(std::string_view file) {
  if (file.size() < 10 || !file.starts_with("ID3")) return 0;
  size_t size = 0;
  for (int i = 6; i < 10; ++i) size = size << 7 | (static_cast<unsigned char>(file[i]) & 0x7F);
  return std::min(file.size(), size + 10);
}

// The pieces' frames in `audio` (frames as Frames makes them, no tag), and
// the count of the silent ones zel put between them: a silent frame has a
// header and nothing else, where every frame of a piece ends in its marker.
inline std::pair<std::string, size_t> PiecesAndSilence(std::string_view audio) {
  std::string pieces;
  size_t silent = 0;
  for (size_t at = 0; at + kFrameBytes <= audio.size(); at += kFrameBytes) {
    std::string_view frame = audio.substr(at, kFrameBytes);
    if (frame.substr(4).find_first_not_of('\0') == std::string_view::npos)
      ++silent;
    else
      pieces += frame;
  }
  return {pieces, silent};
}

}  // namespace zel::test
