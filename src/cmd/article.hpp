// The tts command's path for whole articles: text from a file or standard
// input, split into pieces that are synthesized in parallel and put out in
// order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cli/run.hpp"
#include "cmd/commands.hpp"

namespace zel::cmd {

// The longest article taken, in bytes as read; runArticle refuses a longer
// one, so a reader need read no more than one byte past it.
inline constexpr size_t kMaxArticleBytes = 16 << 20;

// Runs the article in `bytes` (as read: UTF-8, or UTF-16 with a byte-order
// mark) by the options: URLs, JSON, or one MP3 (a file, or standard output
// for "-") with subtitles; --dry-run prints the plan only.
Result<> runArticle(std::string bytes, const TTSOptions& opts, const std::string& apiBase,
                    const cli::Io& io);

}  // namespace zel::cmd
