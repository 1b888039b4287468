// zel's HTTP client: redirects, proxies, the headers it adds and its error
// texts are decided here; one exchange on the wire is a Transport's job.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace zel::http {

// Header fields in the order they were added; names compare without regard to case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  void Add(std::string name, std::string value);
  // Appends separator and text to the value of the last field, in place.
  void AppendToLast(std::string_view separator, std::string_view text);
  // The first value of that name, or nullptr.
  const std::string* Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name) != nullptr; }

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // nullopt: no body at all
  // Never sent twice: not even by the backend, which would otherwise send a
  // request again when a kept connection it reused ends before any reply
  // (the peer may have carried it out, and charged for it, all the same).
  // Such a request goes out on a new connection of its own.
  bool sendOnce = false;
};

struct Response {
  int status = 0;
  Headers headers;
  // What arrived: the whole body, or what came before the body was cut short.
  std::string body;
};

struct Limits {
  // For the whole call: connection, TLS, every redirect, headers and body.
  std::optional<std::chrono::milliseconds> total = std::chrono::seconds(90);
  // For setting up one connection (TLS included).
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // Fails a call that receives fewer than stallBytes bytes (head and body
  // together) over any stretch of this length, so that a peer trickling a
  // byte now and then cannot keep it going for ever.
  std::optional<std::chrono::milliseconds> stall;
  size_t stallBytes = 1024;
  // Bytes read from the connection at a time, 0 for the backend's default. A
  // large buffer moves a big download in fewer, larger reads and writes.
  std::size_t receiveBuffer = 0;
};

// What went wrong on the way to a reply or while reading it. The errors that
// Send and Stream make from transport failures carry it as their payload.
struct Failure {
  enum class Kind {
    kLookup,          // the host name did not resolve
    kRefused,         // the peer refused the connection
    kConnectTimeout,  // the connection was not set up in time
    kCertificate,     // the peer's certificate did not verify
    kTls,             // the TLS handshake failed otherwise
    kDeadline,        // the call's overall time limit ran out
    kStalled,         // too little arrived within the stall limit
    kTruncated,       // the connection ended before the body did
    kOther,
  };
  Kind kind = Kind::kOther;
  bool afterHead = false;  // the reply's head had arrived
  std::string host;        // for kLookup
  std::string detail;      // the backend's own words
};

// The length of the body a reply's head announces: its Content-Length, when
// that is a plain number and no Content-Encoding makes the body longer.
// For room to hold the body, not to check it.
std::optional<std::size_t> BodyLength(const Headers& headers);

// Returns the value of an environment variable, or nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

class Transport;

class Client {
 public:
  // On the build's own transport. The proxy settings and SSL_CERT_FILE are
  // read through `env` when they are needed (the program hands down the
  // environment it was given; the client never reads the process's own).
  // `userAgent` goes out as the User-Agent of every request that sets none
  // (the program's name and version, given by the program); empty: none.
  Client(Limits limits, EnvLookup env, std::string userAgent = "");
  Client(Limits limits, std::unique_ptr<Transport> transport, EnvLookup env,
         std::string userAgent = "");
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Sends the request, follows redirects and reads the whole reply body.
  // Fails, before a reply arrives, with "Get \"URL\": cause" (the method as
  // "Get", "Post", ...) or, for a URL that does not parse, "parse \"URL\": cause";
  // a password in the URL shows as "***". A body cut short (by the time limit
  // or a broken connection) is no failure: the reply holds what arrived, for
  // the caller to judge (Stream reports it). A header
  // value with a control character other than tab fails before anything is
  // sent ("invalid header field value for \"Name\""); a body that grows past
  // 64 MiB fails the call ("reply body larger than 64 MiB"). Credentials
  // (Authorization, cookies) are dropped for the rest of the redirects once
  // one leads to another host or from https to plain http.
  Result<Response> Send(const Request& request);

  using OnHead = std::function<Result<>(int status, const Headers& headers)>;
  using OnBody = std::function<Result<>(std::string_view chunk)>;

  // Like Send, but hands the final reply's head to onHead and then its body,
  // chunk by chunk, to onBody; returns the status. An error from onHead or
  // onBody ends the call and comes back unchanged (onHead's before any body is
  // read). A body that cannot be read to its end fails with a plain cause such
  // as "unexpected EOF" or "fewer than 1024 bytes received in 60 seconds".
  Result<int> Stream(const Request& request, const OnHead& onHead, const OnBody& onBody);

 private:
  // How run() takes a reply: whether a body cut short is the reply (Send) or
  // a failure (Stream), and how large a body may grow.
  struct Reading {
    bool cutBodyIsReply = false;
    std::optional<size_t> maxBody;
  };
  Result<int> run(const Request& request, const OnHead& onHead, const OnBody& onBody,
                  Reading reading);

  Limits limits_;
  std::string userAgent_;
  std::unique_ptr<Transport> transport_;
  EnvLookup env_;
};

}  // namespace zel::http
