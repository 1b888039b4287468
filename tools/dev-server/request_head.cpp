// Strict where cpp-httplib and the front could read a head differently: every
// line ends in CRLF, no folded fields, one Content-Length, no Transfer-Encoding.
#include "request_head.hpp"

#include <algorithm>
#include <cctype>

namespace zel::devserver {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A field name's characters (RFC 9110 token).
bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

RequestHead refused(RequestHead head, int status) {
  head.refusal = status;
  return head;
}

// Reads the request line and fields of a complete head (`lines`, each line
// with its CRLF; `skipped` leading empty lines before them).
RequestHead parse(std::string_view lines, size_t skipped, const HeadLimits& limits) {
  RequestHead head;
  head.length = skipped + lines.size();
  size_t eol = lines.find("\r\n");
  std::string_view requestLine = lines.substr(0, eol);
  size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  if (sp1 != std::string_view::npos) head.method = requestLine.substr(0, sp1);
  if (sp2 != std::string_view::npos && sp2 > sp1)
    head.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  if (sp1 == std::string_view::npos || sp1 == 0 || sp2 == sp1 || head.target.empty() ||
      !requestLine.substr(sp2 + 1).starts_with("HTTP/"))
    return refused(head, 400);

  head.forward = std::string(requestLine) + "\r\n";
  std::optional<uint64_t> length;
  size_t fields = 0, ranges = 0;
  for (size_t at = eol + 2; at + 2 < lines.size();) {
    size_t end = lines.find("\r\n", at);
    std::string_view line = lines.substr(at, end - at);
    at = end + 2;
    if (++fields > limits.maxFields) return refused(head, 431);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
      return refused(head, 400);  // folded lines (leading space) end up here too
    std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    if (equalFold(name, "Transfer-Encoding")) return refused(head, 411);
    if (equalFold(name, "Content-Length")) {
      if (value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return refused(head, 400);
      uint64_t n = std::stoull(std::string(value));
      if (length && *length != n) return refused(head, 400);
      length = n;
    }
    if (equalFold(name, "Range")) {
      head.range = ++ranges == 1 ? std::string(value) : "";
      continue;
    }
    head.forward += std::string(line) + "\r\n";
  }
  head.forward += "\r\n";
  head.bodyLength = length.value_or(0);
  if (head.bodyLength > limits.maxBody) return refused(head, 413);
  return head;
}

}  // namespace

std::optional<RequestHead> ScanHead(std::string_view buffer, const HeadLimits& limits) {
  size_t skipped = 0;
  while (buffer.substr(skipped, 2) == "\r\n") skipped += 2;
  std::string_view rest = buffer.substr(skipped);
  // Line by line: each must end in CRLF, and the first empty one ends the head.
  size_t lines = 0;
  for (size_t at = 0;;) {
    size_t lf = rest.find('\n', at);
    if (lf == std::string_view::npos || lf >= limits.maxBytes) {
      if (rest.size() > limits.maxBytes) return refused(RequestHead{}, 431);
      if (lines > limits.maxFields + 1) return refused(RequestHead{}, 431);
      return std::nullopt;
    }
    if (lf == at || rest[lf - 1] != '\r') return refused(RequestHead{}, 400);
    if (lf == at + 1 && lines > 0) return parse(rest.substr(0, lf + 1), skipped, limits);
    ++lines;
    at = lf + 1;
  }
}

}  // namespace zel::devserver
