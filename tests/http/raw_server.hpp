// A raw socket server on 127.0.0.1 for the HTTP client tests: it answers every
// connection with scripted bytes and notes what the request carried. It needs
// nothing but loopback.hpp, so it also runs under Windows (through Wine).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "http/loopback.hpp"

namespace zel::http::testing {

// What one request carried, as the server saw it.
struct Seen {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  std::string remotePort;

  const std::string* Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (EqualFold(n, name)) return &v;
    return nullptr;
  }
  // The header's value, or "<absent>".
  std::string Value(std::string_view name) const {
    const std::string* v = Header(name);
    return v != nullptr ? *v : "<absent>";
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.first);
    return names;
  }
};

// The request line, the header fields and the body of one request on `conn`;
// an empty method when the connection ended before a head.
inline Seen ReadRequest(Socket conn) {
  std::string data;
  char buf[4096];
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    long n = ReceiveSome(conn, buf, sizeof buf);
    if (n <= 0) return {};
    data.append(buf, static_cast<size_t>(n));
  }
  Seen seen;
  std::string_view head = std::string_view(data).substr(0, end + 2);
  size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  size_t space = line.find(' ');
  seen.method = line.substr(0, space);
  seen.path = line.substr(space + 1, line.rfind(' ') - space - 1);
  for (size_t at = lineEnd + 2; at < head.size();) {
    size_t next = head.find("\r\n", at);
    std::string_view field = head.substr(at, next - at);
    size_t colon = field.find(':');
    seen.headers.emplace_back(field.substr(0, colon), TrimSpace(field.substr(colon + 1)));
    at = next + 2;
  }
  seen.body = data.substr(end + 4);
  size_t length = seen.Header("Content-Length") ? std::stoul(seen.Value("Content-Length")) : 0;
  while (seen.body.size() < length) {
    long n = ReceiveSome(conn, buf, sizeof buf);
    if (n <= 0) break;
    seen.body.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

// Accepts connections one after another. On each it reads the request (its
// head, and as much body as its Content-Length gives), notes it, writes
// `reply` and closes. Given `held` too, it writes `reply`, waits for Release()
// (a few seconds at most), then writes `held` and closes: a reply that stops
// part-way, or, with an empty `reply`, one that keeps the client waiting.
class RawServer {
 public:
  explicit RawServer(std::string reply, std::string held = "")
      : reply_(std::move(reply)), held_(std::move(held)) {
    listener_ = ListenLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    Release();
    ShutListener(listener_);
    if (thread_.joinable()) thread_.join();
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int Port() const { return port_; }
  int Connections() const { return connections_; }

  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Lets a held reply go on.
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  void serve() {
    for (;;) {
      Socket conn = AcceptOn(listener_);
      if (conn == kNoSocket) return;
      ++connections_;
      Seen seen = ReadRequest(conn);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(std::move(seen));
      }
      SendAll(conn, reply_);
      if (!held_.empty()) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
        lock.unlock();
        SendAll(conn, held_);
      }
      CloseSocket(conn);
    }
  }

  std::string reply_;
  std::string held_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// Keeps each connection open for the next request, and answers the requests
// in the order they arrive, whatever their connection, with the scripted
// replies: an empty one closes the connection once the request is in, with
// no reply at all (as a server that carried a request out and then lost the
// connection), and so does every request past the script.
class KeepAliveServer {
 public:
  explicit KeepAliveServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listener_ = ListenLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~KeepAliveServer() {
    ShutListener(listener_);
    if (thread_.joinable()) thread_.join();
    {
      // Connections the client still keeps idle end here.
      std::lock_guard lock(mu_);
      for (Socket s : open_) ShutSocket(s);
    }
    for (std::thread& t : connections_) t.join();
  }
  KeepAliveServer(const KeepAliveServer&) = delete;
  KeepAliveServer& operator=(const KeepAliveServer&) = delete;

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Each request with the number of the connection it came on, from 1.
  std::vector<std::pair<int, Seen>> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve() {
    for (int number = 1;; ++number) {
      Socket conn = AcceptOn(listener_);
      if (conn == kNoSocket) return;
      std::lock_guard lock(mu_);
      open_.push_back(conn);
      connections_.emplace_back([this, conn, number] { answer(conn, number); });
    }
  }

  void answer(Socket conn, int number) {
    for (;;) {
      Seen seen = ReadRequest(conn);
      if (seen.method.empty()) break;
      std::string reply;
      {
        std::lock_guard lock(mu_);
        if (seen_.size() < replies_.size()) reply = replies_[seen_.size()];
        seen_.emplace_back(number, std::move(seen));
      }
      if (reply.empty()) break;
      SendAll(conn, reply);
    }
    std::lock_guard lock(mu_);
    std::erase(open_, conn);
    CloseSocket(conn);
  }

  const std::vector<std::string> replies_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::pair<int, Seen>> seen_;  // under mu_
  std::vector<Socket> open_;                // under mu_
  std::vector<std::thread> connections_;    // under mu_ until thread_ ends
  std::thread thread_;
};

}  // namespace zel::http::testing
