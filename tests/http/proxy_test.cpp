// The proxy decision as a function of the environment.
#include "http/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zel::http {
namespace {

using Env = std::map<std::string, std::string>;

// Each row gives an environment and a URL, and the loop below splits the URL into the arguments of
// ChooseProxy. Variables are looked up in the row's own map, not in the process environment, so a
// new case needs only a new row.
TEST(ChooseProxy, Table) {
  const Env https = {{"HTTPS_PROXY", "http://p.test:8080"}};
  // Takes the map by value, so `https` stays unchanged for the other rows and calls can nest: the
  // row "upper case NO_PROXY wins" ends up with HTTPS_PROXY, no_proxy and NO_PROXY all set.
  auto with = [](Env env, std::string name, std::string value) {
    env[name] = value;
    return env;
  };
  struct Case {
    const char* name;
    Env env;
    std::string url;  // scheme://host:port, host as the client hands it over
    // Empty means a direct connection without a proxy. Rows that expect an error leave it empty
    // too, but there it is not compared.
    std::string want;
    // Empty means the call must succeed, so most rows leave it out.
    std::string wantError = "";
  } cases[] = {
      {"nothing set", {}, "https://a.test:443", ""},
      {"https proxy", https, "https://a.test:443", "http://p.test:8080"},
      {"lower case alone",
       {{"https_proxy", "http://low.test:1"}},
       "https://a.test:443",
       "http://low.test:1"},
      {"upper case wins", with(https, "https_proxy", "http://low.test:1"), "https://a.test:443",
       "http://p.test:8080"},
      {"empty upper case falls back",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "low.test:1"}},
       "https://a.test:443",
       "http://low.test:1"},
      {"https proxy not for http", https, "http://a.test:80", ""},
      {"http proxy not for https", {{"HTTP_PROXY", "p.test:1"}}, "https://a.test:443", ""},
      {"no scheme means http",
       {{"HTTP_PROXY", "p.test:3128"}},
       "http://a.test:80",
       "http://p.test:3128"},
      {"socks kept",
       {{"HTTP_PROXY", "socks5://p.test:1080"}},
       "http://a.test:80",
       "socks5://p.test:1080"},
      {"localhost", https, "https://localhost:443", ""},
      {"loopback v4", https, "https://127.9.0.1:443", ""},
      {"loopback v6", https, "https://::1:443", ""},
      {"not loopback", https, "https://128.0.0.1:443", "http://p.test:8080"},
      {"no_proxy star", with(https, "NO_PROXY", "*"), "https://a.test:443", ""},
      {"domain itself", with(https, "NO_PROXY", "a.test"), "https://a.test:443", ""},
      {"domain's subdomain", with(https, "NO_PROXY", "a.test"), "https://x.a.test:443", ""},
      {"not a subdomain", with(https, "NO_PROXY", "a.test"), "https://xa.test:443",
       "http://p.test:8080"},
      {"leading dot: subdomain", with(https, "NO_PROXY", ".a.test"), "https://x.a.test:443", ""},
      {"leading dot: not the domain", with(https, "NO_PROXY", ".a.test"), "https://a.test:443",
       "http://p.test:8080"},
      {"star dot", with(https, "NO_PROXY", "*.a.test"), "https://x.a.test:443", ""},
      {"list with blanks and case", with(https, "NO_PROXY", " b.test , A.TEST "),
       "https://a.test:443", ""},
      {"port matches", with(https, "NO_PROXY", "a.test:8443"), "https://a.test:8443", ""},
      {"port differs", with(https, "NO_PROXY", "a.test:8443"), "https://a.test:443",
       "http://p.test:8080"},
      {"lower case no_proxy", with(https, "no_proxy", "a.test"), "https://a.test:443", ""},
      {"upper case NO_PROXY wins", with(with(https, "no_proxy", "a.test"), "NO_PROXY", "b.test"),
       "https://a.test:443", "http://p.test:8080"},
      {"ip", with(https, "NO_PROXY", "10.1.2.3"), "https://10.1.2.3:443", ""},
      {"other ip", with(https, "NO_PROXY", "10.1.2.3"), "https://10.1.2.4:443",
       "http://p.test:8080"},
      {"cidr v4", with(https, "NO_PROXY", "10.0.0.0/8"), "https://10.200.0.1:443", ""},
      {"outside cidr v4", with(https, "NO_PROXY", "10.0.0.0/8"), "https://11.0.0.1:443",
       "http://p.test:8080"},
      {"cidr v6", with(https, "NO_PROXY", "2001:db8::/32"), "https://2001:db8:0:1::5:443", ""},
      {"v6 with port", with(https, "NO_PROXY", "[2001:db8::1]:443"), "https://2001:db8::1:443", ""},
      {"cgi refuses http",
       {{"HTTP_PROXY", "p.test:1"}, {"REQUEST_METHOD", "GET"}},
       "http://a.test:80",
       "",
       "refusing to use HTTP_PROXY value in CGI environment"},
      {"cgi, lower case too",
       {{"http_proxy", "p.test:1"}, {"REQUEST_METHOD", "GET"}},
       "http://a.test:80",
       "",
       "refusing to use HTTP_PROXY value in CGI environment"},
      {"cgi, https fine", with(https, "REQUEST_METHOD", "GET"), "https://a.test:443",
       "http://p.test:8080"},
      {"cgi, no proxy for localhost",
       {{"HTTP_PROXY", "p.test:1"}, {"REQUEST_METHOD", "GET"}},
       "http://localhost:80",
       ""},
      {"cgi, bypassed host",
       {{"HTTP_PROXY", "p.test:1"}, {"REQUEST_METHOD", "GET"}, {"NO_PROXY", "a.test"}},
       "http://a.test:80",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view url = c.url;
    size_t sep = url.find("://");
    size_t colon = url.rfind(':');
    auto scheme = url.substr(0, sep);
    auto host = url.substr(sep + 3, colon - sep - 3);
    // Every row's URL must spell out its port, even a default one, because std::stoi throws when
    // it finds no number.
    int port = std::stoi(std::string(url.substr(colon + 1)));
    auto got = ChooseProxy(scheme, host, port, [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      // An unset variable gives nullopt, while one set to "" gives an empty string. The row "empty
      // upper case falls back" depends on passing that difference on.
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    if (!c.wantError.empty()) {
      // Ends the whole test on failure, skipping the remaining rows, because the next line may
      // read the error only when there is no value.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.wantError);
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, so error() is not touched on a
    // result that holds a value.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace zel::http
