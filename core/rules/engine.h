#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/storage/config.h"
#include "core/storage/positions.h"
#include "core/storage/state_record.h"

namespace qv {

// One holding's computed status for one price. Fields ending in _pct or _pp, and to_trailing and
// to_sl, are percent (2.5 = 2.5 %), except trailing_pct, stop_loss_pct and eff_trailing, which are
// fractions (0.1 = 10 %). Nothing is rounded.
struct PositionStatus {
  std::string ticker;
  std::string code;
  std::string name;
  std::string market;
  bool active = true;
  long long qty = 0;
  double buy_price = 0.0;
  double current_price = 0.0;
  double current_value = 0.0;
  double entry_value = 0.0;
  double peak_value = 0.0;
  std::optional<double> trailing_stop;
  std::optional<double> stop_loss_val;
  double peak_price = 0.0;
  std::optional<double> trailing_stop_price;
  std::optional<double> stop_loss_price;
  double profit = 0.0;
  double profit_pct = 0.0;
  double peak_pp = 0.0;
  double trailing_pct = 0.0;
  double eff_trailing = 0.0;
  std::optional<double> to_trailing;
  bool t_trig = false;
  double stop_loss_pct = 0.0;
  std::optional<double> to_sl;
  bool sl_trig = false;
  std::string status = "SAFE";  // "SAFE", "NEAR" or "TRIGGER"
  std::string buy_date;

  // Added by the monitoring cycle after the status is computed.
  std::optional<std::string> price_source;
  std::optional<double> prev_close;
  std::optional<double> day_high;

  // Won per unit of the price's currency (1 for won; the USD/KRW rate for dollar holdings), and whether a
  // dollar holding has no rate yet (then it is left out of every sum).
  double fx_rate = 1.0;
  bool fx_missing = false;
  // Per-share figures stay in the holding's currency (dollars for "US"); these are flagged by stale_quote.
  bool stale_quote = false;

  // The key/value form that templates and payloads read: the fields above in this order, absent
  // values as null. price_source, prev_close and day_high appear once the cycle has set a source
  // (or one of them); fx_rate only for a dollar holding (null without a rate).
  Json to_json() const;
};

// The adaptive trailing tiers of a configuration, read once for code that asks for many peaks.
// Reading throws when a tier lacks min_profit_pct or factor, or holds a non-number there.
struct AdaptiveTiers {
  struct Tier {
    double min_profit_pct;
    double factor;
  };
  bool enabled = true;
  std::vector<Tier> tiers;  // ascending by min_profit_pct, equal minimums in configured order

  static AdaptiveTiers from_config(const Config& cfg);
  double factor(double peak_profit_pct) const;
  // The effective trailing distance (fraction): base × factor, never wider than base, at least 0.01.
  double eff_trailing(double base_trailing, double peak_profit_pct) const;
};

// The adaptive trailing factor for a peak profit (percent). Throws when a tier lacks
// min_profit_pct or factor, or holds a non-number there.
double adaptive_factor(const Config& cfg, double peak_profit_pct);

// The effective trailing distance (fraction): base × factor, never wider than base, at least 0.01.
double eff_trailing_pct(const Config& cfg, double base_trailing, double peak_profit_pct);

// What a status takes from the configuration, read once for all of a cycle's holdings.
struct StatusRules {
  explicit StatusRules(const Config& cfg);
  AdaptiveTiers tiers;
  std::exception_ptr tiers_error;  // a malformed tier: thrown by every status, where the tiers are applied
  bool atr_enabled = false;
  double atr_multiplier = 3.0;
  double near_distance_pct = 0;
};

// The status of `p` at `price`. Keeps the holding's peak in `state` (moving an entry kept under the
// bare code to the ticker first).
PositionStatus calc_status(const Position& p, double price, MonitorState& state, const Config& cfg);
PositionStatus calc_status(const Position& p, double price, MonitorState& state, const StatusRules& rules);

}  // namespace qv
