// The libcurl backend: one easy handle driven by a multi handle of its own, so
// that the overall deadline and the stall guard are checked between waits and
// idle connections stay cached for the next exchange.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <utility>

#include "http/head.hpp"
#include "http/transport.hpp"

namespace zel::http {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

void append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown != nullptr) {
    (void)list.release();
    list.reset(grown);
  }
}

// What the callbacks share with Perform during one exchange.
struct Progress {
  CURL* easy = nullptr;
  const Transport::OnHead* onHead = nullptr;
  const Transport::OnBody* onBody = nullptr;
  std::optional<Clock::time_point> deadline;
  HeadReader head;
  std::optional<Error> sinkError;
  bool pastDeadline = false;  // noticed by a callback

  // The stall guard's record: the latest arrivals that together reach
  // stallBytes (fewer when fewer arrived), oldest first.
  Clock::time_point start;
  size_t stallBytes = 1;
  std::deque<std::pair<Clock::time_point, size_t>> recent;
  size_t recentBytes = 0;

  void arrived(size_t n) {
    if (n == 0) return;
    recent.emplace_back(Clock::now(), n);
    recentBytes += n;
    while (recentBytes - recent.front().second >= stallBytes) {
      recentBytes -= recent.front().second;
      recent.pop_front();
    }
  }
  // When the guard fires unless more arrives: `stall` after the oldest of the
  // latest arrivals that reach stallBytes, or after the start while fewer
  // than that arrived in all.
  Clock::time_point stalledAt(milliseconds stall) const {
    if (recentBytes >= stallBytes) return recent.front().first + stall;
    return start + stall;
  }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* p = static_cast<Progress*>(user);
  size_t len = size * count;
  p->arrived(len);
  // A head of many lines can arrive in one go; the deadline holds meanwhile.
  if (p->deadline && Clock::now() >= *p->deadline) {
    p->pastDeadline = true;
    return 0;
  }
  if (p->head.Done()) return len;  // trailers after a chunked body
  if (p->head.Line(std::string_view(data, len)) != HeadReader::Step::kDone) return len;
  long status = 0;
  curl_easy_getinfo(p->easy, CURLINFO_RESPONSE_CODE, &status);
  if (auto ok = (*p->onHead)(static_cast<int>(status), p->head.Fields()); !ok) {
    p->sinkError = std::move(ok.error());
    return 0;
  }
  return len;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto* p = static_cast<Progress*>(user);
  size_t len = size * count;
  p->arrived(len);
  if (len == 0) return 0;
  if (auto ok = (*p->onBody)(std::string_view(data, len)); !ok) {
    p->sinkError = std::move(ok.error());
    return 0;
  }
  return len;
}

class CurlTransport final : public Transport {
 public:
  CurlTransport() {
    initCurlOnce();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
  }
  ~CurlTransport() override {
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<> Perform(const Exchange& ex, const OnHead& onHead, const OnBody& onBody) override {
    bool badLength = false;
    auto done = once(ex, onHead, onBody, false, badLength);
    // libcurl refuses a reply whose Content-Length is empty, where the reply
    // should be read as one without the header, up to the end of the
    // connection. Nothing of the reply has been handed on yet, so a request
    // that is safe to repeat is sent once more with the header ignored.
    if (!done && badLength && !ex.sendOnce && (ex.method == "GET" || ex.method == "HEAD"))
      done = once(ex, onHead, onBody, true, badLength);
    return done;
  }

 private:
  Result<> once(const Exchange& ex, const OnHead& onHead, const OnBody& onBody, bool ignoreLength,
                bool& badLength) {
    if (easy_ == nullptr || multi_ == nullptr)
      return std::unexpected(failure({Failure::Kind::kOther, false, "", "cannot start libcurl"}));
    if (ex.deadline && Clock::now() >= *ex.deadline)
      return std::unexpected(failure({Failure::Kind::kDeadline, false, "", "time limit exceeded"}));

    Progress p;
    p.easy = easy_;
    p.onHead = &onHead;
    p.onBody = &onBody;
    p.deadline = ex.deadline;
    p.start = Clock::now();
    p.stallBytes = std::max<size_t>(ex.stallBytes, 1);
    char errorText[CURL_ERROR_SIZE] = {};
    Slist headers = setup(ex, p, errorText);
    if (ignoreLength) curl_easy_setopt(easy_, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);

    enum class Abort { kNone, kDeadline, kStalled } abort = Abort::kNone;
    curl_multi_add_handle(multi_, easy_);
    CURLMcode mc = CURLM_OK;
    for (;;) {
      int running = 0;
      mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK || running == 0) break;
      auto now = Clock::now();
      if (ex.deadline && now >= *ex.deadline) {
        abort = Abort::kDeadline;
        break;
      }
      if (ex.stall && now >= p.stalledAt(*ex.stall)) {
        abort = Abort::kStalled;
        break;
      }
      auto wait = milliseconds(1000);
      if (ex.deadline) wait = std::min(wait, std::chrono::ceil<milliseconds>(*ex.deadline - now));
      if (ex.stall)
        wait = std::min(wait, std::chrono::ceil<milliseconds>(p.stalledAt(*ex.stall) - now));
      mc = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 0)),
                           nullptr);
      if (mc != CURLM_OK) break;
    }

    CURLcode rc = CURLE_OK;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
      if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    curl_multi_remove_handle(multi_, easy_);
    forgetCall();

    if (p.sinkError) return std::unexpected(std::move(*p.sinkError));
    bool afterHead = p.head.Done();
    if (p.pastDeadline) abort = Abort::kDeadline;
    switch (abort) {
      case Abort::kDeadline:
        return std::unexpected(
            failure({Failure::Kind::kDeadline, afterHead, "", "time limit exceeded"}));
      case Abort::kStalled:
        return std::unexpected(
            failure({Failure::Kind::kStalled, afterHead, "", "no data received"}));
      case Abort::kNone:
        break;
    }
    if (mc != CURLM_OK)
      return std::unexpected(
          failure({Failure::Kind::kOther, afterHead, "", curl_multi_strerror(mc)}));
    if (rc == CURLE_OK) return {};
    badLength = rc == CURLE_WEIRD_SERVER_REPLY && !afterHead &&
                std::string_view(errorText).starts_with("Invalid Content-Length");
    return std::unexpected(classify(rc, ex, afterHead, errorText));
  }

  Slist setup(const Exchange& ex, Progress& p, char* errorText) {
    CURL* h = easy_;
    // A reset keeps the cached connections and the DNS cache.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, ex.url.c_str());
    // The URL is sent as parsed: ".." and "." in its path stay.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // TLS 1.2 at least, 1.3 at most (the maximum sits in the upper 16 bits).
    constexpr long kTlsVersions =
        long{CURL_SSLVERSION_TLSv1_2} | (long{CURL_SSLVERSION_TLSv1_3} << 16);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, kTlsVersions);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Explicit values keep libcurl from reading proxy variables itself.
    curl_easy_setopt(h, CURLOPT_PROXY, ex.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    if (!ex.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ex.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
    // libcurl sends a request again, unasked, when a reused connection ends
    // before any reply: a new connection takes that away, and closing it
    // afterwards keeps no idle one that nothing of the same kind would reuse.
    // A handshake is little beside what such a request costs.
    if (ex.sendOnce) {
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ex.connect.count()));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (ex.receiveBuffer > 0)
      curl_easy_setopt(
          h, CURLOPT_BUFFERSIZE,
          static_cast<long>(std::min<std::size_t>(ex.receiveBuffer, CURL_MAX_READ_SIZE)));

    static const std::string kEmpty;
    if (ex.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (carriesBody(ex)) {
      const std::string& body = ex.body != nullptr ? *ex.body : kEmpty;
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      if (ex.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      if (ex.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
    }

    // libcurl's own defaults are switched off by naming them without a value.
    Slist list;
    for (const auto& f : ex.headers)
      append(list, f.value.empty() ? f.name + ";" : f.name + ": " + f.value);
    for (const char* name : {"Accept", "Expect", "Content-Type"})
      if (!ex.headers.Has(name)) append(list, std::string(name) + ":");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &p);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &p);
    return list;
  }

  // The handle outlives the call, and so does what it was given to point at:
  // this call's error buffer, callback record, header list and the caller's
  // body. None of it is left set once the call is over.
  void forgetCall() {
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, nullptr);
  }

  Error classify(CURLcode rc, const Exchange& ex, bool afterHead, const char* errorText) {
    std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    Failure f{Failure::Kind::kOther, afterHead, "", detail};
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST: {
        f.kind = Failure::Kind::kLookup;
        char* url = nullptr;
        CURLU* u = curl_url();
        if (curl_url_set(u, CURLUPART_URL, ex.url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &url, 0) == CURLUE_OK) {
          f.host = url;
          curl_free(url);
        }
        curl_url_cleanup(u);
        break;
      }
      case CURLE_COULDNT_CONNECT: {
        long err = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &err);
        if (err == ECONNREFUSED) f.kind = Failure::Kind::kRefused;
        break;
      }
      case CURLE_OPERATION_TIMEDOUT:
        f.kind = ex.deadline && Clock::now() >= *ex.deadline ? Failure::Kind::kDeadline
                 : afterHead                                 ? Failure::Kind::kStalled
                                                             : Failure::Kind::kConnectTimeout;
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
        f.kind = Failure::Kind::kCertificate;
        break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ISSUER_ERROR:
        f.kind = Failure::Kind::kTls;
        break;
      case CURLE_PARTIAL_FILE:
        f.kind = Failure::Kind::kTruncated;
        break;
      default:
        break;
    }
    return failure(std::move(f));
  }

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
};

}  // namespace

std::unique_ptr<Transport> NewDefaultTransport() { return std::make_unique<CurlTransport>(); }

}  // namespace zel::http
