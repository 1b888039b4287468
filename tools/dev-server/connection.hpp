// One client connection of the server's front: a non-blocking socket, TLS on
// it when the server has a certificate, and the bytes received and not yet
// used. Nothing here blocks except Wait, and that only until its deadline.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <string_view>

#include "result.hpp"

namespace zel::devserver {

using Clock = std::chrono::steady_clock;

// The server side of TLS: a certificate chain and its key, loaded once.
class TLSContext {
 public:
  static Result<TLSContext> Load(const std::string& certFile, const std::string& keyFile);
  TLSContext(TLSContext&& other) noexcept;
  TLSContext& operator=(TLSContext&& other) noexcept;
  ~TLSContext();
  // nullptr once a new context was made from this one by moving.
  SSL_CTX* Get() const { return ctx_; }

 private:
  explicit TLSContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_ = nullptr;
};

class Connection {
 public:
  // What a step did: kDone, kAgain (call again once Wait says the socket is
  // ready), kClosed (the client ended the connection) or kFailed.
  enum class Step { kDone, kAgain, kClosed, kFailed };

  // Takes the socket, makes it non-blocking and, with `tls`, starts TLS on it.
  // A connection whose TLS session cannot be made fails every step: nothing
  // goes in the clear on a TLS port.
  Connection(int fd, const TLSContext* tls);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Fd() const { return fd_; }
  // What the last kAgain waits for: POLLIN or POLLOUT.
  short Wants() const { return wants_; }
  const std::string& RemoteAddr() const { return remoteAddr_; }
  int RemotePort() const { return remotePort_; }
  const std::string& LocalAddr() const { return localAddr_; }
  int LocalPort() const { return localPort_; }

  // Bytes received and not used yet.
  std::string& In() { return in_; }

  // Goes on with the TLS handshake; kDone at once without TLS.
  Step Handshake();
  // Receives what has arrived into In() until it holds `upTo` bytes: kDone when
  // anything came, kAgain when nothing was there yet.
  Step Receive(size_t upTo);
  // Sends as much of `data` as goes now and drops it from the front of `data`:
  // kDone once all went, else kAgain or a failure.
  Step Send(std::string_view& data);
  // Waits until Wants() is ready: false at the deadline or on an error.
  bool Wait(Clock::time_point deadline) const;
  // Receives until anything arrives or the deadline passes: false at the
  // deadline, at the end of the connection and on failures.
  bool ReceiveMore(size_t upTo, Clock::time_point deadline);
  // Sends all of `data`, waiting at most `each` for every part: false on failure.
  bool SendAll(std::string_view data, std::chrono::milliseconds each);
  // Ends the sending side (TLS close_notify, then a TCP half close), so that
  // the client sees the reply end while what it still sends can be read.
  void EndSending();
  // Reads and drops what the client sends, at most `budget` bytes in all
  // (lowered by what was read), below TLS: kAgain while the client is still
  // sending, kClosed once it has ended, kFailed past the budget.
  Step Discard(size_t& budget);

 private:
  Step sslStep(int result);

  int fd_;
  SSL* ssl_ = nullptr;
  bool tlsLost_ = false;  // TLS was asked for and its session could not be made
  short wants_;
  std::string in_;
  std::string remoteAddr_, localAddr_;
  int remotePort_ = -1, localPort_ = -1;
};

}  // namespace zel::devserver
