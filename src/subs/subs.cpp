// Subtitle formats, written so that no text changes a file's structure, and
// the proportional timing of cues.
#include "subs/subs.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace zel::subs {

namespace {

// duration * part / total (part <= total) without overflow for any duration
// and total < 2^32.
uint64_t share(uint64_t duration, uint64_t part, uint64_t total) {
  return duration / total * part + duration % total * part / total;
}

// start + offset, where offset is at most the distance from start to a later int64_t.
int64_t at(int64_t start, uint64_t offset) {
  return static_cast<int64_t>(static_cast<uint64_t>(start) + offset);
}

std::string padded(int64_t value, size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Rounded half up to units of `unit` microseconds; before 0 counts as 0.
int64_t rounded(int64_t micros, int64_t unit) {
  micros = std::max<int64_t>(micros, 0);
  return micros / unit + (micros % unit >= (unit + 1) / 2 ? 1 : 0);
}

// HH:MM:SS,mmm (or with `dot` before the milliseconds).
std::string clock(int64_t micros, char dot) {
  int64_t ms = rounded(micros, 1000);
  return padded(ms / 3'600'000, 2) + ":" + padded(ms / 60'000 % 60, 2) + ":" +
         padded(ms / 1000 % 60, 2) + dot + padded(ms % 1000, 3);
}

// [mm:ss.xx]
std::string lrcClock(int64_t micros) {
  int64_t cs = rounded(micros, 10'000);
  return "[" + padded(cs / 6000, 2) + ":" + padded(cs / 100 % 60, 2) + "." + padded(cs % 100, 2) +
         "]";
}

constexpr std::string_view kZeroWidth = "\u200B";

// The text as one line of `format` that shows as written: line breaks and
// controls as blanks, and a zero-width space where markup would begin (the
// contract in subs.hpp).
std::string oneLine(std::string_view text, Format format) {
  std::string out;
  out.reserve(text.size() + 8);
  if (format == Format::kLrc && !text.empty() && text[0] == '[') out += kZeroWidth;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
      continue;
    }
    // U+0085, U+2028, U+2029 and the C1 controls break lines in some readers.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += ' ';
      ++i;
      continue;
    }
    if (text.substr(i, 3) == "\u2028" || text.substr(i, 3) == "\u2029") {
      out += ' ';
      i += 2;
      continue;
    }
    switch (format) {
      case Format::kSrt:
        if (c == '{' || c == '}') {
          out += c == '{' ? "｛" : "｝";  // SRT has no escape for an override block
          break;
        }
        out += text[i];
        if (c == '<' || c == '\\') out += kZeroWidth;
        if (c == '-' && text.substr(i, 3) == "-->") {
          out += '-';
          out += kZeroWidth;
          ++i;
        }
        break;
      case Format::kVtt:
        if (c == '&') {
          out += "&amp;";
        } else if (c == '<') {
          out += "&lt;";
        } else if (c == '>') {
          out += "&gt;";
        } else {
          out += text[i];
          if (c == '\\') out += kZeroWidth;
        }
        break;
      case Format::kLrc:
        out += text[i];
        if (c == '<' || (c == '[' && i > 0)) out += kZeroWidth;
        break;
    }
  }
  return out;
}

}  // namespace

std::optional<Format> FormatOf(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = name.substr(dot);
  if (EqualFold(ext, ".srt")) return Format::kSrt;
  if (EqualFold(ext, ".vtt")) return Format::kVtt;
  if (EqualFold(ext, ".lrc")) return Format::kLrc;
  return std::nullopt;
}

std::vector<Cue> Spread(int64_t startMicros, int64_t endMicros,
                        const std::vector<std::string_view>& texts,
                        const std::vector<size_t>& chars) {
  std::vector<uint64_t> weights(texts.size());
  uint64_t total = 0;
  for (size_t i = 0; i < texts.size(); ++i) total += weights[i] = i < chars.size() ? chars[i] : 0;
  if (total == 0) {
    std::fill(weights.begin(), weights.end(), 1);
    total = weights.size();
  }
  // Unsigned, so that no pair of times overflows.
  const uint64_t duration = endMicros > startMicros ? static_cast<uint64_t>(endMicros) -
                                                          static_cast<uint64_t>(startMicros)
                                                    : 0;
  std::vector<Cue> cues;
  cues.reserve(texts.size());
  uint64_t before = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    int64_t start = at(startMicros, share(duration, before, total));
    before += weights[i];
    cues.push_back({start, at(startMicros, share(duration, before, total)), texts[i]});
  }
  return cues;
}

std::string Header(Format format) { return format == Format::kVtt ? "WEBVTT\n\n" : ""; }

std::string Render(Format format, size_t index, const Cue& cue) {
  switch (format) {
    case Format::kSrt:
      return std::to_string(index) + "\n" + clock(cue.startMicros, ',') + " --> " +
             clock(cue.endMicros, ',') + "\n" + oneLine(cue.text, format) + "\n\n";
    case Format::kVtt:
      return clock(cue.startMicros, '.') + " --> " + clock(cue.endMicros, '.') + "\n" +
             oneLine(cue.text, format) + "\n\n";
    case Format::kLrc:
      return lrcClock(cue.startMicros) + oneLine(cue.text, format) + "\n";
  }
  return "";
}

}  // namespace zel::subs
