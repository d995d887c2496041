// A holding's stop simulation over ten years of daily bars: one walk, and the whole sweep of 28 distances
// and the three presets that the chart page and the stock editor show.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/rules/stop_sim.h"

namespace {

// About 2,500 trading days of a wandering price that never quite falls through a wide stop.
std::vector<qv::Bar> ten_years() {
  std::vector<qv::Bar> out;
  double price = 50000;
  for (int d = 0; d < 2500; ++d) {
    qv::Bar b;
    b.date = std::to_string(2015 + d / 250) + "-" + std::to_string(10 + (d / 21) % 12) + "-" +
             std::to_string(10 + d % 21);
    const double drift = std::sin(d / 37.0) * 0.012 + std::cos(d / 11.0) * 0.008 + 0.0004;
    b.open = price;
    price *= 1 + drift;
    b.close = price;
    b.high = std::max(*b.open, price) * 1.006;
    b.low = std::min(*b.open, price) * 0.994;
    out.push_back(b);
  }
  return out;
}

void BM_SimulateStopTenYears(benchmark::State& st) {
  const qv::Config cfg = qv::default_config();
  const qv::SimBars bars(ten_years());
  for (auto _ : st) {
    auto r = qv::simulate_stop(bars, {"", 50000, 0.3, 0.3}, cfg);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SimulateStopTenYears)->Unit(benchmark::kMicrosecond);

// The figure the window waits for: preparing the bars and sweeping every row (goal: at most 5 ms).
void BM_SweepTenYears(benchmark::State& st) {
  const qv::Config cfg = qv::default_config();
  const auto raw = ten_years();
  for (auto _ : st) {
    const qv::SimBars bars(raw);
    auto rows = qv::sweep_stops(bars, {"", 50000, 0.1, 0.08}, cfg);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SweepTenYears)->Unit(benchmark::kMillisecond);

}  // namespace
