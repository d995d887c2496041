#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace qv {

struct PositionStatus;

// The totals of one monitoring cycle, over the holdings that got a price in it.
struct PortfolioSummary {
  double total_entry = 0.0;
  double total_current = 0.0;
  double total_peak = 0.0;
  double total_profit = 0.0;
  double total_rate = 0.0;  // percent; 0 when total_entry is 0
  bool market_open = false;
  std::string last_update;  // the cycle's time stamp
  // Dollar holdings left out of the totals because no USD/KRW rate was ever fetched.
  int fx_missing = 0;
  // The rate the dollar holdings were valued at, and the day it was fetched (none without dollar holdings).
  std::optional<double> usd_krw;
  std::string usd_krw_date;

  // The key/value form, keys in the order above; the rate fields only when there are dollar holdings.
  Json to_json() const;
};

// Sums the statuses of a cycle.
PortfolioSummary summarize_portfolio(const std::vector<PositionStatus>& statuses, bool market_open,
                                     const std::string& last_update);

}  // namespace qv
