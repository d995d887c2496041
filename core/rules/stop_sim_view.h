#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/market/chart_data.h"
#include "core/rules/stop_sim.h"

namespace qv {

// What the chart page shows of a holding's simulation: the walked span as chart bars with the trailing
// line as it moved up to the exit, the exit's marker, and the sweep.
struct StopSimView {
  ChartSeries series;
  std::vector<double> trail;  // per bar of `series`; 0 after the exit or where no line was in force
  std::optional<std::size_t> exit_index;
  double exit_price = 0;
  std::string exit_label;
  StopSimResult current;  // the holding's own setting
  std::vector<StopSweepRow> sweep;
};

StopSimView stop_sim_view(const SimBars& bars, const StopSimInput& holding, const Config& config, Currency c);

}  // namespace qv
