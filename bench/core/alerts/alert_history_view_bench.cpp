// Cost of what the alert history page recomputes on every live entry: the filter and search over
// every entry, the statistics, and the CSV export, for a page holding a long-running session's entries.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/alerts/alert_history_view.h"

namespace {

std::vector<qv::AlertEvent> history(int n) {
  static const char* types[] = {"매도알림", "손절알림", "트레일근접경고",
                                "급락경고", "일일요약", "1시간요약"};
  std::vector<qv::AlertEvent> out;
  for (int i = 0; i < n; ++i) {
    qv::AlertEvent e;
    e.ts = "2024-01-" + std::to_string(10 + i % 20) + " 10:00:00";
    e.type = types[i % 6];
    e.code = std::to_string(100000 + i % 40);
    e.name = "종목" + std::to_string(i % 40);
    e.message = "🚨 매도 알림 (Trailing Stop TRIGGER)\n종목: " + e.name + " (" + e.code +
                ")\n현재가: 82,500 | 피크가: 90,000 | Trail선: 81,000\n피크 대비 하락: 8.33%";
    out.push_back(e);
  }
  return out;
}

void BM_FilterAndSearch(benchmark::State& st) {
  const auto all = history(static_cast<int>(st.range(0)));
  const std::string search = qv::normalize_search("종목7");
  for (auto _ : st) benchmark::DoNotOptimize(qv::filter_alerts(all, "매도알림", search));
}
BENCHMARK(BM_FilterAndSearch)->Arg(500)->Arg(5000);

void BM_Statistics(benchmark::State& st) {
  const auto all = history(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(qv::history_stats(all, "2024-01-15"));
}
BENCHMARK(BM_Statistics)->Arg(500)->Arg(5000);

void BM_Csv(benchmark::State& st) {
  const auto all = history(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(qv::history_csv(all));
}
BENCHMARK(BM_Csv)->Arg(500)->Arg(5000);

}  // namespace
