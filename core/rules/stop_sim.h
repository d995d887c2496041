#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/market/market_data.h"
#include "core/storage/config.h"

// What a trailing stop and a stop-loss would have done on a holding's own daily history, with the rules
// of the live status (adaptive tiers or ATR trailing, the stop-loss under the buy price). Fees and taxes
// are not counted.
namespace qv {

enum class StopLine { kTrailing, kStopLoss };

// "trailing" or "stop_loss", as scripts read them.
const char* stop_line_key(StopLine line);

struct StopSimResult {
  // Absent when neither line was crossed.
  std::optional<std::string> exit_date;
  std::optional<double> exit_price;
  std::optional<StopLine> exit_line;
  std::optional<double> exit_return_pct;
  std::optional<double> peak_before_exit;
  // Trading days from the first walked bar to the exit (or to the last bar): an exit on the first day is 0.
  int days_held = 0;
  // Holding to the last bar instead, percent; the drawdown is the deepest fall of a close below the highest
  // close so far (the buy price counts as the first), 0 or negative.
  double hold_return_pct = 0;
  double hold_max_drawdown_pct = 0;
  std::string first_date, last_date;  // the walked span; empty when no bar was walked
  double last_close = 0;

  bool walked() const { return !first_date.empty(); }
  // The exit's return, or holding's when there is no exit.
  double outcome_pct() const { return exit_return_pct ? *exit_return_pct : hold_return_pct; }
};

// The trailing line in force at the end of each walked day, for drawing it.
struct TrailPoint {
  std::string date;
  double line = 0;  // 0 when no trailing line was in force
};

// Daily bars made ready for walking: bars without a close dropped, a missing high or low filled with
// the close, the true ranges summed so that each day's ATR over the bars before it is one subtraction.
class SimBars {
 public:
  explicit SimBars(const std::vector<Bar>& bars);

  struct Day {
    std::string date;
    std::optional<double> open;
    double high = 0, low = 0, close = 0;
  };
  const std::vector<Day>& days() const { return days_; }
  // Average true range over the `period` bars before index `d`, 0 when there are not enough of them.
  double atr_before(std::size_t d, int period) const;
  // The first day on or after `date` (YYYY-MM-DD); days().size() when none.
  std::size_t first_on_or_after(const std::string& date) const;

 private:
  std::vector<Day> days_;
  std::vector<double> tr_sum_;  // tr_sum_[i]: true ranges of days 1 .. i-1
};

struct StopSimInput {
  std::string buy_date;  // empty: from the first bar
  double buy_price = 0;
  double trailing_pct = 0.1;  // fraction
  double stop_loss_pct = 0.08;
};

StopSimResult simulate_stop(const SimBars& bars, const StopSimInput& in, const Config& config,
                            std::vector<TrailPoint>* path = nullptr);
StopSimResult simulate_stop(const std::vector<Bar>& bars, const std::string& buy_date, double buy_price,
                            double trailing_pct, double stop_loss_pct, const Config& config);

struct StopSweepRow {
  std::string preset;  // empty for a distance row
  double trailing_pct = 0;
  double stop_loss_pct = 0;
  StopSimResult result;
  bool best = false;
  bool current = false;  // the holding's own setting
};

// Trailing distances 3 % to 30 % in 1-point steps with the holding's stop-loss, then each preset of the
// configuration with its own pair. When no row has the holding's own pair, a row for it comes last.
std::vector<StopSweepRow> sweep_stops(const SimBars& bars, const StopSimInput& holding, const Config& config);

}  // namespace qv
