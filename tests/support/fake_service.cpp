// The scripted fake service (see fake_service.hpp).
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

namespace zel::test {

// Runs an HTTP server on a thread of its own and answers requests from tables keyed by "METHOD
// target". The four catch-all routes lead to serve, which records the request, then looks for a
// handler, then for the oldest scripted reply, and otherwise notes the key as unexpected. Tests
// fill the tables and read the record while the server is serving, so mu_ guards them until the
// destructor has stopped it and turns what is left over into test failures.
FakeService::FakeService() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  // A client may keep one connection for all its requests, as zel's polls do.
  server_.set_keep_alive_max_count(1000);
  // Bound before the thread starts, so that the port the system picked is known and url_ stays
  // fixed from then on.
  int port = server_.bind_to_any_port("127.0.0.1");
  url_ = "http://127.0.0.1:" + std::to_string(port);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  // listen_after_bind returns only after stop(), so the join has to follow it; the loops below
  // then read the tables without mu_.
  server_.stop();
  thread_.join();
  for (const auto& path : unexpected_) ADD_FAILURE() << "unscripted request: " << path;
  // serve leaves an emptied queue under its key, so only a queue that still holds replies counts.
  for (const auto& [key, replies] : scripted_)
    if (!replies.empty())
      ADD_FAILURE() << replies.size() << " scripted repl" << (replies.size() == 1 ? "y" : "ies")
                    << " never asked for: " << key;
}

void FakeService::On(const std::string& method, const std::string& path,
                     std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  auto& queue = scripted_[method + " " + path];
  queue.insert(queue.end(), replies.begin(), replies.end());
}

void FakeService::Handle(const std::string& method, const std::string& path,
                         std::function<void(const httplib::Request&, httplib::Response&)> handler) {
  std::lock_guard lock(mu_);
  handlers_[method + " " + path] = std::move(handler);
}

std::vector<Received> FakeService::Requests() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<Received> FakeService::Requests(const std::string& method,
                                            const std::string& path) const {
  std::vector<Received> out;
  for (auto& r : Requests())
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

void FakeService::serve(const httplib::Request& req, httplib::Response& res) {
  std::string target = req.target.empty() ? req.path : req.target;
  std::string key = req.method + " " + target;
  // Copied out under the lock and called after it: a stalling handler would otherwise hold up
  // other requests and Requests().
  std::function<void(const httplib::Request&, httplib::Response&)> handler;
  {
    std::lock_guard lock(mu_);
    received_.push_back({req.method, target, req.headers, req.body, req.remote_port});
    // A handler hides replies scripted for the same key; they stay queued and fail the test at the
    // end.
    if (auto it = handlers_.find(key); it != handlers_.end()) {
      handler = it->second;
    } else if (auto q = scripted_.find(key); q != scripted_.end() && !q->second.empty()) {
      Reply reply = q->second.front();
      q->second.erase(q->second.begin());
      res.status = reply.status;
      for (auto& [name, value] : reply.headers) res.set_header(name, value);
      res.set_content(reply.body, reply.contentType);
      return;
    } else {
      unexpected_.push_back(key);
      res.status = 599;
      return;
    }
  }
  handler(req, res);
}

}  // namespace zel::test
