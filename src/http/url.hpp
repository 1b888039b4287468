// Absolute http and https URLs: parsing, resolving a redirect's Location, and
// hiding the password when a URL is shown in an error.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zel::http {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address without brackets
  int port = 0;        // as given (any digits; INT_MAX when more), or the scheme's default
  bool hasUser = false;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
  std::string full;      // written back: nothing removed, user info and fragment included
  std::string bare;      // without user info and fragment: what goes on the wire
};

// Why a text is no usable URL: either its scheme is not http or https
// (`unsupportedScheme`, `text` is the scheme, empty for a relative URL), or
// it does not parse (`text` is the cause).
struct UrlProblem {
  bool unsupportedScheme = false;
  std::string text;
};

std::expected<Url, UrlProblem> ParseUrl(std::string_view text);

// `reference` (a Location value) taken relative to `base` (RFC 3986 5.2: the
// one place where "." and ".." segments are resolved).
std::expected<Url, UrlProblem> ResolveUrl(const Url& base, std::string_view reference);

// The URL as given, with a password in it replaced by "***".
std::string RedactUrl(std::string_view url);

}  // namespace zel::http
