// A switch to another portfolio (switch, create, restore): every page shows the new portfolio before
// the user can act on it, and edits not yet saved are saved, dropped or keep the old portfolio as the
// user answers.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/base/endpoints.h"
#include "core/base/json_io.h"
#include "core/monitor/cycle_update.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"
#include "support/test_support.h"
#include "ui/pages/charts/chart_page.h"
#include "ui/pages/charts/mini_chart.h"
#include "ui/pages/dashboard/dashboard_page.h"
#include "ui/pages/dashboard/holding_card.h"
#include "ui/pages/rebalance/rebalance_page.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/pages/stocks/stocks_page.h"
#include "ui/shell/app.h"
#include "ui/shell/gated_cycle.h"
#include "ui/shell/sidebar.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace {

// Runs the whole window over a temporary data folder seeded with two holdings, with market data
// from local fakes and the monitor's cycles held back by a gate. init() lays out the folder and
// the fakes, open() builds the window and waits for the first cards, and create_isa() shuts the
// gate before it makes the switch. That leaves a stretch in which ISA is current but has had no
// cycle, and there the tests compare the pages with what they showed before. Opening the gate lets
// ISA's cycle through. cleanup() takes everything down in an order that lets background work end
// before the fakes and the folder go.
Position holding(const std::string& code, const std::string& name, double buy) {
  Position p;
  p.code = code;
  p.name = name;
  p.market = "KS";
  p.qty = 10;
  p.buy_price = buy;
  p.trailing_pct = 0.1;
  p.stop_loss_pct = 0.08;
  return p;
}

}  // namespace

class PortfolioSwitchTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_, portfolio_, krx_;
  std::unique_ptr<test::YahooFake> yahoo_;
  std::unique_ptr<test::NaverFake> naver_;
  // Built from the fakes above, so both go before the fake they refer to; cleanup() keeps that
  // order by hand.
  std::unique_ptr<test::YahooFake::Env> yenv_;
  std::unique_ptr<test::NaverFake::Env> nenv_;
  // Shared with the cycle function of each worker open() makes, so a worker that still holds the
  // function has a valid gate after the window is gone.
  std::shared_ptr<test::CycleGate> gate_;
  // Null until open() runs. Owned here and deleted in cleanup(), also when a check ended the test
  // early.
  App* app_ = nullptr;
  // Borrowed: open() hands the owning pointer to the window, so this must not be used once app_ is
  // deleted.
  test::ScriptedPrompts* prompts_ = nullptr;

  template <class T>
  T* page(const char* key) {
    // An unchecked cast: the key must name a page that really is a T.
    return static_cast<T*>(app_->page(key));
  }
  void open() {
    App::Options o;
    o.show_splash = false;
    o.startup_jobs = false;
    // Captures the gate by value and not through `this`, as a worker may outlast the test's own
    // state.
    o.make_worker = [gate = gate_](Worker::UpdateCallback u, Worker::AlertCallback a, Worker::LogCallback l) {
      auto w = std::make_shared<Worker>(std::move(u), std::move(a), std::move(l));
      w->set_cycle([gate](const CycleCallbacks& cb) { return test::gated_cycle(cb, *gate); });
      return w;
    };
    app_ = new App(o);
    auto p = std::make_unique<test::ScriptedPrompts>();
    prompts_ = p.get();
    app_->set_prompts(std::move(p));
    // Empty fundamentals come back at once, so no card waits for a lookup.
    page<DashboardPage>("dashboard")->set_fetcher([](const std::string&) { return Fundamentals{}; });
    // Two waits: a counted cycle need not be on the page yet, and the tests read cards as soon as
    // open() returns.
    QV_TRY_VERIFY(gate_->cycles.load() == 1);
    QV_TRY_VERIFY(!page<DashboardPage>("dashboard")->cards(2).empty());
  }
  // Creates ISA through the settings page; the new portfolio's first cycle waits at the gate.
  void create_isa() {
    // Shut before the switch starts. Done afterwards, ISA's first cycle could slip through and
    // fill the pages whose waiting state is under test.
    gate_->set_closed(true);
    // The scripted answer has to be queued before create_portfolio() asks for the name.
    prompts_->texts.push_back(QString("ISA"));
    page<SettingsPage>("settings")->create_portfolio();
    QV_TRY_VERIFY(!page<SettingsPage>("settings")->busy());
  }
  // Edits the field as a user would. setText() would clear the field's modified flag, and the
  // unsaved-edits cases need a change that counts as an edit.
  void type(QLineEdit* e, const QString& text) {
    e->selectAll();
    e->del();
    e->insert(text);
  }
  QString sidebar_text(const char* name) { return app_->_sidebar->findChild<QLabel*>(name)->text(); }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    // Cleared because the cases expect to start in "default", whatever the shell that runs them
    // has set.
    portfolio_ = std::make_unique<test::ScopedEnv>("QV_PORTFOLIO", std::nullopt);
    // A loopback port in place of a fake, so that such requests stay on this machine.
    krx_ = std::make_unique<test::ScopedEnv>("QV_KRX_BASE", "http://127.0.0.1:9");
    reload_endpoints();
    yahoo_ = std::make_unique<test::YahooFake>();
    naver_ = std::make_unique<test::NaverFake>();
    yenv_ = std::make_unique<test::YahooFake::Env>(*yahoo_);
    nenv_ = std::make_unique<test::NaverFake::Env>(*naver_);
    // Comes after QV_BASE is set and before the first save, so that the config and holdings below
    // land in the temporary folder.
    reload_paths();
    gate_ = std::make_shared<test::CycleGate>();
    save_config(default_config());
    const Config cfg = load_config();
    add_or_update(holding("005930", "삼성전자", 70000), &cfg);
    add_or_update(holding("000660", "SK하이닉스", 150000), &cfg);
  }
  void cleanup() {
    if (app_) {
      app_->close();
      delete app_;
    }
    app_ = nullptr;
    // A test can end with the gate shut; opening it frees a cycle still waiting there.
    gate_->set_closed(false);
    // Chart fetches and fundamentals saves run in the background. The fetches must end while the
    // fakes still exist, the saves while the folder does.
    QV_TRY_VERIFY(MiniChart::fetches_running() == 0);
    _wait_fund_saves();
    nenv_.reset();
    yenv_.reset();
    naver_.reset();
    yahoo_.reset();
    krx_.reset();
    portfolio_.reset();
    base_.reset();
    // Read again only after the variables above are restored, so the next test does not start with
    // this one's endpoints.
    reload_endpoints();
    dir_.reset();
  }

  void every_page_shows_the_new_portfolio_before_its_first_cycle() {
    open();
    auto* stocks = page<StocksPage>("stocks");
    auto* chart = page<ChartPage>("chart");
    auto* dash = page<DashboardPage>("dashboard");
    // Give each page something of the old portfolio to lose: a selected row, an open chart, a
    // total. Without them the checks after the switch would pass on pages that had been empty all
    // along.
    QVERIFY(stocks->select("005930", "KS"));
    app_->open_chart(dash->cards(2).at(0)->record());
    QVERIFY(!chart->showing_guide());
    QVERIFY(sidebar_text("sidebar_total") != QString("---"));

    create_isa();
    QCOMPARE(current_portfolio(), std::string("ISA"));
    // Stocks: the new portfolio's (empty) list, nothing selected, so Edit opens nothing of the old one.
    QCOMPARE(stocks->model()->rowCount(), 0);
    QVERIFY(stocks->table()->selectionModel()->selectedRows().isEmpty());
    stocks->edit();
    QVERIFY(stocks->editor() == nullptr);
    // Edit did react: it asked for a selection instead of opening an editor.
    QCOMPARE(prompts_->of("info").back().title, QString("선택 필요"));
    // Chart: the guide, the page's own title, and the fundamentals switch reloads nothing.
    QVERIFY(chart->showing_guide());
    QCOMPARE(chart->findChild<QLabel*>("chart_title")->text(), QString("📊  차트"));
    // The count is taken after the switch, so a reload of the old stock by the toggle would show
    // as a difference.
    const int loads = chart->loads();
    chart->toggle_fundamentals();
    QCOMPARE(chart->loads(), loads);
    QVERIFY(chart->findChild<QWidget*>("chart_fund_strip") == nullptr);
    QVERIFY(chart->showing_guide());
    // Dashboard and side bar: waiting, not "0원 / LOW / no holdings".
    for (int i = 0; i < 4; ++i) QCOMPARE(dash->banner_value(i)->text(), QString("---"));
    for (int s = 0; s < 3; ++s) QVERIFY(dash->cards(s).empty());
    QVERIFY(!dash->findChild<QWidget*>("section_safe")->isVisibleTo(dash));
    QVERIFY(
        dash->findChild<QLabel*>("dashboard_hint")->text().startsWith("첫 체크 결과를 기다리는 중입니다"));
    for (const char* name : {"sidebar_total", "sidebar_profit", "sidebar_rate"})
      QCOMPARE(sidebar_text(name), QString("---"));
    QCOMPARE(sidebar_text("sidebar_risk"), QString("● 시작 중..."));

    // The new portfolio's first cycle fills them again.
    {
      // Added while the gate is still shut and ISA is current, so the holding goes into ISA and
      // its first cycle already finds it.
      const Config cfg = load_config();
      add_or_update(holding("035720", "카카오", 50000), &cfg);
    }
    gate_->set_closed(false);
    QV_TRY_VERIFY(dash->cards(2).size() == 1);
    QCOMPARE(dash->cards(2).at(0)->record().code, std::string("035720"));
    // 10 shares bought at 50,000 cost 500,000; the gated cycle prices them at 110 %, which gives
    // 550,000.
    QCOMPARE(sidebar_text("sidebar_total"), QString("550,000"));
    QCOMPARE(sidebar_text("sidebar_risk"), QString("● 리스크: LOW"));
  }
  // Unsaved edits on the settings or the rebalance page: saved into the old portfolio, dropped, or the
  // switch does not happen, as the user answers.
  void unsaved_edits_are_asked_about_data() {
    // Two pages times three answers make six rows, named like "settings save"; init() and
    // cleanup() run around each one.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("answer");
    for (const char* pg : {"settings", "rebalance"})
      for (const char* a : {"save", "discard", "cancel"})
        QTest::newRow(qPrintable(QString("%1 %2").arg(pg, a))) << QString(pg) << QString(a);
  }
  void unsaved_edits_are_asked_about() {
    QFETCH(QString, where);
    QFETCH(QString, answer);
    open();
    const bool on_settings = where == "settings";
    auto* entry = app_->findChild<QLineEdit*>(on_settings ? "entry_rebalance_cooldown_min" : "rb_cooldown");
    QVERIFY(entry);
    const char* key = "rebalance_cooldown_min";  // on both pages
    // Read before the edit: the value the old portfolio must still hold after "discard" and
    // "cancel".
    const int before = cfg_int(load_config(), key);
    type(entry, "77");
    prompts_->save_discard.push_back(answer == "save"      ? SaveChoice::save
                                     : answer == "discard" ? SaveChoice::discard
                                                           : SaveChoice::cancel);
    create_isa();

    const auto asked = prompts_->of("save_discard");
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0].text, QString("저장하지 않은 변경이 있습니다. 저장할까요?"));
    QVERIFY(asked[0].title.contains(on_settings ? "설정" : "리밸런싱"));
    // Read straight from the old portfolio's folder, because load_config() follows the current
    // portfolio and that is ISA after a switch.
    const Json old_config =
        read_json_file(fs_path(portfolio_dir("default")) / "config.json").value_or(Json());
    if (answer == "cancel") {
      QCOMPARE(current_portfolio(), std::string("default"));
      QCOMPARE(load_portfolios_index().items, std::vector<std::string>{"default"});
      QCOMPARE(entry->text(), QString("77"));  // still there to be saved
      QCOMPARE(cfg_int(old_config, key), before);
      QVERIFY(prompts_->of("error").empty());
      QV_TRY_VERIFY(app_->_worker != nullptr);  // the old portfolio goes on being watched
      return;
    }
    QCOMPARE(current_portfolio(), std::string("ISA"));
    // With "save" the typed 77 reaches the old portfolio's file; with "discard" the file keeps the
    // earlier value.
    QCOMPARE(cfg_int(old_config, key), answer == "save" ? 77 : before);
    QCOMPARE(entry->text(), QString::number(cfg_int(load_config(), key)));  // ISA's own value
    // Asked once: the switch's reload leaves nothing unsaved behind.
    gate_->set_closed(false);
    auto* combo = app_->findChild<QComboBox*>("portfolio_combo");
    combo->setCurrentIndex(combo->findText("default"));
    page<SettingsPage>("settings")->switch_portfolio();
    QV_TRY_VERIFY(!page<SettingsPage>("settings")->busy());
    QCOMPARE(current_portfolio(), std::string("default"));
    // The prompts are recorded over the whole test, so a count still at one means that switching
    // back asked nothing.
    QCOMPARE(prompts_->of("save_discard").size(), std::size_t(1));
  }
};

// Supplies main() with a QApplication. The .moc include below is needed because the Q_OBJECT class
// is declared in a .cpp file.
QTEST_MAIN(PortfolioSwitchTest)
#include "portfolio_switch_test.moc"
