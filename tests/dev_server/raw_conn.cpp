// POSIX sockets with poll() for every wait, so that no call blocks past its
// deadline.
#include "dev_server/raw_conn.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zel::test {

namespace {

using Clock = std::chrono::steady_clock;

// The result is never negative, because poll() takes a negative timeout as a wait without end.
// Once the deadline has passed it is 0, which turns poll() into a check that returns at once.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

RawConn::RawConn(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawConn::~RawConn() {
  if (fd_ >= 0) close(fd_);
}

bool RawConn::Send(std::string_view bytes) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!bytes.empty() && fd_ >= 0) {
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, msLeft(deadline)) <= 0) return false;
    // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of raising
    // SIGPIPE, which would end the test program. MSG_DONTWAIT makes the call take what fits now,
    // so the rest goes round again under the same deadline.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return fd_ >= 0;
}

const std::string& RawConn::Receive(std::chrono::milliseconds within, std::string_view until) {
  auto deadline = Clock::now() + within;
  // got_ is kept between calls, so `until` may already be there from an earlier one; then nothing
  // is read.
  while (fd_ >= 0 && !closed_ && (until.empty() || got_.find(until) == std::string::npos)) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, msLeft(deadline)) <= 0) break;
    char buf[16384];
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      // Both an orderly end (0) and an error such as a reset count as closed. Running out of time
      // does not.
      closed_ = true;
      break;
    }
    got_.append(buf, static_cast<size_t>(n));
  }
  return got_;
}

bool RawConn::ClosedWithin(std::chrono::milliseconds within) {
  // Without `until`, Receive stops at the close or the deadline, and closed_ tells which.
  Receive(within);
  return closed_;
}

std::string RequestHead(std::string_view method, std::string_view target, std::string_view host,
                        std::initializer_list<std::string_view> headers) {
  std::string head = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  if (!host.empty()) head += "Host: " + std::string(host) + "\r\n";
  for (std::string_view h : headers) head += std::string(h) + "\r\n";
  return head + "\r\n";
}

}  // namespace zel::test
