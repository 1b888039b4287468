// Subtitles for a spoken text: the times of each piece's cues and the SRT,
// WebVTT and LRC forms of one cue, written a cue at a time. Knows no service
// and does no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::subs {

enum class Format { kSrt, kVtt, kLrc };

// By the file name's extension, in any letter case: .srt, .vtt, .lrc;
// nullopt for any other (or none).
std::optional<Format> FormatOf(std::string_view path);

struct Cue {
  int64_t startMicros = 0;
  int64_t endMicros = 0;
  std::string_view text;  // one line; line breaks in it are written as blanks
};

// The cues of one piece spread over its time [startMicros, endMicros): each
// gets a share in proportion to chars[i] (counted from texts[i] where chars
// has no entry; equal shares when all are 0), consecutive, the first starting
// at startMicros and the last ending exactly at endMicros (an end before the
// start counts as the start). Exact while the counts add up to less than 2^32.
// The cues' texts are the texts given, not copies.
std::vector<Cue> Spread(int64_t startMicros, int64_t endMicros,
                        const std::vector<std::string_view>& texts,
                        const std::vector<size_t>& chars);

// A subtitle file is Header(format), then Render(format, i, cue) for each cue
// in order, i counting from 1; nothing follows. So any number of cues is
// written with little memory.
// SRT:    "N\nHH:MM:SS,mmm --> HH:MM:SS,mmm\ntext\n\n"
// WebVTT: header "WEBVTT\n\n", then "HH:MM:SS.mmm --> HH:MM:SS.mmm\ntext\n\n",
//         the text with & < > escaped as &amp; &lt; &gt; (else "<" would open a tag)
// LRC:    "[mm:ss.xx]text\n" (xx hundredths; the end is where the next line
//         starts), no header.
// Hours (SRT, VTT) and minutes (LRC) take as many digits as they need past 99.
// Times are rounded half up to the millisecond (the hundredth for LRC), each
// on its own, so that a cue's end and the next one's start, equal in
// microseconds, are equal as written; a time before 0 is written as 0.
std::string Header(Format format);
std::string Render(Format format, size_t index, const Cue& cue);

}  // namespace zel::subs
