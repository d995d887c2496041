// Phase 13: the seven per-holding alerts while the market is open.
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <set>

#include "core/alerts/alert_messages.h"
#include "core/base/i18n.h"
#include "core/base/text.h"
#include "core/monitor/cycle_phases.h"
#include "core/rules/triggers.h"
#include "core/storage/db.h"

namespace qv::cycle {

namespace {

using HoldingKeyPair = std::pair<std::string, std::string>;  // (code, market)

struct TakeProfitLevel {
  double level;
  double sell;
  std::string key;  // the level's text in tp_fired
};

// The settings the pass reads for every holding, read once (each read is a search of the configuration).
struct AlertSettings {
  explicit AlertSettings(const Config& cfg)
      : auto_disable(cfg_bool(cfg, "auto_disable_on_alert")),
        crash(cfg_bool(cfg, "crash_alert_enabled")),
        crash_cooldown_min(cfg_int(cfg, "crash_alert_cooldown_minutes")),
        crash_window_min(cfg_int(cfg, "crash_alert_window_minutes")),
        crash_intraday_pct(cfg_double(cfg, "crash_alert_intraday_pct")),
        crash_prevclose_pct(cfg_double(cfg, "crash_alert_prevclose_pct")),
        take_profit(cfg_bool(cfg, "take_profit_enabled")),
        stop_near(cfg_bool(cfg, "stoploss_near_enabled")),
        goal(cfg_bool(cfg, "goal_alert_enabled", true)),
        trail_near(cfg_bool(cfg, "near_alert_enabled")) {
    // With take-profit off the list stays empty; the check returns before it would read it.
    if (!take_profit) return;
    for (const auto& lv : cfg_array(cfg, "take_profit_levels")) {
      if (!lv.is_object()) continue;
      // An absent field counts as 0, while a present one that yields no number drops the whole
      // level: an object with only profit_pct 20 becomes level 20 with a suggested sale of 0.
      std::optional<double> level = 0.0, sell = 0.0;
      if (lv.contains("profit_pct")) level = as_number(lv["profit_pct"]);
      if (lv.contains("suggest_sell_pct")) sell = as_number(lv["suggest_sell_pct"]);
      if (!level || !sell || !std::isfinite(*level)) continue;
      tp_levels.push_back({*level, *sell, HoldingState::tp_level(*level)});
    }
  }

  bool auto_disable;
  bool crash;
  long long crash_cooldown_min;
  long long crash_window_min;
  double crash_intraday_pct;
  double crash_prevclose_pct;
  bool take_profit;
  std::vector<TakeProfitLevel> tp_levels;  // the usable levels, in the configured order
  bool stop_near;
  bool goal;
  bool trail_near;
};

// State of one pass over the statuses. A check reads the monitor state in one short step, delivers
// outside it, and records the alert in another step only after delivery succeeded, so sending
// never runs inside a state step and an undelivered alert leaves no mark.
struct AlertPass {
  Cycle& c;
  const AlertSettings& settings;
  // The holdings by key (of two with one key the later), made on the first deactivation: most cycles have
  // none.
  std::optional<std::map<HoldingKeyPair, Position>> by_key;
  std::vector<HoldingKeyPair> deactivated;  // in the order they were deactivated
  // Every stored goal, read once for the whole pass on first use (one query instead of one per holding).
  std::optional<std::map<std::string, Goal>> goals;

  // One locked step on the status's entry (after moving a code-keyed entry to the ticker).
  template <class F>
  decltype(auto) entry(const PositionStatus& s, F&& f) {
    // The result type follows `f`. The callbacks passed here return values, not references, so
    // nothing points into the entry once the step ends.
    return c.state->with(
        [&](MonitorState& st) -> decltype(auto) { return f(st.take_holding(s.ticker, s.code)); });
  }

  // The status's fields plus the two lines and the portfolio risk. A line the holding lacks is
  // written as null, so the key is present either way.
  Json line_data(const PositionStatus& s) const {
    Json d = s.to_json();
    d["trail_price"] = s.trailing_stop_price ? Json(*s.trailing_stop_price) : Json(nullptr);
    d["stop_price"] = s.stop_loss_price ? Json(*s.stop_loss_price) : Json(nullptr);
    d["risk_level"] = c.risk.level;
    d["risk_score"] = c.risk.score;
    return d;
  }

  // Changes only the copy in `by_key`; `c.holdings` stays as loaded and storage is written at the
  // end of the pass. When the stop and the trailing trigger both go out in one cycle, the second
  // call finds the copy inactive and adds no second key.
  void deactivate(const PositionStatus& s) {
    if (!settings.auto_disable) return;
    if (!by_key) {
      by_key.emplace();
      for (const auto& p : c.holdings) (*by_key)[{p.code, p.market}] = p;
    }
    auto it = by_key->find({s.code, s.market});
    if (it == by_key->end() || !it->second.active) return;
    it->second.active = false;
    deactivated.push_back(it->first);
  }

  // Looks for a sharp fall against the previous close or against an anchor price taken within the
  // window. The cooldown is tested first, so while it runs the anchor is neither read nor renewed.
  void crash(const PositionStatus& s) {
    if (!settings.crash) return;
    const long long cooldown = settings.crash_cooldown_min;
    const auto last_crash = entry(s, [](HoldingState& e) { return e.get(keys::last_crash_at); });
    if (last_crash) {
      auto since = _seconds_since(*last_crash, c.now);
      // A stored time that cannot be turned into an age does not block the alert. With a cooldown
      // of 30 minutes, an age of 1799 seconds still returns and 1800 goes on.
      if (since && *since < cooldown * 60) return;
    }
    const long long window = settings.crash_window_min;
    const double intraday_pct = settings.crash_intraday_pct;
    const double prevclose_pct = settings.crash_prevclose_pct;
    const double current = s.current_price;

    // The anchor is the price at the start of the current window. It is replaced by the current
    // price when its price or time is missing, its price is 0, its time gives no age, or the
    // window has run out: with 10 minutes, from an age of 600 seconds. Reading and renewing share
    // one step, so price and time stay a pair.
    const double anchor = entry(s, [&](HoldingState& e) {
      auto price = e.get(keys::intra_anchor_price);
      auto at = e.get(keys::intra_anchor_at);
      bool renew = !price || !at || *price == 0;
      if (!renew) {
        auto since = _seconds_since(*at, c.now);
        renew = !since || *since >= window * 60;
      }
      if (renew) {
        e.set(keys::intra_anchor_price, current);
        e.set(keys::intra_anchor_at, c.nows);
        return current;
      }
      return *price;
    });
    // An anchor of 50000 and a price of 47500 give -5. Just after a renewal the price is compared
    // with itself, which gives 0.
    const double intraday = anchor != 0 ? (current - anchor) / anchor * 100.0 : 0.0;
    std::optional<double> vs_close;
    if (s.prev_close && *s.prev_close != 0 && std::isfinite(*s.prev_close))
      vs_close = (current - *s.prev_close) / *s.prev_close * 100.0;

    double reference = 0, change = 0;
    // The absolute value lets a threshold be configured as 5 or -5 alike. When both falls qualify,
    // the previous close wins and is the one reported.
    if (vs_close && *vs_close <= -std::fabs(prevclose_pct)) {
      reference = *s.prev_close;
      change = *vs_close;
    } else if (intraday <= -std::fabs(intraday_pct)) {
      reference = anchor;
      change = intraday;
    } else {
      return;
    }
    Json data = s.to_json();
    // Carries whichever reference was chosen, so for an intraday fall this field holds the anchor
    // price.
    data["prev_close"] = reference;
    data["change_pct"] = change;
    const std::string message =
        _format_with_template(c.cfg, "crash", data, msg_crash(s, reference, change, c.nows));
    // The cooldown starts only with a delivered alert; an undelivered one is tried again next
    // cycle if the fall still holds.
    if (c.deliver(message, "crash", data, t("evt_crash"), s.code, s.name, LEVEL_NEAR))
      entry(s, [&](HoldingState& e) { e.set(keys::last_crash_at, c.nows); });
  }

  // Each level fires on its own mark: at a profit of 25 with levels 10 and 20 both unmarked, two
  // messages go out in the same cycle, in the configured order.
  void take_profit(const PositionStatus& s) {
    if (!settings.take_profit) return;
    entry(s, [](HoldingState& e) { e.touch_tp_fired(); });
    for (const auto& [level, sell, key] : settings.tp_levels) {
      const bool fired = entry(s, [&](HoldingState& e) {
        auto at = e.tp_fired_at(key);
        return at && !at->empty();
      });
      // Written as a negated comparison so that a NaN profit, which compares false, also skips the
      // level.
      if (!(s.profit_pct >= level) || fired) continue;
      Json data = s.to_json();
      // Replaces the holding's actual profit in the channel data with the level reached: at 23.4
      // and level 20, the data say 20.
      data["profit_pct"] = level;
      data["suggest_sell_pct"] = sell;
      const std::string message = msg_take_profit(s, level, sell, c.nows);
      // Marked only once delivered, so that a suggestion no channel took is tried again next cycle.
      if (c.deliver(message, "take_profit", data, t("evt_take_profit"), s.code, s.name, LEVEL_SUMMARY))
        entry(s, [&](HoldingState& e) { e.set_tp_fired(key, c.nows); });
    }
  }

  // Checks 3, 4, 6 and 7: when due, the line data, the user's template (same key as the alert type) and
  // delivery. True when delivered. The near alerts also pass their distance to the line as `near_pct`,
  // the name the channel presets use for it.
  template <class Due, class Builtin>
  bool line_alert(const PositionStatus& s, Due&& due, const char* type, Builtin&& builtin, const char* evt,
                  const char* level, std::optional<double> near_pct = std::nullopt) {
    // Only the test runs inside the state read; building the text and sending come after it.
    // `builtin` is not called unless the alert is due.
    if (!c.state->read([&](const MonitorState& st) { return due(st); })) return false;
    Json data = line_data(s);
    if (near_pct) data["near_pct"] = *near_pct;
    const std::string message = _format_with_template(c.cfg, type, data, builtin());
    return c.deliver(message, type, data, t(evt), s.code, s.name, level);
  }

  void stop_near(const PositionStatus& s) {
    if (!settings.stop_near) return;
    if (line_alert(
            s, [&](const MonitorState& st) { return should_near_sl(s, st, c.cfg); }, "stop_near",
            [&] { return msg_near_sl(s, c.nows); }, "evt_sl_near", LEVEL_NEAR, s.to_sl))
      entry(s, [&](HoldingState& e) { e.set(keys::last_sl_near_at, c.nows); });
  }

  // Both the time mark and the deactivation depend on delivery, so a trigger that no channel took
  // leaves the holding active and can be raised again.
  void stop_trigger(const PositionStatus& s) {
    if (!line_alert(
            s, [&](const MonitorState& st) { return should_sl_alert(s, st); }, "stop_trigger",
            [&] { return msg_sl(s, c.nows); }, "evt_sl_trigger", LEVEL_TRIGGER))
      return;
    entry(s, [&](HoldingState& e) { e.set(keys::last_sl_at, c.nows); });
    deactivate(s);
  }

  // Sends at most one delivered goal alert per holding and day; a price that stays at or above the
  // goal is reported again on the next day.
  void goal(const PositionStatus& s) {
    if (!settings.goal) return;
    try {
      if (!goals) {
        // Engaged before the query on purpose of the later test: if reading fails, the map remains
        // set, and the following holdings do not repeat the query in this pass.
        goals.emplace();
        _db::run([&](DB& db) {
          // `emplace` keeps the first goal when two share a ticker.
          for (auto& g : db.list_goals()) goals->emplace(g.ticker, std::move(g));
        });
      }
      if (goals->empty()) return;
      auto found = goals->find(_ticker_key(s.code, s.market));
      if (found == goals->end()) return;
      const Goal* g = &found->second;
      if (!g->goal_active) return;
      const double goal_price = g->goal_price;
      const auto last = entry(s, [](HoldingState& e) { return e.get(keys::last_goal_alert_at); });
      // The first ten characters of the timestamps are compared, which is their date part.
      const bool alerted_today = last && last->substr(0, 10) == c.nows.substr(0, 10);
      // The negated comparisons also reject a NaN goal or price, besides a goal of 0 or less.
      if (!(goal_price > 0) || !(s.current_price >= goal_price) || alerted_today) return;
      Json data = s.to_json();
      data["goal_price"] = goal_price;
      data["goal_memo"] = g->goal_memo;
      const std::string message = msg_goal_reached(s, goal_price, g->goal_memo, c.nows);
      if (c.deliver(message, "goal_reached", data, t("evt_goal_reached"), s.code, s.name, LEVEL_SUMMARY))
        entry(s, [&](HoldingState& e) { e.set(keys::last_goal_alert_at, c.nows); });
    } catch (...) {
      // No database or no goal table: the goal check is best effort.
    }
  }

  void trail_near(const PositionStatus& s) {
    if (!settings.trail_near) return;
    if (line_alert(
            s, [&](const MonitorState& st) { return should_near_trail(s, st, c.cfg); }, "trail_near",
            [&] { return msg_near_trail(s, c.nows); }, "evt_trail_near", LEVEL_NEAR, s.to_trailing))
      entry(s, [&](HoldingState& e) { e.set(keys::last_near_at, c.nows); });
  }

  // Unlike the stop trigger, this one records the peak the alert was sent for, as price and as
  // value, instead of a time. Deactivation again follows delivery only.
  void trail_trigger(const PositionStatus& s) {
    if (!line_alert(
            s, [&](const MonitorState& st) { return should_trail_alert(s, st); }, "trail_trigger",
            [&] { return msg_trail(s, c.nows); }, "evt_trail_trigger", LEVEL_TRIGGER))
      return;
    entry(s, [&](HoldingState& e) {
      e.set(keys::last_alerted_peak_price, s.peak_price);
      e.set(keys::last_alerted_peak, s.peak_value);
    });
    deactivate(s);
  }

  // Runs the checks for one holding in a fixed order. The price goes into the state first, so the
  // rule functions that receive the state find this cycle's figure there; `last_status` is written
  // last, after they have run.
  void run(const PositionStatus& s) {
    entry(s, [&](HoldingState& e) {
      e.set(keys::last_price, s.current_price);
      e.set(keys::last_price_at, c.nows);
      e.set(keys::last_source, s.price_source.value_or(""));
    });
    // A split just rescaled this holding's figures: this cycle's price is no move.
    const bool guarded = c.split_adjusted.count(s.ticker) > 0;
    // Skipping the crash check also leaves its anchor untouched in a split cycle. Take-profit and
    // goal still run, since they compare with a level and not with an earlier price.
    if (!guarded) crash(s);
    take_profit(s);
    if (!guarded) {
      stop_near(s);
      stop_trigger(s);
    }
    goal(s);
    if (!guarded) {
      trail_near(s);
      trail_trigger(s);
    }
    entry(s, [&](HoldingState& e) { e.set(keys::last_status, s.status); });
  }

  // Writes in the order of `c.holdings`, not of deactivation. Of two holdings with one key a
  // single write is made, from the later one that `by_key` kept.
  void save_deactivated() {
    std::set<HoldingKeyPair> saved;
    for (const auto& p : c.holdings) {
      HoldingKeyPair k{p.code, p.market};
      if (saved.count(k) || std::find(deactivated.begin(), deactivated.end(), k) == deactivated.end())
        continue;
      // Marked before the write, so a failed key is not tried a second time for its duplicate.
      saved.insert(k);
      try {
        add_or_update(by_key->at(k), &c.cfg);
      } catch (const std::exception& e) {
        // Stays active in storage; a later delivered trigger deactivates it again.
        c.write_failed("log_holdings_write_failed", e);
      }
    }
  }
};

}  // namespace

// With the market closed nothing here runs, so the stored last price, source and status keep their
// earlier values too. `settings` must outlive `pass`, which holds a reference to it.
void phase_alerts(Cycle& c) {
  if (!c.market_open) return;
  const AlertSettings settings(c.cfg);
  AlertPass pass{c, settings, std::nullopt, {}, std::nullopt};
  for (const auto& s : c.statuses) pass.run(s);
  if (!pass.deactivated.empty()) pass.save_deactivated();
}

}  // namespace qv::cycle
