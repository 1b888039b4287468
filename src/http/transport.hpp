// One HTTP exchange on the wire: a backend sends exactly the request it is
// given and reports the reply. Redirects, proxy choice and header rules are
// decided above it, in the Client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/http.hpp"

namespace zel::http {

struct Exchange {
  std::string method;
  std::string url;  // absolute http or https URL without user info
  // Sent as given, besides Host and Content-Length, which the backend adds
  // (Content-Length for a body, and 0 on a bodiless POST, PUT or PATCH). The
  // backend also asks for gzip and hands the reply on inflated.
  Headers headers;
  const std::string* body = nullptr;  // nullptr: no body
  std::string proxy;                  // proxy URL; empty: connect directly
  std::string caFile;                 // trusted certificates; empty: the system's
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::milliseconds connect{30000};
  std::optional<std::chrono::milliseconds> stall;
  std::size_t receiveBuffer = 0;  // 0: the backend's default
  size_t stallBytes = 1024;
};

class Transport {
 public:
  virtual ~Transport() = default;

  using OnHead = std::function<Result<>(int status, const Headers& headers)>;
  using OnBody = std::function<Result<>(std::string_view chunk)>;

  // Performs the exchange: onHead once for the final reply (interim 1xx
  // replies are skipped), then onBody per chunk. An error from either ends the
  // exchange and is returned unchanged; any other failure carries a Failure
  // payload.
  virtual Result<> Perform(const Exchange& exchange, const OnHead& onHead,
                           const OnBody& onBody) = 0;
};

// The backend the build chose (libcurl on Linux, WinHTTP on Windows). Keeps
// idle connections for reuse by later exchanges.
std::unique_ptr<Transport> NewDefaultTransport();

}  // namespace zel::http
