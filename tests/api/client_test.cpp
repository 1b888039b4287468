// The service client against a scripted fake service: what each operation
// sends, and what it makes of every kind of reply.
#include "api/client.hpp"

#include <gtest/gtest.h>

#include <set>

#include "json/json.hpp"
#include "json/reader.hpp"
#include "support/fake_service.hpp"
#include "support/stack.hpp"

using zel::api::APIError;
using zel::api::New;
using zel::api::PendingError;
using zel::test::FakeService;
using zel::test::Reply;

namespace {

// No environment: no proxy between the client and the fake service.
const zel::http::EnvLookup noEnv = [](const char*) { return std::optional<std::string>(); };

const char* kDeviceReply =
    R"({"device_code":"dc","user_code":"UC-1","verification_uri":"https://v.example/d",)"
    R"("verification_uri_complete":"https://v.example/d?c=UC-1","expires_in":600,"interval":1})";

}  // namespace

TEST(Client, ErrorRepliesBecomeAPIErrors) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
  } cases[] = {
      {404, "", "http_404", ""},
      {502, "<html><body>Bad gateway</body></html>", "http_502", ""},
      {400, R"({"error":"E","message":"M"})", "E", "M"},
      {400, R"({"error":"E"})", "E", ""},
      {400, R"({"message":"M"})", "http_400", "M"},
      {400, R"({"error":"E","message":""})", "E", ""},
      {400, R"({"error":42,"message":"M"})", "http_400", "M"},
      {400, R"({"ERROR":"E"})", "E", ""},
      {400, R"({"error":"E","status":200,"detail":{"x":[1,2]}})", "E", ""},
      {201, R"({"balance":1,"unit":"u"})", "http_201", ""},
      {204, "", "http_204", ""},
      {500, "null", "http_500", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    FakeService service;
    service.On("GET", "/api/v1/balance", {{c.status, c.body}});
    auto got = New(service.URL(), "k", noEnv).Balance();
    ASSERT_FALSE(got);
    const APIError* err = got.error().Find<APIError>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Status, c.status);
    EXPECT_EQ(err->Code, c.code);
    EXPECT_EQ(err->Message, c.message);
    std::string want = c.code + " (HTTP " + std::to_string(c.status) + ")";
    if (!c.message.empty()) want += ": " + c.message;
    EXPECT_EQ(got.error().Text(), want);
    EXPECT_EQ(got.error().Find<PendingError>(), nullptr);
  }
}

// Only what surely never reached the service may be sent again: anything
// else may have been carried out, and paid for.
TEST(Client, NotCarriedOutOnlyWhenRefusedOrNeverConnected) {
  using Kind = zel::http::Failure::Kind;
  auto transport = [](Kind kind) {
    return zel::Wrap(
        "Post \"u\": ",
        zel::Error::Of(
            zel::http::Failure{.kind = kind, .afterHead = false, .host = "", .detail = "cause"},
            "cause"));
  };
  struct Case {
    const char* name;
    zel::Error err;
    bool want;
  } cases[] = {
      {"busy", zel::api::decodeError(429, "{}", "3"), true},
      {"unavailable", zel::api::decodeError(503, ""), true},
      {"server error", zel::api::decodeError(500, ""), false},
      {"bad gateway", zel::api::decodeError(502, ""), false},
      {"request refused", zel::api::decodeError(400, R"({"error":"E"})"), false},
      {"name lookup", transport(Kind::kLookup), true},
      {"connection refused", transport(Kind::kRefused), true},
      {"connect time-out", transport(Kind::kConnectTimeout), true},
      {"TLS handshake", transport(Kind::kTls), true},
      {"certificate", transport(Kind::kCertificate), false},
      {"time-out waiting for the reply", transport(Kind::kDeadline), false},
      {"stalled reply", transport(Kind::kStalled), false},
      {"reply cut short", transport(Kind::kTruncated), false},
      {"reset after sending", transport(Kind::kOther), false},
      {"no payload", zel::Error("undecodable reply"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(zel::api::NotCarriedOut(c.err), c.want) << c.name;
}

TEST(Client, UndecodableSuccessReplies) {
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {R"({"url":"u"} x)", "invalid character 'x' after top-level value"},
      {R"({"url":"u","units":1.5})",
       "json: cannot unmarshal number 1.5 into field TTSResponse.units of type int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeService service;
    service.On("POST", "/api/v1/tts", {{200, c.body}});
    auto got = New(service.URL(), "k", noEnv).TTS("t", "", 1);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_EQ(got.error().Find<APIError>(), nullptr);
  }
}

TEST(Client, TTSRequestOnTheWire) {
  struct Case {
    std::string text, voice;
    double speed;
    std::string body;
  } cases[] = {
      {"你好", "", 1, R"({"text":"你好","speed":1})"},
      {"a", "v1", 1.25, R"({"text":"a","voice_id":"v1","speed":1.25})"},
      {"", "", 0.5, R"({"text":"","speed":0.5})"},
      {"<b>&\"", "", 2, R"({"text":"\u003cb\u003e\u0026\"","speed":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeService service;
    service.On("POST", "/api/v1/tts",
               {{200, R"({"url":"https://cdn.example/a.mp3?x=1&y=2","remaining":null})"}});
    auto got = New(service.URL(), "sk-1", noEnv).TTS(c.text, c.voice, c.speed);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->URL, "https://cdn.example/a.mp3?x=1&y=2");
    EXPECT_FALSE(got->Remaining);
    auto req = service.Requests().at(0);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.Header("Authorization"), "Bearer sk-1");
    EXPECT_EQ(req.Header("Content-Type"), "application/json");
    EXPECT_EQ(req.Header("Content-Length"), std::to_string(c.body.size()));
  }
}

// A synthesis is paid for: no connection of an earlier call carries it, where
// a loss before the reply would make the HTTP library send it again. Other
// calls keep using one connection.
TEST(Client, EverySynthesisHasAConnectionOfItsOwn) {
  FakeService service;
  const Reply synthesized{200, R"({"url":"https://cdn.example/a.mp3"})"};
  service.On("POST", "/api/v1/tts", {synthesized, synthesized});
  service.On("GET", "/api/v1/balance", {{200, R"({"balance":1})"}, {200, R"({"balance":1})"}});
  auto client = New(service.URL(), "k", noEnv);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.Balance());
    auto got = client.TTS("t", "", 1);
    ASSERT_TRUE(got) << got.error().Text();
  }
  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 4u);
  std::set<int> ttsPorts, balancePorts;
  for (const auto& r : requests)
    (r.path == "/api/v1/tts" ? ttsPorts : balancePorts).insert(r.peerPort);
  EXPECT_EQ(ttsPorts.size(), 2u) << "two syntheses shared a connection";
  EXPECT_EQ(balancePorts.size(), 1u);
  for (int port : ttsPorts) EXPECT_FALSE(balancePorts.contains(port)) << port;
}

TEST(Client, VoicesAndBalanceRequests) {
  FakeService service;
  service.On("GET", "/api/v1/voices",
             {{200, R"({"voices":[{"id":"a","featured":true},{"id":"b"}],"total":7})"}});
  service.On("GET", "/api/v1/balance",
             {{200, R"({"extra":1,"app":{"name":"N","slug":"s"},"balance":-5,"unit":"u"})"}});
  auto client = New(service.URL(), "sk-1", noEnv);

  auto voices = client.Voices();
  ASSERT_TRUE(voices) << voices.error().Text();
  ASSERT_TRUE(voices->Voices);
  ASSERT_EQ(voices->Voices->size(), 2u);
  EXPECT_TRUE(voices->Voices->at(0).Featured);
  EXPECT_EQ(voices->Total, 7);

  auto balance = client.Balance();
  ASSERT_TRUE(balance) << balance.error().Text();
  EXPECT_EQ(balance->Balance, -5);
  EXPECT_EQ(balance->App.Name, "N");

  auto v = service.Requests("GET", "/api/v1/voices").at(0);
  EXPECT_FALSE(v.Has("Authorization")) << "the voice list never carries the key";
  EXPECT_FALSE(v.Has("Content-Type"));
  EXPECT_EQ(v.body, "");
  auto b = service.Requests("GET", "/api/v1/balance").at(0);
  EXPECT_EQ(b.Header("Authorization"), "Bearer sk-1");
  EXPECT_FALSE(b.Has("Content-Type"));
  EXPECT_FALSE(b.Has("Content-Length"));
}

TEST(Client, DeviceFlow) {
  FakeService service;
  service.On("POST", "/api/cli/device", {{200, kDeviceReply}});
  service.On("POST", "/api/cli/token",
             {{425, R"({"error":"slow_down"})"},
              {400, R"({"error":"authorization_pending"})"},
              {200, "{}"},
              {200, R"({"api_key":null})"},
              {200, R"({"api_key":"sk-new","other":true})"},
              {200, R"({"api_key":5})"}});
  auto client = New(service.URL(), "", noEnv);

  auto start = client.StartDeviceFlow();
  ASSERT_TRUE(start) << start.error().Text();
  EXPECT_EQ(start->DeviceCode, "dc");
  EXPECT_EQ(start->Interval, 1);
  auto s = service.Requests().at(0);
  EXPECT_EQ(s.Header("Content-Type"), "application/json");
  EXPECT_EQ(s.Header("Content-Length"), "0");
  EXPECT_EQ(s.body, "");
  EXPECT_FALSE(s.Has("Authorization"));

  auto pending = client.PollDeviceToken("a<b>&c");
  ASSERT_FALSE(pending);
  EXPECT_NE(pending.error().Find<PendingError>(), nullptr);
  EXPECT_EQ(pending.error().Text(), "authorization_pending");

  auto notPending = client.PollDeviceToken("dc");
  ASSERT_FALSE(notPending);
  EXPECT_EQ(notPending.error().Find<PendingError>(), nullptr);
  EXPECT_EQ(notPending.error().Text(), "authorization_pending (HTTP 400)");

  for (const char* what : {"{}", "null member"}) {
    auto empty = client.PollDeviceToken("dc");
    ASSERT_TRUE(empty) << what << ": " << empty.error().Text();
    EXPECT_EQ(*empty, "") << what;
  }
  EXPECT_EQ(client.PollDeviceToken("dc").value_or("?"), "sk-new");
  auto mistyped = client.PollDeviceToken("dc");
  ASSERT_FALSE(mistyped);
  EXPECT_EQ(mistyped.error().Text(),
            "json: cannot unmarshal number 5 into field TokenResponse.api_key of type string");

  auto polls = service.Requests("POST", "/api/cli/token");
  EXPECT_EQ(polls.at(0).body, R"({"device_code":"a\u003cb\u003e\u0026c"})");
  EXPECT_EQ(polls.at(1).body, R"({"device_code":"dc"})");
  EXPECT_EQ(polls.at(0).Header("Content-Type"), "application/json");
}

TEST(Client, StartReplyWithTextIntervalFails) {
  FakeService service;
  service.On("POST", "/api/cli/device", {{200, R"({"device_code":"dc","interval":"5"})"}});
  auto got = New(service.URL(), "", noEnv).StartDeviceFlow();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(),
            "json: cannot unmarshal string into field DeviceFlowResponse.interval of type int64");
}

TEST(Client, BaseURLIsUsedAsGiven) {
  FakeService service;
  service.On("GET", "//api/v1/voices", {{200, R"({"total":0})"}});
  EXPECT_TRUE(New(service.URL() + "/", "", noEnv).Voices()) << "a trailing slash doubles the slash";

  auto empty = New("", "", noEnv).Voices();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), R"(Get "/api/v1/voices": unsupported protocol scheme "")");
}

// The generic value of an error reply's "detail" is the deepest path through
// the reader (and through the value's destruction). At the deepest nesting
// allowed it must fit a 1 MiB stack, the main thread's stack on Windows, with
// room to spare; one level more is a syntax error.
TEST(Client, DeepestErrorDetailFitsAOneMebibyteStack) {
  constexpr size_t kStack = size_t{1} << 20;
  const size_t depth = zel::json::detail::kMaxDepth;
  auto nested = [](size_t levels, const char* open, const char* close) {
    std::string body = R"({"error":"E","detail":)";
    for (size_t i = 0; i < levels; ++i) body += open;
    body += "1";
    for (size_t i = 0; i < levels; ++i) body += close;
    return body + "}";
  };
  struct Case {
    const char* name;
    const char* open;
    const char* close;
  } cases[] = {{"arrays", "[", "]"}, {"objects", R"({"k":)", "}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply's own object is the first level.
    std::string deepest = nested(depth - 1, c.open, c.close);
    bool decoded = false;
    size_t used = zel::test::StackUsed(kStack, [&] {
      APIError err;
      decoded = zel::json::Decode(deepest, err).has_value() && !err.Detail.IsNull();
      zel::Error text = zel::api::decodeError(400, deepest);
      decoded = decoded && text.Text() == "E (HTTP 400)";
    });
    EXPECT_TRUE(decoded);
    EXPECT_LT(used, kStack / 2) << "bytes of stack used at depth " << depth;
    std::printf("%s: %zu bytes of stack at depth %zu\n", c.name, used, depth);

    APIError err;
    auto deeper = zel::json::Decode(nested(depth, c.open, c.close), err);
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().Text(),
              std::string("invalid character '") + c.open[0] + "' exceeded max depth");
  }
}

// EachVoice hands over what Voices would return, a voice at a time, and only
// once the whole reply has been read and found sound.
TEST(Client, EachVoiceSeesWhatVoicesWouldReturn) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> ids;  // what each sees, in order
    std::int64_t total;
    std::string error;  // empty: success
  } cases[] = {
      {"list",
       R"({"voices":[{"id":"a"},{"ID":"b","featured":true}],"total":7})",
       {"a", "b"},
       7,
       ""},
      {"a repeated member replaces the earlier one",
       R"({"voices":[{"id":"a"}],"total":1,"Voices":[{"id":"b"},{"id":"c"}]})",
       {"b", "c"},
       1,
       ""},
      {"a later null replaces the earlier list",
       R"({"voices":[{"id":"a"}],"voices":null})",
       {},
       0,
       ""},
      {"null elements are empty voices", R"({"voices":[null,{"id":"x"}]})", {"", "x"}, 0, ""},
      {"a bad type in the last voice",
       R"({"voices":[{"id":"a"},{"id":"b","featured":"yes"}]})",
       {},
       0,
       "json: cannot unmarshal string into field Voice.voices.featured of type bool"},
      {"a syntax error at the end",
       R"({"voices":[{"id":"a"}],"total":1)",
       {},
       0,
       "unexpected end of JSON input"},
      {"voices of the wrong type",
       R"({"voices":{"id":"a"}})",
       {},
       0,
       "json: cannot unmarshal object into field VoicesResponse.voices of type []Voice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    service.On("GET", "/api/v1/voices", {{200, c.body}});
    std::vector<std::string> seen;
    auto total =
        New(service.URL(), "", noEnv).EachVoice([&](const zel::api::Voice& v) -> zel::Result<> {
          seen.push_back(v.ID);
          return {};
        });
    if (c.error.empty()) {
      ASSERT_TRUE(total) << total.error().Text();
      EXPECT_EQ(*total, c.total);
      EXPECT_EQ(seen, c.ids);
    } else {
      ASSERT_FALSE(total);
      EXPECT_EQ(total.error().Text(), c.error);
      EXPECT_TRUE(seen.empty());
    }
  }
}

TEST(Client, EachVoiceStopsAtTheFirstErrorOfItsCallback) {
  FakeService service;
  service.On("GET", "/api/v1/voices", {{200, R"({"voices":[{"id":"a"},{"id":"b"}]})"}});
  int calls = 0;
  auto total =
      New(service.URL(), "", noEnv).EachVoice([&](const zel::api::Voice&) -> zel::Result<> {
        ++calls;
        return zel::Fail("write /dev/stdout: No space left on device");
      });
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error().Text(), "write /dev/stdout: No space left on device");
  EXPECT_EQ(calls, 1);
}
