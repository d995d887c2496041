#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/market/host_health.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/positions.h"
#include "core/storage/state_record.h"

// The two catch-up tasks: raising new holdings' peaks to the highest high since purchase, and filling the
// days of the portfolio history on which no cycle ran.
namespace qv {

struct PeakInitItem {
  Position p;
  std::string ticker;
  std::string buy_date;  // YYYY-MM-DD or empty
  double buy_price = 0;
};

// Raises each item's peak_price to the highest daily high since its buy date (the last 30 days without one)
// and marks it peak_init_done; saves the state when anything was marked. Silent on every failure; an item
// whose history could not be fetched stays unmarked for the next cycle.
void _init_peaks(const std::vector<PeakInitItem>& items, SharedMonitorState& state, const Config& cfg);

// Runs _init_peaks on a detached thread that co-owns the state document, so it may outlive the cycle.
// Its requests go through `hosts` (the cycle's record of stalled hosts) when given.
void _start_init_peaks(std::vector<PeakInitItem> items, std::shared_ptr<SharedMonitorState> state, Config cfg,
                       std::shared_ptr<HostHealth> hosts = nullptr);
// Waits at most `timeout` (real time) until no peak-initialisation thread runs; true when none does.
bool _wait_peak_tasks(std::chrono::milliseconds timeout);

// Saves the cycle's shared document (save_live_state: the cycle and its peak-initialisation thread both save
// it, and window edits land in it, under one lock).
void _save_shared_state(const SharedMonitorState& state, const Config& cfg);

// Fills the trading days since the latest recorded day (at most 180 days back; 30 days for a new portfolio)
// from daily closes of today's holdings, in one batch; the histories are fetched on a pool of up to ten
// threads, through `hosts` when given. Reports through `log` (may be empty). False when it was skipped
// because the history host is failing (every Yahoo host stalled, or no history could be had), so that a
// later cycle tries again; true when it is done for the day. Dollar holdings are valued in won at that day's
// USD/KRW close, else at `usd_krw`; without either they are left out.
bool _backfill_price_history(DB& db, const std::vector<Position>& active, const std::string& today,
                             const std::function<void(const std::string&)>& log, HostHealth* hosts = nullptr,
                             std::optional<double> usd_krw = std::nullopt);

// Runs fn(0) … fn(n - 1) on up to `max_threads` threads (the calling one among them); returns when all are
// done. `fn` must not throw.
void _run_parallel(size_t n, size_t max_threads, const std::function<void(size_t)>& fn);

}  // namespace qv
