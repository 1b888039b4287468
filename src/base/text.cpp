// Terminal-safe display of outside text, and the UTF-8 check.
#include "base/text.hpp"

#include "base/utf8.hpp"

namespace zel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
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
    size_t n = Utf8SequenceLength(p, end);
    if (n == 0 || (n == 1 && (*p < 0x20 || *p == 0x7F))) {
      appendByteEscape(out, *p);
      ++p;
      continue;
    }
    if (n == 2 && p[0] == 0xC2 && p[1] < 0xA0) {  // U+0080 to U+009F
      out += "\\u00";
      out += kHex[p[1] >> 4];
      out += kHex[p[1] & 15];
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
    }
    p += n;
  }
  return out;
}

bool IsValidUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    size_t n = Utf8SequenceLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace zel
