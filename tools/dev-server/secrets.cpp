// OpenSSL behind the few secret-handling calls the server needs.
#include "secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zel::devserver {

namespace {

void randomBytes(unsigned char* out, size_t n) {
  // RAND_bytes reports success only as 1, so 0 and -1 both end here; it takes an int count, so n
  // must fit in one.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    std::fputs("zel-dev-server: the random generator failed\n", stderr);
    std::abort();
  }
}

std::string hex(const unsigned char* data, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // High nibble first: 0xA7 becomes "a7".
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  randomBytes(buf.data(), buf.size());
  return hex(buf.data(), buf.size());
}

std::string NewAPIKey() { return "zel_dev_" + RandomHex(32); }

std::string NewUserCode() {
  // 20 letters: 256 is not a multiple, so bytes from 240 up are drawn again
  // to keep every letter equally likely.
  static constexpr std::string_view kAlphabet = "BCDFGHJKLMNPQRSTVWXZ";
  std::string code;
  while (code.size() < 9) {
    // The dash goes in before the draw, so a rejected byte leaves size 5 and cannot add a second
    // one.
    if (code.size() == 4) code += '-';
    unsigned char b = 0;
    randomBytes(&b, 1);
    // 240 is 12 * 20, so each letter has 12 byte values; 45 gives 45 % 20 = 5, 'H'.
    if (b >= 240) continue;
    code += kAlphabet[b % kAlphabet.size()];
  }
  return code;
}

std::string SHA256Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // The buffer fits OpenSSL's largest digest; length comes back as 32, and only those bytes become
  // hex.
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    std::fputs("zel-dev-server: SHA-256 failed\n", stderr);
    std::abort();
  }
  return hex(digest.data(), length);
}

bool SameSecret(std::string_view a, std::string_view b) {
  // Sizes must match first, because CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zel::devserver
