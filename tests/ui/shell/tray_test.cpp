// The window with a tray (through the tray seam, a fake here): the icon follows the risk, the menu opens,
// checks, pauses and ends; closing hides the window and the monitoring goes on; without a tray, or with
// minimize_to_tray off, closing ends the program as before.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/rules/portfolio_summary.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "support/test_support.h"
#include "ui/kit/theme.h"
#include "ui/pages/settings/desktop_section.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/shell/app.h"
#include "ui/shell/fake_tray.h"
#include "ui/shell/topbar.h"
#include "ui/shell/tray_control.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace {

// The window's workers, each running a cycle that does nothing and waits 60 s.
struct Workers {
  // Guards made, which the factory's lambda fills while the tests read it through count() and
  // last().
  std::mutex mu;
  std::vector<std::shared_ptr<Worker>> made;
  // The lambda captures this, so a Workers must outlive every window that can still ask for a
  // worker. Keeping a shared_ptr of each worker lets a test query it after the window has dropped
  // its own.
  App::WorkerFactory factory() {
    return [this](Worker::UpdateCallback u, Worker::AlertCallback a, Worker::LogCallback l) {
      auto w = std::make_shared<Worker>(std::move(u), std::move(a), std::move(l));
      w->set_cycle([](const CycleCallbacks&) { return 60; });
      std::lock_guard lk(mu);
      made.push_back(w);
      return w;
    };
  }
  size_t count() {
    std::lock_guard lk(mu);
    return made.size();
  }
  // back() on an empty vector is undefined, so wait until the window has made a worker before
  // calling this.
  std::shared_ptr<Worker> last() {
    std::lock_guard lk(mu);
    return made.back();
  }
};

// The level is set directly rather than computed from the holding, so a test can pick the risk and
// keep the same totals.
CycleUpdate priced_update(const std::string& level) {
  CycleUpdate u;
  PositionStatus s;
  s.ticker = "005930.KS";
  s.code = "005930";
  s.name = "삼성전자";
  s.market = "KS";
  s.qty = 10;
  s.buy_price = 70000;
  s.current_price = 72000;
  s.current_value = 720000;
  s.entry_value = 700000;
  s.peak_value = 720000;
  s.peak_price = 72000;
  u.statuses = {s};
  u.summary = summarize_portfolio(u.statuses, true, "2024-01-15 10:00:00");
  u.risk.level = level;
  u.last_priced_at = "2024-01-15 10:00:00";
  return u;
}

}  // namespace

// Qt Test runs init() and cleanup() around each test, and around each row of a data-driven one. A
// test sets up the tray log and the config first, then opens a window, acts on it and reads the
// result from the log.
class TrayTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_, bus_, xdg_;
  // Shared with the fake tray, so what it recorded can still be read after the window is gone.
  std::shared_ptr<test::FakeTrayLog> tray_;
  std::unique_ptr<Workers> workers_;

  // Returns a bare pointer because a window that really closes deletes itself. Callers hold it in
  // a QPointer and either delete it or wait for it to turn null.
  App* open_app(bool start_worker = true, bool hidden = false) {
    App::Options o;
    o.show_splash = false;
    o.startup_jobs = false;
    o.start_worker = start_worker;
    o.start_hidden = hidden;
    o.make_worker = workers_->factory();
    // The lambda holds its own reference to the log, not this. Replacing tray_ later therefore
    // affects only windows opened afterwards.
    auto log = tray_;
    o.make_tray = [log] { return std::make_unique<test::FakeTray>(log); };
    auto* app = new App(o);
    app->set_prompts(std::make_unique<test::ScriptedPrompts>());
    return app;
  }
  void set_config(const char* key, const Json& value) {
    Config cfg = load_config();
    cfg[key] = value;
    save_config(cfg);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    // No session bus: notifications fall back to the tray's message, and no real bus is ever reached.
    bus_ =
        std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_->str() + "/no-bus");
    xdg_ = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", dir_->str() + "/xdg");
    // Must come after the variables are set, so the paths are worked out from the temporary
    // directory.
    reload_paths();
    tray_ = std::make_shared<test::FakeTrayLog>();
    workers_ = std::make_unique<Workers>();
  }
  // Undoes init() in reverse: the variables go before the directory they point into. Every window
  // must be gone by now, since its factory points into workers_.
  void cleanup() {
    workers_.reset();
    xdg_.reset();
    bus_.reset();
    base_.reset();
    dir_.reset();
  }

  void menu_holds_open_check_pause_and_quit() {
    QPointer<App> app = open_app(false);
    QVERIFY(tray_->shown);
    QVERIFY(tray_->menu);
    QStringList texts;
    // Separators become "-", so one comparison covers the entries, their order and their grouping.
    for (QAction* a : tray_->menu->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
    QCOMPARE(texts, (QStringList{"열기", "지금 체크", "일시 정지", "-", "종료"}));
    app->hide();
    tray_->activated();  // a click on the icon
    QVERIFY(app->isVisible());
    app->hide();
    app->tray_control()->action("tray_open")->trigger();
    QVERIFY(app->isVisible());
    // Deleted directly, because close() would only hide the window while a tray is there.
    delete app.data();
  }

  void icon_colour_and_tool_tip_follow_the_cycle_data() {
    QTest::addColumn<QString>("level");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("LOW") << "LOW" << QColor(C.green);
    QTest::newRow("MEDIUM") << "MEDIUM" << QColor(C.yellow);
    QTest::newRow("HIGH") << "HIGH" << QColor(C.red);
  }
  void icon_colour_and_tool_tip_follow_the_cycle() {
    QFETCH(QString, level);
    QFETCH(QColor, colour);
    QPointer<App> app = open_app(false);
    // Nothing priced yet: grey, and no totals.
    QCOMPARE(test::icon_colour(tray_->icon), QColor(C.muted));
    QVERIFY(tray_->tool_tip.contains("조회 전"));
    // Fed by hand with no worker running, so the icon and the tool tip can be compared at once
    // without waiting.
    app->_apply_update(priced_update(level.toStdString()));
    QCOMPARE(test::icon_colour(tray_->icon), colour);
    QVERIFY2(tray_->tool_tip.contains("총 평가 720,000원"), qPrintable(tray_->tool_tip));
    // 720,000 - 700,000 = 20,000, and 20,000 / 700,000 = 2.857 %, shown as 2.86.
    QVERIFY2(tray_->tool_tip.contains("손익 +20,000원 (+2.86%)"), qPrintable(tray_->tool_tip));
    delete app.data();
  }

  void tool_tip_shows_the_next_check() {
    QPointer<App> app = open_app();
    QV_TRY_VERIFY(tray_->tool_tip.contains("다음 체크: "));
    delete app.data();
  }

  void closing_hides_into_the_tray_and_the_worker_keeps_running() {
    QPointer<App> app = open_app();
    QV_TRY_COMPARE(workers_->count(), size_t(1));
    QV_TRY_VERIFY(app->_worker != nullptr);
    // This reference keeps the worker alive, so running() can still be asked once the window has
    // been deleted.
    auto w = workers_->last();
    QVERIFY(app->close() == false);  // the close was turned into a hide
    // A QPointer turns null when its object is deleted, so this proves the window still exists.
    QVERIFY(app);
    QVERIFY(!app->isVisible());
    QVERIFY(w->running());
    QVERIFY(!app->closing());
    // The first time a message says so; the next time not again.
    QCOMPARE(tray_->messages.size(), size_t(1));
    QVERIFY(tray_->messages[0].first.contains("트레이"));
    app->show();
    app->close();
    QCOMPARE(tray_->messages.size(), size_t(1));
    QVERIFY(w->running());
    // "종료" ends it as the window's close always did.
    app->tray_control()->action("tray_quit")->trigger();
    // Polled, because the window is deleted from the event loop and not inside trigger().
    QV_TRY_VERIFY(!app);
    QV_TRY_VERIFY(!w->running());
    QVERIFY(!tray_->shown);
  }

  void file_menu_quit_ends_even_with_a_tray() {
    QPointer<App> app = open_app(false);
    QAction* quit = app->findChild<QAction*>("act_quit");
    QVERIFY(quit);
    quit->trigger();
    QV_TRY_VERIFY(!app);
  }

  // In each row just one of the two conditions for hiding is missing, which shows that either is
  // enough to make closing end the program.
  void closing_ends_without_a_tray_or_with_the_setting_off_data() {
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("minimize");
    QTest::newRow("no tray") << false << true;
    QTest::newRow("minimize_to_tray off") << true << false;
  }
  void closing_ends_without_a_tray_or_with_the_setting_off() {
    QFETCH(bool, tray);
    QFETCH(bool, minimize);
    tray_->available = tray;
    set_config("minimize_to_tray", minimize);
    QPointer<App> app = open_app();
    QV_TRY_VERIFY(app->_worker != nullptr);
    auto w = workers_->last();
    // The icon depends on the tray alone: with the setting off it is still shown, yet closing ends
    // the program.
    QCOMPARE(app->tray_control() != nullptr, tray);
    QCOMPARE(tray_->shown, tray);
    app->close();
    QV_TRY_VERIFY(!app);
    QV_TRY_VERIFY(!w->running());
    QVERIFY(tray_->messages.empty());
  }

  void pause_stops_the_cycles_until_resumed() {
    QPointer<App> app = open_app();
    QV_TRY_VERIFY(app->_worker != nullptr);
    auto first = workers_->last();
    QAction* pause = app->tray_control()->action("tray_pause");
    pause->trigger();
    QVERIFY(app->paused());
    QV_TRY_VERIFY(!first->running());
    // isHidden() reads the label's own flag, so the result does not depend on whether its parents
    // are visible.
    QVERIFY(!app->_topbar->paused_label()->isHidden());
    QCOMPARE(pause->text(), QString("재개"));
    QCOMPARE(app->countdown_text_shown(), QString("일시 정지"));
    // A save of the settings restarts the worker: not while paused.
    app->restart_worker();
    // That no worker appears cannot be polled for, so the event loop gets a fixed time in which a
    // wrong restart would show up in the count.
    QTest::qWait(200);
    QCOMPARE(workers_->count(), size_t(1));
    pause->trigger();
    QVERIFY(!app->paused());
    QVERIFY(app->_topbar->paused_label()->isHidden());
    QCOMPARE(pause->text(), QString("일시 정지"));
    // Resuming makes a new worker instead of reviving the first, so the count goes from 1 to 2,
    // and to 3 after the next pause.
    QV_TRY_COMPARE(workers_->count(), size_t(2));
    QV_TRY_VERIFY(app->_worker && app->_worker->running());
    // "지금 체크" while paused resumes with a cycle at once.
    pause->trigger();
    app->tray_control()->action("tray_check_now")->trigger();
    QVERIFY(!app->paused());
    QV_TRY_COMPARE(workers_->count(), size_t(3));
    delete app.data();
  }

  // Without an icon a hidden window could not be brought back, so the request to start hidden is
  // ignored.
  void hidden_start_goes_into_the_tray_only_when_there_is_one() {
    QPointer<App> app = open_app(false, true);
    QVERIFY(!app->isVisible());
    delete app.data();
    tray_ = std::make_shared<test::FakeTrayLog>();
    tray_->available = false;
    app = open_app(false, true);
    QVERIFY(app->isVisible());
    delete app.data();
  }

  void settings_section_disables_the_tray_setting_without_a_tray() {
    for (bool tray : {true, false}) {
      // A fresh log for each pass, set up before the window opens, keeps the first window's
      // records out of the second.
      tray_ = std::make_shared<test::FakeTrayLog>();
      tray_->available = tray;
      QPointer<App> app = open_app(false);
      auto* section = static_cast<SettingsPage*>(app->page("settings"))->desktop();
      QVERIFY(section);
      QCOMPARE(section->minimize_to_tray()->isEnabled(), tray);
      // The label giving the reason is hidden exactly when the setting can be used.
      QCOMPARE(section->tray_reason()->isHidden(), tray);
      QVERIFY(section->desktop_notifications()->isEnabled());  // the notification service needs no tray
      delete app.data();
    }
  }

  void settings_section_saves_its_keys_and_keeps_absent_ones_absent() {
    QPointer<App> app = open_app(false);
    auto* page = static_cast<SettingsPage*>(app->page("settings"));
    auto* section = page->desktop();
    QVERIFY(section->minimize_to_tray()->isChecked());  // the defaults, without the keys in the file
    QVERIFY(section->desktop_notifications()->isChecked());
    page->save();
    // Saving an untouched default writes no key, so the file holds only what the user changed.
    QVERIFY(!load_config().contains("minimize_to_tray"));
    section->desktop_notifications()->setChecked(false);
    QCOMPARE(page->unsaved_edits(), QString("설정"));
    page->save();
    const Config cfg = load_config();
    // The fallback is true, so a missing key fails here just as a stored true would.
    QVERIFY(cfg.value("desktop_notifications", Json(true)) == Json(false));
    QVERIFY(!cfg.contains("minimize_to_tray"));
    page->load();
    QVERIFY(!section->desktop_notifications()->isChecked());
    delete app.data();
  }

  void autostart_box_writes_the_entry_and_shows_the_system_state() {
    QPointer<App> app = open_app(false);
    auto* section = static_cast<SettingsPage*>(app->page("settings"))->desktop();
    const std::filesystem::path entry = dir_->path() / "xdg" / "autostart" / "quorvane.desktop";
    QVERIFY(!section->autostart()->isChecked());
    // click() takes the user's path and emits clicked(), which setChecked() would not.
    section->autostart()->click();
    QVERIFY(std::filesystem::exists(entry));
    QVERIFY(section->autostart()->isChecked());
    // The line break in the search text makes sure --hidden is the last argument on its line.
    QVERIFY(test::read_file(entry).find(" --hidden\n") != std::string::npos);
    // Removed behind the window's back: a reload shows the system's state, not a stored copy.
    std::filesystem::remove(entry);
    static_cast<SettingsPage*>(app->page("settings"))->load();
    QVERIFY(!section->autostart()->isChecked());
    // A place that cannot be written: the reason is shown and the box stays off.
    std::filesystem::remove_all(dir_->path() / "xdg");
    // A plain file where the folder belongs makes creating the entry fail even for root, which
    // removing write permission would not.
    test::write_file(dir_->path() / "xdg", "not a folder");
    section->autostart()->click();
    QVERIFY(!section->autostart()->isChecked());
    // The cast holds because open_app() installed ScriptedPrompts in this window.
    auto& prompts = static_cast<test::ScriptedPrompts&>(app->prompts());
    QCOMPARE(prompts.of("warning").size(), size_t(1));
    QCOMPARE(prompts.of("warning")[0].title, QString("자동 시작 설정 실패"));
    delete app.data();
  }
};

// Supplies main() with a QApplication, which the widgets need. The class is declared in a source
// file, so its moc output is included below it.
QTEST_MAIN(TrayTest)
#include "tray_test.moc"
