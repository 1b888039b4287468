// The two joiners: one piece at a time to a stream, and all pieces at hand behind a new
// Xing/Info frame.
#include <cstdint>
#include <utility>

#include "mp3/scan.hpp"
#include "mp3/silence.hpp"

namespace zel::mp3 {

namespace {

Error formatMismatch(const Format& got, const Format& want) {
  return Error("音频格式不同：" + Describe(got) + "，前面是 " + Describe(want));
}

void add(Stats& total, const Stats& piece) {
  if (total.frames == 0) total.format = piece.format;
  total.frames += piece.frames;
  total.samples += piece.samples;
  total.bytes += piece.bytes;
}

// JoinAll's passes over the pieces, with what the first one learns for the others.
class AllJoiner {
 public:
  AllJoiner(const std::function<Result<std::string>(size_t)>& piece, const Sink& sink,
            std::span<const std::vector<Insertion>> insertions)
      : piece_(piece), sink_(sink), insertions_(insertions) {}

  // Reads every piece once: the Stats, the first frame's header, whether the bitrate varies.
  Result<> Summarise(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      auto bytes = piece_(i);
      if (!bytes) return failAt(i, bytes.error());
      auto layout = Layout::Of(*bytes, insertionsOf(i));
      if (!layout) return failAt(i, layout.error());
      const Stats& stats = layout->Written();
      if (i > 0 && stats.format != total_.format)
        return failAt(i, formatMismatch(stats.format, total_.format));
      layout->EachHeader([&](const Header& h) {
        if (bitrate_ < 0) first_ = h;
        bitrate_ = bitrate_ < 0 || bitrate_ == h.bitrate ? h.bitrate : 0;
      });
      pieces_.push_back(stats);
      add(total_, stats);
    }
    return {};
  }

  // Writes the Xing/Info frame (Layer III only), then every piece's frames.
  Result<std::vector<Stats>> Write() {
    auto tag = TagFrame::For(first_, bitrate_);
    if (tag) {
      uint64_t bytes = tag->Size() + total_.bytes;
      if (bytes > UINT32_MAX || total_.frames > UINT32_MAX) return Fail("合并后的音频超过 4 GiB");
      std::array<uint8_t, 100> toc{};
      if (tag->VBR()) ZEL_TRY(seekTable(tag->Size(), bytes, toc));
      std::string frame =
          tag->Bytes(static_cast<uint32_t>(total_.frames), static_cast<uint32_t>(bytes), toc);
      ZEL_TRY(sink_(frame));
    }
    for (size_t i = 0; i < pieces_.size(); ++i) {
      ZEL_TRY_ASSIGN(auto layout, reread(i));
      ZEL_TRY(layout.Write(sink_));
    }
    return std::move(pieces_);
  }

 private:
  std::span<const Insertion> insertionsOf(size_t i) const {
    return i < insertions_.size() ? std::span<const Insertion>(insertions_[i])
                                  : std::span<const Insertion>();
  }

  // Piece i laid out again, with the bytes it is laid out on kept in held_.
  Result<Layout> reread(size_t i) {
    auto bytes = piece_(i);
    if (!bytes) return failAt(i, bytes.error());
    held_ = std::move(*bytes);
    auto layout = Layout::Of(held_, insertionsOf(i));
    if (!layout) return failAt(i, layout.error());
    if (layout->Written() != pieces_[i]) return failAt(i, changed());
    return layout;
  }

  // Entry k: where the frame k% of the way through the frames starts, in 256ths of all the
  // bytes counted from the start of the tag frame.
  Result<> seekTable(uint64_t tagSize, uint64_t allBytes, std::array<uint8_t, 100>& toc) {
    uint64_t index = 0, pos = tagSize;
    size_t k = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      ZEL_TRY_ASSIGN(auto layout, reread(i));
      layout.EachHeader([&](const Header& h) {
        for (; k < toc.size() && k * total_.frames / 100 == index; ++k)
          toc[k] = static_cast<uint8_t>(pos * 256 / allBytes);
        index += 1;
        pos += h.size;
      });
    }
    return {};
  }

  static Error changed() { return Error("音频在两次读取之间变了"); }

  // Piece i's failure, told apart from the sink's by its payload.
  static std::unexpected<Error> failAt(size_t i, Error e) {
    return std::unexpected(Error::Of(FailedPiece{i}, std::move(e)));
  }

  const std::function<Result<std::string>(size_t)>& piece_;
  const Sink& sink_;
  std::span<const std::vector<Insertion>> insertions_;
  std::string held_;  // the piece being written or read for the seek table
  std::vector<Stats> pieces_;
  Stats total_{};
  Header first_{};
  int bitrate_ = -1;  // kbit/s of every frame so far; 0 once it varies, -1 before the first
};

}  // namespace

Result<Stats> Read(std::string_view piece) {
  Ending ending;
  auto noFrame = [](const Frame&) {};
  ZEL_TRY_ASSIGN(Stats stats, scanPiece(piece, noFrame, &ending));
  ZEL_TRY(checkWhole(stats, ending));
  return stats;
}

StreamJoiner::StreamJoiner(Sink sink) : sink_(std::move(sink)) {}

Result<Stats> StreamJoiner::Add(std::string_view piece, std::span<const Insertion> insertions) {
  ZEL_TRY_ASSIGN(auto layout, Layout::Of(piece, insertions));
  const Stats& stats = layout.Written();
  if (total_.frames > 0 && stats.format != total_.format)
    return std::unexpected(formatMismatch(stats.format, total_.format));
  ZEL_TRY(layout.Write(sink_));
  add(total_, stats);
  return stats;
}

Result<std::vector<Stats>> JoinAll(size_t count,
                                   const std::function<Result<std::string>(size_t)>& piece,
                                   const Sink& sink,
                                   std::span<const std::vector<Insertion>> insertions) {
  AllJoiner joiner(piece, sink, insertions);
  ZEL_TRY(joiner.Summarise(count));
  if (count == 0) return std::vector<Stats>{};
  return joiner.Write();
}

}  // namespace zel::mp3
