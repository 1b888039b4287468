// TCP on 127.0.0.1 for the raw test servers, in the few calls they need. Its
// halves are loopback_posix.cpp and loopback_windows.cpp, so that the same
// servers run under Linux and, through Wine, under Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zel::http::testing {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// A socket listening on 127.0.0.1, on a port the system chose (stored in `port`).
Socket ListenLoopback(int& port);

// The next connection, or kNoSocket once the listener has been shut.
Socket AcceptOn(Socket listener);

// Up to `size` bytes; 0 at the end of the stream, below 0 on failure.
long ReceiveSome(Socket s, char* buffer, std::size_t size);

// Sends all of `data` as far as the peer takes it (a peer gone is no failure
// and no signal).
void SendAll(Socket s, std::string_view data);

void CloseSocket(Socket s);

// Ends both directions of a connection, waking a ReceiveSome that waits on it;
// the socket stays open until CloseSocket.
void ShutSocket(Socket s);

// Shuts and closes a listener, waking an AcceptOn that waits on it.
void ShutListener(Socket listener);

// A port on 127.0.0.1 on which nothing listens.
int ClosedPort();

}  // namespace zel::http::testing
