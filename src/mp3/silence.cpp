// Silence written as MPEG frames of a piece's own format: a header and a zeroed body, which
// every layer decodes as silence (no bit allocation in Layer I and II; in Layer III side info
// all zero: part2_3_length 0, main_data_begin 0). A Layer III frame may take up to 511 bytes
// (255 for MPEG-2 and 2.5) of its main data from the frames before it, so the last silent
// frame before a frame of the piece carries, at the end of its payload, the bytes that frame
// reaches back for: its decoder finds the same bit reservoir as in the piece.
#include "mp3/silence.hpp"

#include <algorithm>

namespace zel::mp3 {

namespace {

// A silent frame's header on the model of `base`: no CRC, no padding, the bitrate index given.
std::array<char, 4> silentHead(std::string_view base, int bitrateIndex) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(base[i]); };
  return {static_cast<char>(0xFF), static_cast<char>(b(1) | 1),
          static_cast<char>(bitrateIndex << 4 | (b(2) & 0x0D)), static_cast<char>(b(3))};
}

int bitrateIndexOf(std::string_view frame) { return static_cast<unsigned char>(frame[2]) >> 4; }

std::size_t payloadOf(const Header& h) {
  std::size_t at = mainDataOffset(h);
  return h.size > at ? h.size - at : 0;
}

}  // namespace

Result<Layout> Layout::Of(std::string_view piece, std::span<const Insertion> insertions) {
  Layout l;
  l.piece_ = piece;
  std::vector<Insertion> sorted(insertions.begin(), insertions.end());
  std::sort(sorted.begin(), sorted.end(), [](const Insertion& a, const Insertion& b) {
    return a.beforeFrame != b.beforeFrame ? a.beforeFrame < b.beforeFrame : a.frames < b.frames;
  });
  auto next = sorted.begin();
  std::vector<Frame> recent;  // the frames before this one, oldest first
  Frame lastFrame;
  auto onFrame = [&](const Frame& f) {
    uint64_t j = l.frames_++;
    bool split = false;
    for (; next != sorted.end() && next->beforeFrame == j; ++next) {
      if (next->frames == 0) continue;
      l.runs_.push_back(plan(piece, *next, f, recent, false));
      split = true;
    }
    if (split || l.stretches_.empty() ||
        l.stretches_.back().offset + l.stretches_.back().size != f.offset)
      l.stretches_.push_back({f.offset, 0, j});
    l.stretches_.back().size += f.header.size;
    // Only the frames whose main data the next frame may reach back for (511 bytes at most).
    recent.push_back(f);
    std::size_t held = 0;
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
      if (held >= 511) {
        recent.erase(recent.begin(), it.base());
        break;
      }
      held += it->header.size - std::min(it->header.size, mainDataOffset(it->header));
    }
    lastFrame = f;
  };
  ZEL_TRY_ASSIGN(Stats stats, scanPiece(piece, onFrame));
  for (; next != sorted.end(); ++next) {
    if (next->beforeFrame > stats.frames)
      return Fail("插入静音的位置超出这一段：第 " + std::to_string(next->beforeFrame) +
                  " 帧之前，这一段只有 " + std::to_string(stats.frames) + " 帧");
    if (next->frames > 0) l.runs_.push_back(plan(piece, *next, lastFrame, recent, true));
  }
  l.written_ = stats;
  for (const Run& run : l.runs_) {
    l.written_.frames += run.count;
    l.written_.samples +=
        static_cast<uint64_t>(run.count) * static_cast<uint64_t>(run.normal.samples);
    l.written_.bytes += (run.count - 1) * run.normal.size + run.last.size;
  }
  return l;
}

Layout::Run Layout::plan(std::string_view piece, const Insertion& insertion, const Frame& model,
                         const std::vector<Frame>& recent, bool atEnd) {
  Run run;
  run.before = insertion.beforeFrame;
  run.count = insertion.frames;
  std::string_view base = piece.substr(model.offset, model.header.size);
  run.normalHead = silentHead(base, bitrateIndexOf(base));
  run.normal = *ReadHeader(std::string_view(run.normalHead.data(), 4));
  run.lastHead = run.normalHead;
  run.last = run.normal;
  if (model.header.format.layer != 3 || run.before == 0 || atEnd) return run;

  // The main data bytes the frame reaches back for: the end of the frames' main data before it.
  std::size_t need = mainDataBegin(base, model.header);
  run.carried.assign(need, '\0');
  std::size_t filled = 0;
  for (auto it = recent.rbegin(); it != recent.rend() && filled < need; ++it) {
    std::size_t at = std::min(it->header.size, mainDataOffset(it->header));
    std::string_view data = piece.substr(it->offset + at, it->header.size - at);
    std::size_t take = std::min(data.size(), need - filled);
    run.carried.replace(need - filled - take, take, data.substr(data.size() - take));
    filled += take;
  }
  // The lowest bitrate whose payload holds them when the frame's own does not.
  for (int index = 1; payloadOf(run.last) < need && index < 15; ++index) {
    run.lastHead = silentHead(base, index);
    run.last = *ReadHeader(std::string_view(run.lastHead.data(), 4));
  }
  return run;
}

std::string Layout::bytesOf(const Run& run) {
  std::string out;
  out.reserve((run.count - 1) * run.normal.size + run.last.size);
  for (uint32_t i = 0; i + 1 < run.count; ++i) {
    out.append(run.normalHead.data(), 4);
    out.append(run.normal.size - 4, '\0');
  }
  out.append(run.lastHead.data(), 4);
  out.append(run.last.size - 4 - run.carried.size(), '\0');
  out += run.carried;
  return out;
}

void Layout::EachHeader(const std::function<void(const Header&)>& onHeader) const {
  auto next = runs_.begin();
  auto silenceBefore = [&](uint64_t j) {
    for (; next != runs_.end() && next->before == j; ++next) {
      for (uint32_t i = 0; i + 1 < next->count; ++i) onHeader(next->normal);
      onHeader(next->last);
    }
  };
  uint64_t j = 0;
  (void)scanPiece(piece_, [&](const Frame& f) {
    silenceBefore(j++);
    onHeader(f.header);
  });
  silenceBefore(j);
}

Result<> Layout::Write(const Sink& sink) const {
  auto next = runs_.begin();
  auto silenceBefore = [&](uint64_t j) -> Result<> {
    for (; next != runs_.end() && next->before == j; ++next) ZEL_TRY(sink(bytesOf(*next)));
    return {};
  };
  for (const Stretch& s : stretches_) {
    ZEL_TRY(silenceBefore(s.firstFrame));
    ZEL_TRY(sink(piece_.substr(s.offset, s.size)));
  }
  return silenceBefore(frames_);
}

}  // namespace zel::mp3
