// One monitor per portfolio, seen from the window: opened on a portfolio that another process monitors it
// runs no worker and shows that monitor's last recorded cycle, refuses the edits that need the running
// cycle, and offers to take over once the other monitor is gone.
#include "ui/shell/viewer_mode.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <memory>
#include <optional>

#include "core/base/platform.h"
#include "core/monitor/cycle_update.h"
#include "core/rules/portfolio_summary.h"
#include "core/storage/cycle_record.h"
#include "core/storage/paths.h"
#include "core/storage/portfolio_lock.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "support/test_support.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/pages/stocks/stock_dialog.h"
#include "ui/pages/stocks/stop_sim_line.h"
#include "ui/shell/app.h"
#include "ui/shell/topbar.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace {

// What the other monitor records after a cycle at `ts`: one priced holding, one it could not price.
void record_cycle(const std::string& ts, double price) {
  CycleUpdate u;
  PositionStatus s;
  s.ticker = "005930.KS";
  s.code = "005930";
  s.name = "삼성전자";
  s.market = "KS";
  s.qty = 10;
  s.buy_price = 70000;
  s.current_price = price;
  s.current_value = price * 10;
  s.entry_value = 700000;
  s.peak_value = price * 10;
  s.peak_price = price;
  u.statuses = {s};
  u.summary = summarize_portfolio(u.statuses, true, ts);
  u.risk.level = "MEDIUM";
  UnpricedHolding h;
  h.position.code = "035720";
  h.position.name = "카카오";
  h.position.market = "KQ";
  h.position.qty = 5;
  h.last_price = 51000;
  h.last_price_date = "2024-01-12";
  u.unpriced = {h};
  u.last_priced_at = ts;
  save_last_cycle({ts, "MEDIUM", 1800, 2, 1, ts, cycle_update_to_json(u)});
}

QString pid_notice(long pid) {
  return QStringLiteral("다른 프로그램이 이 포트폴리오를 모니터링 중입니다 (PID %1)").arg(pid);
}

}  // namespace

class ViewerModeTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_, portfolio_;
  std::shared_ptr<std::atomic<int>> made_;

  App* open_app(bool start_worker = true) {
    App::Options o;
    o.show_splash = false;
    o.startup_jobs = false;
    o.start_worker = start_worker;
    o.viewer_poll = std::chrono::milliseconds(20);
    auto made = made_;
    o.make_worker = [made](Worker::UpdateCallback u, Worker::AlertCallback a, Worker::LogCallback l) {
      ++*made;
      auto w = std::make_shared<Worker>(std::move(u), std::move(a), std::move(l));
      w->set_cycle([](const CycleCallbacks&) { return 600; });
      return w;
    };
    auto* app = new App(o);
    app->set_prompts(std::make_unique<test::ScriptedPrompts>());
    return app;
  }
  static test::ScriptedPrompts& prompts(App* app) {
    return static_cast<test::ScriptedPrompts&>(app->prompts());
  }
  static QLabel* notice(App* app) { return app->_topbar->viewer_label(); }
  static QPushButton* take_over(App* app) { return app->_topbar->take_over_button(); }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    portfolio_ = std::make_unique<test::ScopedEnv>("QV_PORTFOLIO", std::nullopt);
    reload_paths();
    made_ = std::make_shared<std::atomic<int>>(0);
  }
  void cleanup() {
    // An editor's history look-up outlives the editor; let it end before the data directory goes.
    QV_TRY_VERIFY(StopSimLine::loads_running() == 0);
    portfolio_.reset();
    base_.reset();
    dir_.reset();
  }

  // Without the lock a second window would run a second worker beside the other monitor.
  void a_held_lock_makes_the_window_a_viewer_of_the_record() {
    record_cycle("2024-01-15 10:00:00", 71000);
    std::optional<PortfolioLock> other = PortfolioLock::try_acquire("default");
    QVERIFY(other);
    QPointer<App> app = open_app();
    QCoreApplication::processEvents();
    QVERIFY(app->viewer()->viewing());
    QCOMPARE(made_->load(), 0);
    QVERIFY(!app->_worker);
    QVERIFY(app->_topbar->viewer_notice_shown());
    QCOMPARE(notice(app)->text(), pid_notice(platform::process_id()));
    QVERIFY(take_over(app)->isHidden());

    // The pages show what the other monitor saw last.
    QCOMPARE(app->_details.size(), size_t(1));
    QCOMPARE(app->_details[0].current_price, 71000.0);
    QCOMPARE(app->_risk.level, std::string("MEDIUM"));
    QCOMPARE(app->_unpriced.size(), size_t(1));
    QCOMPARE(app->_unpriced[0].last_price, 51000.0);
    QCOMPARE(app->_last_priced_at, std::string("2024-01-15 10:00:00"));
    QVERIFY2(app->findChild<QLabel*>("sidebar_total")->text().contains("710,000"),
             qPrintable(app->findChild<QLabel*>("sidebar_total")->text()));
    QCOMPARE(app->findChild<QLabel*>("sidebar_risk")->text(), QString("● 리스크: MEDIUM"));

    // A save's restart or F5 starts no worker while the other one runs.
    app->restart_worker();
    QCoreApplication::processEvents();
    QCOMPARE(made_->load(), 0);

    // The edits that need the running cycle are refused with the notice, before anything is asked.
    auto* settings = static_cast<SettingsPage*>(app->page("settings"));
    settings->reset_state();
    settings->restore();
    const auto warnings = prompts(app).of("warning");
    QCOMPARE(warnings.size(), size_t(2));
    for (const auto& w : warnings) QCOMPARE(w.text, pid_notice(platform::process_id()));
    QVERIFY(prompts(app).of("yes_no").empty());
    QVERIFY(prompts(app).of("open_file").empty());

    // The other monitor records its next cycle: the viewer follows.
    record_cycle("2024-01-15 10:30:00", 72000);
    QV_TRY_COMPARE(app->_portfolio.last_update, std::string("2024-01-15 10:30:00"));
    QCOMPARE(app->_details[0].current_price, 72000.0);

    // It ends: the take-over is offered, and taken only when asked for.
    QSignalSpy offered(app->viewer(), &ViewerMode::take_over_offered);
    other.reset();
    QV_TRY_VERIFY(!take_over(app)->isHidden());
    QCOMPARE(offered.count(), 1);
    QVERIFY2(notice(app)->text().contains("종료되었습니다"), qPrintable(notice(app)->text()));
    QCOMPARE(take_over(app)->text(), QString("모니터링 시작"));
    QCOMPARE(made_->load(), 0);

    QTest::mouseClick(take_over(app), Qt::LeftButton);
    QV_TRY_COMPARE(made_->load(), 1);
    QV_TRY_VERIFY(app->_worker != nullptr);
    QVERIFY(!app->viewer()->viewing());
    QVERIFY(!app->_topbar->viewer_notice_shown());
    QCOMPARE(portfolio_lock_holder("default"), std::optional<long>(platform::process_id()));
    QVERIFY(!PortfolioLock::try_acquire("default"));

    app->_on_close();
    QCOMPARE(portfolio_lock_holder("default"), std::nullopt);
  }

  // Someone else was quicker: the offer goes away and names the new holder.
  void a_take_over_that_loses_the_race_stays_a_viewer() {
    std::optional<PortfolioLock> other = PortfolioLock::try_acquire("default");
    QPointer<App> app = open_app();
    other.reset();
    QV_TRY_VERIFY(!take_over(app)->isHidden());
    other = PortfolioLock::try_acquire("default");
    QVERIFY(other);
    app->viewer()->take_over();
    QVERIFY(app->viewer()->viewing());
    QVERIFY(take_over(app)->isHidden());
    QCOMPARE(notice(app)->text(), pid_notice(platform::process_id()));
    QCoreApplication::processEvents();
    QCOMPARE(made_->load(), 0);
    app->_on_close();
  }

  // A holding saved in the viewer is stored as usual; its peak, which the other monitor's cycle keeps, is not
  // reset from here.
  void a_viewer_saves_a_holding_but_refuses_its_peak_reset() {
    Position p;
    p.code = "005930";
    p.market = "KS";
    p.name = "삼성전자";
    p.qty = 10;
    p.buy_price = 60000;
    p.buy_date = "2024-01-15";
    save_positions({p});
    MonitorState st;
    st.holding("005930.KS").set(keys::peak_price, 80000.0);
    st.holding("005930.KS").set(keys::peak_init_done, true);
    save_state(st);
    std::optional<PortfolioLock> other = PortfolioLock::try_acquire("default");
    QPointer<App> app = open_app();
    QVERIFY(app->viewer()->viewing());

    auto* d = new StockDialog(app, app, p);
    d->show();
    auto* date = d->findChild<QLineEdit*>("buy_date");
    QVERIFY(date);
    date->selectAll();
    date->del();
    date->insert("2024-02-01");  // a new buy date resets the peak
    d->_save();
    const auto warnings = prompts(app).of("warning");
    QCOMPARE(warnings.size(), size_t(1));
    QCOMPARE(warnings[0].title, QString("피크 리셋"));
    QCOMPARE(warnings[0].text, pid_notice(platform::process_id()));
    QVERIFY(d->result());  // accepted: the stocks page stores it as usual
    QCOMPARE(d->result()->buy_date, std::string("2024-02-01"));
    const MonitorState after = load_state();
    const HoldingState* e = after.find_holding("005930.KS");
    QVERIFY(e);
    QCOMPARE(e->get_or(keys::peak_price, 0.0), 80000.0);
    delete d;
    app->_on_close();
  }

  // The lock follows the portfolio: switching away lets the old one go, switching to a held one views it.
  void a_portfolio_switch_moves_the_lock() {
    QPointer<App> app = open_app();
    QV_TRY_COMPARE(made_->load(), 1);
    QCOMPARE(portfolio_lock_holder("default"), std::optional<long>(platform::process_id()));
    QVERIFY(!app->viewer()->viewing());

    std::optional<PortfolioLock> isa = PortfolioLock::try_acquire("ISA");
    QVERIFY(isa);
    app->_worker = nullptr;  // the settings page stops the worker before it switches
    set_current_portfolio("ISA");
    app->restart_worker();
    app->portfolio_changed();
    QVERIFY(app->viewer()->viewing());
    QVERIFY(app->_topbar->viewer_notice_shown());
    QVERIFY(PortfolioLock::try_acquire("default"));  // let go
    QCoreApplication::processEvents();
    QCOMPARE(made_->load(), 1);

    set_current_portfolio("default");
    app->restart_worker();
    app->portfolio_changed();
    QVERIFY(!app->viewer()->viewing());
    QVERIFY(!app->_topbar->viewer_notice_shown());
    QV_TRY_COMPARE(made_->load(), 2);
    QCOMPARE(portfolio_lock_holder("default"), std::optional<long>(platform::process_id()));
    app->_on_close();
  }
};

QTEST_MAIN(ViewerModeTest)
#include "viewer_mode_test.moc"
