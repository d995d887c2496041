// The settings page: load and save of every control, refused input, channels, portfolios, backup
// and restore, state reset.
#include "ui/pages/settings/settings_page.h"

#include <zip.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/alerts/webhook.h"
#include "core/base/atomic_file.h"
#include "core/base/endpoints.h"
#include "core/base/json_io.h"
#include "core/storage/backup.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/portfolio_lock.h"
#include "core/storage/state.h"
#include "support/test_support.h"
#include "ui/pages/alerts/alerts_page.h"
#include "ui/pages/charts/chart_page.h"
#include "ui/shell/app.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace {

// Cycles wait here while it is closed (a worker that does not stop in time).
struct CycleGate {
  // Guards closed. The waiting count is atomic instead, because the tests poll it from their own
  // thread without taking the lock.
  std::mutex mu;
  std::condition_variable cv;
  // The tests set this before the gate is handed to the app, so that plain write needs no lock.
  // Later changes go through open().
  bool closed = false;
  // How many cycles are inside pass() right now. A test polls for 1 to know the worker really is
  // in a cycle before it acts.
  std::atomic<int> waiting{0};
  // The inner block drops the lock before notifying, so a woken cycle can take mu at once instead
  // of waking only to block on it.
  void open() {
    {
      std::lock_guard lk(mu);
      closed = false;
    }
    cv.notify_all();
  }
  // Counts itself in before the wait and out after it. The wait releases mu while blocked, which
  // is what lets open() take the lock. With the gate already open the predicate holds at once and
  // the cycle runs straight through.
  void pass() {
    std::unique_lock lk(mu);
    ++waiting;
    cv.wait(lk, [&] { return !closed; });
    --waiting;
  }
};

// App settings for a quiet run: no splash, no startup jobs, and workers whose cycle does nothing
// but pass the gate. Without a gate the cycle returns at once.
App::Options options(std::shared_ptr<CycleGate> gate = nullptr) {
  App::Options o;
  o.show_splash = false;
  o.startup_jobs = false;
  // The gate is captured by value, so each worker made here shares ownership of it. A cycle still
  // blocked in pass() keeps the gate alive even after the test function has returned.
  o.make_worker = [gate](Worker::UpdateCallback u, Worker::AlertCallback a, Worker::LogCallback l) {
    auto w = std::make_shared<Worker>(std::move(u), std::move(a), std::move(l));
    w->set_cycle([gate](const CycleCallbacks&) {
      if (gate) gate->pass();
      return 3600;
    });
    return w;
  };
  return o;
}

// The stored document as written (no defaults filled in).
Json stored() { return read_json_file(fs_path(get_config_path())).value_or(Json()); }

// Starts from the defaults and replaces top-level keys whole, so a given webhooks array takes the
// place of the default one and is not merged with it. Call it before open(), which builds the page
// from the stored values.
void write_config(const Json& keys) {
  Config c = default_config();
  for (auto it = keys.begin(); it != keys.end(); ++it) c[it.key()] = it.value();
  save_config(c);
}

}  // namespace

// The usual course of a test is write_config(), open(), edits through the named widgets, save,
// then a look at stored(). Dialogs never appear: answers are queued in prompts_ beforehand and the
// messages shown are read back from it by kind.
class SettingsPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  // Environment overrides that last for one test. The code under test caches what it reads from
  // them, so each change must be followed by the matching reload call.
  std::unique_ptr<test::ScopedEnv> base_, portfolio_, krx_;
  // Owned by the test: made in open() and deleted in cleanup(). It stays null when a test ends
  // before it opens the app.
  App* app_ = nullptr;
  // Borrowed. The app owns the prompts once open() has handed them over, so this pointer is good
  // only while app_ lives.
  test::ScriptedPrompts* prompts_ = nullptr;

  // An unchecked cast: it relies on the page registered under "settings" being a SettingsPage.
  SettingsPage* page() { return static_cast<SettingsPage*>(app_->page("settings")); }
  template <class T>
  T* find(const QString& name) {
    // Looks through the whole window by object name. A missing widget ends the test program with
    // its name, since returning null would only crash later at the caller.
    T* w = app_->findChild<T*>(name);
    if (!w) qFatal("no widget %s", qPrintable(name));
    return w;
  }
  // The scripted prompts go in before the page is switched to, so a dialog raised while it is
  // being shown is already recorded. The raw pointer is taken before the move, which empties p.
  void open(std::shared_ptr<CycleGate> gate = nullptr) {
    app_ = new App(options(std::move(gate)));
    auto p = std::make_unique<test::ScriptedPrompts>();
    prompts_ = p.get();
    app_->set_prompts(std::move(p));
    app_->_switch_page("settings");
  }
  // Makes a channel current the way a click would. Rows follow the order of the stored webhooks
  // array in these tests, so row 0 is webhooks[0].
  void select_row(int row) {
    auto* t = find<QTreeWidget>("webhook_table");
    t->setCurrentItem(t->topLevelItem(row));
  }
  void type(QLineEdit* e, const QString& text) {
    // As typed: insert() and del() count as user edits (textEdited), setText() does not.
    e->selectAll();
    // Deleting the selection is an edit by itself, so an empty text means that the user cleared
    // the field.
    e->del();
    if (!text.isEmpty()) e->insert(text);
  }

 private slots:
  // Runs before each test function and each data row, so no row sees what another one saved. The
  // environment has to be in place before the reloads, which pick up the new values.
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    portfolio_ = std::make_unique<test::ScopedEnv>("QV_PORTFOLIO", std::nullopt);
    // A loopback port where normally nothing listens: requests fail quickly and never leave the
    // machine. The master refresh test depends on that failure.
    krx_ = std::make_unique<test::ScopedEnv>("QV_KRX_BASE", "http://127.0.0.1:9");
    reload_endpoints();
    reload_paths();
  }
  // Runs after a failed test too, hence the null check. The app goes first, while its directory
  // and environment still stand; the variables are put back next, and the directory is removed
  // last.
  void cleanup() {
    if (app_) {
      app_->close();
      delete app_;
    }
    app_ = nullptr;
    krx_.reset();
    portfolio_.reset();
    base_.reset();
    reload_endpoints();
    dir_.reset();
  }

  // The awkward value is 0.29: times 100 it is 28.999999999999996 in floating point, so cutting
  // off the fraction would show 28. The slider also has only whole steps, so 2.5 shows as 2, yet
  // saving without touching it must leave 2.5 in the file.
  void untouched_values_survive_save() {
    write_config({{"default_stop_loss_pct", 0.29}, {"near_alert_distance_pct", 2.5}, {"font_scale", 3}});
    open();
    QCOMPARE(find<QSlider>("slider_default_stop_loss_pct")->value(), 29);
    QCOMPARE(find<QLabel>("slider_value_default_stop_loss_pct")->text(), QString("29%"));
    QCOMPARE(find<QSlider>("slider_near_alert_distance_pct")->value(), 2);
    find<QPushButton>("settings_save")->click();
    QCOMPARE(prompts_->of("info").size(), size_t(1));
    QCOMPARE(prompts_->of("info")[0].text, QString("설정이 저장되었습니다.\n 재실행 하시면 적용됩니다."));
    Json j = stored();
    QCOMPARE(j["default_stop_loss_pct"].get<double>(), 0.29);
    QCOMPARE(j["near_alert_distance_pct"].get<double>(), 2.5);
    QCOMPARE(j["font_scale"].get<int>(), 3);

    // Moved controls are written in their units.
    find<QSlider>("slider_near_alert_distance_pct")->setValue(4);
    // The two sliders store different units: 4 is kept as the percentage 4.0, while 15 is divided
    // into the fraction 0.15. The type check below matters because 4 written as a JSON integer
    // would compare equal to 4.0.
    find<QSlider>("slider_default_trailing_pct")->setValue(15);
    page()->save();
    j = stored();
    QCOMPARE(j["near_alert_distance_pct"].get<double>(), 4.0);
    QVERIFY(j["near_alert_distance_pct"].is_number_float());
    QCOMPARE(j["default_trailing_pct"].get<double>(), 0.15);
    // A second save still leaves the untouched slider's value exactly as it was.
    QCOMPARE(j["default_stop_loss_pct"].get<double>(), 0.29);
  }

  // The page holds 0.05 from when it was loaded, while the file has moved on to 0.1. Saving must
  // therefore write only what was edited here on top of the current file; writing back every
  // control would undo the other change.
  void a_key_changed_elsewhere_is_not_overwritten() {
    write_config({{"rebalance_threshold_pct", 0.05}});
    open();
    QCOMPARE(find<QLineEdit>("entry_rebalance_threshold_pct")->text(), QString("5.0"));
    Config c = load_config();
    c["rebalance_threshold_pct"] = 0.1;  // the rebalance page saves meanwhile
    save_config(c);
    // A real edit on another control, so the save has something to write and both values can be
    // checked in the same file.
    find<QCheckBox>("check_near_alert_enabled")->setChecked(false);
    page()->save();
    Json j = stored();
    QCOMPARE(j["rebalance_threshold_pct"].get<double>(), 0.1);
    QCOMPARE(j["near_alert_enabled"].get<bool>(), false);
  }

  // Each row types one text into one entry. What is stored beforehand is set in entries(): 100
  // days, 0.02 and 120 minutes.
  void entries_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");  // JSON of the stored value
    // Below the minimum: a readable number is raised to 30, not refused.
    QTest::newRow("keep-days 10") << "entry_price_history_keep_days"
                                  << "price_history_keep_days"
                                  << "10"
                                  << "30";
    // An empty field goes to 365, not to the 100 stored before.
    QTest::newRow("keep-days empty") << "entry_price_history_keep_days"
                                     << "price_history_keep_days"
                                     << ""
                                     << "365";
    // Unreadable text differs from empty text: the stored 100 stays.
    QTest::newRow("keep-days abc") << "entry_price_history_keep_days"
                                   << "price_history_keep_days"
                                   << "abc"
                                   << "100";
    // Typed as a percentage, stored as a fraction: 7.5 becomes 0.075.
    QTest::newRow("threshold 7.5") << "entry_rebalance_threshold_pct"
                                   << "rebalance_threshold_pct"
                                   << "7.5"
                                   << "0.075";
    // Empty again means a fixed value, 0.05, and not the stored 0.02.
    QTest::newRow("threshold empty") << "entry_rebalance_threshold_pct"
                                     << "rebalance_threshold_pct"
                                     << ""
                                     << "0.05";
    // Minutes must be whole, so 90.5 is not rounded or cut to 90; the stored 120 stays.
    QTest::newRow("cooldown 90.5") << "entry_rebalance_cooldown_min"
                                   << "rebalance_cooldown_min"
                                   << "90.5"
                                   << "120";
    QTest::newRow("cooldown 45") << "entry_rebalance_cooldown_min"
                                 << "rebalance_cooldown_min"
                                 << "45"
                                 << "45";
  }
  void entries() {
    QFETCH(QString, entry);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // These values differ from what an empty field yields (365 and 0.05), so a kept value and a
    // default one can be told apart in the result.
    write_config({{"price_history_keep_days", 100},
                  {"rebalance_threshold_pct", 0.02},
                  {"rebalance_cooldown_min", 120}});
    open();
    type(find<QLineEdit>(entry), text);
    page()->save();
    // The expected text is parsed as JSON so that its type picks the comparison: 0.075 parses as a
    // float, 30 as an integer.
    const Json want = Json::parse(expected.toStdString());
    const Json got = stored()[key.toStdString()];
    if (want.is_number_float()) {
      // The division by 100 may differ from the literal in its last bits, so fractions get a small
      // tolerance.
      QVERIFY2(std::abs(got.get<double>() - want.get<double>()) < 1e-12, got.dump().c_str());
    } else {
      // Comparing the dumped text also checks the type: 30.0 in the file would not match 30.
      QCOMPARE(QString::fromStdString(got.dump()), QString::fromStdString(want.dump()));
    }
  }

  // The last column is the label that the warning must mention, so the user can tell which control
  // was refused. The times cover a wrong form (9시) and a right form out of range (25:00); the
  // intervals cover a number below the range and an empty box.
  void bad_input_is_refused_and_nothing_saved_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("9시") << "time_market_open"
                         << "9시"
                         << "장 시작";
    QTest::newRow("25:00") << "time_market_close"
                           << "25:00"
                           << "장 종료";
    QTest::newRow("interval 0") << "spin_interval_minutes_market"
                                << "0"
                                << "장중 기본 주기";
    QTest::newRow("interval empty") << "spin_interval_minutes_high_risk"
                                    << ""
                                    << "HIGH 리스크 주기";
  }
  void bad_input_is_refused_and_nothing_saved() {
    QFETCH(QString, widget);
    QFETCH(QString, text);
    QFETCH(QString, field);
    write_config({});
    open();
    // The raw bytes, not the parsed document, so even a rewrite with equal values would be noticed
    // if it changed the text.
    const std::string before = test::read_file(fs_path(get_config_path()));
    find<QCheckBox>("check_goal_alert_enabled")->setChecked(false);  // a good edit beside the bad one
    if (widget.startsWith("spin_")) {
      // Typed into the spin box's inner line edit, because setValue() would clamp 0 into the range
      // and the bad input would never reach the page.
      type(find<QSpinBox>(widget)->findChild<QLineEdit*>(), text);
    } else {
      type(find<QLineEdit>(widget), text);
    }
    // Compared again after the refused save: a save that stored nothing must not announce a
    // restart either.
    const bool restarted_before = app_->restart_pending();
    page()->save();
    // Exactly one warning and no success message. The file is unchanged as well, so the good
    // checkbox edit was held back together with the bad field: a save is all or nothing.
    QCOMPARE(prompts_->of("warning").size(), size_t(1));
    QVERIFY2(prompts_->of("warning")[0].text.contains(field), qPrintable(prompts_->of("warning")[0].text));
    QVERIFY(prompts_->of("info").empty());
    QCOMPARE(test::read_file(fs_path(get_config_path())), before);
    QCOMPARE(app_->restart_pending(), restarted_before);
  }

  // 30 is the top of this range, so a step up stays there, while a step down gives 29, which is
  // then saved.
  void spin_arrows_keep_the_range() {
    write_config({{"interval_minutes_high_risk", 30}});
    open();
    auto* s = find<QSpinBox>("spin_interval_minutes_high_risk");
    QCOMPARE(s->value(), 30);
    s->stepUp();
    QCOMPARE(s->value(), 30);
    s->stepDown();
    QCOMPARE(s->value(), 29);
    page()->save();
    QCOMPARE(stored()["interval_minutes_high_risk"].get<int>(), 29);
  }

  // The address sits only in the old single key while the webhooks array is empty. The page must
  // show it as an ordinary row, and the first save must move it into the array.
  void legacy_synology_row_is_written_and_deleted_for_good() {
    write_config(
        {{"webhooks", Json::array()}, {"synology_chat_webhook_url", "https://nas.example/webapi/x"}});
    open();
    auto* t = find<QTreeWidget>("webhook_table");
    QCOMPARE(t->topLevelItemCount(), 1);
    QVERIFY(find<QLabel>("webhook_empty_note")->isHidden());
    QCOMPARE(t->topLevelItem(0)->text(0), QString("✅"));
    QCOMPARE(t->topLevelItem(0)->text(1), QString::fromUtf8(webhook_label("synology").data()));
    QCOMPARE(t->topLevelItem(0)->text(2), QString("Synology Chat"));
    QCOMPARE(t->topLevelItem(0)->text(3), QString("https://nas.example/webapi/x"));
    page()->save();
    Json j = stored();
    QCOMPARE(j["webhooks"].size(), size_t(1));
    QCOMPARE(j["webhooks"][0]["url"].get<std::string>(), std::string("https://nas.example/webapi/x"));

    select_row(0);
    // Answers are queued before the call that asks, since the scripted prompt replies at once.
    prompts_->yes_no.push_back(true);
    page()->delete_webhook();
    QCOMPARE(prompts_->of("yes_no").back().text,
             QString("\"Synology Chat (synology)\" 채널을 삭제하시겠습니까?"));
    j = stored();
    QVERIFY(j["webhooks"].empty());
    // Deleting has to clear the old key as well as the array entry. If the address stayed there,
    // the next load would build the row from it again.
    QCOMPARE(j["synology_chat_webhook_url"].get<std::string>(), std::string(""));
    QCOMPARE(t->topLevelItemCount(), 0);
    // Loads from the file again, which proves that the row is gone from storage and not just from
    // the table.
    page()->load();
    QCOMPARE(t->topLevelItemCount(), 0);
    QVERIFY(!find<QLabel>("webhook_empty_note")->isHidden());
  }

  void channels_add_edit_test_and_need_a_selection() {
    write_config({});
    open();
    std::optional<Json> last_edited;
    // Stands in for the channel dialog. It gets nothing for a new channel and the current one for
    // an edit, and what it returns is what gets stored. An edit here just switches the channel
    // off.
    page()->set_webhook_editor([&](QWidget*, const std::optional<Json>& e) -> std::optional<Json> {
      last_edited = e;
      Json out = e ? *e
                   : Json{{"type", "discord"},
                          {"name", "알림방"},
                          {"url", "http://127.0.0.1:9/hook"},
                          {"enabled", true}};
      if (e) out["enabled"] = false;
      return out;
    });
    // No row is selected yet, so the editor must not open; the user is told to choose one.
    page()->edit_webhook();
    QCOMPARE(prompts_->of("info").back().title, QString("선택 필요"));
    page()->add_webhook();
    // Adding passes no existing channel, which shows that the editor was not given a stale one.
    QVERIFY(!last_edited);
    auto* t = find<QTreeWidget>("webhook_table");
    QCOMPARE(t->topLevelItemCount(), 1);
    QCOMPARE(stored()["webhooks"][0]["name"].get<std::string>(), std::string("알림방"));
    select_row(0);
    page()->edit_webhook();
    QVERIFY(last_edited.has_value());
    QCOMPARE(t->topLevelItem(0)->text(0), QString("⏸"));
    QCOMPARE(stored()["webhooks"][0]["enabled"].get<bool>(), false);

    // The channel was switched off by the edit above, but a test message is still attempted for
    // it.
    select_row(0);
    page()->test_webhook();
    auto* result = find<QLabel>("webhook_test_result");
    // The waiting text is set before the call returns, while the sending goes on in the
    // background. The failure mark comes later, because the address is a local port with no
    // listener.
    QCOMPARE(result->text(), QString("⏳ 전송 중..."));
    QV_TRY_VERIFY(result->text().startsWith("❌ "));
  }

  // Follows one switch to a new portfolio and one back. Both end with a restarted worker, so each
  // step waits first for the page to be idle and then for the new worker.
  void create_switch_and_reload_every_page() {
    write_config({});
    // Written while default is active, so the alert belongs to that portfolio alone. It must
    // vanish under ISA and come back after the return.
    add_history("evt", "005930", "삼성전자", "default's alert");
    open();
    auto* alerts = static_cast<AlertsPage*>(app_->page("alerts"));
    QCOMPARE(alerts->shown_entries().size(), size_t(1));
    // The blanks around the name must be trimmed: the portfolio is called ISA everywhere below.
    prompts_->texts.push_back(QString("  ISA  "));
    const int stocks_before = app_->page("stocks")->portfolio_reloads();
    const int alerts_before = app_->page("alerts")->portfolio_reloads();
    auto* chart = static_cast<ChartPage*>(app_->page("chart"));
    // Settle first: the page's first list and the first worker's registration.
    QV_TRY_VERIFY(app_->_worker != nullptr);
    // The counts below are differences, so a late refresh from startup would be mistaken for one
    // caused by the switch.
    QV_TRY_VERIFY(chart->combo_refreshes() == 2);
    const int chart_lists = chart->combo_refreshes();
    page()->create_portfolio();
    // Creating runs on after the call returns, because the old worker has to stop first. Nothing
    // about the new portfolio may be checked until the page is no longer busy.
    QV_TRY_VERIFY(!page()->busy());
    QV_TRY_VERIFY(app_->_worker != nullptr);
    QCOMPARE(current_portfolio(), std::string("ISA"));
    auto* combo = find<QComboBox>("portfolio_combo");
    QCOMPARE(combo->currentText(), QString("ISA"));
    const auto index = load_portfolios_index();
    QCOMPARE(index.active, std::string("ISA"));
    QCOMPARE(index.items, (std::vector<std::string>{"default", "ISA"}));
    QCOMPARE(prompts_->of("info").back().text,
             QString("'ISA' 포트폴리오를 생성하고 활성화했습니다.\n워커를 재시작합니다."));
    QCOMPARE(app_->page("stocks")->portfolio_reloads(), stocks_before + 1);
    QCOMPARE(app_->page("alerts")->portfolio_reloads(), alerts_before + 1);
    QVERIFY(alerts->shown_entries().empty());             // ISA has no history
    QCOMPARE(chart->combo_refreshes(), chart_lists + 2);  // the new portfolio, then its worker
    // One switch means one reload for each page, including those that are not showing. A page left
    // out would go on showing the old portfolio's data.
    for (const auto& key : PAGE_KEYS) QCOMPARE(app_->page(key)->portfolio_reloads(), 1);

    // The page now shows the new portfolio's (default) configuration.
    QCOMPARE(find<QSlider>("slider_default_trailing_pct")->value(), 10);

    combo->clear();  // nothing chosen: the default portfolio
    page()->switch_portfolio();
    QV_TRY_VERIFY(!page()->busy());
    QCOMPARE(current_portfolio(), std::string("default"));
    QCOMPARE(combo->currentText(), QString("default"));
    QCOMPARE(prompts_->of("info").back().text,
             QString("활성 포트폴리오를 'default'(으)로 전환했습니다.\n워커를 재시작합니다."));
    QCOMPARE(app_->page("stocks")->portfolio_reloads(), stocks_before + 2);
    QCOMPARE(app_->page("alerts")->portfolio_reloads(), alerts_before + 2);
    QCOMPARE(alerts->shown_entries().size(), size_t(1));
  }

  // The closed gate holds the worker inside a cycle, so the moment between the request and the
  // switch lasts as long as the test needs.
  void switch_waits_until_the_running_cycle_has_left_the_old_portfolio() {
    write_config({});
    auto gate = std::make_shared<CycleGate>();
    gate->closed = true;
    open(gate);
    // Without this wait the request could arrive before the cycle has started, and there would be
    // nothing to wait for.
    QV_TRY_VERIFY(gate->waiting.load() == 1);
    prompts_->texts.push_back(QString("ISA"));
    page()->create_portfolio();
    QVERIFY(page()->busy());
    QCOMPARE(current_portfolio(), std::string("default"));  // the cycle may still save into default
    QVERIFY(!find<QPushButton>("settings_save")->isEnabled());
    // Lets the cycle end, so the worker can stop and the pending switch can go through. It comes
    // early enough that no timeout error is reported.
    gate->open();
    QV_TRY_VERIFY(!page()->busy());
    QCOMPARE(current_portfolio(), std::string("ISA"));
    QCOMPARE(prompts_->of("info").back().title, QString("생성 완료"));
    QVERIFY(prompts_->of("error").empty());
    QV_TRY_VERIFY(app_->_worker != nullptr);
  }

  void invalid_portfolio_names_get_the_rule() {
    write_config({});
    open();
    // A slash would turn the name into a nested path, so the name is refused with a warning that
    // quotes it, and the portfolio list stays as it was.
    prompts_->texts.push_back(QString("a/b"));
    page()->create_portfolio();
    QCOMPARE(prompts_->of("warning").size(), size_t(1));
    QVERIFY(prompts_->of("warning")[0].text.contains("a/b"));
    QCOMPARE(current_portfolio(), std::string("default"));
    QCOMPARE(load_portfolios_index().items, std::vector<std::string>{"default"});
    // Blanks alone count as no name: the action ends quietly and the number of warnings stays at
    // 1.
    prompts_->texts.push_back(QString("   "));
    page()->create_portfolio();
    QCOMPARE(prompts_->of("warning").size(), size_t(1));
  }

  // The steps build on each other: the archive made here is restored into a new name, restored
  // over that one, and finally cut in half to make a damaged one.
  void backup_and_restore_through_the_page() {
    write_config({{"default_trailing_pct", 0.12}});
    write_file_direct(fs_path(get_positions_path()),
                      "\xEF\xBB\xBF"
                      "code\r\n");
    open();
    // Inside the data directory: refused, with the reason.
    prompts_->files.push_back(QDir(QString::fromStdString(dir_->str())).filePath("inside.zip"));
    page()->backup();
    QV_TRY_VERIFY(!page()->busy());
    QCOMPARE(prompts_->of("error").back().title, QString("백업 실패"));
    QVERIFY(prompts_->of("error").back().text.contains("문서 폴더"));
    QVERIFY(!QFile::exists(QDir(QString::fromStdString(dir_->str())).filePath("inside.zip")));

    // A separate directory, since an archive inside the data directory has just been refused.
    const test::TempDir out;  // where the user keeps archives
    const QString zip = QDir(QString::fromStdString(out.str())).filePath("backup.zip");
    prompts_->files.push_back(zip);
    page()->backup();
    QCOMPARE(prompts_->of("save_file").back().title, QString("백업 파일 저장"));
    // The proposed name carries the portfolio, eight digits, and four more digits. The pattern is
    // anchored only at its end, so a folder may come before it.
    QVERIFY(prompts_->of("save_file")
                .back()
                .text.contains(QRegularExpression("Quorvane_default_\\d{8}_\\d{4}\\.zip$")));
    QV_TRY_VERIFY(!page()->busy());
    QCOMPARE(prompts_->of("info").back().title, QString("백업 완료"));
    QVERIFY(QFile::exists(zip));

    // Into a new name: no overwrite question, the portfolio is created, listed and active.
    prompts_->files.push_back(zip);
    prompts_->texts.push_back(QString("IRP"));
    page()->restore();
    QV_TRY_VERIFY(!page()->busy());
    QVERIFY(prompts_->of("yes_no").empty());
    QCOMPARE(prompts_->of("info").back().text,
             QString("'IRP' 포트폴리오로 복원했습니다.\n워커를 재시작합니다."));
    QCOMPARE(current_portfolio(), std::string("IRP"));
    QCOMPARE(find<QComboBox>("portfolio_combo")->currentText(), QString("IRP"));
    // 12 comes from the archived 0.12. A fresh portfolio would show the default of 10, so this
    // proves that the contents were restored and not merely a folder made.
    QCOMPARE(find<QSlider>("slider_default_trailing_pct")->value(), 12);
    // The worker must be back before the next restore begins, so that each restore starts from the
    // same settled state.
    QV_TRY_VERIFY(app_->_worker != nullptr);

    // Over it again: asked, and the replaced portfolio is kept beside it and named.
    prompts_->files.push_back(zip);
    prompts_->texts.push_back(QString("IRP"));
    prompts_->yes_no.push_back(true);
    page()->restore();
    QV_TRY_VERIFY(!page()->busy());
    QCOMPARE(prompts_->of("yes_no").back().title, QString("덮어쓰기 확인"));
    const QString done = prompts_->of("info").back().text;
    QVERIFY2(done.startsWith("'IRP' 포트폴리오로 복원했습니다.\n바뀌기 전의 포트폴리오는 ") &&
                 done.contains(".IRP.before-restore-") && done.endsWith("\n워커를 재시작합니다."),
             qPrintable(done));
    QV_TRY_VERIFY(app_->_worker != nullptr);

    // A damaged archive and one that is no backup: refused before the overwrite question, nothing changed.
    const QString bad = QDir(QString::fromStdString(out.str())).filePath("bad.zip");
    std::string bytes = test::read_file(zip.toStdString());
    // A zip keeps its directory of entries at the end, so cutting off the second half leaves a
    // file that cannot be read as an archive.
    bytes.resize(bytes.size() / 2);
    test::write_file(bad.toStdString(), bytes);
    const QString photos = QDir(QString::fromStdString(out.str())).filePath("photos.zip");
    {
      // Must outlive zip_close(): the source buffer only refers to these bytes, and they are read
      // when the archive is written. Sixteen of them are enough, as only the entry's name matters
      // here.
      const std::string one_photo = test::read_file(zip.toStdString());
      int err = 0;
      zip_t* za = zip_open(photos.toStdString().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
      QVERIFY(za != nullptr);
      zip_file_add(za, "holiday/photo1.jpg", zip_source_buffer(za, one_photo.data(), 16, 0), 0);
      QCOMPARE(zip_close(za), 0);
    }
    const std::string cfg_before = test::read_file(fs_path(get_config_path("IRP")));
    // The count so far. It must not grow in the loop, which shows that the archive is checked
    // before the user is asked to overwrite anything.
    const size_t asked = prompts_->of("yes_no").size();
    for (const QString& archive : {bad, photos}) {
      prompts_->files.push_back(archive);
      prompts_->texts.push_back(QString("IRP"));
      page()->restore();
      QV_TRY_VERIFY(!page()->busy());
      QCOMPARE(prompts_->of("yes_no").size(), asked);
      QCOMPARE(prompts_->of("error").back().title, QString("복원 실패"));
      QCOMPARE(test::read_file(fs_path(get_config_path("IRP"))), cfg_before);
    }
    // The loop ends with the intact zip that holds only a photo, so this last error is the one for
    // a readable archive that is no backup.
    QVERIFY(prompts_->of("error").back().text.startsWith("Quorvane 백업 파일이 아닙니다"));
    QV_TRY_VERIFY(app_->_worker != nullptr);

    // Into a new name: refused, and no empty portfolio folder is left behind.
    prompts_->files.push_back(bad);
    prompts_->texts.push_back(QString("NEW"));
    page()->restore();
    QV_TRY_VERIFY(!page()->busy());
    QVERIFY(!std::filesystem::exists(fs_path(portfolios_root_dir()) / "NEW"));
    QCOMPARE(current_portfolio(), std::string("IRP"));
  }

  void restore_is_refused_while_another_process_monitors_the_portfolio() {
    write_config({{"default_trailing_pct", 0.12}});
    const test::TempDir out;
    const QString zip = QDir(QString::fromStdString(out.str())).filePath("b.zip");
    // Made directly, without the page, so that the only restore attempted is the one that meets
    // the lock.
    QVERIFY(create_backup(fs_path(portfolio_dir()), fs_path(zip.toStdString())));
    open();
    // Another process holds the lock (flock(1) takes the same kind of lock) and has written its id.
    const std::filesystem::path lock_file = portfolio_lock_path("ISA");
    // Written before the lock is taken, so the process id is already there for whoever finds the
    // file locked.
    test::write_file(lock_file, "4242");
    QProcess holder;
    holder.start("flock", {QString::fromStdString(lock_file.string()), "sleep", "60"});
    if (!holder.waitForStarted()) QSKIP("flock(1) is not installed");
    // A started process has not necessarily locked the file yet, so wait until the lock itself is
    // seen together with the id.
    QV_TRY_VERIFY(portfolio_lock_holder("ISA") == 4242L);
    prompts_->files.push_back(zip);
    prompts_->texts.push_back(QString("ISA"));
    page()->restore();
    // Stopped before the checks, because a failing check leaves the function at once.
    holder.kill();
    holder.waitForFinished();
    // The refusal comes within the call itself: the page is idle without any wait, and no
    // overwrite question was asked.
    QVERIFY(!page()->busy());
    QVERIFY(prompts_->of("yes_no").empty());
    QCOMPARE(prompts_->of("error").back().text,
             QString("다른 프로그램이 이 포트폴리오를 모니터링 중입니다 (PID 4242)"));
    QVERIFY(!std::filesystem::exists(fs_path(portfolios_root_dir()) / "ISA" / "config.json"));
    QCOMPARE(current_portfolio(), std::string("default"));
  }

  void restore_waits_for_the_running_cycle_and_gives_up_in_time() {
    write_config({{"default_trailing_pct", 0.12}});
    const test::TempDir out;
    const QString zip = QDir(QString::fromStdString(out.str())).filePath("b.zip");
    QVERIFY(create_backup(fs_path(portfolio_dir()), fs_path(zip.toStdString())));
    // Changed after the backup was made: the archive holds 0.12 and the file now 0.15, so a
    // restore that went through anyway would show up as changed bytes.
    write_config({{"default_trailing_pct", 0.15}});
    const std::string before = test::read_file(fs_path(get_config_path()));
    auto gate = std::make_shared<CycleGate>();
    gate->closed = true;
    open(gate);
    QV_TRY_VERIFY(gate->waiting.load() == 1);  // the worker is inside a cycle that does not end
    prompts_->files.push_back(zip);
    prompts_->texts.push_back(QString("default"));
    prompts_->yes_no.push_back(true);
    page()->restore();
    QVERIFY(page()->busy());  // nothing else may write into the portfolio meanwhile
    QVERIFY(!find<QPushButton>("settings_save")->isEnabled());
    QVERIFY(!find<QPushButton>("btn_wh_add")->isEnabled());
    // The gate is still closed, so the page can become idle only by giving up on the worker. The
    // file must then be untouched and the buttons usable again.
    QV_TRY_VERIFY(!page()->busy());
    QVERIFY(find<QPushButton>("settings_save")->isEnabled());
    QCOMPARE(prompts_->of("error").size(), size_t(1));
    QVERIFY(prompts_->of("error")[0].text.contains("제때"));
    QCOMPARE(test::read_file(fs_path(get_config_path())), before);
    // Frees the blocked cycle so that a worker can run again; otherwise cleanup() would close the
    // app with a thread still stuck at the gate.
    gate->open();
    QV_TRY_VERIFY(app_->_worker != nullptr);
  }

  void reset_state_empties_state_after_asking() {
    write_config({});
    MonitorState st;
    // One holding with one value is enough: the state then has size 1, and a reset is visible as
    // an empty state.
    st.holding("005930.KS").set(keys::peak_price, 90000.0);
    save_state(st);
    open();
    // No answer is queued, which the scripted prompts take as a no, so the holding must still be
    // there.
    page()->reset_state();  // "no"
    QCOMPARE(load_state().size(), size_t(1));
    prompts_->yes_no.push_back(true);
    page()->reset_state();
    QV_TRY_VERIFY(!page()->busy());
    QCOMPARE(prompts_->of("info").back().text, QString("state.json이 초기화되었습니다."));
    QVERIFY(load_state().empty());
    QV_TRY_VERIFY(app_->_worker != nullptr);
  }

  void master_refresh_failure_is_shown() {
    write_config({});
    open();
    page()->refresh_master();
    auto* status = find<QLabel>("master_status");
    auto* btn = find<QPushButton>("btn_master_refresh");
    // The failure may already have arrived by now, so either the button is disabled while the
    // refresh runs or the warning is shown. Checking only the first would depend on timing.
    QVERIFY(!btn->isEnabled() || status->text().startsWith("⚠️"));
    QV_TRY_VERIFY(status->text().startsWith("⚠️ 실패: "));
    // The button must come back after a failure, or the user could not try again.
    QVERIFY(btn->isEnabled());
  }

  // Not a check: with QV_SCREENSHOT_OUT set, writes the page at the window's minimum size.
  void screenshot() {
    const QByteArray out = qgetenv("QV_SCREENSHOT_OUT");
    if (out.isEmpty()) QSKIP("QV_SCREENSHOT_OUT not set");
    // Gives 0 when the variable is unset or not a number, and the scale then falls back to 2.
    const int scale = qEnvironmentVariableIntValue("QV_SCREENSHOT_SCALE");
    write_config(
        {{"font_scale", scale ? scale : 2},
         {"webhooks", Json::array({{{"type", "discord"},
                                    {"name", "주식 알림방"},
                                    {"url",
                                     "https://discord.com/api/webhooks/1234567890/"
                                     "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnop"},
                                    {"enabled", true}},
                                   {{"type", "telegram"},
                                    {"name", "텔레그램"},
                                    {"url", "https://api.telegram.org/bot123:ABC/sendMessage?chat_id=42"},
                                    {"enabled", false}}})}});
    open();
    app_->resize(app_->minimumSize());
    QTest::qWait(300);
    auto* area = find<QScrollArea>("settings_scroll");
    const QString base = QString::fromLocal8Bit(out);
    // One picture per screenful, numbered from 0: out.png becomes out-0.png, out-1.png and so on.
    // It ends at the bottom of the page, or after 14 pictures at the latest.
    for (int i = 0;; ++i) {
      QTest::qWait(100);
      app_->grab().save(QString(base).replace(".png", QString("-%1.png").arg(i)));
      QScrollBar* bar = area->verticalScrollBar();
      if (bar->value() >= bar->maximum() || i > 12) break;
      // Scrolls 40 pixels less than a full view, so that neighbouring pictures overlap and no
      // control is cut at both edges.
      bar->setValue(bar->value() + area->viewport()->height() - 40);
    }
  }
};

// Supplies main() with the application object that widgets need. The class is declared in a source
// file, so its generated moc code has to be included after it.
QTEST_MAIN(SettingsPageTest)
#include "settings_page_test.moc"
