// The JSON reader: syntax errors, type mismatches that skip one member, name matching,
// null members, number ranges, string decoding and round trips through the writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/records.hpp"
#include "json/json.hpp"

using namespace zel::api;
namespace json = zel::json;

namespace {

// The decode's error text, or "" when it succeeded.
template <class T>
std::string decodeError(std::string_view body, T& out) {
  // The result converts to true on success, so only a failed decode reaches error(). The record is
  // filled in place, which lets a test set it beforehand and see what the decode left alone.
  auto r = json::Decode(body, out);
  return r ? "" : r.error().Text();
}

// The members set here differ from their defaults, so a test can tell an untouched record both
// from an overwritten one and from one that was reset.
TTSResponse filledResponse() {
  return {.URL = "keep", .RequestID = "r", .Speed = 1, .Units = 3, .Remaining = 9, .DurationMs = 4};
}

// Several bodies hold a complete, valid "url" before the error, as in {"url":"x"} x. The record
// must still read "keep" afterwards, so the whole body has to be checked before the first member
// is stored.
TEST(JsonReader, SyntaxErrorsFailBeforeAnyFieldIsFilled) {
  struct Case {
    std::string body, want;
  };
  // The message names the first byte that cannot continue the value, not the start of the bad
  // token. In {"units":01} the 0 is already a whole number, so the 1 is reported as coming after
  // the pair. A byte above ASCII is shown as the code point of the same number: 0xEF, the first
  // byte of a byte order mark, prints as U+00EF, which is c3 af in UTF-8. A body that merely stops
  // early gets the "unexpected end" text instead, even inside a string, a literal or an escape.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t\r ", "unexpected end of JSON input"},
      {R"({"url":"x")", "unexpected end of JSON input"},
      {R"({"url":"x)", "unexpected end of JSON input"},
      {R"({"units":12)", "unexpected end of JSON input"},
      {R"({"url":tru)", "unexpected end of JSON input"},
      {R"({"url")", "unexpected end of JSON input"},
      {R"({"url":"\u00)", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {R"({"url":})", "invalid character '}' looking for beginning of value"},
      {"'x'", R"(invalid character '\'' looking for beginning of value)"},
      {"\x01", R"(invalid character '\x01' looking for beginning of value)"},
      {"\v{}", R"(invalid character '\v' looking for beginning of value)"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {R"({"url":"x"} x)", "invalid character 'x' after top-level value"},
      {R"({"url":"x"}{})", "invalid character '{' after top-level value"},
      {R"({"units":01})", "invalid character '1' after object key:value pair"},
      {R"({"url" "x"})", R"(invalid character '"' after object key)"},
      {R"({"url":"x" "units":1})", R"(invalid character '"' after object key:value pair)"},
      {R"({,})", "invalid character ',' looking for beginning of object key string"},
      {R"({"url":"x",})", "invalid character '}' looking for beginning of object key string"},
      {R"({url:1})", "invalid character 'u' looking for beginning of object key string"},
      {R"({"x":[1 2]})", "invalid character '2' after array element"},
      {R"({"x":[1,]})", "invalid character ']' looking for beginning of value"},
      {"{\"url\":\"a\nb\"}", R"(invalid character '\n' in string literal)"},
      {"{\"url\":\"a\tb\"}", R"(invalid character '\t' in string literal)"},
      {R"({"url":"\x"})", "invalid character 'x' in string escape code"},
      {R"({"url":"\'"})", R"(invalid character '\'' in string escape code)"},
      {R"({"url":"\u12g4"})", R"(invalid character 'g' in \u hexadecimal character escape)"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+}", "invalid character '}' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"falsy", "invalid character 'y' in literal false (expecting 'e')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      // A syntax error wins over a type mismatch earlier in the body.
      {R"({"units":"x","url":"y",})",
       "invalid character '}' looking for beginning of object key string"},
      {std::string(json::detail::kMaxDepth + 1, '[') +
           std::string(json::detail::kMaxDepth + 1, ']'),
       "invalid character '[' exceeded max depth"},
  };
  for (const auto& c : cases) {
    // The nesting case is two times kMaxDepth + 1 bytes long, so the trace shows only the first 40
    // bytes.
    SCOPED_TRACE(c.body.substr(0, 40));
    TTSResponse got = filledResponse();
    EXPECT_EQ(decodeError(c.body, got), c.want);
    // Compares the whole record, so a write to any member its equality covers would show, not only
    // one to the member in the body.
    EXPECT_EQ(got, filledResponse());
  }
}

TEST(JsonReader, DeepButBoundedNestingIsSkipped) {
  // One object plus kMaxDepth - 1 arrays comes to exactly kMaxDepth levels, the deepest body
  // accepted; the last case of the previous test has one level more and is refused.
  const size_t inner = json::detail::kMaxDepth - 1;  // the record's object is the first level
  std::string body =
      R"({"x":)" + std::string(inner, '[') + std::string(inner, ']') + R"(,"url":"u"})";
  TTSResponse got;
  EXPECT_EQ(decodeError(body, got), "");
  // The member after the nested arrays is read only if skipping them ended at the matching
  // bracket, back on the level of the record.
  EXPECT_EQ(got.URL, "u");
}

// A top-level null is a success that changes nothing. It does not reset the record, and that is
// why the test starts from a filled one.
TEST(JsonReader, NullBodyLeavesRecordAsItWas) {
  for (std::string body : {"null", " \r\n null \t"}) {
    SCOPED_TRACE(body);
    TTSResponse got = filledResponse();
    EXPECT_EQ(decodeError(body, got), "");
    EXPECT_EQ(got, filledResponse());
  }
}

// With no member to name, the error says "value of type" and the record's type. A number is quoted
// as written, while other kinds are named only by kind. The object inside [{"url":"x"}] must not
// be taken as the record, so url stays empty.
TEST(JsonReader, TopLevelValueOfAnotherKindIsATypeMismatch) {
  struct Case {
    std::string body, want;
  };
  const Case cases[] = {
      {"[]", "json: cannot unmarshal array into value of type TTSResponse"},
      {R"([{"url":"x"}])", "json: cannot unmarshal array into value of type TTSResponse"},
      {R"("x")", "json: cannot unmarshal string into value of type TTSResponse"},
      {"1.5", "json: cannot unmarshal number 1.5 into value of type TTSResponse"},
      {"-7", "json: cannot unmarshal number -7 into value of type TTSResponse"},
      {"true", "json: cannot unmarshal bool into value of type TTSResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TTSResponse got;
    EXPECT_EQ(decodeError(c.body, got), c.want);
    EXPECT_EQ(got, TTSResponse{});
  }
}

TEST(JsonReader, MatchesNamesUnderSimpleCaseFolding) {
  struct Case {
    std::string body, want;
  };
  const Case cases[] = {
      {R"({"api_key":"a"})", "a"},
      {R"({"API_KEY":"a"})", "a"},
      {R"({"Api_Key":"a"})", "a"},
      {R"({"api_\u212Aey":"a"})", "a"},  // KELVIN SIGN, escaped
      {"{\"API_\xe2\x84\xaa"
       "EY\":\"a\"}",
       "a"},  // and raw
      {R"({"api_\u0212ey":"a"})", ""},
      {R"({"api_k\u00e9y":"a"})", ""},
      {R"({"apikey":"a"})", ""},
      {R"({"api-key":"a"})", ""},
      {R"({"api_key ":"a"})", ""},
      {R"({"api_ke":"a"})", ""},
      {R"({"\u0061pi_key":"a"})", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TokenResponse got;
    EXPECT_EQ(decodeError(c.body, got), "");
    EXPECT_EQ(got.APIKey, c.want);
  }
  // LONG S folds to s; dotted and dotless i fold to nothing ASCII.
  TTSResponse tts;
  EXPECT_EQ(decodeError(R"({"\u017Fpeed":1.5,"Unit\u017F":2})", tts), "");
  EXPECT_EQ(tts.Speed, 1.5);
  EXPECT_EQ(tts.Units, 2);
  Voice voice;
  // Either name would fill ID if its first letter folded to i, so one empty ID settles both.
  EXPECT_EQ(decodeError(R"({"\u0130d":"a","\u0131d":"b"})", voice), "");
  EXPECT_EQ(voice.ID, "");
}

// Duplicates are found after name folding, so "URL" replaces what "url" stored.
TEST(JsonReader, LaterDuplicateWins) {
  TTSResponse tts;
  EXPECT_EQ(decodeError(R"({"url":"a","URL":"b","units":1,"units":2})", tts), "");
  EXPECT_EQ(tts.URL, "b");
  EXPECT_EQ(tts.Units, 2);
  VoicesResponse voices;
  // The second list is empty and must replace the first one. Keeping or appending to the earlier
  // elements would leave voice "a" behind.
  EXPECT_EQ(decodeError(R"({"voices":[{"id":"a"}],"Voices":[]})", voices), "");
  // An assertion that ends the test, because the next line dereferences the optional.
  ASSERT_TRUE(voices.Voices.has_value());
  EXPECT_TRUE(voices.Voices->empty());
  APIError err;
  EXPECT_EQ(decodeError(R"({"detail":{"z":1,"a":2,"z":3}})", err), "");
  // Inside a free-form value a repeated key does not add a second entry: z is expected once, in
  // its first place, with the last number, 3.
  EXPECT_EQ(err.Detail, json::Value(json::Value::Object{{"z", 3.0}, {"a", 2.0}}));
}

// Each case decodes into a fresh record, then checks the first mismatch and that the
// members around it were still taken.
TEST(JsonReader, MistypedMemberIsSkippedAndDecodeFails) {
  {
    // Two members are mistyped, units and speed, and only the first in body order is reported. The
    // members on both sides of units are still stored: url before it and duration_ms after it.
    TTSResponse got;
    EXPECT_EQ(decodeError(R"({"url":"u","units":1.5,"duration_ms":7,"speed":"x"})", got),
              "json: cannot unmarshal number 1.5 into field TTSResponse.units of type int64");
    EXPECT_EQ(got, (TTSResponse{.URL = "u", .DurationMs = 7}));
  }
  struct Case {
    std::string body, want;
  };
  // A number is quoted as the body spells it, so 1e3 is not rewritten as 1000. The member is named
  // as the record declares it, so a body with "URL" is reported as url. An optional member such as
  // remaining reports the type it holds, int64. Arrays and objects in the wrong place are passed
  // over whole, so the "a" in {"a":1} is not looked up in the record.
  const Case tts[] = {
      {R"({"units":"3"})",
       "json: cannot unmarshal string into field TTSResponse.units of type int64"},
      {R"({"units":[1]})",
       "json: cannot unmarshal array into field TTSResponse.units of type int64"},
      {R"({"units":{"a":1}})",
       "json: cannot unmarshal object into field TTSResponse.units of type int64"},
      {R"({"units":true})",
       "json: cannot unmarshal bool into field TTSResponse.units of type int64"},
      {R"({"remaining":"x"})",
       "json: cannot unmarshal string into field TTSResponse.remaining of type int64"},
      {R"({"remaining":2.5})",
       "json: cannot unmarshal number 2.5 into field TTSResponse.remaining of type int64"},
      {R"({"speed":"fast"})",
       "json: cannot unmarshal string into field TTSResponse.speed of type float64"},
      {R"({"url":1e3})",
       "json: cannot unmarshal number 1e3 into field TTSResponse.url of type string"},
      {R"({"url":false})", "json: cannot unmarshal bool into field TTSResponse.url of type string"},
      {R"({"URL":{}})", "json: cannot unmarshal object into field TTSResponse.url of type string"},
  };
  for (const auto& c : tts) {
    SCOPED_TRACE(c.body);
    TTSResponse got;
    EXPECT_EQ(decodeError(c.body, got), c.want);
    EXPECT_EQ(got, TTSResponse{});  // the mistyped field kept its value
  }
  {
    DeviceFlowResponse got;
    // A mistyped duplicate is skipped each time it appears, and expires_in between the two is
    // still taken. Strings holding digits are not converted to integers.
    EXPECT_EQ(decodeError(R"({"interval":"5","expires_in":600,"interval":"6"})", got),
              "json: cannot unmarshal string into field DeviceFlowResponse.interval of type int64");
    EXPECT_EQ(got, (DeviceFlowResponse{.ExpiresIn = 600}));
  }
  {
    TokenResponse got;
    // There is no conversion the other way either: a number does not become the text "123".
    EXPECT_EQ(decodeError(R"({"api_key":123})", got),
              "json: cannot unmarshal number 123 into field TokenResponse.api_key of type string");
  }
  {
    APIError got;
    // The numeric "error" is the mismatch. "status" matches no field of the record and is skipped
    // without an error of its own.
    EXPECT_EQ(decodeError(R"({"error":404,"message":"M","status":500})", got),
              "json: cannot unmarshal number 404 into field APIError.error of type string");
    EXPECT_EQ(got, (APIError{.Message = "M"}));
  }
  {
    APIError got;
    // Numbers inside a free-form value are held as doubles, so one beyond that range is a mismatch
    // reported against float64. 1e400 comes before 2e400 and is the one named; message, which
    // follows, is still read.
    EXPECT_EQ(decodeError(R"({"detail":[1,1e400,2e400],"message":"M"})", got),
              "json: cannot unmarshal number 1e400 into field APIError.detail of type float64");
    EXPECT_EQ(got.Message, "M");
  }
}

TEST(JsonReader, MistypesInsideListsAndNestedRecordsSkipOnlyThatMember) {
  {
    VoicesResponse got;
    // The error gives the type of the innermost record, Voice, and then the member names from the
    // outermost record inwards, without the index of the element. Voice "a" keeps its id, and only
    // its featured is skipped.
    EXPECT_EQ(
        decodeError(
            R"({"voices":[{"id":"a","featured":"yes"},{"id":"b","featured":true}],"total":2})",
            got),
        "json: cannot unmarshal string into field Voice.voices.featured of type bool");
    std::vector<Voice> want{{.ID = "a"}, {.ID = "b", .Featured = true}};
    EXPECT_EQ(got, (VoicesResponse{want, 2}));
  }
  {
    VoicesResponse got;
    // An element of the wrong kind still takes up its place as a default Voice, so "b" stays
    // second and the list keeps two elements. No member of Voice was reached, so the error names
    // the list's owner and gives the element type.
    EXPECT_EQ(decodeError(R"({"voices":[1,{"id":"b"}],"total":2})", got),
              "json: cannot unmarshal number 1 into field VoicesResponse.voices of type Voice");
    std::vector<Voice> want{{}, {.ID = "b"}};
    EXPECT_EQ(got, (VoicesResponse{want, 2}));
  }
  {
    VoicesResponse got;
    // When the list itself has the wrong kind, the type is written []Voice and the optional stays
    // absent; it does not become an empty list.
    EXPECT_EQ(decodeError(R"({"voices":{"id":"a"},"total":2})", got),
              "json: cannot unmarshal object into field VoicesResponse.voices of type []Voice");
    EXPECT_EQ(got, (VoicesResponse{std::nullopt, 2}));
  }
  {
    BalanceResponse got;
    // The same path rule holds for a nested record: type App, then app.name. The slug read before
    // the mismatch is kept.
    EXPECT_EQ(decodeError(R"({"app":{"slug":"s","name":5},"balance":10})", got),
              "json: cannot unmarshal number 5 into field App.app.name of type string");
    EXPECT_EQ(got, (BalanceResponse{.Balance = 10, .App = {"s", ""}}));
  }
  {
    BalanceResponse got;
    // A string in place of a nested record leaves that record at its defaults, and the decode goes
    // on to unit.
    EXPECT_EQ(decodeError(R"({"app":"zel","unit":"字符"})", got),
              "json: cannot unmarshal string into field BalanceResponse.app of type App");
    EXPECT_EQ(got, (BalanceResponse{.Unit = "字符"}));
  }
}

TEST(JsonReader, NullMemberMakesOnlyOptionalsAbsent) {
  TTSResponse tts = filledResponse();
  // Of the four nulls only remaining changes, because it is an optional and null clears it. Plain
  // strings and numbers have no absent state and keep their earlier values, so null does not mean
  // zero here.
  EXPECT_EQ(decodeError(R"({"url":null,"speed":null,"units":null,"remaining":null})", tts), "");
  TTSResponse want = filledResponse();
  want.Remaining.reset();
  EXPECT_EQ(tts, want);

  VoicesResponse voices{.Voices = std::vector<Voice>{{.ID = "a", .Featured = true}}, .Total = 1};
  // Voices is an optional list and becomes absent, not empty, while the plain total keeps 1.
  EXPECT_EQ(decodeError(R"({"voices":null,"total":null})", voices), "");
  EXPECT_EQ(voices, (VoicesResponse{std::nullopt, 1}));

  BalanceResponse balance{.App = {"s", "n"}};
  // A nested record behaves like a plain member: null neither clears it nor resets its fields.
  EXPECT_EQ(decodeError(R"({"app":null})", balance), "");
  EXPECT_EQ(balance.App, (App{"s", "n"}));

  Voice voice{.Featured = true};
  EXPECT_EQ(decodeError(R"({"featured":null})", voice), "");
  EXPECT_TRUE(voice.Featured);

  APIError err{.Detail = json::Value("x")};
  // A free-form value can itself hold null, so here null replaces the earlier "x".
  EXPECT_EQ(decodeError(R"({"detail":null})", err), "");
  EXPECT_TRUE(err.Detail.IsNull());
}

TEST(JsonReader, IntegersOnlyWithoutFractionOrExponentAndInRange) {
  struct Case {
    std::string number;
    bool ok;
    std::int64_t want;
  };
  // The spelling decides as well as the value: 1.0 and 1e2 are whole numbers but are refused for
  // their fraction or exponent. The limits are those of int64, and one step past either end is a
  // mismatch, with no wrapping or clamping. Minus zero reads as 0.
  const Case cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"42", true, 42},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"100000000000000000000000", false, 0},
      {"1.0", false, 0},
      {"1.5", false, 0},
      {"1e2", false, 0},
      {"1E2", false, 0},
      {"0e0", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // The plain units and the optional remaining must accept and refuse the same numbers.
    for (std::string key : {"units", "remaining"}) {
      TTSResponse got;
      // The pieces put the number in unquoted, so for 42 the body is {"units":42}.
      std::string err = decodeError(R"({")" + key + R"(":)" + c.number + "}", got);
      if (c.ok) {
        EXPECT_EQ(err, "");
        // An absent remaining reads as -1, which no accepted case expects, so it cannot pass for a
        // stored 0.
        EXPECT_EQ(key == "units" ? got.Units : got.Remaining.value_or(-1), c.want);
      } else {
        EXPECT_EQ(err, "json: cannot unmarshal number " + c.number + " into field TTSResponse." +
                           key + " of type int64");
        EXPECT_EQ(got, TTSResponse{});
      }
    }
  }
}

TEST(JsonReader, DoublesWithinTheDoubleRange) {
  struct Case {
    std::string number;
    bool ok;
    double want;
  };
  // The two ends of the range are treated differently: a number too small becomes zero and is
  // accepted, one too large is a mismatch. The two very long numbers have no exponent, so the same
  // rule must hold when only the count of digits takes them out of range. 5e-324 is the smallest
  // positive double and must not be rounded away to zero.
  const Case cases[] = {
      {"1", true, 1},
      {"-0.5", true, -0.5},
      {"1.25E+2", true, 125},
      {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"5e-324", true, 5e-324},
      {"1e-400", true, 0},  // too small to hold: reads as zero
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       true, 0},
      {"1e400", false, 0},
      {"-1e400", false, 0},
      {"1.8e308", false, 0},
      {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000.5",
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // Starting from 7 separates the outcomes: a tiny number must write 0 over it, and a refused
    // one must leave 7.
    TTSResponse got{.Speed = 7};
    std::string err = decodeError(R"({"speed":)" + c.number + "}", got);
    if (c.ok) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(got.Speed, c.want);
    } else {
      EXPECT_EQ(err, "json: cannot unmarshal number " + c.number +
                         " into field TTSResponse.speed of type float64");
      EXPECT_EQ(got.Speed, 7);
    }
  }
}

TEST(JsonReader, DecodesStringsReplacingWhatIsNotUnicode) {
  struct Case {
    std::string literal, want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u4F60\u0026")", "é你&"},
      {R"("\u0000")", std::string("\0", 1)},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\uD83D\uDE00!")", "😀!"},
      {R"("\ud83dx")", "\uFFFDx"},
      {R"("\ude00")", "\uFFFD"},
      {R"("\ud83d")", "\uFFFD"},
      {R"("\ud83d\ud83d\ude00")", "\uFFFD😀"},
      {R"("\ud83d\u0041")", "\uFFFDA"},
      {R"("\ud83d\n")", "\uFFFD\n"},
      {"\"你好★\"", "你好★"},
      {"\"\xff\"", "\uFFFD"},
      {"\"a\xe4\xbd\"", "a\uFFFD\uFFFD"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
      {"\"\xc0\xaf\"", "\uFFFD\uFFFD"},
      {"\"\xf0\x9f\x98\x80\"", "😀"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    TokenResponse got;
    // Broken Unicode is repaired, not refused, so each of these decodes without an error.
    EXPECT_EQ(decodeError(R"({"api_key":)" + c.literal + "}", got), "");
    EXPECT_EQ(got.APIKey, c.want);
  }
}

TEST(JsonReader, SkipsUnknownMembersAtAnyDepth) {
  TTSResponse got;
  // The 1e400 inside "extra" is no error, because a skipped number is never converted; under a
  // free-form member such as detail it would be a mismatch. The space at the start, the line break
  // and the blanks around members are plain JSON white space.
  EXPECT_EQ(decodeError(R"( {"extra":{"a":[1,{"b":null,"c":"\u00e9"}],"d":1e400},
    "url":"u", "more":[[],{},"x",-1.5e-3,true,false,null], "units":5 } )",
                        got),
            "");
  EXPECT_EQ(got, (TTSResponse{.URL = "u", .Units = 5}));
}

TEST(JsonReader, AnyValueKeepsKindsAndOrder) {
  APIError got;
  EXPECT_EQ(decodeError(R"({"detail":{"z":[1,"two",true,null,{}],"a":{"b":-2.5}}})", got), "");
  // Numbers are expected as doubles, hence 1.0 for the body's 1. The key z is listed before a, in
  // body order and not sorted.
  json::Value want = json::Value::Object{
      {"z", json::Value::Array{1.0, "two", true, json::Value(), json::Value::Object{}}},
      {"a", json::Value::Object{{"b", -2.5}}}};
  EXPECT_EQ(got.Detail, want);
}

TEST(JsonReader, RoundTripsThroughTheWriter) {
  // Values that are easy to damage on the way: characters that need or may get escaping, a double
  // that takes 17 significant digits to come back exactly (0.30000000000000004), and the two int64
  // limits, where INT64_MAX would be lost if it passed through a double.
  TTSResponse tts{.URL = "https://cdn/a.mp3?a=1&b=<2>",
                  .RequestID = "\u2028\"\\\x01",
                  .VoiceID = "小雨★",
                  .Speed = 0.1 + 0.2,
                  .Units = INT64_MIN,
                  .Remaining = INT64_MAX,
                  .DurationMs = 1,
                  .BillingWarning = "余额不足"};
  VoicesResponse voices{.Voices = std::vector<Voice>{{"a", "甲", "https://d", true}, {}},
                        .Total = 9};
  BalanceResponse balance{.Balance = -1, .Unit = "u", .AccountNumber = "n", .App = {"s", "名"}};
  DeviceFlowResponse device{"d<c>", "U", "v", "vc", 600, 5};
  APIError err{.Code = "c",
               .Message = "m",
               .Detail = json::Value::Object{{"k", json::Value::Array{1e-7, 1e21, "x", false}}}};
  auto roundTrip = [](const auto& rec, bool indent) {
    using T = std::decay_t<decltype(rec)>;
    T back;
    std::string text = indent ? json::EncodeIndent(rec) : json::Encode(rec);
    EXPECT_EQ(decodeError(text, back), "") << text;
    EXPECT_EQ(back, rec) << text;
  };
  for (bool indent : {false, true}) {
    SCOPED_TRACE(indent ? "indented" : "compact");
    roundTrip(tts, indent);
    roundTrip(voices, indent);
    // An empty list and an absent one are different values, so both are sent through and each must
    // come back as itself.
    roundTrip(VoicesResponse{std::vector<Voice>{}, 0}, indent);
    roundTrip(VoicesResponse{}, indent);
    roundTrip(balance, indent);
    roundTrip(device, indent);
    roundTrip(TokenResponse{"sk"}, indent);
    roundTrip(TokenRequest{"dc"}, indent);
    roundTrip(TTSRequest{"t", "v", 1.5}, indent);
    APIError back;
    EXPECT_EQ(decodeError(indent ? json::EncodeIndent(err) : json::Encode(err), back), "");
    EXPECT_EQ(back, err);
  }
}

}  // namespace
