// Cost of one dashboard refresh with 50 active holdings in all three sections, fundamentals known
// (offscreen): the page as a monitoring cycle leaves it, laid out and with removed cards deleted.
// A second benchmark runs 1,000 refreshes and reports the widget count and resident memory before
// and after.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QWidget>
#include <memory>
#include <vector>

#include "core/base/platform.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "support/test_support.h"
#include "ui/kit/theme.h"
#include "ui/pages/dashboard/dashboard_page.h"

namespace {

using namespace qv;

std::vector<PositionStatus> holdings(int n, int tick) {
  static const char* statuses[] = {"TRIGGER", "NEAR", "SAFE", "SAFE"};
  std::vector<PositionStatus> out;
  for (int i = 0; i < n; ++i) {
    PositionStatus d;
    d.code = std::to_string(100000 + i);
    d.name = "종목" + std::to_string(i);
    d.market = i % 3 == 0 ? "KQ" : "KS";
    d.qty = 10 + i;
    d.buy_price = 50000 + 100 * i;
    d.current_price = d.buy_price * (1.05 + 0.001 * ((tick + i) % 7));
    d.profit = (d.current_price - d.buy_price) * static_cast<double>(d.qty);
    d.profit_pct = (d.current_price / d.buy_price - 1) * 100;
    d.peak_price = d.buy_price * 1.2;
    d.peak_value = d.peak_price * static_cast<double>(d.qty);
    d.trailing_stop_price = d.peak_price * 0.9;
    d.trailing_stop = *d.trailing_stop_price * static_cast<double>(d.qty);
    d.stop_loss_price = d.buy_price * 0.92;
    d.stop_loss_val = *d.stop_loss_price * static_cast<double>(d.qty);
    d.to_trailing = (d.current_price - *d.trailing_stop_price) / *d.trailing_stop_price * 100;
    d.prev_close = d.current_price * 0.99;
    d.day_high = d.current_price * 1.01;
    d.status = statuses[i % 4];
    d.buy_date = "2025-03-12";
    out.push_back(d);
  }
  return out;
}

Fundamentals fund() {
  Fundamentals f;
  f.per = 12.3;
  f.pbr = 1.4;
  f.fwd_per = 10.1;
  f.eps = 4802;
  f.roe = 0.0741;
  f.div_yield = 0.0188;
  f.market_cap = 457e12;
  f.sector = "Technology";
  f.industry_per = 21.3;
  f.w52h = 88800;
  f.w52l = 49900;
  return f;
}

struct Fixture {
  test::TempDir dir;
  test::ScopedEnv base{"QV_BASE", dir.str()};
  std::unique_ptr<DashboardPage> page;
  RiskSummary risk;
  PortfolioSummary portfolio;

  Fixture() {
    reload_paths();
    {
      DB db;
      for (int i = 0; i < 50; i += 5) db.set_goal(std::to_string(100000 + i) + ".KS", 90000, "", true);
    }
    page = std::make_unique<DashboardPage>(nullptr, nullptr);
    page->set_fetcher([](const std::string&) { return fund(); });
    page->resize(1190, 780);
    page->show();
    refresh(0);
    // Every fundamentals record arrives and is kept: later refreshes build the cards with them.
    while (page->fund_queue().stored() < 50) QApplication::processEvents(QEventLoop::AllEvents, 10);
    refresh(1);
  }
  void refresh(int tick) {
    const auto d = holdings(50, tick);
    page->refresh(d, risk, portfolio);
    // Back in the event loop: layout, painting, and the deletions (which processEvents alone leaves
    // for a running event loop).
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

// Never destroyed: it must not outlive the QApplication that main owns.
Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

// The refresh itself: texts, colours, layout and the deletions it queued. Painting and the rest
// of the event loop's work happen outside the timed part.
void BM_DashboardRefresh50(benchmark::State& st) {
  Fixture& f = fixture();
  const auto a = holdings(50, 2), b = holdings(50, 3);
  int i = 0;
  for (auto _ : st) {
    f.page->refresh(++i % 2 ? a : b, f.risk, f.portfolio);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    st.PauseTiming();
    QApplication::processEvents();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_DashboardRefresh50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same with the event loop's work until the page is painted again.
void BM_DashboardRefresh50Painted(benchmark::State& st) {
  Fixture& f = fixture();
  const auto a = holdings(50, 2), b = holdings(50, 3);
  int i = 0;
  for (auto _ : st) {
    f.page->refresh(++i % 2 ? a : b, f.risk, f.portfolio);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_DashboardRefresh50Painted)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A refresh whose holding count changes (cards shown and hidden).
void BM_DashboardRefreshChangingCount(benchmark::State& st) {
  Fixture& f = fixture();
  int i = 0;
  for (auto _ : st) {
    ++i;
    const auto d = holdings(i % 2 ? 50 : 44, i);
    f.page->refresh(d, f.risk, f.portfolio);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_DashboardRefreshChangingCount)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_ThousandRefreshesStayFlat(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) {
    f.refresh(0);
    const double widgets_before = static_cast<double>(f.page->findChildren<QWidget*>().size());
    const double rss_before = static_cast<double>(platform::resident_kib().value_or(0));
    for (int i = 0; i < 1000; ++i) f.refresh(i);  // 50 cards, changing prices
    for (int i = 0; i < 100; ++i) {
      const auto d = holdings(i % 2 ? 50 : 30, i);  // and counts that add and remove cards
      f.page->refresh(d, f.risk, f.portfolio);
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    f.refresh(0);
    st.counters["widgets_before"] = widgets_before;
    st.counters["widgets_after"] = static_cast<double>(f.page->findChildren<QWidget*>().size());
    st.counters["rss_kib_before"] = rss_before;
    st.counters["rss_kib_after"] = static_cast<double>(platform::resident_kib().value_or(0));
  }
}
BENCHMARK(BM_ThousandRefreshesStayFlat)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  setup_styles();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
