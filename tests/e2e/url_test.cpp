// How URLs travel through the real binary: the --api base as written, the
// errors of one that does not parse or names no host, and a download
// redirected by a relative Location with dot segments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/run.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace {

using zel::test::BaseEnv;
using zel::test::FakeService;
using zel::test::ReadFile;
using zel::test::Reply;
using zel::test::RunZel;
using zel::test::TempDir;

const std::string kVoices = R"({"voices":[],"total":0})";

// The base URL goes out as written: nothing removed, nothing re-encoded
// beyond what a request line cannot hold.
TEST(ApiBase, ReachesTheServiceAsWritten) {
  struct Case {
    const char* suffix;  // after the service's own "http://127.0.0.1:port"
    const char* want;    // the request target the service saw
  } cases[] = {
      {"/a/..", "/a/../api/v1/voices"},           {"/./b", "/./b/api/v1/voices"},
      {"/%7e/x%2Fy", "/%7e/x%2Fy/api/v1/voices"}, {"/p b", "/p%20b/api/v1/voices"},
      {"/q?x=a b", "/q?x=a%20b/api/v1/voices"},   {"/q?x=%zz+1", "/q?x=%zz+1/api/v1/voices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    FakeService service;
    service.On("GET", c.want, {Reply{200, kVoices}});
    auto r = RunZel({.args = {"--api", service.URL() + c.suffix, "voices"}});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(service.Requests()[0].path, c.want);
  }
}

TEST(ApiBase, UnusableUrls) {
  struct Case {
    const char* api;
    const char* wantErr;  // the whole of standard error
  } cases[] = {
      {"http://h.test/%zz",
       "zel: parse \"http://h.test/%zz/api/v1/voices\": invalid URL escape "
       "\"%zz\"\n"},
      {"http://h.test/a%4",
       "zel: parse \"http://h.test/a%4/api/v1/voices\": invalid URL escape "
       "\"%4/\"\n"},
      {"http://a b",
       "zel: parse \"http://a b/api/v1/voices\": invalid character \" \" in host "
       "name\n"},
      {"http://u:pw@h.test:8a",
       "zel: parse \"http://u:***@h.test:8a/api/v1/voices\": invalid "
       "port \":8a\" after host\n"},
      {"http://[::1", "zel: parse \"http://[::1/api/v1/voices\": missing ']' in host\n"},
      {"http:///x", "zel: Get \"http:///x/api/v1/voices\": http: no Host in request URL\n"},
      {"http:", "zel: Get \"http:/api/v1/voices\": http: no Host in request URL\n"},
      {"ftp://h.test",
       "zel: Get \"ftp://h.test/api/v1/voices\": unsupported protocol scheme "
       "\"ftp\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api);
    auto r = RunZel({.args = {"--api", c.api, "voices"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.wantErr);
  }
}

// A port past 65535 parses; the request then fails like any that cannot
// connect, naming the method and the URL.
TEST(ApiBase, PortOutOfRangeFailsTheRequest) {
  auto r = RunZel({.args = {"--api", "http://127.0.0.1:65536", "voices"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("zel: Get \"http://127.0.0.1:65536/api/v1/voices\": ")) << r.err;
}

// Dot segments of a relative Location are resolved against the URL that
// answered, and only there.
TEST(Download, RelativeLocationWithDotSegments) {
  TempDir home("zel-e2e-url");
  FakeService service;
  service.On("POST", "/api/v1/tts",
             {Reply{200, R"({"url":")" + service.URL() + R"(/files/a/../x.mp3"})"}});
  service.On("GET", "/files/a/../x.mp3",
             {Reply{302, "", "text/plain", {{"Location", "../y/./z.mp3"}}}});
  service.On("GET", "/y/z.mp3", {Reply{200, "ID3 bytes", "audio/mpeg"}});

  auto env = BaseEnv();
  env["HOME"] = home.Path().string();
  env["ZEL_API_KEY"] = "k";
  auto r = RunZel({.args = {"--api", service.URL(), "tts", "你好", "-o", "out.mp3"},
                   .env = env,
                   .cwd = home.Path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(home.Path() / "out.mp3"), "ID3 bytes");
}

}  // namespace
