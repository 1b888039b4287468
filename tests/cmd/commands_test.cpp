// zel's commands run in process: a handler writes through the Io it is given,
// reads the environment and waits on the clock that the Io holds, and each
// tree keeps its own flag values and --api.
#include "cmd/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "article/article.hpp"
#include "cmd/root.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace zel::cmd {
namespace {

using test::FakeService;
using test::Reply;

// What a handler sees of the world, as a test sets it: what it writes is
// kept, the environment is `env` (nothing of the test process's own), and the
// clock moves only when the handler sleeps, each wait kept.
struct TestIo {
  std::string out, err;
  std::map<std::string, std::string> env;
  platform::Clock::time_point now{};
  std::vector<std::chrono::nanoseconds> waits;

  cli::Io Io() {
    return cli::Io{[this](std::string_view s) { out += s; },
                   [this](std::string_view s) { err += s; },
                   [this](const char* name) -> std::optional<std::string> {
                     auto it = env.find(name);
                     if (it == env.end()) return std::nullopt;
                     return it->second;
                   },
                   [this] { return now; },
                   [this](std::chrono::nanoseconds wait) {
                     waits.push_back(wait);
                     now += wait;
                   }};
  }
};

// A variable of the test process's own environment set while it lives, and
// put back afterwards.
class ProcessEnv {
 public:
  ProcessEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ProcessEnv() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
  ProcessEnv(const ProcessEnv&) = delete;
  ProcessEnv& operator=(const ProcessEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// HOME pointed at a fresh folder while it lives, for the config file, which
// is found through the process's HOME.
class TempHome {
 public:
  std::filesystem::path ConfigFile() const { return dir_.Path() / ".zel" / "config.toml"; }

 private:
  test::TempDir dir_{"zel-cmd"};
  ProcessEnv home_{"HOME", dir_.Path().string()};
};

constexpr const char* kVoices =
    R"({"voices":[{"id":"a","display_name":"Alpha","featured":true},{"id":"b"}],"total":7})";

TEST(Commands, VoicesWritesThroughItsIo) {
  FakeService service;
  service.On("GET", "/api/v1/voices", {{200, kVoices}});
  TestIo io;
  Result<> ran = runVoices(VoicesOptions{}, service.URL(), io.Io());
  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_EQ(io.out, "★ a (Alpha)\n  b\n");
  EXPECT_EQ(io.err, "\n共 7 个音色（前面带 ★ 是精选，推荐优先用）\n");
}

TEST(Commands, EachTreeHasItsOwnFlagValuesAndBaseURL) {
  FakeService first, second;
  first.On("GET", "/api/v1/voices", {{200, kVoices}});
  second.On("GET", "/api/v1/voices", {{200, kVoices}});
  TestIo a, b;
  Tree treeA(a.Io());
  Tree treeB(b.Io());

  Result<> ranA = treeA.Run({"voices", "--json", "--api", first.URL()});
  ASSERT_TRUE(ranA) << ranA.error().Text();
  Result<> ranB = treeB.Run({"voices", "--api", second.URL()});
  ASSERT_TRUE(ranB) << ranB.error().Text();

  EXPECT_TRUE(a.out.starts_with("{\n")) << a.out;
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(b.out, "★ a (Alpha)\n  b\n") << "tree A's --json reached tree B";
  EXPECT_EQ(treeA.apiBase, first.URL());
  EXPECT_EQ(treeB.apiBase, second.URL());
  EXPECT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(second.Requests().size(), 1u);
}

TEST(Commands, HelpOfATreeGoesToItsIo) {
  TestIo io;
  Tree tree(io.Io());
  ASSERT_TRUE(tree.Run({"balance", "--help"}));
  EXPECT_TRUE(io.out.starts_with("查询当前账户余额（零扣费）\n\nUsage:\n  zel balance [flags]\n"))
      << io.out;
  EXPECT_EQ(io.err, "");
}

TEST(Commands, LoginPollsAtLeastEveryMinuteAndGivesUpAfterAnHour) {
  // A service asking for waits of many years: zel polls each minute and
  // stops after an hour, sixty polls in all (a sixty-first is not scripted).
  TempHome home;
  const std::string huge = std::to_string(int64_t{1} << 62);
  FakeService service;
  service.On("POST", "/api/cli/device",
             {{200, R"({"device_code":"d","user_code":"U","expires_in":)" + huge +
                        R"(,"interval":)" + huge + "}"}});
  service.On("POST", "/api/cli/token",
             std::vector<test::Reply>(60, {425, R"({"error":"authorization_pending"})"}));
  TestIo io;
  Result<> ran = runLogin(service.URL(), io.Io());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().Text(), "授权超时（60 分钟内未完成），请重新运行 zel login");
  EXPECT_EQ(io.waits, std::vector<std::chrono::nanoseconds>(60, std::chrono::seconds(60)));
  EXPECT_EQ(service.Requests("POST", "/api/cli/token").size(), 60u);
}

TEST(Commands, LoginTimeOutNamesTheLifetimeItWaited) {
  struct Case {
    int64_t expiresIn;
    size_t polls;  // a minute apart
    std::string want;
  } cases[] = {
      {600, 10, "授权超时（10 分钟内未完成），请重新运行 zel login"},
      {1800, 30, "授权超时（30 分钟内未完成），请重新运行 zel login"},
      {90, 2, "授权超时（90 秒内未完成），请重新运行 zel login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiresIn);
    TempHome home;
    FakeService service;
    service.On("POST", "/api/cli/device",
               {{200, R"({"device_code":"d","user_code":"U","expires_in":)" +
                          std::to_string(c.expiresIn) + R"(,"interval":60})"}});
    service.On("POST", "/api/cli/token",
               std::vector<test::Reply>(c.polls, {425, R"({"error":"authorization_pending"})"}));
    TestIo io;
    Result<> ran = runLogin(service.URL(), io.Io());
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().Text(), c.want);
    std::chrono::nanoseconds waited{};
    for (auto w : io.waits) waited += w;
    EXPECT_EQ(waited, std::chrono::seconds(c.expiresIn));
  }
}

TEST(Commands, LoginWaitsOneIntervalBeforeEachPollAndKeepsOneConnection) {
  // Twenty polls a second apart, on the Io's clock: the run takes no real
  // time, and every poll follows one wait of the interval.
  TempHome home;
  FakeService service;
  service.On("POST", "/api/cli/device",
             {{200, R"({"device_code":"d","user_code":"U","expires_in":600,"interval":1})"}});
  std::vector<Reply> polls(19, {425, R"({"error":"authorization_pending"})"});
  polls.push_back({200, R"({"api_key":"sk-new"})"});
  service.On("POST", "/api/cli/token", polls);
  TestIo io;
  Result<> ran = runLogin(service.URL(), io.Io());
  ASSERT_TRUE(ran) << ran.error().Text();
  const std::string prompt =
      "\n打开浏览器完成授权：\n  \n\n验证码（应该跟浏览器里看到的一致）：\n  U\n\n等待授权…";
  const std::string saved = "\n✓ 已登录，API key 保存到 " + home.ConfigFile().string() + "\n";
  EXPECT_EQ(io.out, prompt + std::string(20, '.') + "\n" + saved);
  EXPECT_EQ(io.waits, std::vector<std::chrono::nanoseconds>(20, std::chrono::seconds(1)));
  EXPECT_EQ(test::ReadFile(home.ConfigFile()), "api_key = \"sk-new\"\n");
  std::set<int> connections;
  for (const test::Received& poll : service.Requests("POST", "/api/cli/token"))
    connections.insert(poll.peerPort);
  EXPECT_EQ(connections.size(), 1u) << "the 20 polls used more than one connection";
}

// MPEG-1 layer III frames of silence, 104 bytes each: audio the article's
// join accepts.
std::string frames(int count) {
  std::string frame(104, '\0');
  frame[0] = '\xFF', frame[1] = '\xFB', frame[2] = '\x10', frame[3] = '\xC0';
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

// The handlers that need the key, each on a short text; files go to `dir`.
struct KeyedRun {
  std::string name;
  std::function<Result<>(const std::string& apiBase, const cli::Io&,
                         const std::filesystem::path& dir)>
      run;
  std::vector<std::string> wantRequests;  // "METHOD URL", in order
  std::string wantOut;
};

std::vector<KeyedRun> keyedRuns(const std::string& base, const std::string& audioURL) {
  auto toFile = [](const std::filesystem::path& dir) {
    TTSOptions opts;
    opts.out = (dir / "out.mp3").string();
    return opts;
  };
  auto articleToFile = [](const std::filesystem::path& dir) {
    article::JobOptions opts;
    opts.out = (dir / "out.mp3").string();
    return opts;
  };
  return {
      {"balance",
       [](const std::string& apiBase, const cli::Io& io, const std::filesystem::path&) {
         return runBalance(BalanceOptions{}, apiBase, io);
       },
       {"GET " + base + "/api/v1/balance"},
       "余额：100 点\n账户： · 应用：\n"},
      {"tts, the URL",
       [](const std::string& apiBase, const cli::Io& io, const std::filesystem::path&) {
         return runTTS("你好", TTSOptions{}, apiBase, io);
       },
       {"POST " + base + "/api/v1/tts"},
       audioURL + "\n"},
      {"tts, downloaded",
       [toFile](const std::string& apiBase, const cli::Io& io, const std::filesystem::path& dir) {
         return runTTS("你好", toFile(dir), apiBase, io);
       },
       {"POST " + base + "/api/v1/tts", "GET " + audioURL},
       ""},
      {"article, joined",
       [articleToFile](const std::string& apiBase, const cli::Io& io,
                       const std::filesystem::path& dir) {
         return article::RunJob("你好。", articleToFile(dir), apiBase, io);
       },
       {"GET " + base + "/api/v1/balance", "POST " + base + "/api/v1/tts", "GET " + audioURL},
       ""},
  };
}

TEST(Commands, KeyAndProxyComeFromTheIosEnvironment) {
  // The hosts do not resolve: the service and the download host are reached
  // only through the proxy that the Io's environment names, and the key is
  // the Io's, never the process's own.
  ProcessEnv processKey("ZEL_API_KEY", "sk-process");
  const std::string base = "http://zel.test", audioURL = "http://audio.test/a.mp3";
  const std::map<std::string, Reply> replies = {
      {"GET " + base + "/api/v1/balance", {200, R"({"balance":100,"unit":"点"})"}},
      {"POST " + base + "/api/v1/tts", {200, R"({"url":")" + audioURL + R"("})"}},
      {"GET " + audioURL, {200, frames(3), "audio/mpeg"}},
  };
  for (const KeyedRun& c : keyedRuns(base, audioURL)) {
    SCOPED_TRACE(c.name);
    FakeService proxy;
    for (const std::string& request : c.wantRequests) {
      size_t space = request.find(' ');
      proxy.On(request.substr(0, space), request.substr(space + 1), {replies.at(request)});
    }
    test::TempDir dir{"zel-cmd"};
    TestIo io;
    io.env = {{"ZEL_API_KEY", "sk-io"},
              {"HTTP_PROXY", proxy.URL()},
              {"ZEL_CACHE_DIR", (dir.Path() / "cache").string()}};
    Result<> ran = c.run(base, io.Io(), dir.Path());
    ASSERT_TRUE(ran) << ran.error().Text();
    EXPECT_EQ(io.out, c.wantOut);

    std::vector<test::Received> got = proxy.Requests();
    ASSERT_EQ(got.size(), c.wantRequests.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].method + " " + got[i].path, c.wantRequests[i]);
      if (got[i].path.starts_with(base))
        EXPECT_EQ(got[i].Header("Authorization"), "Bearer sk-io");
      else
        EXPECT_FALSE(got[i].Has("Authorization")) << "the key went to the download host";
    }
    if (c.wantRequests.size() > 1) {
      std::optional<std::string> saved = test::ReadFile(dir.Path() / "out.mp3");
      ASSERT_TRUE(saved);
      EXPECT_NE(saved->find(frames(3)), std::string::npos);
    }
  }
}

TEST(Commands, WithoutAKeyInTheIosEnvironmentNothingIsAsked) {
  // The process has a key and the config file none: a handler whose Io
  // holds no key is not signed in.
  TempHome home;
  ProcessEnv processKey("ZEL_API_KEY", "sk-process");
  FakeService service;
  for (const KeyedRun& c : keyedRuns(service.URL(), service.URL() + "/a.mp3")) {
    SCOPED_TRACE(c.name);
    test::TempDir dir{"zel-cmd"};
    TestIo io;
    Result<> ran = c.run(service.URL(), io.Io(), dir.Path());
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().Text(), "未登录。运行 `zel login`，或设置环境变量 ZEL_API_KEY");
    EXPECT_EQ(io.out, "");
  }
  EXPECT_TRUE(service.Requests().empty());
}

}  // namespace
}  // namespace zel::cmd
