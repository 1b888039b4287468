// The HTTP client against local servers (connection reuse, the stall guard
// over a trickling body, TLS, sizes of replies and heads) and against a
// scripted transport (the redirect, header, proxy and URL rules). What each
// backend itself puts on the wire and reads back is backend_test.cpp's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/text.hpp"
#include "http/http.hpp"
#include "http/servers.hpp"
#include "http/transport.hpp"
#include "support/temp_dir.hpp"

namespace zel::http {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RawServer;
using testing::Seen;
using ::testing::StartsWith;
using testing::TestServer;

Limits roomy() {
  Limits limits;
  limits.total = 10s;
  limits.connect = 5s;
  return limits;
}

// An empty environment: no proxy between a test and its local server.
EnvLookup noEnv() {
  return [](const char*) { return std::optional<std::string>(); };
}

// A server with the routes the tests share:
//   /echo            200 "ok" for GET and POST
//   /to?next=U&code=C  redirect to U with status C (302 when absent)
//   /r/N             redirect to /r/N-1 until /r/0, which answers "done"
class Served : public ::testing::Test {
 protected:
  void SetUp() override {
    for (TestServer* s : {&server, &other}) {
      auto echo = [s](const httplib::Request& req, httplib::Response& res) {
        s->NoteBody(req);
        res.set_content("ok", "text/plain");
      };
      auto to = [](const httplib::Request& req, httplib::Response& res) {
        int code = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
        res.set_redirect(req.get_param_value("next"), code);
      };
      s->server().Get("/echo", echo);
      s->server().Post("/echo", echo);
      s->server().Get("/to", to);
      s->server().Post("/to", to);
      s->server().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n == 0)
          res.set_content("done", "text/plain");
        else
          res.set_redirect("/r/" + std::to_string(n - 1), 302);
      });
    }
    // One byte every 40 ms, 40 in all.
    server.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("audio/mpeg", [](size_t offset, httplib::DataSink& sink) {
        if (offset == 40) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(40ms);
        return sink.write("x", 1);
      });
    });
    server.Start();
    other.Start();
  }

  Seen last() {
    auto seen = server.Requests();
    EXPECT_FALSE(seen.empty());
    return seen.empty() ? Seen{} : seen.back();
  }

  TestServer server;
  TestServer other;
};

// Room is made only for a length that is the body's own.
TEST(Client, BodyLengthIsContentLengthWhenThatIsTheBodys) {
  struct Case {
    const char* name;
    Headers headers;
    std::optional<std::size_t> want;
  } cases[] = {
      {"a length", {{"content-length", "655360"}}, 655360},
      {"none", {}, std::nullopt},
      {"empty", {{"Content-Length", ""}}, std::nullopt},
      {"not a number", {{"Content-Length", "12x"}}, std::nullopt},
      {"negative", {{"Content-Length", "-1"}}, std::nullopt},
      {"too large", {{"Content-Length", "99999999999999999999999"}}, std::nullopt},
      {"gzip", {{"Content-Length", "10"}, {"Content-Encoding", "gzip"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyLength(c.headers), c.want) << c.name;
}

// A request sent once never takes an idle connection (which libcurl would
// send it again on a new one from, were it found closed); what comes after
// still reuses the first.
TEST_F(Served, ReusesTheConnectionForTheNextCall) {
  Client client(roomy(), noEnv());
  ASSERT_TRUE(client.Send({"GET", server.Url("/echo"), {}, {}}));
  ASSERT_TRUE(client.Send({"POST", server.Url("/echo"), {}, "x"}));
  ASSERT_TRUE(client.Send({"POST", server.Url("/echo"), {}, "y", true}));
  ASSERT_TRUE(client.Send({"GET", server.Url("/echo"), {}, {}}));
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
  EXPECT_NE(seen[2].remotePort, seen[0].remotePort) << "a request sent once reused a connection";
  EXPECT_EQ(seen[3].remotePort, seen[0].remotePort);
}

TEST_F(Served, UserAgentIsTheOneGivenUnlessTheRequestSetsOne) {
  struct Case {
    const char* name;
    std::string agent;
    Headers headers;
    std::optional<std::string> want;  // nullopt: no User-Agent at all
  } cases[] = {
      {"given", "prog/2.0", {}, "prog/2.0"},
      {"the request's own", "prog/2.0", {{"user-agent", "mine/1"}}, "mine/1"},
      {"none given", "", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(roomy(), noEnv(), c.agent);
    ASSERT_TRUE(client.Send({"GET", server.Url("/echo"), c.headers, {}}));
    Seen seen = last();
    size_t agents = std::ranges::count_if(
        seen.Names(), [](const std::string& n) { return EqualFold(n, "User-Agent"); });
    EXPECT_EQ(agents, c.want ? 1u : 0u);
    EXPECT_EQ(seen.Value("User-Agent"), c.want.value_or("<absent>"));
  }
}

TEST_F(Served, BasicCredentialsFromTheUrl) {
  Client client(roomy(), noEnv(), "prog/1.0");
  std::string url = "http://user:p%40ss@127.0.0.1:" + std::to_string(server.Port()) + "/echo";
  ASSERT_TRUE(client.Send({"GET", url, {}, {}}));
  EXPECT_EQ(last().Value("Authorization"), "Basic dXNlcjpwQHNz");

  // The request's own Authorization wins.
  ASSERT_TRUE(client.Send({"GET", url, {{"Authorization", "Bearer mine"}}, {}}));
  Seen seen = last();
  EXPECT_EQ(seen.Value("Authorization"), "Bearer mine");
  EXPECT_EQ(seen.Names().size(), 4u);
}

TEST_F(Served, RedirectLimit) {
  Client client(roomy(), noEnv());
  auto nine = client.Send({"GET", server.Url("/r/9"), {}, {}});
  ASSERT_TRUE(nine) << nine.error().Text();
  EXPECT_EQ(nine->status, 200);
  EXPECT_EQ(nine->body, "done");
  EXPECT_EQ(server.Requests().size(), 10u);
  EXPECT_EQ(server.Requests().back().path, "/r/0");

  auto ten = client.Send({"GET", server.Url("/r/10"), {}, {}});
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().Text(), "Get \"" + server.Url("/r/0") + "\": stopped after 10 redirects");
  EXPECT_EQ(server.Requests().size(), 20u);
}

TEST_F(Served, CredentialsStayWithTheFirstHost) {
  std::string local = server.Url("/echo", "localhost");
  std::string otherPort = other.Url("/echo");
  struct Case {
    const char* name;
    std::string url;
    TestServer* lands;
    bool wantCredentials;
  } cases[] = {
      {"same host", server.Url("/to?next=/echo"), &server, true},
      {"same host, other port", server.Url("/to?next=" + otherPort), &other, true},
      {"other host", server.Url("/to?next=" + local), &server, false},
      {"back to the first host",
       server.Url("/to?next=" + server.Url("/to?next=", "localhost") + server.Url("/echo")),
       &server, false},
  };
  Client client(roomy(), noEnv());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply =
        client.Send({"GET", c.url, {{"Authorization", "Bearer k"}, {"Cookie", "a=b"}}, {}});
    ASSERT_TRUE(reply) << reply.error().Text();
    Seen seen = c.lands->Requests().back();
    EXPECT_EQ(seen.path, "/echo");
    EXPECT_EQ(seen.Header("Authorization") != nullptr, c.wantCredentials);
    EXPECT_EQ(seen.Header("Cookie") != nullptr, c.wantCredentials);
  }
}

TEST_F(Served, RefererNamesThePreviousUrl) {
  Client client(roomy(), noEnv());
  std::string port = std::to_string(server.Port());
  auto reply =
      client.Send({"GET", "http://u:pw@127.0.0.1:" + port + "/to?next=/echo#frag", {}, {}});
  ASSERT_TRUE(reply) << reply.error().Text();
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Referer"), nullptr);
  ASSERT_NE(seen[1].Header("Referer"), nullptr);
  EXPECT_EQ(seen[1].Value("Referer"), "http://127.0.0.1:" + port + "/to?next=/echo");
}

// The guard counts bytes over its whole period, so a peer that keeps sending a
// byte now and then has still stalled when too few arrive.
TEST_F(Served, StreamFailsOnATricklingBody) {
  struct Case {
    const char* name;
    size_t stallBytes;
    std::optional<std::string> wantError;
  } cases[] = {
      {"too few bytes per period", 1024, "fewer than 1024 bytes received in 400 ms"},
      {"enough bytes per period", 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Limits limits = roomy();
    limits.total = std::nullopt;
    limits.stall = 400ms;
    limits.stallBytes = c.stallBytes;
    Client client(limits, noEnv());
    std::string got;
    auto start = std::chrono::steady_clock::now();
    auto status = client.Stream(
        {"GET", server.Url("/trickle"), {}, {}}, [](int, const Headers&) -> Result<> { return {}; },
        [&](std::string_view chunk) -> Result<> {
          got += chunk;
          return {};
        });
    auto took = std::chrono::steady_clock::now() - start;
    if (c.wantError) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Text(), *c.wantError);
      ASSERT_NE(status.error().Find<Failure>(), nullptr);
      EXPECT_EQ(status.error().Find<Failure>()->kind, Failure::Kind::kStalled);
      EXPECT_LT(got.size(), 40u);
      EXPECT_LT(took, 1200ms);
    } else {
      ASSERT_TRUE(status) << status.error().Text();
      EXPECT_EQ(got, std::string(40, 'x'));
    }
  }
}

TEST_F(Served, ControlCharactersInHeaderValuesAreNeverSent) {
  struct Case {
    const char* name;
    Headers headers;
    std::optional<std::string> wantCause;
  } cases[] = {
      {"CR LF",
       {{"Authorization", "Bearer k\r\nX-Injected: 1"}},
       "invalid header field value for \"Authorization\""},
      {"LF",
       {{"Authorization", "Bearer k\nX-Injected: 1"}},
       "invalid header field value for \"Authorization\""},
      {"NUL",
       {{"Authorization", std::string("Bearer k\0x", 10)}},
       "invalid header field value for \"Authorization\""},
      {"escape", {{"X-Note", "a\x1b[2Jb"}}, "invalid header field value for \"X-Note\""},
      {"DEL", {{"X-Note", "a\x7f"}}, "invalid header field value for \"X-Note\""},
      {"tab", {{"X-Note", "a\tb"}}, std::nullopt},
      {"UTF-8", {{"X-Note", "\xe4\xbd\xa0"}}, std::nullopt},
  };
  Client client(roomy(), noEnv());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server.Requests().size();
    auto reply = client.Send({"POST", server.Url("/echo"), c.headers, "x"});
    if (c.wantCause) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().Text(), "Post \"" + server.Url("/echo") + "\": " + *c.wantCause);
      EXPECT_EQ(server.Requests().size(), before);
    } else {
      ASSERT_TRUE(reply) << reply.error().Text();
      EXPECT_EQ(last().Value(c.headers.begin()->name), c.headers.begin()->value);
    }
  }
}

TEST_F(Served, StreamReturnsTheRefusalOfTheHead) {
  Client client(roomy(), noEnv());
  std::vector<int> heads;
  bool bodyRead = false;
  auto status = client.Stream(
      {"GET", server.Url("/missing"), {}, {}},
      [&](int s, const Headers&) -> Result<> {
        heads.push_back(s);
        return Fail("HTTP " + std::to_string(s));
      },
      [&](std::string_view) -> Result<> {
        bodyRead = true;
        return {};
      });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "HTTP 404");
  EXPECT_EQ(status.error().Find<Failure>(), nullptr);
  EXPECT_THAT(heads, ElementsAre(404));
  EXPECT_FALSE(bodyRead);
}

TEST_F(Served, StreamHandsOnTheBodyAndItsErrors) {
  Client client(roomy(), noEnv());
  std::string got;
  auto status = client.Stream(
      {"GET", server.Url("/r/1"), {}, {}}, [](int, const Headers&) -> Result<> { return {}; },
      [&](std::string_view chunk) -> Result<> {
        got += chunk;
        return Fail("write out.mp3: No space left on device");
      });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "write out.mp3: No space left on device");
  EXPECT_EQ(got, "done");
}

// A gzip body of `mib` MiB of zeros, built from one compressed MiB repeated:
// after a full flush the compressor starts afresh, so every further MiB
// compresses to the same bytes.
std::string gzippedZeros(size_t mib) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(size_t{1} << 20, '\0');
  auto deflateMiB = [&](const std::string& in, int flush) {
    std::string out;
    char buf[1 << 16];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  };
  std::string body = deflateMiB(zeros, Z_FULL_FLUSH);  // the gzip header and the first MiB
  std::string block = deflateMiB(zeros, Z_FULL_FLUSH);
  EXPECT_EQ(deflateMiB(zeros, Z_FULL_FLUSH), block);
  std::string end = deflateMiB("", Z_FINISH);
  deflateEnd(&z);
  end.resize(end.size() - 8);  // the trailer is rewritten for the whole length below
  uLong oneCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), uInt(zeros.size()));
  uLong crc = oneCrc;
  for (size_t i = 1; i < mib; ++i) {
    body += block;
    crc = crc32_combine(crc, oneCrc, static_cast<z_off_t>(zeros.size()));
  }
  body += end;
  auto le32 = [&](uLong v) {
    for (int i = 0; i < 4; ++i) body += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  le32(crc);
  le32(static_cast<uLong>((mib << 20) & 0xffffffffu));
  return body;
}

long maxResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// libcurl refuses an empty Content-Length; the backend asks again and reads
// the body to the end of the connection.
TEST(Replies, EmptyContentLengthIsReadToTheEnd) {
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nall of it");
  Client client(roomy(), noEnv());
  auto reply = client.Send({"GET", raw.Url("/"), {}, {}});
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "all of it");
}

TEST(Replies, ReplyBodyIsCappedAfterInflation) {
  std::string bomb = gzippedZeros(3000);  // about 3 MB inflating to about 3 GB
  ASSERT_LT(bomb.size(), size_t{4} << 20);
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
  Client client(roomy(), noEnv());
  auto reply = client.Send({"GET", raw.Url("/"), {}, {}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().Text(), "Get \"" + raw.Url("/") + "\": reply body larger than 64 MiB");
  EXPECT_LT(maxResidentKiB(), 1L << 20);  // well below a gibibyte

  // The limit is on what is kept: a body just within it is read whole.
  std::string within = gzippedZeros(64);
  RawServer fits("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                 std::to_string(within.size()) + "\r\n\r\n" + within);
  auto whole = client.Send({"GET", fits.Url("/"), {}, {}});
  ASSERT_TRUE(whole) << whole.error().Text();
  EXPECT_EQ(whole->body.size(), size_t{64} << 20);
}

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer's realloc always copies, and libcurl keeps its own copy of
// a folded field by realloc per line, so there the head costs libcurl time
// that grows with the square of its size: a smaller head keeps the check of
// memory safety quick, and the time is judged in the ordinary build.
constexpr auto kFoldedHeadLimit = 30s;
constexpr size_t kFoldedHeadSize = 64 * 1024;
#else
constexpr auto kFoldedHeadLimit = 1s;
constexpr size_t kFoldedHeadSize = 290 * 1024;
#endif

// Folded lines are appended in place: a large folded head is read in
// milliseconds, well inside a short time limit (copying every field per
// folded line took seconds, and the limit was not checked meanwhile).
TEST(Replies, LongFoldedHeadIsReadInLinearTime) {
  std::string head = "HTTP/1.1 200 OK\r\nX-Folded: a\r\n";
  std::string want = "a";
  while (head.size() < kFoldedHeadSize) {
    head += " b\r\n";
    want += " b";
  }
  RawServer raw(head + "Content-Length: 2\r\n\r\nok");
  Limits limits = roomy();
  limits.total = kFoldedHeadLimit;
  Client client(limits, noEnv());
  auto start = std::chrono::steady_clock::now();
  auto reply = client.Send({"GET", raw.Url("/"), {}, {}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, *limits.total);
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->body, "ok");
  ASSERT_NE(reply->headers.Get("X-Folded"), nullptr);
  EXPECT_EQ(*reply->headers.Get("X-Folded"), want);
}

// A certificate that nothing in the system's store vouches for.
TEST(Failures, SelfSignedCertificateIsRefused) {
  zel::test::TempDir dir("zel-http-tls");
  std::string cert = dir.Path() / "cert.pem", key = dir.Path() / "key.pem";
  std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  {
    TestServer tls(cert.c_str(), key.c_str());
    tls.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secret", "text/plain");
    });
    tls.Start();
    Client client(roomy(), noEnv());
    auto reply = client.Send({"GET", tls.Url("/"), {}, {}});
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().Text(),
                StartsWith("Get \"" + tls.Url("/") + "\": certificate not verified: "));
    EXPECT_TRUE(tls.Requests().empty());
  }
}

// Replies scripted by URL; records every exchange. A URL without a script
// fails the test.
class ScriptedTransport : public Transport {
 public:
  struct Reply {
    int status = 200;
    Headers headers;
    std::string body;
  };
  struct Sent {
    std::string method;
    std::string url;
    Headers headers;
    std::optional<std::string> body;
    std::string proxy;
  };

  using Script = std::map<std::string, Reply>;

  ScriptedTransport(Script replies, std::vector<Sent>* sent)
      : replies_(std::move(replies)), sent_(sent) {}

  Result<> Perform(const Exchange& ex, const OnHead& onHead, const OnBody& onBody) override {
    sent_->push_back({ex.method, ex.url, ex.headers,
                      ex.body ? std::optional(*ex.body) : std::nullopt, ex.proxy});
    auto it = replies_.find(ex.url);
    if (it == replies_.end()) {
      ADD_FAILURE() << "no reply scripted for " << ex.url;
      return Fail("unscripted");
    }
    if (auto ok = onHead(it->second.status, it->second.headers); !ok) return ok;
    return onBody(it->second.body);
  }

 private:
  std::map<std::string, Reply> replies_;
  std::vector<Sent>* sent_;
};

using Env = std::map<std::string, std::string>;

EnvLookup envOf(Env env) {
  return [env = std::move(env)](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

ScriptedTransport::Reply redirect(int status, std::string location) {
  return {status, {{"Location", std::move(location)}}, "moved"};
}

TEST(Policy, RefererIsLeftOutFromHttpsToHttp) {
  std::vector<ScriptedTransport::Sent> sent;
  Client client(roomy(),
                std::make_unique<ScriptedTransport>(
                    std::map<std::string, ScriptedTransport::Reply>{
                        {"http://a.test/1", redirect(302, "https://a.test/2")},
                        {"https://a.test/2", redirect(302, "http://a.test/3")},
                        {"http://a.test/3", {200, {}, "end"}},
                    },
                    &sent),
                envOf({}));
  auto reply = client.Send({"GET", "http://a.test/1", {{"Referer", "caller"}}, {}});
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->body, "end");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(*sent[0].headers.Get("Referer"), "caller");
  EXPECT_EQ(*sent[1].headers.Get("Referer"), "http://a.test/1");
  EXPECT_EQ(sent[2].headers.Get("Referer"), nullptr);
}

TEST(Policy, CredentialsAreNotSentInTheClearAfterHttps) {
  struct Case {
    const char* name;
    std::map<std::string, ScriptedTransport::Reply> script;
    std::string first;
    std::vector<bool> wantCredentials;  // per request sent
  } cases[] = {
      {"https to http, same host",
       {{"https://a.test/1", redirect(302, "http://a.test/2")}, {"http://a.test/2", {}}},
       "https://a.test/1",
       {true, false}},
      {"and back to https",
       {{"https://a.test/1", redirect(302, "http://a.test/2")},
        {"http://a.test/2", redirect(307, "https://a.test/3")},
        {"https://a.test/3", {}}},
       "https://a.test/1",
       {true, false, false}},
      {"https to https, other port",
       {{"https://a.test/1", redirect(302, "https://a.test:8443/2")},
        {"https://a.test:8443/2", {}}},
       "https://a.test/1",
       {true, true}},
      {"http to https",
       {{"http://a.test/1", redirect(302, "https://a.test/2")}, {"https://a.test/2", {}}},
       "http://a.test/1",
       {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptedTransport::Sent> sent;
    Client client(roomy(), std::make_unique<ScriptedTransport>(c.script, &sent), envOf({}));
    auto reply =
        client.Send({"GET", c.first, {{"Authorization", "Bearer k"}, {"Cookie", "a=b"}}, {}});
    ASSERT_TRUE(reply) << reply.error().Text();
    ASSERT_EQ(sent.size(), c.wantCredentials.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(sent[i].url);
      EXPECT_EQ(sent[i].headers.Has("Authorization"), c.wantCredentials[i]);
      EXPECT_EQ(sent[i].headers.Has("Cookie"), c.wantCredentials[i]);
    }
  }
}

TEST(Policy, MethodAfterRedirect) {
  struct Case {
    std::string method;
    int status;
    std::string wantMethod;
    bool wantBody;
  } cases[] = {
      {"POST", 301, "GET", false}, {"POST", 302, "GET", false},  {"POST", 303, "GET", false},
      {"POST", 307, "POST", true}, {"POST", 308, "POST", true},  {"PUT", 301, "PUT", false},
      {"PUT", 303, "GET", false},  {"HEAD", 303, "HEAD", false}, {"PUT", 307, "PUT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    std::vector<ScriptedTransport::Sent> sent;
    Client client(roomy(),
                  std::make_unique<ScriptedTransport>(
                      std::map<std::string, ScriptedTransport::Reply>{
                          {"http://a.test/1", redirect(c.status, "/2")},
                          {"http://a.test/2", {200, {}, ""}},
                      },
                      &sent),
                  envOf({}));
    ASSERT_TRUE(client.Send(
        {c.method, "http://a.test/1", {{"Content-Type", "text/plain"}, {"X-Keep", "1"}}, "b"}));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].method, c.wantMethod);
    EXPECT_EQ(sent[1].body, c.wantBody ? std::optional<std::string>("b") : std::nullopt);
    EXPECT_EQ(sent[1].headers.Has("Content-Type"), c.wantBody);
    EXPECT_TRUE(sent[1].headers.Has("X-Keep"));
  }
}

TEST(Policy, ThreeHundredWithoutLocationIsTheReply) {
  std::vector<ScriptedTransport::Sent> sent;
  Client client(roomy(),
                std::make_unique<ScriptedTransport>(
                    std::map<std::string, ScriptedTransport::Reply>{
                        {"http://a.test/1", {302, {}, "no location"}},
                    },
                    &sent),
                envOf({}));
  auto reply = client.Send({"GET", "http://a.test/1", {}, {}});
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->body, "no location");
}

TEST(Policy, BadLocationFails) {
  std::vector<ScriptedTransport::Sent> sent;
  Client client(roomy(),
                std::make_unique<ScriptedTransport>(
                    std::map<std::string, ScriptedTransport::Reply>{
                        {"http://a.test/1", redirect(302, "mailto:x@a.test")},
                    },
                    &sent),
                envOf({}));
  auto reply = client.Send({"POST", "http://a.test/1", {}, {}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().Text(),
            "Post \"mailto:x@a.test\": unsupported protocol scheme \"mailto\"");
}

TEST(Policy, ProxyFromTheEnvironment) {
  std::vector<ScriptedTransport::Sent> sent;
  auto script = std::map<std::string, ScriptedTransport::Reply>{
      {"http://a.test/", {200, {}, ""}},
      {"https://a.test/", {200, {}, ""}},
  };
  Client client(
      roomy(), std::make_unique<ScriptedTransport>(script, &sent),
      envOf({{"HTTP_PROXY", "proxy.test:3128"}, {"https_proxy", "http://tls.test:8080"}}));
  ASSERT_TRUE(client.Send({"GET", "http://a.test/", {}, {}}));
  ASSERT_TRUE(client.Send({"GET", "https://a.test/", {}, {}}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].proxy, "http://proxy.test:3128");
  EXPECT_EQ(sent[1].proxy, "http://tls.test:8080");

  Client cgi(roomy(), std::make_unique<ScriptedTransport>(script, &sent),
             envOf({{"HTTP_PROXY", "proxy.test:3128"}, {"REQUEST_METHOD", "GET"}}));
  auto refused = cgi.Send({"GET", "http://a.test/", {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "Get \"http://a.test/\": refusing to use HTTP_PROXY value in CGI environment");
  EXPECT_EQ(sent.size(), 2u);
}

// URLs that cannot be asked for fail before anything is sent.
TEST(Policy, NoRequestForAUrlThatCannotBeAskedFor) {
  struct Case {
    const char* method;
    std::string url;
    std::string want;
  } cases[] = {
      {"GET", "/api/v1/voices", "Get \"/api/v1/voices\": unsupported protocol scheme \"\""},
      {"POST", "", "Post \"\": unsupported protocol scheme \"\""},
      {"GET", "ftp://u:pw@host/f",
       "Get \"ftp://u:***@host/f\": unsupported protocol scheme \"ftp\""},
      {"GET", "localhost:8080/x",
       "Get \"localhost:8080/x\": unsupported protocol scheme \"localhost\""},
      {"GET", "://x", "parse \"://x\": missing protocol scheme"},
      {"POST", "http://x/\x7f", "parse \"http://x/\\x7f\": invalid control character in URL"},
  };
  std::vector<ScriptedTransport::Sent> sent;
  Client client(roomy(), std::make_unique<ScriptedTransport>(ScriptedTransport::Script{}, &sent),
                envOf({}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto reply = client.Send({c.method, c.url, {}, {}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().Text(), c.want);
  }

  // The cause is the URL parser's own words.
  for (auto [url, prefix] : {std::pair{"http://a b/", "parse \"http://a b/\": "},
                             std::pair{"http://u:pw@[::1/", "parse \"http://u:***@[::1/\": "}}) {
    SCOPED_TRACE(url);
    auto reply = client.Send({"GET", url, {}, {}});
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().Text(), StartsWith(prefix));
    EXPECT_GT(reply.error().Text().size(), std::string(prefix).size());
  }
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace zel::http
