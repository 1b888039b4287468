// The backend the build chose (libcurl on Linux, WinHTTP on Windows) under the
// Client, against raw loopback servers: what goes on the wire, how replies
// are read, the time limits and a refused connection. These cases need no
// cpp-httplib, so the Windows build runs them too, through Wine; the Linux
// build holds the Client to more of its rules in client_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include "base/text.hpp"
#include "http/http.hpp"
#include "http/raw_server.hpp"
#include "http/transport.hpp"

namespace zel::http {
namespace {

using namespace std::chrono_literals;
using testing::RawServer;
using testing::Seen;
using ::testing::UnorderedElementsAreArray;

constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A client on the build's own backend, with no proxy and no trust store from
// the environment, whatever the machine running the test has set.
Client backendClient(Limits limits, std::string userAgent = "") {
  return Client(
      limits, NewDefaultTransport(), [](const char*) { return std::optional<std::string>(); },
      std::move(userAgent));
}

Limits roomy() {
  Limits limits;
  limits.total = 10s;
  limits.connect = 5s;
  return limits;
}

// The names of the fields the request carried, in lower case, less the one
// field transport.hpp lets a backend add besides Host and Content-Length:
// WinHTTP's "Connection: Keep-Alive".
std::vector<std::string> sentNames(const Seen& seen) {
  std::vector<std::string> names;
  for (const auto& [name, value] : seen.headers) {
    if (EqualFold(name, "Connection") && EqualFold(value, "Keep-Alive")) continue;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(lower);
  }
  return names;
}

TEST(Backend, SendsExactlyTheRequestGiven) {
  const std::string binary("\x00\xff\xe4\xbd\xa0 body", 8);
  struct Case {
    const char* name;
    const char* method;
    Headers headers;
    std::optional<std::string> body;
    std::vector<std::string> wantNames;
    std::optional<std::string> wantLength;
  } cases[] = {
      {"GET", "GET", {}, std::nullopt, {"host", "user-agent", "accept-encoding"}, std::nullopt},
      {"POST with a body and headers",
       "POST",
       {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}},
       binary,
       {"host", "user-agent", "accept-encoding", "authorization", "content-type", "content-length"},
       "8"},
      {"POST without a body",
       "POST",
       {},
       std::nullopt,
       {"host", "user-agent", "accept-encoding", "content-length"},
       "0"},
      {"PATCH without a body",
       "PATCH",
       {},
       std::nullopt,
       {"host", "user-agent", "accept-encoding", "content-length"},
       "0"},
      {"DELETE",
       "DELETE",
       {},
       std::nullopt,
       {"host", "user-agent", "accept-encoding"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(kOk);
    Client client = backendClient(roomy(), "prog/1.2.3");
    auto reply = client.Send({c.method, raw.Url("/p/a?q=1&r=%20"), c.headers, c.body});
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "ok");
    auto seen = raw.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].path, "/p/a?q=1&r=%20");
    EXPECT_THAT(sentNames(seen[0]), UnorderedElementsAreArray(c.wantNames));
    EXPECT_EQ(seen[0].Value("Host"), "127.0.0.1:" + std::to_string(raw.Port()));
    EXPECT_EQ(seen[0].Value("User-Agent"), "prog/1.2.3");
    EXPECT_EQ(seen[0].Value("Accept-Encoding"), "gzip");
    for (const auto& f : c.headers) EXPECT_EQ(seen[0].Value(f.name), f.value);
    EXPECT_EQ(seen[0].Value("Content-Length"), c.wantLength.value_or("<absent>"));
    EXPECT_EQ(seen[0].body, c.body.value_or(""));
  }
}

// The second request of a redirect goes out as the status says, on the wire.
TEST(Backend, RedirectedRequestCarriesWhatTheStatusKeeps) {
  struct Case {
    int status;
    std::string wantMethod;
    std::optional<std::string> wantBody;  // nullopt: neither body nor Content-Length
  } cases[] = {{303, "GET", std::nullopt}, {307, "POST", "payload"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    RawServer target(kOk);
    RawServer moved("HTTP/1.1 " + std::to_string(c.status) + " Moved\r\nLocation: " +
                    target.Url("/next") + "\r\nContent-Length: 5\r\n\r\nmoved");
    Client client = backendClient(roomy());
    auto reply =
        client.Send({"POST", moved.Url("/first"), {{"Content-Type", "text/plain"}}, "payload"});
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(reply->body, "ok");
    auto seen = target.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.wantMethod);
    EXPECT_EQ(seen[0].body, c.wantBody.value_or(""));
    EXPECT_EQ(seen[0].Header("Content-Length") != nullptr, c.wantBody.has_value());
    EXPECT_EQ(seen[0].Header("Content-Type") != nullptr, c.wantBody.has_value());
    EXPECT_EQ(seen[0].Value("Referer"), moved.Url("/first"));
  }
}

TEST(Backend, RepliesAreReadAsTheServerMeantThem) {
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\xcc\x4b\xcb\x49\x2c\x49\x4d\x51\x28\x4a\x2d"
      "\xc8\xa9\x54\x48\xca\x4f\xa9\xe4\x02\x00\x25\x21\xa0\xa4\x14\x00\x00\x00",
      40);
  struct Case {
    const char* name;
    std::string reply;
    int wantStatus;
    std::string wantBody;
    std::optional<std::pair<std::string, std::string>> wantField;
  } cases[] = {
      {"gzip inflated",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 40\r\n\r\n" + gzipped, 200,
       "inflated reply body\n", std::pair{"Content-Encoding", "gzip"}},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n",
       200, "abcdefg", std::nullopt},
      {"to the end of the connection", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", 200,
       "all of it", std::nullopt},
      {"an error status with its fields",
       "HTTP/1.1 429 Too Many\r\nRetry-After: 7\r\n"
       "Content-Length: 4\r\n\r\nslow",
       429, "slow", std::pair{"Retry-After", "7"}},
      // Send takes what came; Stream reports the cut (below).
      {"ends early", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", 200, "hello",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(c.reply);
    Client client = backendClient(roomy());
    auto reply = client.Send({"GET", raw.Url("/"), {}, {}});
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(reply->status, c.wantStatus);
    EXPECT_EQ(reply->body, c.wantBody);
    if (c.wantField) {
      const std::string* value = reply->headers.Get(c.wantField->first);
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, c.wantField->second);
    }
  }
}

// Everything read before the end comes along, and then the cause.
TEST(Backend, StreamReportsABodyThatEndsEarly) {
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello");
  Client client = backendClient(roomy());
  std::string got;
  auto status = client.Stream(
      {"GET", raw.Url("/"), {}, {}}, [](int, const Headers&) -> Result<> { return {}; },
      [&](std::string_view chunk) -> Result<> {
        got += chunk;
        return {};
      });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "unexpected EOF");
  ASSERT_NE(status.error().Find<Failure>(), nullptr);
  EXPECT_EQ(status.error().Find<Failure>()->kind, Failure::Kind::kTruncated);
  EXPECT_EQ(got, "hello");
}

// The limits against servers that hold the rest of their reply back until
// the test ends.
TEST(Backend, TimeLimitBeforeTheHeadFailsTheCall) {
  RawServer raw("", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
  Limits limits = roomy();
  limits.total = 300ms;
  Client client = backendClient(limits);
  auto start = std::chrono::steady_clock::now();
  auto reply = client.Send({"POST", raw.Url("/held"), {}, "x"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().Text(),
            "Post \"" + raw.Url("/held") + "\": timeout of 300 ms exceeded while awaiting headers");
  ASSERT_NE(reply.error().Find<Failure>(), nullptr);
  EXPECT_EQ(reply.error().Find<Failure>()->kind, Failure::Kind::kDeadline);
}

// Send hands over what came in time as the reply; Stream fails with the cause.
TEST(Backend, TimeLimitsInTheBodyCutItShort) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> total;
    std::optional<std::chrono::milliseconds> stall;
    std::string wantError;
    Failure::Kind wantKind;
  } cases[] = {
      {"the total limit", 300ms, std::nullopt, "timeout of 300 ms exceeded while reading body",
       Failure::Kind::kDeadline},
      {"the stall guard", std::nullopt, 300ms, "fewer than 1024 bytes received in 300 ms",
       Failure::Kind::kStalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Limits limits = roomy();
    limits.total = c.total;
    limits.stall = c.stall;
    Client client = backendClient(limits);
    {
      RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\npart", "rest");
      auto start = std::chrono::steady_clock::now();
      auto reply = client.Send({"GET", raw.Url("/held"), {}, {}});
      EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
      ASSERT_TRUE(reply) << reply.error().Text();
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "part");
    }
    RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\npart", "rest");
    std::string got;
    auto start = std::chrono::steady_clock::now();
    auto status = client.Stream(
        {"GET", raw.Url("/held"), {}, {}}, [](int, const Headers&) -> Result<> { return {}; },
        [&](std::string_view chunk) -> Result<> {
          got += chunk;
          return {};
        });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), c.wantError);
    ASSERT_NE(status.error().Find<Failure>(), nullptr);
    EXPECT_EQ(status.error().Find<Failure>()->kind, c.wantKind);
    EXPECT_EQ(got, "part");
  }
}

// A server that carried the request out and lost the connection before its
// reply, on a connection an earlier request left idle: a request sent once
// is not sent again (libcurl would take the loss for a stale connection and
// send it once more on a new one), and the call fails.
TEST(Backend, ARequestSentOnceIsNeverSentAgain) {
  const std::string keptOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  testing::KeepAliveServer server({keptOk, "", keptOk});
  Client client = backendClient(roomy());
  auto warm = client.Send({"GET", server.Url("/warm"), {}, {}});
  ASSERT_TRUE(warm) << warm.error().Text();
  auto charged = client.Send({.method = "POST",
                              .url = server.Url("/charged"),
                              .headers = {},
                              .body = "x",
                              .sendOnce = true});
  ASSERT_FALSE(charged) << "the request was sent again and answered";
  EXPECT_THAT(charged.error().Text(), ::testing::StartsWith("Post \"" + server.Url("/charged")));
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].second.method, "POST");
  EXPECT_EQ(seen[1].second.body, "x");
}

// The password in the URL never shows.
TEST(Backend, RefusedConnection) {
  const std::string port = std::to_string(testing::ClosedPort());
  Client client = backendClient(roomy());
  auto reply = client.Send({"GET", "http://user:secret@127.0.0.1:" + port + "/x", {}, {}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().Text(),
            "Get \"http://user:***@127.0.0.1:" + port + "/x\": connection refused");
  ASSERT_NE(reply.error().Find<Failure>(), nullptr);
  EXPECT_EQ(reply.error().Find<Failure>()->kind, Failure::Kind::kRefused);
}

}  // namespace
}  // namespace zel::http
