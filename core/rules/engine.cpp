#include "core/rules/engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace qv {

namespace {

double tier_number(const Json& tier, const char* key) {
  if (!tier.is_object()) throw std::runtime_error("adaptive_trailing_factors: a tier is not a map");
  auto it = tier.find(key);
  if (it == tier.end())
    throw std::runtime_error(std::string("adaptive_trailing_factors: a tier lacks ") + key);
  if (!it->is_number())
    throw std::runtime_error(std::string("adaptive_trailing_factors: ") + key + " is not a number");
  return it->get<double>();
}

double finite_or_throw(double v, const char* what) {
  if (!std::isfinite(v)) throw std::runtime_error(std::string(what) + " is not a number");
  return v;
}

Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json PositionStatus::to_json() const {
  Json j = Json::object();
  j["ticker"] = ticker;
  j["code"] = code;
  j["name"] = name;
  j["market"] = market;
  j["active"] = active;
  j["qty"] = qty;
  j["buy_price"] = buy_price;
  j["current_price"] = current_price;
  j["current_value"] = current_value;
  j["entry_value"] = entry_value;
  j["peak_value"] = peak_value;
  j["trailing_stop"] = opt(trailing_stop);
  j["stop_loss_val"] = opt(stop_loss_val);
  j["peak_price"] = peak_price;
  j["trailing_stop_price"] = opt(trailing_stop_price);
  j["stop_loss_price"] = opt(stop_loss_price);
  j["profit"] = profit;
  j["profit_pct"] = profit_pct;
  j["peak_pp"] = peak_pp;
  j["trailing_pct"] = trailing_pct;
  j["eff_trailing"] = eff_trailing;
  j["to_trailing"] = opt(to_trailing);
  j["t_trig"] = t_trig;
  j["stop_loss_pct"] = stop_loss_pct;
  j["to_sl"] = opt(to_sl);
  j["sl_trig"] = sl_trig;
  j["status"] = status;
  j["buy_date"] = buy_date;
  if (price_source || prev_close || day_high) {
    j["price_source"] = price_source ? Json(*price_source) : Json("");
    j["prev_close"] = opt(prev_close);
    j["day_high"] = opt(day_high);
  }
  if (fx_missing || fx_rate != 1.0) j["fx_rate"] = fx_missing ? Json(nullptr) : Json(fx_rate);
  return j;
}

AdaptiveTiers AdaptiveTiers::from_config(const Config& cfg) {
  AdaptiveTiers t;
  t.enabled = cfg_bool(cfg, "adaptive_trailing_enabled");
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

PositionStatus calc_status(const Position& p, double price, MonitorState& state, const Config& cfg) {
  std::string key = p.ticker();
  if (key.empty()) {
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
  peak = std::max(peak, s.current_price);
  s.peak_price = peak;
  s.peak_value = peak * q;
  entry.set(keys::peak_price, s.peak_price);
  entry.set(keys::peak_value, s.peak_value);

  s.profit = s.current_value - s.entry_value;
  s.profit_pct = s.entry_value != 0.0 ? s.profit / s.entry_value * 100.0 : 0.0;
  s.peak_pp = s.buy_price != 0.0 ? (s.peak_price - s.buy_price) / s.buy_price * 100.0 : 0.0;

  s.trailing_pct = p.trailing_pct;
  s.eff_trailing = eff_trailing_pct(cfg, p.trailing_pct, s.peak_pp);

  double atr = entry.get_or(keys::atr, 0.0);
  if (cfg_bool(cfg, "atr_trailing_enabled") && atr > 0.0) {
    double mult = cfg_double(cfg, "atr_multiplier");
    if (mult == 0.0) mult = 3.0;
    s.trailing_stop_price = std::max(s.peak_price - atr * mult, 0.0);
  } else {
    double line = s.peak_price * (1.0 - s.eff_trailing);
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
  if (p.stop_loss_pct > 0.0) {
    double line = s.buy_price * (1.0 - p.stop_loss_pct);
    s.stop_loss_price = line;
    s.stop_loss_val = line * q;
    if (line > 0.0) {
      s.to_sl = (s.current_price - line) / line * 100.0;
      s.sl_trig = s.current_price <= line;
    }
  }

  const double near = cfg_double(cfg, "near_alert_distance_pct");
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
