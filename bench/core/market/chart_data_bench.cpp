#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/market/chart_data.h"
#include "core/market/compare.h"

namespace {

std::string day(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "20%02d-%02d-%02d", 20 + i / 336, 1 + (i / 28) % 12, 1 + i % 28);
  return buf;
}

// Two years of monthly bars is the largest tab; a year of hourly bars is far beyond any tab.
qv::History history(int n) {
  qv::History h;
  for (int i = 0; i < n; ++i) {
    qv::Bar b;
    b.time = 1700000000 + i * 3600;
    b.date = day(i);
    const double c = 10000 + (i % 37) * 13.0;
    b.open = c;
    b.close = c;
    b.high = c * 1.01;
    b.low = c * 0.99;
    b.adj_close = c;
    h.bars.push_back(b);
  }
  return h;
}

void BM_MiniSeriesAndLayout(benchmark::State& state) {
  const qv::History h = history(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const qv::ChartSeries s = qv::chart_series(h, true);
    benchmark::DoNotOptimize(qv::mini_layout(s, {10500, 9800, 10520}, 1200, 300));
  }
}
BENCHMARK(BM_MiniSeriesAndLayout)->Arg(62)->Arg(2000);

// Six instruments of a year each, one of them on shifted dates (other holidays): the layout is
// computed on every resize and redraw of the compare page.
void BM_CompareLayoutSixYearSeries(benchmark::State& state) {
  qv::CompareModel m;
  m.set_period("1y");
  qv::CompareResults res;
  for (int k = 0; k < 6; ++k) {
    const std::string t = "T" + std::to_string(k);
    m.add(t, t);
    qv::CloseSeries s;
    for (int i = 0; i < 250; ++i) {
      if (k == 5 && i % 9 == 0) continue;
      s.dates.push_back(day(i + (k == 5 ? 1 : 0)));
      s.closes.push_back(100 + k + (i % 17) * 0.5);
    }
    res[t] = s;
  }
  qv::CompareModel::Request r;
  m.request(&r);
  m.finish(r.range, res);
  for (auto _ : state) benchmark::DoNotOptimize(qv::compare_layout(m, 1200, 500));
}
BENCHMARK(BM_CompareLayoutSixYearSeries)->Unit(benchmark::kMicrosecond);

void BM_ReturnCorrelation(benchmark::State& state) {
  qv::CloseSeries a, b;
  for (int i = 0; i < 250; ++i) {
    a.dates.push_back(day(i));
    a.closes.push_back(100 + (i % 13));
    if (i % 11 == 0) continue;
    b.dates.push_back(day(i));
    b.closes.push_back(50 + (i % 7));
  }
  for (auto _ : state) benchmark::DoNotOptimize(qv::return_correlation(a, b));
}
BENCHMARK(BM_ReturnCorrelation);

}  // namespace
