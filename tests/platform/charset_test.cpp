// The legacy Chinese encodings converted to UTF-8 by the system (iconv here,
// MultiByteToWideChar in the Windows build, which runs this file too).
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.hpp"

namespace zel::platform {
namespace {

using namespace std::string_literals;

TEST(Charset, ConvertsGBKAndBig5AndRefusesWhatIsNotTextInThem) {
  struct Case {
    std::string name;
    Charset charset;
    std::string bytes, want;
    bool notText = false;
  };
  const Case cases[] = {
      {"GBK two-byte characters", Charset::kGB18030, "\xD6\xD0\xCE\xC4", "中文"},
      {"GB18030 with ASCII and full-width punctuation", Charset::kGB18030,
       "ab \xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\xA1\xA3\n", "ab 你好，世界。\n"},
      {"empty", Charset::kGB18030, "", ""},
      {"Big5", Charset::kBig5, "\xA7\x41\xA6\x6E\xA1\x41\xA5\x40\xAC\xC9\xA1\x43", "你好，世界。"},
      {"Big5 traditional characters", Charset::kBig5, "\xBB\x4F\xC6\x57", "臺灣"},
      {"GB18030: a lead byte before a line break", Charset::kGB18030, "\xD6\n", "", true},
      {"GB18030: a lead byte before a blank", Charset::kGB18030, "a\xD6 b", "", true},
      {"GB18030: cut short at the end", Charset::kGB18030, "\xD6\xD0\xCE", "", true},
      {"GB18030: four-byte form cut short", Charset::kGB18030, "\x94\x39\xFC", "", true},
      {"Big5: a GB18030 four-byte form", Charset::kBig5, "\x94\x39\xFC\x36", "", true},
      {"Big5: cut short at the end", Charset::kBig5, "\xA4\xA4\xA4", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = ConvertToUTF8(c.bytes, c.charset);
    if (c.notText) {
      ASSERT_FALSE(got) << *got;
      EXPECT_NE(got.error().Find<NotInCharset>(), nullptr) << got.error().Text();
      EXPECT_EQ(got.error().Text(), c.charset == Charset::kGB18030 ? "不是有效的 GB18030 文本"
                                                                   : "不是有效的 Big5 文本");
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// GB18030's own four-byte forms and undefined bytes, beyond GBK. Not in the Windows build's run
// under Wine, which lacks code page 54936 (zel falls back to GBK's 936 there).
TEST(Charset, GB18030FourByteForms) {
  struct Case {
    std::string name, bytes, want;
  };
  const Case cases[] = {
      {"an emoji beyond the BMP", "\x94\x39\xFC\x36", "\xF0\x9F\x98\x80"},
      {"a code point in the BMP", "\x81\x30\x81\x30", "\xC2\x80"},
      {"between GBK characters", "\xD6\xD0\x81\x30\x87\x37\xCE\xC4", "中\xC3\x89文"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = ConvertToUTF8(c.bytes, Charset::kGB18030);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
  // Single bytes that GB18030 leaves undefined (code page 936 gives 0x80 the
  // euro sign).
  for (std::string bad : {"a\x80", "\xFF"}) {
    SCOPED_TRACE(bad);
    Result<std::string> got = ConvertToUTF8(bad, Charset::kGB18030);
    ASSERT_FALSE(got) << *got;
    EXPECT_NE(got.error().Find<NotInCharset>(), nullptr) << got.error().Text();
  }
}

}  // namespace
}  // namespace zel::platform
