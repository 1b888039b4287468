// One HTTP exchange on the wire: a backend sends exactly the request it is
// given and reports the reply. Redirects, proxy choice and header rules are
// decided above it, in the Client. What a backend cannot honour is said at the
// field it concerns (WinHTTP ignores caFile, and its stall guard is a receive
// time-out).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "http/http.hpp"

namespace zel::http {

struct Exchange {
  std::string method;
  std::string url;  // absolute http or https URL without user info
  // Sent as given, besides Host and Content-Length, which the backend adds
  // (Content-Length when carriesBody says so: the body's length, 0 without
  // one), and "Connection: Keep-Alive", which WinHTTP adds to every request
  // that may keep its connection.
  // The backend also asks for gzip and hands the reply on inflated.
  Headers headers;
  const std::string* body = nullptr;  // nullptr: no body
  std::string proxy;                  // proxy URL; empty: connect directly
  // Trusted certificates; empty: the system's. WinHTTP ignores it and trusts
  // the system's store alone.
  std::string caFile;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::milliseconds connect{30000};
  // The stall guard: fewer than stallBytes bytes over any stretch of `stall`
  // fail the exchange. WinHTTP has only a receive time-out: there it fails
  // when nothing at all arrives for `stall`, and stallBytes is not honoured.
  std::optional<std::chrono::milliseconds> stall;
  std::size_t receiveBuffer = 0;  // 0: the backend's default
  size_t stallBytes = 1024;
  // Request::sendOnce: the backend sends the exchange at most once, on a new
  // connection rather than an idle one (WinHTTP under Wine may still take an
  // idle one).
  bool sendOnce = false;
};

// Whether the request carries a body, and so a Content-Length: a HEAD never
// does; otherwise one it was given, or an empty one for POST, PUT and PATCH.
inline bool carriesBody(const Exchange& exchange) {
  if (exchange.method == "HEAD") return false;
  return exchange.body != nullptr || exchange.method == "POST" || exchange.method == "PUT" ||
         exchange.method == "PATCH";
}

// How a backend reports a failure of its own: the Failure as the payload, its
// detail as the text (the Client makes the text users see from the payload).
inline Error failure(Failure f) {
  std::string text = f.detail;
  return Error::Of(std::move(f), std::move(text));
}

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
