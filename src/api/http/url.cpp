// URL handling on libcurl's URL API.
#include "api/http/url.hpp"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>

namespace zel::api::http {

namespace {

// Lets unique_ptr release the handle on every return path, the early error returns included.
struct UrlHandleFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// A space in the input is accepted and encoded instead of making the parse fail.
constexpr unsigned kParseFlags = CURLU_ALLOW_SPACE | CURLU_URLENCODE;

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A part that is absent and one that libcurl cannot give both come back as nullopt. The text is
// copied because libcurl's own string has to go back through curl_free.
std::optional<std::string> part(CURLU* h, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(h, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// The scheme that `text` begins with: letters, then letters, digits, "+", "-"
// or ".", up to a colon. Empty when the text has none (a relative URL).
std::expected<std::string, UrlProblem> schemeOf(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with a digit or sign, so "1a:b" counts as relative.
      if (i == 0) return "";
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected(UrlProblem{false, "missing protocol scheme"});
      return lower(text.substr(0, i));
    }
    // Any other character ends the search, so the colon in "a/b:c" does not make a scheme.
    return "";
  }
  return "";
}

std::expected<Url, UrlProblem> describe(CURLU* h) {
  Url url;
  url.scheme = part(h, CURLUPART_SCHEME).value_or("");
  std::string host = lower(part(h, CURLUPART_HOST).value_or(""));
  // An IPv6 host loses its brackets: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  url.host = host;
  // With CURLU_DEFAULT_PORT, an https URL that names no port gives 443.
  url.port = std::stoi(part(h, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("0"));
  if (auto user = part(h, CURLUPART_USER, CURLU_URLDECODE)) {
    url.hasUser = true;
    url.user = *user;
  }
  // A password without a user name also sets hasUser.
  if (auto password = part(h, CURLUPART_PASSWORD, CURLU_URLDECODE)) {
    url.hasUser = true;
    url.password = *password;
  }
  url.full = part(h, CURLUPART_URL).value_or("");

  UrlHandle bare(curl_url_dup(h));
  curl_url_set(bare.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(bare.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(bare.get(), CURLUPART_OPTIONS, nullptr, 0);
  curl_url_set(bare.get(), CURLUPART_FRAGMENT, nullptr, 0);
  url.bare = part(bare.get(), CURLUPART_URL).value_or("");
  return url;
}

// Checks what libcurl lets through but no request can use.
std::optional<UrlProblem> precheck(std::string_view text) {
  // Without the cast, UTF-8 bytes would be negative where char is signed and be refused as control
  // characters.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return UrlProblem{false, "invalid control character in URL"};
  auto scheme = schemeOf(text);
  if (!scheme) return scheme.error();
  // Here the flag is true and the text is the scheme itself, empty when the URL has none.
  if (*scheme != "http" && *scheme != "https") return UrlProblem{true, *scheme};
  return std::nullopt;
}

}  // namespace

std::expected<Url, UrlProblem> ParseUrl(std::string_view text) {
  if (auto problem = precheck(text)) return std::unexpected(*problem);
  UrlHandle h(curl_url());
  // libcurl needs a terminating NUL, which a string_view does not promise.
  std::string copy(text);
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, copy.c_str(), kParseFlags))
    return std::unexpected(UrlProblem{false, curl_url_strerror(rc)});
  return describe(h.get());
}

std::expected<Url, UrlProblem> ResolveUrl(const Url& base, std::string_view reference) {
  // precheck cannot be used here, since it refuses the empty scheme of a relative reference.
  for (char c : reference)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::unexpected(UrlProblem{false, "invalid control character in URL"});
  auto scheme = schemeOf(reference);
  if (!scheme) return std::unexpected(scheme.error());
  // An absolute reference ignores the base but still has to pass the http and https check.
  if (!scheme->empty()) return ParseUrl(reference);

  UrlHandle h(curl_url());
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, base.full.c_str(), kParseFlags))
    return std::unexpected(UrlProblem{false, curl_url_strerror(rc)});
  std::string copy(reference);
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, copy.c_str(), kParseFlags))
    return std::unexpected(UrlProblem{false, curl_url_strerror(rc)});
  return describe(h.get());
}

// Works on the plain text without parsing, so it also takes a URL that ParseUrl refuses.
std::string RedactUrl(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  start += 3;
  // Ending the authority here keeps an "@" in the path or query from being taken for the end of
  // the credentials.
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

}  // namespace zel::api::http
