// The stock editor and the stocks page against loopback fakes of Yahoo and Naver: look-up, search, fetch,
// the Save checks, what is stored, the table, and the worker restarts.
#include "ui/pages/stocks/stocks_page.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include "core/base/clock.h"
#include "core/base/endpoints.h"
#include "core/market/host_health.h"
#include "core/market/market_data.h"
#include "core/market/stock_master.h"
#include "core/monitor/cycle_phases.h"
#include "core/monitor/peak_reset.h"
#include "core/monitor/peaks.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "core/storage/state.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"
#include "support/test_support.h"
#include "support/write_fault_guard.h"
#include "ui/kit/theme.h"
#include "ui/pages/stocks/stock_dialog.h"
#include "ui/pages/stocks/stop_sim_line.h"
#include "ui/shell/app.h"
#include "ui/ui_test_support.h"

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Holds the cycle's price look-ups until released, so a cycle stays open between loading the state and
// saving it.
struct PriceGate {
  // Guards waiting and released, which the worker threads and the test thread both touch; done is
  // atomic instead because the cycle raises it without taking this lock.
  std::mutex mu;
  std::condition_variable cv;
  // Counts arrivals and is never lowered, so after a release it still tells how many look-ups ever
  // came. The peak test compares it with done to know that no held cycle is left.
  int waiting = 0;
  bool released = false;
  std::atomic<int> done{0};
  // Blocks the calling worker until release(), then answers with the given price. A look-up that
  // arrives after the release passes straight through, because released stays true.
  PriceResult wait(double price) {
    std::unique_lock lk(mu);
    ++waiting;
    cv.notify_all();
    // The outcome of the wait is ignored: after 30 seconds without a release the price is returned
    // anyway, so a test that failed early delays its worker instead of hanging the run.
    cv.wait_for(lk, 30s, [&] { return released; });
    PriceResult r;
    r.detail = PriceDetail{price, "yahoo", 1, std::nullopt, std::nullopt, std::nullopt, {}};
    return r;
  }
  int waiting_count() {
    std::lock_guard lk(mu);
    return waiting;
  }
  bool has_waiter() {
    std::lock_guard lk(mu);
    return waiting > 0;
  }
  // Sets the flag under the lock before waking the waiters, so a look-up that is just about to
  // wait cannot miss it.
  void release() {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  }
};

// Builds a holding from the fields the tests vary; what is not set here, such as the percentages,
// keeps the defaults of Position.
Position holding(std::string code, std::string market, std::string name, double qty, double buy,
                 std::string date = "2024-01-15") {
  Position p;
  p.code = std::move(code);
  p.market = std::move(market);
  p.name = std::move(name);
  p.qty = qty;
  p.buy_price = buy;
  p.buy_date = std::move(date);
  return p;
}

// Builds a Yahoo summary answer. A figure of 0 means "not reported": its key is left out, while
// the two enclosing objects are there even when empty.
Json summary(const std::string& long_name, double per = 0, double pbr = 0, double cap = 0) {
  Json s = Json::object();
  s["price"] = {{"longName", long_name}};
  s["summaryDetail"] = Json::object();
  if (per) s["summaryDetail"]["trailingPE"] = {{"raw", per}};
  if (cap) s["summaryDetail"]["marketCap"] = {{"raw", cap}};
  s["defaultKeyStatistics"] = Json::object();
  if (pbr) s["defaultKeyStatistics"]["priceToBook"] = {{"raw", pbr}};
  return s;
}

// A loopback port that takes connections and never answers.
class SilentPort {
 public:
  // Listens but never accepts. The kernel completes the handshake for connections in the backlog,
  // so a client connects, sends its request and then waits until its own timeout, which is a
  // different failure from a refused port.
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the zeroed address is 0, which makes the kernel pick a free one at bind;
    // getsockname then reads back which one it was.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      qFatal("no silent port");
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Points every outside service of a look-up at one base for the scope; empty leaves the fakes.
class ServicesAt {
 public:
  // Sets the variables first and only then has the endpoints read again, since the reload is what
  // makes the new addresses count. With an empty base nothing is changed and the fakes from init()
  // stay in use.
  explicit ServicesAt(const std::string& base) {
    if (base.empty()) return;
    vars_.emplace_back("QV_YAHOO_HOSTS", base + "/query1," + base + "/query2");
    vars_.emplace_back("QV_YAHOO_COOKIE_URL", base + "/cookie");
    vars_.emplace_back("QV_NAVER_BASE", base);
    reload_endpoints();
    restore_market_data();
  }
  ~ServicesAt() {
    // Ends the overrides before the reload. Left to the automatic destruction, the list would go
    // after this body and the endpoints would be read while the overrides were still set.
    vars_.clear();
    reload_endpoints();
    restore_market_data();
  }

 private:
  // A list builds each element in place and never moves it, so the environment guards need be
  // neither copyable nor movable.
  std::list<test::ScopedEnv> vars_;
};

std::vector<Position> stored() { return load_positions(0.1, 0.08, nullptr); }

// Reads a goal by its "code.market" key, for example "005930.KS". The result is empty when there
// is no such goal, and also when the attempt ends before the read.
std::optional<Goal> goal(const std::string& key) {
  std::optional<Goal> g;
  _db::attempt([&](DB& db) { g = db.get_goal(key); });
  return g;
}

}  // namespace

// Qt Test runs each private slot as a test, with init() before it and cleanup() after it. One
// object serves the whole run, so members left over from one test are seen by the next unless
// those two reset them.
class StocksPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_, portfolio_, krx_;
  std::unique_ptr<test::YahooFake> yahoo_;
  std::unique_ptr<test::NaverFake> naver_;
  std::unique_ptr<test::YahooFake::Env> yenv_;
  std::unique_ptr<test::NaverFake::Env> nenv_;
  // Owned by the fixture and deleted in cleanup(), while the fakes, the environment and the data
  // directory still exist.
  App* app_ = nullptr;
  // Not owned: it points at the prompts handed to app_ and is usable only while app_ lives. Tests
  // queue answers in yes_no and read the recorded boxes from calls.
  test::ScriptedPrompts* prompts_ = nullptr;
  // Shared with the worker factory, which may still be called while the app shuts down.
  std::shared_ptr<std::atomic<int>> workers_made_;
  // A test that needs its own cycle must set this before open_app(), which copies it into the
  // factory; a later change would have no effect.
  std::function<int(const CycleCallbacks&)> cycle_;

  StocksPage* page() { return static_cast<StocksPage*>(app_->page("stocks")); }

  // Opens the app on the stocks page with no worker running, so workers_made_ counts just the
  // restarts a test causes. Holdings and goals that the table should show from the start are
  // stored before this call.
  void open_app() {
    App::Options o;
    o.show_splash = false;
    o.startup_jobs = false;
    o.start_worker = false;
    workers_made_ = std::make_shared<std::atomic<int>>(0);
    auto made = workers_made_;
    auto cycle = cycle_;
    // Captures copies, not the fixture, so the factory does not depend on members that cleanup()
    // and the next init() change.
    o.make_worker = [made, cycle](Worker::UpdateCallback u, Worker::AlertCallback a, Worker::LogCallback l) {
      auto w = std::make_shared<Worker>(std::move(u), std::move(a), std::move(l));
      // Without a test cycle the worker gets one that touches neither the network nor the stored
      // state, so a restart can be counted without side effects.
      w->set_cycle(cycle ? cycle : [](const CycleCallbacks&) { return 3600; });
      ++*made;
      return w;
    };
    app_ = new App(o);
    auto p = std::make_unique<test::ScriptedPrompts>();
    // The raw pointer has to be taken before the move on the next line but one, which leaves p
    // empty.
    prompts_ = p.get();
    app_->set_prompts(std::move(p));
    app_->_switch_page("stocks");
  }

  // Finds a descendant by type and object name. A missing name aborts the run with that name in
  // the message, so callers use the result without a null check.
  template <class T>
  static T* w(QObject* root, const char* name) {
    T* x = root->findChild<T*>(QString::fromLatin1(name));
    if (!x) qFatal("no widget %s", name);
    return x;
  }

  // Types into a field as a user would: every key counts as an edit.
  static void type(QLineEdit* e, const QString& text) {
    e->selectAll();
    e->del();
    QTest::keyClicks(e, text);
  }
  // Clears the field and inserts the text in one piece, so the code field passes through no
  // partial codes as it does with type(). An empty text just leaves the field cleared.
  static void set_field(QLineEdit* e, const QString& text) {
    e->selectAll();
    e->del();
    e->insert(text);
  }

  // Opens an editor directly on the app, without the page, so what a save produced is read from
  // result() rather than from the stored holdings.
  StockDialog* dialog(std::optional<Position> existing = std::nullopt) {
    auto* d = new StockDialog(app_, app_, std::move(existing));
    // Deletion on close is deferred to the event loop. A test may therefore read result() straight
    // after a save, but must not use the pointer once it has let events run after the dialog
    // closed.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->show();
    return d;
  }

  // Gives the ticker two daily bars, the last at the given close: 71000 yields 70500 and then
  // 71000, and the panel is expected to show the last.
  void bars(const std::string& ticker, double close) {
    yahoo_->set_bars(ticker, test::daily_bars({close - 500, close}));
  }

  // Clicks the middle of a heading. The header is a scroll area, so the click goes to its viewport
  // and the point is worked out in viewport coordinates.
  void click_heading(int column) {
    QHeaderView* h = page()->table()->header();
    const QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
  }
  // Returns the displayed texts of one column in the row order of the table's model, so it checks
  // both the formatting and the sorting.
  QStringList column(int c) {
    QStringList out;
    auto* m = page()->table()->model();
    for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, c).data().toString();
    return out;
  }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    // The variables come first, then the fakes, and then the reloads below that pick them up. The
    // config is saved last so that it lands in this test's temporary directory.
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    portfolio_ = std::make_unique<test::ScopedEnv>("QV_PORTFOLIO", std::nullopt);
    krx_ = std::make_unique<test::ScopedEnv>("QV_KRX_BASE", "http://127.0.0.1:9");
    yahoo_ = std::make_unique<test::YahooFake>();
    naver_ = std::make_unique<test::NaverFake>();
    yenv_ = std::make_unique<test::YahooFake::Env>(*yahoo_);
    nenv_ = std::make_unique<test::NaverFake::Env>(*naver_);
    reload_paths();
    invalidate_cache();
    restore_market_data();
    save_config(default_config());
    // The peak test sets this, and the fixture object outlives that test.
    cycle_ = nullptr;
    // The Korean stocks that most tests look up. The figures are chosen for the panel: a market
    // cap of 4.5e14 is shown in 조 (10^12) and one of 3.2e11 in 억 (10^8).
    bars("005930.KS", 71000);
    yahoo_->set_summary("005930.KS", summary("Samsung Electronics", 12, 1.2, 4.5e14));
    bars("000660.KS", 182000);
    yahoo_->set_summary("000660.KS", summary("SK hynix", 30, 3.5, 3.2e11));
    bars("069500.KS", 35100);
    naver_->set_page("005930", test::NaverFake::Page::main, {test::NaverFake::main_page()});
  }
  void cleanup() {
    // An editor's history look-up outlives the editor; let it end before the data directory goes.
    QV_TRY_VERIFY(StopSimLine::loads_running() == 0);
    // Null when a test ended before open_app(). Closing and deleting the app comes ahead of the
    // resets below, so nothing in it is left using a fake that is gone.
    if (app_) {
      app_->close();
      delete app_;
    }
    app_ = nullptr;
    // Peak look-ups run in the background and can outlast the app; they are waited for while the
    // fakes and the data directory are still in place.
    wait_peak_backfills(10s);
    _wait_peak_tasks(10s);
    // The Env objects were built from the fakes, so they go before them.
    nenv_.reset();
    yenv_.reset();
    naver_.reset();
    yahoo_.reset();
    krx_.reset();
    portfolio_.reset();
    base_.reset();
    // Comes after the variables are back, so the market data no longer starts from this test's
    // addresses; the directory is removed last.
    restore_market_data();
    invalidate_cache();
    dir_.reset();
  }

  // ---- the dialog

  void typed_code_is_looked_up_padded_and_fetched() {
    open_app();
    StockDialog* d = dialog();
    // The focus can be checked only when the window system has made the dialog active, which a
    // headless run may not do.
    QVERIFY(w<QLineEdit>(d, "search")->hasFocus() || !d->isActiveWindow());
    QSignalSpy spy(d, &StockDialog::fetch_shown);
    auto* code = w<QLineEdit>(d, "code");

    // Three characters: neither look-up nor fetch.
    type(code, "593");
    QCOMPARE(w<QLineEdit>(d, "name")->text(), QString());
    QVERIFY(!d->_debounce_pending());
    // The fourth: the master's name at once, the fetch after the pause.
    QTest::keyClicks(code, "0");
    // "5930" is padded to "005930", which the stock master knows, so the name is there before any
    // request is sent.
    QCOMPARE(w<QLineEdit>(d, "name")->text(), QStringLiteral("삼성전자"));
    QCOMPARE(w<QLabel>(d, "name_source")->text(), QStringLiteral("📋 마스터"));
    QVERIFY(d->_debounce_pending());
    QCOMPARE(d->_fetches_started(), 0);
    QV_TRY_VERIFY(spy.count() >= 1);
    // Four keystrokes lead to one fetch, because the pause has to pass without further typing.
    QCOMPARE(d->_fetches_started(), 1);
    QVERIFY(yahoo_->count("005930.KS") > 0);
    QCOMPARE(w<QLabel>(d, "fetch_status")->text(), QStringLiteral("✅ 조회 완료"));
    QCOMPARE(w<QLabel>(d, "info_price")->text(), QStringLiteral("71,000"));
    // 4.5e14 won divided by 10^12 is 450.0.
    QCOMPARE(w<QLabel>(d, "info_cap")->text(), QStringLiteral("450.0조"));
    QCOMPARE(w<QLabel>(d, "info_per")->text(), QStringLiteral("12.0"));
    QCOMPARE(w<QLabel>(d, "info_per")->property("qvFg").value<QColor>(), QColor(C.green));
    QCOMPARE(w<QLineEdit>(d, "buy_price")->text(), QStringLiteral("71000"));  // empty field filled

    // The quantity is the one required field that the look-up does not fill.
    set_field(w<QLineEdit>(d, "qty"), "10");
    QTest::mouseClick(w<QPushButton>(d, "save"), Qt::LeftButton);
    QVERIFY(d->result());
    QCOMPARE(QString::fromStdString(d->result()->code), QStringLiteral("005930"));
    // The name from the master stays: the summary's "Samsung Electronics" does not replace it.
    QCOMPARE(d->result()->name, std::string("삼성전자"));
    QCOMPARE(d->result()->buy_price, 71000.0);
    QCOMPARE(d->result()->trailing_pct, 0.1);
    QCOMPARE(d->result()->stop_loss_pct, 0.08);
  }

  void panel_shows_caps_and_colours() {
    open_app();
    StockDialog* d = dialog();
    QSignalSpy spy(d, &StockDialog::fetch_shown);
    set_field(w<QLineEdit>(d, "code"), "000660");
    // Fetches at once instead of waiting for the typing pause. The spy exists before this call so
    // that the signal cannot be missed.
    d->_fetch();
    QV_TRY_VERIFY(spy.count() >= 1);
    // 3.2e11 won is below one 조, so it is shown in 억: 3.2e11 / 10^8 = 3200.
    QCOMPARE(w<QLabel>(d, "info_cap")->text(), QStringLiteral("3200억"));
    // A ratio of 30 is red here, where the 12 of the previous test was green.
    QCOMPARE(w<QLabel>(d, "info_per")->property("qvFg").value<QColor>(), QColor(C.red));
    QCOMPARE(w<QLabel>(d, "info_pbr")->property("qvFg").value<QColor>(), QColor(C.red));
    // The fake summary carries no ROE, and a missing figure must read N/A rather than zero.
    QCOMPARE(w<QLabel>(d, "info_roe")->text(), QStringLiteral("N/A"));
    d->close();
  }

  void search_shows_ten_rows_of_twelve_and_picks() {
    open_app();
    StockDialog* d = dialog();
    auto* search = w<QLineEdit>(d, "search");
    type(search, "KODEX");
    QCOMPARE(static_cast<int>(d->_results().size()), 12);
    QVERIFY(d->_dropdown_visible());
    QCOMPARE(d->_dropdown()->height(), 244);
    QCOMPARE(d->_dropdown()->model()->rowCount(), 12);  // all twelve can be scrolled to
    QVERIFY(d->_dropdown()->model()->index(0, 0).data().toString().endsWith("[ETF]"));

    // Down moves into the list; Enter there picks the selected line.
    QTest::keyClick(search, Qt::Key_Down);
    QCOMPARE(d->_dropdown()->currentIndex().row(), 0);
    QSignalSpy spy(d, &StockDialog::fetch_shown);
    // A copy, because the pick below closes the list and the later checks still need the hit.
    const StockHit first = d->_results().front();
    QTest::keyClick(d->_dropdown(), Qt::Key_Return);
    QVERIFY(d->isVisible());  // Enter in the list picks, it does not save
    QCOMPARE(w<QLineEdit>(d, "code")->text().toStdString(), first.code);
    QCOMPARE(w<QComboBox>(d, "market")->currentText(), QStringLiteral("ET"));
    QCOMPARE(search->text(), QString());
    QVERIFY(!d->_dropdown_visible());
    QVERIFY(d->_pick_in_progress());
    QCOMPARE(d->_confirmed_name(), first.name);
    QV_TRY_VERIFY(spy.count() >= 1);
    QVERIFY(yahoo_->count(first.code + ".KS") > 0);  // an ETF is fetched as its KOSPI ticker
    // The fetch that followed the pick has ended by now and must have left the picked name alone.
    QCOMPARE(w<QLineEdit>(d, "name")->text().toStdString(), first.name);

    // A search that finds nothing: the hint, and Enter picks nothing.
    type(search, "zzqqxx");
    QVERIFY(!d->_dropdown_visible());
    QVERIFY(w<QLabel>(d, "search_hint")->isVisible());
    // With no hits, Enter must neither save nor touch the code picked earlier.
    QTest::keyClick(search, Qt::Key_Return);
    QVERIFY(d->isVisible());
    QCOMPARE(w<QLineEdit>(d, "code")->text().toStdString(), first.code);
    // The first Escape closes only the hint; the editor itself stays open.
    QTest::keyClick(search, Qt::Key_Escape);
    QVERIFY(!w<QLabel>(d, "search_hint")->isVisible());
    QVERIFY(d->isVisible());
    d->close();
  }

  void names_are_cleaned_only_at_spaced_separators() {
    open_app();
    struct Case {
      const char* code;
      const char* long_name;
      const char* want;
    };
    // The name is cut at a separator with spaces around it. "LG-Ericsson | Finance" loses what
    // follows " | " but keeps its inner hyphen, and "Coca-Cola" is left whole.
    const Case cases[] = {{"KO", "Coca-Cola", "Coca-Cola"},
                          {"SOIL", "S-Oil", "S-Oil"},
                          {"SSNX", "삼성전자 - 사이트", "삼성전자"},
                          {"LGE", "LG-Ericsson | Finance", "LG-Ericsson"}};
    for (const Case& c : cases) {
      bars(c.code, 50.25);
      yahoo_->set_summary(c.code, summary(c.long_name));
      StockDialog* d = dialog();
      QSignalSpy spy(d, &StockDialog::fetch_shown);
      // The market is chosen before the fetch because it decides the ticker: a US code is asked
      // for as it is, without a suffix such as ".KS".
      w<QComboBox>(d, "market")->setCurrentText("US");
      set_field(w<QLineEdit>(d, "code"), c.code);
      d->_fetch();
      QV_TRY_VERIFY(spy.count() >= 1);
      QCOMPARE(w<QLineEdit>(d, "name")->text(), QString::fromUtf8(c.want));
      QCOMPARE(w<QLabel>(d, "name_source")->text(), QStringLiteral("✅ 자동입력"));
      QCOMPARE(w<QLineEdit>(d, "buy_price")->text(), QStringLiteral("50.25"));
      d->close();
    }
  }

  void a_slow_answer_for_the_previous_code_is_dropped() {
    open_app();
    // Only the first code's chart is slow. The 2.5 seconds leave time for the second look-up to be
    // asked and shown before this answer arrives.
    yahoo_->set_chart("005930.KS", test::FakeAnswer::json(
                                       test::YahooFake::chart_body("005930.KS", test::daily_bars({71000})))
                                       .after(2500ms));
    StockDialog* d = dialog();
    QSignalSpy spy(d, &StockDialog::fetch_shown);
    auto* code = w<QLineEdit>(d, "code");
    set_field(code, "005930");
    d->_fetch();
    // Waits until the first request has reached the fake; otherwise the code could change before
    // there was anything to drop.
    QV_TRY_VERIFY(yahoo_->count("005930.KS") > 0);
    set_field(code, "000660");
    set_field(w<QLineEdit>(d, "name"), "");
    d->_fetch();
    QV_TRY_VERIFY(spy.count() >= 1);
    QCOMPARE(w<QLabel>(d, "info_price")->text(), QStringLiteral("182,000"));
    // The late answer has now arrived and been counted as stale. The checks below show that it
    // raised no signal and changed neither the price label nor the field.
    QV_TRY_VERIFY(d->_stale_dropped() == 1);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(w<QLabel>(d, "info_price")->text(), QStringLiteral("182,000"));
    QCOMPARE(w<QLineEdit>(d, "buy_price")->text(), QStringLiteral("182000"));
    d->close();
  }

  void untouched_save_keeps_cents_and_fractions() {
    open_app();
    Position us = holding("AAPL", "US", "Apple", 3, 180.55);
    // Neither percentage fits a slider of whole percents exactly: 12.5 has no position of its own,
    // and 0.29 * 100 is 28.999999999999996 in a double, so plain truncation would show 28.
    us.trailing_pct = 0.125;
    us.stop_loss_pct = 0.29;
    bars("AAPL", 190);
    StockDialog* d = dialog(us);
    QCOMPARE(w<QLineEdit>(d, "buy_price")->text(), QStringLiteral("180.55"));
    QCOMPARE(w<QLineEdit>(d, "qty")->text(), QStringLiteral("3.0"));
    QCOMPARE(w<QSlider>(d, "stop_slider")->value(), 29);
    QCOMPARE(w<QLabel>(d, "stop_value")->text(), QStringLiteral("29%"));
    QCOMPARE(w<QSlider>(d, "trailing_slider")->value(), 12);
    d->_save();
    QVERIFY(d->result());
    QCOMPARE(d->result()->buy_price, 180.55);
    QCOMPARE(d->result()->stop_loss_pct, 0.29);
    // The slider stood at 12, yet 0.125 is saved: a slider that was not moved hands back the
    // holding's own fraction instead of its rounded position.
    QCOMPARE(d->result()->trailing_pct, 0.125);
    QCOMPARE(d->result()->qty, 3.0);

    // A slider the user moved saves its own value.
    StockDialog* d2 = dialog(us);
    // Moving one slider must not round the other, so the stop-loss is still expected to be 0.29.
    w<QSlider>(d2, "trailing_slider")->setValue(15);
    QCOMPARE(w<QLabel>(d2, "trailing_value")->text(), QStringLiteral("15%"));
    d2->_save();
    QCOMPARE(d2->result()->trailing_pct, 0.15);
    QCOMPARE(d2->result()->stop_loss_pct, 0.29);
  }

  void bad_dates_are_refused_before_anything_is_written() {
    open_app();
    // The first date has the wrong separators; the second has the right shape but no such month or
    // day.
    for (const char* date : {"2024/01/15", "2024-13-45"}) {
      StockDialog* d = dialog();
      set_field(w<QLineEdit>(d, "code"), "005930");
      set_field(w<QLineEdit>(d, "buy_price"), "70000");
      set_field(w<QLineEdit>(d, "qty"), "10");
      set_field(w<QLineEdit>(d, "buy_date"), date);
      set_field(w<QLineEdit>(d, "goal"), "80000");
      d->_save();
      QVERIFY(d->isVisible());
      QVERIFY(!d->result());
      QCOMPARE(prompts_->calls.back().kind, std::string("warning"));
      QCOMPARE(prompts_->calls.back().title, QStringLiteral("입력 오류"));
      QCOMPARE(prompts_->calls.back().text,
               QStringLiteral("매수일자는 YYYY-MM-DD 형식으로 입력하세요.\n예) 2024-01-15"));
      // A goal was typed as well, so a goal row here would mean that the save wrote something
      // before it checked the date.
      QVERIFY(!goal("005930.KS"));
      QCOMPARE(w<QLineEdit>(d, "buy_date")->text(), QString::fromLatin1(date));  // nothing typed is lost
      d->close();
    }
  }

  void goals_are_written_and_cleared() {
    open_app();
    // This holding is never stored. The goal rows below come from the editor's own save, without
    // the page.
    const Position p = holding("005930", "KS", "삼성전자", 10, 70000);
    StockDialog* d = dialog(p);
    set_field(w<QLineEdit>(d, "goal"), "85,000");
    set_field(w<QLineEdit>(d, "goal_memo"), " 연말 ");
    w<QCheckBox>(d, "goal_active")->setChecked(false);
    d->_save();
    QVERIFY(d->result());
    // The comma in "85,000" is dropped, the spaces around the memo are trimmed and the cleared
    // check box is stored as false.
    QCOMPARE(goal("005930.KS"), (std::optional<Goal>(Goal{"005930.KS", 85000, "연말", false})));
    QCOMPARE(d->result()->target_price, 85000.0);

    StockDialog* d2 = dialog(p);
    // p itself was given no target, so the 85000 shown here was read back from the stored goal.
    QCOMPARE(w<QLineEdit>(d2, "goal")->text(), QStringLiteral("85000"));
    QCOMPARE(w<QLineEdit>(d2, "goal_memo")->text(), QStringLiteral("연말"));
    QVERIFY(!w<QCheckBox>(d2, "goal_active")->isChecked());
    // An emptied goal field means removal: the save deletes the goal instead of storing zero.
    set_field(w<QLineEdit>(d2, "goal"), "");
    d2->_save();
    QVERIFY(!goal("005930.KS"));
  }

  // ---- the page

  void empty_portfolio_points_at_add() {
    open_app();
    QVERIFY(w<QWidget>(page(), "empty_state")->isVisible());
    QVERIFY(!page()->table()->isVisible());
    QVERIFY(w<QLabel>(page(), "empty_hint")->text().contains(QStringLiteral("＋ 종목 추가")));
    QTest::mouseClick(w<QPushButton>(page(), "empty_add"), Qt::LeftButton);
    QV_TRY_VERIFY(page()->editor() != nullptr);
    page()->editor()->reject();
    // The page lets go of a closed editor through the event loop, hence the wait.
    QV_TRY_VERIFY(page()->editor() == nullptr);
  }

  // ---- failed look-ups and the keys

  void failed_fetches_say_what_failed() {
    open_app();
    ScopedFakeTime clock(LocalTime{2024, 1, 15, 9, 30, 0});  // back-offs take no time
    // Keeps the stalled case short: each request to the silent port gives up after 300 ms.
    _set_lookup_timeout(300ms);
    SilentPort silent;
    const std::string refused = "http://127.0.0.1:9";
    struct Case {
      const char* what;
      std::string base;  // every service there; empty: the fakes (which do not know the code)
      QString status;
      const char* transport;  // part of the tool tip
    } cases[] = {
        {"refused port", refused, QStringLiteral("❌ 조회 실패: 연결할 수 없음"), "127.0.0.1"},
        {"stalled port", silent.url(), QStringLiteral("❌ 조회 실패: 시간 초과"), "timed out"},
        {"unknown code", "", QStringLiteral("❌ 조회 실패: 종목을 찾을 수 없음"), "404"},
    };
    for (const Case& c : cases) {
      // Lives for one round of the loop. The wait for fetch_shown below ensures that the look-up
      // is over before the addresses are switched again.
      ServicesAt at(c.base);
      StockDialog* d = dialog();
      QSignalSpy spy(d, &StockDialog::fetch_shown);
      set_field(w<QLineEdit>(d, "code"), "123456");
      d->_fetch();
      QVERIFY2(d->_busy(), c.what);
      QV_TRY_VERIFY(spy.count() >= 1);
      auto* status = w<QLabel>(d, "fetch_status");
      QCOMPARE(status->text(), c.status);
      // The status line has the short reason for the user, while the tool tip keeps the
      // transport's own words.
      QVERIFY2(status->toolTip().contains(QString::fromLatin1(c.transport)), qPrintable(status->toolTip()));
      QVERIFY2(!d->_busy(), c.what);
      // The typed code counts as a change, so reject() asks first and needs a scripted yes.
      prompts_->yes_no = {true};
      d->reject();
    }
    // The timeout is set for the whole process and would otherwise carry 300 ms into the tests
    // that follow.
    _set_lookup_timeout(0ms);
  }

  void a_stalled_lookup_stops_being_busy_at_its_deadline() {
    open_app();
    ScopedFakeTime clock(LocalTime{2024, 1, 15, 9, 30, 0});
    _set_lookup_timeout(300ms);
    SilentPort silent;
    // Declared after the silent port and so destroyed before it: the endpoints point elsewhere by
    // the time the port closes.
    ServicesAt at(silent.url());
    StockDialog* d = dialog();
    // Far shorter than the 300 ms request timeout, so the editor gives up waiting while the
    // look-up is still running.
    d->_set_busy_deadline(50ms);
    QSignalSpy spy(d, &StockDialog::fetch_shown);
    set_field(w<QLineEdit>(d, "code"), "123456");
    d->_fetch();
    auto* status = w<QLabel>(d, "fetch_status");
    QCOMPARE(status->text(), QStringLiteral("⏳ 조회 중..."));
    QV_TRY_VERIFY(!d->_busy());
    QCOMPARE(spy.count(), 0);  // the look-up itself is still waiting
    QCOMPARE(status->text(), QStringLiteral("❌ 조회 실패: 시간 초과"));
    // The deadline is told in whole seconds, and 50 ms reads as 1.
    QCOMPARE(status->toolTip(), QStringLiteral("1초 안에 응답이 없습니다."));
    QV_TRY_VERIFY(spy.count() >= 1);  // let the look-up end before the services go
    _set_lookup_timeout(0ms);
  }

  void enter_in_the_code_field_looks_up_and_escape_asks_after_a_change() {
    open_app();
    StockDialog* d = dialog();
    QSignalSpy spy(d, &StockDialog::fetch_shown);
    auto* code = w<QLineEdit>(d, "code");
    code->setFocus();
    set_field(code, "005930");
    QTest::keyClick(code, Qt::Key_Return);
    // Enter in this field starts the look-up itself, without waiting for the typing pause.
    QCOMPARE(d->_fetches_started(), 1);
    QVERIFY(prompts_->of("warning").empty());  // no Save, so no "입력 오류"
    QVERIFY(!d->result());
    QVERIFY(d->isVisible());
    QV_TRY_VERIFY(spy.count() >= 1);
    QCOMPARE(w<QLabel>(d, "fetch_status")->text(), QStringLiteral("✅ 조회 완료"));

    // Elsewhere Enter still saves: quantity missing, so the warning.
    auto* qty = w<QLineEdit>(d, "qty");
    // The fetch filled in the price but no quantity, so a save from here must end in the warning.
    qty->setFocus();
    QTest::keyClick(qty, Qt::Key_Return);
    QCOMPARE(prompts_->of("warning").size(), size_t(1));

    // Changed: Escape asks; "no" keeps the editor and everything in it.
    prompts_->yes_no = {false};
    QTest::keyClick(d, Qt::Key_Escape);
    QCOMPARE(prompts_->of("yes_no").size(), size_t(1));
    QCOMPARE(prompts_->of("yes_no")[0].text, QStringLiteral("변경한 내용이 저장되지 않았습니다. 닫을까요?"));
    QVERIFY(d->isVisible());
    QCOMPARE(code->text(), QStringLiteral("005930"));
    prompts_->yes_no = {true};
    QTest::keyClick(d, Qt::Key_Escape);
    QCOMPARE(prompts_->of("yes_no").size(), size_t(2));
    QVERIFY(!d->isVisible());

    // An editor opened and left as it was closes without a question, and so does one changed back.
    save_positions({holding("005930", "KS", "삼성전자", 10, 70000)});
    // Opened on the holding as it was read back from storage. No _fetch() call is needed: an
    // editor for an existing holding starts its look-up by itself.
    StockDialog* e = dialog(stored().front());
    QSignalSpy espy(e, &StockDialog::fetch_shown);
    QV_TRY_VERIFY(espy.count() >= 1);  // the look-up fills nothing that was filled
    auto* trailing = w<QSlider>(e, "trailing_slider");
    // Two steps up and two down. The editor compares the present values with those it opened with,
    // so after the way back there is nothing to ask about.
    trailing->setValue(trailing->value() + 2);
    QVERIFY(e->_changed());
    trailing->setValue(trailing->value() - 2);
    QTest::mouseClick(w<QPushButton>(e, "cancel"), Qt::LeftButton);
    QCOMPARE(prompts_->of("yes_no").size(), size_t(2));
    QVERIFY(!e->isVisible());
  }

  void cancel_writes_nothing_and_restarts_nothing() {
    open_app();
    QTest::mouseClick(w<QPushButton>(page(), "add"), Qt::LeftButton);
    QV_TRY_VERIFY(page()->editor() != nullptr);
    StockDialog* d = page()->editor();
    QCOMPARE(d->windowTitle(), QStringLiteral("종목 추가"));
    set_field(w<QLineEdit>(d, "code"), "005930");
    set_field(w<QLineEdit>(d, "buy_price"), "70000");
    set_field(w<QLineEdit>(d, "qty"), "10");
    set_field(w<QLineEdit>(d, "goal"), "90000");
    prompts_->yes_no = {true};
    QTest::mouseClick(w<QPushButton>(d, "cancel"), Qt::LeftButton);
    QCOMPARE(prompts_->of("yes_no").size(), size_t(1));
    QV_TRY_VERIFY(page()->editor() == nullptr);
    QVERIFY(stored().empty());
    QVERIFY(!goal("005930.KS"));
    // open_app() started no worker, so a count of zero means that cancelling restarted none.
    QCOMPARE(workers_made_->load(), 0);
  }

  void add_stores_and_restarts() {
    open_app();
    // Returns while the editor is still open, so the test can go on to fill it in.
    page()->add();
    StockDialog* d = page()->editor();
    QVERIFY(d);
    set_field(w<QLineEdit>(d, "code"), "5930");
    set_field(w<QLineEdit>(d, "name"), "삼성전자");
    set_field(w<QLineEdit>(d, "buy_price"), "70,000");
    set_field(w<QLineEdit>(d, "qty"), "10");
    QTest::keyClick(w<QLineEdit>(d, "qty"), Qt::Key_Return);  // Enter saves
    QV_TRY_VERIFY(page()->editor() == nullptr);
    QCOMPARE(stored().size(), size_t(1));
    // "5930" was entered, and the holding is stored under the padded code.
    QCOMPARE(stored()[0].code, std::string("005930"));
    // The restart may come after the editor has closed, so the count is polled rather than read
    // once.
    QV_TRY_COMPARE(workers_made_->load(), 1);
    QVERIFY(page()->table()->isVisible());
    QCOMPARE(column(0), QStringList{"005930"});
    QCOMPARE(column(3), QStringList{"10"});
    QCOMPARE(column(4), QStringList{"70,000"});
    QCOMPARE(column(6), QStringList{"10.0%"});
  }

  void edit_and_delete_find_digits_only_codes() {
    save_positions({holding("005930", "KS", "삼성전자", 10, 70000),
                    holding("069500", "ET", "KODEX 200", 5, 35000),
                    holding("AAPL", "US", "Apple", 2, 180.5)});
    open_app();
    QCOMPARE(column(0), (QStringList{"005930", "069500", "AAPL"}));
    // Codes must stay text all the way through the table. Taken as a number, "005930" would become
    // 5930 and no longer match its holding.
    for (const auto& [code, market] : std::vector<std::pair<std::string, std::string>>{
             {"005930", "KS"}, {"069500", "ET"}, {"AAPL", "US"}}) {
      QVERIFY(page()->select(code, market));
      auto p = page()->selected_holding();
      QVERIFY(p);
      QCOMPARE(p->code, code);
    }
    QVERIFY(page()->select("069500", "ET"));
    page()->edit();
    QVERIFY(page()->editor());
    QCOMPARE(page()->editor()->windowTitle(), QStringLiteral("종목 수정"));
    QCOMPARE(w<QLineEdit>(page()->editor(), "code")->text(), QStringLiteral("069500"));
    page()->editor()->reject();
    QV_TRY_VERIFY(page()->editor() == nullptr);

    // Enter on a row edits that row's holding (Return and the keypad's Enter alike).
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      QVERIFY(page()->select("005930", "KS"));
      QTest::keyClick(page()->table(), key);
      QVERIFY(page()->editor());
      QCOMPARE(w<QLineEdit>(page()->editor(), "code")->text(), QStringLiteral("005930"));
      page()->editor()->reject();
      QV_TRY_VERIFY(page()->editor() == nullptr);
    }

    // Two answers are queued: the Delete key meets the no, and the remove() below meets the yes.
    prompts_->yes_no = {false, true};
    QVERIFY(page()->select("005930", "KS"));
    QTest::keyClick(page()->table(), Qt::Key_Delete);
    QCOMPARE(prompts_->calls.back().title, QStringLiteral("삭제 확인"));
    QCOMPARE(prompts_->calls.back().text, QStringLiteral("\"삼성전자 (005930)\"을(를) 삭제하시겠습니까?"));
    QCOMPARE(stored().size(), size_t(3));
    page()->remove();
    QCOMPARE(stored().size(), size_t(2));
    // One restart for the two attempts, since the refused deletion changed nothing.
    QV_TRY_COMPARE(workers_made_->load(), 1);

    // Nothing selected: the information box, nothing else.
    page()->table()->selectionModel()->clearSelection();
    page()->set_active(false);
    QCOMPARE(prompts_->calls.back().text, QStringLiteral("종목을 선택하세요."));
    QCOMPARE(workers_made_->load(), 1);

    // Deactivating twice still saves and restarts.
    QVERIFY(page()->select("AAPL", "US"));
    // Each call counts even when the holding is already inactive: one restart from the deletion
    // plus two from here make 3.
    page()->set_active(false);
    page()->set_active(false);
    QV_TRY_COMPARE(workers_made_->load(), 3);
    QCOMPARE(column(9), (QStringList{"활성", "정지"}));
    // Row 1 is AAPL now that 005930 is gone, and an inactive holding is drawn in the dim colour.
    QCOMPARE(page()->table()->model()->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(C.dim));
  }

  // A database that cannot be written: every save of the page says so with the reason, and nothing changes.
  void failed_saves_are_shown_with_the_reason_and_change_nothing() {
    const std::vector<Position> list = {holding("005930", "KS", "삼성전자", 10, 70000),
                                        holding("AAPL", "US", "Apple", 2, 180.5)};
    save_positions(list);
    open_app();
    // Starts after the holdings are stored and the app is open, so those writes succeed; it then
    // lasts to the end of the test.
    test::ScopedWriteFault full(WriteStores::database);
    QVERIFY(page()->select("005930", "KS"));
    page()->set_active(false);
    QCOMPARE(prompts_->calls.back().kind, std::string("error"));
    QCOMPARE(prompts_->calls.back().title, QStringLiteral("저장 실패"));
    QVERIFY(prompts_->calls.back().text.contains(QStringLiteral("No space left on device")));
    QVERIFY(page()->select("AAPL", "US"));
    prompts_->yes_no = {true};
    page()->remove();
    QCOMPARE(prompts_->calls.back().title, QStringLiteral("삭제 실패"));
    QVERIFY(prompts_->calls.back().text.contains(QStringLiteral("No space left on device")));
    // Reading still works under the fault, so this compares with what is really stored.
    QCOMPARE(stored(), list);
    QCOMPARE(column(0), (QStringList{"005930", "AAPL"}));
  }

  void dollar_prices_in_the_table_and_the_editor() {
    save_positions(
        {holding("005930", "KS", "삼성전자", 10, 70000), holding("AAPL", "US", "Apple", 3, 180.55)});
    // Goals are keyed by code and market, "AAPL.US", while Yahoo is asked for plain "AAPL" below.
    _db::attempt([](DB& db) { db.set_goal("AAPL.US", 200, "", true); });
    open_app();
    QCOMPARE(column(4), (QStringList{"70,000", "$180.55"}));
    QCOMPARE(column(5), (QStringList{"-", "$200.00"}));

    // Differs from the buy price of 180.55, so the panel's $190.50 can only have come from the
    // look-up.
    bars("AAPL", 190.5);
    Json sum = summary("Apple Inc.", 29.1, 0, 2.9e12);
    sum["defaultKeyStatistics"]["trailingEps"] = {{"raw", 6.43}};
    sum["summaryDetail"]["fiftyTwoWeekHigh"] = {{"raw", 199.62}};
    yahoo_->set_summary("AAPL", sum);
    QVERIFY(page()->select("AAPL", "US"));
    page()->edit();
    StockDialog* d = page()->editor();
    QVERIFY(d);
    QCOMPARE(w<QLabel>(d, "buy_price_caption")->text(), QStringLiteral("매수가($)"));
    QCOMPARE(w<QLineEdit>(d, "buy_price")->accessibleName(), QStringLiteral("매수가($)"));
    QCOMPARE(w<QLabel>(d, "goal_caption")->text(), QStringLiteral("목표가($)"));
    QCOMPARE(w<QLineEdit>(d, "buy_price")->text(), QStringLiteral("180.55"));
    QSignalSpy spy(d, &StockDialog::fetch_shown);
    d->_fetch();
    QV_TRY_VERIFY(spy.count() >= 1);
    QCOMPARE(w<QLabel>(d, "info_price")->text(), QStringLiteral("$190.50"));
    QCOMPARE(w<QLabel>(d, "info_eps")->text(), QStringLiteral("$6.43"));
    QCOMPARE(w<QLabel>(d, "info_eps_caption")->text(), QStringLiteral("EPS($)"));
    QCOMPARE(w<QLabel>(d, "info_cap")->text(), QStringLiteral("$2.9T"));
    QCOMPARE(w<QLabel>(d, "info_w52h")->text(), QStringLiteral("$199.62"));

    // Another market: the captions are in won again.
    w<QComboBox>(d, "market")->setCurrentText("KS");
    // The captions follow the market box at once, with no new fetch.
    QCOMPARE(w<QLabel>(d, "buy_price_caption")->text(), QStringLiteral("매수가(원)"));
    QCOMPARE(w<QLabel>(d, "goal_caption")->text(), QStringLiteral("목표가(원)"));
    QCOMPARE(w<QLabel>(d, "info_eps_caption")->text(), QStringLiteral("EPS(원)"));
    prompts_->yes_no = {true};  // the market was changed
    d->reject();
    QV_TRY_VERIFY(page()->editor() == nullptr);

    // A won holding's editor shows won.
    bars("005930.KS", 71500);
    QVERIFY(page()->select("005930", "KS"));
    page()->edit();
    StockDialog* k = page()->editor();
    QVERIFY(k);
    QCOMPARE(w<QLabel>(k, "buy_price_caption")->text(), QStringLiteral("매수가(원)"));
    QSignalSpy kspy(k, &StockDialog::fetch_shown);
    k->_fetch();
    QV_TRY_VERIFY(kspy.count() >= 1);
    QCOMPARE(w<QLabel>(k, "info_price")->text(), QStringLiteral("71,500"));
    // Nothing was changed in this editor, so no answer has to be queued for the close.
    k->reject();
    QV_TRY_VERIFY(page()->editor() == nullptr);
  }

  void editing_the_market_replaces_the_holding() {
    save_positions({holding("005930", "KQ", "삼성전자", 10, 70000)});
    _db::attempt([](DB& db) { db.set_goal("005930.KQ", 90000, "", true); });
    open_app();
    QVERIFY(page()->select("005930", "KQ"));
    page()->edit();
    StockDialog* d = page()->editor();
    QVERIFY(d);
    w<QComboBox>(d, "market")->setCurrentText("KS");
    d->_save();
    QV_TRY_VERIFY(page()->editor() == nullptr);
    const auto list = stored();
    // Holdings are told apart by code and market, so changing the market means storing one and
    // removing the other; one row shows that both halves took place.
    QCOMPARE(list.size(), size_t(1));
    QCOMPARE(list[0].market, std::string("KS"));
    QCOMPARE(list[0].qty, 10.0);
    QVERIFY(!goal("005930.KQ"));
    QVERIFY(goal("005930.KS"));  // the form's goal, under the new key
    QCOMPARE(column(5), QStringList{"90,000"});
  }

  // A changed market is one change of the store: when the old holding cannot be removed, the new one is not
  // stored either, so the user never sees an error while both holdings are watched.
  void a_replacement_that_cannot_remove_the_old_holding_changes_nothing() {
    const std::vector<Position> before = {holding("005930", "KQ", "삼성전자", 10, 70000)};
    save_positions(before);
    _db::attempt([](DB& db) {
      db.set_goal("005930.KQ", 90000, "", true);
      // Lets inserts through and fails every delete from positions. Only the second half of the
      // replacement breaks, so a KS row left behind would show that the two halves were not undone
      // together.
      db.connection().exec(
          "CREATE TRIGGER full_disk BEFORE DELETE ON positions BEGIN SELECT RAISE(ABORT, 'database or disk "
          "is "
          "full'); END");
    });
    open_app();
    QVERIFY(page()->select("005930", "KQ"));
    page()->edit();
    StockDialog* d = page()->editor();
    QVERIFY(d);
    w<QComboBox>(d, "market")->setCurrentText("KS");
    d->_save();
    // The editor closes although the store fails; the error box comes from the page.
    QV_TRY_VERIFY(page()->editor() == nullptr);
    QCOMPARE(prompts_->calls.back().kind, std::string("error"));
    QCOMPARE(prompts_->calls.back().title, QStringLiteral("저장 실패"));
    QVERIFY2(prompts_->calls.back().text.contains(QStringLiteral("database or disk is full")),
             qPrintable(prompts_->calls.back().text));
    std::vector<Position> list;
    // Reads the rows from the database and checks the attempt as well, so that a failed read is
    // not taken for an empty table.
    QVERIFY(_db::attempt([&](DB& db) { list = db.list_positions(); }));
    QCOMPARE(list.size(), size_t(1));
    QCOMPARE(list[0].market, std::string("KQ"));
    QVERIFY(goal("005930.KQ"));
    QVERIFY(!goal("005930.KS"));  // the form's goal under the new key went with the failed replacement
    QCOMPARE(column(0), QStringList{"005930"});
  }

  void headings_sort_by_value_or_text() {
    // Targets live in the goals table.
    _db::attempt([](DB& db) {
      // The targets are picked so that value and text order differ: as text, "10,000" and
      // "120,000" would both come before "9,500".
      db.set_goal("005930.KS", 10000, "", true);
      db.set_goal("000660.KS", 9500, "", true);
      db.set_goal("035720.KS", 120000, "", true);
    });
    save_positions({holding("005930", "KS", "삼성전자", 10, 70000),
                    holding("000660", "KS", "SK하이닉스", 2.5, 180000),
                    holding("035720", "KS", "카카오", 100, 45000)});
    open_app();
    const int target = 5, qty = 3;

    click_heading(target);  // every row has a price: by value
    QCOMPARE(column(target), (QStringList{"9,500", "10,000", "120,000"}));

    _db::attempt([](DB& db) { db.delete_goal("035720.KS"); });
    // A reload must keep the chosen column sorted, although the missing target changes how it is
    // compared.
    page()->reload();
    // As text, "-" sorts before the digits and "1" before "9", hence 10,000 ahead of 9,500.
    QCOMPARE(column(target), (QStringList{"-", "10,000", "9,500"}));  // a "-": by text, kept sorted

    // A heading clicked for the first time sorts upwards, and further clicks on it turn the order
    // round. By value 2.5 comes first; as text it would come last.
    click_heading(qty);
    QCOMPARE(column(qty), (QStringList{"2.5", "10", "100"}));
    click_heading(qty);
    QCOMPARE(column(qty), (QStringList{"100", "10", "2.5"}));
    click_heading(qty);
    QCOMPARE(column(qty), (QStringList{"2.5", "10", "100"}));
  }

  // The peak reset of a save lands while a monitoring cycle is open, and that cycle's save keeps it.
  void peak_reset_survives_a_running_cycle() {
    Position p = holding("005930", "KS", "삼성전자", 10, 60000, "2024-01-15");
    save_positions({p});
    // The state that the open cycle will load: a peak of 80,000, already initialised. If the cycle
    // simply wrote its copy back, this old peak would return.
    MonitorState st;
    st.holding("005930.KS").set(keys::peak_price, 80000.0);
    st.holding("005930.KS").set(keys::peak_init_done, true);
    save_state(st);
    bars("005930.KS", 90000);  // the backfill's high: 90,900

    // Shared by value with the cycle, because the worker can go on running after this function has
    // returned, until cleanup() deletes the app.
    auto gate = std::make_shared<PriceGate>();
    cycle_ = [gate](const CycleCallbacks& cb) {
      cycle::Deps deps = cycle::default_deps();
      // 70,000 lies below both the old and the new peak, so the cycle has no reason of its own to
      // raise the peak and cannot blur the result.
      deps.get_price_detail = [gate](const std::string&) { return gate->wait(70000); };
      deps.calc_atr = [](const std::string&, int) { return 0.0; };
      deps.send = [](const Config&, const std::string&, const std::string&, const Json&) { return 0; };
      run_cycle(cb, deps);
      // Counted after run_cycle() has returned, so a cycle that is counted has finished its save.
      ++gate->done;
      return 3600;
    };
    open_app();
    app_->restart_worker();
    // Once a look-up is waiting, the cycle has loaded its state and not yet saved it, which is the
    // moment the edit has to hit.
    QV_TRY_VERIFY(gate->has_waiter());

    QVERIFY(page()->select("005930", "KS"));
    page()->edit();
    StockDialog* d = page()->editor();
    QVERIFY(d);
    set_field(w<QLineEdit>(d, "buy_date"), "2024-02-01");  // a new buy date resets the peak
    d->_save();
    QVERIFY(wait_peak_backfills(30s));
    // The new peak is in the stored state while the held cycle still carries 80,000 in memory.
    QCOMPARE(*load_state().find_holding("005930.KS")->get(keys::peak_price), 90900.0);

    gate->release();
    // Every cycle that was held (the old worker's and the restarted one's) has saved.
    QV_TRY_VERIFY(gate->done.load() >= 1 && gate->done.load() == gate->waiting_count());
    // Loaded afresh after the held cycles have saved, so it shows what their save left behind.
    const MonitorState after = load_state();
    const HoldingState* e = after.find_holding("005930.KS");
    QVERIFY(e);
    QCOMPARE(e->get_or(keys::peak_price, 0.0), 90900.0);
    QCOMPARE(e->get_or(keys::peak_init_done, false), true);
  }
};

// Creates the application object that widgets need and runs the slots above. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(StocksPageTest)
#include "stocks_page_test.moc"
