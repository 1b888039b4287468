// The service client: one Client per command run, one method per endpoint,
// and the service's error model.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "api/records.hpp"
#include "base/error.hpp"
#include "http/http.hpp"

namespace zel::api {

// The text of an APIError: "code (HTTP status): message", or without the
// ": message" part when the message is empty. Detail never shows. Control
// characters in code and message are written as visible escapes.
std::string Text(const APIError& err);

// The answer of a token poll while the user has not approved yet. Errors of
// this kind carry it as their payload: err.Find<PendingError>().
struct PendingError {
  static constexpr std::string_view kText = "authorization_pending";
};

// The errors the operations return are the HTTP client's (URL, transport), the
// JSON reader's (a 200 reply that does not decode), or one that carries an
// APIError (any other status) or a PendingError, reached with err.Find<...>().
struct Client {
  std::string BaseURL;  // endpoint paths are appended as they are
  std::string APIKey;   // sent as a bearer credential where an endpoint needs one
  http::Client HTTP;

  Result<TTSResponse> TTS(std::string_view text, std::string_view voiceID, double speed);
  Result<VoicesResponse> Voices();
  // The voice list one voice at a time, for lists too long to hold as records: once
  // the whole reply has been read and found sound, `each` sees its voices in order
  // (and the first error it returns ends the walk). Returns the reply's "total".
  Result<std::int64_t> EachVoice(const std::function<Result<>(const Voice&)>& each);
  Result<BalanceResponse> Balance();
  Result<DeviceFlowResponse> StartDeviceFlow();
  // The API key once the user has approved; a PendingError until then.
  Result<std::string> PollDeviceToken(std::string_view deviceCode);

 private:
  // What an endpoint's request carries besides its method, path and body.
  struct Call {
    bool bearer = false;    // the API key as a bearer credential
    bool jsonBody = false;  // a JSON body (an empty one too)
    bool sendOnce = false;  // never sent twice: the service charges for it
  };
  Result<http::Response> exchange(const char* method, std::string_view path, Call call,
                                  std::optional<std::string> body);
};

// Whether a call that failed so surely never got to be carried out, and may
// be sent again without doing twice what it asks (paying twice for one
// synthesis): the service answered 429 or 503, or no connection to it was
// made (the name did not resolve, the connection was refused or not set up in
// time, the TLS handshake failed). Anything else may follow a call the
// service carried out: a time-out waiting for the reply, a connection that
// ended early, any other status.
bool NotCarriedOut(const Error& err);

// "zel/VERSION": how zel names itself to the service and to download hosts.
std::string UserAgent();

// A client for the base URL and key, whose calls each have 90 seconds in all;
// `env` is the environment its proxy settings are read from.
Client New(std::string baseURL, std::string apiKey, http::EnvLookup env);
// The same with other time limits (shell completion uses a short one).
Client New(std::string baseURL, std::string apiKey, http::EnvLookup env, http::Limits limits);

// The error for a reply whose status is not success: the body's error members,
// whatever of them decode, with the reply's status; the code "http_<status>"
// when the body names none.
// A Retry-After header's value rides along in the APIError.
Error decodeError(int status, std::string_view body, std::string_view retryAfter = {});

}  // namespace zel::api
