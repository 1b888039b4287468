// espeak-ng in synchronous mode collects 16-bit mono samples through its
// callback; LAME turns them into a constant-bit-rate MP3 with an Info tag, so
// that decoders know the exact length.
#include "speech.hpp"

#include <espeak-ng/speak_lib.h>
#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace zel::devserver {

namespace {

constexpr std::array kVoices = {
    VoiceInfo{"cmn-female", "普通话女声", "cmn-latn-pinyin+f3", true},
    VoiceInfo{"cmn-male", "普通话男声", "cmn-latn-pinyin", true},
    VoiceInfo{"cmn-female-soft", "普通话女声（柔和）", "cmn-latn-pinyin+f5", false},
    VoiceInfo{"cmn-male-deep", "普通话男声（低沉）", "cmn-latn-pinyin+m3", false},
    VoiceInfo{"cmn-whisper", "普通话耳语", "cmn-latn-pinyin+whisper", false},
};

constexpr int kNormalWordsPerMinute = 175;  // espeak-ng's own default rate

std::mutex espeakMutex;
int sampleRate = 0;  // set once espeak-ng is initialised

int collect(short* samples, int count, espeak_EVENT* events) {
  auto* out = static_cast<std::vector<short>*>(events->user_data);
  if (samples != nullptr && count > 0) out->insert(out->end(), samples, samples + count);
  return 0;  // go on
}

std::expected<std::string, std::string> encodeMP3(const std::vector<short>& pcm, int rate) {
  std::unique_ptr<lame_global_flags, decltype(&lame_close)> lame(lame_init(), &lame_close);
  if (!lame) return std::unexpected("LAME: cannot initialise");
  lame_set_in_samplerate(lame.get(), rate);
  lame_set_num_channels(lame.get(), 1);
  lame_set_mode(lame.get(), MONO);
  lame_set_brate(lame.get(), 64);
  lame_set_quality(lame.get(), 5);
  if (lame_init_params(lame.get()) < 0) return std::unexpected("LAME: bad parameters");

  // The worst case LAME documents: 1.25 times the samples plus 7200 bytes.
  std::string mp3(pcm.size() * 5 / 4 + 7200, '\0');
  auto* buf = reinterpret_cast<unsigned char*>(mp3.data());
  int n = lame_encode_buffer(lame.get(), pcm.data(), nullptr, static_cast<int>(pcm.size()), buf,
                             static_cast<int>(mp3.size()));
  if (n < 0) return std::unexpected("LAME: encoding failed (" + std::to_string(n) + ")");
  int m = lame_encode_flush(lame.get(), buf + n, static_cast<int>(mp3.size()) - n);
  if (m < 0) return std::unexpected("LAME: flushing failed (" + std::to_string(m) + ")");
  mp3.resize(static_cast<size_t>(n + m));

  // The Info tag goes into the first frame, which LAME left for it.
  std::array<unsigned char, 2880> tag{};
  size_t tagSize = lame_get_lametag_frame(lame.get(), tag.data(), tag.size());
  if (tagSize > 0 && tagSize <= mp3.size()) std::copy_n(tag.begin(), tagSize, mp3.begin());
  return mp3;
}

}  // namespace

std::span<const VoiceInfo> Voices() { return kVoices; }

const VoiceInfo* FindVoice(std::string_view id) {
  for (const VoiceInfo& v : kVoices)
    if (v.id == id) return &v;
  return nullptr;
}

std::expected<Audio, std::string> Synthesize(std::string_view text, const VoiceInfo& voice,
                                             double speed) {
  std::vector<short> pcm;
  int rate = 0;
  {
    std::lock_guard lock(espeakMutex);
    if (sampleRate == 0) {
      sampleRate =
          espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, espeakINITIALIZE_DONT_EXIT);
      if (sampleRate <= 0) {
        sampleRate = 0;
        return std::unexpected("espeak-ng: cannot initialise (is espeak-ng-data installed?)");
      }
      espeak_SetSynthCallback(collect);
    }
    rate = sampleRate;
    std::string name(voice.espeakName);
    if (espeak_SetVoiceByName(name.c_str()) != EE_OK)
      return std::unexpected("espeak-ng: no voice " + name);
    espeak_SetParameter(espeakRATE, static_cast<int>(std::lround(kNormalWordsPerMinute * speed)),
                        0);
    std::string input(text);  // espeak-ng wants a terminated string
    espeak_ERROR err = espeak_Synth(input.c_str(), input.size() + 1, 0, POS_CHARACTER, 0,
                                    espeakCHARS_UTF8, nullptr, &pcm);
    if (err != EE_OK) return std::unexpected("espeak-ng: synthesis failed");
    if (espeak_Synchronize() != EE_OK) return std::unexpected("espeak-ng: synthesis failed");
  }
  if (pcm.empty()) return std::unexpected("espeak-ng: no speech for this text");
  auto mp3 = encodeMP3(pcm, rate);
  if (!mp3) return std::unexpected(mp3.error());
  return Audio{std::move(*mp3), static_cast<int64_t>(pcm.size()) * 1000 / rate};
}

}  // namespace zel::devserver
