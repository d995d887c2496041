#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "core/market/market_data.h"
#include "core/market/price.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"

namespace {

using namespace std::chrono_literals;
using qv::test::NaverFake;
using qv::test::YahooFake;

// CPU time of the calling thread for one successful look-up; the fake answers on its own threads,
// so its work is not counted. Stage 1 (the market-data client) answers.
void BM_LookupClientStage(benchmark::State& state) {
  YahooFake fake;
  YahooFake::Env env(fake);
  qv::restore_market_data();
  fake.set_bars("005930.KS", qv::test::daily_bars({76000, 76600, 77000, 76800, 77200}));
  for (auto _ : state) {
    auto r = qv::_get_price_detail("005930.KS");
    if (!r.ok()) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LookupClientStage)->Unit(benchmark::kMicrosecond);

// The same through the REST stage (client not available).
void BM_LookupRestStage(benchmark::State& state) {
  YahooFake fake;
  YahooFake::Env env(fake);
  qv::set_market_data(nullptr);
  fake.set_bars("005930.KS", qv::test::daily_bars({76000, 76600, 77000, 76800, 77200}));
  for (auto _ : state) {
    auto r = qv::_get_price_detail("005930.KS");
    if (!r.ok()) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r);
  }
  qv::restore_market_data();
}
BENCHMARK(BM_LookupRestStage)->Unit(benchmark::kMicrosecond);

// Both Yahoo stages answer 404 at once; the Naver sise page (EUC-KR) gives the price.
void BM_LookupNaverStage(benchmark::State& state) {
  YahooFake fake;
  NaverFake naver;
  YahooFake::Env env(fake);
  NaverFake::Env naver_env(naver);
  qv::set_market_data(nullptr);
  naver.set_sise_price("035720", "71,500");
  for (auto _ : state) {
    auto r = qv::_get_price_detail("035720.KQ");
    if (!r.ok()) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r);
  }
  qv::restore_market_data();
}
BENCHMARK(BM_LookupNaverStage)->Unit(benchmark::kMicrosecond);

// Ten look-ups in parallel against a service that answers after 200 ms: wall time.
void BM_TenParallelSlowLookups(benchmark::State& state) {
  YahooFake fake;
  YahooFake::Env env(fake);
  qv::restore_market_data();
  fake.set_delay(200ms);
  for (int i = 0; i < 10; ++i) fake.set_bars("00000" + std::to_string(i) + ".KS", qv::test::daily_bars({100, 101}));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 10; ++i) {
      threads.emplace_back([i, &good] {
        if (qv::_get_price_detail("00000" + std::to_string(i) + ".KS").ok()) ++good;
      });
    }
    for (auto& t : threads) t.join();
    if (good.load() != 10) state.SkipWithError("a look-up failed");
  }
}
BENCHMARK(BM_TenParallelSlowLookups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The price patterns on a crowded page of `range(0)` bytes without a price (both page kinds, both pattern
// sets), the worst case of a page the service might send.
void BM_NaverPatternsCrowdedPage(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const std::string sise = NaverFake::crowded_sise_page(bytes), main = NaverFake::crowded_main_page(bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::price::_naver_sise_price(sise));
    benchmark::DoNotOptimize(qv::price::_naver_main_price(sise));
    benchmark::DoNotOptimize(qv::price::_naver_sise_price(main));
    benchmark::DoNotOptimize(qv::price::_naver_main_price(main));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4 *
                          static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_NaverPatternsCrowdedPage)->Arg(10 << 10)->Arg(104 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
