/*
 * Times formatting one local time, read once before the loop so the clock isn't measured.
 */
#include <benchmark/benchmark.h>

#include "core/base/clock.h"

static void BM_FormatTimestamp(benchmark::State& state) {
  auto lt = qv::local_now();
  for (auto _ : state) benchmark::DoNotOptimize(qv::format_timestamp(lt));
}
BENCHMARK(BM_FormatTimestamp);
