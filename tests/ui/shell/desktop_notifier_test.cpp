// Desktop notifications of the window, against a notification service of the test's own on a private session
// bus: what the cycle raises becomes one Notify call per alert type and holding within its cooldown, under
// the same market rules as the chat messages; summaries never do; invoking one opens the dashboard; a viewer
// is told of the other monitor's alerts; a missing service is logged once.
#include "ui/shell/desktop_notifier.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "core/base/clock.h"
#include "core/base/i18n.h"
#include "core/monitor/cycle_phases.h"
#include "core/monitor/peaks.h"
#include "core/storage/config.h"
#include "core/storage/cycle_record.h"
#include "core/storage/paths.h"
#include "core/storage/portfolio_lock.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "support/test_support.h"
#include "ui/shell/app.h"
#include "ui/shell/fake_tray.h"
#include "ui/shell/private_bus.h"
#include "ui/shell/viewer_mode.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace qv::test {

// org.freedesktop.Notifications on a connection of its own, recording every Notify.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  // One recorded Notify, its fields in the order of the method's parameters; the unnamed uint, the
  // id of a notification to replace, is not kept.
  struct Call {
    QString app, icon, summary, body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
  };
  // In order of arrival. Entry i was answered with id 101 + i, which is how a test knows what to
  // pass to invoke().
  std::vector<Call> calls;

  // A named connection apart from the one the window uses, so each Notify really crosses the bus.
  // The destructor closes it under the same name, which lets the next test's service open it
  // afresh.
  explicit FakeNotifications(const std::string& address)
      : bus_(QDBusConnection::connectToBus(QString::fromStdString(address),
                                           QStringLiteral("fake_notifications"))) {}
  ~FakeNotifications() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake_notifications")); }

  // The object goes up before the name: whoever sees the name taken can already call Notify on it.
  // ExportAllSlots publishes the public slots under the interface given in Q_CLASSINFO. False if
  // either registration fails.
  bool own() {
    return bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                               QDBusConnection::ExportAllSlots) &&
           bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  // The reverse of own(): the name goes first, so that no caller finds a name without its object.
  void disown() {
    bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
  }
  // The user clicked notification `id`.
  void invoke(uint id, const QString& action = QStringLiteral("default")) {
    QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                QStringLiteral("org.freedesktop.Notifications"),
                                                QStringLiteral("ActionInvoked"));
    m << id << action;
    bus_.send(m);
  }

 public slots:
  uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout) {
    calls.push_back({app, icon, summary, body, actions, hints, timeout});
    // The size is read after the push, so the first call gets 1 + 100 = 101, and an id is never 0.
    return static_cast<uint>(calls.size()) + 100;
  }
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

 private:
  QDBusConnection bus_;
};

}  // namespace qv::test

namespace {

// Filled by main() before the tests run; init() fails each test while it is empty.
std::string g_bus_address;

LocalTime at_time(const std::string& ts) {
  LocalTime v;
  parse_timestamp(ts, v);
  return v;
}

// A successful answer: the detail is set and no error is written, the counterpart of the "no
// answer" result in cycle_at().
PriceResult price_of(double price) {
  PriceResult r;
  r.detail = PriceDetail{price, "yahoo", 1, std::nullopt, std::nullopt, std::nullopt, {}};
  return r;
}

}  // namespace

class DesktopNotifierTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  // Overrides of QV_BASE and QV_PORTFOLIO, held from init() to cleanup() so that each test reads
  // and writes only its own directory.
  std::unique_ptr<test::ScopedEnv> base_, portfolio_;
  std::unique_ptr<test::FakeNotifications> service_;
  std::shared_ptr<test::FakeTrayLog> tray_;
  // Empty until the first cycle_at(). Tests that never call it, such as the worker's and the
  // viewer's, run on real time.
  std::unique_ptr<ScopedFakeTime> clock_;
  // Keyed by ticker with its market suffix, "005930.KS". A ticker that is absent here counts as a
  // failed price.
  std::map<std::string, PriceResult> prices_;

  // The caller owns the window and deletes it at the end of the test. Without a cycle of the
  // test's own the worker gets one that raises nothing and returns 600. The short viewer poll lets
  // the viewer test see a new record within moments.
  App* open_app(bool start_worker = false, std::function<int(const CycleCallbacks&)> cycle = {}) {
    App::Options o;
    o.show_splash = false;
    o.startup_jobs = false;
    o.start_worker = start_worker;
    o.viewer_poll = std::chrono::milliseconds(20);
    // Captures the cycle by value, since the options and this lambda may be used after the
    // parameter is gone. The tray log below is shared for the same reason.
    o.make_worker = [cycle](Worker::UpdateCallback u, Worker::AlertCallback a, Worker::LogCallback l) {
      auto w = std::make_shared<Worker>(std::move(u), std::move(a), std::move(l));
      w->set_cycle(cycle ? cycle : [](const CycleCallbacks&) { return 600; });
      return w;
    };
    auto log = tray_;
    o.make_tray = [log] { return std::make_unique<test::FakeTray>(log); };
    auto* app = new App(o);
    app->set_prompts(std::make_unique<test::ScriptedPrompts>());
    return app;
  }

  // Lays the changes over the saved configuration instead of replacing it, so what init() set
  // stays in force unless a test names the same key.
  void config(const Json& changes) {
    Config cfg = load_config();
    for (auto it = changes.begin(); it != changes.end(); ++it) cfg[it.key()] = it.value();
    save_config(cfg);
  }

  // One cycle of the real monitoring code at `ts`, with no channel that accepts, its raised alerts handed to
  // the window as the worker does.
  void cycle_at(App* app, const std::string& ts) {
    // The first call installs the fake time and later ones move that same clock, so a test can
    // step through several cycles in one scope.
    if (!clock_)
      clock_ = std::make_unique<ScopedFakeTime>(at_time(ts));
    else
      clock_->clock().set(from_local(at_time(ts)));
    CycleCallbacks cb;
    // Calls the window directly on the test's thread. The route through a running worker has its
    // own test, the_worker_hands_raised_alerts_to_the_window.
    cb.on_raised = [app](const std::string& type, const AlertEvent& e) { app->_on_raised(type, e); };
    cycle::Deps d;
    d.get_price_detail = [this](const std::string& ticker) {
      auto it = prices_.find(ticker);
      if (it != prices_.end()) return it->second;
      PriceResult r;
      r.error = "no answer";
      return r;
    };
    d.calc_atr = [](const std::string&, int) { return 0.0; };
    // An outcome of 0 means that no channel took the message. The alert is then recorded as
    // undelivered and raised again by the next cycle, which the first test relies on.
    d.send = [](const Config&, const std::string&, const std::string&, const Json&) {
      return cycle::SendOutcome(0);
    };
    run_cycle(cb, d);
    // Gives the peak tasks up to ten seconds to end, so that none runs on into a cycle with
    // another time or past the removal of the test's directory.
    _wait_peak_tasks(std::chrono::seconds(10));
  }

  // 005930 bought at 10,000 with its peak at 12,000: at 11,000 it is below the trailing line (11,160) only.
  void trailing_holding() {
    // The stop-loss line lies at 10,000 × (1 − 0.08) = 9,200, well under the price of 11,000, so
    // the trailing stop is the one trigger.
    Position p;
    p.code = "005930";
    p.market = "KS";
    p.name = "삼성전자";
    p.qty = 10;
    p.buy_price = 10000;
    p.trailing_pct = 0.1;
    p.stop_loss_pct = 0.08;
    save_positions({p}, nullptr);
    MonitorState st;
    st.holding("005930.KS").set(keys::peak_price, 12000.0);
    // Marks the peak as already initialised, so that the 12,000 set above is the one the cycle
    // starts from.
    st.holding("005930.KS").set(keys::peak_init_done, true);
    save_state(st, nullptr);
    prices_["005930.KS"] = price_of(11000);
  }

  // Every Notify the notifier made has reached the service.
  bool delivered(App* app) { return static_cast<int>(service_->calls.size()) == app->notifier()->sent(); }

 private slots:
  void init() {
    QVERIFY2(!g_bus_address.empty(), "dbus-daemon did not start (scripts/setup installs it)");
    // Order matters here: the directory, then the variables that point to it, then reload_paths()
    // to take them up, and only then config(), which writes a file under those paths.
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    portfolio_ = std::make_unique<test::ScopedEnv>("QV_PORTFOLIO", std::nullopt);
    reload_paths();
    // Without summaries a cycle raises just the alert under test. Without auto-disable the holding
    // stays active after its trigger, so a second cycle can raise it again.
    config({{"hourly_summary_enabled", false}, {"auto_disable_on_alert", false}});
    service_ = std::make_unique<test::FakeNotifications>(g_bus_address);
    QVERIFY(service_->own());
    tray_ = std::make_shared<test::FakeTrayLog>();
    prices_.clear();
  }
  void cleanup() {
    // Real time returns first. The service gives up its name so that the next init() can own it,
    // and the variables go back before the directory they point to is removed.
    clock_.reset();
    service_->disown();
    service_.reset();
    portfolio_.reset();
    base_.reset();
    dir_.reset();
  }

  void a_trigger_gives_one_notification_and_the_next_cycle_none() {
    trailing_holding();
    QPointer<App> app = open_app();
    cycle_at(app, "2024-01-15 10:00:00");
    // Notify arrives over the bus after cycle_at() has returned, so the count is polled while
    // events are processed.
    QV_TRY_COMPARE(service_->calls.size(), size_t(1));
    // A reference into the vector: all reads of it come before the next cycle, since another
    // recorded call could move the entries.
    const auto& c = service_->calls[0];
    const AlertEvent recorded = load_history(1).at(0);  // undelivered, kept as a record
    QVERIFY(recorded.undelivered());
    const QString message = QString::fromStdString(recorded.message);
    // The message's first line becomes the summary and the rest the body: "a\nb\nc" gives "a" and
    // "b\nc".
    QCOMPARE(c.summary, message.section('\n', 0, 0));
    QCOMPARE(c.summary, QString::fromStdString(t("trail_trigger_header")));
    QCOMPARE(c.body, message.section('\n', 1).trimmed());
    QVERIFY(c.body.contains("삼성전자"));
    QCOMPARE(c.app, QString("Quorvane"));
    QCOMPARE(c.actions, (QStringList{"default", "열기"}));
    // The notification specification wants urgency as a byte, so the type is checked as well as
    // the value; a plain int would go over the bus as another type. 2 is critical.
    QCOMPARE(c.hints.value("urgency").metaType(), QMetaType::fromType<uchar>());
    QCOMPARE(c.hints.value("urgency").value<uchar>(), uchar(2));
    // No channel took it, so the cycle raises it again: the window does not notify again.
    cycle_at(app, "2024-01-15 10:30:00");
    // sent() counts on the window's side, so a call still on its way would show here without
    // waiting.
    QCOMPARE(app->notifier()->sent(), 1);
    // Invoking it opens the window on the dashboard.
    app->_switch_page("settings");
    // Leaves the dashboard and hides the window, so that both checks below can only pass through
    // the click.
    app->hide();
    // 101 is the id of the first Notify. Its reply left on the same connection before this signal,
    // and the bus keeps one sender's messages in order, so the window knows the id by now.
    service_->invoke(101);
    QV_TRY_VERIFY(app->isVisible());
    QCOMPARE(app->current_page(), std::string("dashboard"));
    service_->invoke(999);  // not ours
    delete app.data();
  }

  void a_summary_gives_none() {
    config({{"hourly_summary_enabled", true}});
    trailing_holding();
    prices_["005930.KS"] = price_of(11800);  // above every line
    QPointer<App> app = open_app();
    for (const char* ts : {"2024-01-15 10:00:00", "2024-01-15 11:00:00", "2024-01-15 12:00:00"})
      cycle_at(app, ts);
    // Without this the zero below would prove nothing, as the cycles might have raised no summary
    // at all.
    QVERIFY(!load_history(10).empty());  // the summaries were tried
    QCOMPARE(app->notifier()->sent(), 0);
    // Runs the event loop for a moment, so that a stray call would have time to reach the service.
    QTest::qWait(100);
    QVERIFY(service_->calls.empty());
    delete app.data();
  }

  void a_price_failure_follows_the_market_hours() {
    // With a threshold of 1 the first failed price is enough to raise the alert, so each cycle
    // below can stand alone.
    config({{"price_fail_alert_threshold", 1}});
    trailing_holding();
    prices_.clear();  // no price
    QPointer<App> app = open_app();
    cycle_at(app, "2024-01-15 17:00:00");  // after the close: no chat message, no notification
    QCOMPARE(app->notifier()->sent(), 0);
    // The next day, a Tuesday, within trading hours: the same failure now passes.
    cycle_at(app, "2024-01-16 10:00:00");
    QV_TRY_COMPARE(service_->calls.size(), size_t(1));
    QCOMPARE(service_->calls[0].summary, QString::fromStdString(t("price_fail_header")));
    // 1 is normal urgency, against 2 for the trailing trigger.
    QCOMPARE(service_->calls[0].hints.value("urgency").value<uchar>(), uchar(1));
    delete app.data();
  }

  // The same holding, price and time as in the first test, which gives one notification; the
  // setting is the only difference.
  void switched_off_gives_none() {
    config({{"desktop_notifications", false}});
    trailing_holding();
    QPointer<App> app = open_app();
    cycle_at(app, "2024-01-15 10:00:00");
    QCOMPARE(app->notifier()->sent(), 0);
    delete app.data();
  }

  void the_worker_hands_raised_alerts_to_the_window() {
    // Here the worker runs and calls on_raised itself. The message splits at its newline into
    // summary and body, as for an alert from a real cycle.
    QPointer<App> app = open_app(true, [](const CycleCallbacks& cb) {
      const AlertEvent e = history_event(t("evt_crash"), "005930", "삼성전자", "📉 급락\n삼성전자 -6%",
                                         LEVEL_NEAR, std::nullopt);
      if (cb.on_raised) cb.on_raised("crash", e);
      return 600;
    });
    QV_TRY_COMPARE(service_->calls.size(), size_t(1));
    QCOMPARE(service_->calls[0].summary, QString("📉 급락"));
    QCOMPARE(service_->calls[0].body, QString("삼성전자 -6%"));
    delete app.data();
  }

  // Works on the gate alone, with no window and no fake clock: the times it compares are those of
  // the events.
  void cooldowns_per_type_and_holding() {
    config({{"near_alert_cooldown_minutes", 60}});
    Config cfg = load_config();
    NotificationGate gate;
    auto ev = [](const std::string& ts, const std::string& code) {
      AlertEvent e;
      e.ts = ts;
      e.code = code;
      return e;
    };
    QVERIFY(gate.admit("trail_near", ev("2024-01-15 10:00:00", "A"), cfg));
    QVERIFY(!gate.admit("trail_near", ev("2024-01-15 10:59:59", "A"), cfg));
    QVERIFY(gate.admit("trail_near", ev("2024-01-15 10:10:00", "B"), cfg));  // another holding
    QVERIFY(gate.admit("stop_near", ev("2024-01-15 10:10:00", "A"), cfg));   // another type
    // Exactly 60 minutes after 10:00:00 is enough. The refusal at 10:59:59 did not restart the
    // cooldown, or this one would come a second after it and fail.
    QVERIFY(gate.admit("trail_near", ev("2024-01-15 11:00:00", "A"), cfg));
    // Types without a cooldown of their own: once a day.
    QVERIFY(gate.admit("trail_trigger", ev("2024-01-15 10:00:00", "A"), cfg));
    QVERIFY(!gate.admit("trail_trigger", ev("2024-01-15 15:00:00", "A"), cfg));
    // Only 23 hours after the admitted one, but on another date: the limit goes by calendar day,
    // not by 24 hours.
    QVERIFY(gate.admit("trail_trigger", ev("2024-01-16 09:00:00", "A"), cfg));
    // Not notified at all: summaries, splits, stale quotes.
    for (const char* type : {"", "split", "stale_quote"})
      QVERIFY(!gate.admit(type, ev("2024-01-15 10:00:00", "A"), cfg));
  }

  void a_viewer_is_told_of_the_other_monitors_alerts() {
    // A trigger already in the history when the window opens. The count of exactly one further
    // down shows that it is not announced.
    store_history_event([] {
      AlertEvent old = history_event(t("evt_trail_trigger"), "000660", "SK하이닉스", "old\nbefore the window",
                                     LEVEL_TRIGGER);
      old.ts = "2020-01-01 10:00:00";
      return old;
    }());
    // Holding the portfolio's lock makes the window below a viewer, although it is asked to start
    // its worker. The lock must last until the end of the test.
    std::optional<PortfolioLock> other = PortfolioLock::try_acquire("default");
    QVERIFY(other);
    QPointer<App> app = open_app(true);
    QVERIFY(app->viewer()->viewing());
    auto record = [](const std::string& ts) {
      save_last_cycle({ts, "LOW", 1800, 0, 0, ts, cycle_update_to_json(CycleUpdate{})});
    };
    // The alerts enter the history before the cycle record that makes the viewer look. The summary
    // added next must not be counted.
    add_history(t("evt_trail_trigger"), "005930", "삼성전자", "🚨 트레일링 스톱\n삼성전자", LEVEL_TRIGGER);
    add_history(t("evt_hourly"), "", "포트폴리오", "요약\n...", LEVEL_SUMMARY);
    record(format_timestamp(local_now()));
    QV_TRY_COMPARE(service_->calls.size(), size_t(1));
    QCOMPARE(service_->calls[0].summary, QString("🚨 트레일링 스톱"));
    // The same trigger recorded again by the next cycle: within the day, no second notification.
    add_history(t("evt_trail_trigger"), "005930", "삼성전자", "🚨 트레일링 스톱\n삼성전자 again",
                LEVEL_TRIGGER);
    // A time unlike the first record's, so that the wait below proves the viewer has taken in this
    // cycle before sent() is checked.
    record("2099-01-01 00:00:00");
    QV_TRY_VERIFY(app->_last_priced_at == "2099-01-01 00:00:00");
    QCOMPARE(app->notifier()->sent(), 1);
    delete app.data();
  }

  void a_missing_service_is_logged_once() {
    // Gives up the name that init() took, so that nobody on the bus answers Notify.
    service_->disown();
    trailing_holding();
    QPointer<App> app = open_app();
    // Attached before the first cycle, or the signal could be missed.
    QSignalSpy missing(app->notifier(), &DesktopNotifier::service_missing);
    cycle_at(app, "2024-01-15 10:00:00");
    QV_TRY_COMPARE(missing.count(), 1);
    QVERIFY(app->status_text().contains("데스크톱 알림을 보낼 수 없습니다"));
    // A new day, so the gate admits the trigger again and the notifier tries once more. On the
    // same day the cooldown alone would keep the count at 1.
    cycle_at(app, "2024-01-16 10:00:00");
    QTest::qWait(200);
    QCOMPARE(missing.count(), 1);
    QVERIFY(app->isVisible());
    delete app.data();
  }
};

int main(int argc, char** argv) {
  // The bus first: Qt takes the session bus's address when it first connects.
  qv::test::TempDir bus_dir;
  // Locals go in reverse order: the application ends before the bus, and the bus before the
  // directory it was given.
  qv::test::PrivateBus bus(bus_dir.path());
  g_bus_address = bus.address();
  QApplication qapp(argc, argv);
  DesktopNotifierTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "desktop_notifier_test.moc"
