// Inside zel_mp3: a piece laid out as the joiners write it, its own frames with runs of silent
// frames inserted among them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mp3/mp3.hpp"
#include "mp3/scan.hpp"

namespace zel::mp3 {

class Layout {
 public:
  // The piece's frames (as scanPiece finds them) and the silent frames of the insertions,
  // which may come in any order. Fails as scanPiece does, or when an insertion lies beyond
  // the piece's last frame.
  static Result<Layout> Of(std::string_view piece, std::span<const Insertion> insertions);

  // What is written: the piece's frames and the silent ones.
  const Stats& Written() const { return written_; }

  // The header of every frame written, in order.
  void EachHeader(const std::function<void(const Header&)>& onHeader) const;

  // Writes the frames: each contiguous stretch of the piece's frames in one sink call, each
  // run of silent frames in one.
  Result<> Write(const Sink& sink) const;

 private:
  // Silent frames before frame `before`: count − 1 of `normal`, then one of `last`, whose
  // payload ends with `carried`.
  struct Run {
    uint64_t before = 0;
    uint32_t count = 0;
    Header normal{}, last{};
    std::array<char, 4> normalHead{}, lastHead{};
    std::string carried;
  };
  // Contiguous frames of the piece, broken where silence goes.
  struct Stretch {
    std::size_t offset = 0, size = 0;
    uint64_t firstFrame = 0;
  };
  // The run for an insertion before `model` (the last frame, at the end); `recent` are the
  // frames before it, the nearest last, as many as hold the most a frame may reach back for.
  static Run plan(std::string_view piece, const Insertion& insertion, const Frame& model,
                  const std::vector<Frame>& recent, bool atEnd);
  static std::string bytesOf(const Run& run);

  std::string_view piece_;
  std::vector<Stretch> stretches_;
  std::vector<Run> runs_;  // in frame order
  uint64_t frames_ = 0;    // the piece's own
  Stats written_{};
};

}  // namespace zel::mp3
