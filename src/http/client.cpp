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
// not copied as it grows (an inflated body may still outgrow it).
void reserveBody(std::string& body, const Headers& headers) {
  const std::string* length = headers.Get("Content-Length");
  if (length == nullptr || headers.Get("Content-Encoding") != nullptr) return;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
  constexpr std::size_t kMostReserved = 64 << 20;
  if (ec == std::errc() && end == length->data() + length->size())
    body.reserve(std::min(n, kMostReserved));
}

// A URL such as "http:///p" parses, but names no server to ask.
constexpr char kNoHost[] = "http: no Host in request URL";

}  // namespace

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
  auto status = run(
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
      &response.bodyError, &response.url, kMaxReplyBody);
  if (!status) return std::unexpected(std::move(status.error()));
  return response;
}

Result<int> Client::Stream(const Request& request, const OnHead& onHead, const OnBody& onBody) {
  return run(request, onHead, onBody, nullptr, nullptr, std::nullopt);
}

Result<int> Client::run(const Request& request, const OnHead& onHead, const OnBody& onBody,
                        std::optional<Error>* bodyError, std::string* finalUrl,
                        std::optional<size_t> maxBody) {
  std::optional<platform::Clock::time_point> deadline;
  if (limits_.total) deadline = platform::Now() + *limits_.total;

  std::string method = request.method.empty() ? "GET" : request.method;
  const std::string op = opName(method);
  auto parsed = ParseUrl(request.url);
  if (!parsed) {
    if (parsed.error().unsupportedScheme)
      return Fail(op + " " + quoted(request.url) + ": unsupported protocol scheme \"" +
                  parsed.error().text + "\"");
    return Fail("parse " + quoted(request.url) + ": " + parsed.error().text);
  }

  if (parsed->host.empty()) return Fail(op + " " + quoted(request.url) + ": " + kNoHost);

  Url url = std::move(*parsed);
  std::string shown = request.url;  // the URL that error texts name
  const std::string firstHost = url.host;
  const std::optional<std::string>& firstBody = request.body;
  std::optional<std::string> body = request.body;
  bool credentialsDropped = false;
  std::optional<std::string> referer;

  for (int requests = 1;; ++requests) {
    auto proxy = ChooseProxy(url.scheme, url.host, url.port, env_);
    if (!proxy) return Fail(op + " " + quoted(shown) + ": " + proxy.error().Text());

    Exchange ex;
    ex.method = method;
    ex.url = url.bare;
    ex.body = body ? &*body : nullptr;
    ex.proxy = *proxy;
    // The OpenSSL convention for another trust store than the system's.
    if (auto caFile = env_("SSL_CERT_FILE")) ex.caFile = *caFile;
    ex.deadline = deadline;
    ex.connect = limits_.connect;
    ex.stall = limits_.stall;
    ex.receiveBuffer = limits_.receiveBuffer;
    ex.stallBytes = limits_.stallBytes;
    if (!userAgent_.empty() && !request.headers.Has("User-Agent"))
      ex.headers.Add("User-Agent", userAgent_);
    for (const auto& f : request.headers) {
      if (EqualFold(f.name, "Content-Length")) continue;  // follows the body actually sent
      if (credentialsDropped && sensitive(f.name)) continue;
      if (firstBody && !body && EqualFold(f.name, "Content-Type")) continue;
      if (requests > 1 && EqualFold(f.name, "Referer")) continue;  // decided below
      ex.headers.Add(f.name, f.value);
    }
    if (url.hasUser && !ex.headers.Has("Authorization"))
      ex.headers.Add("Authorization", "Basic " + base64(url.user + ":" + url.password));
    if (referer) ex.headers.Add("Referer", *referer);
    for (const auto& f : ex.headers)
      if (!validValue(f.value))
        return Fail(op + " " + quoted(shown) + ": invalid header field value for \"" + f.name +
                    "\"");

    int status = 0;
    bool redirecting = false;
    bool sinkFailed = false;
    std::string location;
    size_t dropped = 0;
    size_t kept = 0;
    auto head = [&](int s, const Headers& headers) -> Result<> {
      status = s;
      if (const std::string* loc = headers.Get("Location");
          followed(s) && loc != nullptr && !loc->empty()) {
        redirecting = true;
        location = *loc;
        return {};
      }
      if (finalUrl != nullptr) *finalUrl = url.full;
      auto ok = onHead(s, headers);
      if (!ok) sinkFailed = true;
      return ok;
    };
    auto chunk = [&](std::string_view data) -> Result<> {
      if (redirecting) {
        dropped += data.size();
        if (dropped > kMaxRedirectBody) return Fail("redirect body too long");
        return {};
      }
      if (maxBody && data.size() > *maxBody - kept) {
        sinkFailed = true;
        return Fail(op + " " + quoted(shown) + ": reply body larger than " +
                    std::to_string(*maxBody >> 20) + " MiB");
      }
      kept += data.size();
      auto ok = onBody(data);
      if (!ok) sinkFailed = true;
      return ok;
    };
    auto done = transport_->Perform(ex, head, chunk);

    // A failure while dropping a redirect's body does not matter: the next
    // request goes out on a fresh connection.
    if (!done && !redirecting) {
      if (sinkFailed) return std::unexpected(std::move(done.error()));
      const Failure* found = done.error().Find<Failure>();
      Failure failure;
      if (found != nullptr)
        failure = *found;
      else
        failure.detail = done.error().Text();
      std::string cause = causeOf(failure, limits_);
      if (failure.afterHead) {
        if (bodyError == nullptr) return std::unexpected(Error::Of(failure, cause));
        *bodyError = Error::Of(failure, cause);
        return status;
      }
      return std::unexpected(Error::Of(failure, op + " " + quoted(shown) + ": " + cause));
    }
    if (!redirecting) return status;

    auto next = ResolveUrl(url, location);
    if (!next && !next.error().unsupportedScheme)
      return Fail(op + " " + quoted(shown) + ": failed to parse Location header \"" +
                  EscapeControls(location) + "\": " + next.error().text);
    std::string nextShown = next ? next->full : location;
    if (requests >= kMaxRequests)
      return Fail(op + " " + quoted(nextShown) + ": stopped after 10 redirects");
    if (!next)
      return Fail(op + " " + quoted(nextShown) + ": unsupported protocol scheme \"" +
                  next.error().text + "\"");
    if (next->host.empty()) return Fail(op + " " + quoted(nextShown) + ": " + kNoHost);

    if (status == 301 || status == 302 || status == 303) {
      if ((status == 303 && method != "GET" && method != "HEAD") || method == "POST")
        method = "GET";
      body.reset();
    }
    if (url.scheme == "https" && next->scheme == "http")
      referer.reset();
    else
      referer = url.bare;
    // Credentials go neither to another host nor, in the clear, to plain http.
    if (!domainOrSubdomain(next->host, firstHost)) credentialsDropped = true;
    if (url.scheme == "https" && next->scheme == "http") credentialsDropped = true;
    url = std::move(*next);
    shown = url.full;
  }
}

}  // namespace zel::http
