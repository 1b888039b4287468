// The tag in front of a real MP3 as ffprobe reads it: the chapters at their
// milliseconds with their titles, the book's fields and the cover, and the
// audio's length untouched by the tag.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/support/run.hpp"
#include "mp3/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "tags/tags.hpp"

namespace zel::tags {
namespace {

// Builds a tagged MP3 on disk and lets an independent program read it. ffmpeg makes a small PNG
// for the cover, Render turns the book's fields and chapters into a tag, and the tag is written
// directly in front of an encoded tone. ffprobe then reports the file as JSON, which is compared
// with the values that went in. Both programs are found by fixed paths, and the test is skipped
// when either is absent.
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";

TEST(TagsFfprobe, ListsTheChaptersAndTheBooksFields) {
  for (const char* tool : {kFfmpeg, kFfprobe})
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  // Declared before the files that live in it, so the folder goes away even when an assertion
  // returns early.
  zel::test::TempDir dir("zel-tags");
  const std::filesystem::path coverFile = dir.Path() / "cover.png";
  // One red 16×16 frame from ffmpeg's lavfi source, which gives a cover that is a complete PNG and
  // can be decoded, not just a signature.
  auto made = zel::test::Run({.args = {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16",
                                       "-frames:v", "1", coverFile.string()},
                              .program = kFfmpeg});
  ASSERT_EQ(made.status, 0) << made.err;
  auto cover = zel::test::ReadFile(coverFile);
  ASSERT_TRUE(cover);

  const int ms = 3000;
  // The chapters meet end to start and the last one ends with the 3000 ms tone. 2204 is not a
  // multiple of ten, so a loss of precision to hundredths of a second would show.
  TagInfo info{
      .title = "小说",
      .artist = "作者甲",
      .album = "全集",
      .track = 3,
      .trackTotal = 12,
      .cover = *cover,
      .encoder = "zel 0.2.0",
      .chapters = {{"第一章 风起", 0, 1250}, {"第二章 云涌", 1250, 2204}, {"尾声", 2204, 3000}}};
  auto tag = Render(info);
  ASSERT_TRUE(tag) << tag.error().Text();
  const std::filesystem::path book = dir.Path() / "小说.mp3";
  ASSERT_TRUE(zel::test::WriteFile(book, *tag + zel::test::EncodeTone({.ms = ms})));

  auto probe = zel::test::Run({.args = {"-v", "error", "-show_chapters", "-show_format",
                                        "-show_streams", "-of", "json", book.string()},
                               .program = kFfprobe});
  ASSERT_EQ(probe.status, 0) << probe.err;
  // With exceptions off, malformed output gives a discarded value, and the next line can then
  // print what ffprobe really wrote.
  const auto json = nlohmann::json::parse(probe.out, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << probe.out;

  const auto& chapters = json.at("chapters");
  ASSERT_EQ(chapters.size(), info.chapters.size()) << probe.out;
  for (std::size_t i = 0; i < chapters.size(); i++) {
    SCOPED_TRACE(i);
    const auto& c = chapters[i];
    // With this time base the integer start and end are milliseconds and compare directly with the
    // chapter's fields.
    EXPECT_EQ(c.value("time_base", ""), "1/1000");
    // The default of -1 is no chapter's time, so a missing key fails instead of passing for the
    // chapter that starts at 0.
    EXPECT_EQ(c.value("start", -1), static_cast<int>(info.chapters[i].startMs));
    EXPECT_EQ(c.value("end", -1), static_cast<int>(info.chapters[i].endMs));
    EXPECT_EQ(c["tags"].value("title", ""), info.chapters[i].title);
  }

  const auto& tags = json.at("format").at("tags");
  EXPECT_EQ(tags.value("title", ""), "小说");
  EXPECT_EQ(tags.value("artist", ""), "作者甲");
  EXPECT_EQ(tags.value("album", ""), "全集");
  EXPECT_EQ(tags.value("track", ""), "3/12");
  EXPECT_EQ(tags.value("encoder", ""), "zel 0.2.0");
  // The tag takes no time: the length is the tone's (LAME adds under a frame or two).
  const double seconds = std::stod(json.at("format").value("duration", "0"));
  // ffprobe gives the duration as a string, hence the conversion, and a missing one becomes 0 and
  // fails. The 0.1 s tolerance covers the encoder's padding.
  EXPECT_NEAR(seconds, ms / 1000.0, 0.1) << probe.out;

  std::size_t audio = 0, pictures = 0;
  for (const auto& s : json.at("streams")) {
    if (s.value("codec_type", "") == "audio") audio++;
    // ffprobe lists an embedded cover as a stream of its own, marked as an attached picture, so
    // the cover has to be told apart from the audio by codec and disposition.
    if (s.value("codec_name", "") == "png" && s["disposition"].value("attached_pic", 0) == 1)
      pictures++;
  }
  EXPECT_EQ(audio, 1u) << probe.out;
  EXPECT_EQ(pictures, 1u) << probe.out;
}

}  // namespace
}  // namespace zel::tags
