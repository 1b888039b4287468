// Local servers for the HTTP client tests: an httplib server that records what
// reached it, and the raw socket server that answers with scripted bytes
// (raw_server.hpp, which needs no httplib).
#pragma once

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/raw_server.hpp"

namespace zel::http::testing {

// A server that writes to a connection the client has already dropped must
// not end the test process.
inline const bool kSigpipeIgnored = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// An httplib server on 127.0.0.1 and a port of its own. Add handlers through
// `server`, then Start(). Handlers that hold a reply back wait on Released().
class TestServer {
 public:
  TestServer() = default;
  explicit TestServer(const char* cert, const char* key)
      : ssl_(true), server_(new httplib::SSLServer(cert, key)) {}
  ~TestServer() {
    Release();
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& server() { return *server_; }

  void Start() {
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      Seen seen{req.method, req.path, {}, "", req.get_header_value("REMOTE_PORT")};
      for (const auto& [name, value] : req.headers)
        if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
            name != "LOCAL_PORT")
          seen.headers.emplace_back(name, value);
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(seen));
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is lost on a server whose accept loop has not started yet.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int Port() const { return port_; }
  std::string Url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return std::string(ssl_ ? "https://" : "http://") + std::string(host) + ":" +
           std::to_string(port_) + std::string(path);
  }

  // Handlers that read a body note it here: it is read after the request is recorded.
  void NoteBody(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    if (!seen_.empty()) seen_.back().body = req.body;
  }

  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Lets handlers that hold their reply back go on.
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // Waits until Release() or a few seconds at most.
  void AwaitRelease() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
  }

 private:
  bool ssl_ = false;
  std::unique_ptr<httplib::Server> server_ = std::make_unique<httplib::Server>();
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<Seen> seen_;
};

}  // namespace zel::http::testing
