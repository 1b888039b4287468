// Which proxy a request goes through, decided from the environment alone.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/http.hpp"

namespace zel::http {

// The proxy URL for a request to scheme://host:port, or "" to connect
// directly. https requests use HTTPS_PROXY (else https_proxy), http requests
// HTTP_PROXY (else http_proxy); NO_PROXY (else no_proxy) lists hosts, domains,
// IP addresses and CIDR ranges reached directly, "*" standing for all.
// "localhost" and loopback addresses are always reached directly. A proxy
// given without scheme is an http:// one. In a CGI environment (REQUEST_METHOD
// set) an http request that would go through the proxy fails instead.
// `host` is in lower case, an IPv6 address without brackets.
Result<std::string> ChooseProxy(std::string_view scheme, std::string_view host, int port,
                                const EnvLookup& env);

}  // namespace zel::http
