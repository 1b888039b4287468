// voices, balance, login, logout and the completion of voice IDs through the
// real binary, against a scripted fake service and a throw-away home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/run.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zel::test::FakeService;
using zel::test::ReadFile;
using zel::test::Received;
using zel::test::Reply;
using zel::test::RunResult;
using zel::test::TempDir;
using zel::test::WriteFile;
using Env = std::map<std::string, std::string>;

// One run's world: a home folder, a fake service, and the child's environment
// (a bare PATH and HOME, nothing from the test's own environment).
struct Sandbox {
  TempDir home;
  FakeService service;
  // Must stay declared below home: members are initialised in declaration order, and withHome()
  // reads home.Path(), which has to exist by then. Tests change this map before a run, for
  // instance to add a key or to take HOME away.
  Env env = withHome();

  Env withHome() const {
    Env e = zel::test::BaseEnv();
    e["HOME"] = home.Path().string();
    return e;
  }
  // Built from the temporary folder and not from env["HOME"], so it still names the same place
  // after a test has erased or replaced HOME.
  std::string ZelDir() const { return home.Path().string() + "/.zel"; }
  std::string ConfigPath() const { return ZelDir() + "/config.toml"; }

  // zel --api <fake service> args...
  RunResult Zel(std::vector<std::string> args, std::string cwd = "") const {
    // The option goes in front of the command, so {"voices", "--json"} runs as --api, the
    // service's address, voices, --json. Tests that need another address, or another word in first
    // place, call RunZel themselves.
    args.insert(args.begin(), {"--api", service.URL()});
    return zel::test::RunZel({.args = std::move(args), .env = env, .cwd = std::move(cwd)});
  }
};

// Compares both streams and the exit status exactly. The checks are EXPECT, so one wrong run
// reports all its differences together and a table loop goes on to its next case.
void expectRun(const RunResult& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

// ---------------------------------------------------------------- voices

const std::string kCountLine0 = "\n共 0 个音色（前面带 ★ 是精选，推荐优先用）\n";

// Expected on stderr, which leaves stdout with nothing but the list. The number is the reply's
// total as sent, so it may be negative or differ from the number of voices listed.
std::string countLine(int64_t total) {
  return "\n共 " + std::to_string(total) + " 个音色（前面带 ★ 是精选，推荐优先用）\n";
}

// The rows go to stdout and the count line to stderr. In the first case seven voices arrive with a
// total of 99, and 99 is what must be shown, so counting the rows instead would fail. A name
// appears in brackets unless it is missing, empty or equal to the ID; the comparison minds case,
// so "Case" with the name "case" shows both.
TEST(Voices, ListsInServiceOrderWithStarsAndCountFromTotal) {
  struct Case {
    std::string name, body, wantOut, wantErr;
  };
  const std::vector<Case> cases = {
      {"names shown only when they add something; order and duplicates kept",
       R"({"voices":[)"
       R"({"id":"plain","display_name":"","featured":false},)"
       R"({"id":"yunxi","display_name":"云希","demo_url":"https://a/1.mp3","featured":true},)"
       R"({"id":"same","display_name":"same","featured":true},)"
       R"({"id":"Case","display_name":"case"},)"
       R"({"id":"dup","display_name":"重复"},)"
       R"({"id":"dup","display_name":"重复"},)"
       R"({"id":"nameless"}],"total":99})",
       "  plain\n"
       "★ yunxi (云希)\n"
       "★ same\n"
       "  Case (case)\n"
       "  dup (重复)\n"
       "  dup (重复)\n"
       "  nameless\n",
       countLine(99)},
      {"empty list", R"({"voices":[],"total":0})", "", kCountLine0},
      {"list absent, total still shown", R"({"total":3})", "", countLine(3)},
      {"list null", R"({"voices":null,"total":-1})", "", countLine(-1)},
      {"total smaller than the list", R"({"voices":[{"id":"a"},{"id":"b"}],"total":1})",
       "  a\n  b\n", countLine(1)},
  };
  // Each case gets its own sandbox, so no scripted reply, recorded request or file carries over
  // from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.service.On("GET", "/api/v1/voices", {Reply{200, c.body}});
    expectRun(box.Zel({"voices"}), c.wantOut, c.wantErr, 0);
  }
}

TEST(Voices, JsonDumpsTheDecodedReplyWithoutCountLine) {
  struct Case {
    std::string name, body, wantOut;
  };
  const std::vector<Case> cases = {
      {"full record, unknown members dropped, & escaped",
       R"({"total":2,"extra":{"x":1},"voices":[)"
       R"({"featured":true,"id":"yunxi","display_name":"云希","demo_url":"https://a/x.mp3?a=1&b=2","more":0},)"
       R"({"id":"b"}]})",
       "{\n"
       "  \"voices\": [\n"
       "    {\n"
       "      \"id\": \"yunxi\",\n"
       "      \"display_name\": \"云希\",\n"
       "      \"demo_url\": \"https://a/x.mp3?a=1\\u0026b=2\",\n"
       "      \"featured\": true\n"
       "    },\n"
       "    {\n"
       "      \"id\": \"b\",\n"
       "      \"display_name\": \"\",\n"
       "      \"demo_url\": \"\",\n"
       "      \"featured\": false\n"
       "    }\n"
       "  ],\n"
       "  \"total\": 2\n"
       "}\n"},
      {"empty list", R"({"voices":[],"total":0})", "{\n  \"voices\": [],\n  \"total\": 0\n}\n"},
      {"absent list", R"({"total":5})", "{\n  \"voices\": null,\n  \"total\": 5\n}\n"},
      {"null list", R"({"voices":null})", "{\n  \"voices\": null,\n  \"total\": 0\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.service.On("GET", "/api/v1/voices", {Reply{200, c.body}});
    // The empty stderr is part of the check: the count line of the plain listing must not appear
    // with --json.
    expectRun(box.Zel({"voices", "--json"}), c.wantOut, "", 0);
  }
}

TEST(Voices, NeverSendsAKeyAndIgnoresTheConfigFile) {
  struct Case {
    std::string name;
    std::optional<std::string> envKey;
    std::optional<std::string> config;  // content of config.toml
    // Makes config.toml itself a folder. Reading it then fails even for root, which taking away
    // file permissions would not achieve.
    bool configIsFolder;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"key in environment and file", "env-key", "api_key = \"stored-key\"\n", false, {"voices"}},
      {"broken config file", std::nullopt, "api_key = [\n= nonsense", false, {"voices"}},
      {"unreadable config file", std::nullopt, std::nullopt, true, {"voices"}},
      {"extra words ignored", "env-key", std::nullopt, false, {"voices", "extra", "words"}},
  };
  // The expected result is the same in all cases, because listing voices must work whatever the
  // key or the state of the config file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.envKey) box.env["ZEL_API_KEY"] = *c.envKey;
    if (c.config) WriteFile(box.ConfigPath(), *c.config);
    if (c.configIsFolder) fs::create_directories(box.ConfigPath() + "/inside");
    box.service.On("GET", "/api/v1/voices",
                   {Reply{200, R"({"voices":[{"id":"v1","featured":true}],"total":1})"}});
    expectRun(box.Zel(c.args), "★ v1\n", countLine(1), 0);

    std::vector<Received> got = box.service.Requests();
    // ASSERT and not EXPECT, because the lines below index got[0] and would read past the end of
    // an empty vector.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].path, "/api/v1/voices");
    // This matters most in the first case, where a key is present both in the environment and in
    // the file and still must not be sent.
    EXPECT_FALSE(got[0].Has("Authorization"));
    EXPECT_FALSE(got[0].Has("Content-Type"));
    EXPECT_EQ(got[0].body, "");
  }
}

TEST(Voices, ServiceFailurePrintsOnlyTheErrorLine) {
  struct Case {
    std::string name;
    Reply reply;
    std::string wantErr;
  };
  // Three ways to fail: an error body gives its code, the status and its message; an empty body
  // gives a code made from the status, so 404 becomes http_404; a 200 reply that does not decode
  // gives the JSON error instead of an empty list.
  const std::vector<Case> cases = {
      {"service error with message", Reply{503, R"({"error":"maintenance","message":"维护中"})"},
       "zel: maintenance (HTTP 503): 维护中\n"},
      {"bare status", Reply{404, ""}, "zel: http_404 (HTTP 404)\n"},
      {"HTML instead of JSON", Reply{200, "<html></html>", "text/html"},
       "zel: invalid character '<' looking for beginning of value\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.service.On("GET", "/api/v1/voices", {c.reply});
    expectRun(box.Zel({"voices"}), "", c.wantErr, 1);
  }
  Sandbox box;
  // Runs zel directly because box.Zel() would insert the fake service's address. Nothing is
  // expected to listen on port 1, so the connection fails.
  RunResult r = zel::test::RunZel(
      {.args = {"--api", "http://127.0.0.1:1", "voices", "--json"}, .env = box.env});
  EXPECT_EQ(r.out, "");
  // Only the start is compared: what follows the address is the reason the connection failed,
  // whose wording this test leaves open.
  EXPECT_TRUE(r.err.starts_with("zel: Get \"http://127.0.0.1:1/api/v1/voices\": ")) << r.err;
  EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------- balance

TEST(Balance, PrintsTwoLines) {
  struct Case {
    std::string name, body, wantOut;
  };
  // The edges of the two lines: an empty unit still leaves the space after the number, a missing
  // or null app gives an empty name, and 9223372036854775807 is the top of the signed 64-bit
  // range, which a detour through a double would round.
  const std::vector<Case> cases = {
      {"ordinary",
       R"({"balance":12345,"unit":"字","account_number":"AC-001","app":{"slug":"cli","name":"命令行"}})",
       "余额：12345 字\n账户：AC-001 · 应用：命令行\n"},
      {"negative balance", R"({"balance":-42,"unit":"点","account_number":"A","app":{"name":"N"}})",
       "余额：-42 点\n账户：A · 应用：N\n"},
      {"empty unit keeps the space",
       R"({"balance":0,"unit":"","account_number":"A","app":{"name":"N"}})",
       "余额：0 \n账户：A · 应用：N\n"},
      {"empty account and app name", R"({"balance":7,"unit":"点"})",
       "余额：7 点\n账户： · 应用：\n"},
      {"largest balance", R"({"balance":9223372036854775807,"unit":"点","app":null})",
       "余额：9223372036854775807 点\n账户： · 应用：\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    WriteFile(box.ConfigPath(), "api_key = \"sk-stored\"\n");
    box.service.On("GET", "/api/v1/balance", {Reply{200, c.body}});
    // The extra words are there to show that they are ignored and change neither the output nor
    // the request.
    expectRun(box.Zel({"balance", "extra", "words"}), c.wantOut, "", 0);

    std::vector<Received> got = box.service.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "GET");
    // The key written to config.toml above must come back as a bearer token, which shows that the
    // file was read when no key is set in the environment.
    EXPECT_EQ(got[0].Header("Authorization"), "Bearer sk-stored");
    EXPECT_FALSE(got[0].Has("Content-Type"));
    EXPECT_EQ(got[0].body, "");
  }
}

TEST(Balance, EnvironmentKeyWinsOverStoredKey) {
  Sandbox box;
  WriteFile(box.ConfigPath(), "api_key = \"sk-stored\"\n");
  box.env["ZEL_API_KEY"] = " sk-env";  // used as is, not trimmed
  box.service.On("GET", "/api/v1/balance", {Reply{200, R"({"balance":1,"unit":"点"})"}});
  expectRun(box.Zel({"balance"}), "余额：1 点\n账户： · 应用：\n", "", 0);
  ASSERT_EQ(box.service.Requests().size(), 1u);
  // Two spaces: one belongs to the Bearer scheme and the other is the first character of the key
  // itself.
  EXPECT_EQ(box.service.Requests()[0].Header("Authorization"), "Bearer  sk-env");
}

TEST(Balance, JsonShowsOnlyTheRecordsMembersInItsOrder) {
  Sandbox box;
  box.env["ZEL_API_KEY"] = "sk-env";
  // The reply has its members shuffled and adds owner, zzz and currency. The output must drop
  // those three and put the rest in the record's own order, inside the nested app as well.
  box.service.On(
      "GET", "/api/v1/balance",
      {Reply{200, R"({"app":{"name":"命令行","owner":"x","slug":"cli&co"},"zzz":[1,2],)"
                  R"("unit":"字","account_number":"AC-001","balance":-3,"currency":"CNY"})"}});
  expectRun(box.Zel({"balance", "--json"}),
            "{\n"
            "  \"balance\": -3,\n"
            "  \"unit\": \"字\",\n"
            "  \"account_number\": \"AC-001\",\n"
            "  \"app\": {\n"
            "    \"slug\": \"cli\\u0026co\",\n"
            "    \"name\": \"命令行\"\n"
            "  }\n"
            "}\n",
            "", 0);
}

// Two kinds of failure are kept apart. A missing key, whatever the reason, gives the hint to log
// in, while a config file that cannot be parsed or a home folder that cannot be found gives its
// own error, so that the user is not sent to log in for nothing.
TEST(Balance, FailsBeforeAnyRequestWithoutAKey) {
  const std::string notSignedIn = "zel: 未登录。运行 `zel login`，或设置环境变量 ZEL_API_KEY\n";
  struct Case {
    std::string name;
    std::optional<std::string> config;
    std::optional<std::string> envKey;
    bool noHome;
    // A prefix because the parse error goes on with details that are not fixed here. The other
    // cases give their whole line, up to the newline.
    std::string wantErrPrefix;
  };
  // In the third case api_key sits under [other], so it is not the top-level key and counts as
  // absent. An environment key that is set but empty also counts as absent.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt, false, notSignedIn},
      {"empty environment key counts as none", std::nullopt, "", false, notSignedIn},
      {"file without a key", "# nothing here\n[other]\napi_key = \"x\"\n", std::nullopt, false,
       notSignedIn},
      {"broken file", "api_key = 12\n", std::nullopt, false, "zel: 解析配置失败："},
      {"no home folder", std::nullopt, std::nullopt, true,
       "zel: 无法定位 home 目录：$HOME is not defined\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.config) WriteFile(box.ConfigPath(), *c.config);
    if (c.envKey) box.env["ZEL_API_KEY"] = *c.envKey;
    if (c.noHome) box.env.erase("HOME");
    RunResult r = box.Zel({"balance"});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.wantErrPrefix)) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));
    EXPECT_EQ(r.status, 1);
    // The failure has to come before the service is contacted; a request sent without a key and
    // refused there would give a different error.
    EXPECT_TRUE(box.service.Requests().empty());
  }
}

TEST(Balance, ServiceFailurePrintsOnlyTheErrorLine) {
  struct Case {
    std::string name;
    Reply reply;
    std::string wantErr;
  };
  // A 204 is an error here although it is in the 2xx range, because the command needs a body. A
  // 200 with an empty body passes the status check and then fails in the JSON decoder.
  const std::vector<Case> cases = {
      {"bad key", Reply{401, R"({"error":"invalid_api_key","message":"API key 无效"})"},
       "zel: invalid_api_key (HTTP 401): API key 无效\n"},
      {"bare status", Reply{500, ""}, "zel: http_500 (HTTP 500)\n"},
      {"not a success status", Reply{204, ""}, "zel: http_204 (HTTP 204)\n"},
      {"empty 200 body", Reply{200, ""}, "zel: unexpected end of JSON input\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.env["ZEL_API_KEY"] = "sk-env";
    box.service.On("GET", "/api/v1/balance", {c.reply});
    expectRun(box.Zel({"balance"}), "", c.wantErr, 1);
  }
}

// ---------------------------------------------------------------- service text

// Control characters in what the service sends are shown as escapes, never
// passed to the terminal; --json output is escaped by the JSON writer already.
TEST(ServiceText, ControlCharactersAreShownNotObeyed) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string method, path;
    Reply reply;
    std::string wantOut, wantErr;
    int wantStatus;
  };
  const std::vector<Case> cases = {
      {"voice ID and name with ESC and OSC",
       {"voices"},
       "GET",
       "/api/v1/voices",
       Reply{200, R"({"voices":[{"id":"a\u001b[2J","display_name":"\u001b]0;pwned\u0007名)"
                  R"(\u007f\u0085😀"}],"total":1})"},
       "  a\\x1b[2J (\\x1b]0;pwned\\x07名\\x7f\\u0085😀)\n",
       countLine(1),
       0},
      {"balance fields",
       {"balance"},
       "GET",
       "/api/v1/balance",
       Reply{200, R"({"balance":5,"unit":"\r\u001b[1A","account_number":"\u0000x",)"
                  R"("app":{"name":"\u009b31m"}})"},
       "余额：5 \\x0d\\x1b[1A\n账户：\\x00x · 应用：\\u009b31m\n",
       "",
       0},
      {"error and message of an error reply",
       {"voices"},
       "GET",
       "/api/v1/voices",
       Reply{500, R"({"error":"e\u001b[31m","message":"line\nnext\u0007"})"},
       "",
       "zel: e\\x1b[31m (HTTP 500): line\\x0anext\\x07\n",
       1},
      {"Location in an error",
       {"voices"},
       "GET",
       "/api/v1/voices",
       Reply{302, "", "text/plain", {{"Location", "http://[::1\x1b[31m/x"}}},
       "",
       "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.env["ZEL_API_KEY"] = "sk-env";
    box.service.On(c.method, c.path, {c.reply});
    RunResult r = box.Zel(c.args);
    EXPECT_EQ(r.out, c.wantOut);
    // The Location case leaves wantErr empty because its wording is not fixed here; the byte
    // checks below still cover whatever was printed.
    if (!c.wantErr.empty()) {
      EXPECT_EQ(r.err, c.wantErr);
    }
    EXPECT_EQ(r.status, c.wantStatus);
    // Checks both streams in every case, whatever text was expected, so an error that quotes the
    // service in a new way is covered too. Newline is let through because the output's own lines
    // end with it.
    for (const std::string* stream : {&r.out, &r.err}) {
      for (char ch : *stream) {
        // The cast is needed where char is signed: the bytes of UTF-8 text such as 余 would be
        // negative there, hence below 0x20, and would be taken for control characters.
        EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n')
            << "raw control byte " << int(ch) << " in " << *stream;
      }
    }
    // U+009B is two bytes in UTF-8, c2 and 9b. Both are above 0x20, so the loop over single bytes
    // cannot notice it and it needs this search.
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
  }
}

// ---------------------------------------------------------------- login

const std::string kLink = "https://zel.example/device?code=ABCD-EFGH&from=cli";
const std::string kDeviceCode = "dev<&>";
// The JSON form of the device code dev<&>, with <, & and > all escaped. deviceReply() escapes only
// the <, so a zel that copied the service's text instead of decoding and encoding it again would
// send something else.
const std::string kPollBody = R"({"device_code":"dev\u003c\u0026\u003e"})";
// Ends without a newline on purpose: zel adds one dot for each poll and then ends the line. A test
// that expects two polls compares with kPrompt + "..\n", and one that expects none with kPrompt +
// "\n". It is built from kLink, which therefore has to be defined above it.
const std::string kPrompt = "\n打开浏览器完成授权：\n  " + kLink +
                            "\n\n验证码（应该跟浏览器里看到的一致）：\n  ABCD-EFGH\n\n等待授权…";
// Expected on stderr whenever no browser could be started. Many login tests bring it about by
// pointing PATH at a folder without one.
const std::string kNoBrowser = "（无法自动打开浏览器，请手动复制上面的链接）\n";
// The time-out line of a lifetime of `seconds`, under a minute.
std::string timedOut(int seconds) {
  return "zel: 授权超时（" + std::to_string(seconds) + " 秒内未完成），请重新运行 zel login\n";
}

// Both numbers are in seconds and are written as they are, so tests can pass zero, negative or
// extreme values. deviceReply(600, 1) is the ordinary case: ample time, and a wait of just one
// second before each poll.
std::string deviceReply(int64_t expiresIn, int64_t interval) {
  return R"({"device_code":"dev\u003c&>","user_code":"ABCD-EFGH",)"
         R"("verification_uri":"https://zel.example/device",)"
         R"("verification_uri_complete":"https://zel.example/device?code=ABCD-EFGH&from=cli",)"
         R"("expires_in":)" +
         std::to_string(expiresIn) + R"(,"interval":)" + std::to_string(interval) + "}";
}

std::string successText(const Sandbox& box) {
  // The leading newline makes a blank line after the dots, whose own line end the tests add
  // themselves. The path goes through ShownPath() because the form zel prints may differ from the
  // one used to open the file.
  return "\n✓ 已登录，API key 保存到 " + zel::test::ShownPath(box.ConfigPath()) + "\n";
}

// A stand-in browser: an executable `xdg-open` in `dir` that writes its
// arguments, one a line, to `marker` once it has them all.
void writeFakeBrowser(const std::string& dir, const std::string& marker) {
  std::string script = dir + "/xdg-open";
  WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker + ".tmp' && /bin/mv '" +
                        marker + ".tmp' '" + marker + "'\n");
  // Without the execute bit a search along PATH would pass over the script, and the tests would
  // see the "no browser" message instead.
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // zel.exe under Wine starts rundll32 instead: a stand-in that keeps the
  // same record (tests/windows/rundll32_standin.cpp).
  if (const char* standIn = std::getenv("ZEL_TEST_BROWSER_STANDIN"))
    fs::copy_file(standIn, dir + "/rundll32.exe", fs::copy_options::overwrite_existing);
}

// A sandbox whose PATH holds only the stand-in browser; `marker` is where it
// records what it was asked to open.
struct BrowserSandbox {
  Sandbox box;
  TempDir bin;
  const std::string marker = bin.Path().string() + "/opened";

  BrowserSandbox() {
    writeFakeBrowser(bin.Path().string(), marker);
    box.env["PATH"] = bin.Path().string();
  }
};

// The browser runs detached, so its record may come a little after zel ends.
std::optional<std::string> awaitFile(const std::string& path) {
  // Up to 200 tries 10 ms apart, so about two seconds. When the file does not turn up the result
  // is empty, which compares unequal to the expected text and fails the test instead of hanging
  // it.
  for (int i = 0; i < 200; ++i) {
    if (auto content = ReadFile(path)) return content;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Whether a stand-in browser from `dir` still runs: a process (Linux's /proc)
// whose command line names the stand-in and either names `dir` (found there
// on PATH) or that runs in it (found in the current folder).
bool standInRunsFrom(const fs::path& dir) {
  const std::string leaf = dir.filename().string();  // a fresh folder's unique name
  std::error_code ec;
  // With an error code passed in, a missing /proc gives an iterator that is already at its end, so
  // the loop is skipped and the answer is false, not an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Entries of /proc whose names are not all digits are not processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // The arguments in cmdline are separated by NUL bytes, which find() on a std::string searches
    // past. A process that ended since the folder was listed yields an empty line and is skipped.
    std::string line = ReadFile(entry.path() / "cmdline").value_or("");
    if (line.find("xdg-open") == std::string::npos && line.find("rundll32") == std::string::npos)
      continue;
    std::error_code noLink;
    // Reading the link fails when the process has just ended or belongs to someone else. The error
    // code keeps that from throwing, and the folder is then left out of the comparison.
    fs::path cwd = fs::read_symlink(entry.path() / "cwd", noLink);
    if (line.find(leaf) != std::string::npos || (!noLink && cwd.string().starts_with(dir.string())))
      return true;
  }
  return false;
}

// Waits for every stand-in browser started from `dir` to end, so that what it
// records is complete: a zel that has ended has started its browser, if any,
// already. False when one still runs after ten seconds.
bool awaitStandInsDone(const fs::path& dir) {
  for (int i = 0; i < 1000; ++i) {
    if (!standInRunsFrom(dir)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The request that starts a login has no body but still declares JSON and an explicit length of 0.
// It carries no key, since getting one is its purpose.
void expectStartRequest(const Received& r) {
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/cli/device");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Content-Length"), "0");
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.Has("Authorization"));
}

// Compares the body byte for byte, so the escaping and the absence of spaces count, not just the
// decoded value.
void expectPollRequest(const Received& r) {
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/cli/token");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, kPollBody);
  EXPECT_FALSE(r.Has("Authorization"));
}

// Follows symbolic links, so for a linked config file it reports the mode of the target. The
// result for a file that cannot be examined is -1, which no real mode equals, so a comparison with
// 0600 fails cleanly.
int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

TEST(Login, WaitsWhilePendingThenSavesTheKey) {
  BrowserSandbox sandbox;
  Sandbox& box = sandbox.box;
  const std::string& marker = sandbox.marker;
  box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(600, 1)}});
  // Replies are given in order. slow_down with status 425 has to count as still waiting, so there
  // are two polls and two dots before the key arrives.
  box.service.On(
      "POST", "/api/cli/token",
      {Reply{425, R"({"error":"slow_down"})"}, Reply{200, R"({"api_key":"sk-\"q\\b","extra":1})"}});

  RunResult r = box.Zel({"login"});
  expectRun(r, kPrompt + "..\n" + successText(box), "", 0);
  // The key passes through two notations. The JSON text sk-\"q\\b decodes to sk-"q\b, and in the
  // TOML file the quote and the backslash must be escaped again, or the file could not be read
  // back.
  EXPECT_EQ(ReadFile(box.ConfigPath()), "api_key = \"sk-\\\"q\\\\b\"\n");
  EXPECT_EQ(modeOf(box.ZelDir()), 0700);
  EXPECT_EQ(modeOf(box.ConfigPath()), 0600);

  std::vector<Received> got = box.service.Requests();
  // One start and two polls. The exact count also rules out a further request once the key has
  // arrived.
  ASSERT_EQ(got.size(), 3u);
  expectStartRequest(got[0]);
  expectPollRequest(got[1]);
  expectPollRequest(got[2]);

  // Waits for the record instead of reading it at once, because the browser is not a child that
  // zel waits for. The single line shows that the complete link was passed as one argument, with
  // its & intact.
  EXPECT_EQ(awaitFile(marker), kLink + "\n");
}

// Waiting costs nothing: the polls share one connection, and zel sleeps between them.
// (The schedule of many polls is checked in process, on a clock of the test's own:
// Commands.LoginWaitsOneIntervalBeforeEachPollAndKeepsOneConnection.)
TEST(Login, PollsShareOneConnectionAndWaitingCostsNoCPU) {
  Sandbox box;
  box.env["PATH"] = box.home.Path().string();  // no browser there
  box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(600, 1)}});
  box.service.On(
      "POST", "/api/cli/token",
      {Reply{425, R"({"error":"authorization_pending"})"},
       Reply{425, R"({"error":"authorization_pending"})"}, Reply{200, R"({"api_key":"sk-new"})"}});

  RunResult r = box.Zel({"login"});
  expectRun(r, kPrompt + "...\n" + successText(box), kNoBrowser, 0);
  // Records the client's port of each poll. A new connection comes from a new port, so three polls
  // over one connection leave a single entry in the set.
  std::set<int> connections;
  for (const Received& req : box.service.Requests("POST", "/api/cli/token"))
    connections.insert(req.peerPort);
  EXPECT_EQ(connections.size(), 1u) << "the 3 polls used more than one connection";
  // Three seconds of waiting: a loop that spun instead of sleeping would use most of them.
  EXPECT_LT(r.cpu, std::chrono::milliseconds(500));
}

TEST(Login, IgnoresEnvironmentKeyAndReplacesStoredKey) {
  Sandbox box;
  WriteFile(box.ConfigPath(), "api_key = \"sk-old\"\nother = 1\n");
  box.env["ZEL_API_KEY"] = "sk-env";
  box.env["PATH"] = box.home.Path().string();  // no browser there
  box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(600, 1)}});
  box.service.On("POST", "/api/cli/token", {Reply{200, R"({"api_key":"sk-new"})"}});

  expectRun(box.Zel({"login", "extra", "words"}), kPrompt + ".\n" + successText(box), kNoBrowser,
            0);
  // The file is written anew, not edited: other = 1 was in it before and is gone afterwards.
  EXPECT_EQ(ReadFile(box.ConfigPath()), "api_key = \"sk-new\"\n");
  for (const Received& req : box.service.Requests()) EXPECT_FALSE(req.Has("Authorization"));
}

TEST(Login, EmptyKeyIsRefusedAndTheStoredFileKept) {
  // Null, empty and missing are handled alike. Each arrives with status 200, so the poll counts as
  // answered and the refusal has to come from looking at the key itself.
  for (std::string body : {R"({"api_key":null})", R"({"api_key":""})", R"({"other":1})"}) {
    SCOPED_TRACE(body);
    Sandbox box;
    WriteFile(box.ConfigPath(), "api_key = \"sk-old\"\n");
    box.env["PATH"] = box.home.Path().string();
    box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(600, 1)}});
    box.service.On("POST", "/api/cli/token", {Reply{200, body}});
    expectRun(box.Zel({"login"}), kPrompt + ".\n",
              kNoBrowser + "zel: 授权失败：服务没有返回 API key，请重新运行 zel login\n", 1);
    // The old key must survive, so the new one has to be checked before the file is touched.
    EXPECT_EQ(ReadFile(box.ConfigPath()), "api_key = \"sk-old\"\n");
  }
}

TEST(Login, KeyThatCannotWorkIsRefusedAndTheStoredFileKept) {
  struct Case {
    std::string name, key, wantErr;  // key as JSON string content
  };
  const std::string kControls = "zel: 服务返回的 API key 无效：含有控制字符\n";
  // The escapes are inside raw strings, so they reach zel as JSON escapes and turn into real
  // control bytes only when it decodes the reply. The last case is 4097 bytes, one more than the
  // 4096 that are accepted further down.
  const std::vector<Case> cases = {
      {"CR", R"(sk-a\rb)", kControls},
      {"LF", R"(sk-a\nb)", kControls},
      {"NUL", R"(sk-a\u0000b)", kControls},
      {"tab", R"(sk-a\tb)", kControls},
      {"DEL", R"(sk-a\u007fb)", kControls},
      {"one byte over 4 KiB", std::string(4097, 'k'), "zel: 服务返回的 API key 无效：超过 4 KiB\n"},
  };
  // A key goes into an HTTP header in later requests, where a line break or NUL has no place, so
  // it is refused here and the stored key stays in use.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    WriteFile(box.ConfigPath(), "api_key = \"sk-old\"\n");
    box.env["PATH"] = box.home.Path().string();
    box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(600, 1)}});
    box.service.On("POST", "/api/cli/token", {Reply{200, R"({"api_key":")" + c.key + R"("})"}});
    expectRun(box.Zel({"login"}), kPrompt + ".\n", kNoBrowser + c.wantErr, 1);
    EXPECT_EQ(ReadFile(box.ConfigPath()), "api_key = \"sk-old\"\n");
  }
  // The longest key that is kept.
  Sandbox box;
  box.env["PATH"] = box.home.Path().string();
  box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(600, 1)}});
  // The limit is inclusive: 4096 bytes must be saved whole, while 4097 were refused above.
  box.service.On("POST", "/api/cli/token",
                 {Reply{200, R"({"api_key":")" + std::string(4096, 'k') + R"("})"}});
  expectRun(box.Zel({"login"}), kPrompt + ".\n" + successText(box), kNoBrowser, 0);
  EXPECT_EQ(ReadFile(box.ConfigPath()), "api_key = \"" + std::string(4096, 'k') + "\"\n");
}

TEST(Login, SavedFileAndFolderArePrivateAndALinkIsKept) {
  {
    SCOPED_TRACE("wider modes");
    Sandbox box;
    WriteFile(box.ConfigPath(), "api_key = \"sk-old\"\n");
    // Sets 0755 on the folder, and the call below sets 0644 on the file. Login has to narrow both
    // even though they exist already, so setting the mode only on creation is not enough.
    fs::permissions(box.ZelDir(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    fs::permissions(box.ConfigPath(), fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::others_read);
    box.env["PATH"] = box.home.Path().string();
    box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(600, 1)}});
    box.service.On("POST", "/api/cli/token", {Reply{200, R"({"api_key":"sk-new"})"}});
    expectRun(box.Zel({"login"}), kPrompt + ".\n" + successText(box), kNoBrowser, 0);
    EXPECT_EQ(ReadFile(box.ConfigPath()), "api_key = \"sk-new\"\n");
    EXPECT_EQ(modeOf(box.ZelDir()), 0700);
    EXPECT_EQ(modeOf(box.ConfigPath()), 0600);
    // Exactly one entry, config.toml: a temporary file left behind by the save would make it two
    // and could hold a copy of the key.
    EXPECT_EQ(std::distance(fs::directory_iterator(box.ZelDir()), fs::directory_iterator()), 1);
  }
  {
    SCOPED_TRACE("config.toml is a link into a dotfiles folder");
    Sandbox box;
    const fs::path real = box.home.Path() / "dotfiles" / "zel.toml";
    WriteFile(real, "api_key = \"sk-old\"\n");
    fs::create_directories(box.ZelDir());
    // The target is relative and is resolved from the folder that holds the link, .zel, so it
    // leads to dotfiles/zel.toml in the home folder. Resolving it from the current folder would
    // miss it.
    fs::create_symlink("../dotfiles/zel.toml", box.ConfigPath());
    box.env["PATH"] = box.home.Path().string();
    box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(600, 1)}});
    box.service.On("POST", "/api/cli/token", {Reply{200, R"({"api_key":"sk-new"})"}});
    expectRun(box.Zel({"login"}), kPrompt + ".\n" + successText(box), kNoBrowser, 0);
    // Renaming a new file over config.toml would replace the link with a plain file and leave the
    // old key in dotfiles. The link has to stay, and its target has to get the new content and
    // mode.
    EXPECT_TRUE(fs::is_symlink(box.ConfigPath()));
    EXPECT_EQ(ReadFile(real), "api_key = \"sk-new\"\n");
    EXPECT_EQ(modeOf(real.string()), 0600);
    // Looks in the target's folder, because that is where a save through the link could leave a
    // temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()),
              1);
  }
}

// The error of a config file that is a link to `target`, which is no file to
// keep a key in.
std::string notAFile(const Sandbox& box, const std::string& target) {
  // target is the path as written in the link, not where it finally leads: /dev/stdout is expected
  // in the message even though it is itself a link to something else.
  return "zel: 写入配置失败：open " + box.ConfigPath() + ": " + target + " is not a regular file\n";
}

// Where a test puts a file of another user's.
std::string theirsIn(const Sandbox& box) {
  return box.home.Path().string() + "/shared/theirs.toml";
}

// Makes the config file a symbolic link to `target`.
void linkConfigTo(const Sandbox& box, const std::string& target) {
  // The folder has to exist before a link can be made in it, since zel has not run yet. The target
  // is not looked at here and need not exist.
  fs::create_directories(box.ZelDir());
  fs::create_symlink(target, box.ConfigPath());
}

TEST(Login, NowhereToSaveStopsBeforeAnyRequest) {
  struct Case {
    std::string name;
    // Prepares the sandbox before the run and may change its environment. The expected error is a
    // function as well, because the temporary paths in it are not known until the sandbox exists.
    std::function<void(Sandbox&)> prepare;
    std::function<std::string(const Sandbox&)> wantErr;
    std::function<void(const Sandbox&)> check = [](const Sandbox&) {};  // holds afterwards
    bool needsRoot = false;                                             // to give a file away
  };
  // The returned check keeps its own copy of the path, since it runs long after this call has
  // ended. It makes sure that /dev/stdout or /dev/stderr itself was not replaced by a key file.
  auto isLink = [](std::string path) {
    return [path](const Sandbox&) { EXPECT_TRUE(fs::is_symlink(path)); };
  };
  const std::vector<Case> cases = {
      // A link to a stream or a device: the key would be renamed over it (as
      // root), written to the screen, or thrown away.
      {"link to /dev/stdout", [](Sandbox& box) { linkConfigTo(box, "/dev/stdout"); },
       [](const Sandbox& box) { return notAFile(box, "/dev/stdout"); }, isLink("/dev/stdout")},
      {"link to /dev/stderr", [](Sandbox& box) { linkConfigTo(box, "/dev/stderr"); },
       [](const Sandbox& box) { return notAFile(box, "/dev/stderr"); }, isLink("/dev/stderr")},
      {"link to /dev/null", [](Sandbox& box) { linkConfigTo(box, "/dev/null"); },
       [](const Sandbox& box) { return notAFile(box, "/dev/null"); },
       [](const Sandbox&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
      {"link to a descriptor", [](Sandbox& box) { linkConfigTo(box, "/dev/fd/1"); },
       [](const Sandbox& box) { return notAFile(box, "/dev/fd/1"); }},
      // As root the file would become root's; as its user the rename would
      // fail only after the service had handed out the key.
      {"link to another user's file",
       [](Sandbox& box) {
         WriteFile(theirsIn(box), "api_key = \"sk-theirs\"\n");
         // Giving a file away needs root, which is why this case sets needsRoot. The ASSERT leaves
         // just this lambda; the run that follows would then fail its own comparisons.
         ASSERT_EQ(::chown(theirsIn(box).c_str(), 65534, 65534), 0);
         linkConfigTo(box, theirsIn(box));
       },
       [](const Sandbox& box) {
         return "zel: 写入配置失败：open " + box.ConfigPath() + ": " + theirsIn(box) +
                " is owned by another user\n";
       },
       [](const Sandbox& box) {
         // Content and owner are both checked: a file replaced by renaming could have the right
         // text and still belong to someone else.
         EXPECT_EQ(ReadFile(theirsIn(box)), "api_key = \"sk-theirs\"\n");
         struct stat st {};
         ASSERT_EQ(::stat(theirsIn(box).c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 65534u);
       },
       true},
      {"config.toml is a folder", [](Sandbox& box) { fs::create_directories(box.ConfigPath()); },
       [](const Sandbox& box) {
         return "zel: 写入配置失败：open " + box.ConfigPath() + ": Is a directory\n";
       }},
      {"home is a file",
       [](Sandbox& box) {
         // HOME names a regular file, so creating .zel beneath it fails with "Not a directory",
         // whoever runs the test.
         WriteFile(box.home.Path() / "file", "x");
         box.env["HOME"] = (box.home.Path() / "file").string();
       },
       [](const Sandbox& box) {
         return "zel: 创建配置目录失败：mkdir " + (box.home.Path() / "file" / ".zel").string() +
                ": Not a directory\n";
       }},
      {"no home", [](Sandbox& box) { box.env.erase("HOME"); },
       [](const Sandbox&) {
         return std::string("zel: 无法定位 home 目录：$HOME is not defined\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves out this one case without root and still runs the others.
    if (c.needsRoot && ::geteuid() != 0) continue;
    BrowserSandbox sandbox;
    Sandbox& box = sandbox.box;
    const std::string& marker = sandbox.marker;
    c.prepare(box);
    expectRun(box.Zel({"login"}, box.home.Path().string()), "", c.wantErr(box), 1);
    // The place for the key is checked before the login starts. Otherwise the user would authorize
    // in the browser and the service would hand out a key that could not be kept.
    EXPECT_TRUE(box.service.Requests().empty());
    c.check(box);
    ASSERT_TRUE(awaitStandInsDone(sandbox.bin.Path()));
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST(Login, KeyFileIsCheckedAgainWhenTheKeyIsSaved) {
  // The config file turns into a link to /dev/null while zel waits: the key
  // it then gets must not go there with a success message.
  Sandbox box;
  WriteFile(box.ConfigPath(), "api_key = \"sk-old\"\n");
  box.env["PATH"] = box.home.Path().string();
  box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(600, 1)}});
  // The handler runs while zel waits for the answer to its poll, so the swap happens after the
  // check at the start has passed and before the key is saved.
  box.service.Handle("POST", "/api/cli/token",
                     [&box](const httplib::Request&, httplib::Response& res) {
                       fs::remove(box.ConfigPath());
                       fs::create_symlink("/dev/null", box.ConfigPath());
                       res.set_content(R"({"api_key":"sk-new"})", "application/json");
                     });
  expectRun(box.Zel({"login"}), kPrompt + ".\n", kNoBrowser + notAFile(box, "/dev/null"), 1);
  EXPECT_TRUE(fs::is_symlink(box.ConfigPath()));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // The link is the one entry left, so the failed save has removed any temporary file it made.
  EXPECT_EQ(std::distance(fs::directory_iterator(box.ZelDir()), fs::directory_iterator()), 1);
}

TEST(Login, WaitsNeverRunPastTheDeadline) {
  // One poll when the authorization runs out, however long the interval.
  Sandbox box;
  box.env["PATH"] = box.home.Path().string();
  // A lifetime of one second with the largest possible interval. The wait has to be cut to the
  // time that remains, and adding the interval to the clock would overflow. One poll still takes
  // place, hence one dot before the time-out.
  box.service.On("POST", "/api/cli/device",
                 {Reply{200, deviceReply(1, std::numeric_limits<int64_t>::max())}});
  box.service.On("POST", "/api/cli/token", {Reply{425, R"({"error":"authorization_pending"})"}});
  auto start = std::chrono::steady_clock::now();
  // Calls RunZel directly to set a limit: if the wait were not cut short, the child would be ended
  // after 15 seconds instead of blocking the tests.
  RunResult r = zel::test::RunZel({.args = {"--api", box.service.URL(), "login"},
                                   .env = box.env,
                                   .killAfter = std::chrono::seconds(15)});
  expectRun(r, kPrompt + ".\n", kNoBrowser + timedOut(1), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Login, BrowserOpensOnlyWebLinks) {
  struct Case {
    std::string link;
    bool opened;
  };
  // Only http and https links are opened, in upper or lower case. A link starting with a dash
  // would reach the browser command as an option, and one with a space is refused although its
  // scheme is fine.
  const std::vector<Case> cases = {
      {"HTTPS://ZEL.EXAMPLE/device", true},
      {"http://zel.example/device", true},
      {"file:///etc/passwd", false},
      {"-x", false},
      {"--help", false},
      {"javascript:alert(1)", false},
      {"https://zel.example/a b", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    BrowserSandbox sandbox;
    Sandbox& box = sandbox.box;
    const std::string& marker = sandbox.marker;
    // A lifetime of 0 ends the login right after the browser step, so every case exits with 1 and
    // the time-out line, and no poll has to be scripted.
    box.service.On("POST", "/api/cli/device",
                   {Reply{200, R"({"device_code":"d","user_code":"U","expires_in":0,)"
                               R"("verification_uri_complete":")" +
                                   c.link + R"("})"}});
    RunResult r = box.Zel({"login"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, (c.opened ? "" : kNoBrowser) + timedOut(0));
    if (c.opened) {
      EXPECT_EQ(awaitFile(marker), c.link + "\n");
    } else {
      ASSERT_TRUE(awaitStandInsDone(sandbox.bin.Path()));
      EXPECT_FALSE(fs::exists(marker));
    }
  }
}

TEST(Login, LinkAndCodeAreShownNotObeyed) {
  Sandbox box;
  box.env["PATH"] = box.home.Path().string();
  // The escapes are decoded by zel's JSON reader, so real ESC and BEL characters arrive in the
  // link and the code. Both must be printed as visible text, as in the rest of the output.
  box.service.On(
      "POST", "/api/cli/device",
      {Reply{200, R"({"device_code":"d","user_code":"AB\u001b[2JCD","expires_in":0,)"
                  R"("verification_uri_complete":"https://x.example/\u001b]8;;\u0007"})"}});
  expectRun(box.Zel({"login"}),
            "\n打开浏览器完成授权：\n  https://x.example/\\x1b]8;;\\x07\n\n"
            "验证码（应该跟浏览器里看到的一致）：\n  AB\\x1b[2JCD\n\n等待授权…\n",
            kNoBrowser + timedOut(0), 1);
}

TEST(Login, HugeLifetimeStillPolls) {
  // A lifetime near the top of the integer range must not overflow the
  // deadline into the past.
  Sandbox box;
  box.env["PATH"] = box.home.Path().string();
  box.service.On("POST", "/api/cli/device",
                 {Reply{200, deviceReply(std::numeric_limits<int64_t>::max(), 1)}});
  box.service.On("POST", "/api/cli/token", {Reply{200, R"({"api_key":"sk-new"})"}});

  expectRun(box.Zel({"login"}), kPrompt + ".\n" + successText(box), kNoBrowser, 0);
  EXPECT_EQ(ReadFile(box.ConfigPath()), "api_key = \"sk-new\"\n");
}

// Waiting goes on only when status and code fit together: authorization_pending with 400 ends the
// login, although the same code with 425 continues it. The one dot shows that the failed poll was
// counted before the error was printed.
TEST(Login, NonPendingPollFailureEndsAtOnce) {
  struct Case {
    std::string name;
    Reply reply;
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"pending code with the wrong status", Reply{400, R"({"error":"authorization_pending"})"},
       "zel: 授权失败：authorization_pending (HTTP 400)\n"},
      {"server error", Reply{500, "<html>oops</html>", "text/html"},
       "zel: 授权失败：http_500 (HTTP 500)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.env["PATH"] = box.home.Path().string();
    box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(600, 1)}});
    box.service.On("POST", "/api/cli/token", {c.reply});  // a second poll would be unscripted
    expectRun(box.Zel({"login"}), kPrompt + ".\n", kNoBrowser + c.wantErr, 1);
    EXPECT_FALSE(fs::exists(box.ConfigPath()));
  }
}

TEST(Login, StartFailurePrintsNothing) {
  struct Case {
    std::string name;
    std::optional<Reply> reply;  // none: nothing listens at the address
    std::string wantErrPrefix;
  };
  // The prompt may be printed only after a usable reply, so stdout stays empty in all these cases.
  // An interval sent as the text "5" makes the whole reply unusable; it is not converted to a
  // number.
  const std::vector<Case> cases = {
      {"service error", Reply{500, R"({"error":"server_error","message":"维护中"})"},
       "zel: 启动授权失败：server_error (HTTP 500): 维护中\n"},
      {"unreadable reply", Reply{200, "<html>"},
       "zel: 启动授权失败：invalid character '<' looking for beginning of value\n"},
      {"interval as text",
       Reply{200, R"({"device_code":"d","user_code":"u","expires_in":600,"interval":"5"})"},
       "zel: 启动授权失败：json: cannot unmarshal string"},
      {"no connection", std::nullopt,
       "zel: 启动授权失败：Post \"http://127.0.0.1:1/api/cli/device\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserSandbox sandbox;
    Sandbox& box = sandbox.box;
    const std::string& marker = sandbox.marker;
    RunResult r;
    if (c.reply) {
      box.service.On("POST", "/api/cli/device", {*c.reply});
      r = box.Zel({"login"});
    } else {
      r = zel::test::RunZel({.args = {"--api", "http://127.0.0.1:1", "login"}, .env = box.env});
    }
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.wantErrPrefix)) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(box.service.Requests("POST", "/api/cli/token").empty());
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST(Login, ExpiredAuthorizationTimesOutWithoutPolling) {
  // A lifetime of zero and one already in the past behave alike: no poll, no dot, and a message
  // that says 0 seconds and not -30.
  for (int64_t expiresIn : {0, -30}) {
    SCOPED_TRACE(expiresIn);
    Sandbox box;
    box.env["PATH"] = box.home.Path().string();
    box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(expiresIn, 1)}});
    expectRun(box.Zel({"login"}), kPrompt + "\n", kNoBrowser + timedOut(0), 1);
    // The one request is the start of the login; a poll would make it two.
    EXPECT_EQ(box.service.Requests().size(), 1u);
    EXPECT_FALSE(fs::exists(box.ConfigPath()));
  }
}

TEST(Login, BrowserIsNeverTakenFromTheCurrentFolder) {
  struct Case {
    std::string name, path;  // PATH, with the fake browser in the current folder
  };
  const std::vector<Case> cases = {
      {"dot", "."},
      {"empty PATH", ""},
      {"only an empty entry", ":"},
      {"leading empty entry", ":/nonexistent"},
      {"trailing empty entry", "/nonexistent:"},
      {"empty entry between", "/nonexistent::/nonexistent2"},
      {"relative folder", "sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    TempDir folder;
    const std::string cwd = folder.Path().string();
    writeFakeBrowser(cwd, cwd + "/opened");
    fs::create_directories(cwd + "/sub");
    writeFakeBrowser(cwd + "/sub", cwd + "/opened");
    box.env["PATH"] = c.path;
    box.service.On("POST", "/api/cli/device", {Reply{200, deviceReply(0, 1)}});
    expectRun(box.Zel({"login"}, cwd), kPrompt + "\n", kNoBrowser + timedOut(0), 1);
    ASSERT_TRUE(awaitStandInsDone(folder.Path()));
    EXPECT_FALSE(fs::exists(folder.Path() / "opened"));
  }
}

// ---------------------------------------------------------------- logout

const std::string kLoggedOut = "已退出（如果之前未登录则无效果）\n";

TEST(Logout, DeletesTheFileAndKeepsTheFolder) {
  struct Case {
    std::string name;
    std::optional<std::string> config;
    std::optional<std::string> envKey;
    std::vector<std::string> args;
  };
  // Being signed out already is a success with the same message, so logout can be repeated. An
  // environment key does not hinder it, and the text "" is a file that exists but is empty, unlike
  // nullopt, which is no file.
  const std::vector<Case> cases = {
      {"signed in", "api_key = \"sk-1\"\n", std::nullopt, {"logout"}},
      {"empty file", "", std::nullopt, {"logout"}},
      {"never signed in", std::nullopt, std::nullopt, {"logout"}},
      {"environment key set", "api_key = \"sk-1\"\n", "sk-env", {"logout"}},
      {"extra words ignored", "api_key = \"sk-1\"\n", std::nullopt, {"logout", "now", "please"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.config) WriteFile(box.ConfigPath(), *c.config);
    if (c.envKey) box.env["ZEL_API_KEY"] = *c.envKey;
    expectRun(box.Zel(c.args), kLoggedOut, "", 0);
    EXPECT_FALSE(fs::exists(box.ConfigPath()));
    // The folder exists here only when the test wrote a config file into it. Logout must neither
    // remove that folder nor create one for a user who never signed in.
    EXPECT_EQ(fs::is_directory(box.ZelDir()), c.config.has_value());
    // Logging out is purely local: the service is not told.
    EXPECT_TRUE(box.service.Requests().empty());
  }
}

TEST(Logout, Failures) {
  struct Case {
    std::string name;
    // The text "<HOME>" keeps the sandbox's own home folder; any other text is put into HOME as it
    // is, so "" tests a variable that is set but empty, which must give the same error as an unset
    // one.
    std::optional<std::string> home;  // none: HOME unset
    bool configIsFolder;
    std::string wantErr;  // with <CONFIG> standing for the config file's path
  };
  const std::vector<Case> cases = {
      {"HOME unset", std::nullopt, false, "zel: 无法定位 home 目录：$HOME is not defined\n"},
      {"HOME empty", "", false, "zel: 无法定位 home 目录：$HOME is not defined\n"},
      {"file cannot be removed", "<HOME>", true,
       "zel: 清除配置失败：remove <CONFIG>: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (!c.home) {
      box.env.erase("HOME");
    } else if (*c.home != "<HOME>") {
      box.env["HOME"] = *c.home;
    }
    // Creates config.toml as a folder with another folder inside, so neither removing a file nor
    // removing an empty folder could succeed.
    if (c.configIsFolder) fs::create_directories(box.ConfigPath() + "/inside");
    std::string wantErr = c.wantErr;
    // The real path is known only now that the sandbox exists. The 8 is the length of "<CONFIG>";
    // errors without it are left as they are.
    if (size_t at = wantErr.find("<CONFIG>"); at != std::string::npos)
      wantErr.replace(at, 8, box.ConfigPath());
    expectRun(box.Zel({"logout"}), "", wantErr, 1);
    // The folder that could not be removed must still be there, and in the other cases none may
    // have appeared.
    EXPECT_EQ(fs::is_directory(box.ConfigPath()), c.configIsFolder);
  }
}

// ---------------------------------------------------------------- completion

const std::string kVoiceList =
    R"({"voices":[{"id":"yunxi","display_name":"云希","featured":true},)"
    R"({"id":"same","display_name":"same"},{"id":"plain","display_name":""},)"
    R"({"id":"Yun","display_name":"yun"}],"total":4})";
// Expected on stderr. It puts into words the :4 that ends the candidates on stdout, which tells
// the shell not to offer file names instead.
const std::string kNoFileComp = "Completion ended with directive: NoFileComp\n";

TEST(VoiceCompletion, OffersTheServicesVoiceIDs) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after __complete --api <service>
    std::string wantOut;
    std::string request = "__complete";
  };
  // A description follows the ID after a tab, and is left out when the name is empty or equals the
  // ID. The prefix minds case: "yun" finds yunxi but not Yun. In the joined form only the part
  // after = is matched, and the candidate repeats --voice= because the shell replaces the whole
  // word.
  const std::vector<Case> cases = {
      {"with descriptions", {"tts", "--voice", ""}, "yunxi\t云希\nsame\nplain\nYun\tyun\n:4\n"},
      {"without descriptions",
       {"tts", "--voice", ""},
       "yunxi\nsame\nplain\nYun\n:4\n",
       "__completeNoDesc"},
      {"prefix filters", {"tts", "你好", "--voice", "yun"}, "yunxi\t云希\n:4\n"},
      {"joined with =", {"tts", "--voice=s"}, "--voice=same\n:4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.env["ZEL_API_KEY"] = "sk-env";
    box.service.On("GET", "/api/v1/voices", {Reply{200, kVoiceList}});
    // The completion request has to be the first word, with --api after it. box.Zel() would put
    // --api in front, so the arguments are put together here.
    std::vector<std::string> args = {c.request, "--api", box.service.URL()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expectRun(zel::test::RunZel({.args = args, .env = box.env}), c.wantOut, kNoFileComp, 0);
    ASSERT_EQ(box.service.Requests().size(), 1u);
    // A key is set in the environment above, yet completion, like the plain listing, must not send
    // it.
    EXPECT_FALSE(box.service.Requests()[0].Has("Authorization"));
  }
}

TEST(VoiceCompletion, ControlCharactersInCandidatesAreShownNotObeyed) {
  Sandbox box;
  box.service.On("GET", "/api/v1/voices",
                 {Reply{200, R"({"voices":[{"id":"a\nb","display_name":"\u001b[2J\tx"}],)"
                             R"("total":1})"}});
  RunResult r = zel::test::RunZel(
      {.args = {"__complete", "--api", box.service.URL(), "tts", "--voice", ""}, .env = box.env});
  // Only the tab between ID and description is real. A raw newline in the ID would split it into
  // two candidates, and a raw tab in the name would look like another separator, so they appear as
  // \x0a and \x09.
  expectRun(r, "a\\x0ab\t\\x1b[2J\\x09x\n:4\n", kNoFileComp, 0);
}

TEST(VoiceCompletion, OffersNothingWhenTheServiceFails) {
  {
    SCOPED_TRACE("unreachable");
    Sandbox box;
    RunResult r = zel::test::RunZel(
        {.args = {"__complete", "--api", "http://127.0.0.1:1", "tts", "--voice", ""},
         .env = box.env});
    // A failure must not disturb the command line being typed: no candidates, no error text,
    // status 0, and still the directive that keeps file names from being offered.
    expectRun(r, ":4\n", kNoFileComp, 0);
  }
  // One reply fails by its status and the other by its content, a 200 that is not JSON; both must
  // end like the unreachable service.
  for (const Reply& reply : {Reply{500, R"({"error":"boom"})"}, Reply{200, "not json"}}) {
    SCOPED_TRACE(reply.body);
    Sandbox box;
    box.service.On("GET", "/api/v1/voices", {reply});
    RunResult r = zel::test::RunZel(
        {.args = {"__complete", "--api", box.service.URL(), "tts", "--voice", ""}, .env = box.env});
    expectRun(r, ":4\n", kNoFileComp, 0);
  }
}

}  // namespace
