// Finding a piece's audio: the tags around it, then its frames, re-synchronising over garbage.
#include "mp3/scan.hpp"

#include <algorithm>

namespace zel::mp3 {

namespace {

uint32_t byteAt(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

uint32_t littleEndian32(std::string_view bytes, std::size_t i) {
  return byteAt(bytes, i) | byteAt(bytes, i + 1) << 8 | byteAt(bytes, i + 2) << 16 |
         byteAt(bytes, i + 3) << 24;
}

// The length of the ID3v2 tag at `at` (header, body and footer), or 0 when there is none.
std::size_t id3v2Length(std::string_view bytes, std::size_t at) {
  if (bytes.size() - at < 10 || bytes.substr(at, 3) != "ID3") return 0;
  if (byteAt(bytes, at + 3) == 0xFF || byteAt(bytes, at + 4) == 0xFF) return 0;
  std::size_t size = 0;
  for (std::size_t i = at + 6; i < at + 10; ++i) {
    if (byteAt(bytes, i) >= 0x80) return 0;  // not syncsafe
    size = size << 7 | byteAt(bytes, i);
  }
  // The footer flag exists from version 2.4 on; an extended header lies inside the size.
  bool footer = byteAt(bytes, at + 3) >= 4 && (byteAt(bytes, at + 5) & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

// The length of the APEv2 tag whose footer ends at `end` (header included when it has one),
// or 0 when there is none there.
std::size_t apeLength(std::string_view bytes, std::size_t begin, std::size_t end) {
  if (end - begin < 32 || bytes.substr(end - 32, 8) != "APETAGEX") return 0;
  std::size_t size = littleEndian32(bytes, end - 20);  // items and footer
  bool header = (littleEndian32(bytes, end - 12) & 0x80000000u) != 0;
  std::size_t total = size + (header ? 32 : 0);
  return size >= 32 && total <= end - begin ? total : 0;
}

// A piece's audio up to `end`: which headers start frames there.
class Scanner {
 public:
  Scanner(std::string_view bytes, std::size_t end) : bytes_(bytes), end_(end) {}

  // The header at pos when it starts a frame that ends by the end of the audio and has the
  // piece's format (once that is known).
  std::optional<Header> FrameAt(std::size_t pos) const {
    auto h = ReadHeader(bytes_.substr(pos, end_ - pos));
    if (!h || (hasFormat_ && h->format != format_) || h->size > end_ - pos) return std::nullopt;
    return h;
  }

  // Whether the frame at pos is followed by a header of its format or ends the audio.
  bool Confirmed(std::size_t pos, const Header& h) const {
    std::size_t next = pos + h.size;
    if (next == end_) return true;
    auto after = ReadHeader(bytes_.substr(next, end_ - next));
    return after && after->format == h.format;
  }

  // Whether a confirmed frame starts inside the frame at pos.
  bool ConfirmedInside(std::size_t pos, const Header& h) const {
    for (std::size_t p = pos + 1; p < pos + h.size && end_ - p >= 4; ++p)
      if (auto inner = FrameAt(p); inner && Confirmed(p, *inner)) return true;
    return false;
  }

  void SetFormat(const Format& format) {
    format_ = format;
    hasFormat_ = true;
  }
  std::size_t End() const { return end_; }

 private:
  std::string_view bytes_;
  std::size_t end_;
  // Not an optional: g++'s -Wmaybe-uninitialized sees an optional's payload as
  // unset on paths where it is checked.
  Format format_{};
  bool hasFormat_ = false;
};

// Whether what follows the last frame is the start of a frame of the format that the end of
// the audio cut short: a header whose frame is longer than what is left, or the first one
// to three bytes of a header.
bool endsInsideFrame(std::string_view rest, const Format& format) {
  if (rest.empty()) return false;
  if (rest.size() < 4) return static_cast<unsigned char>(rest[0]) == 0xFF;
  auto h = ReadHeader(rest);
  return h && h->format == format && h->size > rest.size();
}

}  // namespace

Span audioSpan(std::string_view bytes) {
  Span s{0, bytes.size()};
  while (std::size_t n = id3v2Length(bytes, s.begin)) s.begin += std::min(n, s.end - s.begin);
  if (s.end - s.begin >= 128 && bytes.substr(s.end - 128, 3) == "TAG") s.end -= 128;
  s.end -= apeLength(bytes, s.begin, s.end);
  return s;
}

Result<Stats> scanPiece(std::string_view bytes, const std::function<void(const Frame&)>& onFrame,
                        Ending* ending) {
  Span span = audioSpan(bytes);
  Scanner scanner(bytes, span.end);
  Stats stats;
  bool first = true;    // no frame taken yet
  bool synced = false;  // pos is where the frame taken last ended
  std::size_t pos = span.begin;
  std::size_t lastEnd = span.begin;  // where the frame taken last ends
  while (scanner.End() - pos >= 4) {
    auto h = scanner.FrameAt(pos);
    // In step with the frame before, an unconfirmed frame is one with junk after it, unless
    // a confirmed frame starts inside it: then it is a stray sync word at the start of junk.
    if (h && (scanner.Confirmed(pos, *h) || (synced && !scanner.ConfirmedInside(pos, *h)))) {
      if (first) {
        scanner.SetFormat(h->format);
        stats.format = h->format;
      }
      std::string_view frame = bytes.substr(pos, h->size);
      if (!first || !isTagFrame(frame, *h)) {
        onFrame(Frame{pos, *h});
        stats.frames += 1;
        stats.samples += static_cast<uint64_t>(h->samples);
        stats.bytes += h->size;
      } else if (ending != nullptr) {
        if (auto count = tagFrameCount(frame, *h)) {
          ending->tag = count->first;
          ending->tagFrames = count->second;
        }
      }
      first = false;
      synced = true;
      pos += h->size;
      lastEnd = pos;
      continue;
    }
    synced = false;
    ++pos;
  }
  if (stats.frames == 0) return Fail("没有 MPEG 音频帧");
  if (ending != nullptr)
    ending->cut = endsInsideFrame(bytes.substr(lastEnd, span.end - lastEnd), stats.format);
  return stats;
}

Result<> checkWhole(const Stats& stats, const Ending& ending) {
  if (ending.cut) return std::unexpected(Error::Of(Incomplete{}, "音频不完整：最后一帧被截断"));
  if (ending.tagFrames && *ending.tagFrames != stats.frames) {
    std::string counts = "有 " + std::to_string(stats.frames) + " 帧，开头的 " +
                         std::string(ending.tag) + " 帧记为 " + std::to_string(*ending.tagFrames) +
                         " 帧";
    if (*ending.tagFrames > stats.frames)
      return std::unexpected(Error::Of(Incomplete{}, "音频不完整：" + counts));
    return Fail("音频帧数不符：" + counts);
  }
  return {};
}

}  // namespace zel::mp3
