#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/rules/engine.h"
#include "core/storage/db.h"
#include "core/storage/positions.h"
#include "core/storage/state_record.h"

// The chart page's texts for one holding: its label in the holding list, the detail record built
// from storage when the last cycle has none, and the figure row above the chart.
namespace qv {

// "{name}  ({code}.{market})" with the stored market (ET for ETFs).
std::string holding_label(const Position& p);

// The detail of a holding chosen from the list: the last cycle's record for it when there is one,
// otherwise its last recorded price (or its buy price) with no trailing line and no status: a
// holding the cycle did not price must not look safe.
PositionStatus holding_detail(const Position& p, const std::vector<PositionStatus>& cycle,
                              std::optional<double> last_price);
// The last recorded price of a ticker in the monitoring state.
std::optional<double> state_last_price(const MonitorState& st, const std::string& ticker,
                                       const std::string& code);

// The trailing line per share: trailing_stop ÷ max(qty, 1), 0 without a line.
double trail_per_share(const PositionStatus& d);
// Market-data ticker (ET → .KS, US bare) and storage key (ET → .KS, US → .US) of a detail.
std::string detail_ticker(const PositionStatus& d);
std::string detail_storage_key(const PositionStatus& d);

// One column of the figure row; `colour` is a theme key (text, green, yellow, red, muted).
struct Figure {
  std::string key;  // cur, buy, bep, trail, profit, status, goal
  std::string caption;
  std::string value;
  std::string colour;
  bool operator==(const Figure&) const = default;
};

// `bep` is the break-even price (unknown for a buy price of 0); `goal` the holding's goal, shown
// only while active and set.
std::vector<Figure> chart_figures(const PositionStatus& d, std::optional<double> bep,
                                  const std::optional<Goal>& goal);

}  // namespace qv
