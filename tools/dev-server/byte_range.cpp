// One range of a Range header is FIRST "-" [LAST] or "-" SUFFIX, each a run
// of digits; a number too large for 64 bits is read as the largest one.
#include "byte_range.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

namespace zel::devserver {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Checks every character first because from_chars alone would stop at the first non-digit and take
// "12x" as 12. Empty text, signs and inner spaces give nullopt.
std::optional<uint64_t> number(std::string_view digits) {
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // On overflow from_chars leaves n at 0, which would turn a huge number into the start of the
  // file.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
  return n;
}

}  // namespace

ByteRange ChooseRange(std::string_view field, uint64_t size) {
  constexpr ByteRange whole{};
  constexpr ByteRange unsatisfiable{ByteRange::Kind::kUnsatisfiable};
  field = trim(field);
  constexpr std::string_view kUnit = "bytes=";
  if (field.size() < kUnit.size() ||
      !std::equal(kUnit.begin(), kUnit.end(), field.begin(),
                  [](char u, char c) { return u == std::tolower(static_cast<unsigned char>(c)); }))
    return whole;
  field.remove_prefix(kUnit.size());

  // A list: empty elements do not count.
  std::string_view range;
  int ranges = 0;
  for (size_t at = 0; at <= field.size();) {
    // A missing comma gives npos, clipped to the field's end, so the last element is taken whole
    // and the next `at` passes the end and stops the loop.
    size_t comma = std::min(field.find(',', at), field.size());
    std::string_view element = trim(field.substr(at, comma - at));
    if (!element.empty()) {
      range = element;
      ++ranges;
    }
    at = comma + 1;
  }
  if (ranges != 1) return whole;

  size_t dash = range.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view firstText = range.substr(0, dash), lastText = range.substr(dash + 1);
  if (firstText.empty()) {  // the last N bytes
    std::optional<uint64_t> suffix = number(lastText);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    uint64_t length = std::min(*suffix, size);
    // For a size of 1000, a suffix of 300 gives first 700 and length 300; a suffix of 5000 is
    // clipped to the whole 1000.
    return {ByteRange::Kind::kPart, size - length, length};
  }
  std::optional<uint64_t> first = number(firstText);
  std::optional<uint64_t> last =
      lastText.empty() ? std::numeric_limits<uint64_t>::max() : number(lastText);
  if (!first || !last || *last < *first) return whole;
  // Must come before size - 1 below: an empty file always returns here, so that subtraction cannot
  // wrap.
  if (*first >= size) return unsatisfiable;
  uint64_t end = std::min(*last, size - 1);
  // Both ends count, hence the + 1: "900-1999" of 1000 bytes ends at 999 and has length 100.
  return {ByteRange::Kind::kPart, *first, end - *first + 1};
}

}  // namespace zel::devserver
