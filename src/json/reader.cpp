// The JSON reader's token level: syntax checking with the usual error phrases, string
// unescaping with replacement of bad UTF-8, and the number conversions.
#include "json/reader.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "base/text.hpp"

namespace zel::json::detail {

namespace {

// The offending byte as shown in a syntax error: in single quotes, with the escapes of
// a quoted string for quotes, backslash and control characters. A byte above 0x7F is
// shown as the character with that code point.
std::string quoteChar(unsigned char c) {
  switch (c) {
    case '\'':
      return R"('\'')";
    case '"':
      return R"('"')";
    case '\\':
      return R"('\\')";
    case '\a':
      return R"('\a')";
    case '\b':
      return R"('\b')";
    case '\f':
      return R"('\f')";
    case '\n':
      return R"('\n')";
    case '\r':
      return R"('\r')";
    case '\t':
      return R"('\t')";
    case '\v':
      return R"('\v')";
    default:
      break;
  }
  char buf[16];
  if (c < 0x20 || c == 0x7F) {
    std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
  } else if ((c >= 0x80 && c <= 0xA0) || c == 0xAD) {
    std::snprintf(buf, sizeof buf, "'\\u%04x'", c);
  } else if (c >= 0x80) {
    std::snprintf(buf, sizeof buf, "'%c%c'", static_cast<char>(0xC0 | (c >> 6)),
                  static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  }
  return buf;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Whether none of the eight bytes at p is a control character, a quote, a backslash or
// a non-ASCII byte, tested on all eight at once (the high bit of each byte lane is set
// where a lane is below 0x20, equal to a given byte, or at least 0x80).
bool plainAscii8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  auto below = [&](std::uint64_t x, unsigned char n) { return (x - kOnes * n) & ~x; };
  std::uint64_t special =
      below(v, 0x20) | below(v ^ (kOnes * '"'), 1) | below(v ^ (kOnes * '\\'), 1) | v;
  return (special & kHighs) == 0;
}

// The four hex digits of a \u escape at p, or -1.
long hex4(std::string_view text, std::size_t p) {
  if (p + 4 > text.size()) return -1;
  long v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int h = HexValue(text[p + i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

void Reader::skipSpace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

void Reader::failEnd() {
  if (failed_) return;
  failed_ = true;
  failure_ = "unexpected end of JSON input";
}

void Reader::failAt(unsigned char c, std::string_view context) {
  if (failed_) return;
  failed_ = true;
  failure_ = "invalid character " + quoteChar(c) + " " + std::string(context);
}

void Reader::fail(std::string_view context) {
  if (atEnd())
    failEnd();
  else
    failAt(cur(), context);
}

Reader::Kind Reader::Peek() {
  if (failed_) return Kind::kInvalid;
  skipSpace();
  if (atEnd()) {
    failEnd();
    return Kind::kInvalid;
  }
  switch (cur()) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
    case 'f':
      return Kind::kBool;
    case 'n':
      return Kind::kNull;
    default:
      if (cur() == '-' || IsDigit(cur())) return Kind::kNumber;
      fail("looking for beginning of value");
      return Kind::kInvalid;
  }
}

void Reader::expectLiteralRest(std::string_view rest, std::string_view name) {
  for (char want : rest) {
    if (atEnd()) return failEnd();
    if (text_[pos_] != want)
      return failAt(cur(), "in literal " + std::string(name) + " (expecting '" + want + "')");
    ++pos_;
  }
}

bool Reader::Literal() {
  if (failed_ || atEnd()) return false;
  switch (text_[pos_++]) {
    case 't':
      expectLiteralRest("rue", "true");
      return Ok();
    case 'f':
      expectLiteralRest("alse", "false");
      return false;
    default:
      expectLiteralRest("ull", "null");
      return false;
  }
}

std::string_view Reader::Number() {
  if (failed_) return {};
  const std::size_t start = pos_;
  auto digits = [&] {
    while (!atEnd() && IsDigit(cur())) ++pos_;
  };
  // Requires one digit at the current position, failing with context otherwise.
  auto needDigit = [&](std::string_view context) {
    if (!atEnd() && IsDigit(cur())) return true;
    fail(context);
    return false;
  };
  if (cur() == '-') {
    ++pos_;
    if (!needDigit("in numeric literal")) return {};
  }
  if (cur() == '0')
    ++pos_;
  else
    digits();
  if (!atEnd() && cur() == '.') {
    ++pos_;
    if (!needDigit("after decimal point in numeric literal")) return {};
    digits();
  }
  if (!atEnd() && (cur() == 'e' || cur() == 'E')) {
    ++pos_;
    if (!atEnd() && (cur() == '+' || cur() == '-')) ++pos_;
    if (!needDigit("in exponent of numeric literal")) return {};
    digits();
  }
  return text_.substr(start, pos_ - start);
}

void Reader::scanString(std::string* out) {
  if (out) out->clear();
  ++pos_;  // the opening quote
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* end = bytes + text_.size();
  for (;;) {
    // The run of bytes that stand for themselves: plain ASCII, eight at a time while no
    // byte of the eight needs a look, and well-formed UTF-8 sequences.
    const unsigned char* const run = bytes + pos_;
    const unsigned char* p = run;
    while (p < end) {
      if (end - p >= 8 && plainAscii8(p)) {
        p += 8;
        continue;
      }
      unsigned char c = *p;
      if (c < 0x80) {
        if (c < 0x20 || c == '"' || c == '\\') break;
        ++p;
        continue;
      }
      std::size_t n = UTF8SequenceLength(p, end);
      if (n == 0) break;
      p += n;
    }
    pos_ = static_cast<std::size_t>(p - bytes);
    if (out) out->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (atEnd()) return failEnd();
    unsigned char c = cur();
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c < 0x20) return fail("in string literal");
    if (c >= 0x80) {  // a byte that begins no well-formed sequence
      if (out) out->append(kReplacement);
      ++pos_;
      continue;
    }
    // A backslash escape.
    ++pos_;
    if (atEnd()) return failEnd();
    char e = text_[pos_];
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return fail("in string escape code");
    }
    ++pos_;
    if (plain != 0) {
      if (out) *out += plain;
      continue;
    }
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (atEnd()) return failEnd();
      if (HexValue(cur()) < 0) return fail("in \\u hexadecimal character escape");
    }
    auto r = static_cast<std::uint32_t>(hex4(text_, pos_ - 4));
    if (r >= 0xD800 && r < 0xE000) {
      // Only a high surrogate directly followed by an escaped low one makes a
      // character; anything else stands for U+FFFD and what follows is read as usual.
      long low = -1;
      if (r < 0xDC00 && pos_ + 6 <= text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u')
        low = hex4(text_, pos_ + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        pos_ += 6;
      } else {
        r = 0xFFFD;
      }
    }
    if (out) AppendUTF8(*out, r);
  }
}

std::string_view Reader::scanKey() {
  // A key without escapes or bad bytes is its own text; only others are decoded.
  const std::size_t start = pos_ + 1;
  for (std::size_t i = start; i < text_.size(); ++i) {
    auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      pos_ = i + 1;
      return text_.substr(start, i - start);
    }
    if (c < 0x20 || c == '\\' || c >= 0x80) break;
  }
  scanString(&key_);
  return key_;
}

void Reader::String(std::string& out) {
  if (failed_) return;
  scanString(&out);
}

bool Reader::enter(unsigned char opener) {
  if (++depth_ > kMaxDepth) {
    failAt(opener, "exceeded max depth");
    return false;
  }
  ++pos_;
  return true;
}

void Reader::BeginObject() {
  if (!failed_) enter('{');
}

void Reader::BeginArray() {
  if (!failed_) enter('[');
}

bool Reader::NextMember(bool first, std::string_view* key) {
  if (failed_) return false;
  skipSpace();
  if (atEnd()) return failEnd(), false;
  if (cur() == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (cur() != ',') return fail("after object key:value pair"), false;
    ++pos_;
    skipSpace();
  }
  if (atEnd() || cur() != '"') return fail("looking for beginning of object key string"), false;
  if (key)
    *key = scanKey();
  else
    scanString(nullptr);
  if (failed_) return false;
  skipSpace();
  if (atEnd() || cur() != ':') return fail("after object key"), false;
  ++pos_;
  return true;
}

bool Reader::NextElement(bool first) {
  if (failed_) return false;
  skipSpace();
  if (atEnd()) return failEnd(), false;
  if (cur() == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (first) return true;
  if (cur() != ',') return fail("after array element"), false;
  ++pos_;
  return true;
}

void Reader::Skip() {
  switch (Peek()) {
    case Kind::kInvalid:
      return;
    case Kind::kNull:
    case Kind::kBool:
      Literal();
      return;
    case Kind::kNumber:
      Number();
      return;
    case Kind::kString:
      scanString(nullptr);
      return;
    case Kind::kArray:
      BeginArray();
      for (bool first = true; NextElement(first); first = false) Skip();
      return;
    case Kind::kObject:
      BeginObject();
      for (bool first = true; NextMember(first, nullptr); first = false) Skip();
      return;
  }
}

// Any recurses once per level of nesting, through itself and anyArray or
// anyObject. Everything else lives in helpers off that path, so that each
// level costs the stack as little as possible (see kMaxDepth).
Value Reader::Any(std::string& badNumber) {
  switch (Peek()) {
    case Kind::kInvalid:
      return {};
    case Kind::kNull:
      Literal();
      return {};
    case Kind::kBool:
      return Value(Literal());
    case Kind::kNumber:
      return anyNumber(badNumber);
    case Kind::kString:
      return anyString();
    case Kind::kArray:
      return anyArray(badNumber);
    case Kind::kObject:
      return anyObject(badNumber);
  }
  return {};
}

Value Reader::anyNumber(std::string& badNumber) {
  std::string_view text = Number();
  double d = 0;
  if (!Ok()) return {};
  if (ParseDouble(text, d)) return Value(d);
  if (badNumber.empty()) badNumber = text;
  return {};
}

Value Reader::anyString() {
  std::string s;
  scanString(&s);
  return Value(std::move(s));
}

Value Reader::anyArray(std::string& badNumber) {
  Value out{Value::Array{}};
  auto& items = std::get<Value::Array>(out.data);
  BeginArray();
  for (bool first = true; NextElement(first); first = false) items.push_back(Any(badNumber));
  return out;
}

namespace {

// A repeated key keeps its first place and takes its last value.
[[gnu::noinline]] void dropRepeatedKeys(Value::Object& members) {
  if (members.size() < 2) return;
  Value::Object unique;
  std::unordered_map<std::string_view, std::size_t> placeOf;
  for (auto& m : members) {
    auto [it, fresh] = placeOf.try_emplace(m.key, unique.size());
    if (fresh)
      unique.push_back({m.key, std::move(m.value)});
    else
      unique[it->second].value = std::move(m.value);
  }
  members = std::move(unique);
}

}  // namespace

Value Reader::anyObject(std::string& badNumber) {
  Value out{Value::Object{}};
  auto& members = std::get<Value::Object>(out.data);
  BeginObject();
  for (bool first = true;; first = false) {
    std::string_view key;
    if (!NextMember(first, &key)) break;
    members.emplace_back();
    members.back().key = key;  // before a nested object reuses the key's storage
    members.back().value = Any(badNumber);
  }
  dropRepeatedKeys(members);
  return out;
}

void Reader::Finish() {
  if (failed_) return;
  skipSpace();
  if (!atEnd()) fail("after top-level value");
}

bool ParseInt(std::string_view number, std::int64_t& out) {
  if (number.find_first_of(".eE") != std::string_view::npos) return false;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || ptr != number.data() + number.size()) return false;
  out = v;
  return true;
}

namespace {

// Whether a well-formed number that did not convert is too small rather than too large:
// the power of ten of its first significant digit is negative.
bool isUnderflow(std::string_view number) {
  std::size_t i = number[0] == '-' ? 1 : 0;
  long long lead = 0;  // power of ten of the first significant digit, before the exponent
  bool found = false;
  std::size_t intStart = i;
  while (i < number.size() && IsDigit(number[i])) ++i;
  if (number[intStart] != '0') {
    lead = static_cast<long long>(i - intStart) - 1;
    found = true;
  }
  if (i < number.size() && number[i] == '.') {
    ++i;
    for (long long k = 1; i < number.size() && IsDigit(number[i]); ++i, ++k) {
      if (!found && number[i] != '0') {
        lead = -k;
        found = true;
      }
    }
  }
  long long exp = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    for (; i < number.size(); ++i)
      if (exp < 1'000'000'000) exp = exp * 10 + (number[i] - '0');
    if (negative) exp = -exp;
  }
  return found && lead + exp < 0;
}

}  // namespace

bool ParseDouble(std::string_view number, double& out) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec == std::errc::result_out_of_range && isUnderflow(number)) {
    out = number[0] == '-' ? -0.0 : 0.0;
    return true;
  }
  if (ec != std::errc() || ptr != number.data() + number.size()) return false;
  out = v;
  return true;
}

bool KeyMatchesFolded(std::string_view name, std::string_view key) {
  std::size_t i = 0, j = 0;
  while (i < name.size() && j < key.size()) {
    auto c = static_cast<unsigned char>(name[i]);
    char k = ToLowerASCII(key[j]);
    if (c < 0x80) {
      if (ToLowerASCII(name[i]) != k) return false;
      ++i;
    } else if (k == 'k' && name.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      i += 3;
    } else if (k == 's' && name.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      i += 2;
    } else {
      return false;
    }
    ++j;
  }
  return i == name.size() && j == key.size();
}

}  // namespace zel::json::detail
