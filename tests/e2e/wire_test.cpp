// What zel puts on the wire, through the real binary against a fake service:
// a key that would break the request's framing is never sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/run.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace {

using zel::test::FakeService;
using zel::test::RunResult;
using zel::test::RunZel;
using zel::test::TempDir;
using zel::test::WriteFile;

const std::string kNote = "合成中…\r           \r";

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

}  // namespace
