// The loopback calls of the raw test servers on Winsock.
#include <winsock2.h>
// winsock2.h first: ws2tcpip.h needs its types.
#include <ws2tcpip.h>

#include "http/loopback.hpp"

namespace zel::http::testing {

namespace {

// Winsock wants starting once per process before any other call.
const bool kStarted = [] {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

SOCKET socketOf(Socket s) { return static_cast<SOCKET>(s); }

int boundPort(SOCKET s) {
  sockaddr_in addr{};
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

SOCKET bindLoopback() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return s;
}

}  // namespace

Socket ListenLoopback(int& port) {
  SOCKET s = bindLoopback();
  ::listen(s, 4);
  port = boundPort(s);
  return static_cast<Socket>(s);
}

Socket AcceptOn(Socket listener) {
  SOCKET s = ::accept(socketOf(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

long ReceiveSome(Socket s, char* buffer, std::size_t size) {
  return ::recv(socketOf(s), buffer, static_cast<int>(size), 0);
}

void SendAll(Socket s, std::string_view data) {
  while (!data.empty()) {
    int n = ::send(socketOf(s), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void CloseSocket(Socket s) { ::closesocket(socketOf(s)); }

void ShutSocket(Socket s) { ::shutdown(socketOf(s), SD_BOTH); }

// A listening socket has no connection to shut down: closing it ends a
// waiting accept.
void ShutListener(Socket listener) { ::closesocket(socketOf(listener)); }

int ClosedPort() {
  SOCKET s = bindLoopback();
  int port = boundPort(s);
  ::closesocket(s);
  return port;
}

}  // namespace zel::http::testing
