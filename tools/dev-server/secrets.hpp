// Random tokens and one-way hashes for the dev server's secrets: API keys,
// device codes, user codes and form tokens all come from OpenSSL's RAND_bytes,
// and only SHA-256 hashes of keys and device codes are ever stored.
#pragma once

#include <string>
#include <string_view>

namespace zel::devserver {

// `bytes` random bytes from OpenSSL's generator as lower-case hex. Aborts the
// process when the generator fails: no secret is better than a guessable one.
std::string RandomHex(size_t bytes);

// A new API key: "zel_dev_" followed by 64 hex digits (256 random bits).
std::string NewAPIKey();

// A user code of eight letters from an alphabet without vowels or look-alikes,
// shown as XXXX-XXXX, as a person reads and compares it.
std::string NewUserCode();

// The SHA-256 of `text` as 64 lower-case hex digits.
std::string SHA256Hex(std::string_view text);

// Compares two texts in time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace zel::devserver
