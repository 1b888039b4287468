// The common exchange every endpoint goes through, and the five operations.
#include "api/client.hpp"

#include <utility>

#include "base/build_config.hpp"
#include "base/text.hpp"
#include "json/json.hpp"

namespace zel::api {

namespace {

// A 200 reply decoded into T; any other status is the service's error.
template <class T>
Result<T> decodeReply(const http::Response& reply) {
  if (reply.status != 200) {
    const std::string* retryAfter = reply.headers.Get("Retry-After");
    return std::unexpected(decodeError(reply.status, reply.body, retryAfter ? *retryAfter : ""));
  }
  T out{};
  ZEL_TRY(json::Decode(reply.body, out));
  return out;
}

// The voice list as the voices command reads it: the voices one at a time.
struct VoiceListing {
  json::Each<Voice> Voices{};
  std::int64_t Total = 0;
};

}  // namespace
}  // namespace zel::api

template <>
struct zel::json::Describe<zel::api::VoiceListing> {
  static constexpr std::string_view name = "VoicesResponse";
  static constexpr auto fields = std::tuple{
      Field{"voices", &zel::api::VoiceListing::Voices},
      Field{"total", &zel::api::VoiceListing::Total},
  };
};

namespace zel::api {

// The code and message are the service's own text: shown, never obeyed.
std::string Text(const APIError& err) {
  std::string text = EscapeControls(err.Code) + " (HTTP " + std::to_string(err.Status) + ")";
  if (!err.Message.empty()) text += ": " + EscapeControls(err.Message);
  return text;
}

Error decodeError(int status, std::string_view body, std::string_view retryAfter) {
  APIError err;
  (void)json::Decode(body, err);  // whatever decodes is taken; the rest stays empty
  err.Status = status;
  err.RetryAfter = std::string(retryAfter);
  if (err.Code.empty()) err.Code = "http_" + std::to_string(status);
  std::string text = Text(err);
  return Error::Of(std::move(err), std::move(text));
}

bool NotCarriedOut(const Error& err) {
  if (const APIError* api = err.Find<APIError>()) return api->Status == 429 || api->Status == 503;
  if (const http::Failure* f = err.Find<http::Failure>()) {
    using K = http::Failure::Kind;
    return f->kind == K::kLookup || f->kind == K::kRefused || f->kind == K::kConnectTimeout ||
           f->kind == K::kTls;
  }
  return false;
}

std::string UserAgent() { return std::string("zel/") + kVersion; }

Client New(std::string baseURL, std::string apiKey, http::EnvLookup env) {
  return New(std::move(baseURL), std::move(apiKey), std::move(env), http::Limits{});
}

Client New(std::string baseURL, std::string apiKey, http::EnvLookup env, http::Limits limits) {
  return Client{std::move(baseURL), std::move(apiKey),
                http::Client(limits, std::move(env), UserAgent())};
}

Result<http::Response> Client::exchange(const char* method, std::string_view path, Call call,
                                        std::optional<std::string> body) {
  http::Request request{method, BaseURL + std::string(path), {}, std::move(body), call.sendOnce};
  if (call.bearer) request.headers.Add("Authorization", "Bearer " + APIKey);
  if (call.jsonBody) request.headers.Add("Content-Type", "application/json");
  // A body cut short is decoded as far as it goes: a 200 reply then fails to decode.
  return HTTP.Send(request);
}

Result<TTSResponse> Client::TTS(std::string_view text, std::string_view voiceID, double speed) {
  TTSRequest body{std::string(text), std::string(voiceID), speed};
  ZEL_TRY_ASSIGN(
      http::Response reply,
      exchange("POST", "/api/v1/tts", {.bearer = true, .jsonBody = true, .sendOnce = true},
               json::Encode(body)));
  return decodeReply<TTSResponse>(reply);
}

Result<VoicesResponse> Client::Voices() {
  ZEL_TRY_ASSIGN(http::Response reply, exchange("GET", "/api/v1/voices", {}, std::nullopt));
  return decodeReply<VoicesResponse>(reply);
}

Result<std::int64_t> Client::EachVoice(const std::function<Result<>(const Voice&)>& each) {
  ZEL_TRY_ASSIGN(http::Response reply, exchange("GET", "/api/v1/voices", {}, std::nullopt));
  if (reply.status != 200) return std::unexpected(decodeError(reply.status, reply.body));

  // First the whole reply is read and checked, counting where "voices" occurs;
  // then it is read again and the voices of its last occurrence handed over.
  int occurrences = 0;
  VoiceListing checked;
  checked.Voices.occurrence = [&] { ++occurrences; };
  ZEL_TRY(json::Check(reply.body, checked));

  int seen = 0;
  Result<> walked;
  VoiceListing listing;
  listing.Voices.occurrence = [&] { ++seen; };
  listing.Voices.element = [&](Voice&& v) {
    if (seen == occurrences && walked) walked = each(v);
  };
  (void)json::Decode(reply.body, listing);
  ZEL_TRY(std::move(walked));
  return checked.Total;
}

Result<BalanceResponse> Client::Balance() {
  ZEL_TRY_ASSIGN(http::Response reply,
                 exchange("GET", "/api/v1/balance", {.bearer = true}, std::nullopt));
  return decodeReply<BalanceResponse>(reply);
}

Result<DeviceFlowResponse> Client::StartDeviceFlow() {
  ZEL_TRY_ASSIGN(http::Response reply,
                 exchange("POST", "/api/cli/device", {.jsonBody = true}, std::nullopt));
  return decodeReply<DeviceFlowResponse>(reply);
}

Result<std::string> Client::PollDeviceToken(std::string_view deviceCode) {
  TokenRequest body{std::string(deviceCode)};
  ZEL_TRY_ASSIGN(http::Response reply,
                 exchange("POST", "/api/cli/token", {.jsonBody = true}, json::Encode(body)));
  if (reply.status == 425)
    return std::unexpected(Error::Of(PendingError{}, std::string(PendingError::kText)));
  ZEL_TRY_ASSIGN(TokenResponse token, decodeReply<TokenResponse>(reply));
  return std::move(token.APIKey);
}

}  // namespace zel::api
