// Number and boolean parsing for flag values, and quoting inside messages.
#include "cli/values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "cli/quote.hpp"

namespace zel::cli {
namespace {

// These tests feed texts to the flag value parsers and compare either the exact value or the full
// error text, which repeats the input in quotes. The later tests cover the other direction,
// formatting a number in its shortest form and quoting text, single characters and word lists for
// messages. The two halves meet in the parsers' errors, whose quoted input has the form that Quote
// produces.
TEST(ParseFloat, AcceptedNotations) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"1", 1},
      {"1.25", 1.25},
      {"-1", -1},
      {"+2", 2},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2.5e+1", 25},
      {"0x1p-1", 0.5},
      {"0X1.8", 1.5},
      {"-0x10", -16},
      {"0x1.8p1", 3},
      {"0xAp0", 10},
      {"Inf", kInf},
      {"-inf", -kInf},
      {"+Infinity", kInf},
      {"iNfInItY", kInf},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"4e-324", 4.9406564584124654e-324},
      {"0x1p-1074", 4.9406564584124654e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseFloat(c.text);
    ASSERT_TRUE(got) << got.error().Text();
    // The comparison is exact, so a result that is off in the last bit fails. Values too small for
    // a double are accepted and rounded: "1e-400" gives 0 and "4e-324" the smallest subnormal.
    EXPECT_EQ(*got, c.want);
    // -0.0 equals 0.0, so only the sign bit shows that "-1e-400" kept its minus.
    EXPECT_EQ(std::signbit(*got), std::signbit(c.want));
  }
  // NaN is unequal even to itself and can't go through the table above.
  for (const char* nan : {"NaN", "nan", "nAN"}) {
    SCOPED_TRACE(nan);
    auto got = ParseFloat(nan);
    ASSERT_TRUE(got);
    EXPECT_TRUE(std::isnan(*got));
  }
}

// The prefix picks the base: "017" is octal, 8 + 7 = 15, and "08" fails because 8 is no octal
// digit. An underscore is accepted directly after a prefix, as in "0x_ff", but "1_000" is refused.
TEST(ParseInt, NotationsAndLimits) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;  // nullopt: refused
    const char* error = "";
  } cases[] = {
      {"4", 4},
      {"-3", -3},
      {"+16", 16},
      {"0", 0},
      {"0x1F", 31},
      {"017", 15},
      {"0o17", 15},
      {"0b101", 5},
      {"0x_ff", 255},
      {"0x__ff", std::nullopt, "parsing \"0x__ff\": invalid syntax"},
      {"0x1_", std::nullopt, "parsing \"0x1_\": invalid syntax"},
      {"1_000", std::nullopt, "parsing \"1_000\": invalid syntax"},
      {"0x", std::nullopt, "parsing \"0x\": invalid syntax"},
      {"08", std::nullopt, "parsing \"08\": invalid syntax"},
      {"1.5", std::nullopt, "parsing \"1.5\": invalid syntax"},
      {"", std::nullopt, "parsing \"\": invalid syntax"},
      {"--1", std::nullopt, "parsing \"--1\": invalid syntax"},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt, "parsing \"9223372036854775808\": value out of range"},
      {"99999999999999999999", std::nullopt,
       "parsing \"99999999999999999999\": value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::int64_t> got = ParseInt(c.text);
    // Both ends of the 64-bit range must parse. 9223372036854775808 fits only with a minus sign,
    // so the sign has to be known before the range is judged.
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

// The C library's strtod would take " 1", "-NaN" and "nan(1)", so a plain call to it can't replace
// the parser. A well-formed number that is too large, such as "1.8e308", gets its own reason
// instead of the syntax one.
TEST(ParseFloat, RejectedNotations) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"fast", "parsing \"fast\": invalid syntax"},
      {"", "parsing \"\": invalid syntax"},
      {"1e400", "parsing \"1e400\": value out of range"},
      {"-1e400", "parsing \"-1e400\": value out of range"},
      {"0x1p2000", "parsing \"0x1p2000\": value out of range"},
      {"1.8e308", "parsing \"1.8e308\": value out of range"},
      {"+-1", "parsing \"+-1\": invalid syntax"},
      {"--1", "parsing \"--1\": invalid syntax"},
      {"1e", "parsing \"1e\": invalid syntax"},
      {"1e+", "parsing \"1e+\": invalid syntax"},
      {"1.5x", "parsing \"1.5x\": invalid syntax"},
      {" 1", "parsing \" 1\": invalid syntax"},
      {".", "parsing \".\": invalid syntax"},
      {"0x", "parsing \"0x\": invalid syntax"},
      {"0xg", "parsing \"0xg\": invalid syntax"},
      {"ff", "parsing \"ff\": invalid syntax"},
      {"-NaN", "parsing \"-NaN\": invalid syntax"},
      {"nan(1)", "parsing \"nan(1)\": invalid syntax"},
      {"infin", "parsing \"infin\": invalid syntax"},
      {"1_000", "parsing \"1_000\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseFloat(c.text);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().Text(), c.reason);
  }
}

TEST(ParseBool, TheTwelveSpellingsAndNothingElse) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    SCOPED_TRACE(yes);
    EXPECT_EQ(ParseBool(yes), true);
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    SCOPED_TRACE(no);
    EXPECT_EQ(ParseBool(no), false);
  }
  // Upper and lower case can't be mixed freely, and white space is not trimmed.
  for (const char* bad : {"", "yes", "tRUE", "2", "on", " true"}) {
    SCOPED_TRACE(bad);
    auto got = ParseBool(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "parsing " + Quote(bad) + ": invalid syntax");
  }
}

// A whole number has no decimal point, and 0.1 prints as typed although binary can't hold it
// exactly.
TEST(FormatFloat, ShortestForm) {
  EXPECT_EQ(FormatFloat(1.0), "1");
  EXPECT_EQ(FormatFloat(1.25), "1.25");
  EXPECT_EQ(FormatFloat(0.1), "0.1");
  EXPECT_EQ(FormatFloat(-2), "-2");
}

TEST(Quote, DoubleQuotedWithEscapes) {
  struct Case {
    // The texts are std::string because a case may hold a zero byte. That case passes its length,
    // since a plain literal would end at the zero and give an empty text.
    std::string text, want;
  } cases[] = {
      {"voice", "\"voice\""},
      {"你好", "\"你好\""},
      {"★ é", "\"★ é\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"'", "\"'\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\x01\\x1f\\x7f\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"\xff", "\"\\xff\""},                    // not UTF-8
      {"\xe4\xbd", "\"\\xe4\\xbd\""},           // cut short
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // overlong
      {"\xc2\x85", "\"\\u0085\""},              // C1 control
      {"\xc2\xa0", "\"\\u00a0\""},              // no-break space
      {"\xe3\x80\x80", "\"\\u3000\""},          // ideographic space
      {"\xe2\x80\x8b", "\"\\u200b\""},          // zero-width space
      {"\xef\xbb\xbf", "\"\\ufeff\""},          // byte-order mark
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},  // private use
      {"😀", "\"😀\""},
  };
  for (const Case& c : cases) {
    // The label is the expected text, because the input may hold control bytes or broken UTF-8.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.text), c.want);
  }
}

// Only the surrounding kind of quote is escaped, so a double quote stays bare here and a single
// quote does not, the reverse of Quote.
TEST(Quote, SingleCharacters) {
  EXPECT_EQ(QuoteChar("v"), "'v'");
  EXPECT_EQ(QuoteChar("'"), "'\\''");
  EXPECT_EQ(QuoteChar("\""), "'\"'");
  EXPECT_EQ(QuoteChar("\\"), "'\\\\'");
  EXPECT_EQ(QuoteChar("你"), "'你'");
  EXPECT_EQ(QuoteChar("\n"), "'\\n'");
}

// Words stand in backquotes, where spaces need no escape. A word with a backquote, tab or newline
// falls back to the double-quoted form, and that choice is made for each word: "a\nb" changes form
// while "ok" beside it does not.
TEST(Quote, WordLists) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{}, "[]"},
      {{"foo"}, "[`foo`]"},
      {{"foo", "bar baz", "你好"}, "[`foo` `bar baz` `你好`]"},
      {{"a`b"}, "[\"a`b\"]"},
      {{"a\nb", "ok"}, "[\"a\\nb\" `ok`]"},
      {{"tab\there"}, "[\"tab\\there\"]"},
      {{""}, "[``]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(QuoteWords(c.words), c.want);
  }
}

}  // namespace
}  // namespace zel::cli
