// zel tts through the real binary against a fake service and a fake download
// host: speed checks, key choice, the request sent, the three outputs and the
// download to a file, byte for byte.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/build_config.hpp"
#include "e2e/support/run.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zel::test::FakeService;
using zel::test::ReadFile;
using zel::test::Received;
using zel::test::Reply;
using zel::test::RunResult;
using zel::test::RunZel;
using zel::test::TempDir;
using zel::test::WriteFile;

// The blanks overwrite the progress text and the second carriage return brings the cursor back to
// the first column, so whatever follows starts on a clean line. A captured stream erases nothing:
// every byte stays in `r.err`, which is why expected error texts put this string in front once the
// synthesis has begun, and leave it out for failures that come earlier.
const std::string kNote = "合成中…\r           \r";
const std::string kNotSignedIn = "zel: 未登录。运行 `zel login`，或设置环境变量 ZEL_API_KEY\n";
const std::string kBadSpeed = "zel: --speed 必须在 0.5-2.0 之间\n";

std::string ttsReply(const std::string& url) {
  return R"({"url":")" + url +
         R"(","request_id":"r-1","voice_id":"v1","speed":1,"units":2,)"
         R"("remaining":98,"duration_ms":850})";
}

// Bytes no text layer would pass through unharmed.
std::string mp3Bytes(size_t n) {
  std::string bytes(n, '\0');
  // Multiplying by an odd number gives 256 different values over any 256 steps, and `i / 251`
  // shifts the pattern a little every 251 bytes. Without the shift the data would repeat every 256
  // bytes, and a lost or doubled block of that size could pass unseen. Here byte 0 is 0 and byte
  // 256 is 1. The whole pattern repeats only after 251 * 256 = 64256 bytes, so two neighbouring 64
  // KiB chunks differ as well.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

// The 64-bit FNV-1a hash: each byte is XORed in first and the product then wraps modulo 2^64,
// which is well defined for an unsigned type. It lets a test compare megabytes and print two
// numbers on a mismatch instead of the whole content.
uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  // The loop variable must be unsigned: where `char` is signed, a byte above 0x7f would be
  // sign-extended and change the upper bits of the hash as well.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A TCP port on 127.0.0.1 that is bound but not listening, so connecting to it
// is refused; it stays so while the object lives.
class RefusingPort {
 public:
  // The zeroed address leaves the port at 0, which asks the system for any free one; `getsockname`
  // then tells which it chose. Nothing calls `listen`, so a connection attempt is refused at once
  // rather than left waiting, and the bound socket keeps other programs from taking the number
  // meanwhile.
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The order matters: `getsockname` can report a port only after `bind` has succeeded, and `||`
    // stops at the first failure. A failure is recorded with ADD_FAILURE because the fatal
    // assertions return from the function, which a constructor does not allow.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "cannot reserve a port";
    // The system reports the port in network byte order; it is kept in host order so that it can
    // be printed straight into a URL.
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  // The object owns the descriptor. A copy would close the same number a second time, and by then
  // it could belong to another socket.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Each test gets its own HOME (also the working folder), a fake service for
// the synthesis and a second one standing in for the host the MP3s live on.
class TTSTest : public testing::Test {
 protected:
  fs::path configFile() const { return home_.Path() / ".zel" / "config.toml"; }
  void storeKey(const std::string& key) { WriteFile(configFile(), "api_key = \"" + key + "\"\n"); }

  // An absent key and an empty one are different inputs: `nullopt` leaves ZEL_API_KEY out of the
  // environment, while "" sets it to nothing. HOME points into the test's own folder, so the
  // configuration read is the one the test wrote, or none.
  std::map<std::string, std::string> env(std::optional<std::string> apiKey = "sk-env") const {
    auto e = zel::test::BaseEnv();
    e["HOME"] = home_.Path().string();
    if (apiKey) e["ZEL_API_KEY"] = *apiKey;
    return e;
  }

  // Puts the global flag and the subcommand in front of the test's own words, so `{"x", "-o",
  // "a.mp3"}` becomes `--api <url> tts x -o a.mp3`. The working folder is `home_`, so relative
  // output names land there. Tests that need a service of their own for each case call RunZel
  // directly instead.
  RunResult tts(std::vector<std::string> args, std::optional<std::string> apiKey = "sk-env") {
    args.insert(args.begin(), {"--api", service_.URL(), "tts"});
    return RunZel({.args = args, .env = env(apiKey), .cwd = home_.Path().string()});
  }

  // Scripts one synthesis whose reply points at `path` on the download host.
  std::string scriptTTS(const std::string& path) {
    // Only the synthesis reply is set up here. The path on `cdn_` has to be scripted by the test
    // itself, since what the download host answers is what most of these tests vary.
    std::string url = cdn_.URL() + path;
    service_.On("POST", "/api/v1/tts", {Reply{200, ttsReply(url)}});
    return url;
  }

  TempDir home_{"zel-tts"};
  FakeService service_;
  FakeService cdn_;
};

// The range check has to come before the key lookup and before any network use: without a key the
// error is still about the speed, and the service sees no request. NaN belongs in the list because
// every ordered comparison with it is false, so a check written as "below 0.5 or above 2.0" would
// let it through.
TEST_F(TTSTest, SpeedOutsideRangeIsRefusedBeforeAnythingElse) {
  for (std::string value : {"0.49", "2.01", "0", "-1", "NaN", "nan", "Inf", "-Infinity"}) {
    // Without any key: the speed must be judged before the key is looked up.
    for (const std::optional<std::string>& key :
         std::initializer_list<std::optional<std::string>>{std::nullopt, "sk-env"}) {
      SCOPED_TRACE("--speed " + value + (key ? " with key" : " without key"));
      RunResult r = tts({"你好", "--speed=" + value}, key);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kBadSpeed);
      EXPECT_EQ(r.status, 1);
    }
  }
  // The separate-word form reaches the same check.
  RunResult r = tts({"你好", "--speed", "-1"}, std::nullopt);
  EXPECT_EQ(r.err, kBadSpeed);
  EXPECT_EQ(r.status, 1);
  // One service is shared by all the runs above, so this single check covers each of them.
  EXPECT_TRUE(service_.Requests().empty());
}

// 1e400 is beyond the largest double, about 1.8e308, so the conversion itself fails and the range
// check is not reached. "Inf" in the test above is different: it converts, and is then refused
// with the range message.
TEST_F(TTSTest, SpeedTooLargeForADoubleIsRefusedByTheFlagParser) {
  RunResult r = tts({"你好", "--speed", "1e400"});
  EXPECT_EQ(r.out, "");
  // Only the start and the end of the message are fixed; the words between them are left open.
  EXPECT_TRUE(r.err.starts_with("zel: invalid argument \"1e400\" for \"--speed\" flag: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("value out of range\n")) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(service_.Requests().empty());
}

// Compares the body as a string, so member order, number format and escaping are all part of what
// is held fixed.
TEST_F(TTSTest, RequestCarriesTextVoiceAndSpeedExactly) {
  struct Case {
    std::vector<std::string> args;
    std::string wantBody;
  };
  const Case cases[] = {
      {{"你好"}, R"({"text":"你好","speed":1})"},
      {{"你好", "--voice", "云楚灵"}, R"({"text":"你好","voice_id":"云楚灵","speed":1})"},
      {{"你好", "--speed", "1.25"}, R"({"text":"你好","speed":1.25})"},
      {{"你好", "--speed", "0.5"}, R"({"text":"你好","speed":0.5})"},
      {{"你好", "--speed=2"}, R"({"text":"你好","speed":2})"},
      {{"你好", "--speed", "0x1.4p+0"}, R"({"text":"你好","speed":1.25})"},
      {{"你好", "--voice", "v2", "--speed", "1.5"},
       R"({"text":"你好","voice_id":"v2","speed":1.5})"},
      {{"你好", "--voice", ""}, R"({"text":"你好","speed":1})"},
      {{""}, R"({"text":"","speed":1})"},
      {{"  a&<b> \"q\"\n"}, R"({"text":"  a\u0026\u003cb\u003e \"q\"\n","speed":1})"},
      {{"--", "-x"}, R"({"text":"-x","speed":1})"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    // A fresh service for each case keeps the request list to this one run, so the count of one
    // below is exact.
    FakeService service;
    service.On("POST", "/api/v1/tts", {Reply{200, R"({"url":"https://cdn.example/x.mp3"})"}});
    std::vector<std::string> args = {"--api", service.URL(), "tts"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunZel({.args = args, .env = env("sk-live-123"), .cwd = home_.Path().string()});
    EXPECT_EQ(r.out, "https://cdn.example/x.mp3\n");
    EXPECT_EQ(r.err, kNote);
    EXPECT_EQ(r.status, 0);
    std::vector<Received> got = service.Requests();
    // This has to be an ASSERT: with an empty list, `got[0]` on the next line would read outside
    // the vector.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/api/v1/tts");
    EXPECT_EQ(got[0].Header("Authorization"), "Bearer sk-live-123");
    EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(got[0].Header("User-Agent"), std::string("zel/") + zel::kVersion);
    EXPECT_EQ(got[0].body, c.wantBody);
  }
}

TEST_F(TTSTest, KeyFromEnvironmentWinsOverTheFile) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // config.toml content; nullopt: no file
    std::optional<std::string> env;   // ZEL_API_KEY; nullopt: unset
    std::string wantBearer;
  };
  // The broken and mistyped files show that a key in the environment is enough whatever the file
  // holds. An empty variable falls back to the file, and the name of the key in the file is
  // matched without regard to case.
  const Case cases[] = {
      {"env over stored key", "api_key = \"sk-file\"\n", "sk-env", "Bearer sk-env"},
      {"env with a broken file", "api_key = = nonsense\n[[[\n", "sk-env", "Bearer sk-env"},
      {"env with a mistyped key", "api_key = 5\n", "sk-env", "Bearer sk-env"},
      {"env with no file", std::nullopt, "sk-env", "Bearer sk-env"},
      {"stored key", "api_key = \"sk-file\"\n", std::nullopt, "Bearer sk-file"},
      {"empty env means unset", "api_key = \"sk-file\"\n", "", "Bearer sk-file"},
      {"key in capitals", "API_KEY = 'sk-caps'\n", std::nullopt, "Bearer sk-caps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home folder, so the file of the previous case has to go first; otherwise
    // the "no file" case would still find one.
    fs::remove_all(home_.Path() / ".zel");
    if (c.file) WriteFile(configFile(), *c.file);
    FakeService service;
    service.On("POST", "/api/v1/tts", {Reply{200, R"({"url":"u"})"}});
    RunResult r = RunZel({.args = {"--api", service.URL(), "tts", "你好"},
                          .env = env(c.env),
                          .cwd = home_.Path().string()});
    EXPECT_EQ(r.out, "u\n");
    EXPECT_EQ(r.err, kNote);
    EXPECT_EQ(r.status, 0);
    std::vector<Received> got = service.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Header("Authorization"), c.wantBearer);
  }
}

TEST_F(TTSTest, MissingOrUnreadableKeyStopsBeforeAnyRequest) {
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::string wantErrPrefix;
    bool exact;
  };
  // Only a top-level `api_key` counts, so the one inside table `[t]` leaves the user not signed
  // in. A syntax error spoils the whole file, even though the line before it holds a usable key.
  // An empty key is treated like a missing one, but a value of the wrong type is an error in the
  // configuration.
  const Case cases[] = {
      {"no file, no folder", std::nullopt, kNotSignedIn, true},
      {"empty file", "", kNotSignedIn, true},
      {"empty key", "api_key = \"\"\n", kNotSignedIn, true},
      {"only other keys", "# zel\nother = \"x\"\n[t]\napi_key = \"inner\"\n", kNotSignedIn, true},
      {"syntax error", "api_key = \"sk\"\n= broken\n", "zel: 解析配置失败：", false},
      {"key not a string", "api_key = true\n", "zel: 解析配置失败：", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.Path() / ".zel");
    if (c.file) WriteFile(configFile(), *c.file);
    RunResult r = tts({"你好"}, std::nullopt);
    EXPECT_EQ(r.out, "");
    if (c.exact) {
      EXPECT_EQ(r.err, c.wantErrPrefix);
    } else {
      // The parser's own explanation follows the prefix and is not pinned down. The exact cases
      // need no separate check for the progress note, because their full comparison already rules
      // it out.
      EXPECT_TRUE(r.err.starts_with(c.wantErrPrefix)) << r.err;
      EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
      EXPECT_EQ(r.err.find(kNote), std::string::npos) << "progress shown before the key was found";
    }
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(TTSTest, PlainOutputIsTheURLAsReceived) {
  struct Case {
    std::string body;
    std::string wantOut;
  };
  const Case cases[] = {
      {ttsReply("https://cdn.example/a.mp3"), "https://cdn.example/a.mp3\n"},
      {ttsReply("https://cdn.example/a.mp3?x=1\\u0026y=<2>"),
       "https://cdn.example/a.mp3?x=1&y=<2>\n"},
      {R"({"url":"https://cdn.example/b.mp3?s=a&t=b"})", "https://cdn.example/b.mp3?s=a&t=b\n"},
      {R"({"url":"https://cdn.example/语音.mp3"})", "https://cdn.example/语音.mp3\n"},
      // Control characters are shown, never obeyed by the terminal.
      {R"({"url":"https://cdn.example/\u001b]0;x\u0007\u009b31m.mp3"})",
       "https://cdn.example/\\x1b]0;x\\x07\\u009b31m.mp3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FakeService service;
    service.On("POST", "/api/v1/tts", {Reply{200, c.body}});
    RunResult r = RunZel({.args = {"--api", service.URL(), "tts", "你好"},
                          .env = env(),
                          .cwd = home_.Path().string()});
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err, kNote);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(TTSTest, JsonPrintsTheDecodedReplyIndented) {
  struct Case {
    std::string name;
    std::string body;
    std::string wantOut;
  };
  // The output is built from the decoded fields, not copied from the reply: the members come in a
  // fixed order and unknown ones are gone. Absent strings become "" and absent numbers 0, so a
  // missing speed shows as 0 and not as the default 1. `remaining` keeps the difference between
  // null or absent, both shown as null, and a real 0. `billing_warning` appears only when it has
  // text.
  const Case cases[] = {
      {"full reply, speed 1.0 shown as 1, & escaped",
       R"({"url":"https://cdn.example/a.mp3?x=1&y=2","request_id":"r-1","voice_id":"v1",)"
       R"("speed":1.0,"units":2,"remaining":98,"duration_ms":850,"billing_warning":"余额不足"})",
       "{\n"
       "  \"url\": \"https://cdn.example/a.mp3?x=1\\u0026y=2\",\n"
       "  \"request_id\": \"r-1\",\n"
       "  \"voice_id\": \"v1\",\n"
       "  \"speed\": 1,\n"
       "  \"units\": 2,\n"
       "  \"remaining\": 98,\n"
       "  \"duration_ms\": 850,\n"
       "  \"billing_warning\": \"余额不足\"\n"
       "}\n"},
      {"remaining null, empty warning left out, unknown members dropped, other order",
       R"({"extra":{"a":1},"duration_ms":0,"remaining":null,"billing_warning":"",)"
       R"("speed":1.25,"url":"u","units":0})",
       "{\n"
       "  \"url\": \"u\",\n"
       "  \"request_id\": \"\",\n"
       "  \"voice_id\": \"\",\n"
       "  \"speed\": 1.25,\n"
       "  \"units\": 0,\n"
       "  \"remaining\": null,\n"
       "  \"duration_ms\": 0\n"
       "}\n"},
      {"remaining absent", R"({"url":"u","speed":0.5})",
       "{\n"
       "  \"url\": \"u\",\n"
       "  \"request_id\": \"\",\n"
       "  \"voice_id\": \"\",\n"
       "  \"speed\": 0.5,\n"
       "  \"units\": 0,\n"
       "  \"remaining\": null,\n"
       "  \"duration_ms\": 0\n"
       "}\n"},
      {"remaining 0 kept", R"({"url":"u","remaining":0,"units":-3})",
       "{\n"
       "  \"url\": \"u\",\n"
       "  \"request_id\": \"\",\n"
       "  \"voice_id\": \"\",\n"
       "  \"speed\": 0,\n"
       "  \"units\": -3,\n"
       "  \"remaining\": 0,\n"
       "  \"duration_ms\": 0\n"
       "}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    service.On("POST", "/api/v1/tts", {Reply{200, c.body}});
    RunResult r = RunZel({.args = {"--api", service.URL(), "tts", "你好", "--json"},
                          .env = env(),
                          .cwd = home_.Path().string()});
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err, kNote);
    EXPECT_EQ(r.status, 0);
  }
}

// With both options the JSON goes to standard output and the "saved" line to standard error, so a
// program reading the JSON meets nothing else in it.
TEST_F(TTSTest, JsonWithOutDownloadsTheFileAndPrintsTheJSON) {
  std::string url = cdn_.URL() + "/a.mp3";
  service_.On("POST", "/api/v1/tts", {Reply{200, R"({"url":")" + url + R"(","units":1})"}});
  cdn_.On("GET", "/a.mp3", {Reply{200, "ID3mp3", "audio/mpeg"}});
  RunResult r = tts({"你好", "--json", "-o", "a.mp3"});
  EXPECT_EQ(r.out,
            "{\n"
            "  \"url\": \"" +
                url +
                "\",\n"
                "  \"request_id\": \"\",\n"
                "  \"voice_id\": \"\",\n"
                "  \"speed\": 0,\n"
                "  \"units\": 1,\n"
                "  \"remaining\": null,\n"
                "  \"duration_ms\": 0\n"
                "}\n");
  EXPECT_EQ(r.err, kNote + "saved 6 bytes to a.mp3\n");
  EXPECT_EQ(r.status, 0);
  // ReadFile gives an optional, so a missing file compares unequal and fails the check without an
  // exception.
  EXPECT_EQ(ReadFile(home_.Path() / "a.mp3"), "ID3mp3");
}

TEST_F(TTSTest, ServiceFailureIsPrintedAfterTheErasedNote) {
  struct Case {
    std::string name;
    Reply reply;
    std::string wantErr;  // after the note
  };
  // Only status 200 counts as success: a 201 with a valid record is still an error. When the body
  // offers no error code, one is made from the status, such as http_502. An empty body under
  // status 200 passes the status check and fails in the JSON decoder instead, hence the different
  // wording.
  const Case cases[] = {
      {"error and message",
       {400, R"({"error":"text_too_long","message":"文本过长"})"},
       "zel: text_too_long (HTTP 400): 文本过长\n"},
      {"error only",
       {402, R"({"error":"insufficient_balance","detail":{"need":3}})"},
       "zel: insufficient_balance (HTTP 402)\n"},
      {"empty 401", {401, ""}, "zel: http_401 (HTTP 401)\n"},
      {"html 502", {502, "<html>bad gateway</html>", "text/html"}, "zel: http_502 (HTTP 502)\n"},
      {"201 with a valid record", {201, R"({"url":"u"})"}, "zel: http_201 (HTTP 201)\n"},
      {"200 empty body", {200, ""}, "zel: unexpected end of JSON input\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service;
    service.On("POST", "/api/v1/tts", {c.reply});
    RunResult r = RunZel({.args = {"--api", service.URL(), "tts", "你好", "-o", "x.mp3"},
                          .env = env(),
                          .cwd = home_.Path().string()});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kNote + c.wantErr);
    EXPECT_EQ(r.status, 1);
    // The run asks for a file with `-o` just for this check: a failed synthesis must not leave
    // even an empty one.
    EXPECT_FALSE(fs::exists(home_.Path() / "x.mp3"));
  }
}

// The URL in this reply is fine and comes first, but `units` has a fraction where a whole number
// is expected. The reply is refused as a whole, so nothing may be printed before decoding has
// finished.
TEST_F(TTSTest, MistypedMemberFailsWithoutPrintingTheURL) {
  service_.On("POST", "/api/v1/tts",
              {Reply{200, R"({"url":"https://cdn.example/a.mp3","units":1.5})"}});
  RunResult r = tts({"你好"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(kNote + "zel: json: cannot unmarshal number 1.5")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST_F(TTSTest, ServiceUnreachableNamesTheRequest) {
  RefusingPort port;
  std::string api = "http://127.0.0.1:" + std::to_string(port.Port());
  RunResult r =
      RunZel({.args = {"--api", api, "tts", "你好"}, .env = env(), .cwd = home_.Path().string()});
  EXPECT_EQ(r.out, "");
  // The message names the method and the full address. The reason after the colon comes from below
  // and is left open.
  EXPECT_TRUE(r.err.starts_with(kNote + "zel: Post \"" + api + "/api/v1/tts\": ")) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST_F(TTSTest, DownloadWritesTheExactBytes) {
  const std::string bytes = mp3Bytes(5000);
  for (std::string flag : {"-o", "--out", "--out="}) {
    SCOPED_TRACE(flag);
    FakeService service;
    FakeService cdn;
    std::string url = cdn.URL() + "/audio/a.mp3";
    service.On("POST", "/api/v1/tts", {Reply{200, ttsReply(url)}});
    cdn.On("GET", "/audio/a.mp3", {Reply{200, bytes, "audio/mpeg"}});
    std::vector<std::string> args = {"--api", service.URL(), "tts", "你好"};
    // The trailing `=` marks the joined form, where flag and path are one word; the other two
    // forms pass the path as the next word.
    if (flag.ends_with("=")) {
      args.push_back(flag + "out/a.mp3");
    } else {
      args.insert(args.end(), {flag, "out/a.mp3"});
    }
    // Each pass starts with an empty folder, so the file read below cannot be left over from the
    // flag tried before. The folder has to be created here, because zel does not create missing
    // folders for its output.
    fs::remove_all(home_.Path() / "out");
    fs::create_directories(home_.Path() / "out");
    RunResult r = RunZel({.args = args, .env = env("sk-secret"), .cwd = home_.Path().string()});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kNote + "saved 5000 bytes to out/a.mp3\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(home_.Path() / "out" / "a.mp3").value_or(""), bytes);

    std::vector<Received> got = cdn.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "GET");
    // The key belongs to the service alone. The download host is a different server and must not
    // see it, though it does get the same User-Agent.
    EXPECT_FALSE(got[0].Has("Authorization")) << got[0].Header("Authorization");
    EXPECT_EQ(got[0].Header("User-Agent"), std::string("zel/") + zel::kVersion);
    EXPECT_EQ(service.Requests().at(0).Header("Authorization"), "Bearer sk-secret");
  }
}

TEST_F(TTSTest, DownloadStatusOtherThan200LeavesTheFileAlone) {
  // 204 and 206 are in the success range, but neither brings the complete file, so they are
  // refused like the errors. The 301 carries no Location header, so there is nowhere to go and it
  // is reported as a plain status.
  for (int status : {404, 204, 206, 500, 301}) {
    SCOPED_TRACE(status);
    FakeService service;
    FakeService cdn;
    service.On("POST", "/api/v1/tts", {Reply{200, ttsReply(cdn.URL() + "/a.mp3")}});
    // A 204 reply has no body by definition, so none is scripted for it. The others send
    // "partial", which must not reach the file.
    cdn.On("GET", "/a.mp3", {Reply{status, status == 204 ? "" : "partial", "audio/mpeg"}});
    WriteFile(home_.Path() / "keep.mp3", "old content");
    RunResult r = RunZel({.args = {"--api", service.URL(), "tts", "你好", "-o", "keep.mp3"},
                          .env = env(),
                          .cwd = home_.Path().string()});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kNote + "zel: 下载失败：HTTP " + std::to_string(status) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(home_.Path() / "keep.mp3").value_or(""), "old content");
  }
}

TEST_F(TTSTest, DownloadReplacesALongerFile) {
  // The old file is far longer than the new content. Writing over it in place without cutting it
  // would leave 10000 - 8 = 9992 old bytes after the 8 new ones.
  WriteFile(home_.Path() / "a.mp3", std::string(10000, 'x'));
  scriptTTS("/a.mp3");
  cdn_.On("GET", "/a.mp3", {Reply{200, "ID3short", "audio/mpeg"}});
  RunResult r = tts({"你好", "-o", "a.mp3"});
  EXPECT_EQ(r.err, kNote + "saved 8 bytes to a.mp3\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(home_.Path() / "a.mp3").value_or(""), "ID3short");
}

// The chain mixes three redirect codes and both kinds of Location, a bare path and a full URL. A
// bare path has to be resolved against the address that sent it. The final list of paths shows
// that each hop is asked for once and in order, and the loop above it that none carries the key.
TEST_F(TTSTest, DownloadFollowsRedirectsWithoutTheKey) {
  scriptTTS("/r/1");
  cdn_.On("GET", "/r/1", {Reply{302, "", "text/plain", {{"Location", "/r/2"}}}});
  cdn_.On("GET", "/r/2", {Reply{301, "", "text/plain", {{"Location", cdn_.URL() + "/r/3"}}}});
  cdn_.On("GET", "/r/3", {Reply{307, "", "text/plain", {{"Location", "/files/final.mp3"}}}});
  cdn_.On("GET", "/files/final.mp3", {Reply{200, "final-bytes", "audio/mpeg"}});
  RunResult r = tts({"你好", "-o", "final.mp3"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kNote + "saved 11 bytes to final.mp3\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(home_.Path() / "final.mp3").value_or(""), "final-bytes");
  std::vector<std::string> paths;
  for (const Received& got : cdn_.Requests()) {
    paths.push_back(got.path);
    EXPECT_FALSE(got.Has("Authorization")) << got.path;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/1", "/r/2", "/r/3", "/files/final.mp3"}));
}

TEST_F(TTSTest, DownloadGivesUpAtTheTenthRedirect) {
  struct Case {
    int redirects;
    bool wantOK;
  };
  // With 9 redirects, /hop/0 to /hop/8 redirect and /hop/9 delivers the file, which makes 10
  // requests. With 10, /hop/0 to /hop/9 all redirect; zel gives up on the tenth answer and does
  // not ask for /hop/10. Both cases therefore end at the same count of 10.
  for (Case c : {Case{9, true}, Case{10, false}}) {
    SCOPED_TRACE(std::to_string(c.redirects) + " redirects");
    fs::remove(home_.Path() / "hop.mp3");
    FakeService service;
    FakeService cdn;
    service.On("POST", "/api/v1/tts", {Reply{200, ttsReply(cdn.URL() + "/hop/0")}});
    for (int i = 0; i < c.redirects; ++i)
      cdn.On("GET", "/hop/" + std::to_string(i),
             {Reply{302, "", "text/plain", {{"Location", "/hop/" + std::to_string(i + 1)}}}});
    if (c.wantOK)
      cdn.On("GET", "/hop/" + std::to_string(c.redirects), {Reply{200, "end", "audio/mpeg"}});
    RunResult r = RunZel({.args = {"--api", service.URL(), "tts", "你好", "-o", "hop.mp3"},
                          .env = env(),
                          .cwd = home_.Path().string()});
    EXPECT_EQ(r.out, "");
    if (c.wantOK) {
      EXPECT_EQ(r.err, kNote + "saved 3 bytes to hop.mp3\n");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(ReadFile(home_.Path() / "hop.mp3").value_or(""), "end");
    } else {
      // The message goes on with the address of one hop; which one is left open, and only the end
      // of the text is checked again.
      EXPECT_TRUE(r.err.starts_with(kNote + "zel: 下载失败：Get \"" + cdn.URL() + "/hop/"))
          << r.err;
      EXPECT_TRUE(r.err.ends_with("\": stopped after 10 redirects\n")) << r.err;
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(fs::exists(home_.Path() / "hop.mp3"));
    }
    EXPECT_EQ(cdn.Requests().size(), 10u);
  }
}

TEST_F(TTSTest, DashAsOutIsStandardOutput) {
  scriptTTS("/a.mp3");
  // 3 MiB is far more than a pipe holds, so zel has to carry on through many partial writes while
  // the parent reads.
  std::string body = mp3Bytes(3 << 20);
  cdn_.On("GET", "/a.mp3", {Reply{200, body, "audio/mpeg"}});
  RunResult r = tts({"你好", "-o", "-"});
  EXPECT_EQ(r.out.size(), body.size());
  // The two strings are compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print megabytes of
  // binary data on a mismatch. The size check before it gives a readable hint instead.
  EXPECT_TRUE(r.out == body);
  // There is no "saved" line when the audio itself goes to standard output.
  EXPECT_EQ(r.err, kNote);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists(home_.Path() / "-"));
}

TEST_F(TTSTest, DownloadHostRefusingTheConnection) {
  RefusingPort port;
  std::string url = "http://127.0.0.1:" + std::to_string(port.Port()) + "/a.mp3";
  // The synthesis succeeds here and only the download is refused, so the error has the download
  // prefix and names the download URL, not the service's.
  service_.On("POST", "/api/v1/tts", {Reply{200, ttsReply(url)}});
  RunResult r = tts({"你好", "-o", "a.mp3"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(kNote + "zel: 下载失败：Get \"" + url + "\": ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(home_.Path() / "a.mp3"));
}

// The folder's entries, so that a test sees any temporary file left behind.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted to make comparison with a fixed list
  // possible. Hidden files are listed too; the iterator skips only `.` and `..`.
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a file in `dir` other than `target` holds at least `bytes` bytes: a
// download's temporary file, with that much of the new content on disk.
bool tempHolds(const fs::path& dir, const std::string& target, std::uintmax_t bytes) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::error_code sizeError;
    // The target's name is ruled out first, so its old content cannot be taken for download
    // progress, however large it is. Subfolders do not count either.
    if (e.path().filename() != target && e.is_regular_file(sizeError) &&
        e.file_size(sizeError) >= bytes)
      return true;
  }
  return false;
}

// Polls for `holds` with a deadline of ten seconds; false when it never came.
bool await(const std::function<bool()>& holds) {
  // 1000 rounds of 10 ms make up the ten seconds; the time spent inside `holds` comes on top.
  for (int i = 0; i < 1000; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Keeps only the permission bits, without the file type. A missing file gives -1, which equals no
// real mode, so a comparison with it fails.
int modeOf(const fs::path& path) {
  // The word `struct` is needed because the function `stat` has the same name and would otherwise
  // hide the type.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

TEST_F(TTSTest, FailedDownloadLeavesTheTargetAsItWas) {
  const std::string sent = mp3Bytes(3000);
  struct Case {
    std::string name;
    bool existing;
    std::function<void(httplib::Response&)> reply;
  };
  const std::vector<Case> cases = {
      {"body cut short over an old file", true,
       [&](httplib::Response& res) {
         // The reply promises 10000 bytes, but the provider writes 3000 and returns false on its
         // second call, which ends the connection. zel can notice this only by comparing what
         // arrived with the promised length, since the status was a normal 200.
         res.set_content_provider(10000, "audio/mpeg",
                                  [&](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset == 0) sink.write(sent.data(), sent.size());
                                    return offset == 0;  // then drop the connection
                                  });
       }},
      {"body cut short, no old file", false,
       [&](httplib::Response& res) {
         res.set_content_provider(10000, "audio/mpeg",
                                  [&](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset == 0) sink.write(sent.data(), sent.size());
                                    return offset == 0;
                                  });
       }},
      {"status 500 over an old file", true, [](httplib::Response& res) { res.status = 500; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.Path() / "cut.mp3";
    if (c.existing) {
      WriteFile(target, "old content");
      // Sets 0644 explicitly, so the check after the run does not depend on the umask the tests
      // were started with.
      fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
    }
    scriptTTS("/cut.mp3");
    cdn_.Handle("GET", "/cut.mp3",
                [&](const httplib::Request&, httplib::Response& res) { c.reply(res); });
    RunResult r = tts({"你好", "-o", target.string()});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(kNote + "zel: 下载失败：")) << r.err;
    EXPECT_EQ(r.status, 1);
    if (c.existing) {
      EXPECT_EQ(ReadFile(target).value_or(""), "old content");
      EXPECT_EQ(modeOf(target), 0644);
      // A list with just the target shows that the unfinished temporary file was removed; the case
      // without an old file expects an empty folder. `dir` is separate from the home folder, so
      // nothing else can appear in it.
      EXPECT_EQ(entries(dir.Path()), std::vector<std::string>{"cut.mp3"});
    } else {
      EXPECT_TRUE(entries(dir.Path()).empty());
    }
  }
}

TEST_F(TTSTest, InterruptedDownloadLeavesTheTargetAsItWas) {
  // More than zel holds in memory (a mebibyte), so that part of the new
  // content is on disk, in the temporary file, when the signal comes.
  const std::string part = mp3Bytes((1 << 20) + 4000);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    // Shared with the server's threads, which may outlive this pass of the loop.
    auto release = std::make_shared<std::atomic<bool>>(false);
    scriptTTS("/slow.mp3");
    cdn_.Handle("GET", "/slow.mp3", [=](const httplib::Request&, httplib::Response& res) {
      // The promised length is 100000 bytes more than `part`, so the download cannot complete:
      // after the first block the provider waits for `release`, and zel is still in the middle of
      // the transfer when the signal arrives.
      res.set_content_provider(part.size() + 100000, "audio/mpeg",
                               [=](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The lambdas capture by value, so each has its own copy of
                                 // `part` and a share in `release`. References to this test's
                                 // locals could dangle in a server thread that is still running.
                                 if (offset == 0) return sink.write(part.data(), part.size());
                                 while (!*release) std::this_thread::sleep_for(10ms);
                                 return false;
                               });
    });
    TempDir dir;
    const fs::path target = dir.Path() / "slow.mp3";
    WriteFile(target, "old content");
    RunResult r = RunZel({.args = {"--api", service_.URL(), "tts", "你好", "-o", target.string()},
                          .env = env(),
                          .cwd = home_.Path().string(),
                          .killAfter = std::chrono::seconds(20),
                          .signalWhen = [&] { return tempHolds(dir.Path(), "slow.mp3", 1 << 20); },
                          .signal = sig});
    *release = true;
    // The status follows the shell's convention: 130 for SIGINT (2) and 143 for SIGTERM (15).
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(ReadFile(target).value_or(""), "old content");
    EXPECT_EQ(entries(dir.Path()), std::vector<std::string>{"slow.mp3"});
  }
}

TEST_F(TTSTest, NewTargetGetsTheUsualModeAndAnOldOneKeepsItsOwn) {
  scriptTTS("/a.mp3");
  cdn_.On("GET", "/a.mp3", {Reply{200, "new", "audio/mpeg"}});
  // The child inherits the umask, so a new file should get 0666 & ~027 = 0640. A temporary file
  // made with the private mode 0600 and simply renamed would fail here. The umask belongs to the
  // whole test process, so it is put back right after the run.
  mode_t saved = ::umask(027);
  RunResult fresh = tts({"你好", "-o", "fresh.mp3"});
  ::umask(saved);
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(modeOf(home_.Path() / "fresh.mp3"), 0640);

  WriteFile(home_.Path() / "old.mp3", "old");
  // 0600 is narrower than what a new file usually gets, so the check at the end shows that the
  // mode was carried over from the old file to its replacement.
  fs::permissions(home_.Path() / "old.mp3", fs::perms::owner_read | fs::perms::owner_write);
  scriptTTS("/b.mp3");
  cdn_.On("GET", "/b.mp3", {Reply{200, "new", "audio/mpeg"}});
  RunResult old = tts({"你好", "-o", "old.mp3"});
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(ReadFile(home_.Path() / "old.mp3"), "new");
  EXPECT_EQ(modeOf(home_.Path() / "old.mp3"), 0600);
}

TEST_F(TTSTest, ConcurrentDownloadsToOnePathEachFinishWhole) {
  // The first download stops half-way until the second one has finished,
  // then sends the rest: written in place, the two would be mixed. Its first
  // half is more than zel holds in memory (a mebibyte), so it is on disk
  // before the second one starts.
  const std::string first = std::string(3 << 20, 'A'), second = std::string(150000, 'B');
  std::atomic<bool> secondDone = false;
  // The replies are given out in order, so the first run must have made its request before the
  // second starts. The wait for the temporary file below ensures that.
  service_.On("POST", "/api/v1/tts",
              {Reply{200, ttsReply(cdn_.URL() + "/first.mp3")},
               Reply{200, ttsReply(cdn_.URL() + "/second.mp3")}});
  cdn_.Handle("GET", "/first.mp3", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(first.size(), "audio/mpeg",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               // The provider is called twice: at offset 0 it sends 1.5 MiB at
                               // once, and at offset 1572864 it waits for `secondDone` before
                               // sending the other half. The length is even, so two halves make
                               // exactly the promised size.
                               if (offset > 0)
                                 while (!secondDone) std::this_thread::sleep_for(10ms);
                               return sink.write(first.data() + offset, first.size() / 2);
                             });
  });
  cdn_.On("GET", "/second.mp3", {Reply{200, second, "audio/mpeg"}});
  auto firstRun = std::async(std::launch::async, [&] { return tts({"一", "-o", "same.mp3"}); });
  if (!await([&] { return tempHolds(home_.Path(), "same.mp3", 1 << 20); })) {
    // The flag has to be set before `get()`: the server may be holding the first download until
    // then, and the wait would have no end. Leaving without `get()` would not help, because the
    // future of std::async also blocks in its destructor.
    secondDone = true;
    firstRun.get();
    FAIL() << "the first download's half never reached the disk";
  }
  RunResult r2 = tts({"二", "-o", "same.mp3"});
  EXPECT_EQ(r2.status, 0) << r2.err;
  // Read while the first download is still held back, so the path must show the second file whole,
  // with no trace of the first one's half. These checks are EXPECTs for a reason: returning here
  // before `secondDone` is set would leave the future waiting.
  EXPECT_EQ(ReadFile(home_.Path() / "same.mp3"), second);
  secondDone = true;
  RunResult r1 = firstRun.get();
  EXPECT_EQ(r1.status, 0) << r1.err;
  EXPECT_EQ(ReadFile(home_.Path() / "same.mp3"), first) << "the later rename wins";
}

TEST_F(TTSTest, OutputThatCannotBeSavedFailsBeforeAnyRequest) {
  fs::create_directories(home_.Path() / "folder");
  struct Case {
    std::string out, wantErr;
  } cases[] = {
      {"nodir/a.mp3", "zel: 下载失败：open nodir/a.mp3: No such file or directory\n"},
      {"folder", "zel: 下载失败：open folder: Is a directory\n"},
      {"folder/", "zel: 下载失败：open folder/: Is a directory\n"},
      {std::string(256, 'n'),
       "zel: 下载失败：open " + std::string(256, 'n') + ": File name too long\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    RunResult r = tts({"你好", "-o", c.out});  // nothing scripted: no request may come
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_EQ(r.status, 1);
  }
  // The missing folder must not be created as a side effect of the attempt.
  EXPECT_FALSE(fs::exists(home_.Path() / "nodir"));
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(TTSTest, LongestOutputNamesWork) {
  // The temporary file beside the target must not need a longer name than
  // the target's own, which may be as long as the system allows.
  for (size_t length : {233, 234, 250, 255}) {
    SCOPED_TRACE(length);
    // The number takes 3 characters and ".mp3" takes 4, so `length - 7` fillers give exactly the
    // wanted length: for 255 that is 3 + 248 + 4. At 255 there is no room left for a suffix added
    // to the target's name.
    const std::string name = std::to_string(length) + std::string(length - 7, 'x') + ".mp3";
    TempDir dir;
    scriptTTS("/a.mp3");
    cdn_.On("GET", "/a.mp3", {Reply{200, "MP3DATA", "audio/mpeg"}});
    RunResult r = RunZel({.args = {"--api", service_.URL(), "tts", "你好", "-o", name},
                          .env = env(),
                          .cwd = dir.Path().string()});
    EXPECT_EQ(r.err, kNote + "saved 7 bytes to " + name + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir.Path() / name), "MP3DATA");
    EXPECT_EQ(entries(dir.Path()), std::vector<std::string>{name}) << "no temporary file left";
  }
}

TEST_F(TTSTest, NonRegularTargetsAreWrittenIntoWithoutTruncation) {
  // A log that the shell opened for appending keeps what it held.
  scriptTTS("/a.mp3");
  cdn_.On("GET", "/a.mp3", {Reply{200, "MP3DATA", "audio/mpeg"}});
  const fs::path log = home_.Path() / "log";
  RunResult viaShell =
      zel::test::Run({.args = {"-c", "{ echo a; \"$0\" --api \"$1\" tts x -o /dev/stdout; } >> log",
                               zel::test::ZelPath(), service_.URL()},
                      .env = env(),
                      .cwd = home_.Path().string(),
                      .program = "/bin/sh"});
  EXPECT_EQ(viaShell.status, 0) << viaShell.err;
  EXPECT_EQ(ReadFile(log), "a\nMP3DATA");

  // A FIFO stays a FIFO and its reader gets the bytes.
  scriptTTS("/b.mp3");
  cdn_.On("GET", "/b.mp3", {Reply{200, "FIFODATA", "audio/mpeg"}});
  const fs::path fifo = home_.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO normally blocks until the other end is opened too, so the reader needs a thread
  // of its own. It returns at end of file, once zel has closed its end.
  auto reader = std::async(std::launch::async, [&] { return ReadFile(fifo); });
  RunResult r = tts({"你好", "-o", "fifo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reader.get(), "FIFODATA");
  // A download that is finished by renaming would have put a regular file in the FIFO's place, and
  // the reader would have got nothing.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(entries(home_.Path()), (std::vector<std::string>{"fifo", "log"}));
}

TEST_F(TTSTest, ReplyWithoutAURLFails) {
  // An empty URL, an absent one and a bare `null` all decode to a record without a URL. Each is
  // tried with and without `-o`, because neither printing an empty line nor starting a download
  // would be right.
  for (std::string body : {R"({"url":""})", R"({"request_id":"r"})", "null"}) {
    for (bool toFile : {false, true}) {
      SCOPED_TRACE(body + (toFile ? " -o" : ""));
      FakeService service;
      service.On("POST", "/api/v1/tts", {Reply{200, body}});
      std::vector<std::string> args = {"--api", service.URL(), "tts", "你好"};
      if (toFile) args.insert(args.end(), {"-o", "a.mp3"});
      RunResult r = RunZel({.args = args, .env = env(), .cwd = home_.Path().string()});
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kNote + "zel: 服务的回复里没有音频 URL，请稍后重试\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(fs::exists(home_.Path() / "a.mp3"));
    }
  }
  FakeService service;
  service.On("POST", "/api/v1/tts", {Reply{200, R"({"url":""})"}});
  RunResult json = RunZel({.args = {"--api", service.URL(), "tts", "你好", "--json"},
                           .env = env(),
                           .cwd = home_.Path().string()});
  // With `--json` the same reply is a success: the record is shown as it was decoded, and the
  // reader can see that the URL is empty.
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\n  \"url\": \"\",")) << json.out;
}

TEST_F(TTSTest, TextThatIsNotUTF8IsRefusedBeforeAnyRequest) {
  // One sample for each kind of bad input: a byte that UTF-8 does not use, a three-byte character
  // cut after two bytes, an overlong form of `/`, and an encoded surrogate (U+D800). The third
  // literal is split because `b` is a hexadecimal digit and would otherwise be read as part of the
  // escape `\xaf`.
  for (std::string text : {"\xff", "你\xe5\xa5",
                           "a\xc0\xaf"
                           "b",
                           "\xed\xa0\x80"}) {
    SCOPED_TRACE(text);
    RunResult r = tts({text});  // nothing scripted: no request may come
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zel: 文本必须是 UTF-8 编码，请检查终端或文件的编码\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(TTSTest, FailedWriteToStandardOutputFailsTheRun) {
  scriptTTS("/a.mp3");
  // Every write to /dev/full fails with "No space left on device". The URL is short enough to sit
  // in an output buffer, so the error may show only when that is flushed, and zel still has to
  // report it and exit with 1.
  RunResult full = zel::test::Run({.args = {"-c", "\"$0\" --api \"$1\" tts x > /dev/full",
                                            zel::test::ZelPath(), service_.URL()},
                                   .env = env(),
                                   .program = "/bin/sh"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, kNote + "zel: 输出失败：write /dev/stdout: No space left on device\n");

  // A reader that closed the pipe early is no failure.
  service_.On("POST", "/api/v1/tts", {Reply{200, ttsReply(std::string(100000, 'u'))}});
  // Needs bash, because PIPESTATUS is not part of the plain shell: it gives zel's own status,
  // where `$?` would give that of `head`. A zel killed by SIGPIPE would show as 128 + 13 = 141
  // here.
  RunResult closed = zel::test::Run(
      {.args = {"-c", "\"$0\" --api \"$1\" tts x | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}",
                zel::test::ZelPath(), service_.URL()},
       .env = env(),
       .program = "/bin/bash"});
  EXPECT_EQ(closed.err, kNote);
  EXPECT_EQ(closed.status, 0);
}

// /dev/full is a device, so it is written into directly and the failure comes from the write,
// after synthesis and download have begun. That is why the note precedes the error, unlike the
// paths refused at the start. No "saved" line may follow.
TEST_F(TTSTest, FullDiskFailsTheDownload) {
  scriptTTS("/a.mp3");
  cdn_.On("GET", "/a.mp3", {Reply{200, "mp3", "audio/mpeg"}});
  RunResult r = tts({"你好", "-o", "/dev/full"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kNote + "zel: 下载失败：write /dev/full: No space left on device\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(TTSTest, LargeDownloadArrivesIntact) {
  const std::string bytes = mp3Bytes(8u << 20);
  scriptTTS("/big.mp3");
  cdn_.Handle("GET", "/big.mp3", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        bytes.size(), "audio/mpeg", [&](size_t offset, size_t length, httplib::DataSink& sink) {
          // Hands out at most 64 KiB a call, so the 8 MiB arrive in at least 128 pieces. The
          // offset is the count of bytes already sent, which makes the pieces join without gaps.
          return sink.write(bytes.data() + offset, std::min<size_t>(length, 64 * 1024));
        });
  });
  RunResult r = tts({"你好", "--out", "big.mp3"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kNote + "saved 8388608 bytes to big.mp3\n");
  EXPECT_EQ(r.status, 0);
  std::string got = ReadFile(home_.Path() / "big.mp3").value_or("");
  // The size is compared before the hash, as it tells a cut file from a damaged one.
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_EQ(fnv1a(got), fnv1a(bytes));
}

}  // namespace
