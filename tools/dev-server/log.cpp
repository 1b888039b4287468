// A UTF-8 check of its own: the dev server links nothing of zel.
#include "log.hpp"

#include <cstdio>
#include <ctime>

namespace zel::devserver {

namespace {

// Builds each log line whole in memory and hands it to standard error in a single fwrite. The text
// that callers pass in goes through EscapeControls first, which walks it one UTF-8 sequence at a
// time. sequenceLength judges the bytes at the current position, and its answer decides whether
// they are copied or spelled out in hex by appendHex. No state is kept between calls.
constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at p, or 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t sequenceLength(const unsigned char* p, const unsigned char* end) {
  auto avail = static_cast<size_t>(end - p);
  // The bounds test comes first, so a sequence cut off by the end of the text, such as a final E4
  // BD, yields 0 instead of a read past the end.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // The narrowed second byte does the rejecting here: E0 80 80 is overlong and fails because 0x80
  // is below 0xA0.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

void appendHex(std::string& out, std::string_view prefix, unsigned char byte) {
  out += prefix;
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    size_t n = sequenceLength(p, end);
    if (n == 0 || (n == 1 && (*p < 0x20 || *p == 0x7F))) {
      // Only one byte is consumed, so decoding resumes right after it: E4 followed by "A" becomes
      // "\xe4A", and the letter survives.
      appendHex(out, "\\x", *p++);
    } else if (n == 2 && p[0] == 0xC2 && p[1] < 0xA0) {  // U+0080 to U+009F
      // For U+0080 to U+009F the second byte equals the code point: U+009B is encoded C2 9B, so
      // printing p[1] is enough.
      appendHex(out, "\\u00", p[1]);
      p += 2;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

void LogRequest(std::string_view remoteAddr, std::string_view method, std::string_view path,
                int status) {
  std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  auto shown = [](std::string_view text) { return text.empty() ? "-" : EscapeControls(text); };
  std::string line = std::string(stamp) + " " + shown(remoteAddr) + " " + shown(method) + " " +
                     shown(path) + " " + std::to_string(status) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void LogFailure(std::string_view text) {
  std::string line = "zel-dev-server: " + EscapeControls(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zel::devserver
