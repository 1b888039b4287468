// File bytes to UTF-8: the encoding asked for, or found from BOMs, zero bytes
// and which decoding holds; the line of the first bad byte in the error.
#include <algorithm>
#include <string>

#include "base/text.hpp"
#include "split/split.hpp"

namespace zel::split {

namespace {

std::string badLine(size_t line, std::string_view encodings) {
  return "第 " + std::to_string(line) + " 行不是有效的 " + std::string(encodings) +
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

size_t lineAt(std::string_view bytes, size_t end) {
  LineCounter lines;
  for (size_t i = 0; i < end; ++i) lines.see(static_cast<unsigned char>(bytes[i]));
  return lines.line();
}

// The line of the first byte that is not UTF-8; 0 when all of it is.
size_t badUTF8Line(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = begin + bytes.size();
  LineCounter lines;
  for (const auto* p = begin; p < end;) {
    size_t n = UTF8SequenceLength(p, end);
    if (n == 0) return lines.line();
    if (n == 1) lines.see(*p);
    p += n;
  }
  return 0;
}

struct UTF16 {
  std::string text;
  size_t badLine = 0;  // 0 when it decoded
};

UTF16 decodeUTF16(std::string_view bytes, bool bigEndian) {
  UTF16 out;
  out.text.reserve(bytes.size() / 2 * 3);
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
  auto fail = [&] { return UTF16{{}, lines.line()}; };
  while (at < bytes.size()) {
    char32_t u = 0, low = 0;
    if (!next(u)) return fail();
    if (u >= 0xDC00 && u <= 0xDFFF) return fail();
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (!next(low) || low < 0xDC00 || low > 0xDFFF) return fail();
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    lines.see(u);
    AppendUTF8(out.text, u);
  }
  return out;
}

// Which side UTF-16 without a BOM would be by its zero bytes: LE when they
// stand at odd offsets, BE when at even ones. Text beyond Latin has zeros on
// the other side too (U+4E00 is 4E 00), far fewer than its line breaks and
// blanks give, so a side wins with twice the other's. nullopt when the
// bytes are odd in number, hold no zero, or neither side wins.
std::optional<bool> zeroBytesSide(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  size_t even = 0, odd = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    even += bytes[i] == '\0';
    odd += bytes[i + 1] == '\0';
  }
  if (odd > 0 && even * 2 <= odd) return false;
  if (even > 0 && odd * 2 <= even) return true;  // zeros first in each unit: big-endian
  return std::nullopt;
}

// The end of the line break that ends the line holding byte `at`, or the
// text's end. LF and CR never stand inside a GB18030 or Big5 character, so a
// cut there is a cut between characters.
size_t lineEndFrom(std::string_view bytes, size_t at) {
  size_t p = bytes.find_first_of("\r\n", at);
  if (p == std::string_view::npos) return bytes.size();
  if (bytes[p] == '\r' && p + 1 < bytes.size() && bytes[p + 1] == '\n') ++p;
  return p + 1;
}

struct Legacy {
  std::optional<std::string> text;
  size_t badLine = 0;  // when text is nullopt
};

// The bytes converted, or the line of the first byte that is not text in the
// encoding. The converter says only yes or no for a whole text, so the line
// is found by converting longer and shorter runs of whole lines, halving the
// range each time: a run converts exactly when every line in it does.
Result<Legacy> convertLegacy(std::string_view bytes, Encoding encoding, const Converter& convert) {
  ZEL_TRY_ASSIGN(std::optional<std::string> whole, convert(bytes, encoding));
  if (whole) return Legacy{std::move(whole), 0};
  size_t good = 0, bad = bytes.size();  // the first `good` bytes convert, the first `bad` do not
  while (true) {
    size_t mid = lineEndFrom(bytes, good + (bad - good) / 2);
    if (mid >= bad) mid = lineEndFrom(bytes, good);
    if (mid >= bad) break;
    ZEL_TRY_ASSIGN(std::optional<std::string> part, convert(bytes.substr(0, mid), encoding));
    (part ? good : bad) = mid;
  }
  return Legacy{std::nullopt, lineAt(bytes, good)};
}

Result<Decoded> legacy(std::string_view bytes, Encoding encoding, std::string_view name,
                       const Converter& convert) {
  ZEL_TRY_ASSIGN(Legacy got, convertLegacy(bytes, encoding, convert));
  if (!got.text) return Fail(badLine(got.badLine, name));
  return Decoded{std::move(*got.text), name, false};
}

Result<Decoded> utf16(std::string_view bytes, bool bigEndian, bool guessed) {
  UTF16 got = decodeUTF16(bytes, bigEndian);
  if (got.badLine != 0) return Fail(badLine(got.badLine, "UTF-16"));
  return Decoded{std::move(got.text), bigEndian ? "UTF-16BE" : "UTF-16LE", guessed};
}

Result<Decoded> utf8(std::string bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (size_t line = badUTF8Line(bytes); line != 0) return Fail(badLine(line, "UTF-8"));
  return Decoded{std::move(bytes), "UTF-8", false};
}

}  // namespace

std::optional<Encoding> EncodingNamed(std::string_view name) {
  struct Known {
    std::string_view name;
    Encoding encoding;
  };
  static constexpr Known kKnown[] = {
      {"utf-8", Encoding::kUTF8},     {"utf8", Encoding::kUTF8},       {"utf-16", Encoding::kUTF16},
      {"utf16", Encoding::kUTF16},    {"gb18030", Encoding::kGB18030}, {"gbk", Encoding::kGB18030},
      {"gb2312", Encoding::kGB18030}, {"big5", Encoding::kBig5},
  };
  for (const Known& k : kKnown)
    if (EqualFold(name, k.name)) return k.encoding;
  return std::nullopt;
}

Result<Decoded> Decode(std::string bytes, const Converter& convert, Encoding encoding) {
  std::string_view view = bytes;
  const bool le = view.starts_with("\xFF\xFE"), be = view.starts_with("\xFE\xFF");
  switch (encoding) {
    case Encoding::kUTF8:
      return utf8(std::move(bytes));
    case Encoding::kUTF16:
      if (le || be) return utf16(view.substr(2), be, false);
      return utf16(view, zeroBytesSide(view).value_or(false), false);
    case Encoding::kGB18030:
      return legacy(view, encoding, "GB18030", convert);
    case Encoding::kBig5:
      return legacy(view, encoding, "Big5", convert);
    case Encoding::kAuto:
      break;
  }
  if (le || be) return utf16(view.substr(2), be, false);
  if (view.starts_with("\xEF\xBB\xBF")) return utf8(std::move(bytes));
  std::optional<bool> side = zeroBytesSide(view);
  if (side) {
    UTF16 got = decodeUTF16(view, *side);
    if (got.badLine == 0)
      return Decoded{std::move(got.text), *side ? "UTF-16BE" : "UTF-16LE", true};
  }
  size_t utf8Line = badUTF8Line(view);
  if (utf8Line == 0) return utf8(std::move(bytes));
  ZEL_TRY_ASSIGN(Legacy gb, convertLegacy(view, Encoding::kGB18030, convert));
  if (gb.text) return Decoded{std::move(*gb.text), "GB18030", true};
  return Fail(badLine(std::max(utf8Line, gb.badLine),
                      side ? "UTF-8、UTF-16 或 GB18030" : "UTF-8 或 GB18030"));
}

}  // namespace zel::split
