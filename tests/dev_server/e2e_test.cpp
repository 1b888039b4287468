// zel-dev-server and zel as real processes: the server's command line, zel's
// main job against it with the audio measured by sox, and sign-in through a
// headless Chromium that approves or denies on the server's page.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "dev_server/raw_conn.hpp"
#include "dev_server/server_process.hpp"
#include "dev_server/webdriver.hpp"
#include "e2e/support/run.hpp"
#include "support/temp_dir.hpp"

namespace zel::test {
namespace {

using nlohmann::json;

// Runs the server program to its end and returns what it printed and its exit status. It suits
// commands that finish by themselves, such as --help or key create; a serve that is accepted would
// run on until the 20 second limit ends it.
RunResult runServer(std::vector<std::string> args) {
  return Run(
      {.args = std::move(args), .program = DevServerPath(), .killAfter = std::chrono::seconds(20)});
}

TEST(DevServerCommandLine, HelpVersionAndUsageErrors) {
  TempDir dir("zel-dev-server-cli");
  std::string data = (dir.Path() / "data").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a part of standard output
    std::string err;  // a part of standard error
  };
  // Each row is expected to exit by itself with status 0 or 2, so no row may start a server that
  // stays up. The numeric rows sit just outside a range or are no number at all: 70000 is past the
  // highest TCP port, 65535, and "-1" after --latency must be read as that option's value, not as
  // another option.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "zel-dev-server serve --data DIR", ""},
      {{"-h"}, 0, "zel-dev-server key create --data DIR", ""},
      {{"--version"}, 0, "zel-dev-server 0.", ""},
      {{}, 2, "", "zel-dev-server: a command is needed"},
      {{"start"}, 2, "", "unknown command \"start\""},
      {{"serve"}, 2, "", "--data DIR is required"},
      {{"serve", "--data", data, "--port", "http"}, 2, "", "invalid value \"http\" for --port"},
      {{"serve", "--data", data, "--port", "70000"}, 2, "", "for --port"},
      {{"serve", "--data", data, "--frob"}, 2, "", "unknown option --frob"},
      {{"serve", "--data"}, 2, "", "option --data needs a value"},
      {{"serve", "--data", data, "now"}, 2, "", "unexpected argument \"now\""},
      {{"serve", "--data", data, "--tls-cert", "c.pem"}, 2, "", "--tls-cert and --tls-key"},
      {{"key"}, 2, "", "key needs a subcommand"},
      {{"key", "make"}, 2, "", "unknown key subcommand"},
      {{"key", "create"}, 2, "", "--data DIR is required"},
      {{"key", "create", "--data", data, "--port", "1"}, 2, "", "unknown option --port"},
      {{"--help"}, 0, "--allow-remote", ""},
      // Other machines may reach these: only when asked for.
      {{"serve", "--data", data, "--host", "0.0.0.0"}, 2, "", "add --allow-remote"},
      {{"serve", "--data", data, "--host", "::"}, 2, "", "add --allow-remote"},
      {{"serve", "--data", data, "--host", "192.0.2.1"}, 2, "", "add --allow-remote"},
      {{"serve", "--data", data, "--host", ""}, 2, "", "--host needs an address"},
      {{"key", "create", "--data", data, "--allow-remote"}, 2, "", "unknown option --allow-remote"},
      {{"--help"}, 0, "--latency MS", ""},
      {{"--help"}, 0, "--max-busy N", ""},
      {{"serve", "--data", data, "--latency", "-1"}, 2, "", "invalid value \"-1\" for --latency"},
      {{"serve", "--data", data, "--latency", "60001"}, 2, "", "for --latency"},
      {{"serve", "--data", data, "--max-busy", "0"}, 2, "", "invalid value \"0\" for --max-busy"},
      {{"serve", "--data", data, "--max-busy"}, 2, "", "option --max-busy needs a value"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    // Adds the row's command line to any failure below, since every row shares the same checks.
    SCOPED_TRACE(name);
    RunResult r = runServer(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Usage errors must also point the user to --help, whatever their specific message.
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Try 'zel-dev-server --help'"), std::string::npos);
    }
  }
}

TEST(DevServerProcessTest, PrintsOneLineServesAndStopsOnSIGTERM) {
  TempDir dir("zel-dev-server-run");
  DevServerProcess server(dir.Path() / "data");
  ASSERT_TRUE(server.Started()) << server.FirstLine() << server.Log();
  EXPECT_TRUE(std::regex_match(server.FirstLine(),
                               std::regex(R"(listening on http://127\.0\.0\.1:[0-9]+\n)")));
  // The key is made by a second process while the server is already running on the same folder.
  // The balance request below succeeds only if the server accepts a key that did not exist when it
  // started.
  RunResult key = runServer({"key", "create", "--data", (dir.Path() / "data").string()});
  ASSERT_EQ(key.status, 0) << key.err;
  EXPECT_TRUE(std::regex_match(key.out, std::regex("zel_dev_[0-9a-f]{64}\n"))) << key.out;
  RunResult balance = RunZel({.args = {"--api", server.URL(), "balance"}, .env = [&] {
                                auto env = BaseEnv();
                                // key create prints the key and a newline; the newline has to go
                                // before the key can be used as a credential.
                                env["ZEL_API_KEY"] = key.out.substr(0, key.out.size() - 1);
                                return env;
                              }()});
  EXPECT_EQ(balance.status, 0) << balance.err;
  // Stopping comes before reading the log, so that the log already holds the "stopped" line
  // checked below.
  EXPECT_EQ(server.Stop(), 0);
  std::string log = server.Log();
  EXPECT_NE(log.find("GET /api/v1/balance 200"), std::string::npos) << log;
  // Twenty characters are the prefix "zel_dev_" and the first 12 hex digits, so a key that the log
  // shows cut short is caught as well as a whole one.
  EXPECT_EQ(log.find(key.out.substr(0, 20)), std::string::npos) << "a key in the log";
  EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

// The port of a "http://127.0.0.1:PORT" URL.
int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

TEST(DevServerProcessTest, TheLogShowsControlCharactersInsteadOfObeyingThem) {
  TempDir dir("zel-dev-server-log");
  DevServerProcess server(dir.Path() / "data");
  ASSERT_TRUE(server.Started()) << server.Log();
  // A path that would set the terminal's title and forge a second log line.
  RawConn conn(portOf(server.URL()));
  conn.Send(
      RequestHead("GET",
                  "/%1b%5d0;pwned%07x%0a2026-01-01T00:00:00Z%20127.0.0.1%20GET%20/forged%20200"
                  "%c2%9b%ff",
                  server.URL().substr(7), {"Connection: close"}));
  ASSERT_TRUE(conn.ClosedWithin(std::chrono::seconds(10))) << conn.Received();
  EXPECT_EQ(server.Stop(), 0);
  std::string log = server.Log();
  EXPECT_NE(log.find(" GET /\\x1b]0;pwned\\x07x\\x0a2026-01-01T00:00:00Z 127.0.0.1 GET "
                     "/forged 200\\u009b\\xff 404\n"),
            std::string::npos)
      << log;
  std::string controls;
  // The cast matters where char is signed: without it the bytes of UTF-8 text, 0x80 and up, would
  // be negative and count as below 0x20. Newlines are let through because they end the log's own
  // lines.
  for (char c : log)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) controls += c;
  EXPECT_EQ(controls, "");
}

TEST(DevServerProcessTest, LoopbackNamesNeedNoPermission) {
  TempDir dir("zel-dev-server-loopback");
  for (const char* host : {"localhost", "127.0.0.2", "::1"}) {
    SCOPED_TRACE(host);
    DevServerProcess server(dir.Path() / "data", {"--host", host});
    ASSERT_TRUE(server.Started()) << server.Log();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Log().find("warning"), std::string::npos) << server.Log();
  }
}

TEST(DevServerProcessTest, ListeningBeyondLoopbackIsAnnounced) {
  // In a network namespace of its own, whose only interface is down, the
  // server can listen on every address without being reachable from anywhere.
  RunResult isolated = zel::test::Run({.args = {"-rn", "true"}, .program = "/usr/bin/unshare"});
  // Creating namespaces as an ordinary user is forbidden on some systems. The trial run of "true"
  // tells that apart from a failure of the server, and the test is skipped instead of failing.
  if (isolated.status != 0) GTEST_SKIP() << "no network namespaces here: " << isolated.err;
  TempDir dir("zel-dev-server-remote");
  // The last argument is the command that the server is started under. With unshare, -r maps the
  // user to root in a new user namespace and -n gives it an empty network namespace.
  DevServerProcess server(dir.Path() / "data", {"--host", "0.0.0.0", "--allow-remote"},
                          {"/usr/bin/unshare", "-rn"});
  ASSERT_TRUE(server.Started()) << server.Log();
  EXPECT_TRUE(server.FirstLine().starts_with("listening on http://0.0.0.0:")) << server.FirstLine();
  EXPECT_EQ(server.Stop(), 0);
  // The server picks its port when it starts, so the expected warning is built from the URL it
  // announced.
  std::string port = server.URL().substr(server.URL().rfind(':') + 1);
  EXPECT_NE(server.Log().find("zel-dev-server: warning: listening on 0.0.0.0, which other machines "
                              "can reach: anyone who reaches port " +
                              port + " can sign in"),
            std::string::npos)
      << server.Log();
}

TEST(DevServerProcessTest, TwoServersShareOneDataFolder) {
  TempDir dir("zel-dev-server-two");
  DevServerProcess one(dir.Path() / "data");
  DevServerProcess two(dir.Path() / "data");
  // Both servers must be up at the same time, or the test would say nothing about sharing.
  ASSERT_TRUE(one.Started() && two.Started()) << one.Log() << two.Log();
  RunResult key = runServer({"key", "create", "--data", (dir.Path() / "data").string()});
  ASSERT_EQ(key.status, 0) << key.err;
  auto env = BaseEnv();
  env["ZEL_API_KEY"] = key.out.substr(0, key.out.size() - 1);
  // A charge on one server shows in the balance that the other reports.
  RunResult tts = RunZel({.args = {"--api", one.URL(), "tts", "你好"}, .env = env});
  ASSERT_EQ(tts.status, 0) << tts.err;
  RunResult balance = RunZel({.args = {"--api", two.URL(), "balance"}, .env = env});
  EXPECT_EQ(balance.status, 0) << balance.err;
  // A new key's balance starts at 100000, and the two characters of "你好" cost one each, which
  // leaves 99998. The second server took no part in the charge, so it must read the balance from
  // the shared folder instead of relying on a copy of its own.
  EXPECT_NE(balance.out.find("余额：99998 字符"), std::string::npos) << balance.out;
}

TEST(DevServerProcessTest, ServesHTTPSWithTheGivenCertificate) {
  TempDir dir("zel-dev-server-tls");
  std::string cert = (dir.Path() / "cert.pem").string(), key = (dir.Path() / "key.pem").string();
  // Makes a self-signed certificate for this run. -nodes leaves the private key without a
  // passphrase, so the server can load it without asking for one.
  RunResult made =
      zel::test::Run({.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                               "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"},
                      .program = "/usr/bin/openssl"});
  ASSERT_EQ(made.status, 0) << made.err;
  DevServerProcess server(dir.Path() / "data", {"--tls-cert", cert, "--tls-key", key});
  ASSERT_TRUE(server.Started()) << server.FirstLine() << server.Log();
  ASSERT_TRUE(server.URL().starts_with("https://127.0.0.1:")) << server.URL();
  httplib::SSLClient client("127.0.0.1",
                            std::stoi(server.URL().substr(server.URL().rfind(':') + 1)));
  // No authority vouches for the self-signed certificate, so the client would refuse the
  // connection if it verified it.
  client.enable_server_certificate_verification(false);
  client.set_read_timeout(10, 0);
  auto r = client.Get("/api/v1/voices");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The links it hands out keep the scheme.
  auto start = client.Post("/api/cli/device", "", "application/json");
  ASSERT_TRUE(start);
  EXPECT_TRUE(
      json::parse(start->body)["verification_uri"].get<std::string>().starts_with("https://"));
}

// The most memory the process has held so far, in KiB (VmHWM), or -1.
int64_t peakMemoryKiB(pid_t pid) {
  // VmHWM is a high-water mark kept by the Linux kernel: it does not drop when memory is freed. A
  // short burst between two readings therefore still shows in the second one. A process that is
  // gone yields an empty text, no match and -1.
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status").value_or("");
  std::smatch m;
  return std::regex_search(status, m, std::regex(R"(VmHWM:\s+([0-9]+) kB)")) ? std::stoll(m[1])
                                                                             : -1;
}

TEST(DevServerProcessTest, LongSpeechTakesNoMoreMemory) {
  TempDir dir("zel-dev-server-memory");
  DevServerProcess server(dir.Path() / "data");
  ASSERT_TRUE(server.Started()) << server.Log();
  RunResult key = runServer({"key", "create", "--data", (dir.Path() / "data").string()});
  ASSERT_EQ(key.status, 0) << key.err;
  httplib::Client client("127.0.0.1", portOf(server.URL()));
  client.set_read_timeout(60, 0);
  httplib::Headers bearer = {{"Authorization", "Bearer " + key.out.substr(0, key.out.size() - 1)}};
  // Returns the length of the speech in milliseconds, or -1 when the request fails or is refused.
  // Speed 2 keeps the long synthesis shorter.
  auto speak = [&](const std::string& text) {
    auto r = client.Post("/api/v1/tts", bearer, json{{"text", text}, {"speed", 2}}.dump(),
                         "application/json");
    return r && r->status == 200 ? json::parse(r->body)["duration_ms"].get<int64_t>() : -1;
  };
  // This short synthesis comes before the first memory reading, so the one-time cost of setting up
  // the speech engine and the encoder counts as "before" and not as growth.
  ASSERT_GT(speak("你好"), 0);  // espeak-ng and LAME are set up
  int64_t before = peakMemoryKiB(server.Pid());
  std::string text;
  while (text.size() < 2000 * 3) text += "今天天气很好，我们一起去公园散步吧。";
  // Each character here, punctuation included, takes 3 bytes in UTF-8. The 54-byte sentence is
  // repeated 112 times to 6048 bytes and then cut to 6000; as that is a multiple of 3, the cut
  // falls between characters and leaves exactly 2000 of them.
  text.resize(2000 * 3);
  // Four minutes of speech: 10 MiB of samples, 2 MiB of MP3.
  EXPECT_GT(speak(text), 3 * 60 * 1000);
  int64_t after = peakMemoryKiB(server.Pid());
  // Without this, two failed readings of -1 would differ by 0 and pass.
  ASSERT_GT(before, 0);
  // The limit of 6 MiB lies below the 10 MiB of samples, so a server that collected them before
  // encoding would fail here. Holding the finished MP3 of 2 MiB would still fit.
  EXPECT_LT(after - before, 6 * 1024) << before << " KiB before, " << after << " KiB after";
}

// A server started with `args` and a key for it, for tests that send
// syntheses side by side.
class ServerWithKey {
 public:
  // A constructor cannot use the ASSERT macros, since they return from the function. A failed key
  // creation just leaves key_ empty, and Ready reports it; tests must check Ready before they use
  // the server.
  explicit ServerWithKey(std::vector<std::string> args)
      : server_(dir_.Path() / "data", std::move(args)) {
    RunResult key = runServer({"key", "create", "--data", (dir_.Path() / "data").string()});
    if (key.status == 0) key_ = key.out.substr(0, key.out.size() - 1);
  }
  bool Ready() const { return server_.Started() && !key_.empty(); }
  std::string Log() const { return server_.Log(); }

  // POSTs a synthesis of `text` on its own connection.
  httplib::Result Speak(const std::string& text) const {
    // A client for each call keeps threads that call Speak together from sharing a connection or
    // having to lock.
    httplib::Client client("127.0.0.1", portOf(server_.URL()));
    client.set_read_timeout(30, 0);
    return client.Post("/api/v1/tts", {{"Authorization", "Bearer " + key_}},
                       json{{"text", text}}.dump(), "application/json");
  }
  // Returns -1 when the request fails or is refused, so an error cannot pass for an empty account.
  int64_t Balance() const {
    httplib::Client client("127.0.0.1", portOf(server_.URL()));
    auto r = client.Get("/api/v1/balance", {{"Authorization", "Bearer " + key_}});
    return r && r->status == 200 ? json::parse(r->body)["balance"].get<int64_t>() : -1;
  }

 private:
  // The order of the members matters: server_ is built from dir_'s path, so dir_ must be declared
  // first. Destruction runs in reverse, so the server goes before its folder does.
  TempDir dir_{"zel-dev-server-busy"};
  DevServerProcess server_;
  std::string key_;
};

// Runs Speak for every text at once; the replies in the same order (none
// where a request failed).
std::vector<std::optional<httplib::Response>> speakAtOnce(const ServerWithKey& server,
                                                          const std::vector<std::string>& texts) {
  // The vector gets its full size before any thread starts and is not resized afterwards. Each
  // thread writes only its own element, so no lock is needed.
  std::vector<std::optional<httplib::Response>> results(texts.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < texts.size(); ++i)
    threads.emplace_back([&, i] {
      // A result is false when no reply arrived at all. A reply with an error status, such as 429,
      // is still stored for the caller to check.
      if (httplib::Result r = server.Speak(texts[i])) results[i] = *r;
    });
  // The threads hold references to the local results, so they must finish before the function
  // returns.
  for (std::thread& t : threads) t.join();
  return results;
}

TEST(DevServerProcessTest, SynthesesWaitOutTheirLatencySideBySide) {
  ServerWithKey server({"--latency", "300"});
  ASSERT_TRUE(server.Ready()) << server.Log();
  int64_t before = server.Balance();
  auto start = std::chrono::steady_clock::now();
  auto results = speakAtOnce(server, {"一", "一二", "一二三", "一二三四"});
  auto took = std::chrono::steady_clock::now() - start;
  for (const std::optional<httplib::Response>& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
  }
  // Four one after another would take 1.2 s; side by side, 0.3 s and the speech.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  // The limit lies below the 1.2 s of waiting in turn and leaves 700 ms for the speech itself.
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  // The texts have 1, 2, 3 and 4 characters, which makes 10. One charge missed or taken twice
  // would change that sum.
  EXPECT_EQ(server.Balance(), before - 10);  // each charged once
}

TEST(DevServerProcessTest, SynthesesPastMaxBusyAreTurnedAwayUncharged) {
  // One place, held for 2 seconds, makes sure that the first request is still in progress when the
  // second arrives, even if a thread starts late.
  ServerWithKey server({"--latency", "2000", "--max-busy", "1"});
  ASSERT_TRUE(server.Ready()) << server.Log();
  int64_t before = server.Balance();
  auto results = speakAtOnce(server, {"一", "一二"});
  ASSERT_TRUE(results[0] && results[1]);
  // Which one came first is up to the scheduler; the other waits in vain.
  int done = results[0]->status == 200 ? 0 : 1;
  // done is the index of the request that got through, 0 or 1, so 1 - done is the other one.
  const httplib::Response& turned = *results[1 - done];
  EXPECT_EQ(results[done]->status, 200) << results[done]->body;
  EXPECT_EQ(turned.status, 429) << turned.body;
  EXPECT_EQ(turned.get_header_value("Retry-After"), "1");
  json body = json::parse(turned.body, nullptr, false);
  EXPECT_EQ(body.value("error", ""), "busy") << turned.body;
  EXPECT_FALSE(body.value("message", "").empty()) << turned.body;
  // The text at index 0 has one character and the one at index 1 has two, so the accepted request
  // costs done + 1. The rejected one must add nothing: if index 1 won, the balance falls by 2, not
  // 3.
  EXPECT_EQ(server.Balance(), before - (done + 1));
}

// Length in seconds and RMS amplitude of an audio file, as sox measures them.
struct SoxStat {
  // -1 stays in place when sox fails or its report lacks the line, so a check for a value above 0
  // also notices a file that cannot be decoded.
  double length = -1, rms = -1;
};
SoxStat soxStat(const std::filesystem::path& file) {
  // "-n" gives sox no output file. The stat effect writes its report to standard error, which is
  // why r.err is searched below.
  RunResult r = Run({.args = {file.string(), "-n", "stat"}, .program = "/usr/bin/sox"});
  SoxStat stat;
  if (r.status != 0) return stat;
  std::smatch m;
  if (std::regex_search(r.err, m, std::regex(R"(Length \(seconds\):\s+([0-9.]+))")))
    stat.length = std::stod(m[1]);
  if (std::regex_search(r.err, m, std::regex(R"(RMS\s+amplitude:\s+([0-9.]+))")))
    stat.rms = std::stod(m[1]);
  return stat;
}

class ZelAgainstDevServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Started()) << server_.Log();
    RunResult key = runServer({"key", "create", "--data", (dir_.Path() / "data").string()});
    ASSERT_EQ(key.status, 0) << key.err;
    env_["ZEL_API_KEY"] = key.out.substr(0, key.out.size() - 1);
    env_["HOME"] = dir_.Path().string();
    env_["XDG_CACHE_HOME"] = (dir_.Path() / "cache").string();
  }
  RunResult zel(std::vector<std::string> args) {
    args.insert(args.begin(), {"--api", server_.URL()});
    return RunZel({.args = std::move(args), .env = env_, .cwd = dir_.Path().string()});
  }

  TempDir dir_{"zel-dev-server-e2e"};
  // The lifetime ends a sign-in that the browser failed to approve, and leaves a
  // slow start of Chromium on a busy machine time enough.
  DevServerProcess server_{dir_.Path() / "data",
                           {"--device-interval", "1", "--device-lifetime", "90"}};
  std::map<std::string, std::string> env_ = BaseEnv();
};

TEST_F(ZelAgainstDevServer, TTSWritesAudibleMandarinOfTheReportedLength) {
  RunResult reply = zel({"tts", "你好，世界", "--json"});
  ASSERT_EQ(reply.status, 0) << reply.err;
  json body = json::parse(reply.out);
  int64_t durationMs = body["duration_ms"];
  // Punctuation is counted too: four characters and the comma make 5.
  EXPECT_EQ(body["units"], 5);

  // The same text in the same voice gives the same speech again.
  RunResult saved = zel({"tts", "你好，世界", "-o", "hello.mp3"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_NE(saved.err.find("saved "), std::string::npos);
  SoxStat stat = soxStat(dir_.Path() / "hello.mp3");
  ASSERT_GT(stat.length, 0) << "sox cannot decode hello.mp3";
  // The decoder keeps LAME's start delay and end padding: at most about 100 ms.
  EXPECT_NEAR(stat.length * 1000, static_cast<double>(durationMs), 150);
  EXPECT_GT(durationMs, 500);
  EXPECT_GT(stat.rms, 0.01) << "silence";

  RunResult slow = zel({"tts", "你好，世界", "--speed", "0.5", "-o", "slow.mp3"});
  ASSERT_EQ(slow.status, 0) << slow.err;
  // Half speed should come close to doubling the length. The factor 1.5 leaves room for padding
  // and pauses that do not stretch evenly.
  EXPECT_GT(soxStat(dir_.Path() / "slow.mp3").length, 1.5 * stat.length);
}

// The end of the last cue in a WebVTT file, in seconds; -1 when there is none.
double lastCueEnd(const std::string& vtt) {
  double end = -1;
  // Matches the arrow and the time after it, so start times are passed over. Each match replaces
  // the one before, and the last in the file wins: "--> 00:01:02.500" gives 62.5.
  std::regex cueLine(R"(--> (\d\d):(\d\d):(\d\d)\.(\d\d\d))");
  for (auto it = std::sregex_iterator(vtt.begin(), vtt.end(), cueLine);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    end =
        std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) + std::stoi(m[4]) / 1000.0;
  }
  return end;
}

// The start of every cue in a WebVTT file, in seconds.
std::vector<double> cueStarts(const std::string& vtt) {
  std::vector<double> starts;
  std::regex cueLine(R"((\d\d):(\d\d):(\d\d)\.(\d\d\d) -->)");
  for (auto it = std::sregex_iterator(vtt.begin(), vtt.end(), cueLine);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    starts.push_back(std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) +
                     std::stoi(m[4]) / 1000.0);
  }
  return starts;
}

struct Silence {
  double start = 0, end = 0;  // seconds
};

// The stretches of at least `shortest` seconds that are 35 dB or more below
// the loudest 10 ms of the file, as sox decodes it (mono, 22050 Hz).
std::vector<Silence> silences(const std::filesystem::path& file, double shortest) {
  RunResult r = Run({.args = {file.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-c",
                              "1", "-r", "22050", "-"},
                     .program = "/usr/bin/sox"});
  EXPECT_EQ(r.status, 0) << r.err;
  constexpr size_t kWindow = 221;  // 10 ms
  std::vector<double> power;
  for (size_t at = 0; at + 2 * kWindow <= r.out.size(); at += 2 * kWindow) {
    double sum = 0;
    for (size_t i = 0; i < kWindow; ++i) {
      auto lo = static_cast<unsigned char>(r.out[at + 2 * i]);
      auto hi = static_cast<unsigned char>(r.out[at + 2 * i + 1]);
      auto sample = static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
      sum += static_cast<double>(sample) * sample;
    }
    power.push_back(sum / kWindow);
  }
  double loudest = power.empty() ? 0 : *std::max_element(power.begin(), power.end());
  std::vector<Silence> found;
  size_t run = 0;
  for (size_t i = 0; i <= power.size(); ++i) {
    if (i < power.size() && power[i] * 3162 < loudest) {  // 10^3.5
      ++run;
      continue;
    }
    auto seconds = [](size_t windows) { return static_cast<double>(windows) * 0.01; };
    if (seconds(run) >= shortest) found.push_back({seconds(i - run), seconds(i)});
    run = 0;
  }
  return found;
}

// The article below, as `file` and its cues `vtt` (sox's times `late`
// seconds after the cues'): one cue a sentence (none is longer than 24
// characters). Cues 2, 4 and 6 open the paragraphs: the first after twice a
// paragraph's pause (0.7 s), as it follows the heading, the others after
// one; each starts where the silence before it ends. No other silence is as
// long: sentences keep their own.
void checkPauses(const std::filesystem::path& file, const std::string& vtt, double late) {
  std::vector<Silence> pauses = silences(file, 0.5);
  std::vector<double> starts = cueStarts(vtt);
  ASSERT_EQ(starts.size(), 6u) << vtt;
  struct Opening {
    size_t cue;
    double pause;
  } openings[] = {{1, 1.4}, {3, 0.7}, {5, 0.7}};
  for (const Opening& o : openings) {
    SCOPED_TRACE("cue " + std::to_string(o.cue + 1));
    auto before = std::find_if(pauses.begin(), pauses.end(), [&](const Silence& p) {
      return std::abs(p.end - late - starts[o.cue]) < 0.1;
    });
    ASSERT_NE(before, pauses.end()) << vtt;
    EXPECT_GE(before->end - before->start, o.pause - 0.1) << vtt;
  }
  EXPECT_EQ(pauses.size(), 3u) << vtt;
}

TEST_F(ZelAgainstDevServer, ArticleGetsItsPausesAndCuesOnTheSpokenWords) {
  // A heading and two paragraphs, wrapped as an editor wraps them, then a
  // third in a piece of its own: the heading's pause and the last paragraph's
  // fall at joins of pieces, the first paragraph's inside one.
  WriteFile(dir_.Path() / "article.txt",
            "第一章 春天\n\n"
            "春天来了，公园里的花都开了。孩子们在草地上\n奔跑，老人们在树下下棋。\n\n"
            "下午下了一场小雨。雨停以后，空气变得清新，\n天边出现了一道彩虹！\n\n"
            "晚上，我们一起吃饭，聊了很多有趣的事情。");
  RunResult joined = zel({"tts", "-f", "article.txt", "--max-chars", "60", "-o", "article.mp3",
                          "--subs", "article.vtt", "--subs", "article.srt"});
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_NE(joined.err.find("saved 6 cues to article.vtt\nsaved 6 cues to article.srt\n"),
            std::string::npos)
      << joined.err;
  SoxStat whole = soxStat(dir_.Path() / "article.mp3");
  ASSERT_GT(whole.length, 3) << "sox cannot decode article.mp3";
  EXPECT_GT(whole.rms, 0.01) << "silence";

  std::string vtt = ReadFile(dir_.Path() / "article.vtt").value_or("");
  // sox plays the leading Info frame, which players skip, as 26 ms of
  // silence: its times are a frame later than a player's.
  constexpr double kFrame = 576 / 22050.0;
  checkPauses(dir_.Path() / "article.mp3", vtt, kFrame);
  EXPECT_NEAR(lastCueEnd(vtt), whole.length, 0.0015);
  // The same times in both formats.
  std::string srt = ReadFile(dir_.Path() / "article.srt").value_or("");
  std::string srtAsVtt = std::regex_replace(srt, std::regex(R"((\d\d),(\d\d\d))"), "$1.$2");
  std::regex cueNumber(R"((^|\n)\d+\n)");
  EXPECT_EQ("WEBVTT\n\n" + std::regex_replace(srtAsVtt, cueNumber, "$1"), vtt);

  // Streamed, the frames come without the Info frame, with the same pauses.
  RunResult streamed = RunZel({.args = {"--api", server_.URL(), "tts", "-f", "article.txt",
                                        "--max-chars", "60", "-o", "-", "--subs", "streamed.vtt"},
                               .env = env_,
                               .cwd = dir_.Path().string()});
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  WriteFile(dir_.Path() / "streamed.mp3", streamed.out);
  std::string streamedVtt = ReadFile(dir_.Path() / "streamed.vtt").value_or("");
  checkPauses(dir_.Path() / "streamed.mp3", streamedVtt, 0);
  EXPECT_NEAR(lastCueEnd(streamedVtt), soxStat(dir_.Path() / "streamed.mp3").length + kFrame,
              0.0015);
}

TEST_F(ZelAgainstDevServer, VoicesAndBalance) {
  RunResult voices = zel({"voices"});
  ASSERT_EQ(voices.status, 0) << voices.err;
  EXPECT_TRUE(voices.out.starts_with("★ cmn-female (普通话女声)\n★ cmn-male (普通话男声)\n"))
      << voices.out;
  EXPECT_NE(voices.err.find("共 5 个音色"), std::string::npos) << voices.err;

  RunResult tts = zel({"tts", "你好", "--voice", "cmn-whisper"});
  ASSERT_EQ(tts.status, 0) << tts.err;
  RunResult balance = zel({"balance"});
  ASSERT_EQ(balance.status, 0) << balance.err;
  EXPECT_EQ(balance.out, "余额：99998 字符\n账户：DEV-0001 · 应用：本地开发\n");

  RunResult unknown = zel({"tts", "你好", "--voice", "zh-nobody"});
  EXPECT_EQ(unknown.status, 1);
  // The whole of standard error is compared. The spaces between the two carriage returns wipe the
  // progress text, so on a terminal the error stands alone on its line.
  EXPECT_EQ(unknown.err,
            "合成中…\r           \rzel: unknown_voice (HTTP 400): 没有这个音色：zh-nobody\n");
}

// zel login with a fake xdg-open that hands the link to a headless Chromium.
class BrowserSignIn : public ZelAgainstDevServer {
 protected:
  void SetUp() override {
    ZelAgainstDevServer::SetUp();
    // The base class has just put a key in the environment. It is removed so that later commands
    // can only work with the key that login stores.
    env_.erase("ZEL_API_KEY");
    // The folder with the fake xdg-open comes first in PATH, so it is found before a real one.
    env_["PATH"] = std::string(ZEL_TEST_FAKE_BIN) + ":" + env_["PATH"];
    env_["ZEL_TEST_URL_FILE"] = (dir_.Path() / "opened-url").string();
  }

  // Runs zel login in the background, waits for the link it opens, and lets
  // `act` work the page in the browser; returns zel's result.
  RunResult login(const std::function<void(Browser&, const std::string& url)>& act) {
    RunResult result;
    // zel login blocks until someone answers on the page, so it runs beside the browser. result
    // belongs to this thread until the join below. The limit of 120 seconds is longer than the 90
    // second device lifetime, so a sign-in left unanswered can expire by itself first.
    std::thread zelLogin([&] {
      result = RunZel({.args = {"--api", server_.URL(), "login"},
                       .env = env_,
                       .killAfter = std::chrono::seconds(120)});
    });
    std::string url;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (url.empty() && std::chrono::steady_clock::now() < deadline) {
      // A missing file and an empty one both count as no link yet, and the loop tries again after
      // 50 ms.
      url = ReadFile(dir_.Path() / "opened-url").value_or("");
      if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    {
      // The inner block closes the browser before the wait for zel. Problems are recorded with
      // ADD_FAILURE, which does not leave the function: returning early would destroy a thread
      // that has not been joined, and that ends the whole test program.
      Browser browser(dir_.Path() / "browser");
      if (url.empty()) {
        ADD_FAILURE() << "zel opened no link";
      } else if (!browser.Ready()) {
        ADD_FAILURE() << browser.Error();
      } else {
        // The link in the file ends with a newline, which is cut off.
        act(browser, url.substr(0, url.size() - 1));
      }
    }
    zelLogin.join();
    return result;
  }
};

TEST_F(BrowserSignIn, ApproveStoresAWorkingKey) {
  std::string pageCode;
  RunResult r = login([&](Browser& browser, const std::string& url) {
    ASSERT_TRUE(url.starts_with(server_.URL() + "/device?code=")) << url;
    ASSERT_TRUE(browser.Open(url)) << browser.Error();
    pageCode = browser.Text("#user-code").value_or("");
    // The page must show the same code that the link carries; "code=" is 5 characters long.
    EXPECT_EQ(pageCode, url.substr(url.find("code=") + 5));
    EXPECT_TRUE(browser.Screenshot(ZEL_TEST_SCREENSHOT_DIR "/sign_in.png"));
    ASSERT_TRUE(browser.Click("#approve")) << browser.Error();
    EXPECT_EQ(browser.Text("#title").value_or(""), "已批准");
  });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A failed ASSERT in the callback leaves just the callback, and login then carries on. This
  // check stops the test when the page was never read.
  ASSERT_FALSE(pageCode.empty());
  EXPECT_NE(r.out.find("验证码（应该跟浏览器里看到的一致）：\n  " + pageCode + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("✓ 已登录，API key 保存到 "), std::string::npos) << r.out;
  auto config = ReadFile(dir_.Path() / ".zel" / "config.toml");
  ASSERT_TRUE(config);
  EXPECT_TRUE(std::regex_search(*config, std::regex("api_key = \"zel_dev_[0-9a-f]{64}\"")))
      << *config;

  RunResult balance = zel({"balance"});  // with the stored key: no ZEL_API_KEY here
  EXPECT_EQ(balance.status, 0) << balance.err;
  // Signing in costs nothing, so the new key still has its full starting balance.
  EXPECT_NE(balance.out.find("余额：100000 字符"), std::string::npos) << balance.out;
}

TEST_F(BrowserSignIn, DenyEndsLoginWithTheServicesError) {
  RunResult r = login([](Browser& browser, const std::string& url) {
    ASSERT_TRUE(browser.Open(url)) << browser.Error();
    // Waits for evidence that the sign-in page with its code is there before the refusal is
    // clicked.
    ASSERT_TRUE(browser.Text("#user-code"));
    ASSERT_TRUE(browser.Click("#deny")) << browser.Error();
    EXPECT_EQ(browser.Text("#title").value_or(""), "已拒绝");
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "zel: 授权失败：access_denied (HTTP 403): 用户在浏览器中拒绝了授权\n");
  // A refused sign-in must leave no configuration behind, not even one without a key.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / ".zel" / "config.toml"));
}

}  // namespace
}  // namespace zel::test
