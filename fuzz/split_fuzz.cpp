// Fuzz target for the text splitter and the subtitle cues made from it: the
// input after its first two bytes is decoded, normalised, split and packed
// (the two bytes choose the piece and cue limits), each piece's cues are
// remade by the cue rules, timed on made-up pauses by the aligner, joined
// where short and written in every format, and what each stage promises is
// checked: valid UTF-8, no character lost or moved, counts right, pieces and
// cues within their limits but for a single cluster, times in order, one
// line per cue.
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
#include "subs/subs.hpp"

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

// The cue rules, the aligner, the joiner of short cues and the formats on
// one piece, with pauses made from the piece's own bytes.
void checkSubs(const split::Piece& piece, size_t cueMax, std::uint8_t variant) {
  namespace subs = zel::subs;
  std::vector<subs::Span> sentences;
  for (const split::CueSpan& span : piece.cues) sentences.push_back({span.begin, span.end});
  std::vector<subs::Span> cues = subs::MakeCues(piece.text, sentences, cueMax);
  std::vector<std::string_view> texts;
  size_t after = 0;
  for (const subs::Span& c : cues) {
    check(c.begin >= after && c.begin < c.end && c.end <= piece.text.size());
    after = c.end;
    std::string_view cue = std::string_view(piece.text).substr(c.begin, c.end - c.begin);
    check(zel::IsValidUTF8(cue) && cue.front() != ' ' && cue.back() != ' ');
    check(zel::CountCodePoints(cue) <= cueMax || oneCluster(cue));
    texts.push_back(cue);
  }
  if (texts.empty()) return;
  subs::PieceTiming timing;
  timing.lengthMicros = static_cast<int64_t>(piece.chars) * 150'000 * (1 + variant % 3);
  timing.leadingMicros = variant % 5 * 40'000;
  timing.trailingMicros = variant % 7 * 60'000;
  // A pause after every byte that is a full-width or ASCII mark's last, at
  // its share of the piece.
  for (size_t at = 0; at < piece.text.size(); ++at) {
    const auto c = static_cast<unsigned char>(piece.text[at]);
    if (c != ',' && c != 0x82 && c != 0x8C) continue;
    const int64_t mid =
        timing.lengthMicros * static_cast<int64_t>(at) / static_cast<int64_t>(piece.text.size());
    const int64_t half = 20'000 + (c + variant) % 8 * 30'000;
    if (!timing.pauses.empty() && timing.pauses.back().endMicros > mid - half) continue;
    timing.pauses.push_back({mid - half, mid + half});
  }
  const int64_t start = 3'600'000'000;
  subs::Alignment aligned = subs::Align(texts, start, timing);
  check(aligned.cues.size() == texts.size() && aligned.pauseOf.size() == texts.size() - 1);
  int64_t last = start;
  for (size_t i = 0; i < aligned.cues.size(); ++i) {
    const subs::Cue& cue = aligned.cues[i];
    check(cue.text == texts[i]);
    check(cue.startMicros >= last && cue.endMicros >= cue.startMicros &&
          cue.endMicros <= start + timing.lengthMicros);
    last = cue.endMicros;
  }
  size_t lastPause = 0;
  bool anyPause = false;
  for (const auto& p : aligned.pauseOf) {
    if (!p) continue;
    check(*p < timing.pauses.size() && (!anyPause || *p > lastPause));
    lastPause = *p;
    anyPause = true;
  }
  std::vector<subs::Cue> joined = subs::JoinShort(piece.text, aligned.cues, cueMax);
  check(!joined.empty() && joined.size() <= aligned.cues.size());
  check(joined.front().startMicros == aligned.cues.front().startMicros);
  check(joined.back().endMicros == aligned.cues.back().endMicros);
  for (subs::Format f : {subs::Format::kSrt, subs::Format::kVtt, subs::Format::kLrc}) {
    for (size_t i = 0; i < joined.size(); ++i) {
      std::string block = subs::Render(f, i + 1, joined[i]);
      check(zel::IsValidUTF8(block));
      // The text is one line of its own, that no reader takes for structure.
      size_t breaks = 0;
      for (char c : block) breaks += c == '\n' ? 1 : 0;
      check(breaks == (f == subs::Format::kSrt ? 4u : f == subs::Format::kVtt ? 3u : 1u));
      std::string_view line = block;
      if (f != subs::Format::kLrc) {
        line.remove_suffix(2);
        line = line.substr(line.rfind('\n') + 1);
        check(line.find("-->") == std::string_view::npos);
      } else {
        line = line.substr(10, line.size() - 11);  // after "[mm:ss.xx]", before "\n"
        check(line.empty() || line.front() != '[');
      }
    }
  }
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
    checkSubs(piece, cueMax, data[0]);
  }
  check(pieceInk == inked(text));

  std::string preview = split::Preview(text, maxChars);
  check(zel::IsValidUTF8(preview) && preview.find('\n') == std::string::npos);
  return 0;
}
