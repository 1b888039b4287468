// A bare TCP connection to a server on 127.0.0.1, for requests that an HTTP
// client library will not make: heads sent in pieces or never finished, odd
// Host headers, bodies announced and never sent.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zel::test {

class RawConn {
 public:
  // Connects at once; Connected() says whether that worked.
  explicit RawConn(int port);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // Sends all of `bytes` (waiting at most 5 seconds); false once the server
  // has closed or reset the connection.
  bool Send(std::string_view bytes);
  // Reads until `until` has arrived (when not empty), the server closes, or
  // `within` has passed, and returns everything read so far on this
  // connection.
  const std::string& Receive(std::chrono::milliseconds within, std::string_view until = {});
  // Whether the server closes (or resets) the connection within the time;
  // what it sends meanwhile is kept for Received().
  bool ClosedWithin(std::chrono::milliseconds within);
  const std::string& Received() const { return got_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string got_;
};

// A request head for RawConn: the request line, "Host: <host>" unless host
// is empty, then `headers` (each line without its CRLF) and the blank line.
std::string RequestHead(std::string_view method, std::string_view target, std::string_view host,
                        std::initializer_list<std::string_view> headers = {});

}  // namespace zel::test
