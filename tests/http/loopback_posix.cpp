// The loopback calls of the raw test servers on POSIX sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/loopback.hpp"

namespace zel::http::testing {

namespace {

int fdOf(Socket s) { return static_cast<int>(s); }

// Asks the system for the socket's own address, which holds the real port once bind has run; ntohs
// turns it from network into host byte order.
int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

int bindLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // sin_port stays 0 from the zero initialisation, which makes bind pick a free port.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

}  // namespace

Socket ListenLoopback(int& port) {
  int fd = bindLoopback();
  ::listen(fd, 4);
  port = boundPort(fd);
  return fd;
}

Socket AcceptOn(Socket listener) {
  int fd = ::accept(fdOf(listener), nullptr, nullptr);
  return fd < 0 ? kNoSocket : fd;
}

long ReceiveSome(Socket s, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(fdOf(s), buffer, size, 0));
}

void SendAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL, a closed peer
    // would raise SIGPIPE, which by default ends the process.
    ssize_t n = ::send(fdOf(s), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void CloseSocket(Socket s) { ::close(fdOf(s)); }

void ShutSocket(Socket s) { ::shutdown(fdOf(s), SHUT_RDWR); }

// The shutdown comes first because on Linux close alone does not wake a thread blocked in accept.
void ShutListener(Socket listener) {
  ::shutdown(fdOf(listener), SHUT_RDWR);
  ::close(fdOf(listener));
}

// The port was bound but never put into listening, so a connection to it is refused.
int ClosedPort() {
  int fd = bindLoopback();
  int port = boundPort(fd);
  ::close(fd);
  return port;
}

}  // namespace zel::http::testing
