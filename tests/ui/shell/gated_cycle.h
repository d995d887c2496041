#pragma once
// A fake monitoring cycle for window tests and screenshots: it waits while its gate is closed, so that the
// window can be seen between a portfolio switch and the new portfolio's first cycle, then prices every
// active holding of the current portfolio at 110 % of its buy price.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/monitor/cycle.h"
#include "core/monitor/cycle_update.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/storage/config.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"

namespace qv::test {

struct CycleGate {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  std::atomic<int> cycles{0};
  void set_closed(bool c) {
    {
      std::lock_guard lk(mu);
      closed = c;
    }
    cv.notify_all();
  }
  void pass() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return !closed; });
  }
};

inline int gated_cycle(const CycleCallbacks& cb, CycleGate& gate) {
  gate.pass();
  const Config cfg = load_config();
  MonitorState state;
  CycleUpdate u;
  for (const Position& p : load_positions(0.1, 0.08, &cfg))
    if (p.active) u.statuses.push_back(calc_status(p, p.buy_price * 1.1, state, cfg));
  u.risk = calc_risk(u.statuses, cfg);
  u.summary = summarize_portfolio(u.statuses, true, "2026-01-05 10:30:00");
  u.last_priced_at = "2026-01-05 10:30:00";
  if (cb.on_update) cb.on_update(u);
  ++gate.cycles;
  return 3600;
}

}  // namespace qv::test
