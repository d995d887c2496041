// Phases 9 to 12 and 14 to 16: totals and risk, rebalance, price history, update, summaries, save, interval.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "core/alerts/alert_messages.h"
#include "core/base/i18n.h"
#include "core/base/text.h"
#include "core/monitor/cycle_phases.h"
#include "core/monitor/peaks.h"
#include "core/storage/cycle_record.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"

namespace qv::cycle {

// A stamp that lies after `now` gives a negative count, which the callers in this file read as
// still inside a positive waiting time. What nullopt means is left to the caller: phase_rebalance
// takes it as time elapsed, hourly_summary throws.
std::optional<long long> _seconds_since(const std::string& stamp, const LocalTime& now) {
  LocalTime then;
  if (!parse_timestamp(stamp, then)) return std::nullopt;
  return civil_seconds(now) - civil_seconds(then);
}

// Needs the finished statuses. The exchange rate is copied into the summary only when one is
// known, and the risk is worked out from the statuses, not from the totals.
void phase_totals(Cycle& c) {
  c.summary = summarize_portfolio(c.statuses, c.market_open, c.nows);
  if (c.usd_krw) {
    c.summary.usd_krw = c.usd_krw;
    c.summary.usd_krw_date = c.usd_krw_date;
  }
  c.risk = calc_risk(c.statuses, c.cfg);
}

// Weights are fractions of 1 and `total_current` must be above zero, which phase_rebalance checks
// before calling. Example: a value of 3,000,000 at rate 1 in a total of 10,000,000 weighs 0.30;
// against a target of 0.25 the difference is 0.05, so a threshold of 0.03 keeps the line and shows
// 30.0, 25.0 and 5.0. Holdings that no target names give no line.
std::string _rebalance_summary(const std::vector<PositionStatus>& statuses, double total_current,
                               const Json& targets, double threshold) {
  std::map<std::string, double> by_ticker, by_code;
  for (const auto& s : statuses) {
    // Without a rate the value cannot be put into the currency of the total, so there is no weight
    // to store.
    if (s.fx_missing) continue;
    const double w = s.current_value * s.fx_rate / total_current;
    // Stored under both names because a target may be keyed by ticker or by code; the look-up
    // below tries the ticker first.
    by_ticker[s.ticker] = w;
    by_code[s.code] = w;
  }
  struct Line {
    std::string key;
    double current, target, diff;
  };
  std::vector<Line> kept;
  if (!targets.is_object()) return {};
  for (auto it = targets.begin(); it != targets.end(); ++it) {
    auto target = as_number(it.value());
    // Entries that are not numbers are passed over instead of ending the whole summary; booleans
    // are turned away explicitly, whatever as_number makes of them.
    if (!target || it.value().is_boolean()) continue;
    double current = 0.0;
    if (auto t = by_ticker.find(it.key()); t != by_ticker.end()) {
      current = t->second;
    } else if (auto k = by_code.find(it.key()); k != by_code.end()) {
      current = k->second;
    }
    const double diff = current - *target;
    // Both sides are fractions of 1, so a threshold of 0.05 stands for five percentage points,
    // above or below the target.
    if (std::fabs(diff) >= threshold) kept.push_back({it.key(), current, *target, diff});
  }
  // Largest difference first, whatever its sign, so the cut to eight lines drops the smallest
  // ones. Equal differences keep the order of the targets.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Line& a, const Line& b) { return std::fabs(a.diff) > std::fabs(b.diff); });
  if (kept.size() > 8) kept.resize(8);
  std::string out;
  for (const auto& l : kept) {
    if (!out.empty()) out += "\n";
    out += "- " + l.key + ": " + format_fixed(l.current * 100.0, 1) + "% (target " +
           format_fixed(l.target * 100.0, 1) + "%, diff " + format_fixed(l.diff * 100.0, 1, true) + "%p)";
  }
  return out;
}

// The test is written as !(total > 0) so that a total that is not a number also stops here, before
// the division by it. Anything thrown further down ends this phase only.
void phase_rebalance(Cycle& c) {
  if (!cfg_bool(c.cfg, "rebalance_enabled") || !(c.summary.total_current > 0)) return;
  try {
    const Json& targets = cfg_object(c.cfg, "rebalance_targets");
    const double threshold = cfg_double(c.cfg, "rebalance_threshold_pct");
    const long long cooldown = cfg_int(c.cfg, "rebalance_cooldown_min");
    const auto last = c.state->with([](MonitorState& st) {
      st.touch(keys::_rebalance::map);
      return st.get(keys::_rebalance::last_sent_at);
    });
    bool over = true;
    if (last) {
      auto since = _seconds_since(*last, c.now);
      // An unreadable stamp counts as a finished cooldown, and the next attempt replaces it. With
      // a cooldown of 60 minutes, 3599 seconds still wait and 3600 do not.
      over = !since || *since >= cooldown * 60;
    }
    if (targets.empty() || !over) return;
    const std::string summary = _rebalance_summary(c.statuses, c.summary.total_current, targets, threshold);
    // Returns before the stamp is set: a cycle with nothing to report starts no cooldown, and the
    // next one compares again.
    if (summary.empty()) return;
    const std::string message = msg_rebalance(summary);
    Json data = Json::object();
    data["summary"] = summary;
    c.deliver(message, "rebalance", data, t("evt_rebalance"), "", t("portfolio_label"), LEVEL_SUMMARY,
              /*notify=*/false);
    // The cooldown starts with every attempt, delivered or not.
    c.state->with([&](MonitorState& st) { st.set(keys::_rebalance::last_sent_at, c.nows); });
  } catch (...) {
  }
}

void phase_price_history(Cycle& c) {
  if (!cfg_bool(c.cfg, "db_enabled") || !(c.summary.total_current > 0)) return;
  try {
    // The cycle's shared connection (run_cycle holds it).
    _db::run([&](DB& db) {
      // All rows of a cycle carry the same time stamp. Holdings are stored at their status price,
      // with no exchange rate applied.
      std::vector<PriceRow> rows;
      rows.reserve(c.statuses.size() + 2);
      for (const auto& s : c.statuses)
        rows.push_back({c.nows, s.code, s.current_price, s.price_source.value_or("")});
      // The portfolio's total and its profit rate go into the same table as the prices, told apart
      // by their series codes; for the second row the price column holds a percentage.
      rows.push_back({c.nows, SERIES_PORTFOLIO, c.summary.total_current, SOURCE_PORTFOLIO});
      rows.push_back({c.nows, SERIES_PROFIT_PCT, c.summary.total_rate, SOURCE_PORTFOLIO});
      db.bulk_insert_price_history(rows);

      // Both dates are copied out in one access. Each job then stamps its own date, so one that
      // failed is tried again without repeating the other.
      const auto [last_cleanup, last_backfill] = c.state->with([](MonitorState& st) {
        st.touch(keys::_ph_maint::map);
        return std::pair(st.get(keys::_ph_maint::last_cleanup_date),
                         st.get(keys::_ph_maint::last_backfill_date));
      });
      // A date never stored is an empty optional, which differs from any text, so the first cycle
      // runs the job. The stamp follows the clean-up: if that throws, the next cycle tries again.
      if (last_cleanup != c.today) {
        try {
          const long long days = cfg_int(c.cfg, "price_history_keep_days", 365);
          db.cleanup_old_price_history(static_cast<int>(days));
          c.state->with([&](MonitorState& st) { st.set(keys::_ph_maint::last_cleanup_date, c.today); });
          c.log(t("ph_cleanup_done", {{"days", days}}));
        } catch (...) {
        }
      }
      if (last_backfill != c.today) {
        try {
          // Skipped while the history host is failing: tried again next cycle.
          if (_backfill_price_history(db, c.active, c.today, c.cb.on_log, c.deps.hosts.get(), c.usd_krw))
            c.state->with([&](MonitorState& st) { st.set(keys::_ph_maint::last_backfill_date, c.today); });
        } catch (const std::exception& e) {
          c.log(t("backfill_error", {{"error", _cut_chars(e.what(), 60)}}));
        }
      }
    });
  } catch (...) {
  }
}

namespace {

// Active holdings without a price this cycle (those that cannot be monitored at all among them), each with
// the newest price the history keeps for it.
std::vector<UnpricedHolding> unpriced_holdings(const Cycle& c) {
  std::vector<UnpricedHolding> out;
  for (const auto& p : c.holdings)
    if (p.active && !c.price.count(p.ticker())) out.push_back({p, 0.0, ""});
  // With the database off the entries keep a price of 0 and an empty date.
  if (out.empty() || !cfg_bool(c.cfg, "db_enabled")) return out;
  _db::attempt([&](DB& db) {
    for (auto& u : out) {
      if (auto last = db.last_price(u.position.code)) {
        u.last_price = last->price;
        // Keeps the date of the stamp: "2024-01-15 09:30:00" becomes "2024-01-15".
        u.last_price_date = last->ts.substr(0, 10);
      }
    }
  });
  return out;
}

// Also kept by this process, per portfolio, for when the database (and with it the record) is off.
std::string last_priced_at(const Cycle& c) {
  // Guards `seen`, which outlives the single cycle. The order of the answers matters: this cycle's
  // time if it has any status, then the stored record, then what this process remembers. A
  // portfolio that none of them knows gives empty text.
  static std::mutex mu;
  static std::map<std::string, std::string> seen;
  const std::string portfolio = portfolio_dir();
  std::lock_guard lk(mu);
  if (!c.statuses.empty()) return seen[portfolio] = c.nows;
  if (auto rec = load_last_cycle(&c.cfg); rec && !rec->last_priced_at.empty()) return rec->last_priced_at;
  return seen[portfolio];
}

}  // namespace

// Both fields have to be filled before update() copies them for the callback. It copies rather
// than moves because the later summaries still read the statuses.
void phase_update(Cycle& c) {
  c.unpriced = unpriced_holdings(c);
  c.last_priced_at = last_priced_at(c);
  if (c.cb.on_update) c.cb.on_update(c.update());
}

namespace {

// Totals that leave dollar holdings out say so (never when every holding is valued).
std::string with_fx_note(const Cycle& c, std::string message) {
  if (c.summary.fx_missing > 0) message += "\n" + t("fx_missing_note", {{"count", c.summary.fx_missing}});
  return message;
}

void hourly_summary(Cycle& c) {
  if (!cfg_bool(c.cfg, "hourly_summary_enabled") || !c.market_open || !c.notify_window) return;
  long long interval = cfg_int(c.cfg, "hourly_summary_interval_minutes");
  long long min_interval = c.cfg.contains("hourly_summary_min_interval_minutes")
                               ? cfg_int(c.cfg, "hourly_summary_min_interval_minutes")
                               : 15;
  // A minimum of 0 is treated like a missing one. An interval of 5 with no minimum set therefore
  // becomes 15, so 899 seconds since the last summary are too few and 900 are enough.
  if (min_interval == 0) min_interval = 15;
  interval = std::max(interval, min_interval);

  const auto last = c.state->with([](MonitorState& st) {
    st.touch(keys::_hourly::map);
    return st.get(keys::_hourly::last_sent);
  });
  if (last) {
    auto since = _seconds_since(*last, c.now);
    // Unlike the rebalance cooldown, an unreadable time does not count as elapsed: the exception
    // leaves before anything is sent or stamped.
    if (!since) throw std::runtime_error("unreadable time in _hourly.last_sent: " + *last);
    if (*since < interval * 60) return;
  }
  Json data = Json::object();
  data["total_value"] = c.summary.total_current;
  data["total_profit"] = c.summary.total_profit;
  data["total_profit_pct"] = c.summary.total_rate;
  data["risk_level"] = c.risk.level;
  data["risk_score"] = c.risk.score;
  const std::string builtin =
      msg_hourly(c.statuses, c.summary.total_profit, c.summary.total_rate, c.risk, c.nows);
  // The note is added after formatting, so it does not depend on which text the template step
  // returned.
  const std::string message = with_fx_note(c, _format_with_template(c.cfg, "hourly", data, builtin));
  // Stamped only on delivery, so a summary no channel accepted is due again in the next cycle.
  if (c.deliver(message, "", nullptr, t("evt_hourly"), "", t("portfolio_label"), LEVEL_SUMMARY))
    c.state->with([&](MonitorState& st) { st.set(keys::_hourly::last_sent, c.nows); });
}

// Goes out in the first cycle of a trading day at or after the set time, if the notification
// window is open; the market itself need not be. The stored date keeps it to one delivery a day.
void daily_summary(Cycle& c) {
  if (!c.trading_day || !c.notify_window) return;
  if (c.time_of_day < parse_hhmm(cfg_str(c.cfg, "daily_summary_time"))) return;
  const auto last = c.state->with([](MonitorState& st) {
    st.touch(keys::_daily::map);
    return st.get(keys::_daily::last_date);
  });
  if (last == c.today) return;
  const std::string message = with_fx_note(
      c, msg_daily(c.statuses, c.summary.total_entry, c.summary.total_current, c.summary.total_peak, c.nows));
  if (c.deliver(message, "", nullptr, t("evt_daily"), "", t("portfolio_label"), LEVEL_SUMMARY))
    c.state->with([&](MonitorState& st) { st.set(keys::_daily::last_date, c.today); });
}

// Works like daily_summary but has its own switch, time and stored date, so neither holds the
// other back.
void after_close_report(Cycle& c) {
  if (!cfg_bool(c.cfg, "after_close_summary_enabled") || !c.trading_day || !c.notify_window) return;
  if (c.time_of_day < parse_hhmm(cfg_str(c.cfg, "after_close_summary_time"))) return;
  const auto last = c.state->with([](MonitorState& st) {
    st.touch(keys::_report::map);
    return st.get(keys::_report::last_date);
  });
  if (last == c.today) return;
  const std::string message =
      with_fx_note(c, msg_report(c.statuses, c.summary.total_profit, c.summary.total_rate, c.risk,
                                 cfg_double(c.cfg, "near_alert_distance_pct"), c.nows));
  if (c.deliver(message, "", nullptr, t("evt_report"), "", t("portfolio_label"), LEVEL_SUMMARY))
    c.state->with([&](MonitorState& st) { st.set(keys::_report::last_date, c.today); });
}

// Counts in the order each key first occurs.
struct OrderedCount {
  std::vector<std::pair<std::string, int>> items;
  // A linear search keeps the order of first occurrence: adding A, B, A gives A with 2, then B
  // with 1.
  void add(const std::string& key) {
    for (auto& [k, n] : items)
      if (k == key) {
        ++n;
        return;
      }
    items.emplace_back(key, 1);
  }
  // For A with 2 and B with 1 this gives "A(2), B(1)" with `parens` and "A:2, B:1" without; a
  // limit of 1 stops after A.
  std::string joined(size_t limit, bool parens) const {
    std::string out;
    for (size_t i = 0; i < items.size() && i < limit; ++i) {
      if (!out.empty()) out += ", ";
      out += parens ? items[i].first + "(" + std::to_string(items[i].second) + ")"
                    : items[i].first + ":" + std::to_string(items[i].second);
    }
    return out;
  }
};

void monthly_stats(Cycle& c) {
  if (c.now.day != 1 || !c.trading_day || !c.notify_window) return;
  try {
    // Reports on the month before: on 1 January 2024 the month becomes 0, which turns into
    // December 2023.
    LocalTime prev = c.now;
    prev.month -= 1;
    if (prev.month == 0) {
      prev.month = 12;
      prev.year -= 1;
    }
    const std::string month = format_month(prev);
    const auto last = c.state->with([](MonitorState& st) {
      st.touch(keys::_monthly::map);
      return st.get(keys::_monthly::last_sent_month);
    });
    // The stored value is the month reported on, not the month of sending.
    if (last == month || c.time_of_day < parse_hhmm(cfg_str(c.cfg, "after_close_summary_time"))) return;

    const auto history = load_history(500, &c.cfg);
    OrderedCount by_type, by_level, by_code;
    int total = 0;
    for (const auto& ev : history) {
      // rfind from position 0 is a prefix test on the time stamp. Alerts that reached no channel
      // are not counted.
      if (ev.ts.rfind(month, 0) != 0 || ev.undelivered()) continue;
      ++total;
      by_type.add(ev.type);
      by_level.add(ev.level);
      // Messages about the whole portfolio have no code: they count in the total, by type and by
      // level, but not among the stocks.
      if (!ev.code.empty()) by_code.add(ev.code);
    }
    if (total == 0) return;
    // Only this list is sorted, because only this one is cut, to the five highest counts. Stocks
    // with equal counts stay in order of first occurrence.
    std::stable_sort(by_code.items.begin(), by_code.items.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string message = t("monthly_report_header", {{"period", month}});
    message += "\n" + t("monthly_total_alerts", {{"count", total}});
    message += "\n" + t("monthly_level", {{"data", by_level.joined(by_level.items.size(), false)}});
    message += "\n" + t("monthly_type", {{"data", by_type.joined(by_type.items.size(), false)}});
    if (!by_code.items.empty())
      message += "\n" + t("monthly_top_stocks", {{"data", by_code.joined(5, true)}});

    // Leaves the month unstamped, so a later cycle of the same day can still send the report.
    if (!c.alerts_sendable) return;
    if (c.deliver(message, "", nullptr, t("evt_monthly"), "", t("portfolio_label"), LEVEL_SUMMARY))
      c.state->with([&](MonitorState& st) { st.set(keys::_monthly::last_sent_month, month); });
  } catch (...) {
  }
}

}  // namespace

// Each summary checks its own conditions, so one cycle may send several or none. Their stamps go
// into the shared state, which phase_save writes afterwards.
void phase_summaries(Cycle& c) {
  hourly_summary(c);
  daily_summary(c);
  after_close_report(c);
  monthly_stats(c);
}

void phase_save(Cycle& c) {
  try {
    _save_shared_state(*c.state, c.cfg);
  } catch (const std::exception& e) {
    // Kept in memory until a save succeeds, so the next cycle does not send the same alerts again.
    c.write_failed("log_state_write_failed", e);
  }
}

// With the adaptive setting off, the market interval applies at all hours. With it on, a closed
// market takes the off-market interval whatever the risk, and an open one is checked at the
// high-risk interval while the level is HIGH.
int phase_next_interval(Cycle& c) {
  long long minutes = cfg_int(c.cfg, "interval_minutes_market");
  if (cfg_bool(c.cfg, "adaptive_interval_enabled")) {
    if (c.market_open)
      minutes = c.risk.level == "HIGH" ? cfg_int(c.cfg, "interval_minutes_high_risk")
                                       : cfg_int(c.cfg, "interval_minutes_market");
    else
      minutes = cfg_int(c.cfg, "interval_minutes_off_market");
  }
  c.log(t("next_check", {{"minutes", minutes}, {"risk", c.risk.level}, {"market", c.market_open}}));
  // A negative setting would make no sense as a wait; a year is far beyond any sensible one.
  minutes = std::clamp<long long>(minutes, 0, 366LL * 24 * 60);
  // The clamp above also keeps this within an int: 527,040 minutes at most, or 31,622,400 seconds.
  return static_cast<int>(minutes * 60);
}

}  // namespace qv::cycle
