// The article's progress line on a terminal's standard error, drawn over itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/run.hpp"
#include "platform/platform.hpp"

namespace zel::article {

// The fields joined by " · ", as many of them from the first on as fit in
// fewer than `columns` terminal columns (the last column left free, where
// some terminals wrap at once); every field for 0, "" when not even the
// first fits. A character beyond ASCII takes two columns.
std::string FitFields(const std::vector<std::string>& fields, size_t columns);

class ProgressLine {
 public:
  // `shown` false draws nothing; `columns` is the terminal's width (0: not
  // known), which the line never reaches. `reusedChars` were done before the
  // run began: they tell nothing of its pace.
  ProgressLine(const cli::Io& io, bool shown, size_t columns, size_t pieces, size_t chars,
               size_t reusedChars);

  // Draws the counts over the line, at most once per 100 ms of the Io's clock.
  void Draw(size_t piecesDone, size_t charsDone);

  // Blanks the line, so that what follows starts on a clean one.
  void Clear();

 private:
  const cli::Io& io_;
  bool shown_;
  size_t columns_;
  size_t pieces_;
  size_t chars_;
  size_t reusedChars_;
  platform::Clock::time_point start_;
  platform::Clock::time_point lastDraw_{};
  bool drawn_ = false;
  size_t width_ = 0;
};

}  // namespace zel::article
