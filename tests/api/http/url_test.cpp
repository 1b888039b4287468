// URL parsing, resolving a Location and hiding passwords.
#include "api/http/url.hpp"

#include <gtest/gtest.h>

namespace zel::api::http {
namespace {

TEST(RedactUrl, HidesOnlyThePassword) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://u:secret@h/p", "http://u:***@h/p"},
      {"https://u:@h:8/p?q#f", "https://u:***@h:8/p?q#f"},
      {"http://u@h/p", "http://u@h/p"},
      {"http://h/p?x=a:b@c", "http://h/p?x=a:b@c"},
      {"http://u:p@ss@h/", "http://u:***@h/"},
      {"/relative", "/relative"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactUrl(c.in), c.want);
  }
}

TEST(ParseUrl, Parts) {
  auto url = ParseUrl("HTTPS://User:p%40ss@Example.TEST/a/b?q=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "example.test");
  EXPECT_EQ(url->port, 443);
  EXPECT_TRUE(url->hasUser);
  EXPECT_EQ(url->user, "User");
  EXPECT_EQ(url->password, "p@ss");
  EXPECT_EQ(url->bare, "https://Example.TEST/a/b?q=1");

  auto v6 = ParseUrl("http://[::1]:8080");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 8080);
  EXPECT_FALSE(v6->hasUser);
  EXPECT_EQ(v6->bare, "http://[::1]:8080/");

  auto spaced = ParseUrl("http://h/a b/\xe4\xbd\xa0");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->bare, "http://h/a%20b/%e4%bd%a0");
}

TEST(ParseUrl, Problems) {
  struct Case {
    const char* in;
    bool wantScheme;
    const char* want;  // the scheme, or the cause
  } cases[] = {
      {"", true, ""},
      {"/api/v1/voices", true, ""},
      {"ftp://h/", true, "ftp"},
      {"1http://h/", true, ""},
      {"://h", false, "missing protocol scheme"},
      {"http://h/\n", false, "invalid control character in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = ParseUrl(c.in);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().unsupportedScheme, c.wantScheme);
    EXPECT_EQ(url.error().text, c.want);
  }
  auto bad = ParseUrl("http://a b/");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().unsupportedScheme);
  EXPECT_FALSE(bad.error().text.empty());
}

TEST(ResolveUrl, AgainstTheCurrentUrl) {
  auto base = ParseUrl("http://u:p@h.test:81/a/b?c#d");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;  // full
  } cases[] = {
      {"../z", "http://u:p@h.test:81/z"},     {"/abs?x", "http://u:p@h.test:81/abs?x"},
      {"?q", "http://u:p@h.test:81/a/b?q"},   {"//other.test/p", "http://other.test/p"},
      {"https://n.test/", "https://n.test/"}, {"c d", "http://u:p@h.test:81/a/c%20d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto got = ResolveUrl(*base, c.ref);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->full, c.want);
  }
  auto mail = ResolveUrl(*base, "mailto:x@h.test");
  ASSERT_FALSE(mail);
  EXPECT_TRUE(mail.error().unsupportedScheme);
  EXPECT_EQ(mail.error().text, "mailto");
}

}  // namespace
}  // namespace zel::api::http
