// Joins MP3 pieces into one MP3: each piece's tags and leading Xing/Info/VBRI frame are
// dropped, garbage between frames is skipped, silence may be written in as silent frames, and
// the audio frames are written through a sink. Decodes pieces (libmpg123) to find where their
// speech pauses.
//
// A piece is read as: any number of ID3v2 tags at the start (each with its footer when a
// version 2.4 tag has one), then audio, then an optional APEv2 tag and an optional ID3v1 tag
// at the end. Audio frames are found by their 4-byte header; after the first, only frames of
// the first one's Format count. Every frame must be confirmed before it is taken: the header
// after it is a valid one of the same Format, or it ends exactly where the audio ends. Anything
// else is garbage, skipped a byte at a time until a confirmed frame starts, so that a stray sync
// word in the garbage is not taken for a frame. One exception keeps a frame that has junk after it
// (the last frame before junk or before the end): a frame that directly follows the frame before it
// is taken unconfirmed, unless a confirmed frame starts inside it (then it is a stray sync word at
// the start of short junk). The joiners drop a frame cut short by the end of the audio (Read
// refuses such a piece). Free-format frames (bitrate index 0) are not supported.
//
// Xing, Info and VBRI frames are a Layer III convention: they are recognised, and JoinAll
// writes one, only when the audio is Layer III (LAME's only output).
//
// The library does no I/O: it gets bytes and writes through a Sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zel::mp3 {

// What pieces must share to be joined. Channels is the channel count (1 for mono, 2 for
// stereo, joint stereo and dual channel): LAME switches between stereo and joint stereo from
// frame to frame, so the exact channel mode cannot be part of it.
struct Format {
  int version = 0;     // 1, 2, or 25 for MPEG-2.5
  int layer = 0;       // 1, 2 or 3
  int sampleRate = 0;  // Hz
  int channels = 0;    // 1 or 2
  bool operator==(const Format&) const = default;
};

// "MPEG-2 Layer III 24000 Hz 单声道" (or "立体声" for two channels).
std::string Describe(const Format& format);

// One frame's 4-byte header.
struct Header {
  Format format{};
  int bitrate = 0;      // kbit/s
  int channelMode = 0;  // the 2-bit field: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  bool crc = false;     // a 16-bit CRC follows the header
  bool padding = false;
  int samples = 0;       // per channel: 384 (I), 1152 (II; III MPEG-1), 576 (III MPEG-2/2.5)
  std::size_t size = 0;  // the whole frame, header and padding included
};

// The header at the start of `bytes`, or nullopt when the first 4 bytes are not a valid one:
// no 11-bit sync, a reserved version, layer or sample rate, or bitrate index 0 (free format)
// or 15.
std::optional<Header> ReadHeader(std::string_view bytes);

struct Stats {  // what one piece (or the whole join) holds
  Format format{};
  uint64_t frames = 0;
  uint64_t samples = 0;  // per channel: frames × samples per frame
  uint64_t bytes = 0;    // audio frame bytes only
  bool operator==(const Stats&) const = default;
};

// What one whole piece holds: its audio frames' Stats, read as the joiners read them, or a
// failure when the piece is not whole. Fails with "没有 MPEG 音频帧" when it has no frame;
// "音频不完整：最后一帧被截断" when its audio ends inside a frame (what follows the last
// frame is a header of its format whose frame runs past the end, or one to three bytes
// starting with 0xFF); and, when a leading Xing or Info frame counts the frames, with
// "音频不完整：有 N 帧，开头的 Info 帧记为 M 帧" when it counts M frames, more than the N
// found (the count leaves the tag frame out, as LAME's does), or "音频帧数不符：…" when fewer
// (the tag's own name, Xing or Info, stands in the text). Junk after the last
// frame that is not the start of one, and tags, are not faults. The joiners do not make these
// checks: a caller that must not take a damaged piece reads it with Read first.
// The two "音频不完整" failures carry Incomplete: bytes cut short on their way,
// which a second download may bring whole.
struct Incomplete {};
Result<Stats> Read(std::string_view piece);

// Decoded samples: 16-bit PCM, the two channels interleaved when there are two.
using PcmSink = std::function<void(std::span<const int16_t> samples, int channels)>;

// Decodes the audio frames the joiners take from the piece (tags and tag frames left out)
// with libmpg123, one frame at a time, and calls sink with each frame's samples in order.
// There is no gapless trimming: every frame gives exactly its samples per frame (a frame the
// decoder cannot use gives silence), so the piece decodes to Stats::samples per channel and
// sample n of frame k is sample k × samples per frame + n, the timeline the joiners keep.
Result<Stats> Decode(std::string_view piece, const PcmSink& sink);

// A stretch of a piece, in samples per channel from the start of its first audio frame.
struct Pause {
  uint64_t start = 0, end = 0;  // [start, end)
  bool operator==(const Pause&) const = default;
};

// How Analyze tells speech from silence.
struct PauseRules {
  int windowMs = 10;          // the envelope's window
  double belowSpeechDb = 35;  // silent: this far below the speech level, or quieter
  double floorDb = -70;       // silent whatever the speech level (dB below full scale)
  int minPauseMs = 70;        // the shortest silence between speech that is a pause
};

// Where a piece's speech pauses.
struct Analysis {
  Stats stats{};  // as Read gives them
  int samplesPerFrame = 0;
  double speechDb = 0;        // the speech level (dBFS); -infinity when the piece is silent
  uint64_t leading = 0;       // silence before the first speech (all the samples if silent)
  uint64_t trailing = 0;      // silence after the last speech (0 if silent)
  std::vector<Pause> pauses;  // between speech, in order
};

// Decodes the piece (as Decode) and finds its pauses, reading it as Read does and failing
// where Read fails. The rules, with W = sampleRate × windowMs / 1000 samples:
// - The envelope: the mean square of the samples of both channels in windows of W samples
//   from the piece's first sample (the last window may be shorter), as dB below full scale
//   (32768), computed frame by frame as the piece decodes; only the envelope is kept.
// - The speech level: the 95th percentile (nearest rank) of the windows above floorDb.
// - A window is silent when it is below speech level − belowSpeechDb or below floorDb.
// - leading: up to the first window that is not silent; trailing: from the end of the last
//   one. A pause: a run of silent windows between them lasting at least minPauseMs
//   (rounded to whole windows), from its first window's start to its last window's end.
// Boundaries are multiples of W, so they are known to within one window.
Result<Analysis> Analyze(std::string_view piece, const PauseRules& rules = {});

// The frame boundary (a frame index k, the boundary at sample k × samplesPerFrame) inside
// the pause that is nearest its middle, or nullopt when no boundary lies in [start, end).
std::optional<uint64_t> BoundaryIn(const Pause& pause, int samplesPerFrame);

using Sink = std::function<Result<>(std::string_view)>;

// Silence a joiner writes into a piece: `frames` silent frames before the piece's frame
// `beforeFrame` (0 to its frame count; the count itself is after its last frame).
//
// A silent frame has the format, channel mode and bitrate of the frame it goes before (the
// last frame, at the end), no CRC and no padding, and a zeroed body: no bit allocation, which
// every layer decodes as silence. In Layer III (side info all zero, main_data_begin 0) the
// last silent frame of a run inside the piece carries, at the end of its payload, the
// main_data_begin bytes the frame after it reaches back for (up to 511, or 255 for MPEG-2
// and 2.5), and takes the lowest bitrate whose payload holds them when its own does not. So
// the decoder finds the same bit reservoir, and decoding the result gives the piece's own
// samples outside the inserted stretch, but for the MDCT overlap and synthesis filterbank
// state across the seam: the first granule (576 samples) of the frame after the silence and
// 512 samples after it, and the silence's first frame and 512 samples after it, which hold the
// tail of the frame before. A caller keeps the seam inaudible by inserting at a frame boundary
// inside a pause (BoundaryIn): there the change is no more than the pause's own loudness.
// Elsewhere libmpg123 gives the piece's samples exactly when the silence is a multiple of 8
// frames (MPEG-2 and 2.5) or 4 (MPEG-1), which keeps its filterbank ring where it was, and
// within one least significant bit otherwise.
struct Insertion {
  uint64_t beforeFrame = 0;
  uint32_t frames = 0;
  bool operator==(const Insertion&) const = default;
};

// Joins pieces that arrive one at a time, in order, straight to the sink, with no Xing frame
// (the total is not known in advance).
class StreamJoiner {
 public:
  explicit StreamJoiner(Sink sink);

  // Reads the piece, checks its Format against the first piece's, then writes its audio
  // frames, each contiguous run of frames in one sink call (and each run of silent frames of
  // the insertions, in any order, in one), and returns the Stats of what it wrote for the
  // piece, silent frames included. Fails with "没有 MPEG 音频帧", "音频格式不同：<this
  // piece>，前面是 <the first>" or "插入静音的位置超出这一段：第 K 帧之前，这一段只有 N 帧"
  // before writing anything, or with the sink's error as it is. Total counts the pieces
  // added in full.
  Result<Stats> Add(std::string_view piece, std::span<const Insertion> insertions = {});
  const Stats& Total() const { return total_; }

 private:
  Sink sink_;
  Stats total_{};
};

// The payload of a JoinAll error that one piece caused (Error::Find<FailedPiece>).
struct FailedPiece {
  std::size_t index;
};

// Joins pieces that are all at hand, `piece(i)` giving piece i's bytes, into the sink: first
// one new Xing (VBR: frames differ in bitrate) or Info (CBR) frame for the whole, then every
// piece's audio frames, with the silent frames of insertions[i] (as StreamJoiner::Add; a
// piece past the end of insertions gets none). Returns the Stats of what was written for each
// piece, in order, silent frames included: piece i starts at the sum of the samples before it.
//
// Each piece is read two or three times (summary, VBR seek table, writing) and only one is
// held at a time. The leading frame is a silent Layer III frame of the common format with
// zeroed side info, holding the frame count (audio frames, not itself), the byte count (all
// bytes written, itself included) and, for VBR, the 100-entry seek table. Its bitrate: for
// CBR (every frame written, silent ones included, at one bitrate) that one, so that the
// whole stays CBR, unless the tag does not fit in a frame of
// that rate; for VBR, and in that case, the lowest bitrate whose frame holds the tag. Audio of
// Layer I or II gets no leading frame.
//
// On failure the text names no piece. When a piece failed (its bytes could not be read, hold
// no frame, differ in format, changed between reads, or its insertions lie beyond its frames)
// the error carries a FailedPiece with its index; when the sink failed, or the whole outgrows
// the tag's 32-bit byte count ("合并后的音频超过 4 GiB"), it carries none. A piece's read error
// and the sink's come back with their text as it is, and the read error stays reachable as the
// cause. No piece at all writes nothing.
Result<std::vector<Stats>> JoinAll(size_t count,
                                   const std::function<Result<std::string>(size_t)>& piece,
                                   const Sink& sink,
                                   std::span<const std::vector<Insertion>> insertions = {});

}  // namespace zel::mp3
