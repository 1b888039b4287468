// The tag read back by TagLib's own parser, the rules of the chapter files'
// names, and the playlist's text.
#include "tags/tags.hpp"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace zel::tags {
namespace {

namespace id3 = TagLib::ID3v2;

// Passes the size explicitly, so NUL bytes inside binary data such as a cover survive the
// conversion.
std::string str(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }
// The argument asks for UTF-8. Without it TagLib would give Latin-1 and the Chinese titles could
// not be compared.
std::string str(const TagLib::String& s) { return s.to8Bit(true); }

// What TagLib reads of a file that is the tag and a stretch of zero bytes
// standing for the audio.
struct ReadBack {
  // Parses from memory, with no file on disk. The last argument of the file's constructor turns
  // off reading audio properties, as zero bytes hold no MPEG frames.
  explicit ReadBack(const std::string& tag)
      : bytes(tag + std::string(4096, '\0')),
        stream(TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()))),
        file(&stream, id3::FrameFactory::instance(), false) {}

  // With false TagLib does not create a tag on request, and the pointer may be null, so the tests
  // assert it before use.
  id3::Tag* Tag() { return file.ID3v2Tag(false); }

  std::string Text(const char* id) {
    const id3::FrameList& frames = Tag()->frameListMap()[id];
    return frames.isEmpty() ? std::string("<none>") : str(frames.front()->toString());
  }

  // The order of these members is the order of construction and must stay: the stream is filled
  // from the bytes, and the file holds a pointer to the stream, so the file has to be destroyed
  // first.
  std::string bytes;
  TagLib::ByteVectorStream stream;
  TagLib::MPEG::File file;
};

// A PNG's signature and a few bytes of every kind, NUL and 0xFF among them.
std::string pngCover() {
  std::string cover = "\x89PNG\r\n\x1A\n";
  // Since 37 is odd, i * 37 modulo 256 runs through all 256 byte values, and 512 steps give each
  // of them twice. Any byte that the tag's writer altered or stopped at would show in the
  // comparison.
  for (int i = 0; i < 512; i++) cover += static_cast<char>(i * 37);
  return cover;
}

// Renders one tag with its fields filled in, checks the header by hand, then has TagLib parse it
// and compares frame by frame.
TEST(TagsRender, ReadsBackWithTagLib) {
  // The second chapter has no title, to see that the title is left out inside its frame. The last
  // one ends at 4'000'000'000 ms, which fits 32 bits unsigned but not signed.
  TagInfo info{.title = "小说",
               .artist = "作者甲",
               .album = "全集",
               .track = 3,
               .trackTotal = 12,
               .cover = pngCover(),
               .encoder = "zel 0.2.0",
               .chapters = {{"第一章 风起", 0, 61'250},
                            {"", 61'250, 130'004},
                            {"第三章 云涌", 130'004, 4'000'000'000}}};
  auto tag = Render(info);
  ASSERT_TRUE(tag) << tag.error().Text();
  // The header is 10 bytes, and the checks below read bytes 6 to 9 directly.
  ASSERT_GT(tag->size(), 10u);
  // The length is given because the fifth byte, the revision, is NUL and would end a plain string
  // literal.
  EXPECT_EQ(tag->substr(0, 5), std::string("ID3\x04\x00", 5));
  // The size in the header (syncsafe) covers all but the header: the audio starts right after.
  const auto* h = reinterpret_cast<const unsigned char*>(tag->data());
  // Syncsafe means 7 bits in each byte with the top bit clear: bytes 0, 0, 2, 1 stand for 2 × 128
  // + 1 = 257. The shifts are therefore 21, 14 and 7 instead of 24, 16 and 8.
  const std::size_t size = (std::size_t{h[6]} << 21) | (std::size_t{h[7]} << 14) |
                           (std::size_t{h[8]} << 7) | std::size_t{h[9]};
  EXPECT_EQ(size + 10, tag->size());

  ReadBack read(*tag);
  ASSERT_NE(read.Tag(), nullptr);
  EXPECT_EQ(read.Tag()->header()->majorVersion(), 4u);
  EXPECT_EQ(read.Text("TIT2"), "小说");
  EXPECT_EQ(read.Text("TPE1"), "作者甲");
  EXPECT_EQ(read.Text("TALB"), "全集");
  EXPECT_EQ(read.Text("TRCK"), "3/12");
  EXPECT_EQ(read.Text("TSSE"), "zel 0.2.0");

  const id3::FrameList& pictures = read.Tag()->frameListMap()["APIC"];
  ASSERT_EQ(pictures.size(), 1u);
  const auto* picture = dynamic_cast<const id3::AttachedPictureFrame*>(pictures.front());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(str(picture->mimeType()), "image/png");
  EXPECT_EQ(picture->type(), id3::AttachedPictureFrame::FrontCover);
  // Compared as raw bytes, so the picture must come back exactly, NUL and 0xFF included.
  EXPECT_EQ(str(picture->picture()), info.cover);

  const id3::FrameList& chaps = read.Tag()->frameListMap()["CHAP"];
  ASSERT_EQ(chaps.size(), info.chapters.size());
  std::size_t i = 0;
  for (const id3::Frame* frame : chaps) {
    SCOPED_TRACE(i);
    const auto* chap = dynamic_cast<const id3::ChapterFrame*>(frame);
    ASSERT_NE(chap, nullptr);
    // Element IDs count from 1, and the table of contents refers to chapters by these IDs, so both
    // have to follow the same scheme.
    EXPECT_EQ(str(chap->elementID()), "ch" + std::to_string(i + 1));
    EXPECT_EQ(chap->startTime(), info.chapters[i].startMs);
    EXPECT_EQ(chap->endTime(), info.chapters[i].endMs);
    // All bits set in the offset tells a reader to ignore it and use the start time instead.
    EXPECT_EQ(chap->startOffset(), 0xFFFFFFFFu);
    // A chapter's title is a TIT2 frame embedded in the chapter's own frame, apart from the TIT2
    // of the whole book. Comparing lists shows a missing title as an empty list, not as a title
    // with empty text.
    const id3::FrameList& titles = chap->embeddedFrameList("TIT2");
    std::vector<std::string> got;
    for (const id3::Frame* title : titles) got.push_back(str(title->toString()));
    const std::vector<std::string> want = info.chapters[i].title.empty()
                                              ? std::vector<std::string>{}
                                              : std::vector<std::string>{info.chapters[i].title};
    EXPECT_EQ(got, want);
    i++;
  }

  const id3::FrameList& tocs = read.Tag()->frameListMap()["CTOC"];
  ASSERT_EQ(tocs.size(), 1u);
  const auto* toc = dynamic_cast<const id3::TableOfContentsFrame*>(tocs.front());
  ASSERT_NE(toc, nullptr);
  EXPECT_EQ(str(toc->elementID()), "toc");
  // A reader starts from the top-level table, and the ordered flag says its entries are to be
  // played in sequence.
  EXPECT_TRUE(toc->isTopLevel());
  EXPECT_TRUE(toc->isOrdered());
  std::vector<std::string> children;
  for (const auto& child : toc->childElements()) children.push_back(str(child));
  EXPECT_EQ(children, (std::vector<std::string>{"ch1", "ch2", "ch3"}));
}

// Compares the full list of frame IDs, so an unwanted frame fails the test as well: no table of
// contents without chapters, and no picture or encoder frame when those are empty.
TEST(TagsRender, EmptyFieldsLeaveTheirFramesOut) {
  auto tag = Render({.title = "只有标题", .track = 7});
  ASSERT_TRUE(tag) << tag.error().Text();
  ReadBack read(*tag);
  ASSERT_NE(read.Tag(), nullptr);
  std::vector<std::string> ids;
  for (const id3::Frame* frame : read.Tag()->frameList()) ids.push_back(str(frame->frameID()));
  EXPECT_EQ(ids, (std::vector<std::string>{"TIT2", "TRCK"}));
  // Without a total the track number stands alone, with no slash.
  EXPECT_EQ(read.Text("TRCK"), "7");
}

// A CTOC's entry count is one byte: past 255 chapters the top-level one lists
// CTOCs of up to 255 chapters each, which together list every chapter in order.
TEST(TagsRender, ManyChaptersAreListedThroughNestedTocs) {
  TagInfo info;
  // 300 chapters of one second, each starting where the one before ends, so the input passes the
  // overlap check that Render makes.
  for (std::uint64_t i = 0; i < 300; i++)
    info.chapters.push_back({"第" + std::to_string(i + 1) + "章", i * 1000, i * 1000 + 1000});
  auto tag = Render(info);
  ASSERT_TRUE(tag) << tag.error().Text();
  ReadBack read(*tag);
  ASSERT_NE(read.Tag(), nullptr);
  EXPECT_EQ(read.Tag()->frameListMap()["CHAP"].size(), 300u);

  // The first list collects what the top-level table names, the second what the nested tables
  // name, in the order their frames appear.
  std::vector<std::string> top, listed;
  std::size_t topLevel = 0;
  for (const id3::Frame* frame : read.Tag()->frameListMap()["CTOC"]) {
    const auto* toc = dynamic_cast<const id3::TableOfContentsFrame*>(frame);
    ASSERT_NE(toc, nullptr);
    EXPECT_TRUE(toc->isOrdered());
    if (toc->isTopLevel()) {
      topLevel++;
      for (const auto& child : toc->childElements()) top.push_back(str(child));
    } else {
      EXPECT_LE(toc->entryCount(), 255u);
      for (const auto& child : toc->childElements()) listed.push_back(str(child));
    }
  }
  EXPECT_EQ(topLevel, 1u);
  // 300 chapters need two tables, as one holds at most 255 entries.
  EXPECT_EQ(top, (std::vector<std::string>{"toc1", "toc2"}));
  ASSERT_EQ(listed.size(), 300u);
  // The nested lists laid end to end must give ch1 to ch300 without a gap, a repeat or a change of
  // order.
  for (std::size_t i = 0; i < listed.size(); i++)
    EXPECT_EQ(listed[i], "ch" + std::to_string(i + 1)) << i;
}

// A refusal is an error value with a message, and each row names a fragment the message must
// contain, so the error has to be the intended one.
TEST(TagsRender, RefusesWhatATagCannotSay) {
  // Starts with the JPEG signature, so the rows about cover size fail or pass on size and not on
  // the image type.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 rest";
  struct Case {
    std::string name;
    TagInfo info;
    std::string wantInError;
  };
  // The rows sit just beyond a limit where there is one: a cover of kMaxCoverBytes + 1, an end at
  // 19 for a start at 20, a start at 9 after an end at 10, and a time of 2^32 ms. Chapters are
  // numbered from 1 in the messages.
  const Case cases[] = {
      {"title not UTF-8", {.title = "a\xFF"}, "标题不是有效的 UTF-8"},
      {"NUL in artist", {.artist = std::string("a\0b", 3)}, "作者含有 NUL"},
      {"cover neither JPEG nor PNG", {.cover = "GIF89a..."}, "不是 JPEG 或 PNG"},
      {"cover a byte past 8 MiB",
       {.cover = jpeg + std::string(kMaxCoverBytes + 1 - jpeg.size(), 'x')},
       "封面图片太大"},
      {"total without a track", {.trackTotal = 12}, "没有曲目号"},
      {"track past the total", {.track = 13, .trackTotal = 12}, "曲目号 13 大于曲目总数 12"},
      {"chapter title not UTF-8", {.chapters = {{"\xC3", 0, 1}}}, "第 1 章的标题"},
      {"chapter ends before it starts",
       {.chapters = {{"a", 0, 10}, {"b", 20, 19}}},
       "第 2 章的结束早于开始"},
      {"chapters overlapping",
       {.chapters = {{"a", 0, 10}, {"b", 9, 19}}},
       "第 2 章开始于上一章结束之前"},
      {"time past 32 bits", {.chapters = {{"a", 0, 0x1'0000'0000}}}, "第 1 章的时间超出范围"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tag = Render(c.info);
    // Asserted, since the next line asks for the error, which exists only when rendering failed.
    ASSERT_FALSE(tag);
    EXPECT_NE(tag.error().Text().find(c.wantInError), std::string::npos) << tag.error().Text();
  }
  // The edges themselves are fine: 8 MiB exactly, chapters meeting, the last millisecond.
  EXPECT_TRUE(Render({.cover = jpeg + std::string(kMaxCoverBytes - jpeg.size(), 'x')}));
  // A chapter may start at the very millisecond the previous one ends, and 0xFFFF'FFFF is the
  // largest time 32 bits hold.
  EXPECT_TRUE(Render({.chapters = {{"a", 0, 10}, {"b", 10, 0xFFFF'FFFF}}}));
}

// The type comes from the leading bytes alone. The PNG signature has to be there in full: the row
// with six of its eight bytes is refused.
TEST(TagsCoverType, ByMagicBytes) {
  struct Case {
    std::string name;
    std::string image;
    std::string want;  // "" for an error
  };
  const Case cases[] = {
      {"JPEG", "\xFF\xD8\xFF\xDB....", "image/jpeg"},
      {"PNG", "\x89PNG\r\n\x1A\n....", "image/png"},
      {"PNG signature cut short", "\x89PNG\r\n", ""},
      {"GIF", "GIF89a....", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto type = CoverType(c.image);
    EXPECT_EQ(type ? std::string(*type) : std::string(), c.want);
  }
}

// Checks the full name built from number, title and extension. The number is padded with zeros to
// the width but never cut, so 123 at width 2 stays 123.
TEST(TagsFileName, IsSafeOnWindowsAndLinux) {
  std::string longTitle;  // 40 Chinese characters, 120 bytes
  for (int i = 0; i < 40; i++) longTitle += "章";
  struct Case {
    std::string name;
    std::string title;
    std::size_t number;
    std::size_t width;
    std::string want;
  };
  // Unwanted characters fall into two groups. Forbidden characters and controls become blanks, and
  // runs of blanks shrink to one. Invisible characters and invalid bytes vanish without leaving a
  // blank. In the last row the cut at 116 bytes falls right after a blank: 3 + 112 + 1, so that
  // blank goes too and the stem ends at 115.
  const Case cases[] = {
      {"number and title", "第一章 风起", 1, 2, "01 第一章 风起.mp3"},
      {"wider number", "序", 7, 3, "007 序.mp3"},
      {"number past the width", "尾声", 123, 2, "123 尾声.mp3"},
      {"Windows' forbidden characters", "a<b>c:d\"e/f\\g|h?i*j", 1, 2,
       "01 a b c d e f g h i j.mp3"},
      {"controls",
       "a\tb\nc\x7F"
       "d\u0085e\x1B",
       1, 2, "01 a b c d e.mp3"},
      {"blanks and U+3000 collapse", "第一章\u3000\u3000风起   了", 1, 2, "01 第一章 风起 了.mp3"},
      {"trailing dots and blanks", "风起了... . ", 1, 2, "01 风起了.mp3"},
      {"bytes that are not UTF-8", "a\xFF\xC3z", 1, 2, "01 az.mp3"},
      {"invisible characters", "\uFEFF风\u200B起\u202Egpj.exe", 1, 2, "01 风起gpj.exe.mp3"},
      {"empty title", "", 4, 2, "04.mp3"},
      {"title of nothing safe", " ?*. ", 4, 2, "04.mp3"},
      {"device name after the number", "CON", 1, 2, "01 CON.mp3"},
      // 116 bytes for the stem: "01 " and 37⅔ characters, the last one cut whole.
      {"cut in a Chinese character", longTitle, 1, 2, "01 " + longTitle.substr(0, 37 * 3) + ".mp3"},
      {"cut after a blank", std::string(112, 'a') + " bbbb", 1, 2,
       "01 " + std::string(112, 'a') + ".mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = ChapterFileName(c.title, c.number, c.width, ".mp3");
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), kMaxFileNameBytes);
    // The cut must never leave part of a character behind.
    EXPECT_TRUE(IsValidUTF8(got));
  }
}

// Titles made of the pieces the rules are about, in many orders: whatever
// the title, the name keeps every rule, and a folder of them stays unique.
TEST(TagsFileName, AnyTitleGivesASafeName) {
  // The list mixes device names, dots, blanks, controls and broken UTF-8. "\xE7\xAB" is the first
  // two of the three bytes of "章", as a careless cut would leave them.
  const std::string pieces[] = {"CON",  "lpt1",   ".", " ",      "章",       "\x01", "<",
                                "\xFF", "\u3000", "a", "\u200B", "\xE7\xAB", "?",    "\n"};
  // A fixed seed and a simple linear generator in place of a random device, so a failing round can
  // be run again.
  std::uint32_t state = 1;
  auto next = [&state](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // remainder is taken.
    return (state >> 8) % n;
  };
  // Shared by all the rounds, so names collide more and more and the numbering gets exercised too.
  UniqueNames folder;
  std::set<std::string> folded;
  for (int round = 0; round < 3000; round++) {
    std::string title;
    const std::uint32_t length = next(80);
    for (std::uint32_t i = 0; i < length; i++) title += pieces[next(std::size(pieces))];
    // Titles contain control characters and broken bytes, so they are escaped before they go into
    // a failure message.
    SCOPED_TRACE(EscapeControls(title));
    // Numbers run from 0 to 1199 and widths from 0 to 3, so numbers longer than their width occur
    // as well.
    const std::string name = ChapterFileName(title, next(1200), next(4), ".mp3");
    ASSERT_LE(name.size(), kMaxFileNameBytes);
    ASSERT_TRUE(IsValidUTF8(name));
    ASSERT_TRUE(name.ends_with(".mp3"));
    // Removes the four bytes of ".mp3", because the rules on first and last characters concern the
    // stem.
    const std::string stem = name.substr(0, name.size() - 4);
    // Has to come before front() and back() below, which need at least one character.
    ASSERT_FALSE(stem.empty());
    for (char c : std::string_view("<>:\"/\\|?*\n\x01")) ASSERT_EQ(stem.find(c), std::string::npos);
    ASSERT_EQ(stem.find("\u200B"), std::string::npos);
    ASSERT_EQ(stem.find("  "), std::string::npos);
    for (char end : {stem.front(), stem.back()}) ASSERT_TRUE(end != ' ' && end != '.') << name;
    const std::string unique = folder.Take(name);
    ASSERT_LE(unique.size(), kMaxFileNameBytes);
    ASSERT_TRUE(IsValidUTF8(unique));
    // Lower-cased before insertion, because on a file system that ignores case two names differing
    // only in case are one file. The insertion reports false when the name was already there.
    ASSERT_TRUE(folded.insert(ToLowerASCII(unique)).second) << unique;
  }
}

// SafeFileName has no number in front to protect the name, so a device name gets an underscore.
TEST(TagsFileName, DeviceNamesAreNotTaken) {
  struct Case {
    std::string stem;
    std::string want;
  };
  // What counts is the part before the first dot, with letter case and trailing blanks ignored:
  // "NUL.tar" and "CON .x" are caught. COM0, LPT10 and CONSOLE are not device names here and stay.
  // An empty stem becomes "_", and leading dots are dropped.
  const Case cases[] = {
      {"CON", "_CON.mp3"},         {"prn", "_prn.mp3"},        {"Aux", "_Aux.mp3"},
      {"nul", "_nul.mp3"},         {"COM1", "_COM1.mp3"},      {"lpt9", "_lpt9.mp3"},
      {"NUL.tar", "_NUL.tar.mp3"}, {"CON .x", "_CON .x.mp3"},  {"COM0", "COM0.mp3"},
      {"LPT10", "LPT10.mp3"},      {"CONSOLE", "CONSOLE.mp3"}, {"", "_.mp3"},
      {"..hidden", "hidden.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    EXPECT_EQ(SafeFileName(c.stem, ".mp3"), c.want);
  }
}

TEST(TagsFileName, NumberWidthKeepsFilesInOrder) {
  // The width is the number of digits in the count, but at least 2. With 100 files it is 3, so
  // that 099 sorts before 100.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 2},   {1, 2},   {99, 2},
                                                       {100, 3}, {999, 3}, {1000, 4}};
  for (auto [count, want] : cases) EXPECT_EQ(NumberWidth(count), want) << count;
}

// Take returns the name itself the first time and a numbered one afterwards. It also remembers the
// names it made up, which is why the third "01 序.mp3" gets (3).
TEST(TagsUniqueNames, ASecondNameGetsANumber) {
  const std::string longName = "01 " + std::string(113, 'a') + ".mp3";  // 120 bytes
  std::string longChinese = "01 ";
  for (int i = 0; i < 37; i++) longChinese += "章";
  longChinese += ".mp3";  // 118 bytes
  struct Case {
    std::string name;
    std::vector<std::string> given;
    std::vector<std::string> want;
  };
  // The suffix " (2)" takes 4 bytes, and room for it comes out of the stem, not the extension. At
  // 120 bytes the 113 letters shrink to 109. The Chinese name would reach 122 bytes, so one whole
  // 3-byte character goes and the result is 119.
  const Case cases[] = {
      {"the same name thrice",
       {"01 序.mp3", "01 序.mp3", "01 序.mp3"},
       {"01 序.mp3", "01 序 (2).mp3", "01 序 (3).mp3"}},
      {"letter case aside", {"01 SEQ.mp3", "01 seq.mp3"}, {"01 SEQ.mp3", "01 seq (2).mp3"}},
      {"a numbered name already taken",
       {"a.mp3", "a (2).mp3", "a.mp3"},
       {"a.mp3", "a (2).mp3", "a (3).mp3"}},
      {"no extension", {"readme", "readme"}, {"readme", "readme (2)"}},
      {"at the length limit",
       {longName, longName},
       {longName, "01 " + std::string(109, 'a') + " (2).mp3"}},
      {"cut at a character",
       {longChinese, longChinese},
       {longChinese, longChinese.substr(0, 3 + 36 * 3) + " (2).mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new one for each row, because names taken in one row would otherwise count as taken in the
    // next.
    UniqueNames names;
    std::vector<std::string> got;
    for (const std::string& n : c.given) got.push_back(names.Take(n));
    EXPECT_EQ(got, c.want);
    for (const std::string& n : got) EXPECT_LE(n.size(), kMaxFileNameBytes) << n;
  }
}

TEST(TagsPlaylist, ListsTheFilesInOrder) {
  // Lengths are written in whole seconds, rounded half up: 61'499 ms gives 61 and 1'500 ms gives
  // 2. Line breaks and tabs in a title become blanks, as an entry is exactly two lines.
  auto text = Playlist({{"01 第一章 风起.mp3", "第一章 风起", 61'499},
                        {"02 Second, part.mp3", "Second, part\nor\tnot", 1'500},
                        {"03.mp3", "", 0}});
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text,
            "#EXTM3U\n"
            "#EXTINF:61,第一章 风起\n"
            "01 第一章 风起.mp3\n"
            "#EXTINF:2,Second, part or not\n"
            "02 Second, part.mp3\n"
            "#EXTINF:0,\n"
            "03.mp3\n");
  auto empty = Playlist({});
  ASSERT_TRUE(empty);
  // No entries is a valid playlist, not an error: the header line stands alone.
  EXPECT_EQ(*empty, "#EXTM3U\n");
}

// A playlist names files in its own folder, one per line. A separator would point elsewhere, a
// line break would split the entry, and a leading # would read as a comment.
TEST(TagsPlaylist, RefusesNamesThatAreNoFileBeside) {
  struct Case {
    std::string file;
    std::string wantInError;
  };
  const Case cases[] = {
      {"", "是空的"},          {"dir/01.mp3", "路径分隔符"}, {"dir\\01.mp3", "路径分隔符"},
      {"#1.mp3", "以 # 开头"}, {"01\n.mp3", "控制字符"},     {"01\xFF.mp3", "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The bad name comes second, after a good one, so a single bad entry must make the whole call
    // fail.
    auto text = Playlist({{"ok.mp3", "ok", 1000}, {c.file, "t", 1000}});
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().Text().find(c.wantInError), std::string::npos) << text.error().Text();
  }
}

}  // namespace
}  // namespace zel::tags
