// URL parsing, Location resolution and password hiding, written by hand.
//
// Why no library: the error texts users see are fixed ("parse \"URL\":
// invalid URL escape \"%zz\"", "missing protocol scheme", ...), and so is
// what a URL means: a text is taken as given, "%zz" fails, ".." stays in a
// parsed path and goes no further than reference resolution (RFC 3986 5.2),
// a query passes through untouched, a port is any run of digits (whether it
// can be dialled is the transport's question). libcurl's URL API normalises
// and words its errors its own way, and WinHTTP's cracker differs again; the
// rules below are those of Go's net/url, which the texts come from (less the
// "net/url: " prefix of two of them). Keeping the parser free of any backend
// also lets a WinHTTP build drop libcurl.
#include "http/url.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"

namespace zel::http {

namespace {

// Which part of a URL a text belongs to: each allows different bytes
// unescaped, and the host allows percent escapes only for non-ASCII bytes.
enum class Part { kPath, kUserPassword, kHost, kZone, kFragment };

struct Parsed {
  std::string scheme;  // lower case
  std::string opaque;  // "scheme:rest" where rest does not begin with "/"
  bool hasUser = false;
  bool hasPassword = false;
  std::string user;       // decoded
  std::string password;   // decoded
  std::string host;       // decoded, with the port and an IPv6 address's brackets
  bool omitHost = false;  // "scheme:/path": no authority at all
  std::string path;       // decoded
  std::string escapedPath;
  bool forceQuery = false;  // a lone "?" with nothing after it
  std::string rawQuery;     // as given, never decoded
  std::string fragment;     // decoded
  std::string escapedFragment;
};

using Parse = std::expected<Parsed, std::string>;

// The text in double quotes with Go's escapes, as the error texts show it:
// a byte that is no part of valid UTF-8 as "\x" and two hexadecimal digits.
std::string quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (size_t n = UTF8SequenceLength(s, i)) {
        out += s.substr(i, n);
        i += n;
        continue;
      }
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

bool oneOf(unsigned char c, std::string_view set) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

bool shouldEscape(unsigned char c, Part part) {
  if (IsAlnumASCII(c) || oneOf(c, "-_.~")) return false;
  // Sub-delimiters, and ":" "[" "]" since the host text holds the port and an
  // IPv6 address's brackets; "<" ">" "\"" since no escape could stand for them.
  if ((part == Part::kHost || part == Part::kZone) && oneOf(c, "!$&'()*+,;=:[]<>\"")) return false;
  if (oneOf(c, "$&+,/:;=?@")) {
    switch (part) {
      case Part::kPath:
        return c == '?';
      case Part::kUserPassword:
        return oneOf(c, "@/?:");
      case Part::kFragment:
        return false;
      default:
        return true;
    }
  }
  return !(part == Part::kFragment && oneOf(c, "!()*"));
}

std::string escape(std::string_view s, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (shouldEscape(c, part)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Decodes percent escapes, refusing malformed ones and, in a host, escapes of
// ASCII bytes and bytes no host name holds.

std::expected<std::string, std::string> unescape(std::string_view s, Part part) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) {
        return std::unexpected("invalid URL escape " + quote(s.substr(i, 3)));
      }
      std::string_view escapeText = s.substr(i, 3);
      unsigned char v = static_cast<unsigned char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
      if (part == Part::kHost && HexValue(s[i + 1]) < 8 && escapeText != "%25")
        return std::unexpected("invalid URL escape " + quote(escapeText));
      if (part == Part::kZone && escapeText != "%25" && v != ' ' && shouldEscape(v, Part::kHost))
        return std::unexpected("invalid URL escape " + quote(escapeText));
      out += static_cast<char>(v);
      i += 3;
      continue;
    }
    if ((part == Part::kHost || part == Part::kZone) && c < 0x80 && shouldEscape(c, part))
      return std::unexpected("invalid character " + quote(s.substr(i, 1)) + " in host name");
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

// Whether `s` may stand in a URL as written: only bytes that need no escape,
// sub-delimiters, brackets and percent escapes.
bool validEncoded(std::string_view s, Part part) {
  for (unsigned char c : s)
    if (!oneOf(c, "!$&'()*+,;=:@[]%") && shouldEscape(c, part)) return false;
  return true;
}

// The decoded text and the escaped form to write back: the text as given
// when it is valid as written, else the decoded text escaped afresh.
std::expected<std::pair<std::string, std::string>, std::string> decode(std::string_view raw,
                                                                       Part part) {
  ZEL_TRY_ASSIGN(auto decoded, unescape(raw, part));
  std::string escaped = validEncoded(raw, part) ? std::string(raw) : escape(decoded, part);
  return std::pair{std::move(decoded), std::move(escaped)};
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

std::expected<std::string, std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::unexpected("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort))
      return std::unexpected("invalid port " + quote(colonPort) + " after host");
    // A zone ("%25" and a name, RFC 6874) may escape more than a host can.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      ZEL_TRY_ASSIGN(std::string before, unescape(host.substr(0, zone), Part::kHost));
      ZEL_TRY_ASSIGN(std::string inside, unescape(host.substr(zone, close - zone), Part::kZone));
      ZEL_TRY_ASSIGN(std::string after, unescape(host.substr(close), Part::kHost));
      return before + inside + after;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort))
      return std::unexpected("invalid port " + quote(colonPort) + " after host");
  }
  return unescape(host, Part::kHost);
}

bool validUserinfo(std::string_view s) {
  for (unsigned char c : s)
    if (!IsAlnumASCII(c) && !oneOf(c, "-._:~!$&'()*+,;=%@")) return false;
  return true;
}

std::optional<std::string> parseAuthority(std::string_view authority, Parsed& url) {
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  url.host = std::move(*host);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return "invalid userinfo";
  url.hasUser = true;
  size_t colon = userinfo.find(':');
  auto user = unescape(userinfo.substr(0, colon), Part::kUserPassword);
  if (!user) return user.error();
  url.user = std::move(*user);
  if (colon != std::string_view::npos) {
    auto password = unescape(userinfo.substr(colon + 1), Part::kUserPassword);
    if (!password) return password.error();
    url.hasPassword = true;
    url.password = std::move(*password);
  }
  return std::nullopt;
}

std::optional<std::string> setPath(Parsed& url, std::string_view raw) {
  auto path = decode(raw, Part::kPath);
  if (!path) return path.error();
  url.path = std::move(path->first);
  url.escapedPath = std::move(path->second);
  return std::nullopt;
}

// Go's url.Parse without the fragment: scheme, query, authority, path.
Parse parseReference(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::unexpected("invalid control character in URL");

  Parsed url;
  std::string_view rest = text;
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected("missing protocol scheme");
      url.scheme = ToLowerASCII(text.substr(0, i));
      rest = text.substr(i + 1);
    }
    break;
  }

  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = rest;  // a rootless path such as "mailto:x@h"
      return url;
    }
    // "a:b/c" would read as a scheme; a relative reference cannot start so.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      return std::unexpected("first path segment in URL cannot contain colon");
  }

  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto problem = parseAuthority(authority, url)) return std::unexpected(*problem);
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    url.omitHost = true;
  }
  if (auto problem = setPath(url, rest)) return std::unexpected(*problem);
  return url;
}

Parse parse(std::string_view text) {
  size_t hash = text.find('#');
  auto url = parseReference(text.substr(0, hash));
  if (!url || hash == std::string_view::npos) return url;
  ZEL_TRY_ASSIGN(auto fragment, decode(text.substr(hash + 1), Part::kFragment));
  url->fragment = std::move(fragment.first);
  url->escapedFragment = std::move(fragment.second);
  return url;
}

// The URL written back, as Go's URL.String does.
std::string format(const Parsed& url) {
  std::string out;
  if (!url.scheme.empty()) out += url.scheme + ":";
  if (!url.opaque.empty()) {
    out += url.opaque;
  } else {
    if ((!url.scheme.empty() || !url.host.empty() || url.hasUser) &&
        !(url.omitHost && url.host.empty() && !url.hasUser)) {
      if (!url.host.empty() || !url.path.empty() || url.hasUser) out += "//";
      if (url.hasUser) {
        out += escape(url.user, Part::kUserPassword);
        if (url.hasPassword) out += ":" + escape(url.password, Part::kUserPassword);
        out += "@";
      }
      out += escape(url.host, Part::kHost);
    }
    const std::string& path = url.escapedPath;
    if (!path.empty() && path[0] != '/' && !url.host.empty()) out += '/';
    if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) out += "./";
    out += path;
  }
  if (url.forceQuery || !url.rawQuery.empty()) out += "?" + url.rawQuery;
  if (!url.fragment.empty()) out += "#" + url.escapedFragment;
  return out;
}

// What the request asks for: scheme, host and the request target, without
// user info and fragment. A blank in the query goes as "%20", since a request
// line cannot hold one. A host name outside ASCII stays as UTF-8 for the
// transport to turn into its ASCII form; only an IPv6 zone's "%" is escaped.
std::string wireForm(const Parsed& url) {
  std::string out = url.scheme + "://";
  for (char c : url.host) {
    if (c == '%')
      out += "%25";
    else
      out += c;
  }
  if (url.escapedPath.empty() || url.escapedPath[0] != '/') out += '/';
  out += url.escapedPath;
  if (url.forceQuery || !url.rawQuery.empty()) {
    out += '?';
    for (char c : url.rawQuery) {
      if (c == ' ')
        out += "%20";
      else
        out += c;
    }
  }
  return out;
}

// Resolves "." and ".." in `ref` taken relative to `base` (both escaped
// paths), as RFC 3986 5.2.4 does.
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t slash = base.rfind('/');
    full = std::string(slash == std::string_view::npos ? "" : base.substr(0, slash + 1)) +
           std::string(ref);
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view{};
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos)
        first = true;
      else
        dst += str.substr(0, index);
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// An opaque URL ("mailto:x@h") has neither user, host nor path.
void dropAuthorityAndPath(Parsed& url) {
  url.hasUser = url.hasPassword = false;
  url.user.clear();
  url.password.clear();
  url.host.clear();
  url.path.clear();
  url.escapedPath.clear();
}

// Go's URL.ResolveReference.
Parsed resolve(const Parsed& base, const Parsed& ref) {
  Parsed url = ref;
  if (ref.scheme.empty()) url.scheme = base.scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.hasUser) {
    setPath(url, resolvePath(ref.escapedPath, ""));
    return url;
  }
  if (!ref.opaque.empty()) {
    dropAuthorityAndPath(url);
    return url;
  }
  if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
    url.rawQuery = base.rawQuery;
    if (ref.fragment.empty()) {
      url.fragment = base.fragment;
      url.escapedFragment = base.escapedFragment;
    }
  }
  if (ref.path.empty() && !base.opaque.empty()) {
    url.opaque = base.opaque;
    dropAuthorityAndPath(url);
    return url;
  }
  url.host = base.host;
  url.hasUser = base.hasUser;
  url.hasPassword = base.hasPassword;
  url.user = base.user;
  url.password = base.password;
  setPath(url, resolvePath(base.escapedPath, ref.escapedPath));
  return url;
}

std::expected<Url, UrlProblem> describe(const Parsed& parsed) {
  if (parsed.scheme != "http" && parsed.scheme != "https")
    return std::unexpected(UrlProblem{true, parsed.scheme});
  Url url;
  url.scheme = parsed.scheme;
  // The host name and port, as Go's URL.Hostname and URL.Port split them.
  std::string_view host = parsed.host;
  std::string_view port;
  if (size_t colon = host.rfind(':');
      colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  url.host += ToLowerASCII(host);
  if (port.empty()) {
    url.port = url.scheme == "https" ? 443 : 80;
  } else {
    // Any run of digits parses; one past 65535 is refused when dialled.
    long long value = 0;
    for (char c : port) value = std::min(value * 10 + (c - '0'), 1LL << 31);
    url.port = static_cast<int>(std::min(value, (1LL << 31) - 1));
  }
  url.hasUser = parsed.hasUser;
  url.user = parsed.user;
  url.password = parsed.password;
  url.full = format(parsed);
  url.bare = wireForm(parsed);
  return url;
}

}  // namespace

std::expected<Url, UrlProblem> ParseUrl(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(UrlProblem{false, parsed.error()});
  return describe(*parsed);
}

std::expected<Url, UrlProblem> ResolveUrl(const Url& base, std::string_view reference) {
  auto ref = parse(reference);
  if (!ref) return std::unexpected(UrlProblem{false, ref.error()});
  auto from = parse(base.full);
  if (!from) return std::unexpected(UrlProblem{false, from.error()});
  return describe(resolve(*from, *ref));
}

std::string RedactUrl(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  start += 3;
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

}  // namespace zel::http
