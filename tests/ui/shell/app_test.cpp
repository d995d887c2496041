// The main window: start-up, callbacks on the UI thread, countdown, restart, close, navigation.
#include "ui/shell/app.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>

#include "core/base/endpoints.h"
#include "core/market/stock_master.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/state.h"
#include "fakes/krx_fake.h"
#include "fakes/update_fake.h"
#include "support/test_support.h"
#include "ui/kit/theme.h"
#include "ui/pages/alerts/alerts_page.h"
#include "ui/pages/charts/chart_page.h"
#include "ui/pages/journal/journal_dialog.h"
#include "ui/pages/rebalance/rebalance_page.h"
#include "ui/shell/page.h"
#include "ui/shell/sidebar.h"
#include "ui/shell/topbar.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace {

// A gate that cycles can wait at until the test opens it.
struct Gate {
  // The shared future lets several threads wait on one promise, and a wait that begins after the
  // opening returns at once.
  std::promise<void> p;
  std::shared_future<void> f = p.get_future().share();
  std::atomic<bool> opened{false};
  void open() {
    // Setting a promise twice throws std::future_error, so the exchange lets only the first call
    // through.
    if (!opened.exchange(true)) p.set_value();
  }
  void wait() const { f.wait(); }
};

// Makes the window's workers and lets each run a scripted cycle instead of the real one.
struct Fleet {
  // The counter is shared with the cycle's lambda, so a test can read it while the worker's thread
  // is still counting.
  struct Made {
    std::shared_ptr<Worker> w;
    std::shared_ptr<std::atomic<int>> cycles = std::make_shared<std::atomic<int>>(0);
  };
  std::mutex mu;
  std::vector<Made> made;
  // Set the script before the App makes its worker: the factory copies it, so a later change
  // reaches only workers made afterwards.
  std::function<int(const CycleCallbacks&, int worker_index)> script = [](const CycleCallbacks&, int) {
    return 60;
  };

  App::WorkerFactory factory() {
    // The returned function keeps a pointer to this Fleet, which therefore has to outlive any App
    // that may still call it, restarts included.
    return [this](Worker::UpdateCallback u, Worker::AlertCallback a, Worker::LogCallback l) {
      auto w = std::make_shared<Worker>(std::move(u), std::move(a), std::move(l));
      std::lock_guard lk(mu);
      // Taken under the same lock as the push_back below, so the index given to the script is also
      // the one at() takes: worker 0 is the first made.
      const int index = static_cast<int>(made.size());
      Made m{w};
      auto counter = m.cycles;
      auto script_copy = script;
      // The cycle holds its own copies and no pointer to the Fleet, since it runs on the worker's
      // thread while the test may be adding or reading entries.
      w->set_cycle([counter, script_copy, index](const CycleCallbacks& cb) {
        // Counted on entry, so a cycle still waiting at a gate already shows as 1.
        ++*counter;
        return script_copy(cb, index);
      });
      made.push_back(m);
      return w;
    };
  }
  size_t count() {
    std::lock_guard lk(mu);
    return made.size();
  }
  // Gives a copy, so the worker stays alive and usable outside the lock; an index not yet made
  // throws std::out_of_range.
  Made at(size_t i) {
    std::lock_guard lk(mu);
    return made.at(i);
  }
};

// The first worker's first cycle waits at the gate: a worker that is slow to stop.
void first_cycle_blocks(Fleet& fleet, std::shared_ptr<Gate> gate, std::atomic<bool>& in_cycle, int secs) {
  // The gate is shared, but in_cycle is held by reference: the test's flag must live until the
  // first worker has left its cycle. Workers with a higher index pass straight through and return
  // the same secs.
  fleet.script = [gate, &in_cycle, secs](const CycleCallbacks&, int index) {
    if (index == 0) {
      in_cycle = true;
      gate->wait();
    }
    return secs;
  };
}

// Scripted workers, no splash and no start-up jobs; a test that wants no worker at all also clears
// start_worker.
App::Options test_options(Fleet& fleet) {
  App::Options o;
  o.show_splash = false;
  o.startup_jobs = false;
  o.make_worker = fleet.factory();
  return o;
}

}  // namespace

// Each test builds a real window on a fresh base directory and steers its worker through Fleet.
// Worker results reach the window only when the event loop turns, so tests poll with the QV_TRY
// macros for them and use plain checks for what must hold at once. Several tests reach into
// underscore members to drive a tick or a close without waiting for a timer or a click.
class AppTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_;

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    // Without this the paths would still be those of the previous test's directory.
    reload_paths();
  }
  void cleanup() {
    // The variable goes first, so that it never names a directory already removed.
    base_.reset();
    dir_.reset();
  }

  void countdown_texts_data() {
    QTest::addColumn<int>("secs");
    QTest::addColumn<QString>("text");
    QTest::newRow("59 s") << 59 << "다음 체크: 00:59";
    QTest::newRow("125 s") << 125 << "다음 체크: 02:05";
    // Minutes are not carried into hours: 3600 s is 60 full minutes, while 125 s is 2 minutes and
    // 5 seconds.
    QTest::newRow("3600 s") << 3600 << "다음 체크: 60:00";
    QTest::newRow("in a cycle") << 0 << "조회 중...";
  }
  void countdown_texts() {
    QFETCH(int, secs);
    QFETCH(QString, text);
    QCOMPARE(countdown_text(secs), text);
  }

  void window_starts_with_pages_bars_status_and_menu() {
    Fleet fleet;
    // QPointer turns null when the window is destroyed, by whatever route, so the delete at the
    // end cannot hit a stale pointer.
    QPointer<App> app = new App(test_options(fleet));
    QCOMPARE(app->windowTitle(), QString("📈 Quorvane 2.2.2"));
    QCOMPARE(app->minimumSize(), QSize(1100, 700));
    QVERIFY(app->isVisible());
    std::vector<std::string> keys;
    for (const auto& k : PAGE_KEYS) {
      QVERIFY(app->page(k) != nullptr);
      keys.push_back(k);
    }
    // Eight is stated outright, so adding or dropping a page has to be matched here.
    QCOMPARE(app->_pages.size(), size_t(8));
    QCOMPARE(app->current_page(), std::string("dashboard"));
    QCOMPARE(app->_topbar->active_key(), std::string("dashboard"));
    QCOMPARE(app->_sidebar->active_key(), std::string("dashboard"));
    QCOMPARE(app->status_text(), QString("초기화 중..."));
    QCOMPARE(app->page("settings")->title_label()->text(), QString("⚙️  설정"));
    QCOMPARE(app->page("alerts")->title_label()->text(), QString("🔔  알림 히스토리 & 통계"));

    QStringList menus, info;
    for (QAction* a : app->menuBar()->actions()) menus << a->text();
    QCOMPARE(menus, (QStringList{"파일", "보기", "정보"}));
    for (QAction* a : app->menuBar()->actions().at(2)->menu()->actions())
      info << (a->isSeparator() ? QString("-") : a->text());
    QCOMPARE(info, (QStringList{"업데이트 확인", "업데이트 설정...", "릴리즈 노트 보기", "-",
                                "☕  후원하기...", "-", "버전 정보"}));
    // The version entry must stay last in this menu; triggering it switches to the about page.
    app->menuBar()->actions().at(2)->menu()->actions().last()->trigger();
    QCOMPARE(app->current_page(), std::string("about"));
    delete app.data();
  }

  void font_scale_from_configuration_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("scale");
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("3") << "3" << 3;
    // Only a whole number within range is taken. 5 is too large, and the rows below give text, a
    // fraction and an unreadable file: all fall back to 2, while a missing key gives 1.
    QTest::newRow("5") << "5" << 2;
    // The inner quotes are needed because the value goes through Json::parse, which throws on a
    // bare abc.
    QTest::newRow("abc") << "\"abc\"" << 2;
    QTest::newRow("2.5") << "2.5" << 2;
    QTest::newRow("damaged file") << "damaged" << 2;
    QTest::newRow("absent: the default") << "absent" << 1;
  }
  void font_scale_from_configuration() {
    QFETCH(QString, value);
    QFETCH(int, scale);
    Config cfg = load_config();
    if (value == "absent")
      cfg.erase("font_scale");
    else if (value != "damaged")
      cfg["font_scale"] = Json::parse(value.toStdString());
    // Written as raw text, since save_config could not produce a file that fails to parse. It has
    // to be on disk before the App is made.
    test::write_file(get_config_path(), value == "damaged" ? std::string("{not json") : cfg.dump(2));
    Fleet fleet;
    auto opts = test_options(fleet);
    opts.start_worker = false;
    std::unique_ptr<App> app(new App(opts));
    // The unique_ptr owns the window; with the attribute left on, a close would delete it and the
    // pointer would then delete it again.
    app->setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(font_scale(), scale);
  }

  // At start only the dashboard is built; another page is built when first asked for (showing it), also
  // after the window has painted. A portfolio switch reaches every page built by then, and a page built
  // after it shows the new portfolio.
  void pages_other_than_the_dashboard_are_built_when_needed() {
    Fleet fleet;
    auto opts = test_options(fleet);
    opts.start_worker = false;
    opts.pages_when_needed = true;
    std::unique_ptr<App> app(new App(opts));
    app->setAttribute(Qt::WA_DeleteOnClose, false);
    // built_page() only looks and gives null for a page not yet built, whereas page() builds it;
    // the checks for absence depend on that difference.
    QVERIFY(app->built_page("dashboard"));
    for (const auto& key : PAGE_KEYS)
      if (key != "dashboard") QVERIFY2(!app->built_page(key), key.c_str());
    QCOMPARE(app->current_page(), std::string("dashboard"));
    app->_switch_page("alerts");
    QVERIFY(app->built_page("alerts"));
    QCOMPARE(app->current_page(), std::string("alerts"));
    app->portfolio_changed();
    // Exactly one reload each: a page already built is told of the switch once, whether or not it
    // is the one on show.
    QCOMPARE(app->built_page("dashboard")->portfolio_reloads(), 1);
    QCOMPARE(app->built_page("alerts")->portfolio_reloads(), 1);
    QVERIFY(app->settle_unsaved_edits());  // asks no page that is not built
    QVERIFY(!app->built_page("settings"));
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    // Leaves time for work deferred until after the first paint, which must not build pages
    // either.
    QTest::qWait(50);
    for (const auto& key : PAGE_KEYS)
      if (key != "dashboard" && key != "alerts") QVERIFY2(!app->built_page(key), key.c_str());
    for (const auto& key : PAGE_KEYS) QVERIFY2(app->page(key) == app->built_page(key), key.c_str());
    // Asking page() for the remaining pages built them but did not change the one on show.
    QCOMPARE(app->current_page(), std::string("alerts"));
  }

  // Pages built when first opened catch up: the rebalance page shows the last cycle's holdings (none after a
  // portfolio switch), and an alert stored before the alert page existed is listed once.
  void pages_built_late_show_what_came_before() {
    Fleet fleet;
    // One cycle reports a holding and then an alert. The 600 s it returns keep a second cycle from
    // adding to the counts during the test.
    fleet.script = [](const CycleCallbacks& cb, int) {
      CycleUpdate u;
      PositionStatus d;
      d.code = "005930";
      d.name = "삼성전자";
      d.market = "KS";
      d.ticker = "005930.KS";
      d.qty = 10;
      d.buy_price = 70000;
      d.current_price = 71000;
      d.status = "SAFE";
      u.statuses = {d};
      cb.on_update(u);
      const AlertEvent e = history_event("evt_trailing_stop", "005930", "삼성전자", "alert-1");
      store_history_event(e);  // stored before it is told, as a cycle does
      cb.on_alert(e);
      return 600;
    };
    auto opts = test_options(fleet);
    opts.pages_when_needed = true;
    for (const bool switched : {false, true}) {
      // Both rounds share one base directory, so the alert stored by the first would otherwise
      // make two rows in the second.
      clear_history();
      std::unique_ptr<App> app(new App(opts));
      app->setAttribute(Qt::WA_DeleteOnClose, false);
      QSignalSpy told(app.get(), &App::alert_received);
      // The update was sent before the alert, so once the alert has arrived the window also has
      // the holdings.
      QV_TRY_COMPARE(told.count(), 1);
      QVERIFY(!app->built_page("rebalance"));
      // Nothing here asked for the alert page: the arrival of the alert is enough to have it
      // built.
      auto* alerts = static_cast<AlertsPage*>(app->built_page("alerts"));
      QVERIFY(alerts);
      // The alert is both in the stored history and announced to the window, yet must give a
      // single row.
      QCOMPARE(alerts->model()->rowCount(), 1);
      if (switched) app->portfolio_changed();
      auto* rebalance = static_cast<RebalancePage*>(app->page("rebalance"));
      // Rows are keyed by ticker. After a switch the last cycle's holdings belong to the old
      // portfolio, so the page starts empty.
      QCOMPARE(rebalance->row_keys(),
               switched ? std::vector<std::string>{} : std::vector<std::string>{"005930.KS"});
    }
  }

  void a_config_problem_is_shown_once_at_start_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("expected");  // parts of the warning; empty: no warning
    QTest::newRow("not JSON") << "{\"webhooks\": [" << QStringList{"기본 설정으로 실행", "1행 14열"};
    QTest::newRow("not a map") << "[]"
                               << QStringList{"기본 설정으로 실행",
                                              "설정 맵이 있어야 하는데 목록 형식입니다"};
    // This file parses, but one key holds text instead of a number and the other a number instead
    // of a boolean; one warning names both.
    QTest::newRow("mistyped keys") << R"({"font_scale": "2", "startup_notify_enabled": 1})"
                                   << QStringList{"기본값으로", "font_scale, startup_notify_enabled"};
    QTest::newRow("sound") << R"({"language": "ko"})" << QStringList{};
  }
  void a_config_problem_is_shown_once_at_start() {
    QFETCH(QString, file);
    QFETCH(QStringList, expected);
    test::write_file(get_config_path(), file.toStdString());
    Fleet fleet;
    auto opts = test_options(fleet);
    opts.start_worker = false;
    std::unique_ptr<App> app(new App(opts));
    app->setAttribute(Qt::WA_DeleteOnClose, false);
    auto prompts = std::make_unique<test::ScriptedPrompts>();
    // Ownership moves into the window, so this pointer is good only while the App keeps these
    // prompts.
    test::ScriptedPrompts* seen = prompts.get();
    // Must come before the event loop runs, because the start-up warning is shown from there and
    // would otherwise go to the window's own prompts.
    app->set_prompts(std::move(prompts));
    bool later = false;
    // Zero timers set earlier fire earlier, so once this one has run, an empty call list really
    // means that no warning was shown.
    QTimer::singleShot(0, app.get(), [&later] { later = true; });  // runs after the start-up's own
    QV_TRY_VERIFY(later);
    if (expected.isEmpty()) {
      QVERIFY(seen->calls.empty());
      return;
    }
    QCOMPARE(seen->calls.size(), size_t(1));
    QCOMPARE(seen->calls[0].kind, std::string("warning"));
    QCOMPARE(seen->calls[0].title, QString("설정 파일 확인"));
    for (const auto& part : expected)
      QVERIFY2(seen->calls[0].text.contains(part), qPrintable(seen->calls[0].text));
    // The unreadable file is the user's only copy of the settings, so starting with defaults must
    // not overwrite it.
    QCOMPARE(QString::fromStdString(test::read_file(get_config_path())), file);  // left alone
  }

  void callbacks_arrive_on_the_ui_thread_in_order() {
    Fleet fleet;
    // Logs, updates and an alert are interleaved on purpose: order has to hold across the three
    // kinds, not just within each one.
    fleet.script = [](const CycleCallbacks& cb, int) {
      cb.log("first");
      CycleUpdate u;
      u.risk.level = "HIGH";
      cb.on_update(u);
      AlertEvent e;
      e.type = "evt";
      e.message = "alert-1";
      cb.on_alert(e);
      cb.log("second");
      u.risk.level = "mid";
      cb.on_update(u);
      cb.log("third");
      return 600;
    };
    QPointer<App> app = new App(test_options(fleet));
    QStringList seen;
    const Qt::HANDLE ui = QThread::currentThreadId();
    bool off_thread = false;
    connect(app, &App::log_received, this, [&](const QString& l) {
      off_thread |= QThread::currentThreadId() != ui;
      seen << "log:" + l;
    });
    // Reading _risk inside the handler also checks that the window stores the new risk before it
    // emits the signal.
    connect(app, &App::update_received, this,
            [&] { seen << "update:" + QString::fromStdString(app->_risk.level); });
    connect(app, &App::alert_received, this,
            [&](const AlertEvent& e) { seen << "alert:" + QString::fromStdString(e.message); });
    // This is the script's last call, so everything before it has been delivered by then.
    QV_TRY_VERIFY(seen.contains("log:third"));
    QVERIFY(!off_thread);
    // The window's own start line is not part of the script and is dropped before comparing.
    seen.removeAll("log:모니터링 시작");
    // The stored level is still the raw "mid"; it becomes MEDIUM only in the sidebar's text.
    QCOMPARE(seen, (QStringList{"log:first", "update:HIGH", "alert:alert-1", "log:second", "update:mid",
                                "log:third"}));
    QCOMPARE(app->status_text(), QString("third"));
    // The last update set the risk line, normalised.
    QCOMPARE(app->_sidebar->risk_label()->text(), QString("● 리스크: MEDIUM"));
    // Appears only after the cycle has returned its 600 s. The first six characters are compared
    // because the digits keep changing.
    QV_TRY_COMPARE(app->countdown_text_shown().left(6), QString("다음 체크:"));
    delete app.data();
  }

  void risk_line_for_each_level_data() {
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    QTest::newRow("LOW") << "LOW"
                         << "● 리스크: LOW" << C.green.css();
    QTest::newRow("MEDIUM") << "MEDIUM"
                            << "● 리스크: MEDIUM" << C.orange.css();
    // A short lower-case form counts as HIGH, while a word that is not recognised, such as
    // CRITICAL below, becomes UNKNOWN instead of being shown as it is.
    QTest::newRow("HIGH") << "h"
                          << "● 리스크: HIGH" << C.red.css();
    QTest::newRow("UNKNOWN") << "CRITICAL"
                             << "● 리스크: UNKNOWN" << C.muted.css();
  }
  void risk_line_for_each_level() {
    QFETCH(QString, level);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    Fleet fleet;
    auto opts = test_options(fleet);
    opts.start_worker = false;
    QPointer<App> app = new App(opts);
    // Set directly in place of a cycle's update, so _refresh_ui is called by hand to carry it to
    // the sidebar.
    app->_risk.level = level.toStdString();
    app->_refresh_ui();
    QCOMPARE(app->_sidebar->risk_label()->text(), text);
    QCOMPARE(app->_sidebar->risk_label()->property("qvFg").value<QColor>(), QColor(colour));
    delete app.data();
  }

  void restart_waits_for_a_slow_worker_and_leaves_the_countdown_alone() {
    Fleet fleet;
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> in_cycle{false};
    first_cycle_blocks(fleet, gate, in_cycle, 120);
    QPointer<App> app = new App(test_options(fleet));
    QV_TRY_VERIFY(app->_worker != nullptr);
    // Without this wait the restart could come before the first cycle has begun, and there would
    // be no slow worker to wait for.
    QV_TRY_VERIFY(in_cycle.load());
    app->_tick();
    QCOMPARE(app->countdown_text_shown(), QString("조회 중..."));

    app->set_status("before");
    app->restart_worker();
    // The old worker is let go at once, but its successor is registered only when the old one has
    // ended or the wait has run out.
    QVERIFY(app->_worker == nullptr);
    QVERIFY(app->restart_pending());
    // Gives a premature registration, or a tick that rewrites the countdown, twenty chances to
    // show itself while the gate is shut.
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      app->_tick();
    }
    // Still waiting for the old worker: nothing registered, the countdown text untouched.
    QVERIFY(app->_worker == nullptr);
    QCOMPARE(app->countdown_text_shown(), QString("조회 중..."));

    gate->open();
    QV_TRY_VERIFY(app->_worker != nullptr);
    QCOMPARE(fleet.count(), size_t(2));
    QVERIFY(app->_worker == fleet.at(1).w);
    // The old worker has either stopped already or does so within five seconds, now that its gate
    // is open.
    QVERIFY(!fleet.at(0).w->running() || fleet.at(0).w->wait(std::chrono::seconds(5)));
    // The new worker's first cycle returned 120 s: the countdown runs again from there.
    QV_TRY_VERIFY(app->countdown_text_shown().startsWith("다음 체크: 0"));
    // Comparing as text works because the digits have a fixed width. Counting starts at 02:00, so
    // 01:30 allows a slow machine 30 seconds.
    QVERIFY(app->countdown_text_shown() >= QString("다음 체크: 01:30"));
    delete app.data();
  }

  void restart_does_not_wait_forever_for_a_stuck_worker() {
    Fleet fleet;
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> in_cycle{false};
    first_cycle_blocks(fleet, gate, in_cycle, 300);
    auto opts = test_options(fleet);
    // Short enough to run out while the gate is shut, so the new worker is registered although the
    // old one has not ended.
    opts.restart_wait = std::chrono::milliseconds(50);  // stands for the 4 s limit
    QPointer<App> app = new App(opts);
    QV_TRY_VERIFY(in_cycle.load());
    app->restart_worker();
    QV_TRY_VERIFY(app->_worker != nullptr);
    QVERIFY(app->_worker == fleet.at(1).w);
    QVERIFY(fleet.at(0).w->running());  // the old one still finishes its cycle on its own thread
    // The script blocks only worker 0, so the new worker completes cycles while the old one is
    // still held.
    QV_TRY_VERIFY(fleet.at(1).cycles->load() >= 1);
    gate->open();
    // Waiting here also keeps in_cycle and the gate in scope until the old thread is finished with
    // them.
    QVERIFY(fleet.at(0).w->wait(std::chrono::seconds(5)));
    QCOMPARE(fleet.at(0).cycles->load(), 1);  // it ended without another cycle
    delete app.data();
  }

  void second_restart_while_the_first_waits_starts_only_the_newest() {
    Fleet fleet;
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> in_cycle{false};
    first_cycle_blocks(fleet, gate, in_cycle, 300);
    QPointer<App> app = new App(test_options(fleet));
    QV_TRY_VERIFY(in_cycle.load());
    // Two calls with no event loop between them: the second arrives while the first is still
    // waiting for the blocked worker.
    app->restart_worker();
    app->restart_worker();
    gate->open();
    // One worker from the start and one per restart, so the newest has index 2.
    QV_TRY_COMPARE(fleet.count(), size_t(3));
    QV_TRY_VERIFY(!app->restart_pending());
    QVERIFY(app->_worker == fleet.at(2).w);
    // The first restart's worker was superseded before it was registered: never started.
    QVERIFY(!fleet.at(1).w->running());
    // A count of zero shows it never ran, not merely that it has stopped by now.
    QCOMPARE(fleet.at(1).cycles->load(), 0);
    QV_TRY_VERIFY(fleet.at(2).cycles->load() >= 1);
    delete app.data();
  }

  void close_during_a_cycle_ends_at_once() {
    Fleet fleet;
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> in_cycle{false};
    fleet.script = [gate, &in_cycle](const CycleCallbacks& cb, int) {
      in_cycle = true;
      gate->wait();
      cb.log("after close");  // must not reach the destroyed window
      cb.on_update(CycleUpdate{});
      return 60;
    };
    QPointer<App> app = new App(test_options(fleet));
    QV_TRY_VERIFY(in_cycle.load());
    app->_on_close();
    // The gate is still shut here, so a close that waited for the cycle could not get this far.
    QV_TRY_VERIFY(app.isNull());  // destroyed without waiting for the cycle
    // The Fleet's shared pointer keeps the worker usable after the window that started it is gone.
    auto first = fleet.at(0).w;
    gate->open();
    QVERIFY(first->wait(std::chrono::seconds(5)));
    // Delivers anything the late callbacks may have queued, which would otherwise go unnoticed
    // until a later test.
    QCoreApplication::processEvents();
    // A close must not be taken for a restart: no second worker was made.
    QCOMPARE(fleet.count(), size_t(1));
  }

  void switching_to_chart_refreshes_its_list_later() {
    Fleet fleet;
    auto opts = test_options(fleet);
    opts.start_worker = false;
    QPointer<App> app = new App(opts);
    auto* chart = static_cast<ChartPage*>(app->page("chart"));
    app->_switch_page("chart");
    QCOMPARE(chart->combo_refreshes(), 0);  // not at once
    // The page also refreshes once 200 ms after it is built, so count at least one more per switch.
    QV_TRY_VERIFY(chart->combo_refreshes() >= 1);
    // Taken after the first refresh; the later check asks for at least one more, because the
    // page's own refresh may fall on either side of this line.
    const int after_first = chart->combo_refreshes();
    app->_switch_page("stocks");
    app->_switch_page("chart");
    QV_TRY_VERIFY(chart->combo_refreshes() >= after_first + 1);
    app->_switch_page("unknown");
    // An unknown key leaves the page on show as it was, but the top bar then marks no entry.
    QCOMPARE(app->current_page(), std::string("chart"));
    QCOMPARE(app->_topbar->active_key(), std::string());
    delete app.data();
  }

  void journal_opens_over_the_window_for_the_holding() {
    Fleet fleet;
    auto opts = test_options(fleet);
    opts.start_worker = false;
    QPointer<App> app = new App(opts);
    PositionStatus d;
    d.code = "005930";
    d.name = "삼성전자";
    app->open_journal(d);  // returns at once
    auto* dlg = app->findChild<JournalDialog*>();
    QVERIFY(dlg);
    QVERIFY(dlg->isVisible());
    QCOMPARE(dlg->windowTitle(), QString("📓 매매일지"));
    QCOMPARE(dlg->title_label()->text(), QString("📓  삼성전자 (005930) 매매일지"));
    // The holding above was given no market, and the dialog works with KS.
    QCOMPARE(dlg->market(), std::string("KS"));
    // The design size, or the screen's room when that is smaller.
    const QSize room =
        dlg->screen()->availableGeometry().size() - (dlg->frameGeometry().size() - dlg->size());
    // On a small screen the room left after the window frame limits the size, so 900 by 620 cannot
    // be demanded outright.
    QCOMPARE(dlg->size(), QSize(900, 620).boundedTo(room));
    // The dialog is centred over the window: 100 + 680 - 450 = 330 across and 50 + 430 - 310 = 170
    // down.
    QCOMPARE(journal_origin(QRect(100, 50, 1360, 860)), QPoint(100 + 680 - 450, 50 + 430 - 310));
    QPointer<JournalDialog> gone = dlg;
    QTest::mouseClick(dlg->findChild<QPushButton*>("journal_close"), Qt::LeftButton);
    // The first dialog must be gone before the next is opened, or findChild could return the old
    // one.
    QV_TRY_VERIFY(gone.isNull());

    PositionStatus unnamed;
    unnamed.code = "AAPL";
    unnamed.market = "US";
    app->open_journal(unnamed);
    auto* second = app->findChild<JournalDialog*>();
    QVERIFY(second);
    // With no name, the code stands in for it and so appears twice.
    QCOMPARE(second->title_label()->text(), QString("📓  AAPL (AAPL) 매매일지"));
    QCOMPARE(second->market(), std::string("US"));
    delete app.data();
  }

  void ai_report_opens_the_report_page_for_a_code() {
    struct Recorder : Prompts {
      // The list belongs to the test and is only pointed to, so it must outlive the window; opens
      // decides whether a browser seems to be available.
      std::vector<std::string>* urls;
      bool opens = true;
      explicit Recorder(std::vector<std::string>* u) : urls(u) {}
      void info(const QString&, const QString&) override {}
      void warning(const QString&, const QString&) override {}
      void error(const QString&, const QString&) override {}
      bool ask_yes_no(const QString&, const QString&) override { return false; }
      std::string ask_update(const QString&, const QString&, bool, bool) override { return "cancel"; }
      bool open_url(const std::string& u) override {
        urls->push_back(u);
        return opens;
      }
      void dismiss() override {}
    };
    test::ScopedEnv report("QV_REPORT_BASE", "http://127.0.0.1:9/r");
    // The endpoints are read again after the variable is set, so the report address is built on
    // the loopback base.
    reload_endpoints();
    Fleet fleet;
    auto opts = test_options(fleet);
    opts.start_worker = false;
    QPointer<App> app = new App(opts);
    std::vector<std::string> urls;
    auto recorder = std::make_unique<Recorder>(&urls);
    Recorder* prompts = recorder.get();
    app->set_prompts(std::move(recorder));
    PositionStatus d;
    app->open_ai_report(d);  // no code: nothing
    d.code = "005930";
    app->open_ai_report(d);
    // The slash is encoded as %2F, so the code stays one path segment and cannot lead to another
    // page of the server.
    d.code = "../x";
    app->open_ai_report(d);
    // Two addresses for three calls: the holding without a code opened nothing.
    QCOMPARE(urls, (std::vector<std::string>{"http://127.0.0.1:9/r/api/report/html/005930",
                                             "http://127.0.0.1:9/r/api/report/html/..%2Fx"}));
    QVERIFY(!app->status_text().contains(QStringLiteral("브라우저")));
    // No browser: the status bar says so.
    prompts->opens = false;
    d.code = "000660";
    app->open_ai_report(d);
    QCOMPARE(app->status_text(),
             QStringLiteral("브라우저를 열 수 없습니다: http://127.0.0.1:9/r/api/report/html/000660"));
    delete app.data();
    reload_endpoints();
  }
  void startup_jobs_check_for_updates_and_refresh_an_old_master() {
    test::KrxFake krx;
    krx.set_listing("KS", test::krx_companies(80, 100, "코스피", "유가"));
    krx.set_listing("KQ", test::krx_companies(40, 900, "코스닥", "코스닥"));
    test::UpdateFake upd;
    // The latest version equals the running one, so the check ends without a prompt.
    upd.set_manifest(Json{{"latest", "2.2.2"}, {"setup_url", "http://127.0.0.1:9/s.exe"}}.dump());
    test::ScopedEnv krx_env("QV_KRX_BASE", krx.base_url());
    reload_endpoints();
    Config cfg = load_config();
    cfg["update_manifest_url"] = upd.manifest_url();
    // Saved before the App is made, so that its start-up check finds the fake's address.
    save_config(cfg);
    // Confirms the starting point; if a master file were already fresh, no refresh would be due
    // and the waits below would fail.
    QVERIFY(needs_auto_update(7));  // no master file yet

    Fleet fleet;
    auto opts = test_options(fleet);
    opts.start_worker = false;
    opts.startup_jobs = true;
    // Zero delays start both jobs as soon as the event loop turns.
    opts.update_check_delay = std::chrono::milliseconds(0);
    opts.master_refresh_delay = std::chrono::milliseconds(0);
    QPointer<App> app = new App(opts);
    // The automatic check asks the server once and, being up to date, says nothing.
    QV_TRY_COMPARE(upd.hits("/download/version.json"), 1);
    // A request counted by the server does not mean the answer was handled, so the flag is awaited
    // before the status is read.
    QV_TRY_VERIFY(!app->_update_check_running);
    QCOMPARE(app->status_text(), QString("대기 중"));
    // The master refresh runs silently on its own thread.
    QV_TRY_VERIFY(krx.requests("KS") >= 1 && krx.requests("KQ") >= 1);
    // The requests alone do not prove success; this turns false only once the refreshed list
    // counts as up to date.
    QV_TRY_VERIFY(!needs_auto_update(7));
    delete app.data();
    reload_endpoints();
  }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(AppTest)
#include "app_test.moc"
