// The stock editor's simulation line under the trailing slider: the holding's own history from the buy date,
// the line following the slider, and the history kept for the next time when the chart service is gone.
#include "ui/pages/stocks/stop_sim_line.h"

#include <QLabel>
#include <QSlider>
#include <QTest>
#include <memory>

#include "core/market/market_data.h"
#include "core/storage/config.h"
#include "core/storage/daily_bars.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"
#include "support/test_support.h"
#include "ui/pages/stocks/stock_dialog.h"
#include "ui/shell/app.h"
#include "ui/ui_test_support.h"

using namespace qv;

// Drives StopSimLine, inside the stock editor and alone, against a loopback chart fake serving
// three daily bars, and compares the exact text it shows. init sets the environment and stores the
// holding before the window is made, and cleanup undoes this once no load is running. Loads finish
// while the event loop turns, so each test waits for loaded() before it reads the text.
class StopSimLineTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_, portfolio_, krx_, naver_base_;
  std::unique_ptr<test::YahooFake> yahoo_;
  std::unique_ptr<test::YahooFake::Env> yenv_;
  App* app_ = nullptr;

  // A buy price of 100 makes prices read as percentages: 110 is +10.0%, a close of 109 is +9.0%.
  static Position held() {
    Position p;
    p.code = "005930";
    p.name = "삼성전자";
    p.market = "KS";
    p.qty = 10;
    p.buy_price = 100;
    p.buy_date = "2024-08-19";
    return p;
  }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    portfolio_ = std::make_unique<test::ScopedEnv>("QV_PORTFOLIO", std::nullopt);
    krx_ = std::make_unique<test::ScopedEnv>("QV_KRX_BASE", "http://127.0.0.1:9");
    naver_base_ = std::make_unique<test::ScopedEnv>("QV_NAVER_BASE", "http://127.0.0.1:9");
    yahoo_ = std::make_unique<test::YahooFake>();
    yenv_ = std::make_unique<test::YahooFake::Env>(*yahoo_);
    // The paths must be read again after QV_BASE is set, and before the configuration and the
    // holding are saved, so that both land in the temporary directory.
    reload_paths();
    restore_market_data();
    save_config(default_config());
    save_positions({held()});
    // From 2024-08-19: a run to 125, then a fall to 110: a 10 % line (narrowed to 7 % by the 25 % peak)
    // exits, a 30 % one does not.
    yahoo_->set_bars("005930.KS",
                     test::ohlc_bars({{100, 110, 100, 108}, {112, 125, 111, 124}, {110, 112, 108, 109}}));
    App::Options o;
    o.show_splash = false;
    o.startup_jobs = false;
    o.start_worker = false;
    app_ = new App(o);
    app_->set_prompts(std::make_unique<test::ScriptedPrompts>());
  }
  void cleanup() {
    delete app_;
    app_ = nullptr;
    // A load may outlive its line, so the fake and the environment stay until the count is zero.
    QV_TRY_VERIFY(StopSimLine::loads_running() == 0);
    yenv_.reset();
    yahoo_.reset();
    naver_base_.reset();
    krx_.reset();
    portfolio_.reset();
    base_.reset();
    restore_market_data();
    dir_.reset();
  }

  void the_line_follows_the_trailing_slider() {
    auto* d = new StockDialog(app_, app_, held());
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->show();
    auto* line = d->findChild<StopSimLine*>("sim_line");
    QVERIFY(line);
    QV_TRY_VERIFY(line->loaded());
    // The peak of 125 at 7 % puts the line at 116.25. The third bar opens at 110, already below
    // it, so the exit is at 110.
    QCOMPARE(line->text(), QString("이 비율이었다면: 청산 2024-08-21, +10.0% (보유 시 +9.0%)"));
    QCOMPARE(line->accessibleName(), line->text());
    d->findChild<QSlider*>("trailing_slider")->setValue(20);  // 20 % narrowed to 14 %: the line is 107.5
    // The third bar's low of 108 stays above 107.5, so nothing sells.
    QCOMPARE(line->text(), QString("아직 청산되지 않음 (보유 시 +9.0%)"));
    d->close();
    QCOMPARE(list_daily_bars(DB().connection(), "005930.KS").size(), std::size_t{3});
  }

  void stored_bars_serve_when_the_chart_service_is_gone() {
    {
      // This first line exists only to fill the database from the fake; the second must then
      // manage without it.
      StopSimLine warm(nullptr);
      warm.load(held());
      QV_TRY_VERIFY(warm.loaded());
    }
    yenv_.reset();
    yahoo_.reset();  // closed port from now on
    StopSimLine line(nullptr);
    line.load(held());
    QV_TRY_VERIFY(line.loaded());
    QVERIFY2(line.text().contains("청산 2024-08-21"), qPrintable(line.text()));
  }

  void no_history_says_so() {
    Position p = held();
    // The fake has no bars for this code, yet loaded() must still become true.
    p.code = "999999";
    StopSimLine line(nullptr);
    line.load(p);
    QV_TRY_VERIFY(line.loaded());
    QCOMPARE(line.text(), QString("시뮬레이션할 가격 이력이 없습니다"));
  }
};

QTEST_MAIN(StopSimLineTest)
#include "stop_sim_line_test.moc"
