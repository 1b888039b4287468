// The progress line: pieces and characters done, time spent, time left.
#include "article/progress.hpp"

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"

namespace zel::article {

namespace {

using namespace std::chrono_literals;

// A Draw inside this interval is dropped, not deferred, so the last counts drawn may lag.
constexpr auto kProgressEvery = 100ms;

// 65 s gives "1:05" and 3725 s gives "1:02:05"; hours appear only from 3600 s on.
std::string clockText(std::chrono::seconds s) {
  long long t = s.count();
  char buf[32];
  if (t >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", t / 60, t % 60);
  return buf;
}

// Columns a line takes on a terminal; the middle dot it holds counts wide, as
// CJK fonts draw it, so that blanking the line never falls short.
size_t columnsOf(std::string_view text) { return Columns(text, /*ambiguousWide=*/true); }

}  // namespace

// Stops at the first field that doesn't fit, so a shorter one after it is never tried and the line
// is always a prefix of the fields.
std::string FitFields(const std::vector<std::string>& fields, size_t columns) {
  std::string line;
  for (const std::string& field : fields) {
    std::string longer = line.empty() ? field : line + " · " + field;
    if (columns > 0 && columnsOf(longer) >= columns) break;
    line = std::move(longer);
  }
  return line;
}

ProgressLine::ProgressLine(const cli::Io& io, bool shown, size_t columns, size_t pieces,
                           size_t chars, size_t reusedChars)
    : io_(io),
      shown_(shown),
      columns_(columns),
      pieces_(pieces),
      chars_(chars),
      reusedChars_(reusedChars),
      start_(io.now()) {}

void ProgressLine::Draw(size_t piecesDone, size_t charsDone) {
  if (!shown_) return;
  auto now = io_.now();
  // The first Draw, and the first after Clear, skips the wait because drawn_ is false.
  if (drawn_ && now - lastDraw_ < kProgressEvery) return;
  lastDraw_ = now;
  drawn_ = true;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_);
  std::vector<std::string> fields = {
      "已完成 " + std::to_string(piecesDone) + "/" + std::to_string(pieces_) + " 段",
      std::to_string(charsDone) + "/" + std::to_string(chars_) + " 字",
      "用时 " + clockText(elapsed)};
  // Needs some characters done by this run, or the division below would be by zero. With 1000 in
  // all, 200 reused and 600 done after 40 s, 400 are left at 400 per 40 s: "0:40".
  if (charsDone > reusedChars_ && charsDone < chars_) {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(
        (now - start_) * static_cast<double>(chars_ - charsDone) /
        static_cast<double>(charsDone - reusedChars_));
    fields.push_back("剩余约 " + clockText(left));
  }
  std::string line = FitFields(fields, columns_);
  size_t width = columnsOf(line);
  // "\r" only moves the cursor back, so a shorter line is padded with spaces to cover the widest
  // one drawn before it.
  if (width < width_) line += std::string(width_ - width, ' ');
  width_ = std::max(width_, width);
  io_.err("\r" + line);
}

// Blanks width_ columns, the widest line so far, and lets the next Draw through at once.
void ProgressLine::Clear() {
  if (!shown_ || !drawn_) return;
  io_.err("\r" + std::string(width_, ' ') + "\r");
  drawn_ = false;
}

}  // namespace zel::article
