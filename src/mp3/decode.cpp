// Decoding frames to 16-bit PCM with libmpg123's feed API, on bytes in memory.
#include "mp3/decode.hpp"

#include <mpg123.h>

#include <optional>

#include "mp3/scan.hpp"

namespace zel::mp3 {

struct FrameDecoder::Handle {
  mpg123_handle* mh = nullptr;
  ~Handle() {
    if (mh != nullptr) mpg123_delete(mh);
  }
};

namespace {

Error mpg123Error(std::string_view what, int code) {
  return Error("解码器出错：" + std::string(what) + "：" + mpg123_plain_strerror(code));
}

}  // namespace

Result<FrameDecoder> FrameDecoder::Open(const Format& format) {
  auto handle = std::make_shared<Handle>();
  int err = MPG123_OK;
  handle->mh = mpg123_new(nullptr, &err);
  if (handle->mh == nullptr) return std::unexpected(mpg123Error("mpg123_new", err));
  mpg123_handle* mh = handle->mh;
  // Whole frames are fed, tag frames already left out: no read-ahead, no Info frame parsing,
  // no gapless trimming, no resampling.
  long flags = MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME |
               MPG123_IGNORE_STREAMLENGTH | MPG123_NO_FRANKENSTEIN;
  if ((err = mpg123_param2(mh, MPG123_FLAGS, flags, 0)) != MPG123_OK ||
      (err = mpg123_format_none(mh)) != MPG123_OK ||
      (err =
           mpg123_format(mh, format.sampleRate, format.channels == 1 ? MPG123_MONO : MPG123_STEREO,
                         MPG123_ENC_SIGNED_16)) != MPG123_OK)
    return std::unexpected(mpg123Error("mpg123_format", err));
  if ((err = mpg123_open_feed(mh)) != MPG123_OK)
    return std::unexpected(mpg123Error("mpg123_open_feed", err));
  return FrameDecoder(std::move(handle));
}

Result<> FrameDecoder::Decode(std::string_view frame, const Header& header, const PcmSink& sink) {
  mpg123_handle* mh = handle_->mh;
  const int channels = header.format.channels;
  const std::size_t want = static_cast<std::size_t>(header.samples) * channels;
  if (int err = mpg123_feed(mh, reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
      err != MPG123_OK)
    return std::unexpected(mpg123Error("mpg123_feed", err));
  for (;;) {
    off_t num = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    int rc = mpg123_decode_frame(mh, &num, &audio, &bytes);
    if (rc == MPG123_NEW_FORMAT) continue;
    if (rc != MPG123_OK) break;  // more input wanted, or a frame it could not decode
    const auto* pcm = reinterpret_cast<const int16_t*>(audio);
    const std::size_t count = bytes / sizeof(int16_t);
    if (pending_.empty() && count == want) {  // the usual case: one frame in, one out
      sink(std::span<const int16_t>(pcm, count), channels);
      return {};
    }
    pending_.insert(pending_.end(), pcm, pcm + count);
  }
  // One frame's samples go out for each frame fed: silence when the decoder gave fewer.
  if (pending_.size() < want) pending_.resize(want, 0);
  sink(std::span<const int16_t>(pending_.data(), want), channels);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(want));
  return {};
}

Result<Stats> decodePiece(std::string_view piece, const PcmSink& sink, Ending* ending,
                          const std::function<void(const Header&)>& first) {
  std::optional<FrameDecoder> decoder;
  Result<> failed;
  auto decodeFrame = [&](const Frame& f) {
    if (!failed) return;
    if (!decoder) {
      auto opened = FrameDecoder::Open(f.header.format);
      if (!opened) {
        failed = std::unexpected(opened.error());
        return;
      }
      decoder.emplace(std::move(*opened));
      if (first) first(f.header);
    }
    failed = decoder->Decode(piece.substr(f.offset, f.header.size), f.header, sink);
  };
  ZEL_TRY_ASSIGN(Stats stats, scanPiece(piece, decodeFrame, ending));
  ZEL_TRY(std::move(failed));
  return stats;
}

Result<Stats> Decode(std::string_view piece, const PcmSink& sink) {
  return decodePiece(piece, sink);
}

}  // namespace zel::mp3
