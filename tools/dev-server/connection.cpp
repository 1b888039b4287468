// POSIX sockets and OpenSSL, both non-blocking, with poll() for every wait.
#include "connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace zel::devserver {

namespace {

// An address of any other family leaves `port` as it was and makes `ip` empty.
void describe(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

// The time left as poll() takes it: 0 once the deadline has passed, so that poll only looks and
// returns, and never negative, which would mean waiting forever. The cap keeps a distant deadline
// within an int.
int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
}

}  // namespace

Result<TLSContext> TLSContext::Load(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return std::unexpected("TLS: cannot make a context");
  // From here `context` owns ctx, so the error return below frees it.
  TLSContext context(ctx);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Partial writes let Send drop each part as it goes; the moving buffer mode lets a retry pass
  // the same bytes from another address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // With the first option, a client that closes TCP without a close_notify reads as an orderly
  // end, so sslStep answers kClosed.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return std::unexpected("cannot load the TLS certificate " + certFile + " or key " + keyFile);
  }
  return context;
}

TLSContext::TLSContext(TLSContext&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

TLSContext& TLSContext::operator=(TLSContext&& other) noexcept {
  // The context held before passes to `other` and is freed with it.
  std::swap(ctx_, other.ctx_);
  return *this;
}

TLSContext::~TLSContext() { SSL_CTX_free(ctx_); }

Connection::Connection(int fd, const TLSContext* tls) : fd_(fd), wants_(POLLIN) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
    describe(addr, remoteAddr_, remotePort_);
  // getpeername stored the peer address's length here, so it is set back to the full room.
  size = sizeof addr;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
    describe(addr, localAddr_, localPort_);
  if (tls == nullptr) return;
  ssl_ = SSL_new(tls->Get());
  if (ssl_ == nullptr) {
    ERR_clear_error();
    tlsLost_ = true;
    return;
  }
  SSL_set_fd(ssl_, fd_);
  SSL_set_accept_state(ssl_);
}

Connection::~Connection() {
  SSL_free(ssl_);
  close(fd_);
}

// Turns the result of a failed OpenSSL call into a Step; it must run right after that call, on the
// same thread. The direction to wait for comes from OpenSSL, since a read may need to write first
// and a write to read.
Connection::Step Connection::sslStep(int result) {
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      wants_ = POLLIN;
      return Step::kAgain;
    case SSL_ERROR_WANT_WRITE:
      wants_ = POLLOUT;
      return Step::kAgain;
    case SSL_ERROR_ZERO_RETURN:
      return Step::kClosed;
    default:
      // Errors left in the thread's queue could make SSL_get_error misjudge a later call, even one
      // for another connection.
      ERR_clear_error();
      return Step::kFailed;
  }
}

Connection::Step Connection::Handshake() {
  if (tlsLost_) return Step::kFailed;
  if (ssl_ == nullptr) return Step::kDone;
  int r = SSL_do_handshake(ssl_);
  return r == 1 ? Step::kDone : sslStep(r);
}

Connection::Step Connection::Receive(size_t upTo) {
  if (tlsLost_) return Step::kFailed;
  bool got = false;
  std::array<char, 16 * 1024> buf{};
  while (in_.size() < upTo) {
    size_t want = std::min(buf.size(), upTo - in_.size());
    if (ssl_ != nullptr) {
      size_t n = 0;
      int r = SSL_read_ex(ssl_, buf.data(), want, &n);
      if (r != 1) {
        Step step = sslStep(r);
        // Bytes from earlier rounds turn "nothing more now" into kDone, so the caller gets to use
        // them before it waits.
        return step == Step::kAgain && got ? Step::kDone : step;
      }
      in_.append(buf.data(), n);
    } else {
      ssize_t n = recv(fd_, buf.data(), want, 0);
      if (n == 0) return Step::kClosed;
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Step::kFailed;
        wants_ = POLLIN;
        return got ? Step::kDone : Step::kAgain;
      }
      in_.append(buf.data(), static_cast<size_t>(n));
    }
    got = true;
  }
  return Step::kDone;
}

// After kAgain, `data` starts at the first unsent byte. Over TLS the next call must pass those
// same bytes again, as OpenSSL may already have made a record of them.
Connection::Step Connection::Send(std::string_view& data) {
  if (tlsLost_) return Step::kFailed;
  while (!data.empty()) {
    if (ssl_ != nullptr) {
      size_t n = 0;
      int r = SSL_write_ex(ssl_, data.data(), data.size(), &n);
      if (r != 1) return sslStep(r);
      data.remove_prefix(n);
    } else {
      // MSG_NOSIGNAL makes a client that has gone away an EPIPE error, and so kFailed, instead of
      // a SIGPIPE that would end the process.
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Step::kFailed;
        wants_ = POLLOUT;
        return Step::kAgain;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  return Step::kDone;
}

bool Connection::Wait(Clock::time_point deadline) const {
  pollfd p{fd_, wants_, 0};
  for (;;) {
    // The time left is worked out anew each round, so signals do not stretch the wait. A hang-up
    // or socket error also counts as ready; the next step then finds out which.
    int r = poll(&p, 1, msUntil(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool Connection::ReceiveMore(size_t upTo, Clock::time_point deadline) {
  for (;;) {
    // Receives before waiting, because OpenSSL may hold bytes already taken from the socket, which
    // poll() cannot see.
    switch (Receive(upTo)) {
      case Step::kDone:
        return true;
      case Step::kAgain:
        if (!Wait(deadline)) return false;
        break;
      default:
        return false;
    }
  }
}

bool Connection::SendAll(std::string_view data, std::chrono::milliseconds each) {
  for (;;) {
    switch (Send(data)) {
      case Step::kDone:
        return true;
      case Step::kAgain:
        // Each wait gets a fresh deadline, so a slow client that keeps taking bytes may hold this
        // call far longer than `each`.
        if (!Wait(Clock::now() + each)) return false;
        break;
      default:
        return false;
    }
  }
}

void Connection::EndSending() {
  if (ssl_ != nullptr) {
    // Has to come before the half close, after which nothing can be written. The client's own
    // close_notify is not waited for.
    SSL_shutdown(ssl_);
    ERR_clear_error();
  }
  shutdown(fd_, SHUT_WR);
  wants_ = POLLIN;
}

// Reads the socket directly, so TLS bytes are dropped undecrypted and the session cannot be read
// afterwards. Closing a socket with unread input can make TCP reset the connection and lose a
// reply still on its way.
Connection::Step Connection::Discard(size_t& budget) {
  std::array<char, 16 * 1024> buf{};
  for (;;) {
    ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n == 0) return Step::kClosed;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Step::kAgain : Step::kFailed;
    }
    // Using up the budget exactly fails too: with 1000 left, 400 bytes leave 600, and 600 more
    // give kFailed. The subtraction below therefore cannot wrap.
    if (static_cast<size_t>(n) >= budget) return Step::kFailed;
    budget -= static_cast<size_t>(n);
  }
}

}  // namespace zel::devserver
