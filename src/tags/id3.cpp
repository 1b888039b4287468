// The ID3v2.4 tag in front of a book's MP3, built in memory with TagLib's
// frames and rendered by it; everything TagLib would take silently (a time
// that does not fit, a CTOC of more than 255 entries) is checked here first.
#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>

#include <limits>
#include <memory>
#include <string>

#include "base/text.hpp"
#include "tags/tags.hpp"

namespace zel::tags {

namespace {

// The entries one CTOC holds: its entry count is a single byte.
constexpr std::size_t kTocEntries = 255;
// CHAP start and end times are 32-bit fields, so a larger value would be cut down by the casts in
// addChapters; checkChapters turns it away first.
constexpr std::uint64_t kMaxMs = std::numeric_limits<std::uint32_t>::max();
// The CHAP byte offsets' "not given".
constexpr unsigned int kNoOffset = 0xFFFFFFFF;

// The length is passed explicitly so that zero bytes inside image data are kept. The size narrows
// to unsigned int, which fits the short IDs and a cover already capped at kMaxCoverBytes.
TagLib::ByteVector bytesOf(std::string_view s) {
  return TagLib::ByteVector(s.data(), static_cast<unsigned int>(s.size()));
}

Result<> checkText(std::string_view what, std::string_view text) {
  if (!IsValidUTF8(text)) return Fail(std::string(what) + "不是有效的 UTF-8 文本");
  // ID3v2.4 separates the values of a text frame with NUL, so one inside a title would split it in
  // two.
  if (text.find('\0') != std::string_view::npos) return Fail(std::string(what) + "含有 NUL 字符");
  return {};
}

// Returns an owning raw pointer: the tag or the embedded frame list it is put in must take it
// over. The text must have passed checkText.
TagLib::ID3v2::Frame* textFrame(const char* id, std::string_view text) {
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
  frame->setText(TagLib::String(std::string(text), TagLib::String::UTF8));
  return frame;
}

Result<> checkChapters(const std::vector<Chapter>& chapters) {
  // Two levels of tables hold at most 255 × 255 = 65,025 chapters, since "toc" can list only 255
  // sub-tables.
  if (chapters.size() > kTocEntries * kTocEntries)
    return Fail("章节太多：" + std::to_string(chapters.size()) + " 个，最多 " +
                std::to_string(kTocEntries * kTocEntries) + " 个");
  for (std::size_t i = 0; i < chapters.size(); i++) {
    const Chapter& c = chapters[i];
    const std::string name = "第 " + std::to_string(i + 1) + " 章";
    if (auto ok = checkText(name + "的标题", c.title); !ok) return ok;
    if (c.endMs < c.startMs) return Fail(name + "的结束早于开始");
    // Checking the end is enough, as the start is known by now not to be later.
    if (c.endMs > kMaxMs) return Fail(name + "的时间超出范围");
    // Touching chapters pass (one ending at 5000 and the next starting at 5000), and so do gaps
    // between them.
    if (i > 0 && c.startMs < chapters[i - 1].endMs) return Fail(name + "开始于上一章结束之前");
  }
  return {};
}

// CHAP frames and the tables that list them are linked only by this ID, so both must build it
// here. Index 0 gives "ch1".
TagLib::ByteVector chapterID(std::size_t i) { return bytesOf("ch" + std::to_string(i + 1)); }

// Expects a non-empty list that passed checkChapters; the narrowing casts and the two-level table
// rely on it.
void addChapters(TagLib::ID3v2::Tag& tag, const std::vector<Chapter>& chapters) {
  TagLib::ByteVectorList ids;
  for (std::size_t i = 0; i < chapters.size(); i++) {
    const Chapter& c = chapters[i];
    TagLib::ID3v2::FrameList embedded;
    if (!c.title.empty()) embedded.append(textFrame("TIT2", c.title));
    tag.addFrame(new TagLib::ID3v2::ChapterFrame(chapterID(i), static_cast<unsigned int>(c.startMs),
                                                 static_cast<unsigned int>(c.endMs), kNoOffset,
                                                 kNoOffset, embedded));
    ids.append(chapterID(i));
  }
  auto toc = std::make_unique<TagLib::ID3v2::TableOfContentsFrame>(bytesOf("toc"));
  toc->setIsTopLevel(true);
  toc->setIsOrdered(true);
  // Exactly 255 chapters still fit in one flat table.
  if (chapters.size() <= kTocEntries) {
    toc->setChildElements(ids);
  } else {
    // With 600 chapters, toc1 lists ch1 to ch255, toc2 ch256 to ch510 and toc3 the remaining ch511
    // to ch600.
    for (std::size_t first = 0, n = 1; first < chapters.size(); first += kTocEntries, n++) {
      const TagLib::ByteVector subID = bytesOf("toc" + std::to_string(n));
      auto* sub = new TagLib::ID3v2::TableOfContentsFrame(subID);
      sub->setIsTopLevel(false);
      sub->setIsOrdered(true);
      for (std::size_t i = first; i < chapters.size() && i < first + kTocEntries; i++)
        sub->addChildElement(chapterID(i));
      tag.addFrame(sub);
      toc->addChildElement(subID);
    }
  }
  // The tag takes ownership here, once the table has all its children; until then the unique_ptr
  // holds it.
  tag.addFrame(toc.release());
}

}  // namespace

// The view returned points at a string literal, so it outlives the image. Only the size and the
// leading signature are looked at; the picture is not decoded.
Result<std::string_view> CoverType(std::string_view image) {
  if (image.empty()) return Fail("封面图片是空的");
  if (image.size() > kMaxCoverBytes)
    return Fail("封面图片太大：" + std::to_string(image.size()) + " 字节，最多 8 MiB");
  if (image.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (image.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  return Fail("封面图片不是 JPEG 或 PNG");
}

// Everything is checked before the first frame is built, so a failure never leaves a half-made
// tag.
Result<std::string> Render(const TagInfo& info) {
  for (auto [what, text] : {std::pair<std::string_view, std::string_view>{"标题", info.title},
                            {"作者", info.artist},
                            {"专辑", info.album},
                            {"编码器", info.encoder}})
    if (auto ok = checkText(what, text); !ok) return std::unexpected(ok.error());
  if (info.trackTotal != 0 && info.track == 0) return Fail("有曲目总数而没有曲目号");
  if (info.trackTotal != 0 && info.track > info.trackTotal)
    return Fail("曲目号 " + std::to_string(info.track) + " 大于曲目总数 " +
                std::to_string(info.trackTotal));
  // Stays empty when there is no cover, which is what later decides whether an APIC frame is
  // added.
  std::string_view mime;
  if (!info.cover.empty()) {
    auto type = CoverType(info.cover);
    if (!type) return std::unexpected(type.error());
    mime = *type;
  }
  if (auto ok = checkChapters(info.chapters); !ok) return std::unexpected(ok.error());

  TagLib::ID3v2::Tag tag;
  if (!info.title.empty()) tag.addFrame(textFrame("TIT2", info.title));
  if (!info.artist.empty()) tag.addFrame(textFrame("TPE1", info.artist));
  if (!info.album.empty()) tag.addFrame(textFrame("TALB", info.album));
  if (info.track != 0) {
    std::string track = std::to_string(info.track);
    if (info.trackTotal != 0) track += "/" + std::to_string(info.trackTotal);
    tag.addFrame(textFrame("TRCK", track));
  }
  if (!info.encoder.empty()) tag.addFrame(textFrame("TSSE", info.encoder));
  if (!mime.empty()) {
    auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
    picture->setMimeType(TagLib::String(std::string(mime)));
    picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    picture->setPicture(bytesOf(info.cover));
    tag.addFrame(picture);
  }
  // Without chapters this is skipped, so no empty table of contents is written.
  if (!info.chapters.empty()) addChapters(tag, info.chapters);

  const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v4);
  // Built with the size because the rendered tag contains zero bytes.
  return std::string(bytes.data(), bytes.size());
}

}  // namespace zel::tags
