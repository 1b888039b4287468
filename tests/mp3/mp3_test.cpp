// The MP3 joiner: frame headers, the tags and tag frames it drops, garbage it skips, formats
// it refuses, and the Xing/Info frame JoinAll puts first, on pieces LAME encodes for the test.
#include "mp3/mp3.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/support/run.hpp"
#include "mp3/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace mp3 = zel::mp3;
using zel::Error;
using zel::Result;
using namespace std::string_literals;
using zel::test::EncodeTone;
using zel::test::Tone;

namespace {

// What a sink was given, and in how many calls.
struct Written {
  std::string bytes;
  int calls = 0;
  // The returned sink holds a pointer to this object, so the object must stay in place and outlive
  // the joiner that writes through it.
  mp3::Sink Sink() {
    return [this](std::string_view b) -> Result<> {
      bytes += b;
      ++calls;
      return {};
    };
  }
};

// The frames of an MP3 that is frames only, from its first byte to its last.
std::vector<std::string> framesOf(std::string_view audio) {
  std::vector<std::string> frames;
  // Each pass cuts one frame off the front, using the size its header gives. A bad header or a
  // frame running past the end fails the test and leaves the loop, because without a size there is
  // nothing to advance by. The caller still gets the frames found so far.
  while (!audio.empty()) {
    auto h = mp3::ReadHeader(audio);
    if (!h || h->size > audio.size()) {
      ADD_FAILURE() << "no frame at " << frames.size();
      break;
    }
    frames.emplace_back(audio.substr(0, h->size));
    audio.remove_prefix(h->size);
  }
  return frames;
}

// Whether two byte strings are equal, told by their sizes and first difference, not dumped.
testing::AssertionResult sameBytes(std::string_view got, std::string_view want) {
  if (got == want) return testing::AssertionSuccess();
  // When one string is a prefix of the other, the scan stops at the shorter one's length, and that
  // is the offset reported.
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure()
         << got.size() << " bytes, want " << want.size() << "; they differ from byte " << at;
}

std::string join(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

Result<std::vector<mp3::Stats>> joinAll(const std::vector<std::string>& pieces, Written& out) {
  // The callback hands out a copy of the piece each time it is asked, so JoinAll may read the same
  // index more than once. An index past the end throws from at() instead of reading out of bounds.
  return mp3::JoinAll(
      pieces.size(), [&](size_t i) -> Result<std::string> { return pieces.at(i); }, out.Sink());
}

// The index JoinAll's error names in its payload, if any.
std::optional<size_t> failedPiece(const Error& e) {
  const mp3::FailedPiece* failed = e.Find<mp3::FailedPiece>();
  if (failed == nullptr) return std::nullopt;
  return failed->index;
}

// --- tags --------------------------------------------------------------------

std::string syncsafe(size_t n) {
  // Seven bits go into each byte and the top bit stays clear, so a size can never look like a sync
  // word. For example, 257 becomes 00 00 02 01, since 2 * 128 + 1 = 257.
  return {static_cast<char>(n >> 21 & 0x7F), static_cast<char>(n >> 14 & 0x7F),
          static_cast<char>(n >> 7 & 0x7F), static_cast<char>(n & 0x7F)};
}

std::string bigEndian(size_t n, int width) {
  std::string s;
  // The highest byte comes first, and the cast keeps the low eight bits of each shift: 79 in three
  // bytes is 00 00 4F.
  for (int i = width - 1; i >= 0; --i) s += static_cast<char>(n >> (8 * i));
  return s;
}

std::string littleEndian32(uint32_t n) {
  return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
          static_cast<char>(n >> 24)};
}

// Three silent frames of the tones' default format (MPEG-2 Layer III 24 kHz mono, 8 kbit/s,
// 24 bytes each) hidden in each tag: read as audio, they would join the output.
const std::string kBait = [] {
  std::string frame = std::string("\xFF\xF3\x14\xC0", 4) + std::string(20, '\0');
  return frame + frame + frame;
}();

// An ID3v2 tag of the given version with one frame holding a title and the bait; flag 0x10
// adds the 2.4 footer, flag 0x40 a 2.3 extended header and padding.
std::string id3v2(int version, uint8_t flags) {
  // The explicit length of 7 keeps the leading zero, the text encoding byte; as a plain C string
  // this literal would be empty. With the 72 bytes of bait the data is 79 bytes long.
  std::string data = std::string("\0title\0", 7) + kBait;
  std::string body;
  // The frame header differs by version: 2.2 has a three-letter name and a three-byte size without
  // flags, 2.3 a plain four-byte size and two flag bytes, and 2.4 the same layout with a syncsafe
  // size.
  if (version == 2) body = "TT2" + bigEndian(data.size(), 3) + data;
  if (version == 3) body = "TIT2" + bigEndian(data.size(), 4) + std::string(2, '\0') + data;
  if (version == 4) body = "TIT2" + syncsafe(data.size()) + std::string(2, '\0') + data;
  // The extended header's size field says 6 because it does not count its own four bytes. Two flag
  // bytes and the padding size of 16 make up those 6, and the 16 zeros of padding close the body.
  if (flags & 0x40)
    body = bigEndian(6, 4) + std::string(2, '\0') + bigEndian(16, 4) + body + std::string(16, '\0');
  // The size in the ten-byte header covers the body alone. A 2.3 tag without the extended header
  // has a body of 10 + 79 = 89 bytes and so takes 99 bytes in all.
  std::string head = std::string("ID3") + static_cast<char>(version) + '\0' +
                     static_cast<char>(flags) + syncsafe(body.size());
  std::string tag = head + body;
  // The footer repeats the header under the name 3DI and is not counted in the size. A reader that
  // skips only header and body would stop ten bytes short of the tag's end.
  if (flags & 0x10) tag += "3DI" + head.substr(3);
  return tag;
}

std::string id3v1() {
  std::string tag = "TAG" + kBait;
  // An ID3v1 tag is always 128 bytes and is found by its distance from the end of the file, so it
  // has to be the last thing in a piece. The name and bait take 75 bytes and zeros fill the rest.
  tag.resize(128, '\0');
  return tag;
}

// An APEv2 tag with one item holding the bait, with or without its header.
std::string apev2(bool withHeader) {
  // An item is its value's size, its flags, a key ended by a zero byte, and the value: 4 + 4 + 6 +
  // 72 = 86 bytes here.
  std::string item = littleEndian32(static_cast<uint32_t>(kBait.size())) + littleEndian32(0) +
                     std::string("Title\0", 6) + kBait;
  auto block = [&](uint32_t flags) {
    // Header and footer share this 32-byte layout. The size field counts the items and the footer
    // but not the header, so it reads 86 + 32 = 118 in both forms, although the tag with a header
    // takes 150 bytes.
    return "APETAGEX" + littleEndian32(2000) +
           littleEndian32(static_cast<uint32_t>(item.size() + 32)) + littleEndian32(1) +
           littleEndian32(flags) + std::string(8, '\0');
  };
  // Bit 31 says that the tag has a header, and bit 29 marks the block that is the header. The
  // footer therefore carries bit 31 alone, and it is how a reader coming from the end learns of 32
  // more bytes in front.
  uint32_t hasHeader = withHeader ? 0x80000000u : 0;
  return (withHeader ? block(hasHeader | 0x20000000u) : "") + item + block(hasHeader);
}

// --- the tests ---------------------------------------------------------------

TEST(Mp3Header, FieldsAndFrameLength) {
  struct Case {
    std::string name, bytes;
    mp3::Format format;
    int bitrate, samples;
    size_t size;
    bool crc = false;
  };
  const Case cases[] = {
      {"MPEG-1 III", "\xFF\xFB\x90\x64"s, {1, 3, 44100, 2}, 128, 1152, 417},
      {"MPEG-1 III padded", "\xFF\xFB\x92\x64"s, {1, 3, 44100, 2}, 128, 1152, 418},
      {"MPEG-1 III with CRC", "\xFF\xFA\x90\x64"s, {1, 3, 44100, 2}, 128, 1152, 417, true},
      {"MPEG-2 III mono", "\xFF\xF3\x64\xC4"s, {2, 3, 24000, 1}, 48, 576, 144},
      {"MPEG-2.5 III", "\xFF\xE3\x18\xC4"s, {25, 3, 8000, 1}, 8, 576, 72},
      {"MPEG-1 I padded", "\xFF\xFF\x12\x00"s, {1, 1, 44100, 2}, 32, 384, 36},
      {"MPEG-2 I", "\xFF\xF7\xE0\x80"s, {2, 1, 22050, 2}, 256, 384, 556},
      {"MPEG-1 II", "\xFF\xFD\xA4\x40"s, {1, 2, 48000, 2}, 192, 1152, 576},
      {"MPEG-2 II", "\xFF\xF5\xE8\xC0"s, {2, 2, 16000, 1}, 160, 1152, 1440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = mp3::ReadHeader(c.bytes);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->format, c.format);
    EXPECT_EQ(h->bitrate, c.bitrate);
    EXPECT_EQ(h->samples, c.samples);
    EXPECT_EQ(h->size, c.size);
    EXPECT_EQ(h->crc, c.crc);
  }

  // Each entry breaks one field of an otherwise valid header. In the short sync, for instance,
  // 0xDB starts with the bits 110, so only ten of the eleven sync bits are set. The last entry has
  // three bytes where a header needs four.
  const std::pair<std::string, std::string> invalid[] = {
      {"no sync", "\xFE\xFB\x90\x64"s},          {"short sync", "\xFF\xDB\x90\x64"s},
      {"reserved version", "\xFF\xEB\x90\x64"s}, {"reserved layer", "\xFF\xF9\x90\x64"s},
      {"free format", "\xFF\xFB\x00\x64"s},      {"bitrate 15", "\xFF\xFB\xF0\x64"s},
      {"reserved rate", "\xFF\xFB\x9C\x64"s},    {"cut short", "\xFF\xFB\x90"s},
  };
  for (const auto& [name, bytes] : invalid) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(mp3::ReadHeader(bytes));
  }
}

TEST(Mp3Join, DropsEveryKindOfTag) {
  const std::string audio = EncodeTone({});
  struct Case {
    std::string name, before, after;
  };
  const Case cases[] = {
      {"ID3v2.2", id3v2(2, 0), ""},
      {"ID3v2.3 with an extended header", id3v2(3, 0x40), ""},
      {"ID3v2.4 with a footer, then ID3v2.3", id3v2(4, 0x10) + id3v2(3, 0), ""},
      {"ID3v1", "", id3v1()},
      {"APEv2 without a header", "", apev2(false)},
      {"APEv2 with a header", "", apev2(true)},
      {"APEv2 then ID3v1", "", apev2(true) + id3v1()},
      {"all at once", id3v2(4, 0x10) + id3v2(3, 0x40) + id3v2(2, 0), apev2(false) + id3v1()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written out;
    mp3::StreamJoiner joiner(out.Sink());
    auto stats = joiner.Add(c.before + audio + c.after);
    ASSERT_TRUE(stats) << stats.error().Text();
    // If a tag were searched for frames instead of being skipped whole, its bait would turn up
    // here as extra bytes.
    EXPECT_TRUE(sameBytes(out.bytes, audio));
    // Once the tags are gone the frames lie in one unbroken run, which reaches the sink in a
    // single call.
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(stats->frames, framesOf(audio).size());
    EXPECT_EQ(stats->bytes, audio.size());
    EXPECT_EQ(mp3::Read(c.before + audio + c.after), *stats);  // reads as the joiner does
  }
}

TEST(Mp3Join, DropsALeadingTagFrame) {
  const std::string cbr = EncodeTone({}), vbr = EncodeTone({.vbr = true});
  // A VBRI frame: the first frame's header, zeros, and "VBRI" 32 bytes after the header.
  std::string vbri = framesOf(cbr).front();
  // The four header bytes stay, so the frame keeps its format and length and can be told from
  // audio only by the marker inside it.
  std::fill(vbri.begin() + 4, vbri.end(), '\0');
  // Offset 36 is the 4 header bytes plus the 32 that follow them, whatever the side information's
  // length is.
  vbri.replace(36, 4, "VBRI");
  struct Case {
    std::string name, piece, want;
  };
  const Case cases[] = {
      {"LAME's Info", EncodeTone({.tag = true}), cbr},
      {"LAME's Xing", EncodeTone({.vbr = true, .tag = true}), vbr},
      {"VBRI", vbri + cbr, cbr},
      {"after an ID3v2 tag", id3v2(3, 0) + EncodeTone({.tag = true}), cbr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // LAME writes the same audio behind its tag frame as without it.
    ASSERT_TRUE(sameBytes(c.piece.substr(c.piece.size() - c.want.size()), c.want));
    Written out;
    auto stats = mp3::StreamJoiner(out.Sink()).Add(c.piece);
    ASSERT_TRUE(stats) << stats.error().Text();
    EXPECT_TRUE(sameBytes(out.bytes, c.want));
    // The dropped tag frame is left out of the count as well as out of the bytes.
    EXPECT_EQ(stats->frames, framesOf(c.want).size());
  }
}

TEST(Mp3Join, SkipsGarbageBetweenFrames) {
  const std::vector<std::string> f = framesOf(EncodeTone({}));
  // The cases cut at frames 3, 5 and 6, so there must be this many for the iterators to stay in
  // range and for several frames to follow each cut.
  ASSERT_GT(f.size(), 8u);
  const std::string all = join(f);
  const std::string head(f.begin()->data(), 4);  // a header of the tones' own format
  // The junk is 300 bytes long, more than one 192-byte frame. A false header at offset 10 thus
  // points to offset 202, which is still junk and cannot confirm it.
  const std::string junk = "junk " + std::string(295, 'j');
  // A header of the tones' format whose frame (192 bytes) ends inside the junk.
  const std::string syncInJunk = junk.substr(0, 10) + head + junk.substr(14);
  // One at the start of junk shorter than its frame, so that a frame starts inside it.
  const std::string syncFirst = head + junk.substr(0, 40);
  // Two frames of another format that confirm each other (MPEG-1 32 kbit/s, 104 bytes).
  const std::string otherFormat = std::string("\xFF\xFB\x10\xC4", 4) + std::string(100, 'x') +
                                  std::string("\xFF\xFB\x10\xC4", 4) + std::string(100, 'x');
  // Puts the garbage in front of frame number at, counted from 0, and leaves every frame whole.
  auto cut = [&](size_t at, const std::string& garbage) {
    return join({f.begin(), f.begin() + at}) + garbage + join({f.begin() + at, f.end()});
  };
  struct Case {
    std::string name, piece, want;
    int calls;
  };
  // The number of calls is the number of unbroken runs of frames. Garbage between frames splits
  // the audio in two, while garbage before the first or after the last frame splits nothing. A
  // last frame that lacks even one byte is left out entirely.
  const Case cases[] = {
      {"junk between frames", cut(3, junk), all, 2},
      {"a sync word inside the junk", cut(3, syncInJunk), all, 2},
      {"a sync word where the next frame should start", cut(3, syncFirst), all, 2},
      {"frames of another format inside the junk", cut(5, junk + otherFormat), all, 2},
      {"junk in two places", cut(6, junk).insert(0, syncInJunk), all, 2},
      {"junk after the last frame", all + junk, all, 1},
      {"a frame cut short at the end", all + f[1].substr(0, 60), all, 1},
      {"one byte missing from the last frame", all.substr(0, all.size() - 1),
       join({f.begin(), f.end() - 1}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written out;
    auto stats = mp3::StreamJoiner(out.Sink()).Add(c.piece);
    ASSERT_TRUE(stats) << stats.error().Text();
    EXPECT_TRUE(sameBytes(out.bytes, c.want));
    EXPECT_EQ(out.calls, c.calls);
    EXPECT_EQ(stats->bytes, c.want.size());
  }
}

TEST(Mp3Join, RefusesAPieceOfAnotherFormat) {
  struct Case {
    std::string name;
    Tone second;
    std::string want;
  };
  // The version case also changes rate and channels, because 44100 Hz exists only in MPEG-1 and
  // the tones' default of 24000 Hz only in MPEG-2.
  const Case cases[] = {
      {"sample rate",
       {.rate = 22050},
       "音频格式不同：MPEG-2 Layer III 22050 Hz 单声道，前面是 MPEG-2 Layer III 24000 Hz 单声道"},
      {"channels",
       {.channels = 2},
       "音频格式不同：MPEG-2 Layer III 24000 Hz 立体声，前面是 MPEG-2 Layer III 24000 Hz 单声道"},
      {"version",
       {.rate = 44100, .channels = 2, .kbps = 128},
       "音频格式不同：MPEG-1 Layer III 44100 Hz 立体声，前面是 MPEG-2 Layer III 24000 Hz 单声道"},
  };
  const std::string first = EncodeTone({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string second = EncodeTone(c.second);

    Written streamed;
    mp3::StreamJoiner joiner(streamed.Sink());
    auto one = joiner.Add(first);
    ASSERT_TRUE(one);
    auto r = joiner.Add(second);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_TRUE(sameBytes(streamed.bytes, first)) << "nothing of the refused piece is written";
    // A refused piece must not leave its frames in the running total, which still equals the first
    // piece's own stats.
    EXPECT_EQ(joiner.Total(), *one);

    Written all;
    auto joined = joinAll({first, first, second, first}, all);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().Text(), c.want);
    // Piece numbers count from 0, so the third piece is 2.
    EXPECT_EQ(failedPiece(joined.error()), std::optional<size_t>(2));
    // Unlike the streaming joiner, which has written the first piece by the time it meets the
    // second, JoinAll finds the mismatch before its first write, so a refused join leaves no
    // partial output.
    EXPECT_EQ(all.calls, 0);
  }
}

TEST(Mp3Join, StereoAndJointStereoJoin) {
  Written out;
  mp3::StreamJoiner joiner(out.Sink());
  ASSERT_TRUE(joiner.Add(EncodeTone({.channels = 2, .joint = true})));
  auto plain = joiner.Add(EncodeTone({.channels = 2, .joint = false}));
  ASSERT_TRUE(plain) << plain.error().Text();
  // The format holds the number of channels and not the channel mode. Both kinds of stereo
  // therefore give the same format and may follow each other.
  EXPECT_EQ(joiner.Total().format, (mp3::Format{2, 3, 24000, 2}));
}

TEST(Mp3Join, FailsNamingThePiece) {
  const std::string good = EncodeTone({});
  struct Case {
    std::string name, bad, want;
  };
  // Each of these is empty once tags, tag frames and incomplete frames are taken away. The last
  // one has a complete header, but that header asks for 192 bytes and only 100 are there.
  const Case cases[] = {
      {"empty", "", "没有 MPEG 音频帧"},
      {"junk", std::string(3000, 'x'), "没有 MPEG 音频帧"},
      {"tags only", id3v2(4, 0x10) + apev2(true) + id3v1(), "没有 MPEG 音频帧"},
      {"LAME's tag frame only", framesOf(EncodeTone({.tag = true})).front(), "没有 MPEG 音频帧"},
      {"a header cut short", good.substr(0, 100), "没有 MPEG 音频帧"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written streamed;
    auto r = mp3::StreamJoiner(streamed.Sink()).Add(c.bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(streamed.calls, 0);
    // Read must give the same message as the joiner, so a piece can be checked beforehand with the
    // same outcome.
    auto read = mp3::Read(c.bad);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Text(), c.want);

    Written all;
    auto joined = joinAll({good, c.bad}, all);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().Text(), c.want);
    EXPECT_EQ(failedPiece(joined.error()), std::optional<size_t>(1));
  }
}

// Read takes a piece as whole only when its audio does not end inside a frame and a leading
// Xing or Info frame's count agrees with the frames found.
TEST(Mp3Read, RefusesAPieceThatIsNotWhole) {
  const std::string plain = EncodeTone({.ms = 900}), tagged = EncodeTone({.ms = 900, .tag = true});
  const std::string vbr = EncodeTone({.ms = 900, .vbr = true, .tag = true});
  // The tagged piece has one frame more than the plain one, because framesOf counts the Info frame
  // too.
  const std::vector<std::string> f = framesOf(plain), t = framesOf(tagged);
  ASSERT_GT(f.size(), 10u);
  // This is the offset where the last frame starts, from which the cases below measure their cuts.
  const size_t n = f.size(), last = plain.size() - f.back().size();
  const std::string cut = "音频不完整：最后一帧被截断";
  const std::string fewer = "音频不完整：有 " + std::to_string(n - 1) + " 帧，开头的 Info 帧记为 " +
                            std::to_string(n) + " 帧";
  // The Info frame counting two frames more than there are.
  std::string overCounted = tagged;
  // The frame count sits at byte 21 of the Info frame: 4 header bytes, 9 of MPEG-2 mono side
  // information, then 4 each for the name and the flags. The count becomes n - 2 while n audio
  // frames follow.
  overCounted.replace(4 + 9 + 8, 4, bigEndian(n - 2, 4));
  struct Case {
    std::string name, piece;
    uint64_t wantFrames;  // 0: refused with wantError
    std::string wantError;
  };
  // A cut exactly between frames shows only when an Info frame gives a count to compare with;
  // without one the piece passes with n - 1 frames. Two bytes of a header already count as a cut,
  // and a tag behind the cut does not hide it. Junk after a complete last frame is no cut.
  const Case cases[] = {
      {"whole", plain, n, ""},
      {"whole, with LAME's Info frame", tagged, n, ""},
      {"whole, with LAME's Xing frame", vbr, framesOf(vbr).size() - 1, ""},
      {"cut inside the last frame", plain.substr(0, last + f.back().size() / 2), 0, cut},
      {"one byte missing", plain.substr(0, plain.size() - 1), 0, cut},
      {"cut inside the last header", plain.substr(0, last + 2), 0, cut},
      {"cut inside the last frame, then ID3v1", plain.substr(0, last + 50) + id3v1(), 0, cut},
      {"cut at a frame boundary", plain.substr(0, last), n - 1, ""},
      {"cut at a frame boundary behind an Info frame",
       tagged.substr(0, tagged.size() - t.back().size()), 0, fewer},
      {"an Info frame counting fewer frames", overCounted, 0,
       "音频帧数不符：有 " + std::to_string(n) + " 帧，开头的 Info 帧记为 " +
           std::to_string(n - 2) + " 帧"},
      {"whole, then ID3v1", plain + id3v1(), n, ""},
      {"whole, then APEv2 and ID3v1", plain + apev2(true) + id3v1(), n, ""},
      {"whole, then junk", plain + std::string(300, 'j'), n, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = mp3::Read(c.piece);
    if (c.wantFrames == 0) {
      // The message is evaluated only if the assertion fails, that is, when r does hold a value,
      // so reading r->frames there is valid.
      ASSERT_FALSE(r) << r->frames << " frames";
      EXPECT_EQ(r.error().Text(), c.wantError);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->frames, c.wantFrames);
  }
}

// Where a test's own error came from, so that it can be found again behind JoinAll's.
struct Origin {
  std::string where;
};

TEST(Mp3JoinAll, ReportsWhichPieceOrTheSinkFailed) {
  const std::string good = EncodeTone({}), other = EncodeTone({.kbps = 32});
  struct Case {
    std::string name;
    int failOnRead;   // which read of piece 1 fails or changes (1-based), 0: none
    bool change;      // the read gives other bytes instead of failing
    int sinkFailsOn;  // which sink call fails (1-based), 0: none
    std::string want;
    std::optional<size_t> wantPiece;  // none: the sink failed
    std::string wantOrigin;           // the test's error found behind JoinAll's; "": none
  };
  // JoinAll reads each piece twice, so read 2 is the last one. The sink's first call carries the
  // tag frame and the later ones a piece each, which makes call 3 the one for piece 1.
  const Case cases[] = {
      {"first read", 1, false, 0, "读不了", 1, "read"},
      {"last read", 2, false, 0, "读不了", 1, "read"},
      {"changed between reads", 2, true, 0, "音频在两次读取之间变了", 1, ""},
      {"sink on the tag frame", 0, false, 1, "写不了", std::nullopt, "sink"},
      {"sink on a piece", 0, false, 3, "写不了", std::nullopt, "sink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0, calls = 0;
    auto piece = [&](size_t i) -> Result<std::string> {
      // The short circuit counts reads of piece 1 only. With failOnRead at 0 the counter, which is
      // 1 at its first comparison, never matches and every read succeeds.
      if (i != 1 || ++reads != c.failOnRead) return good;
      // The replacement has the same format at another bitrate, so it is the change between reads
      // that gets noticed and not a mismatch of formats.
      if (c.change) return other;
      return std::unexpected(Error::Of(Origin{"read"}, "读不了"));
    };
    auto sink = [&](std::string_view) -> Result<> {
      if (++calls == c.sinkFailsOn) return std::unexpected(Error::Of(Origin{"sink"}, "写不了"));
      return {};
    };
    auto r = mp3::JoinAll(3, piece, sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(failedPiece(r.error()), c.wantPiece);
    // JoinAll adds the piece's number to an error without losing the payload it came with, so a
    // caller can still look up its own type.
    const Origin* origin = r.error().Find<Origin>();
    EXPECT_EQ(origin != nullptr ? origin->where : "", c.wantOrigin);
  }
}

uint32_t bigEndian32(std::string_view b, size_t at) {
  uint32_t v = 0;
  // The cast to unsigned char is needed where char is signed: a byte of 0x80 or more would
  // otherwise extend to a negative number and set all the higher bits.
  for (size_t i = at; i < at + 4; ++i) v = v << 8 | static_cast<unsigned char>(b[i]);
  return v;
}

TEST(Mp3JoinAll, WritesAnInfoOrXingFrameThatMatchesWhatFollows) {
  struct Case {
    std::string name;
    std::vector<Tone> tones;
    std::string wantTag;
    int wantBitrate;
    size_t sideInfo;
  };
  // An Info frame takes the pieces' bitrate if it fits. It needs 4 + 9 + 16 = 29 bytes in mono,
  // more than the 24 of an 8 kbit/s frame, so 16 kbit/s is used. A Xing frame has 100 bytes more:
  // 129 in mono, where 40 kbit/s gives 120 and 48 gives 144. In stereo it is 152, where 40 gives
  // 130 and 48 gives 156.
  const Case cases[] = {
      {"CBR MPEG-2 mono", {{.tag = true}, {}, {.ms = 900}}, "Info", 64, 9},
      {"CBR MPEG-1 stereo",
       {{.rate = 44100, .channels = 2, .kbps = 128, .tag = true},
        {.rate = 44100, .channels = 2, .kbps = 128}},
       "Info",
       128,
       32},
      {"CBR below the tag's size", {{.kbps = 8}, {.kbps = 8}}, "Info", 16, 9},
      {"pieces at two bitrates", {{.kbps = 32}, {.kbps = 64}}, "Xing", 48, 9},
      {"LAME VBR MPEG-2 mono",
       {{.ms = 3000, .vbr = true, .tag = true}, {.vbr = true}},
       "Xing",
       48,
       9},
      {"LAME VBR MPEG-1 stereo",
       {{.rate = 44100, .channels = 2, .ms = 3000, .vbr = true}, {.rate = 44100, .channels = 2}},
       "Xing",
       48,
       32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces;
    for (const Tone& t : c.tones) pieces.push_back(EncodeTone(t));
    // Tags around the last piece make sure that the byte counts and the seek table rest on the
    // audio alone.
    pieces.back() = id3v2(3, 0x40) + pieces.back() + id3v1();

    Written streamed;
    // The streaming joiner writes no tag frame, so its output and stats serve as the reference for
    // everything JoinAll writes behind its own first frame.
    mp3::StreamJoiner joiner(streamed.Sink());
    std::vector<mp3::Stats> wantStats;
    for (const auto& p : pieces) {
      auto s = joiner.Add(p);
      ASSERT_TRUE(s) << s.error().Text();
      wantStats.push_back(*s);
    }

    Written out;
    auto stats = joinAll(pieces, out);
    ASSERT_TRUE(stats) << stats.error().Text();
    EXPECT_EQ(*stats, wantStats);
    auto h = mp3::ReadHeader(out.bytes);
    ASSERT_TRUE(h);
    ASSERT_TRUE(sameBytes(out.bytes.substr(h->size), streamed.bytes))
        << "the pieces' frames follow the tag";
    // One call is for the tag frame and one for each piece, as no piece here has garbage between
    // its frames.
    EXPECT_EQ(out.calls, 1 + static_cast<int>(pieces.size()));

    std::string_view frame = std::string_view(out.bytes).substr(0, h->size);
    EXPECT_EQ(h->format, joiner.Total().format);
    EXPECT_EQ(h->bitrate, c.wantBitrate);
    EXPECT_FALSE(h->crc);
    EXPECT_FALSE(h->padding);
    EXPECT_EQ(frame.substr(4, c.sideInfo), std::string(c.sideInfo, '\0')) << "silent";
    // The tag's name starts right behind the side information, whose length depends on version and
    // channels.
    size_t at = 4 + c.sideInfo;
    EXPECT_EQ(frame.substr(at, 4), c.wantTag);
    bool vbr = c.wantTag == "Xing";
    EXPECT_EQ(bigEndian32(frame, at + 4), vbr ? 7u : 3u) << "flags: frames, bytes, seek table";
    const uint64_t frames = joiner.Total().frames;
    // The frame count leaves out the tag frame itself, whereas the byte count on the next line
    // includes it.
    EXPECT_EQ(bigEndian32(frame, at + 8), frames);
    EXPECT_EQ(bigEndian32(frame, at + 12), out.bytes.size());
    if (!vbr) continue;

    // Entry k: the start of frame k% of the way through, in 256ths of all the bytes.
    std::vector<size_t> starts;
    // Positions are measured from the start of the file, so the first audio frame starts behind
    // the tag frame.
    size_t pos = h->size;
    for (const auto& f : framesOf(streamed.bytes))
      starts.push_back(std::exchange(pos, pos + f.size()));
    ASSERT_EQ(starts.size(), frames);
    std::string toc;
    // With k at most 99 the index stays below the number of frames, and as each start lies before
    // the end of the file, the scaled value stays below 256 and fits one byte. With 200 frames,
    // entry 50 describes frame 100.
    for (size_t k = 0; k < 100; ++k)
      toc += static_cast<char>(starts[k * frames / 100] * 256 / out.bytes.size());
    EXPECT_EQ(frame.substr(at + 16, 100), toc);
  }
}

TEST(Mp3JoinAll, NoPiecesWritesNothing) {
  Written out;
  auto r = joinAll({}, out);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  // Not even a tag frame is written when there is nothing to describe.
  EXPECT_EQ(out.calls, 0);
}

// sox decodes the joined file to the pieces' length, and mp3val finds nothing wrong in it.
// The slack: one frame per piece.
TEST(Mp3JoinAll, OutsideToolsAcceptTheResult) {
  for (const char* tool : {"/usr/bin/sox", "/usr/bin/soxi", "/usr/bin/mp3val"})
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  struct Case {
    std::string name;
    std::vector<Tone> tones;
  };
  const Case cases[] = {
      {"CBR", {{.tag = true}, {.ms = 1500}, {.ms = 700, .tag = true}}},
      {"VBR", {{.vbr = true, .tag = true}, {.ms = 1500, .vbr = true}, {.kbps = 32}}},
      {"MPEG-1 stereo",
       {{.rate = 44100, .channels = 2, .vbr = true}, {.rate = 44100, .channels = 2}}},
  };
  zel::test::TempDir dir("zel-mp3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces;
    // Every piece is wrapped in tags, so the tools would also stumble over any that were left
    // between the pieces.
    for (const Tone& t : c.tones) pieces.push_back(id3v2(4, 0x10) + EncodeTone(t) + apev2(true));
    Written out;
    auto stats = joinAll(pieces, out);
    ASSERT_TRUE(stats) << stats.error().Text();
    std::filesystem::path file = dir.Path() / (c.name + ".mp3");
    ASSERT_TRUE(zel::test::WriteFile(file, out.bytes));

    uint64_t samples = 0;
    for (const auto& s : *stats) samples += s.samples;
    const double seconds = static_cast<double>(samples) / c.tones[0].rate;
    // Samples divided by frames is the frame length, 576 at 24000 Hz, or 0.024 seconds. Three such
    // pieces allow a slack of 0.072 seconds.
    const double frame =
        static_cast<double>((*stats)[0].samples / (*stats)[0].frames) / c.tones[0].rate;
    const double slack = static_cast<double>(pieces.size()) * frame;
    // soxi's length comes from the tag frame (or the size); sox's from decoding every frame.
    auto soxi = zel::test::Run({.args = {"-D", file.string()}, .program = "/usr/bin/soxi"});
    ASSERT_EQ(soxi.status, 0) << soxi.err;
    EXPECT_NEAR(std::stod(soxi.out), seconds, slack) << soxi.out;
    auto sox = zel::test::Run({.args = {file.string(), "-n", "stat"}, .program = "/usr/bin/sox"});
    // The match refers into sox.err, so the result has to stay alive and unchanged while it is
    // used. The stat effect prints its report to standard error, not to standard output.
    std::smatch length;
    ASSERT_TRUE(
        std::regex_search(sox.err, length, std::regex(R"(Length \(seconds\):\s+([0-9.]+))")))
        << sox.err;
    EXPECT_NEAR(std::stod(length[1]), seconds, slack) << sox.err;

    auto check = zel::test::Run({.args = {file.string()}, .program = "/usr/bin/mp3val"});
    EXPECT_EQ(check.status, 0) << check.err;
    // It checks the tag frame's counts against the frames; the joined file carries no ID3
    // tag, which it reports too.
    std::string problems = std::regex_replace(check.out, std::regex(".*No supported tags.*"), "");
    // A dot does not match a line break, so the replacement above removes just the line about tags
    // and keeps any other warning for this check.
    EXPECT_FALSE(std::regex_search(problems, std::regex("WARNING|ERROR"))) << check.out;
  }
}

}  // namespace
