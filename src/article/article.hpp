// Whole articles: a text from a file or standard input, split into pieces
// that are synthesized side by side and put out in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "cli/run.hpp"

namespace zel::article {

// The longest article taken, in bytes as read; RunJob refuses a longer one,
// so a reader need read no more than one byte past it.
inline constexpr size_t kMaxArticleBytes = 16 << 20;

// What the user asked of one article, as the tts command's flags say it.
struct JobOptions {
  std::string voice;
  double speed = 1;
  std::string out;  // "" for URLs on standard output, "-" for the MP3 there
  bool json = false;
  std::int64_t maxChars = 500;
  std::int64_t jobs = 4;
  std::int64_t retries = 3;
  std::string subs;
  bool dryRun = false;
};

// Runs the article in `bytes` (as read: UTF-8, or UTF-16 with a byte-order
// mark) by the options: URLs, JSON, or one MP3 (a file, or standard output
// for "-") with subtitles; `dryRun` prints the plan only. Writes, reads the
// environment and keeps time through `io` alone.
Result<> RunJob(std::string bytes, const JobOptions& opts, const std::string& apiBase,
                const cli::Io& io);

}  // namespace zel::article
