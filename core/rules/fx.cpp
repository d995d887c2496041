#include "core/rules/fx.h"

#include <cmath>

#include "core/base/text.h"

namespace qv {

bool priced_in_dollars(const std::string& market) { return market == "US"; }

bool any_priced_in_dollars(const std::vector<Position>& holdings) {
  for (const auto& p : holdings)
    if (priced_in_dollars(p.market)) return true;
  return false;
}

void apply_fx(std::vector<PositionStatus>& statuses, std::optional<double> usd_krw) {
  const bool known = usd_krw && std::isfinite(*usd_krw) && *usd_krw > 0;
  for (auto& s : statuses) {
    if (!priced_in_dollars(s.market)) continue;
    s.fx_rate = known ? *usd_krw : 1.0;
    s.fx_missing = !known;
  }
}

std::string price_text(const std::string& market, double v) {
  if (!priced_in_dollars(market)) return fmt_whole(v);
  const std::string body = format_fixed(std::fabs(v), 2, false, true);
  return (v < 0 ? "-$" : "$") + body;
}

}  // namespace qv
