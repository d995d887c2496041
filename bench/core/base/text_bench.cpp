/*
 * Times filling message templates, turning numbers into text, and trading-day and holiday
 * look-ups. The template benchmarks share one set of values, built on first use. The calendar pair
 * shows the two ends of a cache: one warms it before timing, the other empties it in each pass.
 */
#include <benchmark/benchmark.h>

#include "core/market/calendar.h"
#include "core/base/text.h"

namespace {

const qv::Json& data() {
  static const qv::Json d = {{"name", "삼성전자"},          {"current_price", 82500.0}, {"trail_price", 81000},
                             {"to_trailing", 1.8518518},   {"profit", -3000},          {"profit_pct", 3.125},
                             {"total_value", 123456789.0}, {"risk_level", "LOW"},      {"risk_score", 12}};
  return d;
}

void BM_FillDefaultTemplate(benchmark::State& state) {
  const std::string tmpl =
      "[{name}] TRAIL TRIGGER\nPrice: {current_price}\nTrail: {trail_price}\nToStop: {to_trailing:.2f}%";
  for (auto _ : state) benchmark::DoNotOptimize(qv::fill_template_or(tmpl, data(), "fallback"));
}
BENCHMARK(BM_FillDefaultTemplate);

void BM_FillSafeWithFormats(benchmark::State& state) {
  // Mixes a plain field, signed and grouped formats, an integer (profit) under a float format, and
  // {unknown}, which has no key in data().
  const std::string tmpl = "{name} {profit_pct:+.2f}% {profit:+,.0f}원 total {total_value:,.0f} {unknown}";
  for (auto _ : state) benchmark::DoNotOptimize(qv::fill_template_safe(tmpl, data()));
}
BENCHMARK(BM_FillSafeWithFormats);

void BM_Fm(benchmark::State& state) {
  const qv::Json v = 1234567.5;
  for (auto _ : state) benchmark::DoNotOptimize(qv::fm(v));
}
BENCHMARK(BM_Fm);

void BM_SignedTwoDecimals(benchmark::State& state) {
  double v = -1.786;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::fmt_signed_dec2(v));
    // Moves the value on so that successive passes don't format the same number; it starts
    // negative and crosses zero after about 1,786 passes.
    v += 0.001;
  }
}
BENCHMARK(BM_SignedTwoDecimals);

void BM_ToTextDouble(benchmark::State& state) {
  double v = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::to_text(v));
    v += 1.0;
  }
}
BENCHMARK(BM_ToTextDouble);

void BM_TradingDayCached(benchmark::State& state) {
  using namespace std::chrono;
  const year_month_day d{year(2025), month(10), day(8)};
  // Untimed first call, so that loading the year's holidays doesn't count. The date is a
  // Wednesday, which a weekend test alone can't settle.
  qv::is_trading_day(d);
  for (auto _ : state) benchmark::DoNotOptimize(qv::is_trading_day(d));
}
BENCHMARK(BM_TradingDayCached);

void BM_HolidayYearFirstUse(benchmark::State& state) {
  for (auto _ : state) {
    qv::_clear_holiday_cache();
    benchmark::DoNotOptimize(qv::kr_holidays(2025));
  }
}
BENCHMARK(BM_HolidayYearFirstUse);

}  // namespace
