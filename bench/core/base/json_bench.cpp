/*
 * Measures writing a JSON document compactly, indenting its compact text and parsing that text
 * back. The document and its text are each built once, on first use, and shared by the benchmarks,
 * so all of them work on identical input. Throughput is counted from the compact text's length in
 * each case.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/base/json_build.h"

// The monitoring state's shape: one entry per holding keyed by ticker, Korean and ASCII names, prices in
// won (whole) and in dollars (fractions), times, a nested map. The figures are per document of 1,000.
namespace {

// The step of 7 keeps the tickers distinct and six digits long: the last of 1,000 holdings gets
// 106993. Odd entries pair a Korean name with a KRX key, even ones an ASCII name with a NASDAQ
// key.
qv::Json state_document(int holdings) {
  qv::Json doc = qv::Json::object();
  for (int i = 0; i < holdings; ++i) {
    const std::string code = std::to_string(100000 + i * 7);
    qv::Json h = qv::Json::object();
    qv::json_append(h, "name", i % 2 ? "삼성전자 우선주 " + code : "Stock " + code);
    qv::json_append(h, "peak_price", 82500.0 + i);
    qv::json_append(h, "peak_value", (82500.0 + i) * 13.0);
    qv::json_append(h, "peak_init_done", true);
    // Dividing by 7 gives fractions with many digits, about 1234.710657 for holding 1, unlike the
    // whole-valued peak_price.
    qv::json_append(h, "atr", 1234.5678 + i / 7.0);
    qv::json_append(h, "atr_last_date", "2026-12-28");
    qv::json_append(h, "price_fail_count", i % 3);
    qv::json_append(h, "last_price", 81000.0 + i / 3.0);
    qv::json_append(h, "last_price_at", "2026-12-28 09:30:00");
    qv::json_append(h, "last_source", "naver");
    qv::json_append(h, "tp_fired", qv::Json::object({{"20", "2026-12-01 10:00:00"}}));
    qv::json_append(h, "quote_time", 1798000000 + i);
    qv::json_append(doc, (i % 2 ? "KRX:" : "NASDAQ:") + code, std::move(h));
  }
  qv::json_append(doc, "_daily", qv::Json::object({{"last_date", "2026-12-28"}}));
  return doc;
}

const qv::Json& document() {
  static const qv::Json d = state_document(1000);
  return d;
}

const std::string& compact() {
  static const std::string t = qv::json_to_text(document(), -1);
  return t;
}

void BM_JsonWriteCompact(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::json_to_text(document(), -1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compact().size()));
}
BENCHMARK(BM_JsonWriteCompact)->Unit(benchmark::kMicrosecond);

void BM_JsonIndentFromCompact(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::json_indent_text(compact(), 2));
  // Counts input bytes, not the longer indented output, so the rate compares directly with
  // parsing.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compact().size()));
}
BENCHMARK(BM_JsonIndentFromCompact)->Unit(benchmark::kMicrosecond);

void BM_JsonParseLinear(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_json_linear(compact()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compact().size()));
}
BENCHMARK(BM_JsonParseLinear)->Unit(benchmark::kMicrosecond);

}  // namespace
