// The splitter's Unicode tables against Unicode's own data (Debian's
// unicode-data, Unicode 15.0): every case of GraphemeBreakTest.txt through the
// cluster step, and the blanks against White_Space.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "split/chars.hpp"

namespace zel::split::detail {
namespace {

const std::string kUnicode = ZEL_UNICODE_DIR;

TEST(SplitUnicode, ClustersAreUnicodesExtendedGraphemeClusters) {
  std::ifstream file(kUnicode + "/auxiliary/GraphemeBreakTest.txt");
  ASSERT_TRUE(file) << "install unicode-data (scripts/setup.sh)";
  size_t cases = 0;
  std::string line;
  for (size_t number = 1; std::getline(file, line); ++number) {
    std::string fields = line.substr(0, line.find('#'));
    if (fields.find_first_not_of(" \t") == std::string::npos) continue;
    // "÷ 0020 × 0308 ÷": a code point between marks that say whether a
    // boundary falls there.
    std::string text;
    std::vector<size_t> want;  // the byte offsets where clusters end
    std::istringstream words(fields);
    for (std::string word; words >> word;) {
      if (word == "÷") {
        if (!text.empty()) want.push_back(text.size());
      } else if (word != "×") {
        AppendUTF8(text, static_cast<char32_t>(std::stoul(word, nullptr, 16)));
      }
    }
    std::vector<size_t> got;
    for (size_t at = 0; at < text.size();) got.push_back(at = clusterAt(text, at).end);
    EXPECT_EQ(got, want) << "line " << number << ": " << line;
    ++cases;
  }
  EXPECT_EQ(cases, 602u);
}

TEST(SplitUnicode, BlanksAreWhiteSpaceButLineBreaks) {
  std::ifstream file(kUnicode + "/PropList.txt");
  ASSERT_TRUE(file) << "install unicode-data (scripts/setup.sh)";
  std::vector<bool> white(0x110000);
  std::string line;
  while (std::getline(file, line)) {
    if (line.find("; White_Space") == std::string::npos) continue;
    unsigned long lo = std::stoul(line, nullptr, 16), hi = lo;
    if (size_t dots = line.find(".."); dots != std::string::npos && dots < line.find(';'))
      hi = std::stoul(line.substr(dots + 2), nullptr, 16);
    for (unsigned long c = lo; c <= hi; ++c) white[c] = true;
  }
  const auto lineBreak = [](char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
  };
  for (char32_t c = 0; c < 0x110000; ++c)
    ASSERT_EQ(isBlank(c), white[c] && !lineBreak(c))
        << std::hex << "U+" << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace zel::split::detail
