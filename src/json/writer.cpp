// The JSON writer's token level: string escapes safe for HTML contexts, shortest
// round-trip doubles, and the indentation of the dumps.
#include "json/writer.hpp"

#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace zel::json::detail {

namespace {

// Appends s as a quoted JSON string. The inner loop gathers the longest run of bytes that need no
// escape and copies it in one append, then the byte that stopped the run is handled alone. An
// empty s gives just the two quotes.
void appendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = bytes + s.size();
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t run = i;
    while (i < s.size()) {
      unsigned char c = bytes[i];
      if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80) break;
      ++i;
    }
    out.append(s.data() + run, i - run);
    if (i == s.size()) break;
    unsigned char c = bytes[i];
    if (c >= 0x80) {
      std::size_t n = UTF8SequenceLength(bytes + i, end);
      if (n == 0) {
        // Only one byte is skipped, so scanning resumes at the very next byte and a valid
        // character after a bad byte is kept. Two bad bytes in a row give two replacements.
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && bytes[i + 1] == 0x80 &&
                 (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
        // U+2028 and U+2029 end lines in JavaScript source.
        out += bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    if (std::string_view esc = ShortEscape(static_cast<char>(c)); !esc.empty()) {
      out += esc;
    } else {  // other control characters and < > &, which HTML would otherwise see
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    ++i;
  }
  out += '"';
}

void appendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    // Not representable in JSON; no record the program writes holds one.
    out += "null";
    return;
  }
  // Negative zero also compares equal to 0, hence the signbit test. Left to the code below, zero
  // would come out as "0e+0".
  if (v == 0) {
    out += std::signbit(v) ? "-0" : "0";
    return;
  }
  // The shortest round-trip digits, as d.ddde±x; plain notation is then laid out from
  // them, since fixed-format conversion of large values prints exact binary digits.
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(ptr - buf));
  if (sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits(sci.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point
  int exp = 0;
  std::string_view expText = sci.substr(e + 1);
  // from_chars accepts a leading '-' but not a '+'.
  if (expText[0] == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp);

  const double a = std::fabs(v);
  // Tiny and huge magnitudes keep an exponent, rewritten without its leading zero: 1e-07 becomes
  // 1e-7.
  if (a < 1e-6 || a >= 1e21) {
    out += digits[0];
    if (digits.size() > 1) (out += '.') += digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return;
  }
  const auto n = static_cast<int>(digits.size());
  // The point goes after digit exp + 1. 0.00125 has digits 125 and exp -3, so two zeros follow
  // "0."; 1500 has digits 15 and exp 3, so two zeros are appended; 1234.5 has digits 12345 and exp
  // 3, so it splits after 1234.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exp + 1));
  }
}

}  // namespace

void Writer::newline(std::size_t depth) {
  if (!indent_) return;
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

void Writer::beginValue() {
  // At the top level nothing separates values, and inside an object Key has already written the
  // comma and line break.
  if (levels_.empty() || !levels_.back().array) return;
  if (levels_.back().count++ > 0) out_ += ',';
  newline(levels_.size());
}

void Writer::BeginObject() {
  beginValue();
  out_ += '{';
  levels_.push_back({false, 0});
}

void Writer::Key(std::string_view key) {
  // Needs an open object, since back() on an empty levels_ is undefined. The member is counted
  // here because beginValue skips objects.
  if (levels_.back().count++ > 0) out_ += ',';
  newline(levels_.size());
  appendEscaped(out_, key);
  out_ += indent_ ? ": " : ":";
}

void Writer::close(char bracket) {
  Level done = levels_.back();
  // Popped before newline so that the bracket is indented at the parent's depth.
  levels_.pop_back();
  if (done.count > 0) newline(levels_.size());
  out_ += bracket;
}

void Writer::EndObject() { close('}'); }

void Writer::BeginArray() {
  beginValue();
  out_ += '[';
  levels_.push_back({true, 0});
}

void Writer::EndArray() { close(']'); }

void Writer::String(std::string_view s) {
  beginValue();
  appendEscaped(out_, s);
}

void Writer::Int(std::int64_t v) {
  beginValue();
  // The longest int64, the minimum, takes 20 characters, so the conversion always fits.
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, ptr);
}

void Writer::Double(double v) {
  beginValue();
  appendDouble(out_, v);
}

void Writer::Bool(bool b) {
  beginValue();
  out_ += b ? "true" : "false";
}

void Writer::Null() {
  beginValue();
  out_ += "null";
}

void Writer::Any(const Value& v) {
  // Get returns a pointer, so this tests the held type and a stored false is still written. Nested
  // values recurse, one call per level; a null matches no branch and reaches the end.
  if (const auto* b = v.Get<bool>()) return Bool(*b);
  if (const auto* d = v.Get<double>()) return Double(*d);
  if (const auto* s = v.Get<std::string>()) return String(*s);
  if (const auto* a = v.Get<Value::Array>()) {
    BeginArray();
    for (const Value& e : *a) Any(e);
    return EndArray();
  }
  if (const auto* o = v.Get<Value::Object>()) {
    BeginObject();
    for (const Member& m : *o) {
      Key(m.key);
      Any(m.value);
    }
    return EndObject();
  }
  Null();
}

}  // namespace zel::json::detail
