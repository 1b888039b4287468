// The server's front: cpp-httplib answers the requests, but the connections
// are ours. cpp-httplib (0.11) gives each connection a worker thread from the
// moment it is accepted, so a dozen clients that send a head slowly, or a few
// hundred that send nothing, hold every worker; it also reads bodies of any
// length and any number of header fields. Here one thread watches every
// connection while its request head arrives, under deadlines and limits, and
// only a complete head is handed to a worker, with its body length fixed.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "connection.hpp"
#include "request_head.hpp"
#include "result.hpp"

namespace zel::devserver {

struct FrontLimits {
  HeadLimits head{};                           // size and fields of a head, and the longest body
  size_t workers = 32;                         // requests being answered at once
  size_t maxConnections = 512;                 // past this, the longest-idle connection is closed
  std::chrono::milliseconds headTime{10'000};  // from a request's first byte to its blank line
  std::chrono::milliseconds idleTime{5'000};   // for a connection's first or next request to start
  std::chrono::milliseconds bodyTime{20'000};  // for a whole body, once the head is in
  std::chrono::milliseconds ioTime{10'000};    // for each read or write while answering
  size_t requestsPerConnection = 100;
};

// A cpp-httplib server (routes, bind_to_port, listen_after_bind and stop as
// usual) whose connections the front handles. The front answers on its own:
// 400 to a malformed head, 408 to one not in by its deadline, 411 to a body
// without Content-Length, 413 to a body over the limit and 431 to too many or
// too long fields; each reply is logged and closes its connection. A Range
// field reaches the routes only after cpp-httplib's own request parsing, so
// the routes alone decide what a range means. A request with a body closes
// its connection after the reply: a route may answer without reading it.
class Front : public httplib::Server {
 public:
  explicit Front(FrontLimits limits = {});
  ~Front() override;

  // Serves HTTPS with this PEM certificate chain and key from the next listen on.
  Result<> UseTLS(const std::string& certFile, const std::string& keyFile);

  // Waits (at most `most`) until listen_after_bind, run by another thread,
  // takes connections; stop() does nothing before that. Fails when the front
  // cannot start (listen_after_bind then returns false, having taken no
  // connection) or is not listening in time.
  Result<> WaitUntilListening(std::chrono::milliseconds most);

 private:
  class ConnectionDispatcher;

  bool process_and_close_socket(socket_t sock) override;

  FrontLimits limits_;
  std::optional<TLSContext> tls_;
  ConnectionDispatcher* dispatcher_ = nullptr;  // while listening
  std::mutex listeningMu_;
  std::condition_variable listeningChanged_;
  bool listening_ = false;  // under listeningMu_
  std::string startError_;  // under listeningMu_: why the front could not start
};

}  // namespace zel::devserver
