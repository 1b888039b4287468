// libmpg123 as zel.exe links it (built for mingw from Debian's source package):
// a 440 Hz tone that sox encoded at build time decodes to that tone, read from
// the file by name and fed from memory in small chunks alike.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef ZEL_TONE_MP3
#error "ZEL_TONE_MP3 names the tone that tests/windows/CMakeLists.txt makes"
#endif

namespace {

constexpr long kRate = 24000;
constexpr double kSeconds = 1.0;
constexpr double kHertz = 440;
constexpr double kAmplitude = 0.5;  // of full scale

struct Decoded {
  long rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;
};

using Handle = std::unique_ptr<mpg123_handle, decltype(&mpg123_delete)>;

Handle newHandle() {
  int err = MPG123_OK;
  Handle h(mpg123_new(nullptr, &err), &mpg123_delete);
  EXPECT_EQ(err, MPG123_OK) << mpg123_plain_strerror(err);
  if (h) {
    // One output format, so that the two readers cannot differ in it.
    mpg123_format_none(h.get());
    mpg123_format(h.get(), kRate, MPG123_MONO, MPG123_ENC_SIGNED_16);
  }
  return h;
}

// Reads what is decoded until the reader has no more; `more` supplies input
// when the decoder asks for it (a fed handle) and says whether it had any.
template <typename More>
void drain(mpg123_handle* h, Decoded& out, More more) {
  unsigned char buf[4096];
  for (int rounds = 0; rounds < 100000; ++rounds) {
    size_t got = 0;
    int rc = mpg123_read(h, buf, sizeof buf, &got);
    for (size_t i = 0; i + 1 < got; i += 2) {
      out.samples.push_back(static_cast<std::int16_t>(buf[i] | (buf[i + 1] << 8)));
    }
    if (rc == MPG123_NEW_FORMAT) {
      int encoding = 0;
      mpg123_getformat(h, &out.rate, &out.channels, &encoding);
      EXPECT_EQ(encoding, MPG123_ENC_SIGNED_16);
    } else if (rc == MPG123_NEED_MORE) {
      if (!more()) return;
    } else if (rc == MPG123_DONE) {
      return;
    } else if (rc != MPG123_OK) {
      ADD_FAILURE() << "mpg123_read: " << mpg123_plain_strerror(rc);
      return;
    }
  }
  ADD_FAILURE() << "mpg123_read never finished";
}

Decoded byName(const std::string& path) {
  Decoded out;
  Handle h = newHandle();
  if (!h) return out;
  int rc = mpg123_open(h.get(), path.c_str());
  EXPECT_EQ(rc, MPG123_OK) << mpg123_strerror(h.get());
  if (rc != MPG123_OK) return out;
  drain(h.get(), out, [] { return false; });
  mpg123_close(h.get());
  return out;
}

Decoded fedFromMemory(const std::string& path) {
  Decoded out;
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_GT(bytes.size(), 1000u) << path;
  Handle h = newHandle();
  if (!h) return out;
  EXPECT_EQ(mpg123_open_feed(h.get()), MPG123_OK) << mpg123_strerror(h.get());
  size_t at = 0;
  drain(h.get(), out, [&] {
    if (at == bytes.size()) return false;
    size_t n = std::min<size_t>(1000, bytes.size() - at);  // chunks that cut frames
    EXPECT_EQ(mpg123_feed(h.get(), bytes.data() + at, n), MPG123_OK);
    at += n;
    return true;
  });
  return out;
}

class Mpg123 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(mpg123_init(), MPG123_OK); }
  static void TearDownTestSuite() { mpg123_exit(); }
};

TEST_F(Mpg123, DecodesTheToneByNameAndFromMemoryAlike) {
  const Decoded file = byName(ZEL_TONE_MP3);
  const Decoded fed = fedFromMemory(ZEL_TONE_MP3);

  struct Case {
    const char* name;
    const Decoded& got;
  };
  for (const Case& c : {Case{"by name", file}, Case{"fed", fed}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.rate, kRate);
    EXPECT_EQ(c.got.channels, 1);
    // The encoder's delay and padding add at most a few frames of 576 samples.
    const auto want = static_cast<size_t>(kRate * kSeconds);
    ASSERT_GE(c.got.samples.size(), want);
    ASSERT_LE(c.got.samples.size(), want + 4 * 576);

    // The middle half second, clear of the encoder's start and end: a sine of
    // kHertz crosses zero twice a period, at the amplitude it was made with.
    const size_t from = want / 4, to = from + want / 2;
    int crossings = 0;
    double squares = 0;
    for (size_t i = from; i < to; ++i) {
      if ((c.got.samples[i - 1] < 0) != (c.got.samples[i] < 0)) ++crossings;
      squares += double(c.got.samples[i]) * c.got.samples[i];
    }
    EXPECT_NEAR(crossings, 2 * kHertz * 0.5, 4);
    const double rms = std::sqrt(squares / double(to - from)) / 32768;
    EXPECT_NEAR(rms, kAmplitude / std::sqrt(2.0), 0.05);
  }
  EXPECT_EQ(file.samples, fed.samples) << "the two readers decode differently";
}

}  // namespace
