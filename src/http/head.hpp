// A reply head read line by line, as a transport receives it: status lines,
// header lines and folded continuation lines. Kept apart from the socket so
// that it can be tested and fuzzed on its own.
#pragma once

#include <string_view>

#include "http/http.hpp"

namespace zel::http {

class HeadReader {
 public:
  enum class Step {
    kMore,     // the line was taken; the head goes on
    kInterim,  // a 1xx head ended; the final one follows
    kDone,     // the final head ended: Status() and Fields() hold it
  };

  // Takes one line, with or without its line ending. A status line ("HTTP/...")
  // starts a new head; a line that starts with a blank or tab continues the
  // previous field, appended in place so that a long folded head costs time in
  // proportion to its size; a line without a colon is ignored. After kDone the
  // reader ignores everything (trailers).
  Step Line(std::string_view line);

  // The status of the last status line, 0 while none parsed.
  int Status() const { return status_; }
  const Headers& Fields() const { return headers_; }
  bool Done() const { return done_; }

 private:
  Headers headers_;
  int status_ = 0;
  bool done_ = false;
};

}  // namespace zel::http
