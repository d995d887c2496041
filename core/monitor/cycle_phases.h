#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/market/calendar.h"
#include "core/market/host_health.h"
#include "core/market/price.h"
#include "core/monitor/cycle.h"
#include "core/monitor/cycle_update.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/storage/config.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "core/storage/state_record.h"

// The phases of one monitoring cycle, in the order run_cycle calls them. They share one Cycle: the values
// taken at its start (configuration, state, cycle time) and what earlier phases computed.
namespace qv::cycle {

struct SendOutcome {
  int accepted = 0;
  DeliveryLog channels;
  SendOutcome() = default;
  SendOutcome(int n) : accepted(n) {}  // NOLINT(google-explicit-constructor): fakes answer with a count
  SendOutcome(DeliveryLog log);        // NOLINT(google-explicit-constructor)
};

// What the cycle asks of the outside world. The defaults are the real price look-up and webhook delivery;
// phase tests and benchmarks swap in their own.
struct Deps {
  std::function<PriceResult(const std::string& ticker)> get_price_detail;
  std::function<double(const std::string& ticker, int period)> calc_atr;
  // The look-up again from the source after `after_source` on: the second opinion on a price that jumped.
  // Unset: there is no second opinion, and such a price is suspect.
  std::function<PriceResult(const std::string& ticker, const std::string& after_source)> get_price_after;
  // How many channels accepted the message, and how each one tried took it (a bare count from a
  // fake has no log); an empty alert type and null data mean none.
  std::function<SendOutcome(const Config& cfg, const std::string& message, const std::string& alert_type,
                            const Json& data)>
      send;
  // The cycle's record of hosts that stopped answering, shared by its fetch tasks, its peak initialisation
  // and its back-fill; run_cycle gives each cycle a fresh one when none is set.
  std::shared_ptr<HostHealth> hosts;
};
// `log` hears of every channel that failed a message.
Deps default_deps(CycleCallbacks::LogFn log = {});

struct Cycle {
  Cycle(const CycleCallbacks& callbacks, Deps deps) : cb(callbacks), deps(std::move(deps)) {}

  const CycleCallbacks& cb;
  Deps deps;

  // Phase 1.
  Config cfg;
  // Shared with the fetch tasks' results and the peak-initialisation thread, which may outlive the cycle.
  std::shared_ptr<SharedMonitorState> state;
  LocalTime now;
  std::string nows;   // the time stamp, 2024-01-15 09:30:00
  std::string today;  // 2024-01-15
  TimeOfDay time_of_day;

  // Phase 2.
  bool market_open = false;
  bool trading_day = false;
  bool notify_window = false;
  bool alerts_sendable = false;

  // Phase 4. The re-activation's list when it changed nothing, so the holdings are read once per cycle.
  std::optional<std::vector<Position>> unchanged_holdings;
  std::vector<Position> holdings;
  std::vector<Position> active;

  // Phase 5, keyed by ticker (looked up for every holding in several phases, hence hashed).
  std::unordered_map<std::string, double> price;
  // What else the answer carried, in one table (written and read once per holding).
  struct Quote {
    std::string source;
    std::optional<double> prev_close;
    std::optional<double> day_high;
    std::optional<std::int64_t> quote_time;
  };
  std::unordered_map<std::string, Quote> quote;
  std::unordered_map<std::string, std::vector<Split>> splits;
  // Holdings whose stored figures a split changed in this cycle: no price-move alert for them.
  std::unordered_set<std::string> split_adjusted;
  // The USD/KRW rate for dollar holdings: this cycle's look-up, else the stored one (none: never fetched).
  std::optional<double> usd_krw;
  std::string usd_krw_date;

  // Phases 8 and 9.
  std::vector<PositionStatus> statuses;
  PortfolioSummary summary;
  RiskSummary risk;

  // Phase 12: the active holdings without a price, and when a cycle last priced anything.
  std::vector<UnpricedHolding> unpriced;
  std::string last_priced_at;

  // What phase 12 hands the owner and the record keeps.
  CycleUpdate update() const { return {statuses, risk, summary, unpriced, last_priced_at}; }
  // The same, taking the cycle's own lists: for the last step, after which they are not read.
  CycleUpdate take_update() {
    return {std::move(statuses), risk, summary, std::move(unpriced), last_priced_at};
  }

  void log(const std::string& text) const { cb.log(text); }
  // A store write that failed (a full disk): the cycle goes on, and the failure of each store is logged once
  // per cycle with its reason. `what` is the string key of the log line.
  void write_failed(const char* what, const std::exception& e);
  std::set<std::string> write_failures_logged;
  // Sends and records the alert in the history with its delivery log; `notify` hands the record to
  // on_alert. One that no channel accepted is recorded as undelivered (once a day while it keeps
  // failing) and reaches neither on_alert nor the caller's bookkeeping. True when delivered.
  bool deliver(const std::string& message, const std::string& alert_type, const Json& data,
               const std::string& history_type, const std::string& code, const std::string& name,
               const std::string& level, bool notify = true);
};

// A Korean price more than 50 % away from its reference (the daily limit is 30 %), and what the next
// source said about it.
struct PriceJump {
  double price = 0;  // the price that jumped
  double reference = 0;
  bool reference_is_prev_close = false;  // else the stored last price
  std::optional<double> second;          // the next source's price
  std::string second_source;
  std::string second_error;  // why there is no second price
  // The next source agrees within 5 %: the price stands.
  bool stands() const;
};

// Outcome of one fetch task.
struct FetchResult {
  Position p;
  std::string ticker;
  bool success = false;
  PriceDetail r;
  std::optional<double> atr;
  std::string error;
  std::optional<PriceJump> jump;  // set when the price jumped and no split explains it
};

// One fetch task's input: the holding, whether its ATR is due, and the jump guard's view of it (decided
// before the task starts, so the task reads nothing shared).
struct FetchTask {
  Position p;
  std::string ticker;
  bool want_atr = false;
  int atr_period = 14;
  bool jump_guard = false;  // a market with a daily limit
  bool split_guard = true;  // the split guard is on: a move its split explains is left to it
  std::optional<double> last_price = std::nullopt;  // stored by earlier cycles
};

// Every look-up of a cycle starts at once (up to this many): the phase lasts as long as its slowest look-up,
// and a host that stalls is found out once for all of them (HostHealth).
inline constexpr size_t FETCH_THREADS = 64;

// Runs every task on a pool of min(max_threads, n) threads and hands each result to `apply` on the calling
// thread, in the order the tasks finish. Returns when all have finished; an exception from `apply` stops the
// start of further tasks and is rethrown once the pool has ended.
void _fetch_all(const std::vector<FetchTask>& tasks, const Deps& deps,
                const std::function<void(FetchResult&)>& apply, size_t max_threads = FETCH_THREADS);
FetchResult _fetch_one(const FetchTask& task, const Deps& deps);

void load(Cycle& c);                 // 1: configuration, state, cycle time
void phase_windows(Cycle& c);        // 2
void phase_reactivate(Cycle& c);     // 3
void phase_holdings(Cycle& c);       // 4
void phase_fetch(Cycle& c);          // 5
void phase_fx(Cycle& c);             // 5b: the USD/KRW rate, only with dollar holdings
void phase_splits(Cycle& c);         // 5c: stock splits scale the stored per-share figures
void phase_no_price(Cycle& c);       // 6
void phase_start_peaks(Cycle& c);    // 7
void phase_statuses(Cycle& c);       // 8
void phase_stale_quotes(Cycle& c);   // 8b: quotes whose time stopped advancing
void phase_totals(Cycle& c);         // 9
void phase_rebalance(Cycle& c);      // 10
void phase_price_history(Cycle& c);  // 11
void phase_update(Cycle& c);         // 12: also fills unpriced and last_priced_at
void phase_alerts(Cycle& c);         // 13
void phase_summaries(Cycle& c);      // 14
void phase_save(Cycle& c);           // 15
int phase_next_interval(Cycle& c);   // 16
// After the cycle: the last-cycle record and the owner's tally. It takes the cycle's statuses.
void _record_cycle(Cycle& c, int next_sec);

// The rebalance lines for the statuses against the targets, or empty text when nothing differs enough.
std::string _rebalance_summary(const std::vector<PositionStatus>& statuses, double total_current,
                               const Json& targets, double threshold);

// The jump guard of a fetch task: nullopt when the price did not jump, or a split of the answer explains the
// move; otherwise the jump with the next source's opinion (asked here, blocking).
std::optional<PriceJump> _check_jump(const FetchTask& task, const PriceDetail& d, const Deps& deps);
// Whether the guard covers the market: those with a daily limit (KS, KQ, ET).
bool _jump_guarded_market(const std::string& market);
// The "[WARN]" line of a price the jump guard does not use.
std::string _suspect_price_line(const Position& p, const PriceDetail& d, const PriceJump& j);

// Why a stored holding cannot be monitored (a number that is not finite, or negative), or empty text.
std::string _unusable_holding(const Position& p);
// "삼성전자 (005930.KS)", as log lines name a holding.
std::string _holding_label(const Position& p);

// Seconds from the stored time stamp to `now`; nullopt when the text is not a time stamp.
std::optional<long long> _seconds_since(const std::string& stamp, const LocalTime& now);

}  // namespace qv::cycle

namespace qv {

// The whole cycle with the given outside world (tests, benchmarks).
int run_cycle(const CycleCallbacks& callbacks, cycle::Deps deps);

}  // namespace qv
