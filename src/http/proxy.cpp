// The proxy decision: environment variables, NO_PROXY matching, loopback.
#include "http/proxy.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "base/text.hpp"

namespace zel::http {

namespace {

// An address in 16 bytes; IPv4 addresses in their IPv4-mapped IPv6 form.
using Ip = std::array<uint8_t, 16>;

std::optional<Ip> parseIpv4(std::string_view s, Ip ip = {}, size_t at = 12) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    while (n < s.size() && IsDigit(s[n])) ++n;
    // A leading zero is refused because some parsers read "010" as octal 8. Three digits at most
    // also keep from_chars from overflowing.
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return std::nullopt;
    int value = 0;
    std::from_chars(s.data(), s.data() + n, value);
    if (value > 255) return std::nullopt;
    ip[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  // Bytes 10 and 11 set to 0xff mark the mapped form that isV4 looks for.
  if (at == 12) ip[10] = ip[11] = 0xff;
  return ip;
}

// Groups before "::" collect in head and those after it in tail. Head is then laid out from the
// front and tail from the back, and the bytes between stay zero. "fe80::1" puts fe80 in bytes 0
// and 1, and 0001 in bytes 14 and 15.
std::optional<Ip> parseIpv6(std::string_view s) {
  Ip ip{};
  std::vector<uint16_t> head, tail;
  bool gap = false;
  std::optional<Ip> v4;
  if (s.starts_with("::")) {
    gap = true;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    size_t n = 0;
    while (n < s.size() && IsHexDigit(s[n])) ++n;
    // The dotted part must be last, since parseIpv4 fails on leftover text. It counts as two
    // groups below.
    if (n < s.size() && s[n] == '.') {  // a trailing dotted IPv4 part
      v4 = parseIpv4(s, Ip{}, 0);
      if (!v4) return std::nullopt;
      s = {};
      break;
    }
    if (n == 0 || n > 4) return std::nullopt;
    uint16_t group = 0;
    std::from_chars(s.data(), s.data() + n, group, 16);
    (gap ? tail : head).push_back(group);
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s.starts_with("::")) {
      // A second "::" would leave the length of each gap undecided.
      if (gap) return std::nullopt;
      gap = true;
      s.remove_prefix(2);
    } else if (s.front() == ':') {
      s.remove_prefix(1);
      // A single colon at the end has no group after it.
      if (s.empty()) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  size_t groups = head.size() + tail.size() + (v4 ? 2 : 0);
  // Without a gap exactly 8 groups are needed; with one at most 7, so "::" stands for at least one
  // group.
  if (groups > 8 || (!gap && groups != 8) || (gap && groups == 8)) return std::nullopt;
  size_t at = 0;
  for (uint16_t g : head) {
    ip[at++] = static_cast<uint8_t>(g >> 8);
    ip[at++] = static_cast<uint8_t>(g);
  }
  // Tail ends at byte 16, or at byte 12 when a dotted part follows. For "::1" that is 16 - 2 = 14.
  at = 16 - 2 * tail.size() - (v4 ? 4 : 0);
  for (uint16_t g : tail) {
    ip[at++] = static_cast<uint8_t>(g >> 8);
    ip[at++] = static_cast<uint8_t>(g);
  }
  if (v4)
    for (size_t i = 0; i < 4; ++i) ip[12 + i] = (*v4)[i];
  return ip;
}

std::optional<Ip> parseIp(std::string_view s) {
  if (s.find(':') != std::string_view::npos) return parseIpv6(s);
  return parseIpv4(s);
}

bool isV4(const Ip& ip) {
  for (size_t i = 0; i < 10; ++i)
    if (ip[i] != 0) return false;
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool isLoopback(const Ip& ip) {
  if (isV4(ip)) return ip[12] == 127;
  for (size_t i = 0; i < 15; ++i)
    if (ip[i] != 0) return false;
  return ip[15] == 1;
}

// Compares the first `bits` bits, byte by byte; `bits` must be at most 128 to stay inside the
// arrays. Zero bits match every address.
bool inPrefix(const Ip& ip, const Ip& net, int bits) {
  for (size_t i = 0; bits > 0; ++i, bits -= 8) {
    auto mask = static_cast<uint8_t>(bits >= 8 ? 0xff : 0xff << (8 - bits));
    if ((ip[i] & mask) != (net[i] & mask)) return false;
  }
  return true;
}

// "host:port" or "[v6]:port"; nullopt when there is no port part.
std::optional<std::pair<std::string_view, std::string_view>> splitHostPort(std::string_view s) {
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
      return std::nullopt;
    return std::pair{s.substr(1, close - 1), s.substr(close + 2)};
  }
  // More than one colon without brackets means a bare IPv6 address such as "::1", which has no
  // port part.
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos)
    return std::nullopt;
  return std::pair{s.substr(0, colon), s.substr(colon + 1)};
}

// Whether a NO_PROXY list sends host:port past the proxy.
bool bypassed(std::string_view list, std::string_view host, const std::optional<Ip>& hostIp,
              std::string_view port) {
  size_t start = 0;
  // The `<=` lets the last entry run; start then becomes size + 1 and ends the loop. An empty list
  // gives one empty entry, which is skipped.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    // Entries are lowered but host is compared as given, so names match only when the caller
    // passes host in lower case.
    std::string entry = ToLowerASCII(TrimSpace(list.substr(start, end - start)));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;

    if (size_t slash = entry.find('/'); slash != std::string::npos) {
      auto net = parseIp(std::string_view(entry).substr(0, slash));
      int bits = -1;
      std::string_view len = std::string_view(entry).substr(slash + 1);
      auto [ptr, ec] = std::from_chars(len.data(), len.data() + len.size(), bits);
      if (!net || ec != std::errc() || ptr != len.data() + len.size() || bits < 0) continue;
      // IPv4 prefix lengths count from byte 12 of the mapped form, so 96 bits are added: /8
      // becomes 104.
      int offset = isV4(*net) ? 96 : 0;
      if (bits + offset > 128) continue;
      if (hostIp && inPrefix(*hostIp, *net, bits + offset)) return true;
      continue;
    }

    std::string_view entryHost = entry, entryPort;
    if (auto split = splitHostPort(entry)) {
      if (split->first.empty()) continue;
      std::tie(entryHost, entryPort) = *split;
    }
    // An address entry matches by value, so different spellings of one IPv6 address are equal. It
    // never falls through to the name rules.
    if (auto ip = parseIp(entryHost)) {
      if (hostIp && *ip == *hostIp && (entryPort.empty() || entryPort == port)) return true;
      continue;
    }
    // "*.example.com" becomes ".example.com" and so covers the subdomains only.
    if (entryHost.starts_with("*.")) entryHost.remove_prefix(1);
    if (entryHost.empty()) continue;
    // "example.com" covers the domain and its subdomains, ".example.com" only
    // the subdomains.
    bool matches = entryHost.front() == '.'
                       ? host.ends_with(entryHost)
                       : host == entryHost || (host.ends_with(entryHost) &&
                                               host[host.size() - entryHost.size() - 1] == '.');
    if (matches && (entryPort.empty() || entryPort == port)) return true;
  }
  return false;
}

// A variable set to an empty value counts as unset, so the lower-case name is still tried.
std::string firstSet(const EnvLookup& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower})
    if (auto value = env(name); value && !value->empty()) return *value;
  return "";
}

}  // namespace

// An empty result means a direct connection. The host is expected without brackets, since parseIp
// does not read "[::1]".
Result<std::string> ChooseProxy(std::string_view scheme, std::string_view host, int port,
                                const EnvLookup& env) {
  std::string proxy;
  if (scheme == "https")
    proxy = firstSet(env, "HTTPS_PROXY", "https_proxy");
  else if (scheme == "http")
    proxy = firstSet(env, "HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return "";

  if (host == "localhost") return "";
  std::optional<Ip> hostIp = parseIp(host);
  if (hostIp && isLoopback(*hostIp)) return "";
  if (bypassed(firstSet(env, "NO_PROXY", "no_proxy"), host, hostIp, std::to_string(port)))
    return "";

  // CGI servers pass a request's Proxy header on as HTTP_PROXY, so the value may come from the
  // client. The check stands after the bypass rules, so hosts reached directly are not refused.
  auto cgi = env("REQUEST_METHOD");
  if (scheme == "http" && cgi && !cgi->empty())
    return Fail("refusing to use HTTP_PROXY value in CGI environment");
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace zel::http
