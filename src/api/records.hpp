// The service's records as they travel on the wire, each described once for the JSON
// codec: its name for error texts and, per field, the JSON key and the omission rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.hpp"

namespace zel::api {

// Every member has an initializer so that designated initializers may name only some.

// The body of a synthesis request.
struct TTSRequest {
  std::string Text{};
  std::string VoiceID{};
  double Speed = 0;

  friend bool operator==(const TTSRequest&, const TTSRequest&) = default;
};

// The reply to a synthesis request.
struct TTSResponse {
  std::string URL{};
  std::string RequestID{};
  std::string VoiceID{};
  double Speed = 0;
  std::int64_t Units = 0;
  std::optional<std::int64_t> Remaining{};  // absent when the reply has none or null
  std::int64_t DurationMs = 0;
  std::string BillingWarning{};

  friend bool operator==(const TTSResponse&, const TTSResponse&) = default;
};

struct Voice {
  std::string ID{};
  std::string DisplayName{};
  std::string DemoURL{};
  bool Featured = false;

  friend bool operator==(const Voice&, const Voice&) = default;
};

struct VoicesResponse {
  std::optional<std::vector<Voice>> Voices{};  // absent (null) differs from empty ([])
  std::int64_t Total = 0;

  friend bool operator==(const VoicesResponse&, const VoicesResponse&) = default;
};

struct App {
  std::string Slug{};
  std::string Name{};

  friend bool operator==(const App&, const App&) = default;
};

struct BalanceResponse {
  std::int64_t Balance = 0;
  std::string Unit{};
  std::string AccountNumber{};
  api::App App{};

  friend bool operator==(const BalanceResponse&, const BalanceResponse&) = default;
};

// The reply that starts a device authorization.
struct DeviceFlowResponse {
  std::string DeviceCode{};
  std::string UserCode{};
  std::string VerificationURI{};
  std::string VerificationURIComplete{};
  std::int64_t ExpiresIn = 0;  // seconds
  std::int64_t Interval = 0;   // seconds

  friend bool operator==(const DeviceFlowResponse&, const DeviceFlowResponse&) = default;
};

// The body of a poll for the device authorization's outcome.
struct TokenRequest {
  std::string DeviceCode{};

  friend bool operator==(const TokenRequest&, const TokenRequest&) = default;
};

// The reply to a successful poll.
struct TokenResponse {
  std::string APIKey{};

  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

// The service's error reply with the HTTP status it came with. Status never comes
// from the body; the other fields are the body's members.
struct APIError {
  std::int64_t Status = 0;
  std::string RetryAfter{};  // the reply's Retry-After header, as sent; not part of the body
  std::string Code{};
  std::string Message{};
  json::Value Detail{};

  friend bool operator==(const APIError&, const APIError&) = default;
};

}  // namespace zel::api

namespace zel::json {

template <>
struct Describe<api::TTSRequest> {
  static constexpr std::string_view name = "TTSRequest";
  static constexpr auto fields = std::tuple{
      Field{"text", &api::TTSRequest::Text},
      Field{"voice_id", &api::TTSRequest::VoiceID, kOmitEmpty},
      Field{"speed", &api::TTSRequest::Speed, kOmitEmpty},
  };
};

template <>
struct Describe<api::TTSResponse> {
  static constexpr std::string_view name = "TTSResponse";
  static constexpr auto fields = std::tuple{
      Field{"url", &api::TTSResponse::URL},
      Field{"request_id", &api::TTSResponse::RequestID},
      Field{"voice_id", &api::TTSResponse::VoiceID},
      Field{"speed", &api::TTSResponse::Speed},
      Field{"units", &api::TTSResponse::Units},
      Field{"remaining", &api::TTSResponse::Remaining},
      Field{"duration_ms", &api::TTSResponse::DurationMs},
      Field{"billing_warning", &api::TTSResponse::BillingWarning, kOmitEmpty},
  };
};

template <>
struct Describe<api::Voice> {
  static constexpr std::string_view name = "Voice";
  static constexpr auto fields = std::tuple{
      Field{"id", &api::Voice::ID},
      Field{"display_name", &api::Voice::DisplayName},
      Field{"demo_url", &api::Voice::DemoURL},
      Field{"featured", &api::Voice::Featured},
  };
};

template <>
struct Describe<api::VoicesResponse> {
  static constexpr std::string_view name = "VoicesResponse";
  static constexpr auto fields = std::tuple{
      Field{"voices", &api::VoicesResponse::Voices},
      Field{"total", &api::VoicesResponse::Total},
  };
};

template <>
struct Describe<api::App> {
  static constexpr std::string_view name = "App";
  static constexpr auto fields = std::tuple{
      Field{"slug", &api::App::Slug},
      Field{"name", &api::App::Name},
  };
};

template <>
struct Describe<api::BalanceResponse> {
  static constexpr std::string_view name = "BalanceResponse";
  static constexpr auto fields = std::tuple{
      Field{"balance", &api::BalanceResponse::Balance},
      Field{"unit", &api::BalanceResponse::Unit},
      Field{"account_number", &api::BalanceResponse::AccountNumber},
      Field{"app", &api::BalanceResponse::App},
  };
};

template <>
struct Describe<api::DeviceFlowResponse> {
  static constexpr std::string_view name = "DeviceFlowResponse";
  static constexpr auto fields = std::tuple{
      Field{"device_code", &api::DeviceFlowResponse::DeviceCode},
      Field{"user_code", &api::DeviceFlowResponse::UserCode},
      Field{"verification_uri", &api::DeviceFlowResponse::VerificationURI},
      Field{"verification_uri_complete", &api::DeviceFlowResponse::VerificationURIComplete},
      Field{"expires_in", &api::DeviceFlowResponse::ExpiresIn},
      Field{"interval", &api::DeviceFlowResponse::Interval},
  };
};

template <>
struct Describe<api::TokenRequest> {
  static constexpr std::string_view name = "TokenRequest";
  static constexpr auto fields = std::tuple{
      Field{"device_code", &api::TokenRequest::DeviceCode},
  };
};

template <>
struct Describe<api::TokenResponse> {
  static constexpr std::string_view name = "TokenResponse";
  static constexpr auto fields = std::tuple{
      Field{"api_key", &api::TokenResponse::APIKey},
  };
};

// Status has no member: it is the reply's HTTP status, never read from the body.
template <>
struct Describe<api::APIError> {
  static constexpr std::string_view name = "APIError";
  static constexpr auto fields = std::tuple{
      Field{"error", &api::APIError::Code},
      Field{"message", &api::APIError::Message},
      Field{"detail", &api::APIError::Detail},
  };
};

}  // namespace zel::json
