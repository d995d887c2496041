#include "core/monitor/cycle.h"

#include <exception>
#include <optional>

#include "core/alerts/webhook.h"
#include "core/base/i18n.h"
#include "core/monitor/cycle_phases.h"
#include "core/storage/cycle_record.h"
#include "core/storage/db.h"
#include "core/storage/state.h"

namespace qv {

namespace cycle {

Deps default_deps(CycleCallbacks::LogFn log) {
  Deps d;
  d.get_price_detail = [](const std::string& ticker) { return _get_price_detail(ticker); };
  d.calc_atr = [](const std::string& ticker, int period) { return _calc_atr(ticker, period); };
  d.get_price_after = [](const std::string& ticker, const std::string& after) {
    return _get_price_detail_after(ticker, after);
  };
  d.send = [log = std::move(log)](const Config& cfg, const std::string& message,
                                  const std::string& alert_type, const Json& data) {
    DeliveryFailureFn failed;
    if (log) failed = [&](const DeliveryFailure& f) { log(describe_delivery_failure(f)); };
    // Summaries go out without a situation, so no per-channel template applies to them.
    if (alert_type.empty()) return SendOutcome(deliver_all(cfg, message, "default", Json(), failed));
    return SendOutcome(deliver_all(cfg, message, alert_type, data, failed));
  };
  return d;
}

SendOutcome::SendOutcome(DeliveryLog log) : channels(std::move(log)) {
  for (const auto& d : channels)
    if (d.ok) ++accepted;
}

namespace {

// An alert that keeps failing is tried every cycle; its record is kept once a day until one goes out.
bool last_undelivered_today(const Config& cfg, const std::string& nows, const std::string& type,
                            const std::string& code) {
  try {
    for (const AlertEvent& e : load_history(200, &cfg)) {
      if (e.type != type || e.code != code) continue;
      // Alerts of one cycle (take-profit levels) are each kept.
      return e.undelivered() && e.ts != nows && e.ts.substr(0, 10) == nows.substr(0, 10);
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace

void _record_cycle(Cycle& c, int next_sec) {
  int priced = 0;
  std::map<std::string, int> sources;
  for (const auto& p : c.active) {
    const std::string ticker = p.ticker();
    if (!c.price.count(ticker)) continue;
    ++priced;
    auto it = c.quote.find(ticker);
    ++sources[it == c.quote.end() || it->second.source.empty() ? "?" : it->second.source];
  }
  save_last_cycle(
      {c.nows, c.risk.level, next_sec, static_cast<int>(c.active.size()), priced, c.last_priced_at, Json()},
      cycle_update_record_text(c.take_update()), &c.cfg);
  if (CycleTally* t = c.cb.tally) {
    t->holdings = static_cast<int>(c.active.size());
    t->priced = priced;
    t->sources = std::move(sources);
    t->failed_lookups = t->holdings - priced;
    t->next_sec = next_sec;
  }
}

bool Cycle::deliver(const std::string& message, const std::string& alert_type, const Json& data,
                    const std::string& history_type, const std::string& code, const std::string& name,
                    const std::string& level, bool notify) {
  SendOutcome out = deps.send(cfg, message, alert_type, data);
  if (cb.on_raised && !alert_type.empty()) {
    std::optional<DeliveryLog> raised_log;
    if (!out.channels.empty()) raised_log = out.channels;
    cb.on_raised(alert_type, history_event(history_type, code, name, message, level, std::move(raised_log)));
  }
  if (out.accepted <= 0) {
    if (cb.tally) ++cb.tally->undelivered;
    // Kept as a record only: no on_alert, and the alert is tried again as before.
    if (!last_undelivered_today(cfg, nows, history_type, code)) {
      try {
        add_history(history_type, code, name, message, level, &cfg, std::move(out.channels));
      } catch (const std::exception& e) {
        write_failed("log_history_write_failed", e);
      }
    }
    return false;
  }
  if (cb.tally) ++cb.tally->delivered;
  std::optional<DeliveryLog> log;
  if (!out.channels.empty()) log = std::move(out.channels);
  const AlertEvent ev = history_event(history_type, code, name, message, level, std::move(log));
  // Sent is sent: a history that cannot be written must not hold back the alerts still due.
  try {
    store_history_event(ev, &cfg);
  } catch (const std::exception& e) {
    write_failed("log_history_write_failed", e);
  }
  if (notify && cb.on_alert) cb.on_alert(ev);
  return true;
}

void Cycle::write_failed(const char* what, const std::exception& e) {
  if (write_failures_logged.insert(what).second) log(t(what, {{"reason", e.what()}}));
}

}  // namespace cycle

int run_cycle(const CycleCallbacks& callbacks, cycle::Deps deps) {
  using namespace cycle;
  if (!deps.hosts) deps.hosts = std::make_shared<HostHealth>();
  // One database connection for every step of the cycle on this thread, instead of one per step, kept open
  // for the next cycle.
  _db::ScopedSharedConnection shared_db(/*keep_open=*/true);
  Cycle c(callbacks, std::move(deps));
  load(c);
  phase_windows(c);
  phase_reactivate(c);
  phase_holdings(c);
  phase_fetch(c);
  phase_fx(c);
  phase_splits(c);
  phase_no_price(c);
  phase_start_peaks(c);
  phase_statuses(c);
  phase_stale_quotes(c);
  phase_totals(c);
  phase_rebalance(c);
  phase_price_history(c);
  phase_update(c);
  phase_alerts(c);
  phase_summaries(c);
  phase_save(c);
  const int next = phase_next_interval(c);
  _record_cycle(c, next);
  // The next cycle starts from this document instead of parsing its saved text again.
  retire_state(std::move(c.state));
  return next;
}

int run_cycle(const CycleCallbacks& callbacks) {
  return run_cycle(callbacks, cycle::default_deps(callbacks.on_log));
}

}  // namespace qv
