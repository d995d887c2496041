/*
 * Decides whether a holding's trailing, stop-loss and near-line alerts are due, from its current
 * status and what the monitor state remembers of earlier alerts. Each check tests the status first
 * and reads the stored entry only if that passes. Nothing is written here, so the caller has to
 * record a delivered alert for the repeat limits to work.
 */
#include "core/rules/triggers.h"

#include <stdexcept>

#include "core/base/clock.h"

namespace qv {

namespace {

// A static object, because entry_of hands out references that must outlive the call.
const HoldingState& empty_entry() {
  static const HoldingState e;
  return e;
}

// The ticker's entry, or the bare code's when that is missing or empty. Nothing is created.
const HoldingState& entry_of(const PositionStatus& s, const MonitorState& state) {
  const HoldingState* h = state.find_holding(_state_key(s));
  if (h && !h->empty()) return *h;
  if (const HoldingState* c = state.find_holding(s.code)) return *c;
  return empty_entry();
}

// A stored alert time: absent or empty reads as none; any other text must be "YYYY-MM-DD HH:MM:SS".
std::optional<LocalTime> stored_time(const HoldingState& h, HoldingKey<std::string> key) {
  if (!h.has(key)) return std::nullopt;
  const Json& raw = h.json().at(key.name);
  if (raw.is_null()) return std::nullopt;
  if (!raw.is_string()) throw std::runtime_error(std::string(key.name) + " is not a time text");
  const std::string text = raw.get<std::string>();
  if (text.empty()) return std::nullopt;
  LocalTime t;
  if (!parse_timestamp(text, t))
    throw std::runtime_error(std::string(key.name) + " is not of the form YYYY-MM-DD HH:MM:SS: " + text);
  return t;
}

bool cooldown_over(const HoldingState& h, HoldingKey<std::string> key, long long cooldown_minutes) {
  std::optional<LocalTime> last = stored_time(h, key);
  if (!last) return true;
  // With a cooldown of 30 minutes, an alert at 09:00:00 blocks until 09:29:59 and is over at
  // 09:30:00. If the clock was set back, the difference is negative and the wait goes on.
  long long elapsed = civil_seconds(local_now()) - civil_seconds(*last);
  return elapsed >= cooldown_minutes * 60;
}

// A distance of 0 or less is not near, while the band's edge is: with a band of 2, a distance of 2
// counts and 0 does not.
bool in_band(const std::optional<double>& distance, double band) {
  return distance && *distance > 0.0 && *distance <= band;
}

bool suppressed_by_transition(const HoldingState& h, const Config& cfg) {
  return cfg_bool(cfg, "near_alert_on_transition_only") && h.get_or(keys::last_status, "") == "NEAR";
}

}  // namespace

std::string _state_key(const PositionStatus& s) {
  if (!s.ticker.empty()) return s.ticker;
  if (s.market.empty()) return s.code;
  return s.code + "." + s.market;
}

// Without a stored peak the comparison is with 0, so the first crossing alerts. After an alert at
// a peak of 120, the same 120 stays silent and 121 alerts.
bool should_trail_alert(const PositionStatus& s, const MonitorState& state) {
  if (!s.t_trig) return false;
  const HoldingState& h = entry_of(s, state);
  // Once per peak: after a delivered alert only a new high and a fall through the new line alert again.
  return s.peak_price > h.get_or(keys::last_alerted_peak_price, 0.0);
}

bool should_near_trail(const PositionStatus& s, const MonitorState& state, const Config& cfg) {
  if (!in_band(s.to_trailing, cfg_double(cfg, "near_alert_distance_pct"))) return false;
  const HoldingState& h = entry_of(s, state);
  // A holding already stored as NEAR is stopped here, however long ago its last alert was.
  if (suppressed_by_transition(h, cfg)) return false;
  return cooldown_over(h, keys::last_near_at, cfg_int(cfg, "near_alert_cooldown_minutes"));
}

// The dates are compared, not the time between them: an alert at 23:59 does not hold back one at
// 00:01.
bool should_sl_alert(const PositionStatus& s, const MonitorState& state) {
  if (!s.sl_trig) return false;
  const HoldingState& h = entry_of(s, state);
  std::optional<LocalTime> last = stored_time(h, keys::last_sl_at);
  // Once per calendar day.
  return !last || format_date(*last) != format_date(local_now());
}

bool should_near_sl(const PositionStatus& s, const MonitorState& state, const Config& cfg) {
  if (!in_band(s.to_sl, cfg_double(cfg, "stoploss_near_distance_pct"))) return false;
  const HoldingState& h = entry_of(s, state);
  if (suppressed_by_transition(h, cfg)) return false;
  return cooldown_over(h, keys::last_sl_near_at, cfg_int(cfg, "stoploss_near_cooldown_minutes"));
}

}  // namespace qv
