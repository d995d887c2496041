// Search as the stock editor runs it on every key release: the built-in list plus a refreshed
// listing of about 2,700 stocks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/csv.h"
#include "core/market/stock_master.h"
#include "core/storage/paths.h"
#include "fakes/krx_fake.h"
#include "support/test_support.h"

namespace {

struct Listing {
  qv::test::TempDir dir;
  qv::test::ScopedEnv base{"QV_BASE", dir.str()};
  qv::test::ScopedEnv portfolio{"QV_PORTFOLIO", std::nullopt};

  Listing() {
    qv::reload_paths();
    const std::vector<std::string> parts = {
        "삼성", "현대", "에스", "케이",   "코리아",     "바이오", "테크",   "전자", "화학",
        "제약", "금융", "엔터", "시스템", "솔루션",     "에너지", "홀딩스", "씨앤", "LG",
        "SK",   "CJ",   "&",    "이노",   "머티리얼즈", "글로벌", "중공업"};
    std::mt19937 rng(20240115);
    std::vector<qv::CsvRow> rows;
    for (int i = 0; i < 2700; ++i) {
      std::string name;
      int n = 2 + static_cast<int>(rng() % 3);
      for (int k = 0; k < n; ++k) name += parts[rng() % parts.size()];
      char code[8];
      std::snprintf(code, sizeof code, "%06d", 100000 + static_cast<int>(rng() % 800000));
      rows.push_back({code, name, i < 950 ? "KS" : "KQ"});
    }
    rows.push_back({"005930", "삼성전자", "KS"});
    rows.push_back({"000660", "SK하이닉스", "KS"});
    qv::write_csv_file(qv::stock_master_path(), rows);
    qv::invalidate_cache();
    qv::get_master();
  }
};

Listing& listing() {
  static Listing l;
  return l;
}

void BM_SearchKeyPress(benchmark::State& state, std::string query, std::string market, int limit,
                       qv::HeldCodes held = {}) {
  listing();
  for (auto _ : state) {
    auto hits = qv::search(query, market, limit, held);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["master"] = static_cast<double>(qv::get_master()->size());
}

BENCHMARK_CAPTURE(BM_SearchKeyPress, hangul_1, std::string("삼"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, hangul_2, std::string("삼성"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, hangul_4, std::string("삼성전자"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, latin_1, std::string("k"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, alias, std::string("kakao games"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, code_digits, std::string("0"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, ampersand, std::string("&"), std::string(), 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, etf_filter, std::string("KODEX 2"), std::string("ET"), 5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, no_match, std::string("zzzz"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, code_4, std::string("5930"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, initials_1, std::string("ㅅ"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, initials_4, std::string("ㅅㅅㅈㅈ"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, initials_mixed, std::string("삼성ㅈ"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchKeyPress, initials_latin, std::string("skㅎ"), std::string(), 12)
    ->Unit(benchmark::kMicrosecond);
// A portfolio of twenty holdings, all of which begin with 삼성 in the bench's listing or the built-in list.
BENCHMARK_CAPTURE(BM_SearchKeyPress, hangul_2_held, std::string("삼성"), std::string(), 12,
                  qv::HeldCodes{"005930", "006400", "028260", "032830", "009150", "016360", "000810",
                                "207940", "010140", "018260", "028050", "029780", "000660", "035420",
                                "035720", "051910", "005380", "000270", "069500", "102970"})
    ->Unit(benchmark::kMicrosecond);

// Building the master after the cache was dropped (once an hour, or after a refresh).
void BM_BuildMaster(benchmark::State& state) {
  listing();
  for (auto _ : state) {
    qv::invalidate_cache();
    benchmark::DoNotOptimize(qv::get_master());
  }
}
BENCHMARK(BM_BuildMaster)->Unit(benchmark::kMillisecond);

// The key press after the master turned an hour old: the timer reads the file again in the background
// while the key press answers from the old list (the rebuild is waited for outside the timing).
// `fresh` runs the same loop on a list that never expires: the difference is the cost of expiry.
void BM_SearchWhenExpired(benchmark::State& state, bool expire) {
  listing();
  qv::ScopedFakeTime time({2024, 1, 15, 9, 0, 0});
  qv::invalidate_cache();
  qv::get_master();
  for (auto _ : state) {
    state.PauseTiming();
    time.clock().advance(std::chrono::hours(expire ? 2 : 0));
    qv::_sm::_check_expiry_now();  // the timer's turn; a fake clock does not wake it
    state.ResumeTiming();
    auto hits = qv::search("삼성", "", 12);
    benchmark::DoNotOptimize(hits);
    state.PauseTiming();
    qv::_sm::_wait_rebuild(std::chrono::seconds(30));
    benchmark::DoNotOptimize(qv::search("삼성", "", 12));  // the first look at a new list
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_SearchWhenExpired, expired, true)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchWhenExpired, fresh, false)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The first key press on a list that was just built and swapped in: its entries are not in the
// processor's caches yet.
void BM_SearchFirstOnNewList(benchmark::State& state) {
  listing();
  qv::ScopedFakeTime time({2024, 1, 15, 9, 0, 0});
  qv::invalidate_cache();
  qv::get_master();
  for (auto _ : state) {
    state.PauseTiming();
    time.clock().advance(std::chrono::hours(2));
    qv::_sm::_check_expiry_now();
    qv::_sm::_wait_rebuild(std::chrono::seconds(30));
    state.ResumeTiming();
    auto hits = qv::search("삼성", "", 12);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchFirstOnNewList)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Reading one exchange download (about 1,700 KOSDAQ companies), and a broken page of unclosed
// cells with markup, which must stay linear.
void BM_ExtractListing(benchmark::State& state) {
  const std::string html =
      qv::test::krx_listing_html(qv::test::krx_companies(1700, 100000, "코스닥기업", "코스닥"));
  for (auto _ : state) {
    std::map<std::string, qv::MasterEntry> out;
    qv::_sm::_extract_listing(html, "KQ", out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_ExtractListing)->Unit(benchmark::kMillisecond);

void BM_ExtractBrokenPage(benchmark::State& state) {
  std::string html;
  for (int i = 0; i < 20000; ++i) html += "<td><b>회사" + std::to_string(i);
  for (auto _ : state) {
    std::map<std::string, qv::MasterEntry> out;
    qv::_sm::_extract_listing(html, "KQ", out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ExtractBrokenPage)->Unit(benchmark::kMillisecond);

}  // namespace
