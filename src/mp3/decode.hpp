// Inside zel_mp3: one piece's frames decoded by libmpg123, one frame at a time.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mp3/mp3.hpp"

namespace zel::mp3 {

// A libmpg123 feed decoder for frames of one format, given whole frames in stream order (the
// bit reservoir reaches back into the frames fed before). No gapless trimming: every frame
// gives exactly its samples per channel, so sample n of frame k is sample k × samples per
// frame + n of the piece.
class FrameDecoder {
 public:
  static Result<FrameDecoder> Open(const Format& format);

  // Decodes one frame into its samples per channel, interleaved when there are two channels.
  // A frame libmpg123 cannot decode (its reservoir is missing, its data is broken) gives
  // silence, so that the samples after it stay in place.
  Result<> Decode(std::string_view frame, const Header& header, const PcmSink& sink);

 private:
  struct Handle;
  explicit FrameDecoder(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<Handle> handle_;
  std::vector<int16_t> pending_;  // what libmpg123 gave beyond the frame fed last
};

struct Ending;

// Every audio frame of the piece decoded into `sink`, in order, as scanPiece finds them (and
// fills *ending); `first` sees the first frame's header before any sample goes out, so that a
// caller can size what it keeps by the piece's format. The Stats are scanPiece's.
Result<Stats> decodePiece(std::string_view piece, const PcmSink& sink, Ending* ending = nullptr,
                          const std::function<void(const Header&)>& first = nullptr);

}  // namespace zel::mp3
