// The chart page inside the window, against the loopback Yahoo fake: choosing holdings, the figure
// row, the goal and status rules, the fundamentals strip, the journal button and the dashboard entry.
#include "ui/pages/charts/chart_page.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "core/base/endpoints.h"
#include "core/market/fundamentals.h"
#include "core/market/market_data.h"
#include "core/storage/daily_bars.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "fakes/yahoo_fake.h"
#include "support/test_support.h"
#include "ui/pages/charts/mini_chart.h"
#include "ui/pages/charts/stop_sim_panel.h"
#include "ui/pages/charts/stop_sweep_model.h"
#include "ui/pages/journal/journal_dialog.h"
#include "ui/shell/app.h"
#include "ui/ui_test_support.h"

using namespace qv;
using test::YahooFake;

namespace {

// buy_date keeps its default, so a test that needs a purchase day sets it on the returned
// position, as the simulation test does.
Position holding(std::string code, std::string name, std::string market, double qty, double buy) {
  Position p;
  p.code = std::move(code);
  p.name = std::move(name);
  p.market = std::move(market);
  p.qty = qty;
  p.buy_price = buy;
  return p;
}

QString text_of(ChartPage* page, const std::string& key) {
  QLabel* l = page->figure(key);
  return l ? l->text() : QString("<none>");
}

}  // namespace

// Qt Test runs init before and cleanup after each slot, so each one gets its own window, data
// directory and Yahoo fake. What choose() and open_chart() settle before returning is compared at
// once. What arrives later through the event loop, such as the holdings list, the bars or fetched
// fundamentals, is polled with the QV_TRY macros.
class ChartPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_, portfolio_, naver_;
  std::unique_ptr<YahooFake> fake_;
  std::unique_ptr<YahooFake::Env> env_;
  // A QPointer turns null when its window is destroyed, so the delete in cleanup is harmless even
  // if init stopped before creating one.
  QPointer<App> app_;

  // The cast is unchecked: it relies on the window registering a ChartPage under "chart".
  ChartPage* page() { return static_cast<ChartPage*>(app_->page("chart")); }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    portfolio_ = std::make_unique<test::ScopedEnv>("QV_PORTFOLIO", std::nullopt);
    // Naver requests go to a loopback port that this fixture serves nothing on, so they stay on
    // the machine and cannot supply figures that a test did not set.
    naver_ = std::make_unique<test::ScopedEnv>("QV_NAVER_BASE", "http://127.0.0.1:9");
    fake_ = std::make_unique<YahooFake>();
    env_ = std::make_unique<YahooFake::Env>(*fake_);
    // The variables above must be set before the paths are read again, and the paths before the
    // first save. Otherwise the positions would be written to the directory in force earlier.
    reload_paths();
    restore_market_data();
    // The cache outlives a window, so values put there by one test would answer the lookups of the
    // next. It is emptied here and again in cleanup.
    _FUND_CACHE.reset();
    save_positions({holding("005930", "삼성전자", "KS", 10, 70000),
                    holding("069500", "KODEX 200", "ET", 5, 35000), holding("AAPL", "Apple", "US", 2, 180)});
    // The fake is keyed by Yahoo ticker, so the ETF stored with market ET is served as 069500.KS.
    // The closes near 100 are far from the purchase prices, so a figure wrongly taken from the
    // bars would stand out.
    for (const char* t : {"005930.KS", "069500.KS", "AAPL"})
      fake_->set_bars(t, test::daily_bars({100, 101, 102}));
    App::Options o;
    o.show_splash = false;
    // Without the worker and the startup jobs nothing changes holdings or prices behind a test.
    // Tests that need such an event raise it themselves, as the one emitting worker_registered
    // does.
    o.start_worker = false;
    o.startup_jobs = false;
    app_ = new App(o);
    app_->set_prompts(std::make_unique<test::ScriptedPrompts>());
  }
  void cleanup() {
    // The window goes first so that no page can start another fetch. Fetches already running
    // outlive it, which is why a static counter is polled: the fake must keep answering until they
    // have ended.
    delete app_;
    QV_TRY_VERIFY(MiniChart::fetches_running() == 0);
    // Pending saves of fundamentals have to finish while the data directory and its environment
    // still exist. The resets below then undo init in reverse order.
    _wait_fund_saves();
    _FUND_CACHE.reset();
    env_.reset();
    fake_.reset();
    naver_.reset();
    portfolio_.reset();
    base_.reset();
    dir_.reset();
  }

  void guide_first_then_the_list_in_stored_order_without_loading() {
    QVERIFY(page()->showing_guide());
    QVERIFY(page()->findChild<QLabel*>("chart_guide_title"));
    // The list is filled from the event loop after the window is built, hence the wait. Filling it
    // moves the index to 0, and the checks below make sure that this does not count as choosing a
    // holding.
    QV_TRY_VERIFY(page()->combo()->count() == 3);
    QCOMPARE(page()->combo()->itemText(0), QString("삼성전자  (005930.KS)"));
    QCOMPARE(page()->combo()->itemText(1), QString("KODEX 200  (069500.ET)"));
    QCOMPARE(page()->combo()->currentIndex(), 0);
    QCOMPARE(page()->loads(), 0);
    QVERIFY(page()->showing_guide());
  }

  void list_follows_a_change_of_holdings() {
    QV_TRY_VERIFY(page()->combo()->count() == 3);
    save_positions({holding("000660", "SK하이닉스", "KS", 1, 180000)});
    emit app_->worker_registered(nullptr);  // pages that change holdings restart the worker
    // No wait here: the list has to be rebuilt within the emit itself. The compare page updates
    // its own holding entries later, so those are polled.
    QCOMPARE(page()->combo()->count(), 1);
    QCOMPARE(page()->combo()->currentText(), QString("SK하이닉스  (000660.KS)"));
    auto* cmp = app_->page("compare");
    QV_TRY_COMPARE(cmp->findChild<QLabel*>("cmp_holding_0")->text(), QString("SK하이닉스 (000660)"));
    QV_TRY_VERIFY(!cmp->findChild<QLabel*>("cmp_holding_1"));
  }

  void dashboard_entry_selects_the_label_without_a_second_load() {
    PositionStatus d;
    d.code = "069500";
    d.name = "KODEX 200";
    d.market = "ET";
    d.qty = 5;
    d.buy_price = 35000;
    d.current_price = 36000;
    // The stop is an amount for the whole position: 5 shares at 33,000 make 165,000. The figure
    // row divides it by the quantity, so "trail" reads 33,000 again.
    d.trailing_stop = 5 * 33000.0;
    d.profit_pct = 2.86;
    d.status = "SAFE";
    app_->open_chart(d);
    QCOMPARE(app_->current_page(), std::string("chart"));
    // Selecting the matching label in the combo could itself trigger a load. A count of exactly 1
    // shows that the page keeps the selection from doing so.
    QCOMPARE(page()->loads(), 1);
    QCOMPARE(page()->combo()->currentText(), QString("KODEX 200  (069500.ET)"));
    QCOMPARE(page()->title_label()->text(), QString("📊  KODEX 200 (069500)"));
    QCOMPARE(text_of(page(), "trail"), QString("33,000"));
    QCOMPARE(text_of(page(), "status"), QString("SAFE"));
    // An ETF is charted under its KOSPI ticker.
    QCOMPARE(page()->chart()->ticker(), std::string("069500.KS"));
    QV_TRY_VERIFY(page()->chart()->shows() == MiniChart::Shows::bars);
    // Counting requests at the fake proves which ticker went over the wire, which the chart's own
    // ticker() cannot show.
    QCOMPARE(fake_->count("/v8/finance/chart/069500.ET"), 0);
    QVERIFY(fake_->count("/v8/finance/chart/069500.KS") >= 1);
    // The refresh after the switch keeps the label and loads nothing.
    QV_TRY_VERIFY(page()->combo_refreshes() >= 2);
    QCOMPARE(page()->combo()->currentText(), QString("KODEX 200  (069500.ET)"));
    QCOMPARE(page()->loads(), 1);
  }

  void unpriced_holding_shows_its_last_price_and_no_status() {
    MonitorState st;
    // State is keyed by code and market together. Only the last price is stored, so the page has
    // something to show as current price but no stop and no status, and those two show a dash.
    st.holding("005930.KS").set(keys::last_price, 72000.0);
    save_state(st);
    page()->choose("삼성전자  (005930.KS)");
    QCOMPARE(page()->loads(), 1);
    QCOMPARE(text_of(page(), "cur"), QString("72,000"));
    QCOMPARE(text_of(page(), "status"), QString("—"));
    QCOMPARE(text_of(page(), "trail"), QString("—"));
    // The percentage is the distance from break-even to the last price, not from the purchase
    // price: (72,000 - 70,161) / 70,161 is 2.62 %, while measured from 70,000 it would be 2.86 %.
    QCOMPARE(text_of(page(), "bep"), QString("70,161 (+2.62%)"));
    QCOMPARE(page()->figure("status")->accessibleName(), QString("상태"));
    // A chosen label whose holding has gone does nothing.
    page()->choose("없는 종목  (999999.KS)");
    QCOMPARE(page()->loads(), 1);
  }

  void us_goal_is_read_under_the_storage_key() {
    // No last price is stored for this holding, so the distance to the goal starts from the
    // purchase price: (200 - 180) / 180 gives +11.1 %.
    DB().set_goal("AAPL.US", 200);
    page()->choose("Apple  (AAPL.US)");
    // A dollar holding's per-share figures are dollars.
    QCOMPARE(text_of(page(), "goal"), QString("$200.00 (목표까지 +11.1%)"));
    QVERIFY2(text_of(page(), "cur").startsWith("$"), qPrintable(text_of(page(), "cur")));
    QVERIFY2(text_of(page(), "buy").startsWith("$"), qPrintable(text_of(page(), "buy")));
    QCOMPARE(page()->chart()->ticker(), std::string("AAPL"));
    // The ETF's goal lives under .KS.
    DB().set_goal("069500.KS", 30000);
    page()->choose("KODEX 200  (069500.ET)");
    QCOMPARE(text_of(page(), "goal"), QString("30,000 (🎯 도달!)"));
  }

  void dividend_yields_as_percentage_or_fraction_read_alike() {
    Fundamentals pct;
    pct.per = 12.5;
    // 2.5 is a percentage and 0.025 further down a fraction; both must come out as 2.50%. Each
    // holding also leaves a different ratio unset, so that the N/A text is covered.
    pct.div_yield = 2.5;
    _FUND_CACHE.put("005930.KS", pct);
    Fundamentals frac;
    frac.pbr = 0.8;
    frac.div_yield = 0.025;
    _FUND_CACHE.put("069500.KS", frac);
    MonitorState st;
    // The peak comes from the monitor state, not from the fundamentals. The ETF gets no entry, so
    // its peak has to read N/A instead of keeping the 81,234 of the holding shown before.
    st.holding("005930.KS").set(keys::peak_price, 81234.0);
    save_state(st);

    page()->toggle_fundamentals();
    QCOMPARE(page()->findChild<QPushButton*>("chart_fund_toggle")->text(), QString("재무정보 ON"));
    QVERIFY(page()->showing_guide());  // nothing loaded yet: nothing to rebuild
    page()->choose("삼성전자  (005930.KS)");
    QCOMPARE(page()->fund_value("div")->text(), QString("2.50%"));
    QCOMPARE(page()->fund_value("per")->text(), QString("12.5"));
    QCOMPARE(page()->fund_value("peak")->text(), QString("81,234"));
    QCOMPARE(page()->fund_value("pbr")->text(), QString("N/A"));
    page()->choose("KODEX 200  (069500.ET)");
    QCOMPARE(page()->fund_value("div")->text(), QString("2.50%"));
    QCOMPARE(page()->fund_value("peak")->text(), QString("N/A"));
  }

  void fundamentals_fetched_in_the_background_fill_the_strip() {
    fake_->set_summary("AAPL", YahooFake::sample_summary());
    page()->toggle_fundamentals();
    page()->choose("Apple  (AAPL.US)");
    // Init emptied the cache, so choosing the holding starts a fetch and returns with the
    // hourglass in place. The values below are read once the hourglass has gone.
    QCOMPARE(page()->fund_value("per")->text(), QString("⏳"));
    QV_TRY_VERIFY(page()->fund_value("per")->text() != QString("⏳"));
    // A dollar stock: per-share figures and the market capitalisation in dollars.
    QCOMPARE(page()->fund_value("eps")->text(), QString("$4,802.00"));
    QCOMPARE(page()->fund_value("w52h")->text(), QString("$88,800.00"));
    QCOMPARE(page()->fund_value("market_cap")->text(), QString("$457.3T"));
    QCOMPARE(page()->fund_value("per")->text(), QString("15.9"));
  }

  void strip_toggles_reload_the_holding_and_its_chart() {
    page()->choose("삼성전자  (005930.KS)");
    const int before = page()->loads();
    // An even number of toggles ends with the strip off again, and each one reloads the holding
    // once. Doing them back to back also checks that the chart still settles on bars when reloads
    // overtake its fetches.
    for (int i = 0; i < 4; ++i) page()->toggle_fundamentals();
    QCOMPARE(page()->loads(), before + 4);
    QVERIFY(!page()->fundamentals_on());
    QVERIFY(!page()->fund_value("per"));
    QV_TRY_VERIFY(page()->chart()->shows() == MiniChart::Shows::bars);
  }

  void journal_button_opens_the_journal_for_the_holding() {
    page()->choose("삼성전자  (005930.KS)");
    auto* b = page()->findChild<QPushButton*>("chart_journal");
    QVERIFY(b);
    b->click();
    // The lookup comes right after click(), so the dialog has to open without blocking; a modal
    // exec() would hold the test inside the click. The dialog takes the bare code, without the
    // market suffix.
    auto* dlg = app_->findChild<JournalDialog*>();
    QVERIFY(dlg);
    QCOMPARE(dlg->code(), std::string("005930"));
    dlg->close();
  }

  void simulation_shows_the_exit_marker_and_the_sweep() {
    // A 25 % run and a gap down under the narrowed trailing line: the 10 % setting exits at the open.
    Position p = holding("005930", "삼성전자", "KS", 10, 100);
    p.buy_date = "2024-08-19";
    save_positions({p});
    fake_->set_bars(
        "005930.KS",
        test::ohlc_bars(
            {{100, 110, 100, 108}, {112, 125, 111, 124}, {110, 112, 108, 109}, {109, 111, 108, 110}}));
    // Init saved three holdings, so a count of 1 means the list was read after the save above and
    // item 0 is the holding with the purchase date.
    QV_TRY_VERIFY(page()->combo()->count() == 1);
    page()->toggle_simulation();
    QVERIFY(page()->simulation_on());
    QVERIFY(!page()->sim_panel());  // nothing shown yet: the guide
    page()->choose(page()->combo()->itemText(0));
    QVERIFY(page()->sim_panel());
    // The panel's background load has to end before the chart can simulate, and simulation() is
    // dereferenced only after simulating() holds.
    QV_TRY_VERIFY(StopSimPanel::loads_running() == 0);
    QV_TRY_VERIFY(page()->chart()->simulating());
    const auto& sim = *page()->chart()->simulation();
    QCOMPARE(sim.series.size(), std::size_t{4});
    QVERIFY(sim.exit_index.has_value());
    QCOMPARE(*sim.exit_index, std::size_t{2});
    QCOMPARE(QString::fromStdString(sim.exit_label), QString("청산 2024-08-21 110 (+10.0%)"));
    QVERIFY(page()->chart()->canvas()->accessibleDescription().contains("청산 2024-08-21"));
    StopSweepModel* model = page()->sim_panel()->model();
    QCOMPARE(model->rowCount(), 31);
    // Counting the marked rows keeps the loop from passing when no row carries the dot. The single
    // marked row must give the same exit date as the chart, which ties the sweep to the simulation
    // drawn above it.
    int marked = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
      const QString first = model->data(model->index(r, 0), Qt::AccessibleTextRole).toString();
      if (first.contains(QStringLiteral("●"))) {
        ++marked;
        QCOMPARE(model->data(model->index(r, 1), Qt::DisplayRole).toString(), QString("2024-08-21"));
      }
    }
    QCOMPARE(marked, 1);
    QVERIFY(page()->sim_panel()->summary_text().contains("청산 2024-08-21"));
    QVERIFY(page()->sim_panel()->findChild<QLabel*>("sim_note")->text().contains("수수료·세금 미반영"));
    // The bars are kept: the stock editor's line reads them.
    QCOMPARE(list_daily_bars(DB().connection(), "005930.KS").size(), std::size_t{4});

    // Off again: the chosen period's bars instead of the simulation.
    page()->toggle_simulation();
    QVERIFY(!page()->sim_panel());
    QVERIFY(!page()->chart()->simulating());
  }
};

QTEST_MAIN(ChartPageTest)
#include "chart_page_test.moc"
