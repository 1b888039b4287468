// Columns against Unicode's own EastAsianWidth.txt (Debian's unicode-data,
// Unicode 15.0): every code point it lists, W and F wide, A wide only when
// asked, the others narrow.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/text.hpp"

namespace zel {
namespace {

TEST(TextUnicode, ColumnsFollowEastAsianWidth) {
  std::ifstream file(std::string(ZEL_UNICODE_DIR) + "/EastAsianWidth.txt");
  ASSERT_TRUE(file) << "install unicode-data (scripts/setup.sh)";
  size_t wide = 0, checked = 0;
  std::string line;
  while (std::getline(file, line)) {
    size_t semi = line.find(';');
    if (line.empty() || line[0] == '#' || semi == std::string::npos) continue;
    unsigned long lo = std::stoul(line, nullptr, 16), hi = lo;
    if (size_t dots = line.find(".."); dots < semi)
      hi = std::stoul(line.substr(dots + 2), nullptr, 16);
    std::string width = line.substr(semi + 1, line.find_first_of(" #", semi + 1) - semi - 1);
    for (unsigned long c = lo; c <= hi; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates have no UTF-8 form
      std::string text;
      AppendUTF8(text, static_cast<char32_t>(c));
      size_t want = width == "W" || width == "F" ? 2 : 1;
      size_t wantAmbiguousWide = want == 2 || width == "A" ? 2 : 1;
      ASSERT_EQ(Columns(text), want) << line;
      ASSERT_EQ(Columns(text, /*ambiguousWide=*/true), wantAmbiguousWide) << line;
      wide += want == 2;
      ++checked;
    }
  }
  // A file that read as nothing would pass the loop above.
  EXPECT_GT(checked, 280000u);
  EXPECT_GT(wide, 180000u);
}

}  // namespace
}  // namespace zel
