#include "core/market/bar_check.h"

#include "core/market/price.h"

namespace qv {

namespace {

// Split-adjusted histories carry rounded values: a high a hair below its close is still the same price.
constexpr double ROUNDING = 1e-6;

bool at_most(double a, double b) { return a <= b * (1 + ROUNDING); }

}  // namespace

bool _is_sound_bar(const Bar& bar, bool daily_limit, std::optional<double> prev_close) {
  if (!bar.high || !bar.close || !_is_price(*bar.high) || !_is_price(*bar.close)) return false;
  const double high = *bar.high, close = *bar.close;
  if (!at_most(close, high)) return false;
  for (const auto& v : {bar.open, bar.low}) {
    if (!v) continue;
    if (!_is_price(*v) || !at_most(*v, high)) return false;
  }
  if (bar.low && (!at_most(*bar.low, close) || (bar.open && !at_most(*bar.low, *bar.open)))) return false;
  if (!daily_limit) return true;
  if (high > close * LIMITED_HIGH_RATIO) return false;
  return !(prev_close && _is_price(*prev_close) && high > *prev_close * LIMITED_HIGH_RATIO);
}

}  // namespace qv
