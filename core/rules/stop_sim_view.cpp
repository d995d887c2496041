/*
 * Builds the chart page's data by running the holding's own setting once with its line recorded,
 * then the sweep, and laying the line over the walked bars.
 */
#include "core/rules/stop_sim_view.h"

#include "core/rules/stop_sim_text.h"

namespace qv {

StopSimView stop_sim_view(const SimBars& bars, const StopSimInput& holding, const Config& config,
                          Currency c) {
  StopSimView v;
  std::vector<TrailPoint> path;
  v.current = simulate_stop(bars, holding, config, &path);
  v.sweep = sweep_stops(bars, holding, config);
  v.series.currency = c;
  if (!v.current.walked()) return v;
  const auto& days = bars.days();
  for (std::size_t d = bars.first_on_or_after(holding.buy_date); d < days.size(); ++d) {
    const std::size_t i = v.series.points.size();
    v.series.points.push_back({days[d].close, days[d].high, days[d].low, days[d].date, ""});
    // The walk starts at this same first day and records one point per day up to the exit, so
    // index `i` fits both; later bars get 0.
    v.trail.push_back(i < path.size() ? path[i].line : 0.0);
    if (v.current.exit_date && days[d].date == *v.current.exit_date) v.exit_index = i;
  }
  if (v.current.exit_price) v.exit_price = *v.current.exit_price;
  v.exit_label = sim_exit_label(v.current, c);
  return v;
}

}  // namespace qv
