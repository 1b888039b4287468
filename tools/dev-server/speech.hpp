// Mandarin speech: espeak-ng reads the text with its pinyin-reading Mandarin
// voice and a variant, LAME encodes the samples as MP3.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zel::devserver {

// One voice the server offers: its ID on the wire, its Chinese display name,
// the espeak-ng voice (with variant) that speaks it, and whether it is featured.
struct VoiceInfo {
  std::string_view id;
  std::string_view displayName;
  std::string_view espeakName;
  bool featured;
};

// Every voice, featured first; the first is used when a request names none.
std::span<const VoiceInfo> Voices();
const VoiceInfo* FindVoice(std::string_view id);

// What a synthesis made.
struct Spoken {
  bool tooLong = false;    // the speech ran past the limit; it was stopped, nothing written
  int64_t durationMs = 0;  // the length of the speech
  int64_t bytes = 0;       // of the MP3 written
};

// Speaks `text` (UTF-8) at `speed` times the normal rate (0.5 to 2.0) and
// writes a complete MP3 to `mp3`, an empty file open for writing; speech that
// runs past `maxMs` is stopped there and reported as tooLong. Only espeak-ng's
// part runs one at a time (espeak-ng keeps its state in globals): its samples
// go to `samples`, an empty scratch file, which LAME reads back afterwards a
// block at a time, so that several syntheses encode at once and none holds
// more than a block in memory.
std::expected<Spoken, std::string> Synthesize(std::string_view text, const VoiceInfo& voice,
                                              double speed, int64_t maxMs, std::FILE* samples,
                                              std::FILE* mp3);

}  // namespace zel::devserver
