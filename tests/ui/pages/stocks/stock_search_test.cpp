// The stock search as the user meets it in the stock editor and on the compare page: initial
// consonants, Enter picking the first hit, and the portfolio's holdings first among equal matches.
#include <QComboBox>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "core/market/market_data.h"
#include "core/market/stock_master.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"
#include "support/test_support.h"
#include "ui/pages/charts/compare_chart_page.h"
#include "ui/pages/stocks/stock_dialog.h"
#include "ui/shell/app.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace {

// Code, market and name are what the searches go by. The quantity and the price are fillers that
// make it a held position.
Position holding(std::string code, std::string market, std::string name) {
  Position p;
  p.code = std::move(code);
  p.market = std::move(market);
  p.name = std::move(name);
  p.qty = 1;
  p.buy_price = 1000;
  return p;
}

}  // namespace

class StockSearchTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  // The fakes must outlive the Env objects built on them, so cleanup() releases each Env before
  // its fake.
  std::unique_ptr<test::ScopedEnv> base_, portfolio_, krx_;
  std::unique_ptr<test::YahooFake> yahoo_;
  std::unique_ptr<test::NaverFake> naver_;
  std::unique_ptr<test::YahooFake::Env> yenv_;
  std::unique_ptr<test::NaverFake::Env> nenv_;
  App* app_ = nullptr;

  template <class T>
  static T* w(QObject* root, const char* name) {
    T* x = root->findChild<T*>(QString::fromLatin1(name));
    if (!x) qFatal("no widget %s", name);
    return x;
  }

  // No worker is started, so the only activity is what the test itself sets off. The holdings must
  // be saved before this is called.
  void open_app(const char* page) {
    App::Options o;
    o.show_splash = false;
    o.startup_jobs = false;
    o.start_worker = false;
    app_ = new App(o);
    app_->set_prompts(std::make_unique<test::ScriptedPrompts>());
    app_->_switch_page(page);
  }

  StockDialog* dialog() {
    auto* d = new StockDialog(app_, app_);
    // Closing deletes the dialog, so the tests end with close() and must not touch it afterwards.
    // If a check fails earlier, the app deletes it as its parent.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->show();
    return d;
  }

  // Types as a user would: Latin keys as key presses, Hangul as the input method commits it.
  static void type(QLineEdit* e, const QString& text) {
    e->selectAll();
    e->del();
    // One event per character, so the search runs on each partial text as it does for a user.
    // Hangul letters and syllables each fit in one QChar.
    for (const QChar c : text) {
      if (c.unicode() < 0x80) {
        QTest::keyClick(e, c.toLatin1());
      } else {
        QInputMethodEvent commit;
        commit.setCommitString(QString(c));
        QCoreApplication::sendEvent(e, &commit);
      }
    }
  }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    portfolio_ = std::make_unique<test::ScopedEnv>("QV_PORTFOLIO", std::nullopt);
    krx_ = std::make_unique<test::ScopedEnv>("QV_KRX_BASE", "http://127.0.0.1:9");
    yahoo_ = std::make_unique<test::YahooFake>();
    naver_ = std::make_unique<test::NaverFake>();
    yenv_ = std::make_unique<test::YahooFake::Env>(*yahoo_);
    nenv_ = std::make_unique<test::NaverFake::Env>(*naver_);
    // Paths, caches and market data are reset only after the environment points to the new
    // directory and the fakes; the default configuration is then saved there.
    reload_paths();
    invalidate_cache();
    restore_market_data();
    save_config(default_config());
    yahoo_->set_bars("005930.KS", test::daily_bars({70000, 71000}));
    yahoo_->set_bars("006400.KS", test::daily_bars({300000, 301000}));
  }
  // The app goes first, while the fakes and the directory it uses still exist. The later resets
  // keep cached data from reaching the next test.
  void cleanup() {
    if (app_) {
      app_->close();
      delete app_;
    }
    app_ = nullptr;
    nenv_.reset();
    yenv_.reset();
    naver_.reset();
    yahoo_.reset();
    krx_.reset();
    portfolio_.reset();
    base_.reset();
    restore_market_data();
    invalidate_cache();
    dir_.reset();
  }

  void initial_consonants_find_the_stock_and_enter_picks_it() {
    open_app("stocks");
    StockDialog* d = dialog();
    auto* search = w<QLineEdit>(d, "search");
    // The four letters are the initials of 삼, 성, 전 and 자, so they must lead to 삼성전자.
    type(search, QStringLiteral("ㅅㅅㅈㅈ"));
    QVERIFY(d->_dropdown_visible());
    QCOMPARE(d->_results().front().code, std::string("005930"));
    // No row is chosen with the arrow keys: Enter alone takes the first hit, fills in code and
    // market, and closes the list.
    QTest::keyClick(search, Qt::Key_Return);
    QCOMPARE(w<QLineEdit>(d, "code")->text(), QStringLiteral("005930"));
    QCOMPARE(w<QComboBox>(d, "market")->currentText(), QStringLiteral("KS"));
    QCOMPARE(d->_confirmed_name(), std::string("삼성전자"));
    QVERIFY(!d->_dropdown_visible());
    d->close();
  }

  void the_portfolios_holdings_come_first_as_read_when_the_editor_opens() {
    save_positions({holding("006400", "KS", "삼성SDI")});
    open_app("stocks");
    StockDialog* d = dialog();
    // The holdings are read when the editor opens, not on every key press.
    save_positions({holding("028260", "KS", "삼성물산")});
    auto* search = w<QLineEdit>(d, "search");
    type(search, QStringLiteral("삼성"));
    // The later save is ignored: 006400 leads because it was held when the dialog opened, ahead of
    // 005930, which comes first among stocks that are not held.
    QCOMPARE(d->_results().at(0).code, std::string("006400"));
    QCOMPARE(d->_results().at(1).code, std::string("005930"));  // then the built-in list's order
    d->close();
  }

  void the_compare_page_puts_the_holdings_first_too() {
    save_positions({holding("006400", "KS", "삼성SDI")});
    open_app("compare");
    auto* page = static_cast<CompareChartPage*>(app_->page("compare"));
    w<QComboBox>(page, "cmp_market")->setCurrentText(QStringLiteral("KS"));
    auto* entry = w<QLineEdit>(page, "cmp_entry");
    // setText() is enough here, since it is the Enter key that adds the stock to the comparison.
    entry->setText(QStringLiteral("삼성"));
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(page->model().entries().at(0), (CompareEntry{"006400.KS", "삼성SDI"}));
    // The second entry is found by initials and goes after the first, so the list keeps the order
    // of adding.
    entry->setText(QStringLiteral("ㅅㅅㅈㅈ"));
    QTest::keyClick(entry, Qt::Key_Return);
    QCOMPARE(page->model().entries().at(1), (CompareEntry{"005930.KS", "삼성전자"}));
    // Wait for the loading to finish before cleanup() takes the fakes away.
    QV_TRY_VERIFY(!page->model().running());
  }
};

QTEST_MAIN(StockSearchTest)
#include "stock_search_test.moc"
