/*
 * Times parsing a Naver page, once as the small fixture and once padded to a realistic size, and
 * reading a cached entry. Pages are encoded to EUC-KR before the loop, so only parsing is timed
 * and throughput counts encoded bytes.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "core/market/fundamentals.h"
#include "core/net/http.h"
#include "support/test_support.h"

namespace {

std::string table_page() { return qv::test::read_file(qv::test::fixture("naver/main_table.html")); }

// A page of the real page's size (≈300 KB): the figures among a lot of unrelated markup.
std::string full_size_page() {
  std::string filler;
  while (filler.size() < 300 * 1024)
    filler += "<tr><td class=\"title\"><a href=\"/item/main.naver?code=000660\">SK하이닉스</a></td>"
              "<td class=\"num\">178,500</td><td class=\"num\"><span class=\"tah p11 red01\">+2.30%</span></td></tr>\n";
  std::string page = table_page();
  // The filler goes in front of the tab marker, leaving the fixture's own markup unchanged. The
  // marker must stay in the fixture: without it find returns npos and insert throws
  // std::out_of_range.
  page.insert(page.find("<div id=\"tab_con1\">"), filler);
  return page;
}

void BM_NaverParseTablePage(benchmark::State& state) {
  const std::string body = qv::encode_euc_kr(table_page());
  for (auto _ : state) benchmark::DoNotOptimize(qv::_naver_parse_page(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NaverParseTablePage);

void BM_NaverParseFullSizePage(benchmark::State& state) {
  const std::string body = qv::encode_euc_kr(full_size_page());
  for (auto _ : state) benchmark::DoNotOptimize(qv::_naver_parse_page(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NaverParseFullSizePage)->Unit(benchmark::kMillisecond);

void BM_FundCacheHit(benchmark::State& state) {
  qv::Fundamentals f;
  f.name = "Apple";
  f.per = 30.5;
  // Stored before the loop, so the look-ups ask for a ticker already put in.
  qv::_FUND_CACHE.put("AAPL", f);
  for (auto _ : state) benchmark::DoNotOptimize(qv::_FUND_CACHE.get("AAPL"));
}
BENCHMARK(BM_FundCacheHit);

}  // namespace
