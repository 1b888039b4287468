// Fuzz target for the text splitter: the input after its first two bytes is
// decoded, normalised, split and packed (the two bytes choose the piece and
// cue limits), and what each stage promises is checked: valid UTF-8, no
// character lost or moved, counts right, pieces and cues within their limits
// but for a single cluster.
// Built and run by scripts/fuzz.sh; sample files in fuzz/corpus/split/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "split/chars.hpp"
#include "split/split.hpp"

namespace {

namespace split = zel::split;

void check(bool ok) {
  if (!ok) std::abort();
}

// The text without the blanks and line breaks the stages may drop or add.
std::string inked(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

// The real conversions, so that the GB18030 and Big5 paths are fuzzed too.
zel::Result<std::optional<std::string>> convert(std::string_view bytes, split::Encoding from) {
  auto got = zel::platform::ConvertToUTF8(bytes, from == split::Encoding::kBig5
                                                     ? zel::platform::Charset::kBig5
                                                     : zel::platform::Charset::kGB18030);
  if (got) return std::move(*got);
  if (got.error().Find<zel::platform::NotInCharset>()) return std::nullopt;
  return std::unexpected(std::move(got.error()));
}

bool oneCluster(std::string_view text) {
  return !text.empty() && split::detail::clusterAt(text, 0).end == text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const size_t maxChars = 1 + data[0] % 200;
  const size_t cueMax = 1 + data[1] % 60;
  // The first byte's top bits pick the encoding asked for (mostly kAuto).
  const split::Encoding asked[] = {split::Encoding::kAuto,    split::Encoding::kAuto,
                                   split::Encoding::kAuto,    split::Encoding::kAuto,
                                   split::Encoding::kUTF8,    split::Encoding::kUTF16,
                                   split::Encoding::kGB18030, split::Encoding::kBig5};
  auto decoded = split::Decode({reinterpret_cast<const char*>(data) + 2, size - 2}, convert,
                               asked[data[0] >> 5]);
  if (!decoded) {
    check(!decoded.error().Text().empty());
    return 0;
  }
  check(zel::IsValidUTF8(decoded->text));

  std::string text = split::Normalize(decoded->text);
  check(zel::IsValidUTF8(text));
  check(text.find("\n\n") == std::string::npos && text.find("  ") == std::string::npos);
  check(text.empty() || (text.front() != ' ' && text.back() != ' ' && text.front() != '\n'));
  for (unsigned char c : text) check(c >= 0x20 || c == '\n');

  auto sentences = split::Sentences(text);
  std::string sentenceInk;
  for (const auto& s : sentences) {
    check(!s.text.empty() && s.text.front() != ' ' && s.text.back() != ' ');
    check(s.chars == zel::CountCodePoints(s.text));
    sentenceInk += inked(s.text);
  }
  check(sentenceInk == inked(text));
  check(sentences.empty() || sentences.back().paragraphEnd);

  std::string pieceInk;
  for (const auto& piece : split::Pack(text, maxChars, cueMax)) {
    check(zel::IsValidUTF8(piece.text));
    check(piece.chars == zel::CountCodePoints(piece.text));
    check(piece.chars <= maxChars || oneCluster(piece.text));
    check(!piece.cues.empty());
    std::string cueInk;
    size_t after = 0;  // cues are in order and do not overlap
    for (const split::CueSpan& span : piece.cues) {
      check(span.begin >= after && span.begin < span.end && span.end <= piece.text.size());
      after = span.end;
      std::string_view cue = piece.CueText(span);
      check(zel::IsValidUTF8(cue));
      check(span.chars == zel::CountCodePoints(cue));
      check(span.chars <= cueMax || oneCluster(cue));
      cueInk += inked(cue);
    }
    check(cueInk == inked(piece.text));
    pieceInk += inked(piece.text);
  }
  check(pieceInk == inked(text));

  std::string preview = split::Preview(text, maxChars);
  check(zel::IsValidUTF8(preview) && preview.find('\n') == std::string::npos);
  return 0;
}
