// A request's head as the server's front reads it before cpp-httplib does:
// where it ends, how long its body is, and whether it is refused outright.
// cpp-httplib (0.11) takes any number of header fields, reads a body of any
// length or until the connection closes, and answers 416 itself to a Range
// field it cannot parse; the front settles all of that first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel::devserver {

struct HeadLimits {
  size_t maxBytes = 16 * 1024;  // request line and fields, their CRLFs included
  size_t maxFields = 100;
  uint64_t maxBody = 1024 * 1024;
};

struct RequestHead {
  size_t length = 0;      // bytes of the head in the buffer, up to and with its blank line
  std::string method{};   // for the log; may be empty in a refused head
  std::string target{};   // as sent, query included
  std::string forward{};  // the head that cpp-httplib reads: without its Range field
  std::string range{};    // the Range field's value, or "" (none, or more than one)
  uint64_t bodyLength = 0;
  // A status to answer instead of passing the request on: 400 (malformed),
  // 411 (a body without Content-Length), 413 (body over maxBody), 431 (too
  // many or too long fields); 0 for none.
  int refusal = 0;
};

// The head at the start of `buffer`, or nullopt while it may still be coming.
// A head that outgrows the limits before it ends is refused (431) at once.
// Empty lines before the request line are skipped, as RFC 9112 allows.
std::optional<RequestHead> ScanHead(std::string_view buffer, const HeadLimits& limits);

}  // namespace zel::devserver
