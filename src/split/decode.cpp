// File bytes to UTF-8: a UTF-8 BOM dropped, UTF-16 with a BOM converted, any
// other text checked, with the line of the first bad byte in the error.
#include <string>

#include "base/text.hpp"
#include "split/split.hpp"

namespace zel::split {

namespace {

std::string badLine(size_t line, std::string_view encoding) {
  return "第 " + std::to_string(line) + " 行不是有效的 " + std::string(encoding) +
         " 文本，请把文件存为 UTF-8";
}

// Counts lines as editors show them: LF, CR and CRLF each end one.
class LineCounter {
 public:
  void see(char32_t c) {
    if (c == '\n' && !afterCR_) ++line_;
    if (c == '\r') ++line_;
    afterCR_ = c == '\r';
  }
  size_t line() const { return line_; }

 private:
  size_t line_ = 1;
  bool afterCR_ = false;
};

Result<> checkUTF8(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = begin + bytes.size();
  LineCounter lines;
  for (const auto* p = begin; p < end;) {
    size_t n = UTF8SequenceLength(p, end);
    if (n == 0) return Fail(badLine(lines.line(), "UTF-8"));
    if (n == 1) lines.see(*p);
    p += n;
  }
  return {};
}

Result<std::string> decodeUTF16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 2 * 3);
  LineCounter lines;
  size_t at = 0;
  // Reads the next 16-bit unit into u; false when fewer than two bytes are left.
  auto next = [&](char32_t& u) {
    if (bytes.size() - at < 2) return false;
    auto b0 = static_cast<unsigned char>(bytes[at]);
    auto b1 = static_cast<unsigned char>(bytes[at + 1]);
    u = bigEndian ? (char32_t{b0} << 8 | b1) : (char32_t{b1} << 8 | b0);
    at += 2;
    return true;
  };
  while (at < bytes.size()) {
    char32_t u = 0, low = 0;
    if (!next(u)) return Fail(badLine(lines.line(), "UTF-16"));
    if (u >= 0xDC00 && u <= 0xDFFF) return Fail(badLine(lines.line(), "UTF-16"));
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (!next(low) || low < 0xDC00 || low > 0xDFFF) return Fail(badLine(lines.line(), "UTF-16"));
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    lines.see(u);
    AppendUTF8(out, u);
  }
  return out;
}

}  // namespace

Result<std::string> Decode(std::string bytes) {
  std::string_view view = bytes;
  if (view.starts_with("\xFF\xFE")) return decodeUTF16(view.substr(2), false);
  if (view.starts_with("\xFE\xFF")) return decodeUTF16(view.substr(2), true);
  if (view.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (Result<> ok = checkUTF8(bytes); !ok) return std::unexpected(std::move(ok.error()));
  return bytes;
}

}  // namespace zel::split
