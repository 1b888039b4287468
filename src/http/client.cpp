// The Client: redirects, the headers each request carries, the proxy choice,
// time limits and the texts of its errors. The wire is the Transport's.
#include <algorithm>
#include <charconv>

#include "base/text.hpp"
#include "http/http.hpp"
#include "http/proxy.hpp"
#include "http/transport.hpp"
#include "http/url.hpp"
#include "platform/platform.hpp"

namespace zel::http {

namespace {

constexpr int kMaxRequests = 10;
// A reply read whole into memory is refused past this size (after gzip
// inflation), so that a hostile reply cannot exhaust memory.
constexpr size_t kMaxReplyBody = size_t{64} << 20;
// A redirect reply's body is read and dropped so that its connection can be
// reused, but only up to this size.
constexpr size_t kMaxRedirectBody = 64 * 1024;

// "GET" -> "Get": how a method leads an error text.
std::string opName(std::string_view method) {
  if (method.empty()) return "";
  return method[0] + ToLowerASCII(method.substr(1));
}

bool followed(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether `host` is `parent` or one of its subdomains.
bool domainOrSubdomain(std::string_view host, std::string_view parent) {
  if (host == parent) return true;
  if (host.find(':') != std::string_view::npos) return false;  // IPv6 literal
  return host.size() > parent.size() && host.ends_with(parent) &&
         host[host.size() - parent.size() - 1] == '.';
}

// Headers that carry credentials and must not follow a redirect to another host.
bool sensitive(std::string_view name) {
  for (const char* s : {"Authorization", "WWW-Authenticate", "Cookie", "Cookie2"})
    if (EqualFold(name, s)) return true;
  return false;
}

// A value that would break the request's framing or smuggle another header:
// CR, LF, NUL or any other control character but tab.
bool validValue(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string base64(std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i]) << 16 |
                                       static_cast<unsigned char>(in[i + 1]) << 8 |
                                       static_cast<unsigned char>(in[i + 2]));
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i]) << 16);
    if (rest == 2) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1]) << 8);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string duration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 != 0) return std::to_string(ms) + " ms";
  auto s = ms / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

std::string causeOf(const Failure& f, const Limits& limits) {
  switch (f.kind) {
    case Failure::Kind::kLookup:
      return "lookup " + f.host + ": no such host";
    case Failure::Kind::kRefused:
      return "connection refused";
    case Failure::Kind::kConnectTimeout:
      return "no connection within " + duration(limits.connect);
    case Failure::Kind::kCertificate:
      return "certificate not verified: " + f.detail;
    case Failure::Kind::kTls:
      return "TLS handshake failed: " + f.detail;
    case Failure::Kind::kDeadline: {
      std::string limit = limits.total ? "timeout of " + duration(*limits.total) : "timeout";
      return limit +
             (f.afterHead ? " exceeded while reading body" : " exceeded while awaiting headers");
    }
    case Failure::Kind::kStalled:
      return "fewer than " + std::to_string(limits.stallBytes) + " bytes received" +
             (limits.stall ? " in " + duration(*limits.stall) : "");
    case Failure::Kind::kTruncated:
      return "unexpected EOF";
    case Failure::Kind::kOther:
      break;
  }
  return f.detail;
}

// URLs and Location values may come from the service: shown, never obeyed.
std::string quoted(std::string_view url) { return "\"" + EscapeControls(RedactUrl(url)) + "\""; }

// Room for the whole body when the head gives its length, so that a large reply is
// not copied as it grows.
void reserveBody(std::string& body, const Headers& headers) {
  constexpr std::size_t kMostReserved = 64 << 20;
  if (std::optional<std::size_t> n = BodyLength(headers)) body.reserve(std::min(*n, kMostReserved));
}

// A URL such as "http:///p" parses, but names no server to ask.
constexpr char kNoHost[] = "http: no Host in request URL";

// One call's way through its redirects: what its next request is made of and
// the URL its error texts name. run() hands it from one step to the next.
struct RedirectChain {
  std::string op;  // "Get", "Post", ...: the call's first method, leading its errors
  std::optional<platform::Clock::time_point> deadline;
  std::string method;
  Url url;
  std::string shown;      // the URL that error texts name
  std::string firstHost;  // credentials go to it and its subdomains only
  std::optional<std::string> body;
  std::optional<std::string> referer;
  bool credentialsDropped = false;
  int requests = 1;  // those sent so far, the coming one included

  // "Get \"URL\": cause", naming the URL being asked for, or another.
  std::unexpected<Error> fail(std::string_view cause) const { return failAt(shown, cause); }
  std::unexpected<Error> failAt(std::string_view named, std::string_view cause) const {
    return Fail(op + " " + quoted(named) + ": " + std::string(cause));
  }
};

// Where the final reply goes, as Send and Stream ask.
struct Sinks {
  const Client::OnHead& onHead;
  const Client::OnBody& onBody;
  std::optional<size_t> maxBody;
};

// Takes one exchange's reply: a redirect is noted and its body dropped; the
// final reply goes to the sinks, its body no larger than they allow.
class ReplyHandler {
 public:
  ReplyHandler(const RedirectChain& chain, const Sinks& sinks) : chain_(chain), sinks_(sinks) {}

  Result<> Head(int status, const Headers& headers) {
    status_ = status;
    if (const std::string* loc = headers.Get("Location");
        followed(status) && loc != nullptr && !loc->empty()) {
      redirecting_ = true;
      location_ = *loc;
      return {};
    }
    auto ok = sinks_.onHead(status, headers);
    if (!ok) sinkFailed_ = true;
    return ok;
  }

  Result<> Chunk(std::string_view data) {
    if (redirecting_) {
      dropped_ += data.size();
      if (dropped_ > kMaxRedirectBody) return Fail("redirect body too long");
      return {};
    }
    if (sinks_.maxBody && data.size() > *sinks_.maxBody - kept_) {
      sinkFailed_ = true;
      return chain_.fail("reply body larger than " + std::to_string(*sinks_.maxBody >> 20) +
                         " MiB");
    }
    kept_ += data.size();
    auto ok = sinks_.onBody(data);
    if (!ok) sinkFailed_ = true;
    return ok;
  }

  int Status() const { return status_; }
  bool Redirecting() const { return redirecting_; }
  const std::string& Location() const { return location_; }
  // Whether a sink, or the size limit, ended the exchange.
  bool SinkFailed() const { return sinkFailed_; }

 private:
  const RedirectChain& chain_;
  const Sinks& sinks_;
  int status_ = 0;
  bool redirecting_ = false;
  bool sinkFailed_ = false;
  std::string location_;
  size_t dropped_ = 0;  // of a redirect's body
  size_t kept_ = 0;     // of the final reply's body
};

// A call's redirect chain at its start, or the error for a URL that cannot
// be asked for.
Result<RedirectChain> startChain(const Request& request,
                                 std::optional<platform::Clock::time_point> deadline) {
  RedirectChain chain;
  chain.deadline = deadline;
  chain.method = request.method.empty() ? "GET" : request.method;
  chain.op = opName(chain.method);
  chain.shown = request.url;
  auto parsed = ParseUrl(request.url);
  if (!parsed) {
    if (parsed.error().unsupportedScheme)
      return chain.fail("unsupported protocol scheme \"" + parsed.error().text + "\"");
    return Fail("parse " + quoted(request.url) + ": " + parsed.error().text);
  }
  if (parsed->host.empty()) return chain.fail(kNoHost);
  chain.url = std::move(*parsed);
  chain.firstHost = chain.url.host;
  chain.body = request.body;
  return chain;
}

// The header fields of the chain's next request: the request's own, less
// those that this request may not carry, with the User-Agent, the URL's
// credentials and the Referer added.
Headers headersFor(const Request& request, const RedirectChain& chain,
                   const std::string& userAgent) {
  Headers headers;
  if (!userAgent.empty() && !request.headers.Has("User-Agent"))
    headers.Add("User-Agent", userAgent);
  for (const auto& f : request.headers) {
    if (EqualFold(f.name, "Content-Length")) continue;  // follows the body actually sent
    if (chain.credentialsDropped && sensitive(f.name)) continue;
    if (request.body && !chain.body && EqualFold(f.name, "Content-Type")) continue;
    if (chain.requests > 1 && EqualFold(f.name, "Referer")) continue;  // decided on redirect
    headers.Add(f.name, f.value);
  }
  const Url& url = chain.url;
  if (url.hasUser && !headers.Has("Authorization"))
    headers.Add("Authorization", "Basic " + base64(url.user + ":" + url.password));
  if (chain.referer) headers.Add("Referer", *chain.referer);
  return headers;
}

// The exchange that sends the chain's next request, through the proxy the
// environment names, within the call's limits.
Result<Exchange> buildExchange(const Request& request, const RedirectChain& chain,
                               const Limits& limits, const std::string& userAgent,
                               const EnvLookup& env) {
  auto proxy = ChooseProxy(chain.url.scheme, chain.url.host, chain.url.port, env);
  if (!proxy) return chain.fail(proxy.error().Text());
  Exchange ex;
  ex.method = chain.method;
  ex.url = chain.url.bare;
  ex.body = chain.body ? &*chain.body : nullptr;
  ex.proxy = *proxy;
  // The OpenSSL convention for another trust store than the system's.
  if (auto caFile = env("SSL_CERT_FILE")) ex.caFile = *caFile;
  ex.deadline = chain.deadline;
  ex.connect = limits.connect;
  ex.stall = limits.stall;
  ex.receiveBuffer = limits.receiveBuffer;
  ex.stallBytes = limits.stallBytes;
  ex.sendOnce = request.sendOnce;
  ex.headers = headersFor(request, chain, userAgent);
  for (const auto& f : ex.headers)
    if (!validValue(f.value))
      return chain.fail("invalid header field value for \"" + f.name + "\"");
  return ex;
}

// What a failed exchange makes of the call: an error of the sinks' own comes
// back unchanged; a body cut short is the reply where the caller takes it so,
// else it fails the call with the plain cause; anything else fails the call
// with its cause behind the method and URL.
Result<int> describeFailure(Error err, const ReplyHandler& reply, const RedirectChain& chain,
                            const Limits& limits, bool cutBodyIsReply) {
  if (reply.SinkFailed()) return std::unexpected(std::move(err));
  Failure failure;
  if (const Failure* found = err.Find<Failure>(); found != nullptr)
    failure = *found;
  else
    failure.detail = err.Text();
  std::string cause = causeOf(failure, limits);
  if (failure.afterHead) {
    if (!cutBodyIsReply) return std::unexpected(Error::Of(failure, cause));
    return reply.Status();
  }
  return std::unexpected(Error::Of(failure, chain.op + " " + quoted(chain.shown) + ": " + cause));
}

// Moves the chain on to the redirect's Location: the method and body the
// status asks for, the Referer, and whether credentials may still go along.
Result<> followRedirect(RedirectChain& chain, const ReplyHandler& reply) {
  const std::string& location = reply.Location();
  auto next = ResolveUrl(chain.url, location);
  if (!next && !next.error().unsupportedScheme)
    return chain.fail("failed to parse Location header \"" + EscapeControls(location) +
                      "\": " + next.error().text);
  std::string nextShown = next ? next->full : location;
  if (chain.requests >= kMaxRequests) return chain.failAt(nextShown, "stopped after 10 redirects");
  if (!next)
    return chain.failAt(nextShown, "unsupported protocol scheme \"" + next.error().text + "\"");
  if (next->host.empty()) return chain.failAt(nextShown, kNoHost);

  const int status = reply.Status();
  const std::string& method = chain.method;
  if (status == 301 || status == 302 || status == 303) {
    if ((status == 303 && method != "GET" && method != "HEAD") || method == "POST")
      chain.method = "GET";
    chain.body.reset();
  }
  const bool toPlain = chain.url.scheme == "https" && next->scheme == "http";
  if (toPlain)
    chain.referer.reset();
  else
    chain.referer = chain.url.bare;
  // Credentials go neither to another host nor, in the clear, to plain http.
  if (!domainOrSubdomain(next->host, chain.firstHost) || toPlain) chain.credentialsDropped = true;
  chain.url = std::move(*next);
  chain.shown = chain.url.full;
  ++chain.requests;
  return {};
}

}  // namespace

std::optional<std::size_t> BodyLength(const Headers& headers) {
  const std::string* length = headers.Get("Content-Length");
  if (length == nullptr || headers.Get("Content-Encoding") != nullptr) return std::nullopt;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
  if (ec != std::errc() || end != length->data() + length->size()) return std::nullopt;
  return n;
}

Client::Client(Limits limits, EnvLookup env, std::string userAgent)
    : Client(limits, NewDefaultTransport(), std::move(env), std::move(userAgent)) {}

Client::Client(Limits limits, std::unique_ptr<Transport> transport, EnvLookup env,
               std::string userAgent)
    : limits_(limits),
      userAgent_(std::move(userAgent)),
      transport_(std::move(transport)),
      env_(std::move(env)) {}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Response> Client::Send(const Request& request) {
  Response response;
  ZEL_TRY(run(
      request,
      [&](int s, const Headers& headers) -> Result<> {
        response.status = s;
        response.headers = headers;
        reserveBody(response.body, headers);
        return {};
      },
      [&](std::string_view chunk) -> Result<> {
        response.body.append(chunk);
        return {};
      },
      {.cutBodyIsReply = true, .maxBody = kMaxReplyBody}));
  return response;
}

Result<int> Client::Stream(const Request& request, const OnHead& onHead, const OnBody& onBody) {
  return run(request, onHead, onBody, {});
}

Result<int> Client::run(const Request& request, const OnHead& onHead, const OnBody& onBody,
                        Reading reading) {
  std::optional<platform::Clock::time_point> deadline;
  if (limits_.total) deadline = platform::Now() + *limits_.total;
  ZEL_TRY_ASSIGN(RedirectChain chain, startChain(request, deadline));
  const Sinks sinks{onHead, onBody, reading.maxBody};
  for (;;) {
    ZEL_TRY_ASSIGN(Exchange ex, buildExchange(request, chain, limits_, userAgent_, env_));
    ReplyHandler reply(chain, sinks);
    auto done = transport_->Perform(
        ex, [&](int status, const Headers& headers) { return reply.Head(status, headers); },
        [&](std::string_view data) { return reply.Chunk(data); });
    // A failure while dropping a redirect's body does not matter: the next
    // request goes out on a fresh connection.
    if (!done && !reply.Redirecting())
      return describeFailure(std::move(done.error()), reply, chain, limits_,
                             reading.cutBodyIsReply);
    if (!reply.Redirecting()) return reply.Status();
    ZEL_TRY(followRedirect(chain, reply));
  }
}

}  // namespace zel::http
