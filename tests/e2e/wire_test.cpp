// What zel puts on the wire, through the real binary against a fake service:
// a key that would break the request's framing is never sent, a key sent
// over https never follows a redirect to plain http, and a synthesis is
// never sent (and paid for) twice.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/run.hpp"
#include "http/raw_server.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace {

using zel::http::testing::KeepAliveServer;
using zel::test::FakeService;
using zel::test::RunResult;
using zel::test::RunZel;
using zel::test::TempDir;
using zel::test::WriteFile;

const std::string kNote = "合成中…\r           \r";

// The service carries the second piece's synthesis out and loses the
// connection before its reply.
// The HTTP library would send it again on a new one, where the service
// charged a second time: zel sends it once and fails naming the piece.
TEST(Wire, ASynthesisLostBeforeItsReplyIsNotSentAgain) {
  TempDir home("zel-wire");
  auto env = zel::test::BaseEnv();
  env["HOME"] = home.Path().string();
  env["ZEL_API_KEY"] = "sk-1";
  auto synthesized = [](const std::string& url) {
    std::string body = R"({"url":")" + url + R"("})";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string balance = R"({"balance":100000,"unit":"字符"})";
  KeepAliveServer service({"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(balance.size()) + "\r\n\r\n" + balance,
                           synthesized("https://cdn.example/p1.mp3"), "",
                           synthesized("https://cdn.example/p2.mp3")});
  const std::string api = service.Url("");
  RunResult r = RunZel({.args = {"--api", api, "tts", "-", "--max-chars", "6", "--jobs", "1"},
                        .env = env,
                        .cwd = home.Path().string(),
                        .stdinText = "第一句话。第二句话。"});
  auto seen = service.Requests();
  // The balance, read before the first synthesis, then the two syntheses.
  ASSERT_EQ(seen.size(), 3u) << "the lost synthesis was sent again";
  EXPECT_EQ(seen[0].second.path, "/api/v1/balance");
  EXPECT_EQ(seen[2].second.path, "/api/v1/tts");
  EXPECT_NE(seen[2].second.body.find("第二句话"), std::string::npos) << seen[2].second.body;
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zel: 第 2 段：Post \"" + api + "/api/v1/tts\": "), std::string::npos)
      << r.err;
}

TEST(Wire, KeyWithControlCharactersIsNeverSent) {
  struct Case {
    const char* name;
    std::string envKey;     // ZEL_API_KEY; empty: the stored key is used
    std::string storedKey;  // config.toml's api_key, TOML-escaped
  } cases[] = {
      {"CR LF from the environment", "sk-1\r\nX-Injected: 1", ""},
      {"LF from the environment", "sk-1\nX-Injected: 1", ""},
      {"escape from the environment", "sk-1\x1b[0m", ""},
      {"CR LF stored by login", "", "sk-1\\r\\nX-Injected: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home("zel-wire");
    if (!c.storedKey.empty())
      WriteFile(home.Path() / ".zel" / "config.toml", "api_key = \"" + c.storedKey + "\"\n");
    auto env = zel::test::BaseEnv();
    env["HOME"] = home.Path().string();
    if (!c.envKey.empty()) env["ZEL_API_KEY"] = c.envKey;
    FakeService service;
    const std::string cause = ": invalid header field value for \"Authorization\"\n";

    RunResult tts = RunZel(
        {.args = {"--api", service.URL(), "tts", "你好"}, .env = env, .cwd = home.Path().string()});
    EXPECT_EQ(tts.out, "");
    EXPECT_EQ(tts.err, kNote + "zel: Post \"" + service.URL() + "/api/v1/tts\"" + cause);
    EXPECT_EQ(tts.status, 1);

    RunResult balance = RunZel(
        {.args = {"--api", service.URL(), "balance"}, .env = env, .cwd = home.Path().string()});
    EXPECT_EQ(balance.out, "");
    EXPECT_EQ(balance.err, "zel: Get \"" + service.URL() + "/api/v1/balance\"" + cause);
    EXPECT_EQ(balance.status, 1);

    EXPECT_TRUE(service.Requests().empty());
  }
}

// The service over TLS (its certificate trusted through SSL_CERT_FILE)
// redirects to a plain http address on the same host: the key goes to the
// first and not to the second.
TEST(Wire, KeyDoesNotFollowARedirectFromHttpsToHttp) {
  TempDir dir("zel-wire-tls");
  std::string cert = (dir.Path() / "cert.pem").string(), key = (dir.Path() / "key.pem").string();
  std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);

  FakeService plain;
  plain.On("GET", "/api/v1/balance", {zel::test::Reply{200, R"({"balance":1,"unit":"点"})"}});

  httplib::SSLServer tls(cert.c_str(), key.c_str());
  std::mutex mu;
  std::vector<std::string> tlsAuthorization;
  tls.Get("/api/v1/balance", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    tlsAuthorization.push_back(req.get_header_value("Authorization"));
    res.set_redirect(plain.URL() + "/api/v1/balance", 302);
  });
  int port = tls.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto env = zel::test::BaseEnv();
  env["HOME"] = dir.Path().string();
  env["ZEL_API_KEY"] = "sk-env";
  env["SSL_CERT_FILE"] = cert;
  RunResult r = RunZel({.args = {"--api", "https://127.0.0.1:" + std::to_string(port), "balance"},
                        .env = env,
                        .cwd = dir.Path().string()});
  tls.stop();
  serving.join();

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "余额：1 点\n账户： · 应用：\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tlsAuthorization, std::vector<std::string>{"Bearer sk-env"});
  auto got = plain.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].Has("Authorization"));
}

}  // namespace
