#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
void _start_init_peaks(std::vector<PeakInitItem> items, std::shared_ptr<SharedMonitorState> state,
                       Config cfg);
// Waits at most `timeout` (real time) until no peak-initialisation thread runs; true when none does.
bool _wait_peak_tasks(std::chrono::milliseconds timeout);

// Saves the cycle's shared document (save_live_state: the cycle and its peak-initialisation thread both save
// it, and window edits land in it, under one lock).
void _save_shared_state(const SharedMonitorState& state, const Config& cfg);

// Fills the trading days since the latest recorded day (at most 180 days back; 30 days for a new portfolio)
// from daily closes of today's holdings, in one batch. Reports through `log` (may be empty).
void _backfill_price_history(DB& db, const std::vector<Position>& active, const std::string& today,
                             const std::function<void(const std::string&)>& log);

}  // namespace qv
