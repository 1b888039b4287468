// The Xing/Info/VBRI frame: a Layer III frame of silence whose body, after the side info,
// describes the stream (frame and byte counts, a seek table) instead of holding audio.
#include "mp3/scan.hpp"

namespace zel::mp3 {

namespace {

constexpr std::size_t kVbriOffset = 36;  // always: header and 32 bytes
constexpr uint32_t kHasFrames = 1, kHasBytes = 2, kHasToc = 4;

void putBigEndian32(std::string& out, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

// Where a Xing or Info tag starts in the frame, or npos. With a CRC the tag follows it; some
// writers leave the CRC's two bytes out of the count.
std::size_t xingOffset(std::string_view frame, const Header& header) {
  std::size_t at = 4 + sideInfoSize(header.format);
  for (std::size_t off : {at, at + (header.crc ? 2 : 0)}) {
    std::string_view tag = frame.size() >= off + 4 ? frame.substr(off, 4) : "";
    if (tag == "Xing" || tag == "Info") return off;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t sideInfoSize(const Format& format) {
  if (format.version == 1) return format.channels == 1 ? 17 : 32;
  return format.channels == 1 ? 9 : 17;
}

std::size_t mainDataBegin(std::string_view frame, const Header& header) {
  std::size_t at = 4 + (header.crc ? 2 : 0);
  auto b = [&](std::size_t i) {
    return static_cast<std::size_t>(static_cast<unsigned char>(frame[i]));
  };
  return header.format.version == 1 ? (b(at) << 1 | b(at + 1) >> 7) : b(at);
}

std::optional<std::pair<std::string_view, uint32_t>> tagFrameCount(std::string_view frame,
                                                                   const Header& header) {
  if (header.format.layer != 3) return std::nullopt;
  std::size_t at = xingOffset(frame, header);
  if (at == std::string_view::npos || frame.size() < at + 12) return std::nullopt;
  if ((bigEndian32(frame, at + 4) & kHasFrames) == 0) return std::nullopt;
  return std::pair{frame.substr(at, 4), bigEndian32(frame, at + 8)};
}

bool isTagFrame(std::string_view frame, const Header& header) {
  if (header.format.layer != 3) return false;
  if (xingOffset(frame, header) != std::string_view::npos) return true;
  return frame.size() >= kVbriOffset + 4 && frame.substr(kVbriOffset, 4) == "VBRI";
}

std::optional<TagFrame> TagFrame::For(const Header& first, int bitrate) {
  if (first.format.layer != 3) return std::nullopt;
  TagFrame t;
  t.vbr_ = bitrate == 0;
  std::size_t needed = 4 + sideInfoSize(first.format) + 16 + (t.vbr_ ? 100 : 0);

  // Version and layer III without CRC; sample rate and bitrate indexes are tried below, and
  // ReadHeader tells what each gives.
  int versionBits = first.format.version == 1 ? 3 : first.format.version == 2 ? 2 : 0;
  t.head_ = {static_cast<char>(0xFF), static_cast<char>(0xE0 | versionBits << 3 | 2 | 1), 0,
             static_cast<char>(first.channelMode << 6)};
  auto headerWith = [&](int rateIndex, int bitrateIndex) {
    t.head_[2] = static_cast<char>(bitrateIndex << 4 | rateIndex << 2);
    return ReadHeader(std::string_view(t.head_.data(), t.head_.size()));
  };
  int rateIndex = 0;
  while (rateIndex < 3 && headerWith(rateIndex, 1)->format.sampleRate != first.format.sampleRate)
    ++rateIndex;
  if (rateIndex == 3) return std::nullopt;

  int chosen = 0;
  for (int i = 1; i < 15 && chosen == 0 && !t.vbr_; ++i)
    if (auto h = headerWith(rateIndex, i); h->bitrate == bitrate && h->size >= needed) chosen = i;
  for (int i = 1; i < 15 && chosen == 0; ++i)
    if (headerWith(rateIndex, i)->size >= needed) chosen = i;
  if (chosen == 0) return std::nullopt;
  t.header_ = *headerWith(rateIndex, chosen);
  return t;
}

std::string TagFrame::Bytes(uint32_t frames, uint32_t bytes,
                            const std::array<uint8_t, 100>& toc) const {
  std::string out(header_.size, '\0');  // zeroed side info: no audio data, silence
  out.replace(0, 4, head_.data(), head_.size());
  std::size_t at = 4 + sideInfoSize(header_.format);
  out.replace(at, 4, vbr_ ? "Xing" : "Info");
  putBigEndian32(out, at + 4, kHasFrames | kHasBytes | (vbr_ ? kHasToc : 0));
  putBigEndian32(out, at + 8, frames);
  putBigEndian32(out, at + 12, bytes);
  if (vbr_) out.replace(at + 16, toc.size(), reinterpret_cast<const char*>(toc.data()), toc.size());
  return out;
}

}  // namespace zel::mp3
