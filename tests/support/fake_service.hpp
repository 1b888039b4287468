// An in-process stand-in for the service on 127.0.0.1, for tests that run the
// zel binary: replies are scripted per endpoint, every request is recorded,
// and at the end a test fails for requests nobody scripted and for scripted
// replies that were never asked for.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zel::test {

struct Reply {
  int status = 200;
  std::string body{};
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
};

struct Received {
  std::string method;
  std::string path;  // with the query, as sent
  httplib::Headers headers;
  std::string body{};
  int peerPort = 0;  // the client's port: requests on one connection share it

  bool Has(const std::string& name) const { return headers.count(name) > 0; }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:PORT", to pass as --api.
  const std::string& URL() const { return url_; }

  // Scripts the replies to `method path`, one per request, in order.
  void On(const std::string& method, const std::string& path, std::vector<Reply> replies);

  // Serves `method path` with a handler of the test's own (downloads, stalls);
  // it may be asked any number of times.
  void Handle(const std::string& method, const std::string& path,
              std::function<void(const httplib::Request&, httplib::Response&)> handler);

  std::vector<Received> Requests() const;
  std::vector<Received> Requests(const std::string& method, const std::string& path) const;

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  std::string url_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Reply>> scripted_;  // key "METHOD path"
  std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> handlers_;
  std::vector<Received> received_;
  std::vector<std::string> unexpected_;
};

}  // namespace zel::test
