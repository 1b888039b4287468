// The tts command's path for whole articles: text from a file or standard
// input, split into pieces that are synthesized in parallel and put out in
// order.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "cli/run.hpp"
#include "cmd/commands.hpp"

namespace zel::cmd {

// Runs the article in `bytes` (as read: UTF-8, or UTF-16 with a byte-order
// mark) by the options: URLs, JSON, or one MP3 (a file, or standard output
// for "-") with subtitles; --dry-run prints the plan only.
Result<> runArticle(std::string bytes, const TTSOptions& opts, const std::string& apiBase,
                    const cli::Io& io);

}  // namespace zel::cmd
