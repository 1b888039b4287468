// zel's commands run in process: a handler writes through the Io it is given,
// and each tree keeps its own flag values and --api.
#include "cmd/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cmd/root.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace zel::cmd {
namespace {

using test::FakeService;

// An Io that keeps what a run writes.
struct Captured {
  std::string out, err;
  cli::Io Io() {
    return cli::Io{[this](std::string_view s) { out += s; },
                   [this](std::string_view s) { err += s; },
                   [](const char*) { return std::optional<std::string>(); }};
  }
};

constexpr const char* kVoices =
    R"({"voices":[{"id":"a","display_name":"Alpha","featured":true},{"id":"b"}],"total":7})";

TEST(Commands, VoicesWritesThroughItsIo) {
  FakeService service;
  service.On("GET", "/api/v1/voices", {{200, kVoices}});
  Captured io;
  Result<> ran = runVoices(VoicesOptions{}, service.URL(), io.Io());
  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_EQ(io.out, "★ a (Alpha)\n  b\n");
  EXPECT_EQ(io.err, "\n共 7 个音色（前面带 ★ 是精选，推荐优先用）\n");
}

TEST(Commands, EachTreeHasItsOwnFlagValuesAndBaseURL) {
  FakeService first, second;
  first.On("GET", "/api/v1/voices", {{200, kVoices}});
  second.On("GET", "/api/v1/voices", {{200, kVoices}});
  Captured a, b;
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
  Captured io;
  Tree tree(io.Io());
  ASSERT_TRUE(tree.Run({"balance", "--help"}));
  EXPECT_TRUE(io.out.starts_with("查询当前账户余额（零扣费）\n\nUsage:\n  zel balance [flags]\n"))
      << io.out;
  EXPECT_EQ(io.err, "");
}

// A clock that moves only when login sleeps, keeping every wait.
struct FakeClock {
  platform::Clock::time_point now{};
  std::vector<std::chrono::nanoseconds> waits;
  LoginClock Clock() {
    return {[this] { return now; },
            [this](std::chrono::nanoseconds wait) {
              waits.push_back(wait);
              now += wait;
            }};
  }
};

// HOME pointed at a fresh folder while it lives, for the config file.
class TempHome {
 public:
  TempHome() {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    ::setenv("HOME", dir_.Path().c_str(), 1);
  }
  ~TempHome() { saved_ ? ::setenv("HOME", saved_->c_str(), 1) : ::unsetenv("HOME"); }

 private:
  test::TempDir dir_{"zel-cmd"};
  std::optional<std::string> saved_;
};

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
  Captured io;
  FakeClock clock;
  Result<> ran = runLogin(service.URL(), io.Io(), clock.Clock());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().Text(), "授权超时（10 分钟内未完成），请重新运行 zel login");
  EXPECT_EQ(clock.waits, std::vector<std::chrono::nanoseconds>(60, std::chrono::seconds(60)));
  EXPECT_EQ(service.Requests("POST", "/api/cli/token").size(), 60u);
}

}  // namespace
}  // namespace zel::cmd
