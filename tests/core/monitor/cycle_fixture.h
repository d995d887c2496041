/*
 * Lets a test run monitoring cycles against a temporary data directory, with prices, ATR values
 * and deliveries answered from tables in the fixture. SetUp points the paths at that directory and
 * stores a quiet English configuration. A test then stores holdings, sets the time with at(),
 * fills prices_ and calls run(), which hands run_cycle functions that read those tables and record
 * what was asked. Log lines, alerts, updates and messages collect in members for the assertions.
 * Stored state outlives a run, so repeated run() calls with a moved clock act as successive
 * cycles.
 */
#pragma once

// Shared set-up of the cycle tests: a temporary data directory, the clock seam at a chosen wall-clock time,
// prices and deliveries through the cycle's own seams, and a market-data client that answers from a table.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/i18n.h"
#include "core/market/market_data.h"
#include "core/monitor/cycle.h"
#include "core/monitor/cycle_phases.h"
#include "core/monitor/peaks.h"
#include "core/rules/engine.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "support/test_support.h"

namespace qv::test {

// ADD_FAILURE marks the test as failed without stopping it, so the caller still gets a value,
// whatever the parser left in it.
inline LocalTime lt(const std::string& ts) {
  LocalTime v;
  if (!parse_timestamp(ts, v)) ADD_FAILURE() << "bad time stamp " << ts;
  return v;
}

inline PriceResult price_ok(double price, std::optional<double> prev_close = std::nullopt,
                            std::optional<double> day_high = std::nullopt, std::string source = "yahoo") {
  PriceResult r;
  r.detail = PriceDetail{price, std::move(source), 1, prev_close, day_high, std::nullopt, {}};
  return r;
}

inline PriceResult price_fail(std::string error) {
  PriceResult r;
  r.error = std::move(error);
  return r;
}

// The percentages are fractions: 0.08 on a purchase at 10,000 puts the stop line at 9,200. An
// empty name becomes "Stock " plus the code, which the expected log lines rely on.
inline Position holding(std::string code, std::string market, double qty, double buy, double trailing = 0.1,
                        double stop = 0.08, bool active = true, std::string name = "") {
  Position p;
  p.code = std::move(code);
  p.market = std::move(market);
  // Reads p.code, because the parameter code has already been moved from.
  p.name = name.empty() ? "Stock " + p.code : std::move(name);
  p.qty = qty;
  p.buy_price = buy;
  p.trailing_pct = trailing;
  p.stop_loss_pct = stop;
  p.active = active;
  return p;
}

// Daily bars from a table, per ticker; records each query.
class TableMarketData : public MarketDataClient {
 public:
  struct Call {
    std::string ticker;
    HistoryQuery query;
  };
  std::map<std::string, History> answers;
  std::vector<Call> calls;
  std::mutex mu;

  // An unknown ticker gives an empty History, not a failure. The lock covers both the record and
  // the table, so concurrent queries do not corrupt calls.
  History history(const std::string& ticker, const HistoryQuery& query) override {
    std::lock_guard lk(mu);
    calls.push_back({ticker, query});
    auto it = answers.find(ticker);
    return it == answers.end() ? History{} : it->second;
  }
  QuoteSummary summary(const std::string&) override { return {}; }

  // Bars with the given (date, high, close).
  static History bars(const std::vector<std::tuple<std::string, double, double>>& rows) {
    History h;
    for (const auto& [date, high, close] : rows) {
      Bar b;
      b.date = date;
      // Open and low repeat the close, so the high is the one price in a bar that can differ from
      // it.
      b.open = close;
      b.high = high;
      b.low = close;
      b.close = close;
      b.adj_close = close;
      h.bars.push_back(b);
    }
    return h;
  }
};

struct Sent {
  std::string message;
  std::string alert_type;
  Json data;
};

class CycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_.emplace("QV_BASE", dir_.str());
    portfolio_.emplace("QV_PORTFOLIO", std::nullopt);
    // Has to come after the environment changes and before save_config below, so that the
    // configuration is written to the temporary directory.
    reload_paths();
    set_market_data(nullptr);  // peak initialisation and back-fill stay idle unless a test installs one
    Json cfg = default_config();
    cfg["language"] = "en";
    // Off unless a test is about it, so that each test sees only the alerts it looks at.
    cfg["hourly_summary_enabled"] = false;
    save_config(cfg);
    set_language("en");
    cb_.on_log = [this](const std::string& s) {
      std::lock_guard lk(mu_);
      logs_.push_back(s);
    };
    cb_.on_alert = [this](const AlertEvent& e) { alerts_.push_back(e); };
    cb_.on_update = [this](const CycleUpdate& u) { updates_.push_back(u); };
  }

  // Waits for background peak work before the client and the clock are put back, so that a late
  // task does not run against the restored ones.
  void TearDown() override {
    _wait_peak_tasks(std::chrono::seconds(10));
    restore_market_data();
    clock_.reset();
    set_language("ko");
  }

  // The first call installs the fake clock and later calls move that same clock, backwards too if
  // a test asks for it.
  void at(const std::string& ts) {
    if (!clock_)
      clock_ = std::make_unique<ScopedFakeTime>(lt(ts));
    else
      clock_->clock().set(from_local(lt(ts)));
  }

  // Changes the stored configuration.
  void config(const Json& changes) {
    Json cfg = load_config();
    // Replaces whole top-level keys: a nested object given here is not merged with the stored one.
    for (auto it = changes.begin(); it != changes.end(); ++it) cfg[it.key()] = it.value();
    save_config(cfg);
  }

  void holdings(const std::vector<Position>& list) { save_positions(list, nullptr); }

  // The functions capture this and must not outlive the fixture. The look-ups take mu_ because the
  // cycle runs them on several threads. A ticker without a table entry fails with a fixed text,
  // which tests compare literally.
  cycle::Deps deps() {
    cycle::Deps d;
    d.get_price_detail = [this](const std::string& ticker) {
      std::lock_guard lk(mu_);
      ++price_calls_[ticker];
      auto it = prices_.find(ticker);
      return it == prices_.end() ? price_fail("가격 조회 실패: " + ticker + " | no answer") : it->second;
    };
    // The jump guard's second look-up: from second_prices_, else no later source answers.
    d.get_price_after = [this](const std::string& ticker, const std::string& after) {
      std::lock_guard lk(mu_);
      after_calls_.push_back({ticker, after});
      auto it = second_prices_.find(ticker);
      return it == second_prices_.end()
                 ? price_fail("가격 조회 실패: " + ticker + " | no source after " + after)
                 : it->second;
    };
    d.calc_atr = [this](const std::string& ticker, int period) {
      std::lock_guard lk(mu_);
      atr_calls_.push_back({ticker, period});
      auto it = atr_.find(ticker);
      return it == atr_.end() ? 0.0 : it->second;
    };
    d.send = [this](const Config&, const std::string& message, const std::string& type, const Json& data) {
      // Recorded before the answer is given, so sent_ also holds messages that accept_ = 0 reports
      // as undelivered.
      sent_.push_back({message, type, data});
      return accept_;
    };
    return d;
  }

  int run() { return run_cycle(cb_, deps()); }

  MonitorState state() { return load_state(nullptr); }
  // The pointer leads into st. Calling entry(state(), ...) is fine within one expression, but a
  // pointer kept longer needs a named MonitorState.
  const HoldingState* entry(const MonitorState& st, const std::string& ticker) {
    return st.find_holding(ticker);
  }

  std::vector<std::string> sent_types() const {
    std::vector<std::string> out;
    for (const auto& s : sent_) out.push_back(s.alert_type);
    return out;
  }
  bool logged(const std::string& line) {
    std::lock_guard lk(mu_);
    for (const auto& l : logs_)
      if (l == line) return true;
    return false;
  }
  bool logged_prefix(const std::string& prefix) {
    std::lock_guard lk(mu_);
    for (const auto& l : logs_)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Leaves the price and ATR call records, the answer tables and the stored state alone, so call
  // counts go on across it.
  void clear_records() {
    std::lock_guard lk(mu_);
    logs_.clear();
    sent_.clear();
    alerts_.clear();
    updates_.clear();
  }

  using Update = CycleUpdate;

  // Declared first and so destroyed last: the environment guards and the clock are undone while
  // the directory still exists.
  TempDir dir_;
  std::optional<ScopedEnv> base_, portfolio_;
  std::unique_ptr<ScopedFakeTime> clock_;
  std::mutex mu_;
  CycleCallbacks cb_;
  std::map<std::string, PriceResult> prices_;
  std::map<std::string, double> atr_;
  std::map<std::string, int> price_calls_;
  std::map<std::string, PriceResult> second_prices_;
  std::vector<std::pair<std::string, std::string>> after_calls_;  // (ticker, source asked after)
  std::vector<std::pair<std::string, int>> atr_calls_;
  std::vector<Sent> sent_;
  int accept_ = 1;
  std::vector<std::string> logs_;
  std::vector<AlertEvent> alerts_;
  std::vector<Update> updates_;
};

}  // namespace qv::test
