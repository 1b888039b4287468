// The JSON reader's token level: a single forward pass over the body that checks the
// syntax as it goes and hands values to the generic record decoder in json.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "json/value.hpp"

namespace zel::json::detail {

// Nesting deeper than this is a syntax error ("exceeded max depth"). The
// deepest path, the generic value of an error reply's "detail" (read, compared
// and destroyed recursively), stays well inside a 1 MiB stack at this depth.
inline constexpr std::size_t kMaxDepth = 1000;

class Reader {
 public:
  // What the next value is. kInvalid once a syntax error has been found: from then on
  // every call does nothing, and Failure() holds the first error's text.
  enum class Kind { kInvalid, kNull, kBool, kNumber, kString, kArray, kObject };

  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space and looks at the first character of the next value.
  Kind Peek();

  // Each of these consumes the value that Peek announced.
  bool Literal();                     // true, false or null; returns which boolean
  std::string_view Number();          // the number's text as written
  void String(std::string& out);      // decoded; replaces out
  Value Any(std::string& badNumber);  // badNumber: first number beyond the double range
  void Skip();

  // Objects: BeginObject consumes "{"; each NextMember call reads the next key (into
  // key, unless null; valid until the next call) and its colon and returns true, or
  // consumes the "}" and returns false.
  void BeginObject();
  bool NextMember(bool first, std::string_view* key);
  // Arrays alike: NextElement returns true when an element follows.
  void BeginArray();
  bool NextElement(bool first);

  // After the top-level value: only white space may follow.
  void Finish();

  bool Ok() const { return !failed_; }
  const std::string& Failure() const { return failure_; }

 private:
  void skipSpace();
  bool atEnd() const { return pos_ >= text_.size(); }
  unsigned char cur() const { return static_cast<unsigned char>(text_[pos_]); }
  // Records "invalid character 'c' <context>" at the current position, or the end of
  // input when there is no character there.
  void fail(std::string_view context);
  void failAt(unsigned char c, std::string_view context);
  void failEnd();
  void expectLiteralRest(std::string_view rest, std::string_view name);
  void scanString(std::string* out);
  std::string_view scanKey();
  bool enter(unsigned char opener);
  [[gnu::noinline]] Value anyNumber(std::string& badNumber);
  [[gnu::noinline]] Value anyString();
  [[gnu::noinline]] Value anyArray(std::string& badNumber);
  [[gnu::noinline]] Value anyObject(std::string& badNumber);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool failed_ = false;
  std::string failure_;
  std::string key_;  // a decoded key that could not be a view of the text
};

// int64 from a number's text: false for a fraction, an exponent or out of range.
bool ParseInt(std::string_view number, std::int64_t& out);
// double from a number's text: false beyond the double range (an underflow reads as 0).
bool ParseDouble(std::string_view number, double& out);
// A member name against a record key (lower-case ASCII): exactly, or equal under simple
// case folding. Called for every member and field, so the common answers come first.
bool KeyMatchesFolded(std::string_view name, std::string_view key);
inline bool KeyMatches(std::string_view name, std::string_view key) {
  if (name == key) return true;
  // Every key character takes at least one byte of the name.
  if (name.size() < key.size() || key.empty()) return false;
  auto first = static_cast<unsigned char>(ToLowerASCII(name[0]));
  if (first < 0x80 && first != static_cast<unsigned char>(key[0])) return false;
  return KeyMatchesFolded(name, key);
}

}  // namespace zel::json::detail
