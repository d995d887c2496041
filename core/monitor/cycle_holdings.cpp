// Phases 1 to 8: windows, re-activation, holdings, prices, peaks to initialise, statuses.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/alerts/alert_messages.h"
#include "core/base/i18n.h"
#include "core/base/text.h"
#include "core/monitor/cycle_phases.h"
#include "core/monitor/peaks.h"
#include "core/monitor/state_edits.h"
#include "core/rules/fx.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"

namespace qv {

// The built-in text is the answer whenever a template cannot serve: templates switched off, key
// missing, value not a string, or empty. It is also handed to fill_template_or as the fallback.
std::string _format_with_template(const Config& cfg, const std::string& key, const Json& data,
                                  const std::string& builtin) {
  if (!cfg_bool(cfg, "message_templates_enabled")) return builtin;
  const Json& templates = cfg_object(cfg, "message_templates");
  auto it = templates.find(key);
  if (it == templates.end() || !it->is_string()) return builtin;
  const std::string tmpl = it->get<std::string>();
  if (tmpl.empty()) return builtin;
  return fill_template_or(tmpl, data, builtin);
}

namespace cycle {

namespace {

TimeOfDay time_of(const LocalTime& lt, SysTime instant) {
  TimeOfDay t;
  t.hour = lt.hour;
  t.minute = lt.minute;
  t.second = lt.second;
  // Local offsets are whole seconds, so the fraction of the instant is the local one.
  auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(instant.time_since_epoch()).count() % 1'000'000;
  // The remainder is negative for instants before 1970: -300,000 becomes 700,000, which keeps the
  // fraction within 0 to 999,999.
  if (us < 0) us += 1'000'000;
  t.microsecond = static_cast<int>(us);
  return t;
}

// Shared by phase_reactivate and phase_holdings, so that a list handed from one to the other was
// read with the same defaults.
std::vector<Position> load_holdings(const Cycle& c) {
  return load_positions(cfg_double(c.cfg, "default_trailing_pct"), cfg_double(c.cfg, "default_stop_loss_pct"),
                        &c.cfg);
}

}  // namespace

// Must run before the phases: they read the configuration, state and clock fields set here.
void load(Cycle& c) {
  LoadedConfig loaded = load_config_report();
  // A damaged file every cycle, so that it is never silent for long; a mistyped or unknown key once per
  // start.
  for (const auto& line : loaded.report.messages_once()) c.log(line);
  c.cfg = std::move(loaded.config);
  c.state = open_live_state(c.cfg);
  // One reading of the clock feeds every time field, so a cycle that runs across midnight or the
  // market close does not contradict itself.
  const SysTime instant = now();
  c.now = to_local(instant);
  c.nows = format_timestamp(c.now);
  c.today = format_date(c.now);
  c.time_of_day = time_of(c.now, instant);
}

// Sets the flags that later phases rely on: market_open gates the stale-quote watch and the
// failure alert, alerts_sendable the delivery of both.
void phase_windows(Cycle& c) {
  const std::string open_text = cfg_str(c.cfg, "market_open");
  const std::string close_text = cfg_str(c.cfg, "market_close");
  c.trading_day = is_trading_day(c.now);
  // With the fraction of a second: 15:30:00.2 is after a 15:30 close.
  c.market_open =
      c.trading_day && parse_hhmm(open_text) <= c.time_of_day && c.time_of_day <= parse_hhmm(close_text);

  // A missing notify key falls back to the market hours; the two ends do so independently.
  const TimeOfDay start =
      parse_hhmm(c.cfg.contains("notify_time_start") ? cfg_str(c.cfg, "notify_time_start") : open_text);
  const TimeOfDay end =
      parse_hhmm(c.cfg.contains("notify_time_end") ? cfg_str(c.cfg, "notify_time_end") : close_text);
  // Weekdays count from Monday as 0, so 5 and 6 are Saturday and Sunday.
  const bool weekend = c.now.weekday >= 5;
  const bool notify_weekends = cfg_bool(c.cfg, "notify_weekends");
  const bool notify_holidays = cfg_bool(c.cfg, "notify_holidays");
  const bool in_hours = start <= c.time_of_day && c.time_of_day <= end;

  c.notify_window = in_hours && (!weekend || notify_weekends) && (c.trading_day || notify_holidays);
  // Stricter than the window: with notify_holidays on, a weekday holiday can open notify_window,
  // yet alerts_sendable stays false.
  c.alerts_sendable = c.notify_window && c.trading_day;

  // Each reason is the negation of one condition of notify_window, so the list is empty exactly
  // when the window is open. A condition added there needs its reason here.
  std::vector<std::string> reasons;
  if (weekend && !notify_weekends) reasons.push_back(t("block_weekend"));
  if (!c.trading_day && !notify_holidays) reasons.push_back(t("block_holiday"));
  if (!in_hours) reasons.push_back(t("block_offhours"));
  if (reasons.empty()) {
    c.log(t("alert_active"));
  } else {
    std::string joined;
    for (const auto& r : reasons) joined += (joined.empty() ? "" : ", ") + r;
    c.log(t("alert_blocked", {{"reasons", joined}}));
  }
}

// Once the set time has passed, switches every inactive holding on again. The date is stored only
// when something was switched, so on a day when all are active the check repeats each cycle.
void phase_reactivate(Cycle& c) {
  if (!cfg_bool(c.cfg, "daily_reactivate_enabled")) return;
  const auto last = c.state->with([](MonitorState& st) {
    st.touch(keys::_reactivate::map);
    return st.get(keys::_reactivate::last_date);
  });
  if (c.time_of_day < parse_hhmm(cfg_str(c.cfg, "daily_reactivate_time")) || last == c.today) return;

  auto list = load_holdings(c);
  bool changed = false;
  for (auto& p : list) {
    if (!p.active) {
      p.active = true;
      changed = true;
    }
  }
  if (!changed) {
    // Hands the list just read to phase_holdings, which saves a second load in the same cycle.
    c.unchanged_holdings = std::move(list);
    return;
  }
  // Saved before the date is set: if saving throws, last_date is untouched and does not block
  // another try.
  save_positions(list, &c.cfg);
  c.state->with([&](MonitorState& st) { st.set(keys::_reactivate::last_date, c.today); });
  c.log(t("auto_reactivated"));
}

void phase_holdings(Cycle& c) {
  if (c.unchanged_holdings) {
    c.holdings = std::move(*c.unchanged_holdings);
    // A moved-from optional still holds a value; without the reset a later call would take the
    // emptied list for the holdings.
    c.unchanged_holdings.reset();
  } else {
    c.holdings = load_holdings(c);
  }
  // The database holds the holdings; an edited file would otherwise be overwritten unnoticed.
  if (positions_file_hand_edited(&c.cfg))
    c.log(t("positions_hand_edited", {{"command", holdings_import_command(get_positions_path())}}));
  // c.active gets copies of the usable active holdings, while c.holdings keeps all of them. A
  // change to one does not reach the other by itself.
  c.active.clear();
  for (const auto& p : c.holdings) {
    if (!p.active) continue;
    // A stored inf or negative number would fail every cycle from here on; the others go on.
    const std::string reason = _unusable_holding(p);
    if (!reason.empty()) {
      c.log(t("holding_unusable", {{"label", _holding_label(p)}, {"reason", reason}}));
      continue;
    }
    // The percentages are fractions, so 1 already means 100 %, and 15 is not 15 %. Such a holding
    // is only logged and stays active.
    for (const auto& [field, value] :
         {std::pair{"trailing_pct", p.trailing_pct}, {"stop_loss_pct", p.stop_loss_pct}}) {
      if (value >= 1)
        c.log(t("holding_pct_too_big",
                {{"label", _holding_label(p)}, {"field", field}, {"value", to_text(value)}}));
    }
    c.active.push_back(p);
  }
}

// Gives "Name (CODE.KS)"; without a name the code stands in its place, and without a market the
// dot goes too.
std::string _holding_label(const Position& p) {
  return (p.name.empty() ? p.code : p.name) + " (" + p.code + (p.market.empty() ? "" : "." + p.market) + ")";
}

// Returns the reason as text for the log, or an empty string for a usable holding. The first bad
// field ends the search.
std::string _unusable_holding(const Position& p) {
  struct Field {
    const char* name;
    double value;
    bool may_be_negative;
  };
  const Field fields[] = {{"qty", p.qty, false},
                          {"buy_price", p.buy_price, false},
                          {"target_price", p.target_price, true},
                          {"trailing_pct", p.trailing_pct, true},
                          {"stop_loss_pct", p.stop_loss_pct, true}};
  for (const auto& f : fields) {
    // Must come before the sign check, because NaN < 0 is false and NaN would pass as usable.
    if (!std::isfinite(f.value))
      return t("holding_not_number", {{"field", f.name}, {"value", to_text(f.value)}});
    if (f.value < 0 && !f.may_be_negative)
      return t("holding_negative", {{"field", f.name}, {"value", to_text(f.value)}});
  }
  return {};
}

// Runs on a worker thread and turns every outcome into a FetchResult. Nothing may be thrown out of
// it: an exception leaving a thread's function ends the program, and _fetch_all counts on one
// result for each task started.
FetchResult _fetch_one(const FetchTask& task, const Deps& deps) {
  FetchResult res;
  res.p = task.p;
  res.ticker = task.ticker;
  // Lives to the end of the function, so the price, ATR and second look-ups all fall within its
  // scope.
  ScopedHostHealth hosts(deps.hosts.get());
  try {
    PriceResult pr = deps.get_price_detail(task.ticker);
    if (!pr.ok()) {
      res.error = pr.error.empty() ? "unknown" : pr.error;
      return res;
    }
    // The detail is moved out, so from here on only res.r may be read.
    res.r = std::move(*pr.detail);
    if (task.want_atr) {
      double atr = deps.calc_atr(task.ticker, task.atr_period);
      // Zero or less leaves res.atr empty. handle_result then keeps the stored ATR and its date,
      // and the next cycle asks again.
      if (atr > 0) res.atr = atr;
    }
    res.jump = _check_jump(task, res.r, deps);
    // Set last: an exception from the ATR or the jump check makes the whole fetch a failure, even
    // though a price had arrived.
    res.success = true;
  } catch (const std::exception& e) {
    res.error = e.what();
  } catch (...) {
    res.error = "unknown";
  }
  return res;
}

// Workers take tasks by index and queue their results; the calling thread alone runs apply, so
// apply may change the cycle without a lock against the workers. Results come in the order they
// finish, not in task order. On return all workers have ended.
void _fetch_all(const std::vector<FetchTask>& tasks, const Deps& deps,
                const std::function<void(FetchResult&)>& apply, size_t max_threads) {
  if (tasks.empty()) return;
  // Never more threads than tasks and at least one: a limit of 8 with 3 tasks gives 3, a limit of
  // 0 gives 1.
  const size_t pool = std::max<size_t>(1, std::min(max_threads, tasks.size()));

  // Guards done, next and cancelled, which the workers share. The variables failure, handled and
  // expected belong to the calling thread.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<FetchResult> done;
  size_t next = 0;
  bool cancelled = false;

  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard lk(mu);
        if (cancelled || next >= tasks.size()) return;
        i = next++;
      }
      FetchResult r = _fetch_one(tasks[i], deps);
      {
        std::lock_guard lk(mu);
        done.push_back(std::move(r));
      }
      cv.notify_one();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(pool);
  for (size_t i = 0; i < pool; ++i) threads.emplace_back(work);

  std::exception_ptr failure;
  size_t handled = 0;
  size_t expected = tasks.size();
  while (handled < expected) {
    // Every result that has arrived is taken at once, so that quick answers do not cost a wake-up each.
    std::deque<FetchResult> arrived;
    {
      std::unique_lock lk(mu);
      // The predicate covers a result queued before the wait began as well as spurious wake-ups.
      // While handled is below expected, at least one result is still to come, so the wait ends.
      cv.wait(lk, [&] { return !done.empty(); });
      // The swap empties the queue under the lock, and apply then runs without it, so slow
      // handling does not hold up the workers.
      arrived.swap(done);
    }
    for (FetchResult& r : arrived) {
      ++handled;
      // After a failure, results are still counted, so that the loop can end, but no longer
      // applied.
      if (failure) continue;
      try {
        apply(r);
      } catch (...) {
        failure = std::current_exception();
        // cancelled is set and next read under one lock, so no worker can start a task in between.
        // If 4 of 10 tasks have started, expected drops to 4; without that the wait would never
        // end.
        std::lock_guard lk(mu);
        cancelled = true;
        expected = next;  // tasks never started will not report
      }
    }
  }
  // Joined before the rethrow, because the workers use this function's local variables and
  // destroying a joinable thread ends the program.
  for (auto& th : threads) th.join();
  if (failure) std::rethrow_exception(failure);
}

namespace {

// Called by _fetch_all on the cycle's own thread, once per result. A jump confirmed by the second
// source goes on to the success branch.
void handle_result(Cycle& c, FetchResult& r, bool fail_alerts, long long threshold, bool daily_once) {
  const Position& p = r.p;
  if (r.success && r.jump && !r.jump->stands()) {
    // No status, alert, peak or stored price from it; the failure count stays, the look-up did answer.
    c.log(_suspect_price_line(p, r.r, *r.jump));
    return;
  }
  if (r.success) {
    c.price[r.ticker] = r.r.price;
    c.quote[r.ticker] = {r.r.source, r.r.prev_close, r.r.day_high, r.r.quote_time};
    if (!r.r.splits.empty()) c.splits[r.ticker] = std::move(r.r.splits);
    c.state->with([&](MonitorState& st) {
      HoldingState& e = st.take_holding(r.ticker, p.code);
      // Value and date are stored together, so phase_fetch keeps asking for the ATR until one
      // arrives that day.
      if (r.atr) {
        e.set(keys::atr, *r.atr);
        e.set(keys::atr_last_date, c.today);
      }
      // Back to zero on success, so the alert threshold counts failures without a success between
      // them.
      e.set(keys::price_fail_count, 0);
    });
    return;
  }

  std::int64_t count = 0;
  std::optional<std::string> last_alert_date;
  c.state->with([&](MonitorState& st) {
    HoldingState& e = st.take_holding(r.ticker, p.code);
    count = e.get_or(keys::price_fail_count, 0) + 1;
    e.set(keys::price_fail_count, count);
    last_alert_date = e.get(keys::last_price_fail_alert_date);
  });
  c.log(t("fetch_failed", {{"name", p.name}, {"count", count}, {"error", _cut_chars(r.error, 60)}}));

  // With a threshold of 3, the first two failures are only logged. From the third on each may
  // alert while the market is open, unless daily_once limits it to one a day.
  if (!fail_alerts || count < threshold || !c.market_open) return;
  if (daily_once && last_alert_date == c.today) return;

  const std::string reason = _cut_chars(r.error, 160);
  const std::string builtin = msg_price_fail(p.name, p.code, r.ticker, c.nows, reason);
  Json data = Json::object();
  data["name"] = p.name;
  data["code"] = p.code;
  data["market"] = p.market;
  data["attempts"] = count;
  data["error"] = reason;
  const std::string message = _format_with_template(c.cfg, "price_fail", data, builtin);
  if (c.alerts_sendable)
    c.deliver(message, "price_fail", data, t("evt_price_fail"), p.code, p.name, LEVEL_SUMMARY);
  // Recorded even when not sendable or not delivered, so the daily limit holds.
  c.state->with([&](MonitorState& st) {
    st.take_holding(r.ticker, p.code).set(keys::last_price_fail_alert_date, c.today);
  });
}

}  // namespace

void phase_fetch(Cycle& c) {
  const bool fail_alerts = cfg_bool(c.cfg, "price_fail_alert_enabled");
  const long long threshold = cfg_int(c.cfg, "price_fail_alert_threshold");
  const bool daily_once = cfg_bool(c.cfg, "price_fail_alert_daily_once");
  if (c.active.empty()) return;

  c.log(t("fetching_price", {{"name", "All Stocks"}}));
  const bool atr_on = cfg_bool(c.cfg, "atr_trailing_enabled");
  const int atr_period = static_cast<int>(cfg_int(c.cfg, "atr_period"));
  const bool split_guard = cfg_bool(c.cfg, "split_guard_enabled", true);
  std::vector<FetchTask> tasks;
  tasks.reserve(c.active.size());
  c.price.reserve(c.active.size());
  c.quote.reserve(c.active.size());
  // Everything the workers need from the state is copied into the tasks here, before a thread
  // starts.
  c.state->read([&](const MonitorState& st) {
    for (const auto& p : c.active) {
      FetchTask task{p, p.ticker(), false, atr_period};
      // Null for a holding the state does not know yet: it then has no last price and, with ATR
      // on, asks for one, because an empty date differs from today.
      const HoldingState* e = st.peek_holding(task.ticker, p.code);
      if (atr_on) {
        std::optional<std::string> last = e ? e->get(keys::atr_last_date) : std::nullopt;
        task.want_atr = last != c.today;
      }
      task.jump_guard = _jump_guarded_market(p.market);
      task.split_guard = split_guard;
      if (e) task.last_price = e->get(keys::last_price);
      tasks.push_back(std::move(task));
    }
  });
  _fetch_all(tasks, c.deps, [&](FetchResult& r) { handle_result(c, r, fail_alerts, threshold, daily_once); });
}

void phase_fx(Cycle& c) {
  // Only a priced dollar holding needs a rate: a won-only cycle makes no extra look-up.
  bool needed = false;
  for (const auto& p : c.active)
    if (priced_in_dollars(p.market) && c.price.count(p.ticker())) needed = true;
  // Looks at fetched prices, so this phase must follow the fetch; a dollar holding whose look-up
  // failed does not ask for a rate.
  if (!needed) return;
  std::string error;
  try {
    // Through the cycle's host record, like the holdings' look-ups: a stalled host is not asked again.
    ScopedHostHealth hosts(c.deps.hosts.get());
    PriceResult r = c.deps.get_price_detail(FX_TICKER);
    // An answer that is not a usable price is handled like a failed look-up and leads to the
    // stored rate below.
    if (r.ok() && _is_price(r.detail->price)) {
      c.usd_krw = r.detail->price;
      c.usd_krw_date = c.today;
      c.state->with([&](MonitorState& st) {
        st.set(keys::_fx::usd_krw, *c.usd_krw);
        st.set(keys::_fx::date, c.today);
      });
      return;
    }
    error = r.ok() ? "bad rate" : r.error;
  } catch (const std::exception& e) {
    error = e.what();
  }
  c.state->read([&](const MonitorState& st) {
    auto rate = st.get(keys::_fx::usd_krw);
    if (rate && _is_price(*rate)) {
      c.usd_krw = rate;
      // Keeps the date the rate was stored with, so that an old rate is not passed off as today's.
      // With no usable stored rate, c.usd_krw is not set here.
      c.usd_krw_date = st.get_or(keys::_fx::date, "");
    }
  });
  c.log(c.usd_krw ? t("fx_failed_stored", {{"error", _cut_chars(error, 60)},
                                           {"rate", format_fixed(*c.usd_krw, 2, false, true)},
                                           {"date", c.usd_krw_date}})
                  : t("fx_failed_none", {{"error", _cut_chars(error, 60)}}));
}

void phase_no_price(Cycle& c) {
  // Empty also when holdings are active but none gave a usable price. The state is still saved,
  // since handle_result may have raised failure counts.
  if (!c.price.empty()) return;
  c.log(t("no_active_stocks"));
  try {
    _save_shared_state(*c.state, c.cfg);
  } catch (const std::exception& e) {
    // Like the final save: logged once, the cycle goes on and its update still reaches the window.
    c.write_failed("log_state_write_failed", e);
  }
}

void phase_start_peaks(Cycle& c) {
  std::vector<PeakInitItem> items;
  c.state->read([&](const MonitorState& st) {
    for (const auto& p : c.active) {
      const std::string ticker = p.ticker();
      const HoldingState* e = st.peek_holding(ticker, p.code);
      // A holding without a state entry counts as not initialised.
      if (e && e->get_or(keys::peak_init_done, false)) continue;
      // Without a positive buy price the holding is left out and looked at again in the next
      // cycle.
      if (p.buy_price > 0) items.push_back({p, ticker, p.buy_date, p.buy_price});
    }
  });
  // Called after the read has ended, because it is handed the state itself.
  if (!items.empty()) _start_init_peaks(std::move(items), c.state, c.cfg, c.deps.hosts);
}

// Works from c.active and c.price, so splits must be applied first, or a new price would be
// measured against old figures.
void phase_statuses(Cycle& c) {
  c.statuses.clear();
  c.statuses.reserve(c.active.size());
  const StatusRules rules(c.cfg);
  for (const auto& p : c.active) {
    const std::string ticker = p.ticker();
    auto it = c.price.find(ticker);
    // No usable price means no status, so phases that walk c.statuses pass the holding over.
    if (it == c.price.end()) continue;
    PositionStatus s = c.state->with([&](MonitorState& st) { return calc_status(p, it->second, st, rules); });
    // The entry exists, because handle_result stores price and quote together; otherwise [] would
    // quietly add an empty one.
    const Cycle::Quote& q = c.quote[ticker];
    s.price_source = q.source;
    s.prev_close = q.prev_close;
    s.day_high = q.day_high;
    c.statuses.push_back(std::move(s));
  }
  // Runs once all statuses are there; the rate may be empty if none was needed or found.
  apply_fx(c.statuses, c.usd_krw);
}

}  // namespace cycle
}  // namespace qv
