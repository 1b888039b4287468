// URL parsing, resolving a Location and hiding passwords.
#include "http/url.hpp"

#include <gtest/gtest.h>

namespace zel::http {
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

TEST(RedactUrl, PasswordsInOtherShapes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://u:p%40ss@h/", "http://u:***@h/"},
      {"https://u:pw@[::1]:8/x", "https://u:***@[::1]:8/x"},
      {"http://[::1]:8/x?u:p@h", "http://[::1]:8/x?u:p@h"},
      {"http://h/#u:p@h", "http://h/#u:p@h"},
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
  EXPECT_EQ(url->full, "https://User:p%40ss@Example.TEST/a/b?q=1#frag");
  EXPECT_EQ(url->bare, "https://Example.TEST/a/b?q=1");
}

// Host, port and user info as the transport and the proxy rules see them.
TEST(ParseUrl, Authority) {
  struct Case {
    const char* in;
    const char* host;
    int port;
    bool hasUser;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://h.test/", "h.test", 80, false, "", ""},
      {"http://H.Test:8080", "h.test", 8080, false, "", ""},
      {"https://h.test:/x", "h.test", 443, false, "", ""},
      {"http://[::1]:8080", "::1", 8080, false, "", ""},
      {"https://[2001:DB8::1]/", "2001:db8::1", 443, false, "", ""},
      {"http://[fe80::1%25en0]:81/", "fe80::1%en0", 81, false, "", ""},
      {"http://h:0/", "h", 0, false, "", ""},
      // Any run of digits parses; the transport refuses to dial past 65535.
      {"http://h:65536/", "h", 65536, false, "", ""},
      {"http://h:99999999999999999999/", "h", 2147483647, false, "", ""},
      {"http://u@h/", "h", 80, true, "u", ""},
      {"http://u:@h/", "h", 80, true, "u", ""},
      {"http://%75:p%3Aw@h/", "h", 80, true, "u", "p:w"},
      {"http://u:p@ss@h:1/", "h", 1, true, "u", "p@ss"},
      {"http:///x", "", 80, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = ParseUrl(c.in);
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->hasUser, c.hasUser);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
  }
}

// A URL is taken as given: nothing is normalised away, and what goes on the
// wire differs only by user info, fragment, an empty path and query blanks.
TEST(ParseUrl, WrittenBack) {
  struct Case {
    const char* in;
    const char* full;
    const char* bare;
  } cases[] = {
      {"http://h/a/../b/./c", "http://h/a/../b/./c", "http://h/a/../b/./c"},
      {"http://h/p?q=a b&r=+", "http://h/p?q=a b&r=+", "http://h/p?q=a%20b&r=+"},
      {"http://h/p?q=%zz", "http://h/p?q=%zz", "http://h/p?q=%zz"},
      {"http://h/p?", "http://h/p?", "http://h/p?"},
      {"http://h/p?a?b", "http://h/p?a?b", "http://h/p?a?b"},
      {"http://h/p#frag", "http://h/p#frag", "http://h/p"},
      {"http://h/p#a b", "http://h/p#a%20b", "http://h/p"},
      {"http://h/p#", "http://h/p", "http://h/p"},
      {"http://h/p?x#y?z", "http://h/p?x#y?z", "http://h/p?x"},
      {"http://h", "http://h", "http://h/"},
      {"http://[::1]:8080", "http://[::1]:8080", "http://[::1]:8080/"},
      {"http://[fe80::1%25en0]/", "http://[fe80::1%25en0]/", "http://[fe80::1%25en0]/"},
      {"HTTP://EXAMPLE.test/A", "http://EXAMPLE.test/A", "http://EXAMPLE.test/A"},
      {"http://h/%7e%41/a%2Fb", "http://h/%7e%41/a%2Fb", "http://h/%7e%41/a%2Fb"},
      {"http://h/a b/\xe4\xbd\xa0", "http://h/a%20b/%E4%BD%A0", "http://h/a%20b/%E4%BD%A0"},
      {"http://h/a?b c/\xe4\xbd\xa0", "http://h/a?b c/\xe4\xbd\xa0",
       "http://h/a?b%20c/\xe4\xbd\xa0"},
      {"http://u:p%40ss@h/", "http://u:p%40ss@h/", "http://h/"},
      {"http://u@h:81/", "http://u@h:81/", "http://h:81/"},
      {"http://h:/x", "http://h:/x", "http://h:/x"},
      {"http:///x", "http:///x", "http:///x"},
      // A host name outside ASCII stays UTF-8 on the wire, for the transport's
      // conversion to its ASCII form.
      {"http://\xe4\xbe\x8b.test/", "http://%E4%BE%8B.test/", "http://\xe4\xbe\x8b.test/"},
      {"http://%E4%BE%8B.test/", "http://%E4%BE%8B.test/", "http://\xe4\xbe\x8b.test/"},
      {"http:/x", "http:/x", "http:///x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = ParseUrl(c.in);
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_EQ(url->full, c.full);
    EXPECT_EQ(url->bare, c.bare);
  }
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
      {"localhost:8080/x", true, "localhost"},
      {"mailto:x@h.test", true, "mailto"},
      {"1http://h/", false, "first path segment in URL cannot contain colon"},
      {"://h", false, "missing protocol scheme"},
      {"http://h/\n", false, "invalid control character in URL"},
      {"http://h/\x7f", false, "invalid control character in URL"},
      {"http://a\tb/", false, "invalid control character in URL"},
      {"http://h/p?\x01", false, "invalid control character in URL"},
      {"http://h/%zz", false, "invalid URL escape \"%zz\""},
      {"http://h/%4", false, "invalid URL escape \"%4\""},
      {"http://h/a%", false, "invalid URL escape \"%\""},
      {"http://h/%\xe4\xbd\xa0", false, "invalid URL escape \"%\\xe4\\xbd\""},
      {"http://h/p#%zz", false, "invalid URL escape \"%zz\""},
      {"http://a b/", false, "invalid character \" \" in host name"},
      {"ftp://a b/", false, "invalid character \" \" in host name"},
      {"http://h%41/", false, "invalid URL escape \"%41\""},
      {"http://h:8a/", false, "invalid port \":8a\" after host"},
      {"http://h:-1/", false, "invalid port \":-1\" after host"},
      {"http://h:\xe7\xab\xaf/", false, "invalid port \":\xe7\xab\xaf\" after host"},
      {"http://[::1/", false, "missing ']' in host"},
      {"http://u:pw@[::1/", false, "missing ']' in host"},
      {"http://[::1]x/", false, "invalid port \"x\" after host"},
      {"http://a b@h/", false, "invalid userinfo"},
      {"http://u:%zz@h/", false, "invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = ParseUrl(c.in);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().unsupportedScheme, c.wantScheme);
    EXPECT_EQ(url.error().text, c.want);
  }
}

// A Location taken relative to the URL that answered with it; dot segments
// go only here.
TEST(ResolveUrl, AgainstTheCurrentUrl) {
  auto base = ParseUrl("http://u:p@h.test:81/a/b?c#d");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* want;  // full
  } cases[] = {
      {"../z", "http://u:p@h.test:81/z"},
      {"/abs?x", "http://u:p@h.test:81/abs?x"},
      {"?q", "http://u:p@h.test:81/a/b?q"},
      {"?a b", "http://u:p@h.test:81/a/b?a b"},
      {"", "http://u:p@h.test:81/a/b?c#d"},
      {"#e", "http://u:p@h.test:81/a/b?c#e"},
      {"//other.test/p", "http://other.test/p"},
      {"//v:w@other.test/p", "http://v:w@other.test/p"},
      {"https://n.test/", "https://n.test/"},
      {"HTTPS://N.test", "https://N.test"},
      {"c d", "http://u:p@h.test:81/a/c%20d"},
      {"./x/../../y/./z", "http://u:p@h.test:81/y/z"},
      {"../../../../up", "http://u:p@h.test:81/up"},
      {"x/..", "http://u:p@h.test:81/a/"},
      {".", "http://u:p@h.test:81/a/"},
      {"http://x.test/a/../b/.", "http://x.test/b/"},
      {"/a/%2e%2e/b", "http://u:p@h.test:81/a/%2e%2e/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto got = ResolveUrl(*base, c.ref);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->full, c.want);
  }
}

TEST(ResolveUrl, Problems) {
  auto base = ParseUrl("https://h.test/a/b");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    bool wantScheme;
    const char* want;  // the scheme, or the cause
  } cases[] = {
      {"mailto:x@h.test", true, "mailto"},
      {"ftp://h.test/f", true, "ftp"},
      {"%zz", false, "invalid URL escape \"%zz\""},
      {"/p\n", false, "invalid control character in URL"},
      {"//a b/", false, "invalid character \" \" in host name"},
      {"a:b/c", true, "a"},
      {":b", false, "missing protocol scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto got = ResolveUrl(*base, c.ref);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().unsupportedScheme, c.wantScheme);
    EXPECT_EQ(got.error().text, c.want);
  }
}

}  // namespace
}  // namespace zel::http
