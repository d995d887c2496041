/*
 * Turns optional valuation figures into the strings and colour tones that the views show. Three
 * predicates decide whether a figure counts as known: known() rejects unset, NaN and infinite
 * values, positive() also rejects zero and below, and nonzero() lets negative figures through.
 * Each formatter applies one of them and otherwise returns a placeholder, so the number formatting
 * sees finite values only. format_fundamentals() runs a whole record through these functions;
 * nothing is kept between calls.
 */
#include "core/market/fundamentals_format.h"

#include <cmath>

#include "core/base/text.h"

namespace qv {

namespace {

bool known(std::optional<double> v) { return v && std::isfinite(*v); }
bool positive(std::optional<double> v) { return known(v) && *v > 0; }
bool nonzero(std::optional<double> v) { return known(v) && *v != 0; }

// Both limits are exclusive and tested in rising order. With the PER limits 15 and 25, 14.9 is
// good, 15 is already fair and 25 is high.
FundTone rate(std::optional<double> v, double good_below, double fair_below) {
  if (!positive(v)) return FundTone::none;
  if (*v < good_below) return FundTone::good;
  if (*v < fair_below) return FundTone::fair;
  return FundTone::high;
}

std::string cut_chars(const std::string& s, std::size_t chars) {
  std::size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so only the other bytes are
    // counted. The loop stops at the lead byte after the last wanted character, which keeps that
    // character's continuation bytes: "반도체" cut to 2 stops at byte 6 of 9.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == chars) break;
      ++n;
    }
  }
  return s.substr(0, i);
}

}  // namespace

FundTone per_tone(std::optional<double> per) { return rate(per, 15, 25); }
FundTone pbr_tone(std::optional<double> pbr) { return rate(pbr, 1, 3); }

std::string fmt_per(std::optional<double> per) { return positive(per) ? format_fixed(*per, 1) : FUND_NA; }

std::string fmt_pbr(std::optional<double> pbr) { return positive(pbr) ? format_fixed(*pbr, 2) : FUND_NA; }

std::string fmt_eps(std::optional<double> eps, Currency c) {
  return nonzero(eps) ? fmt_price(*eps, c) : FUND_NA;
}

std::string fmt_percent(std::optional<double> v, PercentRule rule) {
  if (!nonzero(v)) return FUND_NA;
  // The limit itself still reads as a fraction: under auto_percent 1.5 gives "150.00%", while 2.5
  // gives "2.50%".
  const double pct = (rule == PercentRule::auto_percent && *v > 1.5) ? *v : *v * 100;
  return format_fixed(pct, 2) + "%";
}

std::string fmt_market_cap(std::optional<double> cap, Currency c) {
  if (!positive(cap)) return FUND_NA;
  if (c == Currency::usd) {
    // Each test has a lower bound only, so the units must go from the largest down; 2.9e12 would
    // otherwise match the billions.
    if (*cap >= 1e12) return "$" + format_fixed(*cap / 1e12, 1) + "T";
    if (*cap >= 1e9) return "$" + format_fixed(*cap / 1e9, 1) + "B";
    if (*cap >= 1e6) return "$" + format_fixed(*cap / 1e6, 1) + "M";
    return "$" + fmt_whole(*cap);
  }
  if (*cap >= 1e12) return format_fixed(*cap / 1e12, 1) + "조";
  if (*cap >= 1e8) return format_fixed(*cap / 1e8, 0) + "억";
  return fmt_whole(*cap);
}

std::string fmt_sector(const std::optional<std::string>& sector, std::size_t chars) {
  return sector ? cut_chars(*sector, chars) : std::string();
}

std::string fmt_industry_per(std::optional<double> v, const char* unknown) {
  return positive(v) ? format_fixed(*v, 2) + "배" : std::string(unknown);
}

std::string fmt_w52(std::optional<double> v, const char* unknown, Currency c) {
  return nonzero(v) ? fmt_price(*v, c) : std::string(unknown);
}

std::string w52_text(std::optional<double> w52h, std::optional<double> w52l, Currency c) {
  const bool h = nonzero(w52h), l = nonzero(w52l);
  if (h && l) return "52W ▲" + fmt_price(*w52h, c) + "  ▼" + fmt_price(*w52l, c);
  if (h) return "52W ▲" + fmt_price(*w52h, c);
  if (l) return "52W ▼" + fmt_price(*w52l, c);
  return {};
}

bool near_w52_high(double current_price, std::optional<double> w52h) {
  // A price above the old high also counts, as the quotient then exceeds 1. With a high of 200 the
  // line is reached at 190.
  return positive(w52h) && std::isfinite(current_price) && current_price / *w52h >= 0.95;
}

FundTexts format_fundamentals(const Fundamentals& f, const FundTextRules& rules, Currency c) {
  FundTexts t;
  t.per = fmt_per(f.per);
  t.pbr = fmt_pbr(f.pbr);
  t.fwd_per = fmt_per(f.fwd_per);
  t.eps = fmt_eps(f.eps, c);
  t.roe = fmt_percent(f.roe, rules.percent);
  t.div_yield = fmt_percent(f.div_yield, rules.percent);
  t.market_cap = fmt_market_cap(f.market_cap, c);
  t.sector = fmt_sector(f.sector, rules.sector_chars);
  t.industry_per = fmt_industry_per(f.industry_per, rules.unknown_optional);
  t.w52h = fmt_w52(f.w52h, rules.unknown_optional, c);
  t.w52l = fmt_w52(f.w52l, rules.unknown_optional, c);
  // The tones come from the raw figures, by the same above-zero test as the texts, so a PER or PBR
  // shown as "N/A" has the tone none.
  t.per_tone = per_tone(f.per);
  t.pbr_tone = pbr_tone(f.pbr);
  return t;
}

}  // namespace qv
