// The JSON writer: escapes, number forms, omission of empty members, and the compact
// and indented forms of the service records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "api/records.hpp"
#include "json/json.hpp"

using namespace zel::api;
namespace json = zel::json;

namespace {

// Compares what json::Encode and json::EncodeIndent return with exact text, so a change in
// spacing, member order or escaping shows up as a failure. Most tests build a table of inputs and
// expected strings, then walk it under SCOPED_TRACE so that a failure names its case. Doubles take
// a second step: the text goes back through json::detail::ParseDouble and must give the starting
// value. The record tests encode service structs, first compactly and then indented. The tests
// share no state and can run in any order.
TEST(JsonWriter, EscapesText) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\u2028|\u2029", R"("\u2028|\u2029")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},
      {"你好★/😀 é", "\"你好★/😀 é\""},
      // Each byte that does not belong to well-formed UTF-8 stands alone.
      {"\xff", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      {"\xe4\xbd", R"("\ufffd\ufffd")"},  // cut short
      {"\xe4\xbd"
       "a",
       R"("\ufffd\ufffda")"},
      {"\xc0\x80", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},           // U+10FFFF itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(json::Encode(c.in), c.want);
  }
}

TEST(JsonWriter, WritesDoublesShortestWithExponentOnlyAtTheExtremes) {
  struct Case {
    double in;
    std::string want;
  };
  // The rows sit on both sides of each switch of notation: 999999999999999900000 is written out
  // but 1e21 is not, and 1e-6 becomes 0.000001 while 1e-7 keeps its exponent. A positive exponent
  // carries a plus sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.25, "1.25"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1e100, "1e+100"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string got = json::Encode(c.in);
    EXPECT_EQ(got, c.want);
    // No case holds 1234, so a parse that reports success without storing a result fails the
    // comparison.
    double back = 1234;
    ASSERT_TRUE(json::detail::ParseDouble(got, back));
    // -0.0 == 0 is true for doubles, so the sign of zero is settled by the text comparison above
    // and not by this one.
    EXPECT_EQ(back, c.in);
  }
}

// Any finite double reads back unchanged, in the notation its magnitude calls for.
TEST(JsonWriter, AnyDoubleRoundTrips) {
  // The fixed seed makes the same sequence on each run, so a failure can be repeated. Drawing raw
  // bit patterns spreads the values over the whole exponent range, where drawing from an interval
  // would favour its large magnitudes.
  std::mt19937_64 bits(20240601);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t raw = bits();
    double v;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules; a cast of the
    // integer would convert its value instead.
    std::memcpy(&v, &raw, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string got = json::Encode(v);
    SCOPED_TRACE(got);
    double back = 0;
    ASSERT_TRUE(json::detail::ParseDouble(got, back));
    ASSERT_EQ(back, v);
    double a = std::fabs(v);
    // Zero is below 1e-6 but is written as a plain digit, so it is taken out first.
    bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
    std::size_t e = got.find('e');
    ASSERT_EQ(e != std::string::npos, exponent);
    if (exponent) {
      // got[e + 1] is the sign and got[e + 2] the first exponent digit. In 1e-7 that is index 3,
      // the 7; a padded 1e-07 would fail here.
      ASSERT_NE(got[e + 2], '0');
    }
  }
}

// The int64 limits lie far beyond 2^53, so an encoder that went through double would round the
// maximum up to 9223372036854775808.
TEST(JsonWriter, WritesIntegersWithoutExponent) {
  EXPECT_EQ(json::Encode(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(json::Encode(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(json::Encode(std::int64_t{1000000000000000000}), "1000000000000000000");
}

TEST(JsonWriter, CompactSynthesisRequest) {
  struct Case {
    TTSRequest in;
    std::string want;
  };
  // An empty voice_id and a zero speed are left out, but text is written even when empty, since
  // the fourth row still has it.
  const Case cases[] = {
      {{"你好", "", 1}, R"({"text":"你好","speed":1})"},
      {{"你好", "xiaoyu", 1.25}, R"({"text":"你好","voice_id":"xiaoyu","speed":1.25})"},
      {{"", "", 0.5}, R"({"text":"","speed":0.5})"},
      {{"", "", 0}, R"({"text":""})"},
      {{"a<b>&c", "v&1", 2}, R"({"text":"a\u003cb\u003e\u0026c","voice_id":"v\u00261","speed":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(json::Encode(c.in), c.want);
  }
}

TEST(JsonWriter, LeavesOutOnlyMarkedEmptyMembers) {
  struct Case {
    std::string got, want;
  };
  TTSResponse zero;
  // Remaining set to 0 must come out as 0, while the unset one in zero comes out as null. The
  // non-empty BillingWarning adds a member that zero lacks.
  TTSResponse counted{.URL = "u", .Units = 0, .Remaining = 0, .BillingWarning = "低余额"};
  // A voice list that was not set and one that is set but empty are different values: null against
  // [].
  VoicesResponse absent;
  VoicesResponse empty{.Voices = std::vector<Voice>{}};
  // The APIError row sets Status to 400, and the expected JSON has no trace of it: the status is
  // not part of the encoded body.
  const Case cases[] = {
      {json::Encode(zero),
       R"({"url":"","request_id":"","voice_id":"","speed":0,"units":0,"remaining":null,"duration_ms":0})"},
      {json::Encode(counted),
       R"({"url":"u","request_id":"","voice_id":"","speed":0,"units":0,"remaining":0,"duration_ms":0,"billing_warning":"低余额"})"},
      {json::Encode(absent), R"({"voices":null,"total":0})"},
      {json::Encode(empty), R"({"voices":[],"total":0})"},
      {json::Encode(Voice{}), R"({"id":"","display_name":"","demo_url":"","featured":false})"},
      {json::Encode(BalanceResponse{}),
       R"({"balance":0,"unit":"","account_number":"","app":{"slug":"","name":""}})"},
      {json::Encode(TokenRequest{"a<b"}), R"({"device_code":"a\u003cb"})"},
      {json::Encode(APIError{.Status = 400, .Code = "bad"}),
       R"({"error":"bad","message":"","detail":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(JsonWriter, IndentsEveryRecord) {
  struct Case {
    std::string name, got, want;
  };
  TTSResponse tts{.URL = "https://cdn.example/a.mp3?x=1&y=2",
                  .RequestID = "req-1",
                  .VoiceID = "xiaoyu",
                  .Speed = 1,
                  .Units = 12,
                  .Remaining = std::nullopt,
                  .DurationMs = 1500};
  VoicesResponse voices{.Voices = std::vector<Voice>{{"xiaoyu", "小雨", "https://d/1.mp3", true},
                                                     {"b", "", "", false}},
                        .Total = 2};
  BalanceResponse balance{
      .Balance = 1000, .Unit = "字符", .AccountNumber = "A-1", .App = {"zel", "Zel 应用"}};
  DeviceFlowResponse device{"dc", "ABCD-EFGH", "https://v", "https://v?c=1", 600, 5};
  // The members are deliberately out of alphabetical order, and the expected text keeps the order
  // given here. Empty containers stay on one line as {} and [], even when indented.
  json::Value::Object nested{{"list", json::Value::Array{1.5, true, json::Value()}},
                             {"empty_object", json::Value::Object{}},
                             {"empty_list", json::Value::Array{}},
                             {"text", "x"}};
  APIError error{.Status = 400, .Code = "bad", .Message = "m", .Detail = nested};
  // Line breaks and leading spaces inside the raw strings are part of the expected text, so they
  // must not be re-indented with the code. Each level adds two spaces, and no line break follows
  // the last brace.
  const Case cases[] = {
      {"TTSResponse", json::EncodeIndent(tts), R"({
  "url": "https://cdn.example/a.mp3?x=1\u0026y=2",
  "request_id": "req-1",
  "voice_id": "xiaoyu",
  "speed": 1,
  "units": 12,
  "remaining": null,
  "duration_ms": 1500
})"},
      {"VoicesResponse", json::EncodeIndent(voices), R"({
  "voices": [
    {
      "id": "xiaoyu",
      "display_name": "小雨",
      "demo_url": "https://d/1.mp3",
      "featured": true
    },
    {
      "id": "b",
      "display_name": "",
      "demo_url": "",
      "featured": false
    }
  ],
  "total": 2
})"},
      {"VoicesResponse empty", json::EncodeIndent(VoicesResponse{std::vector<Voice>{}, 0}), R"({
  "voices": [],
  "total": 0
})"},
      {"VoicesResponse absent", json::EncodeIndent(VoicesResponse{}), R"({
  "voices": null,
  "total": 0
})"},
      {"BalanceResponse", json::EncodeIndent(balance), R"({
  "balance": 1000,
  "unit": "字符",
  "account_number": "A-1",
  "app": {
    "slug": "zel",
    "name": "Zel 应用"
  }
})"},
      {"DeviceFlowResponse", json::EncodeIndent(device), R"({
  "device_code": "dc",
  "user_code": "ABCD-EFGH",
  "verification_uri": "https://v",
  "verification_uri_complete": "https://v?c=1",
  "expires_in": 600,
  "interval": 5
})"},
      {"TokenResponse", json::EncodeIndent(TokenResponse{"sk-1"}), R"({
  "api_key": "sk-1"
})"},
      {"TTSRequest", json::EncodeIndent(TTSRequest{"你好", "", 1}), R"({
  "text": "你好",
  "speed": 1
})"},
      {"APIError", json::EncodeIndent(error), R"({
  "error": "bad",
  "message": "m",
  "detail": {
    "list": [
      1.5,
      true,
      null
    ],
    "empty_object": {},
    "empty_list": [],
    "text": "x"
  }
})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
