// Routes of the dev server. Error replies are JSON objects with "error" (a code
// a program can test) and "message" (Chinese, for people); a device code, a
// key or a form token never reaches the log.
#include "service.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "byte_range.hpp"
#include "log.hpp"
#include "pages.hpp"
#include "private_files.hpp"
#include "secrets.hpp"
#include "speech.hpp"

namespace zel::devserver {

namespace {

using nlohmann::json;

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void fail(httplib::Response& res, int status, std::string_view code, std::string_view message) {
  reply(res, status, json{{"error", code}, {"message", message}});
}

void serverError(httplib::Response& res, const std::string& cause) {
  LogFailure(cause);
  fail(res, 500, "internal_error", "服务器内部错误");
}

// The base URL a client used to reach us: the Host field, which names us
// (every request with another was refused before it reached a route).
std::string baseURL(const httplib::Request& req, const ServiceOptions& options) {
  return options.scheme + "://" + req.get_header_value("Host");
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Fills a page's "{{name}}" slots: the style sheet as it is, every other value
// escaped for HTML.
std::string render(std::string_view page,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out(page);
  auto fill = [&out](std::string_view name, const std::string& value) {
    std::string slot = "{{" + std::string(name) + "}}";
    for (size_t at = out.find(slot); at != std::string::npos;
         at = out.find(slot, at + value.size()))
      out.replace(at, slot.size(), value);
  };
  fill("style", std::string(pages::kStyle));
  for (const auto& [name, value] : values) fill(name, htmlEscape(value));
  return out;
}

// Every page forbids framing, scripts and loads from elsewhere, and is never cached.
void page(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                 "frame-ancestors 'none'; base-uri 'none'");
  res.set_header("X-Frame-Options", "DENY");
  // "same-origin", not "no-referrer": with the latter a browser sends "Origin: null"
  // on the page's own form.
  res.set_header("Referrer-Policy", "same-origin");
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(body), "text/html; charset=utf-8");
}

void messagePage(httplib::Response& res, int status, bool good, std::string_view title,
                 std::string_view message) {
  page(res, status,
       render(pages::kMessage,
              {{"kind", good ? "ok" : "bad"}, {"title", title}, {"message", message}}));
}

// A user code as people type it: any case, with or without the dash, spaces around.
std::string normalizeUserCode(std::string_view raw) {
  std::string code;
  for (char c : raw) {
    if (std::isalpha(static_cast<unsigned char>(c)))
      code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (code.size() == 8) code.insert(4, "-");
  return code;
}

class Routes {
 public:
  Routes(Store& store, ServiceOptions options) : store_(store), options_(std::move(options)) {}

  int64_t now() const {
    if (options_.now) return options_.now();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // The account of the request's bearer key, or nullopt after a 401 or 500 reply.
  std::optional<Account> authorize(const httplib::Request& req, httplib::Response& res) {
    std::string header = req.get_header_value("Authorization");
    constexpr std::string_view kPrefix = "Bearer ";
    if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) {
      fail(res, 401, "missing_api_key", "缺少 API key：请在 Authorization 头中以 Bearer 方式提供");
      return std::nullopt;
    }
    auto account = store_.AccountForKey(std::string_view(header).substr(kPrefix.size()));
    if (!account) {
      serverError(res, account.error());
      return std::nullopt;
    }
    if (!*account) fail(res, 401, "invalid_api_key", "API key 无效");
    return *account;
  }

  // Before any route: a request for another host name is refused.
  bool misdirected(const httplib::Request& req, httplib::Response& res) {
    if (NamesServer(req.get_header_value("Host"), options_.host, req.local_addr, req.local_port,
                    options_.scheme))
      return false;
    fail(res, 421, "misdirected_request", "这个主机名不属于此服务器");
    return true;
  }

  // Asked before a body is sent ("Expect: 100-continue"): a request for
  // another host, or a synthesis without a valid key, is refused before its
  // body comes.
  int expectContinue(const httplib::Request& req, httplib::Response& res) {
    if (misdirected(req, res)) return res.status;
    if (req.path == "/api/v1/tts" && !authorize(req, res)) return res.status;
    return 100;
  }

  // A synthesis request as its body gives it.
  struct Synthesis {
    std::string text;
    const VoiceInfo* voice;
    double speed;
    int64_t units;  // what it costs
  };

  // Reads and checks a synthesis request's body; nullopt after a 400 reply.
  std::optional<Synthesis> readSynthesis(const httplib::ContentReader& read,
                                         httplib::Response& res) {
    std::string raw;
    if (!read([&raw](const char* data, size_t n) {
          raw.append(data, n);
          return true;
        })) {
      fail(res, 400, "invalid_request", "请求体不完整");
      return std::nullopt;
    }
    auto refuse = [&res](std::string_view code, const std::string& message) {
      fail(res, 400, code, message);
      return std::nullopt;
    };
    json body = json::parse(raw, nullptr, false);
    if (!body.is_object()) return refuse("invalid_request", "请求体须是 JSON 对象");
    if (!body.contains("text") || !body["text"].is_string())
      return refuse("invalid_request", "缺少 text（文本）");
    Synthesis s{body["text"].get<std::string>(), &Voices().front(), 1.0, 0};
    if (s.text.empty()) return refuse("empty_text", "文本为空");
    if (HasControls(s.text))
      return refuse("invalid_text", "文本含有控制字符（只允许换行和制表符）");
    s.units = CountUnits(s.text);
    if (s.units > static_cast<int64_t>(options_.maxTextChars))
      return refuse("text_too_long",
                    "文本过长：最多 " + std::to_string(options_.maxTextChars) + " 个字符");
    if (body.contains("voice_id") && !body["voice_id"].is_null()) {
      if (!body["voice_id"].is_string()) return refuse("invalid_request", "voice_id 须是文本");
      std::string id = body["voice_id"];
      s.voice = FindVoice(id);
      if (s.voice == nullptr) return refuse("unknown_voice", "没有这个音色：" + id);
    }
    if (body.contains("speed") && !body["speed"].is_null()) {
      if (!body["speed"].is_number()) return refuse("invalid_request", "speed 须是数字");
      s.speed = body["speed"];
      if (!(s.speed >= 0.5 && s.speed <= 2.0))
        return refuse("invalid_speed", "speed 须在 0.5 到 2.0 之间");
    }
    return s;
  }

  // The key is checked before the body is read: nothing but its head is taken
  // from a request that will be refused anyway. The speech is made before it
  // is charged, so that speech over the limit costs nothing; the charge is one
  // statement, so that two requests cannot both spend the same balance.
  void tts(const httplib::Request& req, httplib::Response& res,
           const httplib::ContentReader& read) {
    auto account = authorize(req, res);
    if (!account) return;
    std::optional<Synthesis> s = readSynthesis(read, res);
    if (!s) return;
    if (account->balance < s->units) return insufficient(res, *account, s->units);
    BusySlot slot(busy_, options_.maxBusy);
    if (!slot) {
      res.set_header("Retry-After", "1");
      return fail(res, 429, "busy",
                  "服务繁忙：同时进行的合成已达上限（" + std::to_string(options_.maxBusy) +
                      " 个），请稍后重试");
    }
    if (options_.latency.count() > 0) std::this_thread::sleep_for(options_.latency);

    std::string requestID = "req_" + RandomHex(12);
    Result<Spoken> spoken = speak(*s, partOf(requestID));
    if (!spoken) return serverError(res, spoken.error());
    if (spoken->tooLong)
      return fail(res, 400, "audio_too_long",
                  "合成的语音超过 " + std::to_string(options_.maxAudioMs / 60000) +
                      " 分钟上限，请缩短文本或加快语速");
    Result<std::optional<int64_t>> charged = keep(*account, *s, requestID, *spoken);
    if (!charged) return serverError(res, charged.error());
    if (!*charged) return insufficient(res, *account, s->units);  // spent meanwhile
    int64_t remaining = **charged;

    json out = {
        {"url", baseURL(req, options_) + "/files/" + requestID + ".mp3"},
        {"request_id", requestID},
        {"voice_id", s->voice->id},
        {"speed", s->speed},
        {"units", s->units},
        {"remaining", remaining},
        {"duration_ms", spoken->durationMs},
    };
    if (remaining < options_.lowBalance)
      out["billing_warning"] =
          "余额仅剩 " + std::to_string(remaining) + " " + account->unit + "，请及时充值";
    reply(res, 200, out);
  }

  std::filesystem::path partOf(const std::string& requestID) const {
    return options_.dataDir / "files" / (requestID + ".part");
  }

  // Charges for speech made into its part file and keeps it as the request's
  // MP3: what is left of the balance, or nullopt when the balance no longer
  // covers it. The file is gone unless it was kept.
  Result<std::optional<int64_t>> keep(const Account& account, const Synthesis& s,
                                      const std::string& requestID, const Spoken& spoken) {
    std::filesystem::path part = partOf(requestID), mp3 = part;
    mp3.replace_extension(".mp3");
    std::error_code ec;
    auto charged = store_.Charge(account.id, s.units);
    if (!charged || !*charged) {
      std::filesystem::remove(part, ec);
      return charged;
    }
    std::filesystem::rename(part, mp3, ec);
    Result<> logged = ec ? std::unexpected("rename " + part.string() + ": " + ec.message())
                         : store_.LogSynthesis(requestID, account.id, s.voice->id, s.speed, s.units,
                                               spoken.durationMs, spoken.bytes);
    if (!logged) {
      (void)store_.Refund(account.id, s.units);
      std::filesystem::remove(part, ec);
      std::filesystem::remove(mp3, ec);
      return std::unexpected(logged.error());
    }
    return charged;
  }

  static void insufficient(httplib::Response& res, const Account& account, int64_t units) {
    fail(res, 402, "insufficient_balance",
         "余额不足：本次需要 " + std::to_string(units) + " " + account.unit + "，剩余 " +
             std::to_string(account.balance) + " " + account.unit);
  }

  // Speaks into `part` in the data folder, which is left holding the MP3 only
  // when the speech was made whole. The samples wait in a scratch file
  // without a name until they are encoded.
  Result<Spoken> speak(const Synthesis& s, const std::filesystem::path& part) {
    if (Result<> made = MakePrivateFolder(part.parent_path()); !made)
      return std::unexpected(made.error());
    std::filesystem::path scratch = part;
    scratch.replace_extension(".pcm");
    Result<File> samples = CreatePrivateFile(scratch);
    if (!samples) return std::unexpected(samples.error());
    std::error_code ec;
    std::filesystem::remove(scratch, ec);
    Result<File> mp3 = CreatePrivateFile(part);
    if (!mp3) return std::unexpected(mp3.error());
    Result<Spoken> spoken =
        Synthesize(s.text, *s.voice, s.speed, options_.maxAudioMs, samples->get(), mp3->get());
    if (spoken && !spoken->tooLong && std::fclose(mp3->release()) != 0)
      spoken = std::unexpected("write " + part.string() + ": failed");
    if (!spoken || spoken->tooLong) std::filesystem::remove(part, ec);
    return spoken;
  }

  // The front has kept cpp-httplib from reading the Range field: it is read here.
  void file(const httplib::Request& req, httplib::Response& res) {
    std::filesystem::path path = options_.dataDir / "files" / (req.matches[1].str() + ".mp3");
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path, ec);
    if (!*in || ec) return fail(res, 404, "not_found", "没有这个文件");
    res.set_header("Accept-Ranges", "bytes");
    ByteRange range = ChooseRange(req.get_header_value("Range"), size);
    if (range.kind == ByteRange::Kind::kUnsatisfiable) {
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return fail(res, 416, "range_not_satisfiable", "请求的范围超出了文件");
    }
    uint64_t first = 0, length = size;
    if (range.kind == ByteRange::Kind::kPart) {
      first = range.first;
      length = range.length;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(first + length - 1) + "/" +
                                          std::to_string(size));
    }
    // Streamed from the file; offsets are those within the part sent.
    res.set_content_provider(static_cast<size_t>(length), "audio/mpeg",
                             [in, first](size_t offset, size_t wanted, httplib::DataSink& sink) {
                               std::array<char, 64 * 1024> buf{};
                               in->clear();
                               in->seekg(static_cast<std::streamoff>(first + offset));
                               size_t n = std::min(wanted, buf.size());
                               in->read(buf.data(), static_cast<std::streamsize>(n));
                               if (in->gcount() <= 0) return false;
                               return sink.write(buf.data(), static_cast<size_t>(in->gcount()));
                             });
  }

  void voices(const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const VoiceInfo& v : Voices())
      list.push_back({{"id", v.id},
                      {"display_name", v.displayName},
                      {"demo_url", ""},
                      {"featured", v.featured}});
    reply(res, 200, json{{"voices", list}, {"total", list.size()}});
  }

  void balance(const httplib::Request& req, httplib::Response& res) {
    auto account = authorize(req, res);
    if (!account) return;
    reply(res, 200,
          json{{"balance", account->balance},
               {"unit", account->unit},
               {"account_number", account->number},
               {"app", {{"slug", account->appSlug}, {"name", account->appName}}}});
  }

  void startDevice(const httplib::Request& req, httplib::Response& res) {
    std::string deviceCode = RandomHex(32);
    std::string userCode;
    Result<bool> added = std::unexpected("no user code");
    // A clash with a user code in use is possible, if unlikely: draw again.
    for (int attempt = 0; attempt < 5 && !added; ++attempt) {
      userCode = NewUserCode();
      added = store_.AddDevice(deviceCode, userCode, now(), options_.deviceLifetime,
                               options_.maxSignIns);
    }
    if (!added) return serverError(res, added.error());
    if (!*added)
      return fail(
          res, 429, "too_many_sign_ins",
          "同时进行的登录过多（最多 " + std::to_string(options_.maxSignIns) + " 个），请稍后再试");
    std::string base = baseURL(req, options_);
    reply(res, 200,
          json{{"device_code", deviceCode},
               {"user_code", userCode},
               {"verification_uri", base + "/device"},
               {"verification_uri_complete", base + "/device?code=" + userCode},
               {"expires_in", options_.deviceLifetime},
               {"interval", options_.deviceInterval}});
  }

  void token(const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("device_code") || !body["device_code"].is_string())
      return fail(res, 400, "invalid_request", "缺少 device_code");
    std::string key;
    auto outcome = store_.Poll(body["device_code"].get<std::string>(), now(), key);
    if (!outcome) return serverError(res, outcome.error());
    switch (*outcome) {
      case PollOutcome::kApproved:
        return reply(res, 200, json{{"api_key", key}});
      case PollOutcome::kPending:
        return fail(res, 425, "authorization_pending", "等待用户在浏览器中授权");
      case PollOutcome::kDenied:
        return fail(res, 403, "access_denied", "用户在浏览器中拒绝了授权");
      case PollOutcome::kExpired:
        return fail(res, 400, "expired_token", "授权已过期，请重新运行 zel login");
      case PollOutcome::kUsed:
        return fail(res, 400, "invalid_grant", "此授权已使用过");
      case PollOutcome::kUnknown:
        break;
    }
    fail(res, 400, "invalid_grant", "设备码无效");
  }

  void signInPage(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("code")) return page(res, 200, render(pages::kEnterCode, {}));
    std::string code = normalizeUserCode(req.get_param_value("code"));
    auto device = store_.DeviceByUserCode(code);
    if (!device) return serverError(res, device.error());
    if (!*device)
      return messagePage(res, 404, false, "验证码无效",
                         "找不到这个验证码，请核对终端里显示的验证码。");
    if ((*device)->state != "pending")
      return messagePage(res, 409, false, "此授权已处理", "这个验证码已经批准或拒绝过了。");
    if (now() >= (*device)->expiresAt)
      return messagePage(res, 410, false, "授权已过期", "请在终端重新运行 zel login。");
    auto account = store_.DevAccount();
    if (!account) return serverError(res, account.error());
    std::string token = RandomHex(32);
    if (Result<> set = store_.SetCSRFToken(code, token); !set) return serverError(res, set.error());
    page(res, 200,
         render(pages::kSignIn,
                {{"user_code", code}, {"csrf_token", token}, {"account_number", account->number}}));
  }

  void decide(const httplib::Request& req, httplib::Response& res) {
    // A browser names the page a form came from; a form on another site is refused
    // here even before its token is checked.
    if (req.has_header("Origin") && req.get_header_value("Origin") != baseURL(req, options_))
      return messagePage(res, 403, false, "请求被拒绝", "此表单来自其他网站。");
    std::string decision = req.get_param_value("decision");
    if (decision != "approve" && decision != "deny")
      return messagePage(res, 400, false, "请求无效", "请在授权页面上点击批准或拒绝。");
    bool approve = decision == "approve";
    auto outcome = store_.Decide(normalizeUserCode(req.get_param_value("user_code")),
                                 req.get_param_value("csrf_token"), approve, now());
    if (!outcome) return serverError(res, outcome.error());
    switch (*outcome) {
      case DecideOutcome::kDone:
        if (approve)
          return messagePage(res, 200, true, "已批准",
                             "zel 已获得授权，可以关闭此页面，回到终端。");
        return messagePage(res, 200, false, "已拒绝", "这次登录已被拒绝，可以关闭此页面。");
      case DecideOutcome::kUnknown:
        return messagePage(res, 404, false, "验证码无效", "找不到这个验证码。");
      case DecideOutcome::kExpired:
        return messagePage(res, 410, false, "授权已过期", "请在终端重新运行 zel login。");
      case DecideOutcome::kAlreadyDecided:
        return messagePage(res, 409, false, "此授权已处理", "这个验证码已经批准或拒绝过了。");
      case DecideOutcome::kBadToken:
        break;
    }
    messagePage(res, 403, false, "请求被拒绝", "页面已失效，请重新打开授权链接。");
  }

 private:
  // One of the syntheses under way, while it lasts; false when `max` (if
  // not 0) were under way already.
  class BusySlot {
   public:
    BusySlot(std::atomic<int64_t>& busy, int64_t max) : busy_(busy) {
      held_ = ++busy_ <= max || max == 0;
      if (!held_) --busy_;
    }
    ~BusySlot() {
      if (held_) --busy_;
    }
    BusySlot(const BusySlot&) = delete;
    BusySlot& operator=(const BusySlot&) = delete;
    explicit operator bool() const { return held_; }

   private:
    std::atomic<int64_t>& busy_;
    bool held_;
  };

  Store& store_;
  ServiceOptions options_;
  std::atomic<int64_t> busy_{0};  // syntheses under way
};

// The path only: the query may hold a user code, the body a device code.
void logRequest(const httplib::Request& req, const httplib::Response& res) {
  LogRequest(req.remote_addr, req.method, req.path, res.status);
}

}  // namespace

bool NamesServer(std::string_view hostField, std::string_view listenHost,
                 std::string_view localAddr, int localPort, std::string_view scheme) {
  // "name" or "name:port", where an IPv6 name comes in brackets.
  std::string_view name = hostField, port;
  size_t colon = hostField.rfind(':');
  if (colon != std::string_view::npos && hostField.find(']', colon) == std::string_view::npos) {
    name = hostField.substr(0, colon);
    port = hostField.substr(colon + 1);
  }
  if (port.empty()) {
    if (colon != std::string_view::npos && name != hostField) return false;  // "name:"
    if (localPort != (scheme == "https" ? 443 : 80)) return false;
  } else if (port != std::to_string(localPort)) {
    return false;
  }
  auto bracketed = [](std::string_view address) {
    return address.find(':') != std::string_view::npos ? "[" + std::string(address) + "]"
                                                       : std::string(address);
  };
  std::vector<std::string> names = {"127.0.0.1", "[::1]", "localhost", bracketed(listenHost),
                                    bracketed(localAddr)};
  // An IPv4 client of a server on "::" arrives at an IPv4-mapped address.
  if (localAddr.starts_with("::ffff:") && localAddr.find('.') != std::string_view::npos)
    names.emplace_back(localAddr.substr(7));
  for (const std::string& n : names)
    if (!n.empty() && n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return true;
  return false;
}

bool HasControls(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return true;  // U+0080 to U+009F
  }
  return false;
}

int64_t CountUnits(std::string_view text) {
  int64_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

void Mount(Front& server, Store& store, ServiceOptions options) {
  auto routes = std::make_shared<Routes>(store, std::move(options));
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  server.Post("/api/v1/tts", [routes](Req q, Res s, const httplib::ContentReader& read) {
    routes->tts(q, s, read);
  });
  server.set_expect_100_continue_handler(
      [routes](Req q, Res s) { return routes->expectContinue(q, s); });
  server.set_pre_routing_handler([routes](Req q, Res s) {
    return routes->misdirected(q, s) ? httplib::Server::HandlerResponse::Handled
                                     : httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/api/v1/voices", [routes](Req q, Res s) { routes->voices(q, s); });
  server.Get("/api/v1/balance", [routes](Req q, Res s) { routes->balance(q, s); });
  server.Post("/api/cli/device", [routes](Req q, Res s) { routes->startDevice(q, s); });
  server.Post("/api/cli/token", [routes](Req q, Res s) { routes->token(q, s); });
  server.Get(R"(/files/(req_[0-9a-f]+)\.mp3)", [routes](Req q, Res s) { routes->file(q, s); });
  server.Get("/device", [routes](Req q, Res s) { routes->signInPage(q, s); });
  server.Post("/device", [routes](Req q, Res s) { routes->decide(q, s); });
  server.set_error_handler([](Req, Res s) {
    if (s.body.empty() && s.status == 404) fail(s, 404, "not_found", "没有这个地址");
  });
  server.set_logger(logRequest);
}

}  // namespace zel::devserver
