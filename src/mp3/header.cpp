// The MPEG audio frame header: its fields, the bitrate and sample-rate tables, and the frame
// length they give.
#include <array>

#include "mp3/mp3.hpp"

namespace zel::mp3 {

namespace {

// kbit/s by [MPEG-1?][layer - 1][index]; index 0 (free format) and 15 are invalid.
constexpr std::array<std::array<std::array<int, 15>, 3>, 2> kBitrates{{
    {{// MPEG-2 and 2.5
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}},
    {{// MPEG-1
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}},
}};

// MPEG-1's rates; MPEG-2 halves them and MPEG-2.5 quarters them.
constexpr std::array<int, 3> kSampleRates{44100, 48000, 32000};

}  // namespace

std::string Describe(const Format& format) {
  std::string version = format.version == 25 ? "2.5" : std::to_string(format.version);
  std::string layer = format.layer == 1 ? "I" : format.layer == 2 ? "II" : "III";
  return "MPEG-" + version + " Layer " + layer + " " + std::to_string(format.sampleRate) + " Hz " +
         (format.channels == 1 ? "单声道" : "立体声");
}

std::optional<Header> ReadHeader(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return std::nullopt;
  unsigned versionBits = (b(1) >> 3) & 3, layerBits = (b(1) >> 1) & 3;
  unsigned bitrateIndex = b(2) >> 4, rateIndex = (b(2) >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
      rateIndex == 3)
    return std::nullopt;

  Header h;
  h.format.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  h.format.layer = static_cast<int>(4 - layerBits);
  h.format.sampleRate = kSampleRates[rateIndex] >> (versionBits == 3   ? 0
                                                    : versionBits == 2 ? 1
                                                                       : 2);
  h.channelMode = static_cast<int>(b(3) >> 6);
  h.format.channels = h.channelMode == 3 ? 1 : 2;
  h.bitrate = kBitrates[h.format.version == 1][h.format.layer - 1][bitrateIndex];
  h.crc = (b(1) & 1) == 0;
  h.padding = (b(2) & 2) != 0;
  h.samples = h.format.layer == 1 ? 384 : h.format.layer == 3 && h.format.version != 1 ? 576 : 1152;

  // samples/8 bytes per bit/s of bitrate per sample of rate; layer I counts in 4-byte slots.
  size_t slot = h.format.layer == 1 ? 4 : 1;
  size_t perSlot = static_cast<size_t>(h.samples) / 8 / slot;
  h.size =
      (perSlot * static_cast<size_t>(h.bitrate) * 1000 / static_cast<size_t>(h.format.sampleRate) +
       (h.padding ? 1 : 0)) *
      slot;
  return h;
}

}  // namespace zel::mp3
