// Inside zel_mp3: finding a piece's audio frames, and the Xing/Info/VBRI frame that may lead
// them or that JoinAll writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "mp3/mp3.hpp"

namespace zel::mp3 {

// Where a piece's audio lies in its bytes: after the ID3v2 tags at the start, before the
// APEv2 and ID3v1 tags at the end.
struct Span {
  std::size_t begin = 0, end = 0;
};
Span audioSpan(std::string_view bytes);

struct Frame {
  std::size_t offset = 0;  // in the piece's bytes
  Header header{};
};

// How a piece's audio ends, for Read's checks of a whole piece.
struct Ending {
  bool cut = false;  // the audio ends inside a frame of the piece's format
  // The leading Xing or Info frame's name and frame count, when it has one.
  std::string_view tag;
  std::optional<uint32_t> tagFrames;
};

// Calls onFrame with each audio frame of the piece in order (tags, a leading Xing/Info/VBRI
// frame and garbage left out, as mp3.hpp describes) and returns their Stats; fails with
// "没有 MPEG 音频帧" when there is none. Fills *ending when given.
Result<Stats> scanPiece(std::string_view bytes, const std::function<void(const Frame&)>& onFrame,
                        Ending* ending = nullptr);

// Read's checks that a scanned piece is whole, with its failures (mp3.hpp).
Result<> checkWhole(const Stats& stats, const Ending& ending);

// Whether a Layer III frame carries a Xing, Info or VBRI tag.
bool isTagFrame(std::string_view frame, const Header& header);

// The name ("Xing" or "Info") and frame count of a Xing/Info tag in the frame, when it has
// one with the frame count present.
std::optional<std::pair<std::string_view, uint32_t>> tagFrameCount(std::string_view frame,
                                                                   const Header& header);

// Bytes of Layer III side info after the header (and its CRC).
std::size_t sideInfoSize(const Format& format);

// A Layer III frame's main_data_begin: how many bytes of its main data lie in the frames
// before it. The frame must hold its header, CRC and side info.
std::size_t mainDataBegin(std::string_view frame, const Header& header);

// Where a Layer III frame's main data region starts (after header, CRC and side info).
inline std::size_t mainDataOffset(const Header& header) {
  return 4 + (header.crc ? 2 : 0) + sideInfoSize(header.format);
}

// The silent Layer III frame JoinAll puts first, holding a Xing (VBR) or Info (CBR) tag.
class TagFrame {
 public:
  // The frame for audio whose first frame is `first`; `bitrate` is the audio's one bitrate
  // when it is CBR, 0 when VBR. nullopt for Layer I and II.
  static std::optional<TagFrame> For(const Header& first, int bitrate);

  std::size_t Size() const { return header_.size; }
  bool VBR() const { return vbr_; }

  // The frame's bytes. toc: the seek table, used only for VBR.
  std::string Bytes(uint32_t frames, uint32_t bytes, const std::array<uint8_t, 100>& toc) const;

 private:
  std::array<char, 4> head_{};  // the frame header's bytes
  Header header_{};
  bool vbr_ = false;
};

}  // namespace zel::mp3
