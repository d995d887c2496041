/*
 * Works out where a holding stands against its trailing and stop-loss lines. StatusRules reads the
 * settings once, and calc_status applies them to one position and price, ending in TRIGGER, NEAR
 * or SAFE. The holding's peak lives in MonitorState and carries over between calls, so computing a
 * status also changes the state. The steps depend on their order: the peak gives the peak profit,
 * the peak profit selects the adaptive tier, and the tier sets the trailing distance unless an ATR
 * line replaces it. to_json then writes the finished record for templates and payloads.
 */
#include "core/rules/engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/base/json_build.h"

namespace qv {

namespace {

// Throws with the key's name rather than assuming a default, so a mistyped tier cannot quietly
// change the trailing distance.
double tier_number(const Json& tier, const char* key) {
  if (!tier.is_object()) throw std::runtime_error("adaptive_trailing_factors: a tier is not a map");
  auto it = tier.find(key);
  if (it == tier.end())
    throw std::runtime_error(std::string("adaptive_trailing_factors: a tier lacks ") + key);
  if (!it->is_number())
    throw std::runtime_error(std::string("adaptive_trailing_factors: ") + key + " is not a number");
  return it->get<double>();
}

// calc_status passes quantity, buy price and price through here before it writes the peak, so a
// NaN or infinite input throws without reaching the stored peak.
double finite_or_throw(double v, const char* what) {
  if (!std::isfinite(v)) throw std::runtime_error(std::string(what) + " is not a number");
  return v;
}

Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json PositionStatus::to_json() const {
  // Every key once, in this order: appended without the ordered object's search for an existing key
  // (the cycle writes a thousand of these into its record).
  Json j = Json::object();
  auto put = [&j](const char* key, Json v) { json_append(j, key, std::move(v)); };
  put("ticker", ticker);
  put("code", code);
  put("name", name);
  put("market", market);
  put("active", active);
  put("qty", qty);
  put("buy_price", buy_price);
  put("current_price", current_price);
  put("current_value", current_value);
  put("entry_value", entry_value);
  put("peak_value", peak_value);
  put("trailing_stop", opt(trailing_stop));
  put("stop_loss_val", opt(stop_loss_val));
  put("peak_price", peak_price);
  put("trailing_stop_price", opt(trailing_stop_price));
  put("stop_loss_price", opt(stop_loss_price));
  put("profit", profit);
  put("profit_pct", profit_pct);
  put("peak_pp", peak_pp);
  put("trailing_pct", trailing_pct);
  put("eff_trailing", eff_trailing);
  put("to_trailing", opt(to_trailing));
  put("t_trig", t_trig);
  put("stop_loss_pct", stop_loss_pct);
  put("to_sl", opt(to_sl));
  put("sl_trig", sl_trig);
  put("status", status);
  put("buy_date", buy_date);
  // One of the three being set is enough to write all three keys: a missing source becomes an
  // empty string, a missing price null.
  if (price_source || prev_close || day_high) {
    put("price_source", price_source ? Json(*price_source) : Json(""));
    put("prev_close", opt(prev_close));
    put("day_high", opt(day_high));
  }
  if (fx_missing || fx_rate != 1.0) put("fx_rate", fx_missing ? Json(nullptr) : Json(fx_rate));
  return j;
}

AdaptiveTiers AdaptiveTiers::from_config(const Config& cfg) {
  AdaptiveTiers t;
  t.enabled = cfg_bool(cfg, "adaptive_trailing_enabled");
  // Returning before the tiers are read means a malformed tier raises no error while the feature
  // is off.
  if (!t.enabled) return t;
  for (const Json& tier : cfg_array(cfg, "adaptive_trailing_factors"))
    t.tiers.push_back({tier_number(tier, "min_profit_pct"), tier_number(tier, "factor")});
  // Tiers with equal minimums keep their configured order.
  std::stable_sort(t.tiers.begin(), t.tiers.end(),
                   [](const Tier& a, const Tier& b) { return a.min_profit_pct < b.min_profit_pct; });
  return t;
}

double AdaptiveTiers::factor(double peak_profit_pct) const {
  if (!enabled) return 1.0;
  // Starting with the first tier's factor covers profits below the lowest minimum. With tiers
  // 0→1.0, 10→0.8 and 20→0.6, a peak profit of 15 gives 0.8 and one of -5 gives 1.0. Stopping at
  // the first miss relies on the ascending order, and among equal minimums the last one wins.
  double f = tiers.empty() ? 1.0 : tiers.front().factor;
  for (const Tier& tier : tiers) {
    if (peak_profit_pct >= tier.min_profit_pct)
      f = tier.factor;
    else
      break;
  }
  return f;
}

double AdaptiveTiers::eff_trailing(double base_trailing, double peak_profit_pct) const {
  // A base of 0.10 with factor 0.8 gives 0.08; with factor 1.5 it would be 0.15 and is cut back to
  // 0.10.
  double eff = base_trailing * factor(peak_profit_pct);
  // Adaptive trailing only ever tightens the distance; the floor keeps a line below the peak.
  eff = std::min(eff, base_trailing);
  return std::max(eff, 0.01);
}

double adaptive_factor(const Config& cfg, double peak_profit_pct) {
  return AdaptiveTiers::from_config(cfg).factor(peak_profit_pct);
}

double eff_trailing_pct(const Config& cfg, double base_trailing, double peak_profit_pct) {
  return AdaptiveTiers::from_config(cfg).eff_trailing(base_trailing, peak_profit_pct);
}

StatusRules::StatusRules(const Config& cfg) {
  try {
    tiers = AdaptiveTiers::from_config(cfg);
  } catch (...) {
    // The error is kept rather than thrown, so the remaining settings are still read and
    // calc_status can save the peak before raising it.
    tiers_error = std::current_exception();
  }
  atr_enabled = cfg_bool(cfg, "atr_trailing_enabled");
  if (atr_enabled) {
    atr_multiplier = cfg_double(cfg, "atr_multiplier");
    // A multiplier of 0 would put the line on the peak itself, and every price would then trigger.
    if (atr_multiplier == 0.0) atr_multiplier = 3.0;
  }
  near_distance_pct = cfg_double(cfg, "near_alert_distance_pct");
}

PositionStatus calc_status(const Position& p, double price, MonitorState& state, const Config& cfg) {
  return calc_status(p, price, state, StatusRules(cfg));
}

PositionStatus calc_status(const Position& p, double price, MonitorState& state, const StatusRules& rules) {
  std::string key = p.ticker();
  if (key.empty()) {
    // Without a ticker the key is code and market; an empty market would leave a dangling dot,
    // which is removed.
    key = p.code + "." + p.market;
    if (!key.empty() && key.back() == '.') key.pop_back();
  }
  HoldingState& entry = state.take_holding(key, p.code);

  PositionStatus s;
  s.ticker = key;
  s.code = p.code;
  s.name = p.name;
  s.market = p.market;
  s.active = p.active;
  double qty = finite_or_throw(p.qty, "quantity");
  // Fractions are cut off, so 2.9 shares count as 2, and a negative quantity counts as 0. The cap
  // comes before the conversion because a double too large for long long makes it undefined; whole
  // numbers up to 9.0e15 are also exact in a double.
  s.qty = qty > 0.0 ? static_cast<long long>(std::trunc(std::min(qty, 9.0e15))) : 0;
  s.buy_price = finite_or_throw(p.buy_price, "buy price");
  s.current_price = finite_or_throw(price, "price");
  const double q = static_cast<double>(s.qty);
  s.entry_value = q * s.buy_price;
  s.current_value = q * s.current_price;

  // Peak: older states kept only the peak's value, so derive the price from it when needed.
  double peak = entry.get_or(keys::peak_price, 0.0);
  if (peak == 0.0) {
    double peak_value = entry.get_or(keys::peak_value, 0.0);
    peak = (peak_value != 0.0 && s.qty > 0) ? peak_value / q : s.current_price;
  }
  // The peak never falls below the current price, so a new high moves it up at once and the
  // trailing line below follows.
  peak = std::max(peak, s.current_price);
  s.peak_price = peak;
  s.peak_value = peak * q;
  entry.set(keys::peak_price, s.peak_price);
  entry.set(keys::peak_value, s.peak_value);

  s.profit = s.current_value - s.entry_value;
  s.profit_pct = s.entry_value != 0.0 ? s.profit / s.entry_value * 100.0 : 0.0;
  s.peak_pp = s.buy_price != 0.0 ? (s.peak_price - s.buy_price) / s.buy_price * 100.0 : 0.0;

  s.trailing_pct = p.trailing_pct;
  // Raised only after the peak has been stored, so a malformed tier prevents the status but not
  // the tracking of the peak.
  if (rules.tiers_error) std::rethrow_exception(rules.tiers_error);
  s.eff_trailing = rules.tiers.eff_trailing(p.trailing_pct, s.peak_pp);

  double atr = entry.get_or(keys::atr, 0.0);
  // A usable ATR replaces the percentage line altogether. From a peak of 80,000, an ATR of 1,500
  // times 3 puts the line at 75,500, while a distance of 0.08 would put it at 73,600.
  if (rules.atr_enabled && atr > 0.0) {
    s.trailing_stop_price = std::max(s.peak_price - atr * rules.atr_multiplier, 0.0);
  } else {
    double line = s.peak_price * (1.0 - s.eff_trailing);
    // A distance of 1 or more leaves no positive line; the trailing fields then stay unset and
    // cannot trigger.
    if (line > 0.0) s.trailing_stop_price = line;
  }
  if (s.trailing_stop_price) {
    double line = *s.trailing_stop_price;
    s.trailing_stop = line * q;
    // An ATR line of exactly 0 is kept but triggers nothing.
    if (line > 0.0) {
      s.to_trailing = (s.current_price - line) / line * 100.0;
      s.t_trig = s.current_price <= line;
    }
  }

  s.stop_loss_pct = p.stop_loss_pct;
  // The stop line hangs on the buy price, so it does not move with the peak: 70,000 at 0.07 gives
  // 65,100. A setting of 0 means no stop line.
  if (p.stop_loss_pct > 0.0) {
    double line = s.buy_price * (1.0 - p.stop_loss_pct);
    s.stop_loss_price = line;
    s.stop_loss_val = line * q;
    if (line > 0.0) {
      s.to_sl = (s.current_price - line) / line * 100.0;
      s.sl_trig = s.current_price <= line;
    }
  }

  const double near = rules.near_distance_pct;
  // A price on or below a line has already triggered, so near covers only distances above 0, up to
  // and including the configured limit.
  auto in_near = [near](const std::optional<double>& d) { return d && *d > 0.0 && *d <= near; };
  if (s.t_trig || s.sl_trig)
    s.status = "TRIGGER";
  else if (in_near(s.to_trailing) || in_near(s.to_sl))
    s.status = "NEAR";
  else
    s.status = "SAFE";

  s.buy_date = p.buy_date;
  return s;
}

}  // namespace qv
