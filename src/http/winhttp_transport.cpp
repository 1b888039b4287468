// The WinHTTP backend of the Windows build: one synchronous request handle
// per exchange on a session kept for the whole run, so WinHTTP's pool reuses
// idle connections (a request sent once has a session of its own). WinHTTP
// brings the system's certificate store, TLS and HTTP/2; its own redirects,
// cookies, proxy lookup and decompression are off, since the Client above
// decides those. The overall deadline and the stall guard become WinHTTP's
// per-call time-outs, set anew before each blocking call. gzip replies are
// inflated with zlib (WinHTTP's own decompression needs Windows 8.1 and
// would hide the reply's Content-Encoding).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "http/head.hpp"
#include "http/transport.hpp"
#include "http/url.hpp"
#include "platform/system_message.hpp"
#include "platform/utf16.hpp"

namespace zel::http {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// WinHTTP's text for its error codes (they live in winhttp.dll), else the
// system's.
std::string errorText(DWORD code) {
  std::optional<std::string> text;
  HMODULE module = ::GetModuleHandleW(L"winhttp.dll");
  if (module != nullptr && code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
    text = platform::SystemMessage(code, module);
  if (!text) text = platform::SystemMessage(code);
  if (!text || text->empty()) return "WinHTTP error " + std::to_string(code);
  return *text;
}

struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  ~InternetHandle() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

// The reply's header fields from its raw head, read as the other backend reads it.
Headers parseHead(std::string_view raw) {
  HeadReader head;
  while (!raw.empty() && !head.Done()) {
    size_t end = raw.find('\n');
    head.Line(raw.substr(0, end));
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
  }
  return head.Fields();
}

// The path and query of an absolute URL: what follows its authority.
std::string requestTarget(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t path = url.find_first_of("/?", start);
  if (path == std::string_view::npos) return "/";
  std::string target(url.substr(path));
  if (target.front() == '?') target.insert(0, "/");
  return target;
}

// Inflates a gzip body as it arrives.
class Gunzip {
 public:
  Gunzip() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~Gunzip() {
    if (ok_) inflateEnd(&z_);
  }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Hands each inflated piece of `in` to `out`.
  Result<> Feed(std::string_view in, const Transport::OnBody& out) {
    if (!ok_) return Fail("gzip: cannot start zlib");
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    while (z_.avail_in > 0 && !ended_) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer_);
      z_.avail_out = sizeof buffer_;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END)
        ended_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR)
        return Fail(std::string("gzip: ") + (z_.msg != nullptr ? z_.msg : "invalid data"));
      size_t produced = sizeof buffer_ - z_.avail_out;
      if (produced > 0) ZEL_TRY(out(std::string_view(buffer_, produced)));
      if (rc == Z_BUF_ERROR && produced == 0) break;
    }
    return {};
  }
  bool Ended() const { return ended_; }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
  char buffer_[65536];
};

class WinHttpTransport final : public Transport {
 public:
  WinHttpTransport() : session_(openSession()) {}
  ~WinHttpTransport() override {
    if (session_ != nullptr) ::WinHttpCloseHandle(session_);
  }
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

  Result<> Perform(const Exchange& ex, const OnHead& onHead, const OnBody& onBody) override {
    Handles handles;
    HINTERNET session = session_;
    if (ex.sendOnce) {
      handles.session.h = openSession();
      session = handles.session.h;
    }
    if (session == nullptr)
      return std::unexpected(
          failure({Failure::Kind::kOther, false, "", errorText(::GetLastError())}));
    if (ex.deadline && Clock::now() >= *ex.deadline)
      return std::unexpected(failure({Failure::Kind::kDeadline, false, "", "time limit exceeded"}));
    auto url = ParseUrl(ex.url);
    if (!url) return std::unexpected(failure({Failure::Kind::kOther, false, "", url.error().text}));

    ZEL_TRY(send(session, ex, *url, handles));
    ZEL_TRY_ASSIGN(Head head, readHead(handles.request.h, ex, *url));
    ZEL_TRY(onHead(head.status, head.headers));
    if (ex.method == "HEAD" || head.status == 204 || head.status == 304) return {};
    return readBody(handles.request.h, ex, *url, head.headers, onBody);
  }

 private:
  enum class Phase { kOther, kConnect, kHead, kBody };

  // A session for the run, and one of its own for each request sent once:
  // Windows keeps idle connections per session, so such a request goes out
  // on a new connection, never on a kept one that turns out to be closed
  // once it was sent (what makes a client send a request again), and
  // keep-alive off closes it after the exchange. (Wine keeps one pool for the
  // whole process and may reuse an idle connection all the same; it does not
  // send a request twice.)
  static HINTERNET openSession() {
    // No agent: the Client's User-Agent header is the one sent.
    HINTERNET session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return nullptr;
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                            sizeof protocols)) {
      // Systems without TLS 1.3 in WinHTTP refuse the flag: 1.2 alone then.
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      ::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    // HTTP/2 where the system offers it; older systems ignore the request.
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    ::WinHttpSetOption(session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
    return session;
  }

  // One exchange's handles, closed request first, session (when the exchange
  // has one of its own) last.
  struct Handles {
    InternetHandle session;
    InternetHandle connection;
    InternetHandle request;
  };

  struct Head {
    int status = 0;
    Headers headers;
  };

  // Opens the request on a connection from the session's pool and sends its
  // head and body.
  Result<> send(HINTERNET session, const Exchange& ex, const Url& url, Handles& handles) {
    handles.connection.h = ::WinHttpConnect(session, platform::Wide(url.host).c_str(),
                                            static_cast<INTERNET_PORT>(url.port), 0);
    if (handles.connection.h == nullptr)
      return std::unexpected(classify(::GetLastError(), ex, url, false));
    const DWORD flags = (url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0) |
                        WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    handles.request.h =
        ::WinHttpOpenRequest(handles.connection.h, platform::Wide(ex.method).c_str(),
                             platform::Wide(requestTarget(ex.url)).c_str(), nullptr,
                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    HINTERNET request = handles.request.h;
    if (request == nullptr) return std::unexpected(classify(::GetLastError(), ex, url, false));

    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES |
                     (ex.sendOnce ? WINHTTP_DISABLE_KEEP_ALIVE : 0);
    ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    ZEL_TRY(setProxy(request, ex.proxy));
    std::wstring headerLines = requestHeaders(ex);
    if (!headerLines.empty() &&
        !::WinHttpAddRequestHeaders(request, headerLines.c_str(), static_cast<DWORD>(-1L),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return std::unexpected(classify(::GetLastError(), ex, url, false));

    ZEL_TRY(setTimeouts(request, ex, true));
    static const std::string kEmpty;
    const bool bodied = carriesBody(ex);
    const std::string& body = bodied && ex.body != nullptr ? *ex.body : kEmpty;
    if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              bodied ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA,
                              static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0))
      return std::unexpected(classify(::GetLastError(), ex, url, false, Phase::kConnect));
    return {};
  }

  // The exchange's header fields as WinHTTP takes them, with the gzip
  // request and the body's length added.
  static std::wstring requestHeaders(const Exchange& ex) {
    std::wstring lines;
    for (const auto& f : ex.headers) lines += platform::Wide(f.name + ": " + f.value + "\r\n");
    if (!ex.headers.Has("Accept-Encoding")) lines += L"Accept-Encoding: gzip\r\n";
    if (carriesBody(ex)) {
      size_t length = ex.body != nullptr ? ex.body->size() : 0;
      lines += L"Content-Length: " + std::to_wstring(length) + L"\r\n";
    }
    return lines;
  }

  // Waits for the reply's head: its status and its header fields.
  static Result<Head> readHead(HINTERNET request, const Exchange& ex, const Url& url) {
    ZEL_TRY(setTimeouts(request, ex, false));
    if (!::WinHttpReceiveResponse(request, nullptr))
      return std::unexpected(classify(::GetLastError(), ex, url, false, Phase::kHead));
    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    DWORD rawSize = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          nullptr, &rawSize, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(rawSize / sizeof(wchar_t) + 1, L'\0');
    if (rawSize > 0 &&
        ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              raw.data(), &rawSize, WINHTTP_NO_HEADER_INDEX))
      raw.resize(rawSize / sizeof(wchar_t));
    else
      raw.clear();
    return Head{static_cast<int>(status), parseHead(platform::Utf8(raw))};
  }

  // Hands on the body chunk by chunk as it arrives, inflated when gzip, and
  // fails when it ends before its Content-Length or its gzip stream does.
  static Result<> readBody(HINTERNET request, const Exchange& ex, const Url& url,
                           const Headers& headers, const OnBody& onBody) {
    std::optional<unsigned long long> expected;
    const std::string* length = headers.Get("Content-Length");
    if (length != nullptr && !length->empty() &&
        length->find_first_not_of("0123456789") == std::string::npos && length->size() < 20)
      expected = std::stoull(*length);
    const std::string* encoding = headers.Get("Content-Encoding");
    std::optional<Gunzip> gunzip;
    if (encoding != nullptr && EqualFold(TrimSpace(*encoding), "gzip")) gunzip.emplace();

    std::vector<char> buffer(ex.receiveBuffer > 0 ? ex.receiveBuffer : 65536);
    unsigned long long received = 0;
    for (;;) {
      ZEL_TRY(setTimeouts(request, ex, false));
      DWORD available = 0;
      if (!::WinHttpQueryDataAvailable(request, &available))
        return std::unexpected(classify(::GetLastError(), ex, url, true, Phase::kBody));
      if (available == 0) break;
      DWORD want = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
      DWORD got = 0;
      if (!::WinHttpReadData(request, buffer.data(), want, &got))
        return std::unexpected(classify(::GetLastError(), ex, url, true, Phase::kBody));
      if (got == 0) break;
      received += got;
      std::string_view chunk(buffer.data(), got);
      if (gunzip) {
        ZEL_TRY(gunzip->Feed(chunk, onBody));
      } else {
        ZEL_TRY(onBody(chunk));
      }
    }
    if ((expected && received < *expected) || (gunzip && !gunzip->Ended()))
      return std::unexpected(failure({Failure::Kind::kTruncated, true, "", "unexpected EOF"}));
    return {};
  }

  // The proxy our proxy decision chose, or none.
  static Result<> setProxy(HINTERNET request, const std::string& proxy) {
    if (proxy.empty()) return {};
    auto parsed = ParseUrl(proxy);
    if (!parsed)
      return std::unexpected(failure(
          {Failure::Kind::kOther, false, "", "proxy " + proxy + ": " + parsed.error().text}));
    std::string host =
        parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
    std::wstring server =
        platform::Wide(parsed->scheme + "://" + host + ":" + std::to_string(parsed->port));
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = server.data();
    info.lpszProxyBypass = nullptr;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info))
      return std::unexpected(
          failure({Failure::Kind::kOther, false, "", errorText(::GetLastError())}));
    if (parsed->hasUser) {
      std::wstring user = platform::Wide(parsed->user);
      std::wstring password = platform::Wide(parsed->password);
      ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME, user.data(),
                         static_cast<DWORD>(user.size()));
      ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD, password.data(),
                         static_cast<DWORD>(password.size()));
    }
    return {};
  }

  // WinHTTP's time-outs for the next blocking call: what is left of the
  // overall deadline, the connect limit while connecting, and the stall limit
  // while waiting for data. WinHTTP takes 0 as "no limit", so at least 1 ms.
  static Result<> setTimeouts(HINTERNET request, const Exchange& ex, bool connecting) {
    auto clamp = [](milliseconds ms) {
      return static_cast<int>(std::clamp<long long>(ms.count(), 1, INT32_MAX));
    };
    milliseconds left = milliseconds(INT32_MAX);
    if (ex.deadline) {
      auto now = Clock::now();
      if (now >= *ex.deadline)
        return std::unexpected(
            failure({Failure::Kind::kDeadline, !connecting, "", "time limit exceeded"}));
      left = std::chrono::ceil<milliseconds>(*ex.deadline - now);
    }
    int overall = clamp(left);
    int connect = clamp(std::min(left, ex.connect));
    int receive = clamp(ex.stall ? std::min(left, *ex.stall) : left);
    if (!::WinHttpSetTimeouts(request, connect, connect, overall, receive))
      return std::unexpected(
          failure({Failure::Kind::kOther, false, "", errorText(::GetLastError())}));
    DWORD response = static_cast<DWORD>(receive);
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response,
                       sizeof response);
    return {};
  }

  static Error classify(DWORD code, const Exchange& ex, const Url& url, bool afterHead,
                        Phase phase = Phase::kOther) {
    Failure f{Failure::Kind::kOther, afterHead, "", errorText(code)};
    switch (code) {
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        f.kind = Failure::Kind::kLookup;
        f.host = url.host;
        if (!ex.proxy.empty()) {  // the proxy's name, not the server's, is looked up
          if (auto proxy = ParseUrl(ex.proxy)) f.host = proxy->host;
        }
        break;
      case ERROR_WINHTTP_CANNOT_CONNECT:
        f.kind = Failure::Kind::kRefused;
        break;
      case ERROR_WINHTTP_TIMEOUT:
        f.kind = ex.deadline && Clock::now() >= *ex.deadline ? Failure::Kind::kDeadline
                 : phase == Phase::kConnect                  ? Failure::Kind::kConnectTimeout
                 : ex.stall                                  ? Failure::Kind::kStalled
                                                             : Failure::Kind::kDeadline;
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
      case ERROR_WINHTTP_SECURE_INVALID_CA:
      case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      case ERROR_WINHTTP_SECURE_INVALID_CERT:
      case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        f.kind = Failure::Kind::kCertificate;
        break;
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
        f.kind = Failure::Kind::kTls;
        break;
      case ERROR_WINHTTP_CONNECTION_ERROR:
        if (afterHead) f.kind = Failure::Kind::kTruncated;
        break;
      default:
        break;
    }
    return failure(std::move(f));
  }

  HINTERNET session_ = nullptr;
};

}  // namespace

std::unique_ptr<Transport> NewDefaultTransport() { return std::make_unique<WinHttpTransport>(); }

}  // namespace zel::http
