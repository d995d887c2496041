/*
 * Treats a holding as dollar-priced when its market text is exactly "US" and as won otherwise;
 * currency, rounding and wording all branch on that one test. won_amount_text reads the fx_rate
 * and fx_missing that apply_fx writes, so apply_fx comes first.
 */
#include "core/rules/fx.h"

#include <cmath>

#include "core/base/text.h"

namespace qv {

bool priced_in_dollars(const std::string& market) { return market == "US"; }

Currency currency_of(const std::string& market) {
  return priced_in_dollars(market) ? Currency::usd : Currency::krw;
}

bool any_priced_in_dollars(const std::vector<Position>& holdings) {
  for (const auto& p : holdings)
    if (priced_in_dollars(p.market)) return true;
  return false;
}

void apply_fx(std::vector<PositionStatus>& statuses, std::optional<double> usd_krw) {
  // An absent, zero, negative, NaN or infinite rate counts as no rate. fx_rate then becomes 1.0,
  // so fx_missing is the only sign that the product is not won.
  const bool known = usd_krw && std::isfinite(*usd_krw) && *usd_krw > 0;
  for (auto& s : statuses) {
    if (!priced_in_dollars(s.market)) continue;
    s.fx_rate = known ? *usd_krw : 1.0;
    s.fx_missing = !known;
  }
}

std::string price_text(const std::string& market, double v) { return fmt_price(v, currency_of(market)); }

double round_price(const std::string& market, double v) {
  return priced_in_dollars(market) ? std::round(v * 100) / 100 : std::round(v);
}

std::string price_won_text(const std::string& market, double v) {
  return priced_in_dollars(market) ? fmt_usd(v) : fmt_whole(v) + "원";
}

std::string won_amount_text(const PositionStatus& s, double v, bool plus) {
  if (priced_in_dollars(s.market) && s.fx_missing) return fmt_usd(v, plus);
  const double w = v * (priced_in_dollars(s.market) ? s.fx_rate : 1.0);
  return format_fixed(w, 0, plus, true) + "원";
}

}  // namespace qv
