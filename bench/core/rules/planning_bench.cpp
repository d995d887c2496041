// Cost of the planning tools' figures: the rebalance plan of a portfolio and the trade journal's
// list cells and statistics over a long journal (the statistics read every entry of the code).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/rules/engine.h"
#include "core/rules/journal_stats.h"
#include "core/rules/rebalance.h"

namespace {

// Prices and quantities both vary, so the weights differ: holding 8 is worth 50,080 × 11 =
// 550,880.
std::vector<qv::PositionStatus> details(int n) {
  std::vector<qv::PositionStatus> out;
  for (int i = 0; i < n; ++i) {
    qv::PositionStatus s;
    s.code = std::to_string(100000 + i);
    s.ticker = s.code + ".KS";
    s.name = "종목" + std::to_string(i);
    s.current_price = 50000 + 10 * i;
    s.current_value = s.current_price * (10 + i % 7);
    out.push_back(s);
  }
  return out;
}

std::vector<qv::JournalEntry> journal(int n) {
  static const char* const actions[] = {"매수", "매도", "관찰", "기타"};
  std::vector<qv::JournalEntry> out;
  for (int i = 0; i < n; ++i) {
    qv::JournalEntry e;
    e.id = i;
    // Months below 10 need the zero: i = 8 gives 2022-09, i = 9 gives 2023-10. Year and month both
    // repeat within twelve entries, so a long journal has just twelve distinct times, and they are
    // not in date order.
    e.ts = "20" + std::to_string(20 + i % 6) + "-" + (i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) +
           "-15 10:00";
    e.action = actions[i % 4];
    e.price = 60000 + i % 1000;
    e.qty = 1 + i % 30;
    // Every third entry is a loss and multiples of 50 are zero: i = 3 gives -3,000, i = 4 gives
    // 4,000, i = 50 gives 0. The action plays no part, so purchases carry a profit too.
    e.profit = (i % 3 == 0 ? -1 : 1) * (i % 50) * 1000.0;
    e.memo = "분할 매수 후 관찰 중, 외국인 순매수 전환 " + std::to_string(i);
    out.push_back(e);
  }
  return out;
}

void BM_RebalancePlan(benchmark::State& state) {
  const auto d = details(static_cast<int>(state.range(0)));
  qv::RebalanceTargets targets;
  double total = 0;
  for (const auto& s : d) {
    total += s.current_value;
    // Equal targets that add up to one, 0.1 each for ten holdings. The total is summed from the
    // same holdings, so the current weights add up to one as well.
    targets[s.ticker] = 1.0 / static_cast<double>(d.size());
  }
  for (auto _ : state) {
    // One pass covers the whole plan: the rows feed both the cells and the weight bars, while the
    // pie is worked out from the holdings themselves.
    auto rows = qv::rebalance_rows(d, total, targets, 0.05);
    for (const auto& r : rows) benchmark::DoNotOptimize(qv::rebalance_cells(r));
    benchmark::DoNotOptimize(qv::weight_bars(rows, 800, 300, 0.05));
    benchmark::DoNotOptimize(qv::pie_slices(d));
  }
}
BENCHMARK(BM_RebalancePlan)->Arg(10)->Arg(100);

void BM_JournalCells(benchmark::State& state) {
  const auto entries = journal(200);  // what the list loads
  // One pass formats all 200 entries, so divide the reported time by 200 for a single row.
  for (auto _ : state)
    for (const auto& e : entries) benchmark::DoNotOptimize(qv::journal_cells(e));
}
BENCHMARK(BM_JournalCells);

void BM_JournalStats(benchmark::State& state) {
  const auto entries = journal(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The statistics are computed once per pass and shared by the cards and the action bars.
    const auto s = qv::journal_stats(entries);
    benchmark::DoNotOptimize(qv::journal_cards(s));
    benchmark::DoNotOptimize(qv::journal_action_bars(s));
  }
}
BENCHMARK(BM_JournalStats)->Arg(200)->Arg(10000);

}  // namespace
