// Header fields and the reply head's line reader.
#include "http/head.hpp"

#include "base/text.hpp"

namespace zel::http {

void Headers::Add(std::string name, std::string value) {
  fields_.push_back({std::move(name), std::move(value)});
}

void Headers::AppendToLast(std::string_view separator, std::string_view text) {
  // With no field yet there is nothing to extend, and back() on an empty vector would be
  // undefined, so the text is dropped.
  if (fields_.empty()) return;
  fields_.back().value.append(separator).append(text);
}

const std::string* Headers::Get(std::string_view name) const {
  // The pointer returned aims into fields_, so a later Add, which may reallocate the vector, can
  // leave it dangling.
  for (const auto& f : fields_)
    if (EqualFold(f.name, name)) return &f.value;
  return nullptr;
}

namespace {

constexpr std::string_view kBlanks = " \t";

// Blanks around a field, and the line end after it.
std::string_view trim(std::string_view s) { return TrimRight(TrimLeft(s, kBlanks), " \t\r\n"); }

// The three-digit code after the version of "HTTP/1.1 200 OK" or "HTTP/2 200", or 0.
int statusOf(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.size() < 3) return 0;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    // Builds the code digit by digit: "404" gives 4, then 40, then 404.
    code = code * 10 + (rest[i] - '0');
  }
  // A fourth character must be a blank, so "2000" gives 0 while a bare "200" passes.
  if (rest.size() > 3 && rest[3] != ' ') return 0;
  return code;
}

}  // namespace

HeadReader::Step HeadReader::Line(std::string_view line) {
  if (done_) return Step::kMore;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Fields of an earlier head, such as a 1xx one, must not leak into the next.
    headers_ = {};
    status_ = statusOf(line);
    return Step::kMore;
  }
  if (line.empty()) {
    // done_ stays false here, so the status line that follows can still start the final head. A
    // status of 0 falls through and ends the head.
    if (status_ >= 100 && status_ < 200) return Step::kInterim;
    done_ = true;
    return Step::kDone;
  }
  if (kBlanks.find(line.front()) != std::string_view::npos) {
    // A fold before the first field is dropped. "a: b" followed by a tab and "c" gives the value
    // "b c".
    if (headers_.size() > 0) headers_.AppendToLast(" ", trim(line));
    return Step::kMore;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Step::kMore;
  headers_.Add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  return Step::kMore;
}

}  // namespace zel::http
