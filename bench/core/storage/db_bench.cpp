// A portfolio database with one year of history: 50 holdings at 14 cycles a day plus the two
// portfolio series, about 266,000 price_history rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "support/day_history_reference.h"
#include "support/test_support.h"

namespace {

constexpr int kHoldings = 50;
// Cycles are half an hour apart from 09:00, so 14 of them end at 15:30. More than 30 would push
// the hour in day_rows past 23. Each cycle writes 50 + 2 rows, which makes 728 a day and 265,720
// for the 365 days.
constexpr int kCyclesPerDay = 14;
constexpr int kDays = 365;

// Local calendar date the given number of days ago. Subtracting on sys_days lets the calendar
// carry over month and year ends: one day before 2025-03-01 is 2025-02-28.
std::string date_minus(int days) {
  using namespace std::chrono;
  auto lt = qv::local_now();
  sys_days d =
      sys_days{year{lt.year} / month{unsigned(lt.month)} / day{unsigned(lt.day)}} - std::chrono::days{days};
  year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return buf;
}

// Six-digit code for holding i. The step of 37 keeps the codes distinct but not consecutive: 7
// gives 100259, and the last holding, 49, gives 101813.
std::string code_of(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06d", 100000 + i * 37);
  return buf;
}

// All rows of one day in time order: for each cycle, one row per holding and then one for each of
// the two portfolio series. The day is passed as text and forms the start of every timestamp.
std::vector<qv::PriceRow> day_rows(const std::string& day) {
  std::vector<qv::PriceRow> rows;
  for (int c = 0; c < kCyclesPerDay; ++c) {
    char ts[32];
    // Two cycles share an hour, the odd one at half past: c = 3 gives 10:30.
    std::snprintf(ts, sizeof ts, "%s %02d:%02d:00", day.c_str(), 9 + c / 2, (c % 2) * 30);
    for (int h = 0; h < kHoldings; ++h) rows.push_back({ts, code_of(h), 10000.0 + h + c, "yahoo"});
    // Both series grow with the cycle, so the last value of a day (50000013 and 3.25) differs from
    // the earlier ones. That lets check_same_history tell a day's last row from any other.
    rows.push_back({ts, qv::SERIES_PORTFOLIO, 5.0e7 + c, qv::SOURCE_PORTFOLIO});
    rows.push_back({ts, qv::SERIES_PROFIT_PCT, 3.12 + c * 0.01, qv::SOURCE_PORTFOLIO});
  }
  return rows;
}

// The database, positions and state that the benchmarks share, in a temporary directory. Members
// are destroyed in reverse order, so the environment overrides go before the directory they refer
// to.
struct World {
  qv::test::TempDir dir;
  std::unique_ptr<qv::test::ScopedEnv> base;
  std::unique_ptr<qv::test::ScopedEnv> portfolio;
  int rows = 0;

  World() {
    base = std::make_unique<qv::test::ScopedEnv>("QV_BASE", dir.str());
    portfolio = std::make_unique<qv::test::ScopedEnv>("QV_PORTFOLIO", std::nullopt);
    // The paths must be reloaded after the overrides are set and before the first DB is opened,
    // because DB takes no path here and has to find the temporary directory by itself.
    qv::reload_paths();
    qv::DB db;
    // Inserts from the oldest day, 364 days back, up to today, one bulk insert per day, and adds
    // up the counts the inserts return.
    for (int d = kDays - 1; d >= 0; --d) rows += db.bulk_insert_price_history(day_rows(date_minus(d)));
    std::vector<qv::Position> list;
    qv::MonitorState st;
    for (int h = 0; h < kHoldings; ++h) {
      qv::Position p;
      p.code = code_of(h);
      p.name = "종목 " + std::to_string(h);
      p.market = h % 5 == 0 ? "KQ" : "KS";
      p.qty = 10 + h;
      p.buy_price = 10000 + h;
      p.buy_date = date_minus(300);
      list.push_back(p);
      auto& hs = st.take_holding(p.ticker(), p.code);
      hs.set(qv::keys::peak_price, 12000.0 + h);
      hs.set(qv::keys::peak_init_done, true);
      hs.set(qv::keys::last_status, "SAFE");
      hs.set(qv::keys::last_price_at, date_minus(0) + " 15:30:00");
      hs.set_tp_fired("20", date_minus(10) + " 10:00:00");
    }
    st.set(qv::keys::_daily::last_date, date_minus(0));
    // The saved positions and state are what BM_LoadPositionsAndState reads back.
    qv::save_positions(list);
    qv::save_state(st);
  }
};

// Built on the first call and shared from then on. Each benchmark calls this before opening its
// own DB, since the constructor is what points the paths at the temporary directory. Rows that a
// benchmark adds and leaves behind would be seen by the ones after it.
World& world() {
  static World w;
  return w;
}

// The first day list_portfolio_history(…, 365) keeps: the UTC date 365 days ago.
std::string utc_date_minus(int days) {
  using namespace std::chrono;
  // Flooring the current instant to whole days gives a UTC date, whereas date_minus starts from
  // the local one. Near midnight the two can be a day apart.
  year_month_day ymd{floor<std::chrono::days>(qv::now()) - std::chrono::days{days}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return buf;
}

// The daily table must give what the rows give; a benchmark of a wrong answer is worth nothing.
void check_same_history(qv::DB& db) {
  // 400 is more than the 365 days stored, so the day argument, not this number, bounds the result.
  const auto got = db.list_portfolio_history(400, 365);
  const auto want = qv::test::day_history_from_rows(db, qv::SERIES_PORTFOLIO, 400, utc_date_minus(365));
  const auto pct = db.list_profit_pct_history();
  const auto pct_want = qv::test::day_history_from_rows(db, qv::SERIES_PROFIT_PCT, 365);
  // The size test keeps two equally empty or short answers from passing as a match. It asks for
  // 364 rather than 365 days, which leaves room for one day at the edge of the window.
  if (got != want || pct != pct_want || got.size() < 364) {
    std::fprintf(stderr, "history differs from the rows' day-last values (%zu vs %zu days)\n", got.size(),
                 want.size());
    // Ends the whole program, so no figures are reported for a wrong history.
    std::abort();
  }
}

void BM_ListPortfolioHistory(benchmark::State& state) {
  world();
  qv::DB db;
  // Runs once ahead of the loop and so is not part of the measured time.
  check_same_history(db);
  for (auto _ : state) benchmark::DoNotOptimize(db.list_portfolio_history(400, 365));
  state.counters["rows"] = world().rows;
}
BENCHMARK(BM_ListPortfolioHistory)->Unit(benchmark::kMillisecond);

// The same answer read from every row of the year, as the history was read before the daily table.
void BM_HistoryFromEveryRow(benchmark::State& state) {
  world();
  qv::DB db;
  const std::string since = utc_date_minus(365);
  for (auto _ : state)
    benchmark::DoNotOptimize(qv::test::day_history_from_rows(db, qv::SERIES_PORTFOLIO, 400, since));
}
BENCHMARK(BM_HistoryFromEveryRow)->Unit(benchmark::kMillisecond);

void BM_ListProfitPctHistory(benchmark::State& state) {
  world();
  qv::DB db;
  for (auto _ : state) benchmark::DoNotOptimize(db.list_profit_pct_history());
}
BENCHMARK(BM_ListProfitPctHistory)->Unit(benchmark::kMillisecond);

void BM_ExistingDays(benchmark::State& state) {
  world();
  qv::DB db;
  for (auto _ : state) benchmark::DoNotOptimize(db.get_price_history_existing_days());
}
BENCHMARK(BM_ExistingDays)->Unit(benchmark::kMillisecond);

void BM_ExistingDaysOfAHolding(benchmark::State& state) {
  world();
  qv::DB db;
  for (auto _ : state) benchmark::DoNotOptimize(db.get_price_history_existing_days(code_of(7)));
}
BENCHMARK(BM_ExistingDaysOfAHolding)->Unit(benchmark::kMillisecond);

// The daily clean-up as it runs: one expired day (730 rows) to delete.
void BM_CleanupOldPriceHistory(benchmark::State& state) {
  world();
  qv::DB db;
  // This day lies 366 days back, while the oldest day in World is 364 days back, so the shared
  // year stays inside the 365-day window and the other benchmarks keep their data.
  auto expired = day_rows(date_minus(kDays + 1));
  for (auto _ : state) {
    state.PauseTiming();
    // The rows go in again before every timed call, with the clock stopped. Otherwise only the
    // first iteration would have something to delete.
    db.bulk_insert_price_history(expired);
    state.ResumeTiming();
    benchmark::DoNotOptimize(db.cleanup_old_price_history(365));
  }
}
BENCHMARK(BM_CleanupOldPriceHistory)->Unit(benchmark::kMillisecond);

void BM_CleanupWithNothingToDelete(benchmark::State& state) {
  world();
  qv::DB db;
  for (auto _ : state) benchmark::DoNotOptimize(db.cleanup_old_price_history(365));
}
BENCHMARK(BM_CleanupWithNothingToDelete)->Unit(benchmark::kMillisecond);

// Each opens its own connection, as the worker does at the start of every cycle.
void BM_LoadPositionsAndState(benchmark::State& state) {
  world();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::load_positions());
    benchmark::DoNotOptimize(qv::load_state());
  }
}
BENCHMARK(BM_LoadPositionsAndState)->Unit(benchmark::kMillisecond);

void BM_OpenDatabase(benchmark::State& state) {
  world();
  for (auto _ : state) {
    qv::DB db;
    // Taking the address keeps the otherwise unused connection from being optimized away. Opening
    // and closing both fall inside the timed iteration.
    benchmark::DoNotOptimize(&db);
  }
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
