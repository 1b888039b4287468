// Each piece's cues put on its pauses, and the silence its paragraphs and
// joins need, from the piece's own audio.
#include "article/timing.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace zel::article {

namespace {

// The pauses cues are put on: silences of 40 ms or more, shorter than the
// pause finder's own least, since a voice may breathe at a comma for no
// longer than that. The aligner weighs a short pause below a long one, so a
// gap inside a word seldom takes a boundary; the silence a paragraph needs
// is only added in a pause that a paragraph's end took.
constexpr mp3::PauseRules kCuePauses{.minPauseMs = 40};

// Blanks as the splitter leaves them: one ASCII blank at most between words.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool startsChapterLine(std::string_view text) {
  constexpr std::string_view kDi = "第";
  if (!text.starts_with(kDi)) return false;
  text.remove_prefix(kDi.size());
  static constexpr std::array<std::string_view, 15> kNumerals = {
      "零", "〇", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "千", "两"};
  size_t digits = 0;
  for (;;) {
    if (!text.empty() && text.front() >= '0' && text.front() <= '9') {
      text.remove_prefix(1);
      ++digits;
      continue;
    }
    auto numeral = std::find_if(kNumerals.begin(), kNumerals.end(),
                                [&](std::string_view n) { return text.starts_with(n); });
    if (numeral == kNumerals.end()) break;
    text.remove_prefix(numeral->size());
    ++digits;
  }
  return digits > 0 && (text.starts_with("章") || text.starts_with("节") || text.starts_with("回"));
}

// What may close a sentence after its mark: quotes and brackets.
constexpr std::array<std::string_view, 12> kClosers = {"”",  "’",  "」", "』", "）", "》",
                                                       "】", "〉", ")",  "]",  "\"", "'"};
constexpr std::array<std::string_view, 17> kMarks = {
    "。", "！", "？", "…", "；", "：", "，", "、", ".", "!", "?", ";", ":", ",", "—", "～", "~"};

int64_t microsOf(uint64_t samples, int rate) {
  auto r = static_cast<uint64_t>(rate > 0 ? rate : 1);
  return static_cast<int64_t>(samples / r * 1'000'000 + samples % r * 1'000'000 / r);
}

// Silent frames that last at least `micros`.
uint32_t framesFor(int64_t micros, int rate, int samplesPerFrame) {
  if (micros <= 0 || samplesPerFrame <= 0) return 0;
  auto perFrame = static_cast<int64_t>(samplesPerFrame) * 1'000'000;
  int64_t scaled = micros * rate;
  return static_cast<uint32_t>((scaled + perFrame - 1) / perFrame);
}

// The byte offset of a view into `text`.
size_t offsetIn(std::string_view text, std::string_view part) {
  return static_cast<size_t>(part.data() - text.data());
}

}  // namespace

bool IsHeading(std::string_view paragraph) {
  paragraph = trimmed(paragraph);
  if (paragraph.empty()) return false;
  if (startsChapterLine(paragraph)) return true;
  if (CountCodePoints(paragraph) > 30) return false;
  for (bool more = true; more;) {
    more = false;
    for (std::string_view closer : kClosers)
      if (paragraph.ends_with(closer)) {
        paragraph.remove_suffix(closer.size());
        more = true;
      }
  }
  return !paragraph.empty() && std::none_of(kMarks.begin(), kMarks.end(), [&](std::string_view m) {
    return paragraph.ends_with(m);
  });
}

Result<PieceLayout> LayOut(const split::Piece& piece, std::string_view audio,
                           const PauseOptions& options, Carry& carry,
                           std::span<const uint32_t> headings) {
  auto marked = [headings](size_t start) {
    return std::binary_search(headings.begin(), headings.end(), static_cast<uint32_t>(start));
  };
  ZEL_TRY_ASSIGN(const mp3::Analysis a, mp3::Analyze(audio, kCuePauses));
  const int rate = a.stats.format.sampleRate;
  const int perFrame = a.samplesPerFrame;
  auto micros = [rate](uint64_t samples) { return microsOf(samples, rate); };

  subs::PieceTiming timing{micros(a.stats.samples), micros(a.leading), micros(a.trailing), {}};
  timing.pauses.reserve(a.pauses.size());
  for (const mp3::Pause& p : a.pauses) timing.pauses.push_back({micros(p.start), micros(p.end)});

  const std::string_view text = piece.text;
  std::vector<subs::Span> sentences;
  sentences.reserve(piece.cues.size());
  for (const split::CueSpan& cue : piece.cues) sentences.push_back({cue.begin, cue.end});
  std::vector<std::string_view> texts;
  for (const subs::Span& span : subs::MakeCues(text, sentences, options.cueChars))
    texts.push_back(text.substr(span.begin, span.end - span.begin));
  subs::Alignment aligned = subs::JoinShort(text, subs::Align(texts, 0, timing), options.cueChars);

  PieceLayout layout;
  // Added silence, in the piece's own time before it was added: where it
  // goes and how long it lasts.
  struct Added {
    int64_t atMicros;
    int64_t micros;
  };
  std::vector<Added> added;
  auto add = [&](uint64_t beforeFrame, uint32_t frames) {
    layout.insertions.push_back({beforeFrame, frames});
    added.push_back({micros(beforeFrame * static_cast<uint64_t>(perFrame)),
                     micros(static_cast<uint64_t>(frames) * static_cast<uint64_t>(perFrame))});
  };

  if (!carry.first) {
    int64_t have = carry.trailingMicros + timing.leadingMicros;
    if (uint32_t frames = framesFor(carry.wantedMicros - have, rate, perFrame); frames > 0)
      add(0, frames);
  }

  std::vector<subs::Cue>& cues = aligned.cues;
  // Boundaries before a pause grown long enough that the cue should end
  // with its speech, and where that speech ends.
  std::vector<std::pair<size_t, int64_t>> endAtSpeech;
  for (size_t b = 0; b + 1 < cues.size() && b < aligned.pauseOf.size(); ++b) {
    size_t from = offsetIn(text, cues[b].text) + cues[b].text.size();
    size_t to = offsetIn(text, cues[b + 1].text);
    size_t lineBreak = text.substr(from, to - from).find('\n');
    if (lineBreak == std::string_view::npos || !aligned.pauseOf[b]) continue;
    size_t paragraphEnd = from + lineBreak;
    size_t paragraphStart = text.rfind('\n', paragraphEnd == 0 ? 0 : paragraphEnd - 1);
    paragraphStart = paragraphStart == std::string_view::npos || paragraphStart >= paragraphEnd
                         ? 0
                         : paragraphStart + 1;
    // A paragraph that began in the piece before is too long for a heading.
    bool heading = (paragraphStart > 0 || carry.paragraphEnded) &&
                   (marked(paragraphStart) ||
                    IsHeading(text.substr(paragraphStart, paragraphEnd - paragraphStart)));
    int64_t wanted = options.paragraphMicros * (heading ? 2 : 1);
    const mp3::Pause& pause = a.pauses[*aligned.pauseOf[b]];
    int64_t have = micros(pause.end - pause.start);
    std::optional<uint64_t> boundary = mp3::BoundaryIn(pause, perFrame);
    uint32_t frames = framesFor(wanted - have, rate, perFrame);
    if (!boundary || frames == 0) continue;
    add(*boundary, frames);
    if (have + added.back().micros >= subs::kLongPauseMicros)
      endAtSpeech.emplace_back(b, micros(pause.start));
  }

  // A cue before a pause grown long ends with its speech; then every time
  // at or after added silence moves with it (a cue that ends where the next
  // one starts, on a pause's end, moves as that one does).
  for (auto [b, speechEnd] : endAtSpeech)
    cues[b].endMicros = std::max(cues[b].startMicros, std::min(cues[b].endMicros, speechEnd));
  auto shifted = [&](int64_t t) {
    int64_t by = 0;
    for (const Added& s : added)
      if (t >= s.atMicros) by += s.micros;
    return t + by;
  };
  for (subs::Cue& cue : cues) {
    cue.startMicros = shifted(cue.startMicros);
    cue.endMicros = shifted(cue.endMicros);
  }
  std::sort(layout.insertions.begin(), layout.insertions.end(),
            [](const mp3::Insertion& x, const mp3::Insertion& y) {
              return x.beforeFrame < y.beforeFrame;
            });
  layout.cues = std::move(cues);

  bool endsParagraph = piece.paragraphEnd || text.ends_with('\n');
  bool heading = false;
  if (endsParagraph) {
    std::string_view last = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    size_t before = last.rfind('\n');
    size_t lastStart = before == std::string_view::npos ? 0 : before + 1;
    heading = (lastStart > 0 || carry.paragraphEnded) &&
              (marked(lastStart) || IsHeading(last.substr(lastStart)));
  }
  carry.first = false;
  carry.paragraphEnded = endsParagraph;
  carry.trailingMicros = timing.trailingMicros;
  carry.wantedMicros = endsParagraph
                           ? std::max(kMinJoinMicros, options.paragraphMicros * (heading ? 2 : 1))
                           : kMinJoinMicros;
  return layout;
}

}  // namespace zel::article
