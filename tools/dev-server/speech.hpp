// Mandarin speech: espeak-ng reads the text with its pinyin-reading Mandarin
// voice and a variant, LAME encodes the samples as MP3.
#pragma once

#include <cstdint>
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

struct Audio {
  std::string mp3;         // a complete MP3 file
  int64_t durationMs = 0;  // the length of the speech in it
};

// Speaks `text` (UTF-8) at `speed` times the normal rate (0.5 to 2.0). One
// synthesis runs at a time: espeak-ng keeps its state in globals.
std::expected<Audio, std::string> Synthesize(std::string_view text, const VoiceInfo& voice,
                                             double speed);

}  // namespace zel::devserver
