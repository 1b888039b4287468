// espeak-ng in synchronous mode hands 16-bit mono samples to its callback,
// which writes them to a scratch file; LAME turns them into a
// constant-bit-rate MP3 with an Info tag, so that decoders know the exact
// length.
#include "speech.hpp"

#include <espeak-ng/speak_lib.h>
#include <lame/lame.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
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

// espeak-ng's turns, taken in the order they were asked for: std::mutex
// promises no order, and a client that sends a text's pieces one after the
// other wants the first one back first.
class TurnLock {
 public:
  void lock() {
    std::unique_lock hold(mu_);
    uint64_t ticket = next_++;
    turn_.wait(hold, [&] { return serving_ == ticket; });
  }
  void unlock() {
    std::lock_guard hold(mu_);
    ++serving_;
    turn_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable turn_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
};

TurnLock espeakMutex;
int sampleRate = 0;  // set once espeak-ng is initialised; under espeakMutex

// What espeak-ng's callback writes to, through the synthesis' user data.
struct Collector {
  std::FILE* out;
  int64_t maxMs;
  int64_t maxSamples = 0;  // maxMs at the sample rate
  int64_t samples = 0;
  bool tooLong = false;
  bool failed = false;
};

int collect(short* samples, int count, espeak_EVENT* events) {
  auto* c = static_cast<Collector*>(events->user_data);
  if (samples == nullptr || count <= 0) return 0;
  if (c->samples + count > c->maxSamples) {
    c->tooLong = true;
    return 1;  // stop
  }
  if (std::fwrite(samples, sizeof(short), static_cast<size_t>(count), c->out) !=
      static_cast<size_t>(count)) {
    c->failed = true;
    return 1;
  }
  c->samples += count;
  return 0;  // go on
}

// Runs espeak-ng, one synthesis at a time, and returns the sample rate.
std::expected<int, std::string> speak(std::string_view text, const VoiceInfo& voice, double speed,
                                      Collector& collector) {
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
  std::string name(voice.espeakName);
  if (espeak_SetVoiceByName(name.c_str()) != EE_OK)
    return std::unexpected("espeak-ng: no voice " + name);
  espeak_SetParameter(espeakRATE, static_cast<int>(std::lround(kNormalWordsPerMinute * speed)), 0);
  collector.maxSamples = collector.maxMs * sampleRate / 1000;
  std::string input(text);  // espeak-ng wants a terminated string
  espeak_ERROR err = espeak_Synth(input.c_str(), input.size() + 1, 0, POS_CHARACTER, 0,
                                  espeakCHARS_UTF8, nullptr, &collector);
  if (err != EE_OK || espeak_Synchronize() != EE_OK)
    return std::unexpected("espeak-ng: synthesis failed");
  return sampleRate;
}

// Encodes the samples in `in` into `out` a block at a time.
std::expected<int64_t, std::string> encodeMP3(std::FILE* in, int rate, std::FILE* out) {
  std::unique_ptr<lame_global_flags, decltype(&lame_close)> lame(lame_init(), &lame_close);
  if (!lame) return std::unexpected("LAME: cannot initialise");
  lame_set_in_samplerate(lame.get(), rate);
  lame_set_num_channels(lame.get(), 1);
  lame_set_mode(lame.get(), MONO);
  lame_set_brate(lame.get(), 64);
  lame_set_quality(lame.get(), 5);
  if (lame_init_params(lame.get()) < 0) return std::unexpected("LAME: bad parameters");

  std::vector<short> pcm(64 * 1024);
  // The worst case LAME documents: 1.25 times the samples plus 7200 bytes.
  std::vector<unsigned char> buf(pcm.size() * 5 / 4 + 7200);
  auto put = [&](int n) {
    return std::fwrite(buf.data(), 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
  };
  std::rewind(in);
  for (;;) {
    size_t got = std::fread(pcm.data(), sizeof(short), pcm.size(), in);
    if (got == 0) break;
    int n = lame_encode_buffer(lame.get(), pcm.data(), nullptr, static_cast<int>(got), buf.data(),
                               static_cast<int>(buf.size()));
    if (n < 0) return std::unexpected("LAME: encoding failed (" + std::to_string(n) + ")");
    if (!put(n)) return std::unexpected("cannot write the MP3");
  }
  if (std::ferror(in)) return std::unexpected("cannot read the samples back");
  int m = lame_encode_flush(lame.get(), buf.data(), static_cast<int>(buf.size()));
  if (m < 0) return std::unexpected("LAME: flushing failed (" + std::to_string(m) + ")");
  if (!put(m)) return std::unexpected("cannot write the MP3");
  int64_t size = std::ftell(out);

  // The Info tag goes into the first frame, which LAME left for it.
  std::array<unsigned char, 2880> tag{};
  size_t tagSize = lame_get_lametag_frame(lame.get(), tag.data(), tag.size());
  if (tagSize > 0 && static_cast<int64_t>(tagSize) <= size &&
      (std::fseek(out, 0, SEEK_SET) != 0 || std::fwrite(tag.data(), 1, tagSize, out) != tagSize))
    return std::unexpected("cannot write the MP3");
  if (std::fflush(out) != 0) return std::unexpected("cannot write the MP3");
  return size;
}

}  // namespace

std::span<const VoiceInfo> Voices() { return kVoices; }

const VoiceInfo* FindVoice(std::string_view id) {
  for (const VoiceInfo& v : kVoices)
    if (v.id == id) return &v;
  return nullptr;
}

std::expected<Spoken, std::string> Synthesize(std::string_view text, const VoiceInfo& voice,
                                              double speed, int64_t maxMs, std::FILE* samples,
                                              std::FILE* mp3) {
  Collector collector{.out = samples, .maxMs = maxMs};
  std::expected<int, std::string> rate = speak(text, voice, speed, collector);
  if (!rate) return std::unexpected(rate.error());
  if (collector.tooLong) return Spoken{.tooLong = true};
  if (collector.failed || std::fflush(samples) != 0)
    return std::unexpected("cannot write the samples");
  if (collector.samples == 0) return std::unexpected("espeak-ng: no speech for this text");
  std::expected<int64_t, std::string> bytes = encodeMP3(samples, *rate, mp3);
  if (!bytes) return std::unexpected(bytes.error());
  return Spoken{.durationMs = collector.samples * 1000 / *rate, .bytes = *bytes};
}

}  // namespace zel::devserver
