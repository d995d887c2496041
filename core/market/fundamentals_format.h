#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/base/text.h"
#include "core/market/fundamentals.h"

// The texts of a stock's valuation figures, shared by every view that shows them (the dashboard
// cards, the chart page's strip, the stock editor's panel). One function per field; where the
// views differ the difference is a parameter, gathered in `FundTextRules` with one preset per view.
//
//   const FundTexts t = format_fundamentals(f, DASHBOARD_FUND_RULES);
//   per_label->setText(t.per);                 // "12.3" or "N/A"
//   colour_for(t.per_tone);                    // Tone::good → green, fair → yellow, high → red
namespace qv {

// How a ROE or dividend yield is read.
enum class PercentRule {
  fraction,      // always a fraction: 0.025 → 2.50%
  auto_percent,  // above 1.5 it is a percentage already (2.5 → 2.50%), otherwise a fraction
};

struct FundTextRules {
  std::size_t sector_chars = 16;  // the sector is cut to this many characters
  PercentRule percent = PercentRule::fraction;
  // Text of an unknown industry PER and of an unknown 52-week high or low.
  const char* unknown_optional = "";
};

// The dashboard card: sector 16 characters; industry PER and 52-week values empty when unknown.
inline constexpr FundTextRules DASHBOARD_FUND_RULES{16, PercentRule::fraction, ""};
// The chart page's strip: sector 18 characters; percentages above 1.5 taken as they are; "N/A".
inline constexpr FundTextRules CHART_FUND_RULES{18, PercentRule::auto_percent, "N/A"};
// The stock editor's panel: sector 20 characters; fractions; "N/A".
inline constexpr FundTextRules EDITOR_FUND_RULES{20, PercentRule::fraction, "N/A"};

inline constexpr const char* FUND_NA = "N/A";

// The valuation colour of a PER or PBR. Only a value above 0 is rated: a loss-making company's
// negative PER shows "N/A" and must not look cheap.
enum class FundTone { none, good, fair, high };
FundTone per_tone(std::optional<double> per);  // below 15 good, below 25 fair, else high
FundTone pbr_tone(std::optional<double> pbr);  // below 1 good, below 3 fair, else high

// PER and forward PER: one decimal above 0 ("12.3"), else "N/A".
std::string fmt_per(std::optional<double> per);
// PBR: two decimals above 0 ("1.45"), else "N/A".
std::string fmt_pbr(std::optional<double> pbr);
// EPS: a whole number with thousands separators when set and not 0 ("-1,234"), in dollars with cents
// for a dollar stock ("$6.43"), else "N/A".
std::string fmt_eps(std::optional<double> eps, Currency c = Currency::krw);
// ROE and dividend yield: two decimals and "%" when set and not 0 ("12.34%"), else "N/A".
std::string fmt_percent(std::optional<double> v, PercentRule rule);
// Market capitalisation in won: from 10¹² "523.4조", from 10⁸ "988억" (whole, no separators),
// below that a whole number with separators; "N/A" when unknown or not above 0. A dollar stock's is in
// dollars: "$2.9T", "$350.2B", "$820.0M", below that "$1,234".
std::string fmt_market_cap(std::optional<double> cap, Currency c = Currency::krw);
// The sector cut to `chars` characters (code points), empty when unknown.
std::string fmt_sector(const std::optional<std::string>& sector, std::size_t chars);
// The industry's PER: two decimals and "배" above 0 ("11.52배"), else `unknown`.
std::string fmt_industry_per(std::optional<double> v, const char* unknown);
// A 52-week high or low: a per-share price (fmt_price) when set and not 0, else `unknown`.
std::string fmt_w52(std::optional<double> v, const char* unknown, Currency c = Currency::krw);

// The dashboard's 52-week line: "52W ▲{high}  ▼{low}", "52W ▲{high}", "52W ▼{low}", or empty when
// neither is known (the line is then hidden). A 0 counts as unknown.
std::string w52_text(std::optional<double> w52h, std::optional<double> w52l, Currency c = Currency::krw);
// The price is within 5 % of its 52-week high (current ÷ high ≥ 0.95): the line turns orange.
bool near_w52_high(double current_price, std::optional<double> w52h);

// Every field of a record at once, by the rules of one view.
struct FundTexts {
  std::string per, pbr, fwd_per, eps, roe, div_yield, market_cap, sector, industry_per, w52h, w52l;
  FundTone per_tone = FundTone::none, pbr_tone = FundTone::none;
};
// `c` is the stock's trading currency: the per-share figures (EPS, 52-week) and the market
// capitalisation are in it.
FundTexts format_fundamentals(const Fundamentals& f, const FundTextRules& rules, Currency c = Currency::krw);

}  // namespace qv
