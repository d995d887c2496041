#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/market/market_data.h"
#include "core/storage/positions.h"

// The daily bars a holding's stop simulation walks: kept in the portfolio database and completed from the
// market-data client's daily history back to the buy date.
namespace qv {

struct StopHistory {
  std::string from;       // the first day asked for (YYYY-MM-DD)
  std::vector<Bar> bars;  // what is stored from `from` on, ascending
  std::string error;      // why fetching the missing days failed; the stored bars are still given
  bool ok() const { return error.empty(); }
};

// The first day to simulate from: the buy date, at most ten years before `today`; without a buy date the
// first stored day, or one year before `today`.
std::string stop_history_start(const std::string& buy_date, const std::string& first_stored,
                               const std::string& today);

// Loads the holding's stored bars; with `fetch`, first asks the market-data client for the days missing
// before the first and after the last stored day, a year per request, calling `progress(done, total)`
// after each. Never throws: a database or network failure is said in `error`.
StopHistory load_stop_history(const Position& p, bool fetch,
                              const std::function<void(int, int)>& progress = {});

}  // namespace qv
