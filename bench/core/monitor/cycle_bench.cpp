// The monitoring cycle's own cost (instant price answers, real storage) and the parallel fetch phase against
// slow answers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "core/base/clock.h"
#include "core/base/i18n.h"
#include "core/base/platform.h"
#include "core/market/host_health.h"
#include "core/market/market_data.h"
#include "core/market/price.h"
#include "core/monitor/cycle.h"
#include "core/monitor/cycle_phases.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "fakes/chat_fake.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"
#include "support/test_support.h"

namespace {

using namespace qv;

PriceResult instant_price(double p) {
  PriceResult r;
  r.detail = PriceDetail{p, "yahoo", 1, p * 1.01, p * 1.02, std::nullopt, {}};
  return r;
}

// A cycle over n holdings during market hours: statuses, risk, database rows, the alert pass and the state
// save all run; prices come back at once and no channel is configured.
void BM_CycleOverhead(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  platform::reuse_freed_memory();  // as the programs run their cycles
  test::TempDir dir;
  test::ScopedEnv base("QV_BASE", dir.str());
  test::ScopedEnv portfolio("QV_PORTFOLIO", std::nullopt);
  reload_paths();
  set_market_data(nullptr);
  Json cfg = default_config();
  save_config(cfg);
  std::vector<Position> list;
  MonitorState state;
  for (int i = 0; i < n; ++i) {
    Position p;
    p.code = std::to_string(100000 + i);
    p.name = "Stock " + p.code;
    p.market = i % 2 ? "KQ" : "KS";
    p.qty = 10;
    p.buy_price = 10000;
    list.push_back(p);
    state.holding(p.ticker()).set(keys::peak_init_done, true);
  }
  save_positions(list);
  save_state(state);

  LocalTime start;
  parse_timestamp("2024-01-15 10:00:00", start);
  ScopedFakeTime clock(start);
  CycleCallbacks cb;
  cycle::Deps deps;
  deps.get_price_detail = [](const std::string&) { return instant_price(10500); };
  deps.calc_atr = [](const std::string&, int) { return 0.0; };
  deps.send = [](const Config&, const std::string&, const std::string&, const Json&) { return 0; };
  for (auto _ : st) benchmark::DoNotOptimize(run_cycle(cb, deps));
  st.counters["per_holding"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  restore_market_data();
  set_language("ko");
}
BENCHMARK(BM_CycleOverhead)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same over a fixed number of cycles, for counting instructions under callgrind
// (scripts/cycle_instructions).
BENCHMARK(BM_CycleOverhead)
    ->Name("BM_CycleOverheadCounted")
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// The fetch phase alone: every answer takes 300 ms; ten run at once.
void BM_FetchPhase(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  std::vector<cycle::FetchTask> tasks;
  for (int i = 0; i < n; ++i) {
    Position p;
    p.code = std::to_string(100000 + i);
    p.market = "KS";
    tasks.push_back({p, p.ticker(), false, 14});
  }
  cycle::Deps deps;
  deps.get_price_detail = [](const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return instant_price(1000);
  };
  deps.calc_atr = [](const std::string&, int) { return 0.0; };
  for (auto _ : st) {
    int applied = 0;
    cycle::_fetch_all(tasks, deps, [&](cycle::FetchResult&) { ++applied; });
    benchmark::DoNotOptimize(applied);
  }
}
BENCHMARK(BM_FetchPhase)->Arg(10)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Ten look-ups through the real price look-up against a Yahoo whose every answer takes 200 ms: the phase's
// wall time over that of one such look-up run alone ("ratio"; 1.0 when all of them run at once).
void BM_FetchPhaseSlowestLookUpRatio(benchmark::State& st) {
  test::YahooFake yahoo;
  test::YahooFake::Env yahoo_env(yahoo);
  restore_market_data();
  yahoo.set_delay(std::chrono::milliseconds(200));
  std::vector<cycle::FetchTask> tasks;
  for (int i = 0; i < 10; ++i) {
    Position p;
    p.code = std::to_string(100000 + i);
    p.market = "KS";
    tasks.push_back({p, p.ticker(), false, 14});
    yahoo.set_bars(p.ticker(), test::daily_bars({1000, 1010, 1020}));
  }
  using Clock = std::chrono::steady_clock;
  cycle::Deps deps;
  deps.get_price_detail = [](const std::string& ticker) { return _get_price_detail(ticker); };
  deps.calc_atr = [](const std::string&, int) { return 0.0; };
  double ratios = 0;
  for (auto _ : st) {
    Clock::duration alone{};
    {
      HostHealth fresh;
      ScopedHostHealth scope(&fresh);
      const auto t0 = Clock::now();
      if (!_get_price_detail(tasks.back().ticker).ok()) st.SkipWithError("the look-up failed");
      alone = Clock::now() - t0;
    }
    deps.hosts = std::make_shared<HostHealth>();  // each run is a fresh cycle
    int priced = 0;
    const auto t0 = Clock::now();
    cycle::_fetch_all(tasks, deps, [&](cycle::FetchResult& r) { priced += r.success; });
    const auto wall = Clock::now() - t0;
    if (priced != 10) st.SkipWithError("a look-up failed");
    ratios += std::chrono::duration<double>(wall).count() / std::chrono::duration<double>(alone).count();
  }
  st.counters["ratio"] = benchmark::Counter(ratios, benchmark::Counter::kAvgIterations);
  restore_market_data();
}
BENCHMARK(BM_FetchPhaseSlowestLookUpRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The wall clock moved to a chosen start; waits are real, so back-off counts as it would in a real cycle.
class ShiftedClock : public TimeSource {
 public:
  explicit ShiftedClock(SysTime start) : offset_(start - std::chrono::system_clock::now()) {}
  SysTime now() override { return std::chrono::system_clock::now() + offset_; }
  bool wait_for(std::chrono::milliseconds d, StopSignal* stop) override { return real_.wait_for(d, stop); }

 private:
  std::chrono::system_clock::duration offset_;
  RealTimeSource real_;
};

// A whole cycle over n Korean holdings during market hours while both Yahoo hosts accept connections and
// never answer (real time-outs and back-off); Naver has every price, and every holding's stop alert goes to
// a chat channel. Wall time of one cycle.
void BM_CycleWithStalledYahoo(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  test::TempDir dir;
  test::ScopedEnv base("QV_BASE", dir.str());
  test::ScopedEnv portfolio("QV_PORTFOLIO", std::nullopt);
  reload_paths();
  test::YahooFake yahoo;
  test::NaverFake naver;
  test::ChatFake chat;
  test::YahooFake::Env yahoo_env(yahoo);
  test::NaverFake::Env naver_env(naver);
  yahoo.set_stalled(test::YahooFake::Host::any, true);
  restore_market_data();
  Json cfg = default_config();
  cfg["hourly_summary_enabled"] = false;
  cfg["webhooks"] = Json::array({Json{{"type", "custom"}, {"name", "bench"}, {"url", chat.url("/hook")}}});
  save_config(cfg);
  LocalTime start;
  parse_timestamp("2024-01-15 10:00:00", start);
  set_time_source(std::make_shared<ShiftedClock>(from_local(start)));
  for (auto _ : st) {
    st.PauseTiming();
    std::vector<Position> list;
    MonitorState state;
    for (int i = 0; i < n; ++i) {
      Position p;
      p.code = std::to_string(100000 + i);
      p.name = "Stock " + p.code;
      p.market = "KS";
      p.qty = 10;
      p.buy_price = 10000;
      list.push_back(p);
      state.holding(p.ticker()).set(keys::peak_price, 12000.0);
      state.holding(p.ticker()).set(keys::peak_init_done, true);
      naver.set_sise_price(p.code, "9,000");
    }
    save_positions(list);
    save_state(state);
    chat.clear();
    st.ResumeTiming();
    CycleCallbacks cb;
    benchmark::DoNotOptimize(run_cycle(cb));
    st.PauseTiming();
    // At least the stop alert of every holding.
    if (chat.count() < static_cast<size_t>(n)) st.SkipWithError("an alert was not delivered");
    st.ResumeTiming();
  }
  set_time_source(nullptr);
  st.counters["chart_requests"] = yahoo.count("/v8/finance/chart/");
}
BENCHMARK(BM_CycleWithStalledYahoo)->Arg(50)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
