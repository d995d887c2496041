/*
 * Pins the exact texts and tones that fundamentals turn into. Tables feed the single formatters
 * one value at a time, then whole records go through format_fundamentals, where a rule set per
 * view decides the sector length, how a percentage is read and what stands for a missing value.
 * Currency is a separate argument, and leaving it out gives won.
 */
#include "core/market/fundamentals_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using Opt = std::optional<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TextCase {
  Opt v;
  std::string want;
};

TEST(FundFormat, PerAndPbr) {
  // One decimal for PER: 12.345 gives "12.3". Zero, negative and NaN values read like a missing
  // one, since a ratio without positive earnings means nothing.
  const std::vector<TextCase> per = {{12.345, "12.3"}, {0.05, "0.1"},         {0, "N/A"},
                                     {-3.2, "N/A"},    {std::nullopt, "N/A"}, {kNaN, "N/A"}};
  for (const auto& c : per) EXPECT_EQ(fmt_per(c.v), c.want) << c.want;
  // PBR keeps two decimals, padded with zeros, so 0.8 becomes "0.80".
  const std::vector<TextCase> pbr = {
      {1.456, "1.46"}, {0.8, "0.80"}, {0, "N/A"}, {-1, "N/A"}, {std::nullopt, "N/A"}};
  for (const auto& c : pbr) EXPECT_EQ(fmt_pbr(c.v), c.want) << c.want;
}

TEST(FundFormat, EpsIsWholeWithSeparators) {
  // Negative earnings are real figures and are shown, unlike a negative PER. The zero test looks
  // at the value before rounding: 0.4 prints as "0", while an exact 0 is "N/A".
  const std::vector<TextCase> cases = {
      {5777.4, "5,777"}, {-1234.6, "-1,235"}, {0.4, "0"}, {0, "N/A"}, {std::nullopt, "N/A"}};
  for (const auto& c : cases) EXPECT_EQ(fmt_eps(c.v), c.want) << c.want;
}

TEST(FundFormat, PercentRules) {
  struct Case {
    Opt v;
    PercentRule rule;
    std::string want;
  };
  // The fraction rule multiplies by 100 whatever the size. The auto rule does so up to and
  // including 1.5 and takes anything larger as a percentage already: 1.5 gives "150.00%", but 1.51
  // gives "1.51%".
  const std::vector<Case> cases = {
      {0.025, PercentRule::fraction, "2.50%"},
      {0.1234, PercentRule::fraction, "12.34%"},
      {-0.05, PercentRule::fraction, "-5.00%"},
      {2.5, PercentRule::fraction, "250.00%"},  // the dashboard and the editor always read a fraction
      {2.5, PercentRule::auto_percent, "2.50%"},
      {0.025, PercentRule::auto_percent, "2.50%"},
      {1.5, PercentRule::auto_percent, "150.00%"},  // 1.5 itself is still a fraction
      {1.51, PercentRule::auto_percent, "1.51%"},
      {0, PercentRule::fraction, "N/A"},
      {0, PercentRule::auto_percent, "N/A"},
      {std::nullopt, PercentRule::auto_percent, "N/A"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_percent(c.v, c.rule), c.want) << c.want;
}

TEST(FundFormat, MarketCapInJoAndEok) {
  // The unit depends on size: from 1e12 the value is divided by 1e12 and keeps one decimal, from
  // 1e8 it is divided by 1e8 and rounded to a whole number, and below that it is written out with
  // separators. So 98,765,000,000 is 987.65 and shows as 988.
  const std::vector<TextCase> cases = {
      {523'400'000'000'000.0, "523.4조"},
      {4.5e14, "450.0조"},
      {1e12, "1.0조"},
      {98'765'000'000.0, "988억"},
      {3.2e11, "3200억"},  // no separators in 억
      {1e8, "1억"},
      {99'999'999.0, "99,999,999"},
      {0, "N/A"},
      {-5e12, "N/A"},
      {std::nullopt, "N/A"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_market_cap(c.v), c.want) << c.want;
}

TEST(FundFormat, DollarStocksKeepTheirCurrency) {
  // Dollar earnings keep cents, where won earnings are whole, and the minus sign goes before the
  // dollar sign.
  const std::vector<TextCase> eps = {
      {6.434, "$6.43"}, {-1.2, "-$1.20"}, {1234.5, "$1,234.50"}, {0, "N/A"}, {std::nullopt, "N/A"}};
  for (const auto& c : eps) EXPECT_EQ(fmt_eps(c.v, Currency::usd), c.want) << c.want;
  // Dollar amounts step through T, B and M with one decimal. Below a million they are whole
  // dollars with separators, so 999,999.4 drops its fraction.
  const std::vector<TextCase> cap = {{2.9e12, "$2.9T"}, {1e12, "$1.0T"},      {350.24e9, "$350.2B"},
                                     {1e9, "$1.0B"},    {820e6, "$820.0M"},   {999'999.4, "$999,999"},
                                     {0, "N/A"},        {std::nullopt, "N/A"}};
  for (const auto& c : cap) EXPECT_EQ(fmt_market_cap(c.v, Currency::usd), c.want) << c.want;
  // The second argument is the text for a missing value, which differs from view to view.
  EXPECT_EQ(fmt_w52(199.62, "", Currency::usd), "$199.62");
  EXPECT_EQ(fmt_w52(std::nullopt, "N/A", Currency::usd), "N/A");
  EXPECT_EQ(w52_text(199.62, 164.08, Currency::usd), "52W ▲$199.62  ▼$164.08");
  EXPECT_EQ(w52_text(std::nullopt, 164.08, Currency::usd), "52W ▼$164.08");

  Fundamentals f;
  f.per = 29.1;
  f.eps = 6.43;
  f.market_cap = 2.9e12;
  f.w52h = 199.62;
  f.w52l = 164.08;
  const FundTexts d = format_fundamentals(f, DASHBOARD_FUND_RULES, Currency::usd);
  EXPECT_EQ(d.per, "29.1");  // ratios have no currency
  EXPECT_EQ(d.eps, "$6.43");
  EXPECT_EQ(d.market_cap, "$2.9T");
  EXPECT_EQ(d.w52h, "$199.62");
  EXPECT_EQ(d.w52l, "$164.08");
  // The same record of a won stock: as before.
  const FundTexts w = format_fundamentals(f, DASHBOARD_FUND_RULES);
  // Without a currency the same figures are rounded to whole won: 6.43 becomes "6" and 199.62
  // becomes "200".
  EXPECT_EQ(w.eps, "6");
  EXPECT_EQ(w.market_cap, "2.9조");
  EXPECT_EQ(w.w52h, "200");
}

TEST(FundFormat, SectorIsCutByCharacters) {
  const std::string kr = "전기전자반도체장비및부품제조업과서비스";  // 19 syllables
  // A Hangul syllable takes three bytes in UTF-8, so a cut at 16 bytes would end inside the sixth
  // syllable. The limit has to count characters.
  EXPECT_EQ(fmt_sector(kr, 16), "전기전자반도체장비및부품제조업과");
  EXPECT_EQ(fmt_sector(kr, 18), "전기전자반도체장비및부품제조업과서비");
  EXPECT_EQ(fmt_sector(kr, 20), kr);
  EXPECT_EQ(fmt_sector(std::string("Technology"), 16), "Technology");
  EXPECT_EQ(fmt_sector(std::nullopt, 16), "");
}

TEST(FundFormat, OptionalFieldsFollowTheView) {
  EXPECT_EQ(fmt_industry_per(11.517, ""), "11.52배");
  EXPECT_EQ(fmt_industry_per(std::nullopt, ""), "");
  // A zero gets the same replacement text as a missing value.
  EXPECT_EQ(fmt_industry_per(0, "N/A"), "N/A");
  EXPECT_EQ(fmt_w52(88800.0, ""), "88,800");
  EXPECT_EQ(fmt_w52(std::nullopt, ""), "");
  EXPECT_EQ(fmt_w52(std::nullopt, "N/A"), "N/A");
}

TEST(FundFormat, Tones) {
  struct Case {
    Opt v;
    FundTone per, pbr;
  };
  // The limits belong to the higher band. PER is good below 15, fair below 25 and high from there;
  // PBR changes at 1 and 3. Zero, negative and missing values get no tone, or a loss-maker would
  // look cheap.
  const std::vector<Case> cases = {
      {0.5, FundTone::good, FundTone::good},
      {1.0, FundTone::good, FundTone::fair},
      {2.99, FundTone::good, FundTone::fair},
      {3.0, FundTone::good, FundTone::high},
      {14.99, FundTone::good, FundTone::high},
      {15, FundTone::fair, FundTone::high},
      {24.9, FundTone::fair, FundTone::high},
      {25, FundTone::high, FundTone::high},
      {0, FundTone::none, FundTone::none},
      {-4, FundTone::none, FundTone::none},
      {std::nullopt, FundTone::none, FundTone::none},
  };
  for (const auto& c : cases) {
    // The -999 merely labels the missing value in a failure message.
    EXPECT_EQ(per_tone(c.v), c.per) << c.v.value_or(-999);
    EXPECT_EQ(pbr_tone(c.v), c.pbr) << c.v.value_or(-999);
  }
}

TEST(FundFormat, FiftyTwoWeekLine) {
  // Each half appears when its price is present and not zero. With neither, the whole line is
  // empty, prefix included.
  EXPECT_EQ(w52_text(88800.0, 49900.0), "52W ▲88,800  ▼49,900");
  EXPECT_EQ(w52_text(88800.0, std::nullopt), "52W ▲88,800");
  EXPECT_EQ(w52_text(std::nullopt, 49900.0), "52W ▼49,900");
  EXPECT_EQ(w52_text(0.0, 0.0), "");
  EXPECT_EQ(w52_text(std::nullopt, std::nullopt), "");
  // Near means at least 95% of the high, the limit included. A missing or zero high answers false,
  // as there is nothing to compare with.
  EXPECT_TRUE(near_w52_high(95, 100.0));
  EXPECT_FALSE(near_w52_high(94.9, 100.0));
  EXPECT_FALSE(near_w52_high(95, std::nullopt));
  EXPECT_FALSE(near_w52_high(95, 0.0));
}

TEST(FundFormat, WholeRecordByView) {
  Fundamentals f;
  f.per = 12.04;
  f.pbr = 3.2;
  f.eps = 5000;
  f.roe = 0.025;
  f.div_yield = 2.5;  // a cache entry written as a percentage
  f.market_cap = 523'400'000'000'000.0;
  f.sector = "Information Technology Services";
  f.w52h = 80000;

  const FundTexts d = format_fundamentals(f, DASHBOARD_FUND_RULES);
  EXPECT_EQ(d.per, "12.0");
  EXPECT_EQ(d.pbr, "3.20");
  EXPECT_EQ(d.fwd_per, "N/A");
  EXPECT_EQ(d.eps, "5,000");
  EXPECT_EQ(d.roe, "2.50%");
  // The dashboard reads 2.5 as a fraction and shows 250.00%. The chart rules below read the same
  // field as a percentage already and show 2.50%.
  EXPECT_EQ(d.div_yield, "250.00%");
  EXPECT_EQ(d.market_cap, "523.4조");
  EXPECT_EQ(d.sector, "Information Tech");
  EXPECT_EQ(d.industry_per, "");
  EXPECT_EQ(d.w52h, "80,000");
  EXPECT_EQ(d.w52l, "");
  EXPECT_EQ(d.per_tone, FundTone::good);
  EXPECT_EQ(d.pbr_tone, FundTone::high);

  const FundTexts c = format_fundamentals(f, CHART_FUND_RULES);
  EXPECT_EQ(c.div_yield, "2.50%");
  // The same sector is cut at 16 characters on the dashboard, 18 in the chart and 20 in the
  // editor.
  EXPECT_EQ(c.sector, "Information Techno");
  EXPECT_EQ(c.industry_per, "N/A");
  EXPECT_EQ(c.w52l, "N/A");

  const FundTexts e = format_fundamentals(f, EDITOR_FUND_RULES);
  EXPECT_EQ(e.sector, "Information Technolo");
  EXPECT_EQ(e.industry_per, "N/A");
}

TEST(FundFormat, EmptyRecord) {
  const FundTexts d = format_fundamentals(Fundamentals{}, DASHBOARD_FUND_RULES);
  // On the dashboard missing figures show "N/A", while the sector, industry PER and 52-week fields
  // stay empty.
  for (const std::string* s : {&d.per, &d.pbr, &d.fwd_per, &d.eps, &d.roe, &d.div_yield, &d.market_cap})
    EXPECT_EQ(*s, "N/A");
  EXPECT_EQ(d.sector, "");
  EXPECT_EQ(d.industry_per, "");
  EXPECT_EQ(d.w52h, "");
}

}  // namespace
}  // namespace qv
