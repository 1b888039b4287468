// The dev server's routes in this process: every endpoint's replies, charging,
// key hashing and the device flow, with a clock the tests move by hand.
#include "service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <thread>

#include "byte_range.hpp"
#include "connection.hpp"
#include "dev_server/raw_conn.hpp"
#include "front.hpp"
#include "log.hpp"
#include "request_head.hpp"
#include "secrets.hpp"
#include "speech.hpp"
#include "store.hpp"
#include "support/temp_dir.hpp"

namespace zel::devserver {
namespace {

using nlohmann::json;

// Gives each test its own store in a temporary folder and a front that serves it over real HTTP
// from a background thread. A test sends requests through the helpers and then looks into the same
// store for balances and counts, so replies and stored state are checked against each other. The
// service reads the time from clock_, which tests move to expire sign-ins, while the front's waits
// for heads and idle connections run on real time. Functions such as ScanHead and ChooseRange are
// tested without the fixture.
class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::Open(data());
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
    // The limits are small so that tests can reach them: 51 characters are too many, and a sixth
    // sign-in is refused. The clock function runs on the server's side while the test thread moves
    // the clock, so clock_ is atomic.
    Mount(server_, *store_,
          {.dataDir = data(),
           .deviceLifetime = 60,
           .deviceInterval = 1,
           .lowBalance = 100,
           .maxTextChars = 50,
           .maxAudioMs = 10'000,
           .maxSignIns = 5,
           .now = [this] { return clock_.load(); }});
    // Binding comes first, so the port is known before the thread starts. The wait below keeps a
    // test from sending its first request before the front listens.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    ASSERT_TRUE(server_.WaitUntilListening(std::chrono::seconds(10)));
    auto key = store_->CreateKey(1);
    ASSERT_TRUE(key);
    key_ = *key;
  }
  void TearDown() override {
    // Stopping the front lets listen_after_bind return, without which the join would hang.
    // GoogleTest calls TearDown even when SetUp failed, perhaps before there was a thread, hence
    // the check.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // The data folder, made by the store.
  std::filesystem::path data() const { return dir_.Path() / "data"; }
  // The Host header that names the server.
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string base() const { return "http://" + host(); }
  httplib::Client client() const {
    // Each call makes a new client and so a new connection. A pause between two requests of a test
    // therefore can't run into the front's one-second idle limit.
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20, 0);
    return c;
  }
  httplib::Headers bearer(const std::string& key) const {
    return {{"Authorization", "Bearer " + key}};
  }
  httplib::Result tts(const std::string& body) {
    return client().Post("/api/v1/tts", bearer(key_), body, "application/json");
  }
  int64_t balance() { return store_->DevAccount().value().balance; }

  // Checks a JSON error reply: its status, its "error" and a non-empty "message".
  static void expectError(const httplib::Result& r, int status, const std::string& code) {
    // A failed ASSERT leaves only this helper, and the calling test goes on. The later lines may
    // then rely on there being a reply.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status) << r->body;
    // With false as the last argument, bad JSON gives a discarded value instead of an exception.
    // That is no object, so the next check reports it along with the body.
    json body = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r->body;
    EXPECT_EQ(body.value("error", ""), code) << r->body;
    EXPECT_FALSE(body.value("message", "").empty()) << r->body;
  }

  // The device flow's start reply.
  json startDevice() {
    auto r = client().Post("/api/cli/device", "", "application/json");
    // This is an EXPECT because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(r && r->status == 200);
    return r ? json::parse(r->body) : json{};
  }
  httplib::Result poll(const std::string& deviceCode) {
    return client().Post("/api/cli/token", json{{"device_code", deviceCode}}.dump(),
                         "application/json");
  }
  // The sign-in page's form token for the code, read off the page.
  std::string csrfToken(const std::string& userCode) {
    // An empty result means that the page was refused or holds no token. Tests that need a token
    // must check for this, or a later 403 would have a misleading cause.
    auto r = client().Get("/device?code=" + userCode);
    if (!r || r->status != 200) return "";
    std::smatch m;
    // The raw string needs its own delimiter, as the pattern contains a parenthesis followed by a
    // quote, which would end a plain one.
    static const std::regex token(R"re(name="csrf_token" value="([0-9a-f]+)")re");
    return std::regex_search(r->body, m, token) ? m[1].str() : "";
  }
  httplib::Result decide(const std::string& userCode, const std::string& token,
                         const std::string& decision, httplib::Headers headers = {}) {
    return client().Post(
        "/device", headers,
        httplib::Params{{"user_code", userCode}, {"csrf_token", token}, {"decision", decision}});
  }

  // Members are destroyed in reverse order, so the front goes before the store it serves, and the
  // store before the folder that holds its files. Keep this order when adding members.
  test::TempDir dir_{"zel-dev-server-test"};
  std::unique_ptr<Store> store_;
  // Short waits, so that the tests of the deadlines need not wait long.
  Front server_{{.headTime = std::chrono::seconds(1), .idleTime = std::chrono::seconds(1)}};
  std::thread thread_;
  int port_ = 0;
  std::string key_;
  std::atomic<int64_t> clock_{1'000'000};
};

TEST_F(DevServerTest, SynthesisRepliesWithAStoredMP3AndCharges) {
  // The text is five characters, the full-width comma included, so the charge is 5. What is left
  // is far above the warning line of 100, hence no billing_warning.
  int64_t before = balance();
  auto r = tts(R"({"text":"你好，世界","voice_id":"cmn-male","speed":1.25})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json body = json::parse(r->body);
  EXPECT_EQ(body["voice_id"], "cmn-male");
  EXPECT_EQ(body["speed"], 1.25);
  EXPECT_EQ(body["units"], 5);
  EXPECT_EQ(body["remaining"], before - 5);
  EXPECT_EQ(balance(), before - 5);
  EXPECT_FALSE(body.contains("billing_warning"));
  EXPECT_GT(body["duration_ms"].get<int64_t>(), 300);
  EXPECT_EQ(store_->SynthesisCount().value(), 1);

  std::string url = body["url"];
  std::string prefix = base() + "/files/" + body["request_id"].get<std::string>() + ".mp3";
  ASSERT_EQ(url, prefix);
  // Cutting base() off the front of the URL leaves the path, which is what the client takes.
  auto file = client().Get(url.substr(base().size()));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->get_header_value("Content-Type"), "audio/mpeg");
  EXPECT_EQ(file->get_header_value("Content-Length"), std::to_string(file->body.size()));
  ASSERT_GT(file->body.size(), 1000u);
  // Where char is signed, the byte 0xFF would read as -1 and never equal 0xFF without the cast.
  EXPECT_EQ(static_cast<unsigned char>(file->body[0]), 0xFF);  // an MPEG frame sync

  auto part = client().Get(url.substr(base().size()), {{"Range", "bytes=100-199"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Both ends of a byte range are included, so 100-199 is 100 bytes starting at offset 100.
  EXPECT_EQ(part->body, file->body.substr(100, 100));
  EXPECT_EQ(part->get_header_value("Content-Range"),
            "bytes 100-199/" + std::to_string(file->body.size()));
}

TEST_F(DevServerTest, SynthesisWithoutVoiceOrSpeedUsesTheFirstVoiceAtNormalSpeed) {
  auto r = tts(R"({"text":"早上好"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json body = json::parse(r->body);
  EXPECT_EQ(body["voice_id"], std::string(Voices().front().id));
  EXPECT_EQ(body["speed"], 1.0);
}

TEST_F(DevServerTest, FasterSpeechIsShorter) {
  auto slow = tts(R"({"text":"今天天气很好","speed":0.5})");
  auto fast = tts(R"({"text":"今天天气很好","speed":2})");
  ASSERT_TRUE(slow && fast);
  ASSERT_EQ(slow->status, 200);
  ASSERT_EQ(fast->status, 200);
  // The speeds differ by a factor of four, but the test asks only for more than twice the length,
  // so it doesn't depend on exact scaling.
  EXPECT_GT(json::parse(slow->body)["duration_ms"].get<int64_t>(),
            2 * json::parse(fast->body)["duration_ms"].get<int64_t>());
}

TEST_F(DevServerTest, BadSynthesisRequestsAreRefusedWithoutCharge) {
  struct Case {
    const char* name;
    httplib::Headers headers;
    std::string body;
    int status;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"no key", {}, R"({"text":"你好"})", 401, "missing_api_key"},
      {"not bearer",
       {{"Authorization", "Basic abc"}},
       R"({"text":"你好"})",
       401,
       "missing_api_key"},
      {"unknown key", bearer("zel_dev_nope"), R"({"text":"你好"})", 401, "invalid_api_key"},
      {"not JSON", bearer(key_), "text=你好", 400, "invalid_request"},
      {"array", bearer(key_), "[]", 400, "invalid_request"},
      {"no text", bearer(key_), R"({"speed":1})", 400, "invalid_request"},
      {"text a number", bearer(key_), R"({"text":5})", 400, "invalid_request"},
      {"empty text", bearer(key_), R"({"text":"","speed":1})", 400, "empty_text"},
      {"too long", bearer(key_), json{{"text", std::string(51, 'a')}}.dump(), 400, "text_too_long"},
      {"unknown voice", bearer(key_), R"({"text":"你好","voice_id":"zh-nobody"})", 400,
       "unknown_voice"},
      {"slow", bearer(key_), R"({"text":"你好","speed":0.49})", 400, "invalid_speed"},
      {"fast", bearer(key_), R"({"text":"你好","speed":2.01})", 400, "invalid_speed"},
      {"speed a text", bearer(key_), R"({"text":"你好","speed":"1"})", 400, "invalid_request"},
      // Control characters are not speech: a NUL used to end the speech early at full charge.
      {"NUL", bearer(key_), R"({"text":"你\u0000好"})", 400, "invalid_text"},
      {"escape", bearer(key_), R"({"text":"\u001b[2J你好"})", 400, "invalid_text"},
      {"DEL", bearer(key_), R"({"text":"你好\u007f"})", 400, "invalid_text"},
      {"C1 control", bearer(key_), R"({"text":"你\u009b好"})", 400, "invalid_text"},
      {"form feed", bearer(key_), R"({"text":"你好\f"})", 400, "invalid_text"},
  };
  // The balance is read once before all the cases and compared once after them, so a charge by any
  // one of them shows.
  int64_t before = balance();
  for (const Case& c : cases) {
    // Every check happens inside expectError, at the same place for each case; the trace tells
    // which case failed.
    SCOPED_TRACE(c.name);
    expectError(client().Post("/api/v1/tts", c.headers, c.body, "application/json"), c.status,
                c.code);
  }
  EXPECT_EQ(balance(), before);
  EXPECT_EQ(store_->SynthesisCount().value(), 0);
}

TEST_F(DevServerTest, LineBreaksAndTabsAreText) {
  // Articles come with line breaks (LF or CR LF) and tabs; each is a character.
  auto r = tts(R"({"text":"第一段\n第二段\r\n\t第三段"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // Three characters and LF make 4, three more 7, CR and LF 9, the tab 10 and the last three 13.
  // CR LF counts as two.
  EXPECT_EQ(json::parse(r->body)["units"], 13);
}

TEST_F(DevServerTest, SpeechOverTheLimitIsRefusedWithoutCharge) {
  // The fixture allows 10 s of speech; 50 characters read at half speed run far longer.
  int64_t before = balance();
  std::string text;
  // Ten times five characters is exactly the 50 allowed. The text passes the length check, and the
  // refusal can only come from the length of the audio.
  for (int i = 0; i < 10; ++i) text += "今天天气好";
  expectError(tts(json{{"text", text}, {"speed", 0.5}}.dump()), 400, "audio_too_long");
  EXPECT_EQ(balance(), before);
  EXPECT_EQ(store_->SynthesisCount().value(), 0);
  std::error_code ec;
  // With an error code, is_empty returns false on failure, so a missing folder fails this check
  // instead of passing as empty.
  EXPECT_TRUE(std::filesystem::is_empty(data() / "files", ec)) << "a file left behind";
  // A normal request must still work afterwards, so the refused one may not leave the service in a
  // state that blocks others.
  auto after = tts(R"({"text":"你好"})");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200) << after->body;
}

TEST_F(DevServerTest, ChargingStopsAtTheBalanceAndWarnsWhenLow) {
  // 104 less 5 units is 99, the first value below the warning line of 100. The warning must name
  // the number that is left.
  ASSERT_TRUE(store_->SetBalance(1, 104));
  auto first = tts(R"({"text":"一二三四五"})");  // 5 units: 99 left, under the warning line
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  json body = json::parse(first->body);
  EXPECT_EQ(body["remaining"], 99);
  EXPECT_NE(body.value("billing_warning", "").find("99"), std::string::npos) << first->body;

  // Five units against a balance of 4 are refused as a whole: nothing is charged in part. Four
  // units against 4 then go through and leave exactly 0, so the balance may be used up but not
  // overdrawn.
  ASSERT_TRUE(store_->SetBalance(1, 4));
  expectError(tts(R"({"text":"一二三四五"})"), 402, "insufficient_balance");
  EXPECT_EQ(balance(), 4);
  auto exact = tts(R"({"text":"一二三四"})");
  ASSERT_TRUE(exact);
  ASSERT_EQ(exact->status, 200) << exact->body;
  EXPECT_EQ(json::parse(exact->body)["remaining"], 0);
  EXPECT_EQ(balance(), 0);
}

TEST(DevServerLog, ControlsAreShownNotObeyed) {
  struct Case {
    std::string in, want;
  };
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // written together, \x9b and 31 would be read as one number. The string with a NUL is given its
  // length, or it would end at the NUL.
  const std::vector<Case> cases = {
      {"/api/v1/voices", "/api/v1/voices"},
      {"/你好/😀", "/你好/😀"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f", "\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},            // U+009B, the 8-bit CSI
      {"\xc2\xa0", "\xc2\xa0"},  // U+00A0 is no control
      {"\x9b"
       "31m",
       "\\x9b31m"},  // a lone continuation byte
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xe4\xbd", "\\xe4\\xbd"},           // a cut-off character
      {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EscapeControls(c.in), c.want);
  }
}

TEST(DevServerHead, ScanFindsTheEndTheBodyAndWhatToRefuse) {
  // Small limits let short buffers go over them: a fourth field, a body of 1001 bytes or a head of
  // more than 200 bytes is refused.
  const HeadLimits limits{.maxBytes = 200, .maxFields = 3, .maxBody = 1000};
  struct Case {
    const char* name;
    std::string buffer;
    int want;           // -1: not complete yet; 0: passed on; else the refusal
    uint64_t body = 0;  // when passed on
    size_t length = 0;  // when passed on: where the head ends
  };
  // This head is 27 bytes long: 16 for the request line, 9 for the Host field and 2 for the empty
  // line. With two empty lines before it, the reported length is 31, since the skipped bytes count
  // too.
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  // Equal lengths given twice are accepted, but two that differ are refused, as they leave open
  // where the body ends. The 19-digit length would fit in 64 bits and still gets 400, not 413. The
  // two cases marked as still coming show that a refusal doesn't wait for the end of the head;
  // otherwise a client could keep sending without limit.
  const std::vector<Case> cases = {
      {"complete", get, 0, 0, get.size()},
      {"body bytes after it", get + "GET /next", 0, 0, get.size()},
      {"empty lines before it", "\r\n\r\n" + get, 0, 0, get.size() + 4},
      {"not ended", "GET / HTTP/1.1\r\nHost: h\r\n", -1},
      {"a line not ended", "GET / HTTP/1.1\r\nHost", -1},
      {"with a body", "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", 0, 12},
      {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n",
       0, 5},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"a length not a number", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
      {"a length too long to read",
       "POST / HTTP/1.1\r\nContent-Length: 1234567890123456789\r\n\r\n", 400},
      {"a body too long", "POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
      {"a body in chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"a bare LF", "GET / HTTP/1.1\nHost: h\n\n", 400},
      {"a folded field", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
      {"a field without a colon", "GET / HTTP/1.1\r\nA b\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"too many fields", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
      {"too many fields, still coming", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE", 431},
      {"too long, still coming", "GET / HTTP/1.1\r\nA: " + std::string(300, 'a'), 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RequestHead> head = ScanHead(c.buffer, limits);
    // No value means that more bytes are needed, which differs from a head that is complete but
    // refused.
    if (c.want < 0) {
      EXPECT_FALSE(head);
      continue;
    }
    ASSERT_TRUE(head);
    EXPECT_EQ(head->refusal, c.want);
    if (c.want == 0) {
      EXPECT_EQ(head->bodyLength, c.body);
      // A length of 0 in the table stands for a head that fills the whole buffer, which spares
      // most cases a number.
      EXPECT_EQ(head->length, c.length == 0 ? c.buffer.size() : c.length);
    }
  }
}

TEST(DevServerUnits, CountCharactersNotBytes) {
  EXPECT_EQ(CountUnits(""), 0);
  EXPECT_EQ(CountUnits("abc"), 3);
  // Five characters of three bytes each: 15 bytes, but 5 units.
  EXPECT_EQ(CountUnits("你好，世界"), 5);
  // The emoji takes four bytes in UTF-8 and two units in UTF-16, yet counts once.
  EXPECT_EQ(CountUnits("😀a"), 2);
}

TEST_F(DevServerTest, VoicesAreFeaturedFirstCountedAndSpeakable) {
  auto r = client().Get("/api/v1/voices");  // no key needed
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  json body = json::parse(r->body);
  ASSERT_TRUE(body["voices"].is_array());
  EXPECT_EQ(body["total"], body["voices"].size());
  EXPECT_GE(body["voices"].size(), 2u);
  // Set at the first voice that is not featured. A featured voice after that breaks the order that
  // the list promises.
  bool seenPlain = false;
  std::set<std::string> ids;
  for (const json& v : body["voices"]) {
    std::string id = v["id"];
    SCOPED_TRACE(id);
    EXPECT_TRUE(ids.insert(id).second) << "duplicate";
    EXPECT_FALSE(v["featured"].get<bool>() && seenPlain) << "featured after a plain voice";
    seenPlain = seenPlain || !v["featured"].get<bool>();
    EXPECT_NE(v["display_name"], id);
    EXPECT_NE(v["display_name"].get<std::string>().find("普通话"), std::string::npos);
    const VoiceInfo* voice = FindVoice(id);
    // FindVoice gives a pointer, which is used just below, so a voice that is listed but not found
    // must end the test here.
    ASSERT_NE(voice, nullptr);
    // A temporary file is deleted when it is closed, and the deleter closes it at the end of each
    // round. Should tmpfile fail, the pointer is null, the deleter is not called and the next
    // check stops the test.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> samples(std::tmpfile(), &std::fclose),
        mp3(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(samples && mp3);
    auto spoken = Synthesize("你好", *voice, 1.0, 10'000, samples.get(), mp3.get());
    ASSERT_TRUE(spoken) << spoken.error();
    EXPECT_FALSE(spoken->tooLong);
    EXPECT_GT(spoken->durationMs, 100);
    EXPECT_GT(spoken->bytes, 1000);
    // The position at the end of the file is its size, which must match the byte count that
    // Synthesize reports.
    std::fseek(mp3.get(), 0, SEEK_END);
    EXPECT_EQ(std::ftell(mp3.get()), spoken->bytes);
  }
}

TEST_F(DevServerTest, BalanceShowsTheKeysAccount) {
  auto r = client().Get("/api/v1/balance", bearer(key_));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The whole object is compared, so a member added to the reply fails the test just as a missing
  // one does. The parentheses around the expected value keep the macro from splitting it at its
  // commas.
  EXPECT_EQ(json::parse(r->body), (json{{"balance", 100000},
                                        {"unit", "字符"},
                                        {"account_number", "DEV-0001"},
                                        {"app", {{"slug", "dev"}, {"name", "本地开发"}}}}));
  expectError(client().Get("/api/v1/balance"), 401, "missing_api_key");
  expectError(client().Get("/api/v1/balance", bearer(key_ + "x")), 401, "invalid_api_key");
}

TEST_F(DevServerTest, UnknownPathsAndFilesAreJSON404s) {
  expectError(client().Get("/api/v1/nothing"), 404, "not_found");
  expectError(client().Get("/files/req_0123abcd.mp3"), 404, "not_found");
  // %2F decodes to a slash, so this name would lead out of the files folder to the database beside
  // it. It must get the same reply as a file that doesn't exist.
  expectError(client().Get("/files/..%2Fzel-dev-server.db"), 404, "not_found");
}

TEST_F(DevServerTest, KeysAreStoredOnlyAsSHA256Hashes) {
  // A widely published test value for SHA-256, which shows that the function computes the real
  // hash before the search below relies on it.
  EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(key_.starts_with("zel_dev_"));
  EXPECT_EQ(key_.size(), 8u + 64u);
  EXPECT_NE(*store_->CreateKey(1), key_);
  auto db = test::ReadFile(data() / "zel-dev-server.db");
  // SQLite in WAL mode puts new writes in this side file first, so the key just made may not be in
  // the main database yet. Both files are searched together.
  auto wal = test::ReadFile(data() / "zel-dev-server.db-wal");
  std::string bytes = db.value_or("") + wal.value_or("");
  // Without this check, files that couldn't be read would let the search for the plain key pass
  // with nothing to look in. Finding the hash below also proves that the key's record is among
  // these bytes.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(key_), std::string::npos);
  EXPECT_NE(bytes.find(SHA256Hex(key_)), std::string::npos);
}

TEST_F(DevServerTest, ApprovedDeviceFlowHandsOutAWorkingKeyOnce) {
  json start = startDevice();
  std::string user = start["user_code"], device = start["device_code"];
  // Two groups of four capital letters, with no A among those allowed.
  EXPECT_TRUE(std::regex_match(user, std::regex("[B-Z]{4}-[B-Z]{4}"))) << user;
  EXPECT_EQ(start["verification_uri"], base() + "/device");
  EXPECT_EQ(start["verification_uri_complete"], base() + "/device?code=" + user);
  EXPECT_EQ(start["expires_in"], 60);
  EXPECT_EQ(start["interval"], 1);

  expectError(poll(device), 425, "authorization_pending");
  auto page = client().Get("/device?code=" + user);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(user), std::string::npos);
  // Double braces mark a slot of the page's template, so none may be left once the page is filled.
  EXPECT_EQ(page->body.find("{{"), std::string::npos) << "an unfilled slot";
  // The device code is what the polling client trades for the key, so the page may show only the
  // user code.
  EXPECT_EQ(page->body.find(device), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);

  std::string token = csrfToken(user);
  ASSERT_FALSE(token.empty());
  // A browser sends the page's own origin with the form. Other tests send no Origin at all, and
  // both must be accepted.
  auto approved = decide(user, token, "approve", {{"Origin", base()}});
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 200) << approved->body;
  EXPECT_NE(approved->body.find("已批准"), std::string::npos);

  auto r = poll(device);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  std::string key = json::parse(r->body)["api_key"];
  auto bal = client().Get("/api/v1/balance", bearer(key));
  ASSERT_TRUE(bal);
  EXPECT_EQ(bal->status, 200);
  expectError(poll(device), 400, "invalid_grant");  // the key is handed out once
  // A sign-in that was decided can't be opened for a second decision; the page answers 409, not
  // 404, as the code is still known.
  auto again = client().Get("/device?code=" + user);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 409);
}

TEST_F(DevServerTest, DeniedDeviceFlowEndsWithAccessDenied) {
  json start = startDevice();
  std::string user = start["user_code"];
  // People may type the code in lower case and without the dash.
  std::string typed = user.substr(0, 4) + user.substr(5);
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The typed form is used both to fetch the page and to send the decision, so both routes have to
  // recognise it.
  auto denied = decide(typed, csrfToken(typed), "deny");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 200);
  EXPECT_NE(denied->body.find("已拒绝"), std::string::npos);
  expectError(poll(start["device_code"]), 403, "access_denied");
}

TEST_F(DevServerTest, DeviceFlowExpires) {
  json start = startDevice();
  std::string user = start["user_code"], device = start["device_code"];
  // The token is fetched while the sign-in is still open, so that the late approval below is
  // refused for its age and not for a missing token.
  std::string token = csrfToken(user);
  // The lifetime is 60 seconds and its end is not included: after 59 the sign-in is still pending,
  // and after 60 it has expired.
  clock_ += 59;
  expectError(poll(device), 425, "authorization_pending");
  clock_ += 1;
  expectError(poll(device), 400, "expired_token");
  auto page = client().Get("/device?code=" + user);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 410);
  auto late = decide(user, token, "approve");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 410);
  // The late approval must not have brought the sign-in back to life.
  expectError(poll(device), 400, "expired_token");
}

TEST_F(DevServerTest, SignInsUnderWayAreCappedAndExpiredOnesPurged) {
  // The fixture allows 5 at once, each for 60 s.
  std::vector<json> started;
  for (int i = 0; i < 5; ++i) started.push_back(startDevice());
  // The five started above fill the limit of the fixture, so the sixth is refused.
  expectError(client().Post("/api/cli/device", "", "application/json"), 429, "too_many_sign_ins");
  clock_ += 60;  // all expired: room again, and a poll still learns why it failed
  json next = startDevice();
  expectError(poll(started[0]["device_code"]), 400, "expired_token");
  // This is 120 seconds after the first five began: 60 until they expired and 60 more during which
  // a poll could still learn so. The one called next began at 60 and has only just expired, so it
  // gets expired_token while the older ones are unknown.
  clock_ += 60;  // a lifetime after they expired, they are gone
  startDevice();
  expectError(poll(started[0]["device_code"]), 400, "invalid_grant");
  expectError(poll(next["device_code"]), 400, "expired_token");
}

TEST_F(DevServerTest, BadPollsAreRefused) {
  // A well-formed request with an unknown code gets invalid_grant. A body without the code, or one
  // that is not JSON, gets invalid_request.
  expectError(poll("0123456789abcdef"), 400, "invalid_grant");
  expectError(client().Post("/api/cli/token", "{}", "application/json"), 400, "invalid_request");
  expectError(client().Post("/api/cli/token", "", "application/json"), 400, "invalid_request");
}

TEST_F(DevServerTest, ApprovalNeedsThePagesTokenAndOrigin) {
  json start = startDevice();
  std::string user = start["user_code"], device = start["device_code"];
  std::string token = csrfToken(user);
  ASSERT_FALSE(token.empty());
  struct Case {
    const char* name;
    std::string token;
    httplib::Headers headers;
    int status;
  };
  // The wrong token has the right length, so only its content can give it away. The last case has
  // the right token and is refused for its Origin alone.
  const std::vector<Case> cases = {
      {"no token", "", {}, 403},
      {"wrong token", std::string(token.size(), '0'), {}, 403},
      {"other site", token, {{"Origin", "http://evil.example"}}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decide(user, c.token, "approve", c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // Each refusal must leave the sign-in undecided, neither approved nor denied, so that the real
    // user can still answer.
    expectError(poll(device), 425, "authorization_pending");
  }
  // The token is right here, so the request gets as far as the decision, which is neither approve
  // nor deny.
  auto bogus = decide(user, token, "maybe");
  ASSERT_TRUE(bogus);
  EXPECT_EQ(bogus->status, 400);
  auto unknown = client().Get("/device?code=BCDF-GHJK");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  // Without a code the page is no error: it shows a form to enter one.
  auto enter = client().Get("/device");
  ASSERT_TRUE(enter);
  EXPECT_EQ(enter->status, 200);
  EXPECT_NE(enter->body.find("name=\"code\""), std::string::npos);
}

TEST(DevServerStore, TwoServersOnOneFolderKeepEveryLoginWorking) {
  test::TempDir dir("zel-dev-server-store");
  auto opened = Store::Open(dir.Path());
  ASSERT_TRUE(opened) << opened.error();
  Store& store = **opened;
  // Another server on the same folder writes about half of the time, each
  // write in a transaction of a millisecond.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.Path() / "zel-dev-server.db").c_str(), &other), SQLITE_OK);
  // The other connection waits up to five seconds for a lock instead of failing at once, which
  // keeps its writes going beside ours.
  sqlite3_busy_timeout(other, 5000);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      // BEGIN IMMEDIATE takes the write lock right away, and it is held through the sleep until
      // COMMIT. Setting the balance to itself is a real write that changes no data.
      sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE accounts SET balance = balance WHERE id = 1",
                   nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int approved = 0, polled = 0;
  std::string firstError;
  // Keeps only the first error, as later ones may merely follow from it. It is printed with the
  // counts at the end.
  auto note = [&firstError](const std::string& what) {
    if (firstError.empty()) firstError = what;
  };
  // Each of our own writes waits for the other's commit and so falls into its
  // gap; a pause of random length puts the next request anywhere in its cycle.
  std::mt19937 random(7);
  auto pause = [&random] {
    // The pause is 0 to 1999 microseconds, about the length of one cycle of the writer: a
    // millisecond with the lock and a millisecond without.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
  };
  // Failures are counted and noted, not asserted. An ASSERT would return while the writer still
  // runs, and destroying a thread that was not joined ends the whole program.
  for (int i = 0; i < 100; ++i) {
    std::string deviceCode = RandomHex(32), userCode = NewUserCode(), token = RandomHex(32);
    if (auto added = store.AddDevice(deviceCode, userCode, 1'000'000'000, 1'000'000'000, 1000);
        !added || !*added)
      note(added ? "not added" : added.error());
    if (auto set = store.SetCSRFToken(userCode, token); !set) note(set.error());
    pause();
    auto decided = store.Decide(userCode, token, true, 1'000'000'000);
    if (decided && *decided == DecideOutcome::kDone)
      ++approved;
    else
      note(decided ? "approval not done" : decided.error());
    std::string key;
    pause();
    auto outcome = store.Poll(deviceCode, 1'000'000'000, key);
    if (outcome && *outcome == PollOutcome::kApproved)
      ++polled;
    else
      note(outcome ? "poll not approved" : outcome.error());
  }
  done = true;
  // The writer uses the other connection until it is joined, so the close has to come after this.
  writer.join();
  sqlite3_close(other);
  EXPECT_EQ(approved, 100) << firstError;
  EXPECT_EQ(polled, 100) << firstError;
}

// The data folder and what it holds are the owner's alone, whatever the umask.
class DevServerUmaskTest : public DevServerTest {
 protected:
  void SetUp() override {
    // With a umask of 0, the system takes no permission away, so each mode is exactly what the
    // store asked for. It must be set before the fixture's SetUp, which creates the folder and the
    // database.
    old_ = umask(0);
    DevServerTest::SetUp();
  }
  void TearDown() override {
    DevServerTest::TearDown();
    // The umask belongs to the whole process and would otherwise carry over into later tests.
    umask(old_);
  }
  mode_t old_ = 0;
};

TEST_F(DevServerUmaskTest, DataIsPrivate) {
  auto r = tts(R"({"text":"你好"})");
  ASSERT_TRUE(r && r->status == 200);
  std::string file = json::parse(r->body)["request_id"].get<std::string>() + ".mp3";
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    // The mask drops the file type but keeps the set-ID and sticky bits. A missing file gives -1,
    // which matches no expected mode, so it fails its case.
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  struct Case {
    std::filesystem::path path;
    int mode;
  };
  // The last two are SQLite's side files, which are there because the fixture still holds the
  // database open. They contain or index the same data and so need the same mode.
  const std::vector<Case> cases = {
      {data(), 0700},
      {data() / "files", 0700},
      {data() / "files" / file, 0600},
      {data() / "zel-dev-server.db", 0600},
      {data() / "zel-dev-server.db-wal", 0600},
      {data() / "zel-dev-server.db-shm", 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(mode(c.path), c.mode);
  }
}

// The status of a raw reply ("HTTP/1.1 413 Payload Too Large"), or -1.
int statusOf(const std::string& reply) {
  std::smatch m;
  // The pattern is tied to the start, so a status line further down can't match. An empty reply
  // gives -1, which no test expects.
  static const std::regex line(R"(^HTTP/1\.1 ([0-9]{3}) )");
  return std::regex_search(reply, m, line) ? std::stoi(m[1]) : -1;
}

TEST_F(DevServerTest, LargeOrUnauthorizedRequestsAreRefusedBeforeTheirBodiesAreRead) {
  std::string key = "Authorization: Bearer " + key_;
  std::string many;
  for (int i = 0; i < 150; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  // The 150 lines are passed to RequestHead as a single field, so the line break of the last one
  // is cut off here.
  many.resize(many.size() - 2);
  struct Case {
    const char* name;
    std::string head;  // sent alone: no body ever follows
    int status;
  };
  // A body of 1000000 bytes is within the size limit, so those cases show that the key is checked
  // on the head alone. The 600 MB case has a valid key and is refused for its size. The client
  // that asks to continue must get its 401 straight away: a 100 sent first would be read as the
  // status and fail the check.
  const std::vector<Case> cases = {
      {"600 MB body",
       test::RequestHead("POST", "/api/v1/tts", host(), {key, "Content-Length: 600000000"}), 413},
      {"1 MiB body without a key",
       test::RequestHead("POST", "/api/v1/tts", host(), {"Content-Length: 1000000"}), 401},
      {"1 MiB body with an unknown key",
       test::RequestHead("POST", "/api/v1/tts", host(),
                         {"Authorization: Bearer zel_dev_nope", "Content-Length: 1000000"}),
       401},
      {"no key, asking to continue",
       test::RequestHead("POST", "/api/v1/tts", host(),
                         {"Content-Length: 1000000", "Expect: 100-continue"}),
       401},
      {"chunked body",
       test::RequestHead("POST", "/api/v1/tts", host(), {key, "Transfer-Encoding: chunked"}), 411},
      {"150 headers", test::RequestHead("GET", "/api/v1/voices", host(), {many}), 431},
      {"a 20 KiB header",
       test::RequestHead("GET", "/api/v1/voices", host(), {"X-Big: " + std::string(20000, 'a')}),
       431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RawConn conn(port_);
    ASSERT_TRUE(conn.Connected());
    conn.Send(c.head);
    std::string reply = conn.Receive(std::chrono::seconds(3), "\r\n\r\n");
    EXPECT_EQ(statusOf(reply), c.status) << reply;
    // The body that never comes is not waited for: the server ends the connection.
    EXPECT_TRUE(conn.ClosedWithin(std::chrono::seconds(5)));
  }
  EXPECT_EQ(store_->SynthesisCount().value(), 0);
}

TEST_F(DevServerTest, SlowAndIdleClientsLeaveRoomForOthers) {
  // 200 connections that never send a byte.
  std::vector<std::unique_ptr<test::RawConn>> idle;
  // The vector holds the client ends open until the test ends, so it is up to the server to deal
  // with them.
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<test::RawConn>(port_));
  // Twelve clients that send a head a byte at a time and twelve that send a
  // body so; each starts over when the server cuts it off.
  std::string slowHead =
      test::RequestHead("GET", "/api/v1/voices", host(), {"X-Pad: " + std::string(300, 'a')});
  std::string slowBody =
      test::RequestHead("POST", "/api/cli/token", host(), {"Content-Length: 500"}) +
      std::string(500, ' ');
  struct Slow {
    std::unique_ptr<test::RawConn> conn;
    std::string bytes;
    // How many of the bytes have been sent on the current connection.
    size_t at = 0;
  };
  std::vector<Slow> slow;
  for (int i = 0; i < 24; ++i) slow.push_back({nullptr, i < 12 ? slowHead : slowBody});
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread trickle([&] {
    for (; !done; ++rounds) {
      for (Slow& s : slow) {
        bool body = s.bytes == slowBody;
        // A client with a slow body sends its whole head first, which is everything but the last
        // 500 bytes, so that it is the body that is slow. All other sends are one byte.
        size_t step = s.at == 0 && body ? slowBody.size() - 500 : 1;  // a body's head at once
        // A new connection is made at the first round, after everything was sent, and when a send
        // fails because the server closed the connection. Sending starts again from the first byte
        // in the next round.
        if (!s.conn || s.at >= s.bytes.size() || !s.conn->Send(s.bytes.substr(s.at, step))) {
          s.conn = std::make_unique<test::RawConn>(port_);
          s.at = 0;
        } else {
          s.at += step;
        }
      }
      // At one byte in 100 ms, a head of over 300 bytes would take more than 30 seconds, far
      // beyond the one second the fixture allows.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // A request every few rounds of theirs, while they are at it.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The requests wait for rounds 3, 6, 9, 12 and 15, which spreads them over the time the slow
    // clients are busy. The deadline keeps a stuck thread from hanging the test.
    while (rounds < 3 * (i + 1) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The client of the fixture would wait 20 seconds for a reply, so this one is made with short
    // limits of its own.
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(2, 0);
    c.set_read_timeout(2, 0);
    auto start = std::chrono::steady_clock::now();
    auto r = c.Get("/api/v1/voices");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : httplib::to_string(r.error()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  done = true;
  trickle.join();
}

TEST_F(DevServerTest, SlowHeadsAndIdleConnectionsAreCutOff) {
  // The fixture's front allows a second for a head and a second of idleness.
  auto start = std::chrono::steady_clock::now();
  // Three kinds of connection: one that never sends, one that falls idle after a complete request,
  // and one whose head trickles in.
  test::RawConn idle(port_), kept(port_), slow(port_);
  kept.Send(test::RequestHead("GET", "/api/v1/voices", host()));
  std::string head =
      test::RequestHead("GET", "/api/v1/voices", host(), {"X-Pad: " + std::string(100, 'a')});
  size_t sent = 0;  // a byte every 100 ms, until the server stops it
  // ClosedWithin serves both as the pause between two bytes and as the check for the server's
  // close.
  while (sent < head.size() && slow.Send(head.substr(sent, 1)) &&
         !slow.ClosedWithin(std::chrono::milliseconds(100)))
    ++sent;
  // The head is over 100 bytes long and would need more than 10 seconds at this pace, so the loop
  // can only end early if the server cut it off.
  EXPECT_LT(sent, head.size());
  EXPECT_EQ(statusOf(slow.Received()), 408) << slow.Received();
  EXPECT_TRUE(idle.ClosedWithin(std::chrono::seconds(3)));
  // A connection that never began a request is closed without a word; only a head that was begun
  // is answered with 408.
  EXPECT_EQ(idle.Received(), "");
  EXPECT_TRUE(kept.ClosedWithin(std::chrono::seconds(3)));
  EXPECT_EQ(statusOf(kept.Received()), 200);
  // The waits run side by side on the server, so all three must be over within this time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(DevServerTest, RangesAreServedClippedRefusedOrIgnored) {
  auto made = tts(R"({"text":"你好，世界"})");
  ASSERT_TRUE(made && made->status == 200);
  std::string path = json::parse(made->body)["url"].get<std::string>().substr(base().size());
  auto whole = client().Get(path);
  ASSERT_TRUE(whole && whole->status == 200);
  const std::string& file = whole->body;
  const size_t size = file.size();
  // The fixed numbers in the table rely on these bounds: 100-199 must lie inside the file and
  // 99999 beyond its end.
  ASSERT_GT(size, 1000u);
  ASSERT_LT(size, 99999u);
  auto n = [](size_t v) { return std::to_string(v); };
  struct Case {
    std::string range;
    int status;
    size_t first = 0, length = 0;  // the part sent, for 206
  };
  // An end past the file is clipped, and so is a suffix longer than the file. A start at the size
  // itself is already one past the last byte and gets 416. Several ranges, reversed ones, other
  // units and malformed fields are ignored, and the whole file is sent with 200.
  const std::vector<Case> cases = {
      {"bytes=100-199", 206, 100, 100},
      {"bytes=0-0", 206, 0, 1},
      {"bytes=" + n(size - 10) + "-" + n(size + 1000), 206, size - 10, 10},
      {"bytes=" + n(size - 10) + "-", 206, size - 10, 10},
      {"bytes=-100", 206, size - 100, 100},
      {"bytes=-" + n(size + 5000), 206, 0, size},
      {"bytes=99999-", 416},
      {"bytes=" + n(size) + "-", 416},
      {"bytes=" + n(size + 150) + "-" + n(size + 1150), 416},
      {"bytes=-0", 416},
      {"bytes=0-,0-", 200},
      {"bytes=0-1,5-6", 200},
      {"bytes=5-3", 200},
      {"items=0-1", 200},
      {"bytes=abc", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    test::RawConn conn(port_);
    // The raw connection sends the field exactly as written. With Connection: close, the end of
    // the connection marks the end of the reply, so the body can be measured against
    // Content-Length.
    conn.Send(test::RequestHead("GET", path, host(), {"Range: " + c.range, "Connection: close"}));
    ASSERT_TRUE(conn.ClosedWithin(std::chrono::seconds(10)));
    std::string reply = conn.Received();
    size_t bodyAt = reply.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos) << reply;
    // The head keeps its last line break, so that every field, the last one included, can be
    // searched for with a break on both sides.
    std::string head = reply.substr(0, bodyAt + 2), body = reply.substr(bodyAt + 4);
    EXPECT_EQ(statusOf(reply), c.status);
    EXPECT_NE(head.find("\r\nContent-Length: " + n(body.size()) + "\r\n"), std::string::npos)
        << head;
    switch (c.status) {
      case 206:
        // Comparing inside EXPECT_TRUE keeps a failure from printing the binary audio; the size is
        // shown instead.
        EXPECT_TRUE(body == file.substr(c.first, c.length)) << body.size() << " bytes";
        // The last position is included in the field, so a part of 100 bytes from 100 reads
        // 100-199.
        EXPECT_NE(head.find("\r\nContent-Range: bytes " + n(c.first) + "-" +
                            n(c.first + c.length - 1) + "/" + n(size) + "\r\n"),
                  std::string::npos)
            << head;
        break;
      case 416:
        EXPECT_NE(head.find("\r\nContent-Range: bytes */" + n(size) + "\r\n"), std::string::npos)
            << head;
        break;
      default:
        EXPECT_TRUE(body == file) << body.size() << " bytes";
        EXPECT_EQ(head.find("Content-Range"), std::string::npos) << head;
    }
  }
  // An error reply is never cut to the range asked for.
  auto missing = client().Get("/files/req_0123.mp3", {{"Range", "bytes=0-3"}});
  expectError(missing, 404, "not_found");
}

TEST(DevServerRange, OneRangeIsServedClippedOrRefused) {
  using Kind = ByteRange::Kind;
  struct Case {
    std::string field;
    uint64_t size;
    Kind kind;
    uint64_t first = 0, length = 0;
  };
  // With 100 bytes, an open range from 90 has 10 bytes, and a suffix of 30 starts at 70. Numbers
  // too large for 64 bits are not errors: as an end they are clipped to the size, as a start they
  // lie beyond it. A suffix of 300 covers everything but is still a part, from 0 with length 100.
  // With a size of 0, no range can be satisfied.
  const std::vector<Case> cases = {
      {"", 100, Kind::kWhole},
      {"bytes=10-19", 100, Kind::kPart, 10, 10},
      {"Bytes = 10-19", 100, Kind::kWhole},  // no space before "="
      {"BYTES=10-19", 100, Kind::kPart, 10, 10},
      {"bytes=90-", 100, Kind::kPart, 90, 10},
      {"bytes=90-1000", 100, Kind::kPart, 90, 10},
      {"bytes=90-99999999999999999999999", 100, Kind::kPart, 90, 10},
      {"bytes=-30", 100, Kind::kPart, 70, 30},
      {"bytes=-300", 100, Kind::kPart, 0, 100},
      {"bytes=0-0,", 100, Kind::kPart, 0, 1},  // an empty list element does not count
      {"bytes=100-", 100, Kind::kUnsatisfiable},
      {"bytes=99999999999999999999999-", 100, Kind::kUnsatisfiable},
      {"bytes=-0", 100, Kind::kUnsatisfiable},
      {"bytes=0-", 0, Kind::kUnsatisfiable},
      {"bytes=-5", 0, Kind::kUnsatisfiable},
      {"bytes=0-,0-", 100, Kind::kWhole},
      {"bytes=5-3", 100, Kind::kWhole},
      {"bytes=-", 100, Kind::kWhole},
      {"bytes=1-2-3", 100, Kind::kWhole},
      {"bytes=+1-2", 100, Kind::kWhole},
      {"items=0-1", 100, Kind::kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " of " + std::to_string(c.size));
    ByteRange r = ChooseRange(c.field, c.size);
    EXPECT_EQ(r.kind, c.kind);
    // The position and length have a meaning only for a part, so they are not compared for the
    // other kinds.
    if (c.kind == Kind::kPart) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.length, c.length);
    }
  }
}

TEST_F(DevServerTest, OnlyItsOwnNamesAreServed) {
  std::string port = std::to_string(port_);
  struct Case {
    std::string host;  // empty: no Host header
    int status;
  };
  // The port has to match as well: a Host without one means port 80 for HTTP, which is not where
  // this server listens. Names that merely begin with an accepted one are refused, so the
  // comparison covers the whole name.
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"[::1]:" + port, 200},
      {"evil.example:" + port, 421},
      {"localhost.evil.example:" + port, 421},
      {"127.0.0.1.evil.example:" + port, 421},
      {"127.0.0.1", 421},
      {"127.0.0.1:1", 421},
      {"", 421},
  };
  struct Route {
    const char* method;
    const char* target;
    int okStatus;
  };
  // The routes include one that needs a key and two that don't exist. Their usual 401 and 404 show
  // that the request got past the check of the name.
  const std::vector<Route> routes = {
      {"GET", "/api/v1/voices", 200},   {"GET", "/api/v1/balance", 401},   {"GET", "/device", 200},
      {"POST", "/api/cli/device", 200}, {"GET", "/files/req_00.mp3", 404}, {"GET", "/nowhere", 404},
  };
  for (const Case& c : cases) {
    for (const Route& route : routes) {
      SCOPED_TRACE(c.host + " " + route.method + " " + route.target);
      test::RawConn conn(port_);
      std::string head = test::RequestHead(route.method, route.target, c.host,
                                           {"Content-Length: 0", "Connection: close"});
      conn.Send(head);
      std::string reply = conn.Receive(std::chrono::seconds(5), "\r\n\r\n");
      // A foreign name gets 421 on every route, ahead of the reply that the route itself would
      // give.
      int want = c.status == 421 ? 421 : route.okStatus;
      EXPECT_EQ(statusOf(reply), want) << reply;
    }
  }
}

TEST_F(DevServerTest, APageOnAnotherNameCannotApprove) {
  // A page on a name that resolves to 127.0.0.1 sends its own name as Host and Origin.
  json start = startDevice();
  std::string user = start["user_code"], device = start["device_code"];
  std::string evil = "evil.example:" + std::to_string(port_);
  test::RawConn page(port_);
  page.Send(test::RequestHead("GET", "/device?code=" + user, evil));
  EXPECT_EQ(statusOf(page.Receive(std::chrono::seconds(5), "\r\n\r\n")), 421);
  // Not even with the page's token, had it come by one.
  std::string form = "user_code=" + user + "&csrf_token=" + csrfToken(user) + "&decision=approve";
  test::RawConn post(port_);
  post.Send(test::RequestHead(
                "POST", "/device", evil,
                {"Origin: http://" + evil, "Content-Type: application/x-www-form-urlencoded",
                 "Content-Length: " + std::to_string(form.size())}) +
            form);
  EXPECT_EQ(statusOf(post.Receive(std::chrono::seconds(5), "\r\n\r\n")), 421);
  // Neither request may have changed the sign-in, which still waits for a decision.
  expectError(poll(device), 425, "authorization_pending");
}

TEST(DevServerHosts, OnlyNamesOfTheServerAreItsOwn) {
  struct Case {
    std::string field, listen, local;
    int port;
    std::string scheme;
    bool ours;
  };
  // A name counts if it is the one listened on. When listening on all addresses, the local address
  // of the connection counts, and an IPv4 address mapped into IPv6 matches its dotted form.
  // Without a port, the default of the scheme is assumed: 80 for http and 443 for https, so a bare
  // localhost fits those ports and not 8080. A colon with no port after it is refused even on port
  // 80.
  const std::vector<Case> cases = {
      {"127.0.0.1:8080", "127.0.0.1", "127.0.0.1", 8080, "http", true},
      {"LOCALHOST:8080", "127.0.0.1", "127.0.0.1", 8080, "http", true},
      {"[::1]:8080", "::1", "::1", 8080, "http", true},
      {"dev.lan:8080", "dev.lan", "192.168.1.5", 8080, "http", true},
      {"192.168.1.5:8080", "0.0.0.0", "192.168.1.5", 8080, "http", true},
      {"192.168.1.5:8080", "::", "::ffff:192.168.1.5", 8080, "http", true},
      {"[fe80::1]:8080", "::", "fe80::1", 8080, "http", true},
      {"localhost", "127.0.0.1", "127.0.0.1", 80, "http", true},
      {"localhost", "127.0.0.1", "127.0.0.1", 443, "https", true},
      {"localhost", "127.0.0.1", "127.0.0.1", 8080, "http", false},
      {"localhost:", "127.0.0.1", "127.0.0.1", 80, "http", false},
      {"localhost:80", "127.0.0.1", "127.0.0.1", 8080, "http", false},
      {"evil.example:8080", "127.0.0.1", "127.0.0.1", 8080, "http", false},
      {"dev.lan:8080", "0.0.0.0", "192.168.1.5", 8080, "http", false},
      {"[::1]", "::1", "::1", 8080, "http", false},
      {"", "127.0.0.1", "127.0.0.1", 8080, "http", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " on " + c.listen);
    EXPECT_EQ(NamesServer(c.field, c.listen, c.local, c.port, c.scheme), c.ours);
  }
}

// A connection on the TLS port whose TLS session cannot be made is closed,
// never served in the clear. A context made into another by moving has none
// to make sessions from.
TEST(DevServerConnection, WithoutItsTLSSessionNothingGoesInTheClear) {
  test::TempDir dir("zel-dev-server-tls");
  const std::string cert = dir.Path() / "cert.pem", key = dir.Path() / "key.pem";
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  // The test needs the openssl program on the path; it writes a self-signed certificate and its
  // key into the temporary folder.
  ASSERT_EQ(std::system(make.c_str()), 0);
  Result<TLSContext> loaded = TLSContext::Load(cert, key);
  ASSERT_TRUE(loaded) << loaded.error();
  // The move is the point of the test: it leaves loaded without a context, while kept holds the
  // working one. The connection below is given the emptied one.
  TLSContext kept = std::move(*loaded);
  ASSERT_NE(kept.Get(), nullptr);

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string plain = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // The plain request is waiting in the socket before the connection exists. If the connection
  // fell back to plain reading, these bytes would turn up in In().
  ASSERT_EQ(write(pair[1], plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
  Connection conn(pair[0], &*loaded);
  EXPECT_EQ(conn.Handshake(), Connection::Step::kFailed);
  EXPECT_EQ(conn.Receive(1024), Connection::Step::kFailed);
  EXPECT_EQ(conn.In(), "");
  std::string_view reply = "HTTP/1.1 200 OK\r\n\r\n";
  // Sending is checked on its own, since a failed handshake must also keep replies from going out
  // unencrypted.
  EXPECT_EQ(conn.Send(reply), Connection::Step::kFailed);
  close(pair[1]);
}

// Without its poller's wake-up pipe the front would take connections and
// never hear of them: it does not start. Here no descriptor is left to make
// the pipe from.
TEST(DevServerFront, DoesNotStartWithoutItsWakeUpPipe) {
  Front front;
  // Binding needs a descriptor itself, so it has to happen before the limit is lowered.
  ASSERT_GT(front.bind_to_any_port("127.0.0.1"), 0);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // open returns the lowest free number, which is free again after the close below.
  const int lowestFree = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit none = before;
  // The limit is one above the highest number allowed. If 7 is the lowest free one, a limit of 7
  // allows only 0 to 6, which are all taken. Descriptors already open go on working, the listening
  // socket among them.
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  // listen_after_bind blocks for as long as the front serves, so it runs on a thread of its own
  // and its result is collected at the end.
  auto listened = std::async(std::launch::async, [&] { return front.listen_after_bind(); });
  Result<> started = front.WaitUntilListening(std::chrono::seconds(5));
  // The limit is for the whole process, so it is restored before any check that could leave the
  // test early.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_FALSE(started) << "the front runs without its wake-up pipe";
  // rfind with position 0 looks only at the start, so this tests for a prefix; the system's own
  // error text may follow it.
  EXPECT_EQ(started.error().rfind("cannot make the poller's wake-up pipe: ", 0), 0u)
      << started.error();
  // get would block without limit if the front were still running, so the test first makes sure
  // that the call has returned.
  ASSERT_EQ(listened.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(listened.get());
}

}  // namespace
}  // namespace zel::devserver
