/*
 * Pins down the exact text shown for values, numbers, money and filled message templates. The
 * formatting rules come first, because the placeholder cases rely on the same rounding, sign and
 * grouping results. Template filling is then tested in layers: fill_placeholders reports failure
 * as nullopt, fill_template_or answers it with a fallback text, and fill_template_safe answers it
 * with the template itself. Most tests walk a table of inputs and expected strings, and print the
 * input when a case fails.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

struct TextCase {
  Json value;
  std::string expected;
};

// Floats keep a decimal point, so 10.0 stays apart from the integer 10. Fixed notation runs from
// 0.0001 up to below 1e16; outside that range an exponent of at least two digits is used. Strings
// are printed bare at the top level but quoted inside an array. The largest unsigned 64-bit value
// must not pass through a signed or floating type, which would change its digits.
TEST(ToText, PrintsEachKindOfValue) {
  const std::vector<TextCase> cases = {
      {"가나다 text", "가나다 text"},
      {"", ""},
      {42, "42"},
      {-7, "-7"},
      {Json(18446744073709551615ull), "18446744073709551615"},
      {10.0, "10.0"},
      {0.1, "0.1"},
      {82500.0, "82500.0"},
      {-1250.0, "-1250.0"},
      {123456.789, "123456.789"},
      {1.0 / 3.0, "0.3333333333333333"},
      {2.5, "2.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e22, "1e+22"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      {-0.0, "-0.0"},
      {true, "True"},
      {false, "False"},
      {nullptr, "-"},
      {Json::array({1, "a"}), "[1,\"a\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text(c.value), c.expected) << c.value.dump();
}

TEST(ToText, NonFiniteAndOverloads) {
  EXPECT_EQ(to_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(to_text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(to_text(std::nan("")), "nan");
  EXPECT_EQ(to_text(3LL), "3");
  EXPECT_EQ(to_text(true), "True");
}

// 0.1 + 0.2 needs 17 significant digits, since 0.3 would read back as a different double.
// 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already
// 9007199254740992 before the call.
TEST(ToText, ShortestFormReadsBackToTheSameValue) {
  for (double v : {0.1 + 0.2, 1e-300, 123.456e200, 9007199254740993.0, 0.07, 81000.5}) {
    const std::string s = to_text(v);
    EXPECT_EQ(std::stod(s), v) << s;
  }
}

struct FixedCase {
  double v;
  int decimals;
  // plus asks for a sign on results that are not negative; group puts commas between thousands.
  bool plus, group;
  std::string expected;
};

// Rounding works on the value the double really holds. 3.125 is an exact tie and goes to the even
// digit, 3.12, while 0.375 goes up to 0.38. 2.675 is stored slightly below its written value, so
// it gives 2.67 without being a tie. Grouping follows rounding: 999.5 becomes 1000 first and then
// 1,000. A true negative zero loses its sign even where -0.001 keeps it.
TEST(FormatFixed, RoundsTheExactBinaryValueHalfToEven) {
  const std::vector<FixedCase> cases = {
      {2.5, 0, false, false, "2"},
      {3.5, 0, false, false, "4"},
      {0.5, 0, false, false, "0"},
      {1.5, 0, false, false, "2"},
      {-2.5, 0, false, false, "-2"},
      {3.125, 2, false, false, "3.12"},
      {0.125, 2, false, false, "0.12"},
      {0.375, 2, false, false, "0.38"},
      {2.675, 2, false, false, "2.67"},
      {1.005, 2, false, false, "1.00"},
      {8.333333, 2, false, false, "8.33"},
      {-1.786, 2, false, false, "-1.79"},
      {82500.4, 0, false, true, "82,500"},
      {-1250.0, 0, false, true, "-1,250"},
      {1234567.5, 0, false, true, "1,234,568"},
      {999.5, 0, false, true, "1,000"},
      {1e20, 0, false, true, "100,000,000,000,000,000,000"},
      {123.0, 0, false, true, "123"},
      {25000, 0, true, true, "+25,000"},
      {-3000, 0, true, true, "-3,000"},
      {0, 0, true, true, "+0"},
      {3.12, 2, true, false, "+3.12"},
      {0.0, 2, true, false, "+0.00"},
      // A loss that rounds to zero keeps its minus sign where decimals are shown; whole numbers show 0.
      {-0.001, 2, false, false, "-0.00"},
      {-0.001, 2, true, false, "-0.00"},
      {-0.004, 2, true, true, "-0.00"},
      {-0.0004, 3, false, false, "-0.000"},
      {-0.4, 0, false, true, "0"},
      {-0.4, 0, true, true, "+0"},
      {-0.0, 0, true, false, "+0"},
      {-0.0, 2, true, false, "+0.00"},
      {-0.0, 2, false, false, "0.00"},
      {1234.5678, 3, true, true, "+1,234.568"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_fixed(c.v, c.decimals, c.plus, c.group), c.expected) << c.v << " " << c.decimals;
}

// The dec0 form leaves out the thousands commas that the whole form adds. Infinity and NaN come
// out as bare words, without sign or decimals added.
TEST(FormatFixed, NamedFormats) {
  EXPECT_EQ(fmt_whole(82500.0), "82,500");
  EXPECT_EQ(fmt_whole(-1250.4), "-1,250");
  EXPECT_EQ(fmt_signed_whole(25000), "+25,000");
  EXPECT_EQ(fmt_signed_whole(-3000), "-3,000");
  EXPECT_EQ(fmt_dec2(8.333), "8.33");
  EXPECT_EQ(fmt_dec2(-1.79), "-1.79");
  EXPECT_EQ(fmt_signed_dec2(3.12), "+3.12");
  EXPECT_EQ(fmt_signed_dec2(-1.79), "-1.79");
  EXPECT_EQ(fmt_dec0(30.4), "30");
  EXPECT_EQ(fmt_dec0(12345.0), "12345");
  EXPECT_EQ(fmt_whole(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(fmt_signed_dec2(std::nan("")), "nan");
}

// The sign stands before the dollar symbol. Unlike format_fixed with decimals, an amount that
// rounds to zero drops its minus, so -0.004 gives $0.00. The tie 0.125 still goes to the even
// cent, $0.12.
TEST(FormatFixed, DollarsAndPrices) {
  const struct {
    double v;
    bool plus;
    const char* usd;
  } cases[] = {{180.554, false, "$180.55"},   {1234567.5, false, "$1,234,567.50"},
               {-3, false, "-$3.00"},         {-0.004, false, "$0.00"},
               {0, true, "+$0.00"},           {78.5, true, "+$78.50"},
               {-1234.5, true, "-$1,234.50"}, {0.125, false, "$0.12"}};
  for (const auto& c : cases) EXPECT_EQ(fmt_usd(c.v, c.plus), c.usd) << c.v;
  EXPECT_EQ(fmt_usd(std::numeric_limits<double>::infinity()), "inf");
  // The currency decides the decimals as well as the symbol: the same 82500.4 has none in won and
  // two in dollars.
  EXPECT_EQ(fmt_price(82500.4, Currency::krw), "82,500");
  EXPECT_EQ(fmt_price(82500.4, Currency::usd), "$82,500.40");
}

TEST(Fm, ReadsNumbersAndNumericTextAndNeverFails) {
  const std::vector<TextCase> cases = {
      {82500, "82,500"},
      {82500.5, "82,500"},
      {82501.5, "82,502"},
      {-1250, "-1,250"},
      {"82500", "82,500"},
      {" 1234.6 ", "1,235"},
      {"1e3", "1,000"},
      {"+7", "7"},
      {"abc", "abc"},
      {"12abc", "12abc"},
      {"", ""},
      {true, "1"},
      {nullptr, "-"},
      {Json::object(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fm(c.value), c.expected) << c.value.dump();
}

// Out-of-range text is still a number: 1e400 becomes infinity and 1e-400 becomes zero. Surrounding
// spaces are allowed, but the rest must be one whole decimal number, so thousands commas, hex and
// a second sign are refused.
TEST(ParseNumber, AcceptsWhatAFloatReaderAccepts) {
  EXPECT_EQ(parse_number("  -3.5 "), -3.5);
  EXPECT_EQ(parse_number(".5"), 0.5);
  EXPECT_EQ(parse_number("5."), 5.0);
  EXPECT_TRUE(std::isinf(*parse_number("1e400")));
  EXPECT_EQ(parse_number("1e-400"), 0.0);
  EXPECT_TRUE(std::isinf(*parse_number("-inf")));
  for (const char* bad : {"", " ", "+-1", "--1", "1,000", "0x10", "1 2", "abc"})
    EXPECT_FALSE(parse_number(bad).has_value()) << bad;
  // A boolean counts as a number, 0 or 1, while null has no numeric value.
  EXPECT_EQ(as_number(Json(false)), 0.0);
  EXPECT_FALSE(as_number(Json(nullptr)).has_value());
}

// The number types matter here: current_price is a float and prints as 82500.0, trail_price is an
// integer and prints as 81000. Changing either one changes the results below. profit_pct is an
// exact binary tie at two decimals, so it shows 3.12 rather than 3.13.
const Json kData = {
    {"name", "삼성전자"},       {"current_price", 82500.0}, {"trail_price", 81000},
    {"to_trailing", 1.8518518}, {"profit", -3000},          {"profit_pct", 3.125},
    {"total_value", 12345678},  {"market", true},           {"memo", nullptr},
    {"ratio", 0.1234},
};

struct FillCase {
  std::string tmpl;
  std::optional<std::string> expected;  // nullopt: the fill fails
};

// Width and precision on text count code points, not bytes: the four-syllable name padded to 6
// gets two spaces, and precision 1 keeps its first syllable. For numbers the width covers the
// whole result, so 1.852 at 08 gains three zeros. Doubled braces stand for single ones. A format
// that does not suit the type, such as d on a float, fails the fill, as do positional fields,
// indexing, attributes and conversions.
TEST(FillPlaceholders, FormatsFieldsLikeTheTemplatesExpect) {
  const std::vector<FillCase> cases = {
      {"[{name}] TRAIL TRIGGER", "[삼성전자] TRAIL TRIGGER"},
      {"Price: {current_price}", "Price: 82500.0"},
      {"Trail: {trail_price}", "Trail: 81000"},
      {"ToStop: {to_trailing:.2f}%", "ToStop: 1.85%"},
      {"{profit_pct:+.2f}", "+3.12"},
      {"{profit:+,.0f}", "-3,000"},
      {"{total_value:,.0f}", "12,345,678"},
      {"{total_value:+,.0f}", "+12,345,678"},
      {"{current_price:,.0f}원", "82,500원"},
      {"{trail_price:.2f}", "81000.00"},
      {"{market}", "True"},
      {"{market:.1f}", "1.0"},
      {"{memo}", "-"},
      {"{{literal}} {name}", "{literal} 삼성전자"},
      {"}}{{", "}{"},
      {"no fields", "no fields"},
      {"", ""},
      {"{ratio:.1%}", "12.3%"},
      {"{name:>6}|{name:<5}|{name:^6}", "  삼성전자|삼성전자 | 삼성전자 "},
      {"{to_trailing:08.3f}", "0001.852"},
      {"{profit:d}", "-3000"},
      {"{total_value:,}", "12,345,678"},
      {"{current_price:,}", "82,500.0"},
      {"{name:.1}", "삼"},
      // Failures.
      {"{name:.2f}", std::nullopt},
      {"{current_price:d}", std::nullopt},
      {"{memo:.2f}", std::nullopt},
      {"{name", std::nullopt},
      {"name}", std::nullopt},
      {"{}", std::nullopt},
      {"{0}", std::nullopt},
      {"{name!r}", std::nullopt},
      {"{name[0]}", std::nullopt},
      {"{name.x}", std::nullopt},
      {"{current_price:.2g}", std::nullopt},
      {"{current_price:.}", std::nullopt},
      {"{name:+}", std::nullopt},
      {"{current_price:.2}", std::nullopt},
      {"{trail_price:.2}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.tmpl, kData, MissingKey::kEmpty), c.expected) << c.tmpl;
}

// The z option drops the minus from a result that rounds to zero. Zero padding goes between sign
// and digits, and the sign counts towards the width: -0.001 at 08.3f gives the eight characters
// -000.001.
TEST(FillPlaceholders, ALossThatRoundsToZeroKeepsItsSign) {
  const Json data = {{"loss", -0.001}, {"pct", -0.00001}, {"zero", -0.0}, {"whole", -0.4}};
  const std::vector<FillCase> cases = {
      {"{loss:.2f}", "-0.00"},      {"{loss:+.2f}", "-0.00"}, {"{loss:z.2f}", "0.00"},
      {"{loss:+z.2f}", "+0.00"},    {"{pct:.2%}", "-0.00%"},  {"{zero:+.2f}", "+0.00"},
      {"{zero:.2f}", "0.00"},       {"{whole:,.0f}", "0"},    {"{whole:+,.0f}", "+0"},
      {"{loss:08.3f}", "-000.001"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fill_placeholders(c.tmpl, data, MissingKey::kEmpty), c.expected) << c.tmpl;
}

// The chosen behaviour covers plain fields only. With a number format, a missing key fails the
// fill in both modes, because neither empty text nor a kept placeholder can be formatted as a
// number. Null data acts like an object without keys.
TEST(FillPlaceholders, MissingKeysFollowTheChosenBehaviour) {
  EXPECT_EQ(fill_placeholders("a{nope}b", kData, MissingKey::kEmpty), "ab");
  EXPECT_EQ(fill_placeholders("a{nope}b", kData, MissingKey::kKeep), "a{nope}b");
  EXPECT_EQ(fill_placeholders("{nope:.2f}", kData, MissingKey::kEmpty), std::nullopt);
  EXPECT_EQ(fill_placeholders("{nope:.2f}", kData, MissingKey::kKeep), std::nullopt);
  EXPECT_EQ(fill_placeholders("{nope}", Json(), MissingKey::kEmpty), "");
}

// A plain missing field is no failure: it becomes empty text and the rest of the template is kept.
// An empty template does lead to the fallback, so a blank setting cannot produce a blank message.
TEST(FillTemplateOr, FallsBackOnAnyFailure) {
  const std::string fallback = "built-in message";
  EXPECT_EQ(fill_template_or("[{name}] {missing}!", kData, fallback), "[삼성전자] !");
  EXPECT_EQ(fill_template_or("ToStop: {missing:.2f}%", kData, fallback), fallback);
  EXPECT_EQ(fill_template_or("unbalanced {name", kData, fallback), fallback);
  EXPECT_EQ(fill_template_or("{name:.2f}", kData, fallback), fallback);
  EXPECT_EQ(fill_template_or("{{name}}", kData, fallback), "{name}");
  EXPECT_EQ(fill_template_or("", kData, fallback), fallback);
  EXPECT_EQ(fill_template_or("static text", Json::object(), fallback), "static text");
}

TEST(FillTemplateOr, DefaultTrailTriggerTemplate) {
  const std::string tmpl = "[{name}] TRAIL TRIGGER\nPrice: {current_price}\nTrail: {trail_price}\nToStop: {to_trailing:.2f}%";
  EXPECT_EQ(fill_template_or(tmpl, kData, "x"),
            "[삼성전자] TRAIL TRIGGER\nPrice: 82500.0\nTrail: 81000\nToStop: 1.85%");
}

// An unknown plain field stays visible while its neighbours are filled. On failure the template
// comes back whole, so even fields that could have been filled, such as name, remain as written.
TEST(FillTemplateSafe, KeepsWhatItCannotFill) {
  EXPECT_EQ(fill_template_safe("{name} {profit_pct:+.2f}% {unknown}", kData), "삼성전자 +3.12% {unknown}");
  EXPECT_EQ(fill_template_safe("{profit:+,.0f}원", kData), "-3,000원");
  // A number format on a missing field fails the whole substitution.
  EXPECT_EQ(fill_template_safe("{name} {unknown:.2f}", kData), "{name} {unknown:.2f}");
  EXPECT_EQ(fill_template_safe("{name:.2f}", kData), "{name:.2f}");
  EXPECT_EQ(fill_template_safe("broken {", kData), "broken {");
  // Empty template or data: unchanged.
  EXPECT_EQ(fill_template_safe("{name}", Json::object()), "{name}");
  EXPECT_EQ(fill_template_safe("{name}", Json()), "{name}");
  EXPECT_EQ(fill_template_safe("", kData), "");
  // With data present, a successful fill also turns doubled braces into single ones.
  EXPECT_EQ(fill_template_safe("{{x}} {current_price}", kData), "{x} 82500.0");
}

// The emoji takes four bytes in UTF-8 but counts once.
TEST(Utf8Length, CountsCodePoints) {
  EXPECT_EQ(utf8_length("삼성전자"), 4u);
  EXPECT_EQ(utf8_length("a😀b"), 3u);
  EXPECT_EQ(utf8_length(""), 0u);
}

TEST(Trim, RemovesSurroundingWhiteSpaceOnly) {
  EXPECT_EQ(trim("  a b \t\r\n"), "a b");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim("x"), "x");
}

}  // namespace
}  // namespace qv
