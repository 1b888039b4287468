// zel's commands run in process: a handler writes through the Io it is given,
// and each tree keeps its own flag values and --api.
#include "cmd/commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cmd/root.hpp"
#include "support/fake_service.hpp"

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

}  // namespace
}  // namespace zel::cmd
