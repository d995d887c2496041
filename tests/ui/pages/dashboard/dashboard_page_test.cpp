// The dashboard: banner, sections and cards, the bounded fundamentals fetches, goals, the scroll
// position across refreshes and the card buttons.
#include "ui/pages/dashboard/dashboard_page.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "core/base/clock.h"
#include "core/monitor/cycle_update.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"
#include "support/test_support.h"
#include "ui/kit/theme.h"
#include "ui/pages/charts/mini_chart.h"
#include "ui/pages/dashboard/holding_card.h"
#include "ui/pages/dashboard/portfolio_history_chart.h"
#include "ui/pages/dashboard/unpriced_card.h"
#include "ui/pages/journal/journal_dialog.h"
#include "ui/shell/app.h"
#include "ui/shell/sidebar.h"
#include "ui/ui_test_support.h"

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Tests the dashboard page in two settings: alone, fed through refresh() with made-up records, and
// inside a window without a worker, fed through _apply_update() or _refresh_ui(). Records become
// cards in the section of their status, and each code's fundamentals are fetched off the main
// thread; the fundamentals_stored signal tells a test that an answer has been kept. Fetchers are
// replaced by ones that answer at once or wait at a gate, except in one test that goes through the
// loopback fakes. Goals and settings come from a temporary base directory made for each test.
PositionStatus rec(const std::string& code, const std::string& status, const std::string& market = "KS") {
  PositionStatus d;
  d.code = code;
  d.name = "종목" + code;
  d.market = market;
  // A US ticker is the bare code and an ETF is looked up with KS, so ET turns into .KS here while
  // market stays ET.
  d.ticker = market == "US" ? code : code + "." + (market == "ET" ? "KS" : market);
  d.qty = 10;
  d.buy_price = 10000;
  d.current_price = 11000;
  d.profit = 10000;
  d.profit_pct = 10;
  d.peak_price = 12000;
  d.peak_value = 120000;
  // 10 % below the peak of 12,000; the stop loss further down is 8 % below the buy price of
  // 10,000.
  d.trailing_stop_price = 10800;
  d.trailing_stop = 108000;
  d.stop_loss_price = 9200;
  d.stop_loss_val = 92000;
  // The price stands (11,000 - 10,800) / 10,800 = 1.85 % above the trailing stop.
  d.to_trailing = 1.85;
  d.status = status;
  d.buy_date = "2025-01-02";
  return d;
}

// A card part's shown text; what a screen reader reads for it must be the same.
QString label(const HoldingCard* c, const QString& name) {
  const CardPartView v = c->part(name);
  if (!v.found) return QString("<no %1>").arg(name);
  // The mismatch is returned as text, so that a comparison with the expected string fails and
  // prints both versions.
  if (v.accessible_name != v.text) return QString("<%1 reads '%2'>").arg(name, v.accessible_name);
  return v.text;
}

QColor fg(const QLabel* l) { return l->palette().color(QPalette::WindowText); }
QColor fg(const CardPartView& v) { return v.colour; }

// A fetcher whose answers wait at a gate; counts calls and the most that ran at once. Shared with
// the fetch threads, which may outlive the test's scope by a moment.
struct GatedFetcher : std::enable_shared_from_this<GatedFetcher> {
  // Guards the fields below, which the fetch threads and the test share.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // most is the highest value running has reached; calls counts requests started, answered or not.
  int running = 0, most = 0, calls = 0;
  std::vector<std::string> tickers;
  Fundamentals answer;

  DashboardPage::Fetcher fn() {
    // The function keeps the gate alive by a shared pointer, so the gate itself must be owned by
    // one; a fetch may end after the test has returned.
    return [self = shared_from_this()](const std::string& t) {
      GatedFetcher& g = *self;
      std::unique_lock lk(g.mu);
      ++g.calls;
      g.tickers.push_back(t);
      g.most = std::max(g.most, ++g.running);
      // Waiting gives the mutex up, which lets further fetches enter and be counted. The condition
      // is also true for those that come after release(), so they pass without waiting.
      g.cv.wait(lk, [&g] { return g.open; });
      --g.running;
      return g.answer;
    };
  }
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  int count() {
    std::lock_guard lk(mu);
    return calls;
  }
};

Fundamentals sample_fund() {
  Fundamentals f;
  f.per = 12.3;
  f.pbr = 3.4;
  // Some values have more digits than a card shows, so the tests also pin the rounding: 10.04
  // reads 10.0, 11.517 reads 11.52.
  f.fwd_per = 10.04;
  f.eps = 5777;
  f.roe = 0.1234;
  f.div_yield = 0.025;
  f.market_cap = 523'400'000'000'000.0;
  f.sector = "Technology";
  f.industry_per = 11.517;
  f.w52h = 12000;
  f.w52l = 8000;
  return f;
}

UnpricedHolding unpriced(const std::string& code, const std::string& name, double last,
                         const std::string& day) {
  UnpricedHolding u;
  u.position.code = code;
  u.position.name = name;
  u.position.market = "KS";
  u.position.qty = 10;
  u.position.buy_price = 10000;
  // A last price of 0 and an empty date stand for a holding that was never priced; the card shows
  // a dash for each.
  u.last_price = last;
  u.last_price_date = day;
  return u;
}

// A window without a worker whose fundamentals never leave the machine.
App* quiet_app() {
  App::Options o;
  o.show_splash = false;
  o.start_worker = false;
  o.startup_jobs = false;
  // The caller owns the window. The fetcher is replaced before the first update, so no request
  // uses the real one.
  auto* app = new App(o);
  static_cast<DashboardPage*>(app->page("dashboard"))->set_fetcher([](const std::string&) {
    return Fundamentals{};
  });
  return app;
}

}  // namespace

class DashboardPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_;

  // A page whose fetches answer at once with `f`.
  static std::unique_ptr<DashboardPage> page_with(Fundamentals f) {
    auto p = std::make_unique<DashboardPage>(nullptr, nullptr);
    // f is captured by value because fetch threads call this after page_with() has returned.
    p->set_fetcher([f](const std::string&) { return f; });
    p->resize(1200, 800);
    return p;
  }

 private slots:
  void initTestCase() { setup_styles(); }
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    reload_paths();
  }
  void cleanup() {
    // Done here and not at the end of the test that fakes the clock, because a failed check
    // returns early and the fake time would reach the next test.
    set_time_source(nullptr);
    base_.reset();
    dir_.reset();
  }

  void before_the_first_update() {
    auto p = page_with({});
    // Three dashes mark a banner not yet filled; a single long dash, further down, marks figures
    // that could not be worked out.
    for (int i = 0; i < 4; ++i) QCOMPARE(p->banner_value(i)->text(), QString("---"));
    for (int s = 0; s < 3; ++s) {
      // isVisibleTo() asks whether the widget would be visible if the page were; plain isVisible()
      // is false throughout for a page not shown.
      QVERIFY(!p->findChild<QWidget*>(QString("section_header_%1").arg(s))->isVisibleTo(p.get()));
      QVERIFY(p->cards(s).empty());
    }
    QVERIFY(!p->history_chart()->expanded());  // no configuration file: collapsed
  }

  // Nothing priced (the network is down): no calm banner and no "no holdings" hint, but the reason,
  // and a card for every active holding with its last stored price.
  void every_price_failing_is_shown_as_such() {
    std::unique_ptr<App> app(quiet_app());
    auto* p = static_cast<DashboardPage*>(app->page("dashboard"));
    CycleUpdate u;
    // statuses stays empty: no holding has a price, which is what separates this case from the
    // mixed one in the next test.
    u.unpriced = {unpriced("005930", "삼성전자", 71500, "2026-01-02"),
                  unpriced("000660", "SK하이닉스", 0, "")};
    u.last_priced_at = "2026-01-05 10:30:12";
    app->_apply_update(u);

    QVERIFY(p->price_failure_line()->isVisibleTo(p));
    // The seconds are cut: 10:30:12 reads 10:30.
    QCOMPARE(p->price_failure_line()->text(),
             QString("⚠️ 가격 조회 실패: 2종목 — 네트워크 또는 시세 "
                     "서버를 확인하세요 (마지막 조회 성공: "
                     "2026-01-05 10:30)"));
    QVERIFY(!p->findChild<QLabel*>("dashboard_hint")->isVisibleTo(p));
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(p->banner_value(i)->text(), QString("—"));
      QCOMPARE(fg(p->banner_value(i)), C.muted.q());
    }
    QCOMPARE(p->findChild<QLabel*>("banner_t")->text(), QString("T:—"));
    QCOMPARE(fg(p->findChild<QLabel*>("banner_t")), C.muted.q());
    for (const char* s : {"section_trigger", "section_near", "section_safe"})
      QVERIFY2(!p->findChild<QWidget*>(s)->isVisibleTo(p), s);
    QVERIFY(p->findChild<QWidget*>("section_unpriced")->isVisibleTo(p));
    QCOMPARE(p->findChild<QLabel*>("section_header_3")->text(), QString("  가격 조회 실패 (2)"));
    const auto cards = p->unpriced_cards();
    QCOMPARE(cards.size(), std::size_t(2));
    // The second row has neither price nor date, which reads as two dashes.
    const QString want[2][4] = {{"삼성전자", "005930.KS", "71,500", "(2026-01-02)"},
                                {"SK하이닉스", "000660.KS", "—", "(—)"}};
    for (std::size_t i = 0; i < 2; ++i) {
      QCOMPARE(cards[i]->part("unpriced_name")->text(), want[i][0]);
      QCOMPARE(cards[i]->part("unpriced_code")->text(), want[i][1]);
      QCOMPARE(cards[i]->part("unpriced_price")->text(), want[i][2]);
      QCOMPARE(cards[i]->part("unpriced_date")->text(), want[i][3]);
      QCOMPARE(cards[i]->part("unpriced_badge")->text(), QString(" 가격 조회 실패 "));
    }
    // Reads the sidebar too, since one _apply_update() has to bring page and sidebar to the same
    // state.
    auto side = [&](const char* name) { return app->_sidebar->findChild<QLabel*>(name); };
    for (const char* name : {"sidebar_total", "sidebar_profit", "sidebar_rate", "sidebar_risk"})
      QCOMPARE(fg(side(name)), C.muted.q());
    QCOMPARE(side("sidebar_total")->text(), QString("—"));
    QCOMPARE(side("sidebar_risk")->text(), QString("● 리스크: —"));

    // Never priced at all: the line says so instead of inventing a time.
    u.last_priced_at.clear();
    app->_apply_update(u);
    QVERIFY(p->price_failure_line()->text().endsWith("(마지막 조회 성공: —)"));
  }

  // Some priced, some not: the priced ones as always, the failed ones in their own section after SAFE.
  void one_price_failing_follows_safe() {
    std::unique_ptr<App> app(quiet_app());
    auto* p = static_cast<DashboardPage*>(app->page("dashboard"));
    CycleUpdate u;
    u.statuses = {rec("000001", "SAFE"), rec("000002", "NEAR")};
    // Two records of 10 shares at 11,000 each; the unpriced holding adds nothing to the total.
    u.summary.total_current = 220000;
    u.risk.level = "LOW";
    u.unpriced = {unpriced("005930", "삼성전자", 71500, "2026-01-02")};
    u.last_priced_at = "2026-01-05 10:30:12";
    app->_apply_update(u);

    QVERIFY(!p->price_failure_line()->isVisibleTo(p));
    QCOMPARE(p->banner_value(0)->text(), QString("220,000원"));
    QCOMPARE(fg(p->findChild<QLabel*>("banner_t")), C.red.q());
    QCOMPARE(p->cards(1).size(), std::size_t(1));
    QCOMPARE(p->cards(2).size(), std::size_t(1));
    QCOMPARE(p->unpriced_cards().size(), std::size_t(1));
    QCOMPARE(p->findChild<QLabel*>("section_header_3")->text(), QString("  가격 조회 실패 (1)"));
    // Order is read from the layout's item indexes, as the page is not laid out on screen here.
    // The cast relies on the sections' parent having a vertical box layout.
    QVBoxLayout* content =
        static_cast<QVBoxLayout*>(p->findChild<QWidget*>("section_safe")->parentWidget()->layout());
    QVERIFY(content->indexOf(p->findChild<QWidget*>("section_unpriced")) >
            content->indexOf(p->findChild<QWidget*>("section_safe")));
    QCOMPARE(app->_sidebar->findChild<QLabel*>("sidebar_risk")->text(), QString("● 리스크: LOW"));
    QCOMPARE(app->_sidebar->findChild<QLabel*>("sidebar_total")->text(), QString("220,000"));

    // Priced again: the section goes.
    u.unpriced.clear();
    app->_apply_update(u);
    QVERIFY(!p->findChild<QWidget*>("section_unpriced")->isVisibleTo(p));
    QVERIFY(p->unpriced_cards().empty());
  }

  void no_active_records_shows_three_empty_sections() {
    auto p = page_with({});
    // Two ways to drop out of all sections: a record that is not active, and one whose status,
    // HOLD, belongs to none of the three.
    PositionStatus inactive = rec("005930", "SAFE");
    inactive.active = false;
    p->refresh({inactive, rec("000660", "HOLD")}, RiskSummary{}, PortfolioSummary{});
    const QString headers[] = {"  🚨  TRIGGER  (0)", "  ⚠️   NEAR  (0)", "  ✅  SAFE  (0)"};
    const QColor colours[] = {C.red, C.yellow, C.green};
    for (int s = 0; s < 3; ++s) {
      auto* h = p->findChild<QLabel*>(QString("section_header_%1").arg(s));
      QCOMPARE(h->text(), headers[s]);
      QCOMPARE(h->property("qvFg").value<QColor>(), colours[s]);
      auto* e = p->findChild<QLabel*>(QString("section_empty_%1").arg(s));
      QVERIFY(e->isVisibleTo(p.get()));
      QCOMPARE(e->text(), QString("    해당 없음"));
      QVERIFY(p->cards(s).empty());
    }
    QVERIFY(p->findChild<QLabel*>("dashboard_hint")->isVisibleTo(p.get()));
  }

  void dollar_prices_rate_line_and_stale_mark() {
    auto p = page_with({});
    PositionStatus us = rec("AAPL", "SAFE", "US");
    us.buy_price = 150;
    us.current_price = 189.25;
    us.peak_price = 200;
    us.trailing_stop_price = 180;
    us.stop_loss_price = 138;
    // In dollars; the card turns it into won at fx_rate: 78.5 * 1,300 = 102,050.
    us.profit = 78.5;
    us.fx_rate = 1300;
    us.stale_quote = true;
    PositionStatus kr = rec("005930", "SAFE");
    PortfolioSummary s;
    s.total_current = 1'209'000;
    s.usd_krw = 1300;
    s.usd_krw_date = "2024-01-15";
    p->refresh({kr, us}, RiskSummary{}, s);
    const auto cards = p->cards(2);
    QCOMPARE(cards.size(), std::size_t{2});
    const HoldingCard* dollar = nullptr;
    const HoldingCard* won = nullptr;
    // Told apart by object name, so the check does not rest on the order of the cards.
    for (const auto* c : cards) (c->objectName() == "card_AAPL" ? dollar : won) = c;
    QVERIFY(dollar && won);
    QCOMPARE(label(dollar, "card_price"), QString("$189.25"));
    QVERIFY(dollar->isVisibleTo(p.get()) && dollar->part("card_price_stale").visible);
    QVERIFY(label(dollar, "card_price_stale").contains("시세 멈춤"));
    QCOMPARE(dollar->part("card_price").accessible_description, QString("시세 멈춤"));
    // Per-share figures in dollars, the profit in won at the rate.
    QVERIFY(label(dollar, "card_peak_line").contains("$200.00"));
    QCOMPARE(label(dollar, "card_profit"), QString("+102,050원"));
    QCOMPARE(label(won, "card_price"), QString("11,000"));
    QVERIFY(!won->part("card_price_stale").visible);
    QCOMPARE(won->part("card_price").accessible_description, QString());
    QCOMPARE(p->banner_fx()->text(), QString("USD/KRW 1,300.00 (2024-01-15)"));
    QVERIFY(p->banner_fx()->isVisibleTo(p.get()));

    // Never a rate: the banner says the dollars are left out.
    us.fx_rate = 1;
    us.fx_missing = true;
    s.usd_krw.reset();
    s.fx_missing = 1;
    p->refresh({kr, us}, RiskSummary{}, s);
    QCOMPARE(p->banner_fx()->text(), QString("환율 미확인: 미국 1종목 합계 제외"));
    QCOMPARE(p->banner_fx()->property("qvFg").value<QColor>(), C.orange.q());

    // A won-only portfolio shows no rate line.
    p->refresh({kr}, RiskSummary{}, PortfolioSummary{});
    QVERIFY(!p->banner_fx()->isVisibleTo(p.get()));
  }

  void banner_cells() {
    auto p = page_with({});
    RiskSummary r;
    // Lower case, padded and shortened on purpose: the banner still reads it as MEDIUM.
    r.level = " mid ";
    r.score = 42;
    r.trigger_cnt = 1;
    r.near_cnt = 2;
    r.safe_cnt = 3;
    // Rounded to whole percent, 41.6 becomes 42.
    r.max_weight_pct = 41.6;
    r.max_weight_code = "005930";
    r.max_weight_name = "삼성전자";
    PortfolioSummary s;
    s.total_current = 12'345'678;
    // Zero counts as a gain: it gets a plus sign and green.
    s.total_profit = 0;
    s.total_rate = 0;
    p->refresh({}, r, s);
    QCOMPARE(p->banner_value(0)->text(), QString("12,345,678원"));
    QCOMPARE(p->banner_value(1)->text(), QString("+0원"));
    QCOMPARE(p->banner_value(1)->property("qvFg").value<QColor>(), C.green.q());
    QCOMPARE(p->banner_value(2)->text(), QString("+0.00%"));
    QCOMPARE(p->banner_value(0)->property("qvFg").value<QColor>(), C.text.q());
    QCOMPARE(p->banner_value(3)->text(), QString("🟠 MEDIUM  Score:42"));
    QCOMPARE(p->banner_value(3)->property("qvFg").value<QColor>(), C.orange.q());
    QCOMPARE(p->findChild<QLabel*>("banner_t")->text(), QString("T:1"));
    QCOMPARE(p->findChild<QLabel*>("banner_n")->text(), QString("N:2"));
    QCOMPARE(p->findChild<QLabel*>("banner_s")->text(), QString("S:3"));
    QCOMPARE(p->findChild<QLabel*>("banner_max_weight")->text(),
             QString("│ 최대비중 42% (삼성전자(005930))"));

    s.total_profit = -5000;
    s.total_rate = -1.5;
    p->refresh({}, RiskSummary{}, s);
    QCOMPARE(p->banner_value(1)->text(), QString("-5,000원"));
    QCOMPARE(p->banner_value(2)->property("qvFg").value<QColor>(), C.red.q());
    // An untouched RiskSummary reads as LOW with score 0.
    QCOMPARE(p->banner_value(3)->text(), QString("🟢 LOW  Score:0"));
  }

  void three_trigger_cards_fill_two_rows() {
    auto p = page_with({});
    // Widths are compared below, and the layout only sets real ones once the page is shown.
    p->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.get()));
    p->refresh(
        {rec("000001", "TRIGGER"), rec("000002", "SAFE"), rec("000003", "TRIGGER"), rec("000004", "TRIGGER")},
        RiskSummary{}, PortfolioSummary{});
    const auto cards = p->cards(0);
    QCOMPARE(cards.size(), std::size_t(3));
    QCOMPARE(cards[0]->record().code, std::string("000001"));
    QCOMPARE(cards[1]->record().code, std::string("000003"));
    QCOMPARE(cards[2]->record().code, std::string("000004"));
    QGridLayout* g = p->grid(0);
    int row, col, rs, cs;
    // Two columns filled row by row: card i sits at row i / 2, column i % 2, so the third opens
    // row 1. The SAFE record between the TRIGGER ones takes no slot.
    const int want[][2] = {{0, 0}, {0, 1}, {1, 0}};
    for (int i = 0; i < 3; ++i) {
      g->getItemPosition(g->indexOf(cards[static_cast<std::size_t>(i)]), &row, &col, &rs, &cs);
      QCOMPARE(row, want[i][0]);
      QCOMPARE(col, want[i][1]);
    }
    // Waits for the layout pass that follows the refresh; before it the cards may still have a
    // default width.
    QV_TRY_VERIFY(cards[0]->width() > 100);
    QCOMPARE(cards[0]->width(), cards[1]->width());
    QCOMPARE(cards[2]->width(), cards[0]->width());  // alone in its row, still half the width
    // The single SAFE card also takes half the width.
    QCOMPARE(p->cards(2)[0]->width(), cards[0]->width());
    QCOMPARE(p->findChild<QLabel*>("section_header_0")->text(), QString("  🚨  TRIGGER  (3)"));
  }

  void card_lines() {
    auto p = page_with({});
    PositionStatus d = rec("005930", "NEAR");
    d.profit = 0;
    d.profit_pct = 0;
    // 11,000 against 10,500 is +4.76 %, shown as 4.8.
    d.prev_close = 10500;
    d.day_high = 11200;
    p->refresh({d}, RiskSummary{}, PortfolioSummary{});
    HoldingCard* c = p->cards(1).at(0);
    QCOMPARE(label(c, "card_badge"), QString(" NEAR "));
    QCOMPARE(fg(c->part("card_badge")), C.yellow.q());
    QCOMPARE(label(c, "card_code"), QString("005930.KS"));
    QCOMPARE(label(c, "card_price"), QString("11,000"));
    QCOMPARE(label(c, "card_profit_pct"), QString("  +0.00%"));
    QCOMPARE(label(c, "card_day_change"), QString("  전일비 +4.8%"));
    QCOMPARE(label(c, "card_day_high"), QString("금일고점 11,200"));
    QCOMPARE(label(c, "card_peak_line"), QString("매수후최고가 12,000  (2025-01-02 이후)"));
    // (12,000 - 11,000) / 12,000 = 8.3 %, measured from the peak and not from the price.
    QCOMPARE(label(c, "card_peak_drop"), QString("최고가대비 ▼8.3%"));
    QCOMPARE(label(c, "card_profit"), QString("+0원"));
    QCOMPARE(fg(c->part("card_profit")), C.green.q());
    // Break-even lies 23 won, 0.23 %, above the buy price of 10,000.
    QCOMPARE(label(c, "value_bep_value"), QString("10,023"));
    QCOMPARE(label(c, "value_stop_value"), QString("9,200"));
    QVERIFY(c->part("card_track").visible);
    // The bar has no text, so its place is read out in whole percent; the test takes the same
    // fractions from the card and rounds them the same way.
    QCOMPARE(c->part("card_track").accessible_name, QString("현재가 위치 %1%, 트레일 선 %2%")
                                                        .arg(qRound(c->position_track().fill * 100))
                                                        .arg(qRound(c->position_track().trail * 100)));
    // Values start as placeholders until the fetch returns.
    QVERIFY(label(c, "fund_per_value") == "조회중" || label(c, "fund_per_value") == "N/A");
  }

  void trail_texts_at_the_fixed_band_data() {
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("trail");
    QTest::addColumn<QString>("distance");
    QTest::addColumn<QColor>("colour");
    // The band includes its edge: exactly 2.0 is near and yellow, 2.3 is clear and green. Below
    // zero the price has crossed the line, and the text shows the size without the sign.
    QTest::newRow("2.0") << 2.0 << "Trail 2.0% 근접"
                         << "▲2.0% 여유" << C.yellow.q();
    QTest::newRow("2.3") << 2.3 << "Trail ▲2.3%"
                         << "▲2.3% 여유" << C.green.q();
    QTest::newRow("-0.5") << -0.5 << "Trail 이탈 0.5%"
                          << "▼0.5% 이탈" << C.red.q();
  }
  void trail_texts_at_the_fixed_band() {
    // Qt Test calls this once per row of the function with the same name and _data at its end.
    QFETCH(double, t);
    QFETCH(QString, trail);
    QFETCH(QString, distance);
    QFETCH(QColor, colour);
    auto p = page_with({});
    PositionStatus d = rec("005930", "SAFE");
    d.to_trailing = t;
    p->refresh({d}, RiskSummary{}, PortfolioSummary{});
    HoldingCard* c = p->cards(2).at(0);
    QCOMPARE(label(c, "card_trail"), trail);
    QCOMPARE(fg(c->part("card_trail")), colour);
    QCOMPARE(label(c, "value_trail_dist_value"), distance);
    QCOMPARE(fg(c->part("value_trail_dist_value")), colour);
  }

  void at_the_peak() {
    auto p = page_with({});
    PositionStatus d = rec("005930", "SAFE");
    // Equal to the peak in rec(), so there is no drop to report and both peak parts are hidden.
    d.current_price = 12000;
    p->refresh({d}, RiskSummary{}, PortfolioSummary{});
    HoldingCard* c = p->cards(2).at(0);
    QVERIFY(!c->part("card_peak_line").visible);
    QVERIFY(!c->part("card_peak_drop").visible);
    QCOMPARE(label(c, "value_peak_dist_value"), QString("고점갱신중"));
  }

  void fundamentals_fill_the_card() {
    Fundamentals f = sample_fund();
    auto p = page_with(f);
    // Connected before refresh(), which starts the fetch, so the signal cannot slip by.
    QSignalSpy stored(p.get(), &DashboardPage::fundamentals_stored);
    p->refresh({rec("005930", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    QV_TRY_VERIFY(stored.count() == 1);
    HoldingCard* c = p->cards(2).at(0);
    QCOMPARE(label(c, "fund_per_value"), QString("12.3"));
    QCOMPARE(fg(c->part("fund_per_value")), C.green.q());
    QCOMPARE(label(c, "fund_pbr_value"), QString("3.40"));
    QCOMPARE(fg(c->part("fund_pbr_value")), C.red.q());
    QCOMPARE(label(c, "fund_fwd_per_value"), QString("10.0"));
    QCOMPARE(label(c, "fund_eps_value"), QString("5,777"));
    QCOMPARE(label(c, "fund_roe_value"), QString("12.34%"));
    QCOMPARE(label(c, "fund_div_yield_value"), QString("2.50%"));
    // Won amounts of this size count in units of 10^12: 523,400,000,000,000 gives 523.4.
    QCOMPARE(label(c, "fund_market_cap_value"), QString("523.4조"));
    QCOMPARE(label(c, "fund_industry_per_value"), QString("11.52배"));
    QCOMPARE(label(c, "fund_sector"), QString("Technology"));
    QCOMPARE(label(c, "card_w52"), QString("52W ▲12,000  ▼8,000"));
    QCOMPARE(fg(c->part("card_w52")), C.muted.q());  // 11,000 ÷ 12,000 < 0.95

    // The next refresh builds the card with the stored record at once, without asking again.
    f.market_cap = 98'765'000'000.0;
    // Any further request would throw, and the count of stored answers at the end stays at 1.
    p->set_fetcher([](const std::string&) -> Fundamentals { throw std::runtime_error("must not be asked"); });
    PositionStatus near_high = rec("005930", "SAFE");
    // 11,400 / 12,000 is exactly 0.95, and that edge already turns the 52-week line orange.
    near_high.current_price = 11400;  // 95 % of the 52-week high
    p->refresh({near_high}, RiskSummary{}, PortfolioSummary{});
    QCOMPARE(label(p->cards(2).at(0), "fund_market_cap_value"), QString("523.4조"));
    QCOMPARE(fg(p->cards(2).at(0)->part("card_w52")), C.orange.q());
    QCOMPARE(stored.count(), 1);
  }

  void dollar_card_shows_dollar_fundamentals_and_values() {
    Fundamentals f;
    f.per = 29.1;
    f.eps = 6.43;
    f.market_cap = 2.9e12;
    f.w52h = 199.62;
    f.w52l = 164.08;
    auto p = page_with(f);
    QSignalSpy stored(p.get(), &DashboardPage::fundamentals_stored);
    PositionStatus us = rec("AAPL", "SAFE", "US");
    us.buy_price = 150.5;
    us.current_price = 189.25;
    us.peak_price = 201.3;
    us.trailing_stop_price = 181.17;
    us.stop_loss_price = 138.46;
    us.stop_loss_val = 276.92;
    us.qty = 2;
    us.fx_rate = 1300;
    PositionStatus kr = rec("005930", "SAFE");
    p->refresh({us, kr}, RiskSummary{}, PortfolioSummary{});
    // One answer per code, so two are awaited before either card is read.
    QV_TRY_VERIFY(stored.count() == 2);
    const HoldingCard* dollar = p->cards(2).at(0);
    const HoldingCard* won = p->cards(2).at(1);
    QCOMPARE(dollar->objectName(), QString("card_AAPL"));
    // The same 6.43 is a dollar amount here and is rounded to 6 on the won card, because the
    // currency comes from the record and not from the fundamentals.
    QCOMPARE(label(dollar, "fund_eps_value"), QString("$6.43"));
    QCOMPARE(label(dollar, "fund_market_cap_value"), QString("$2.9T"));
    QCOMPARE(label(dollar, "fund_per_value"), QString("29.1"));
    QCOMPARE(label(dollar, "card_w52"), QString("52W ▲$199.62  ▼$164.08"));
    QCOMPARE(label(dollar, "value_buy_value"), QString("$150.50"));
    QCOMPARE(label(dollar, "value_trail_value"), QString("$181.17"));
    QCOMPARE(label(dollar, "value_stop_value"), QString("$138.46"));
    QCOMPARE(label(dollar, "value_peak_value"), QString("$201.30"));
    // What a screen reader reads is the shown text.
    QCOMPARE(dollar->part("value_buy_value").accessible_name, QString("$150.50"));
    // The same record on a won card reads as won.
    QCOMPARE(label(won, "fund_eps_value"), QString("6"));
    QCOMPARE(label(won, "fund_market_cap_value"), QString("2.9조"));
    QCOMPARE(label(won, "value_buy_value"), QString("10,000"));
    QCOMPARE(label(won, "card_price"), QString("11,000"));
  }

  // A screen reader finds every text a card paints, in the card's own subtree, and its buttons.
  void the_accessibility_tree_reads_every_card_text() {
    {
      // The inner scope closes the database before the page opens it for the goals.
      DB db;
      // The goal of a US holding is stored under code and market, AAPL.US, while its ticker is
      // plain AAPL.
      db.set_goal("AAPL.US", 215.5, "", true);
    }
    auto p = page_with(sample_fund());
    QSignalSpy stored(p.get(), &DashboardPage::fundamentals_stored);
    PositionStatus us = rec("AAPL", "SAFE", "US");
    us.buy_price = 150;
    us.fx_rate = 1300;
    us.stale_quote = true;
    us.prev_close = 10500;
    us.day_high = 11200;
    p->refresh({us, rec("005930", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    QV_TRY_VERIFY(stored.count() == 2);
    p->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.get()));
    for (HoldingCard* c : p->cards(2)) {
      QAccessibleInterface* card = QAccessible::queryAccessibleInterface(c);
      QVERIFY(card);
      QCOMPARE(card->text(QAccessible::Name), c->text(card::name).text);
      QStringList read, buttons;
      QString price_description;
      // Accessible rectangles are in screen coordinates, so the card's own is mapped to them
      // before the containment check.
      const QRect card_rect(c->mapToGlobal(QPoint(0, 0)), c->size());
      for (int i = 0; i < card->childCount(); ++i) {
        QAccessibleInterface* child = card->child(i);
        QVERIFY(child && child->isValid());
        // Index and parent must agree in both directions, as a screen reader walks the tree up,
        // down and sideways.
        QCOMPARE(card->indexOfChild(child), i);
        QCOMPARE(child->parent(), card);
        if (child->role() == QAccessible::Button) {
          buttons << child->text(QAccessible::Name);
          continue;
        }
        QCOMPARE(child->role(), QAccessible::StaticText);
        QVERIFY(!child->state().invisible);
        QVERIFY2(card_rect.contains(child->rect()), qPrintable(child->text(QAccessible::Name)));
        read << child->text(QAccessible::Name);
        if (child->text(QAccessible::Name) == c->text(card::price).text)
          price_description = child->text(QAccessible::Description);
      }
      int shown = 0;
      for (int part = 0; part < card::count; ++part) {
        const CardText& t = c->text(part);
        if (!t.visible) {
          // A hidden part's text must not be read out. The stale mark is exempt here and is
          // checked by its exact text below.
          QVERIFY2(t.text.isEmpty() || !read.contains(t.text) || part == card::stale,
                   qPrintable(card_part_name(part)));
          continue;
        }
        ++shown;
        QVERIFY2(read.contains(t.text), qPrintable(card_part_name(part) + ": " + t.text));
      }
      // contains() alone would not notice extra items; equal counts do.
      QCOMPARE(read.size(), shown);
      QCOMPARE(buttons, QStringList({"📊 차트 보기", "📓 매매일지", "🤖 AI종목분석"}));
      // Only the AAPL record has a stale quote and a goal, so these parts must appear on one card
      // and not on the other.
      const bool dollar = c->record().code == "AAPL";
      QCOMPARE(read.contains(QStringLiteral(" ⏸시세 멈춤")), dollar);
      QCOMPARE(price_description, dollar ? QString("시세 멈춤") : QString());
      QCOMPARE(read.contains(QStringLiteral("🎯 목표가")), dollar);
      QVERIFY(read.contains(QStringLiteral("Technology")));
      QVERIFY(read.contains(dollar ? QStringLiteral("$150.00") : QStringLiteral("10,000")));  // the buy price
    }
  }

  // A card is a few widgets: its texts are painted, only the buttons are widgets of their own.
  void a_card_keeps_only_its_buttons_as_widgets() {
    auto p = page_with(sample_fund());
    p->refresh({rec("005930", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    HoldingCard* c = p->cards(2).at(0);
    const auto children = c->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(children.size(), qsizetype(card::BUTTONS));
    for (QPushButton* b : c->buttons()) {
      QVERIFY(children.contains(b));
      // Reachable with Tab, but a mouse click does not take the focus.
      QCOMPARE(b->focusPolicy(), Qt::TabFocus);
    }
  }

  // Narrow, a long name and a long goal wrap inside the card; wide, they keep one line. Nothing
  // overlaps and the buttons stay inside the card, below every text.
  void long_texts_wrap_only_when_narrow() {
    {
      DB db;
      db.set_goal("000660.KS", 99999, "", true);
    }
    auto p = page_with({});
    PositionStatus d = rec("000660", "TRIGGER");
    d.name = "아주아주 긴 이름을 가진 종목 주식회사 우선주";
    p->refresh({d}, RiskSummary{}, PortfolioSummary{});
    HoldingCard* c = p->cards(0).at(0);
    // Height of a single line in the name's own font, the yardstick for whether the name has
    // wrapped.
    const int line = QFontMetrics(*c->text(card::name).font).height();
    for (int width : {300, 900}) {
      // The height comes from the width, because wrapping changes how many lines the card needs.
      c->resize(width, c->heightForWidth(width));
      const bool narrow = width == 300;
      QCOMPARE(c->part_rect(card::name).height() > line, narrow);
      QVERIFY(c->text(card::name).height_for(c->part_rect(card::name).width()) <=
              c->part_rect(card::name).height());
      std::vector<QRect> rects;
      for (int part = 0; part < card::count; ++part) {
        const QRect r = c->part_rect(part);
        if (r.isEmpty()) continue;
        QVERIFY2(c->rect().contains(r), qPrintable(card_part_name(part)));
        // Compared with each earlier rectangle, so every pair is covered once.
        for (const QRect& other : rects) QVERIFY2(!other.intersects(r), qPrintable(card_part_name(part)));
        rects.push_back(r);
      }
      for (QPushButton* b : c->buttons()) {
        QVERIFY(c->rect().contains(b->geometry()));
        QVERIFY(b->geometry().top() > c->part_rect(card::goal).bottom());
        // Buttons keep their natural size at both widths instead of being squeezed.
        QCOMPARE(b->size(), b->sizeHint());
      }
    }
  }

  void market_cap_in_eok() {
    Fundamentals f;
    f.market_cap = 98'765'000'000.0;
    auto p = page_with(f);
    QSignalSpy stored(p.get(), &DashboardPage::fundamentals_stored);
    p->refresh({rec("000660", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    QV_TRY_VERIFY(stored.count() == 1);
    HoldingCard* c = p->cards(2).at(0);
    // This amount is shown in units of 10^8: 98,765,000,000 is 987.65 of them, rounded to 988.
    QCOMPARE(label(c, "fund_market_cap_value"), QString("988억"));
    // An unknown PER still reads N/A, while the 52-week line goes altogether when its values are
    // unknown.
    QCOMPARE(label(c, "fund_per_value"), QString("N/A"));
    QCOMPARE(label(c, "fund_industry_per_value"), QString(""));
    QVERIFY(!c->part("card_w52").visible);
  }

  void etf_shows_et_but_is_looked_up_as_ks() {
    // Declared before the page, so the fakes outlive it.
    test::YahooFake yahoo;
    test::NaverFake naver;
    test::YahooFake::Env yenv(yahoo);
    test::NaverFake::Env nenv(naver);
    // The cache outlives a page, so a record from another test could answer instead of the fakes.
    _FUND_CACHE.reset();
    yahoo.set_summary("069500.KS", test::YahooFake::sample_summary());
    test::NaverMainFigures nf;
    nf.code = "069500";
    naver.set_page("069500", test::NaverFake::Page::main, {test::NaverFake::main_page(nf)});
    {
      DB db;
      db.set_goal("069500.KS", 40000, "", true);
    }
    DashboardPage p(nullptr, nullptr);  // the real fetcher
    QSignalSpy stored(&p, &DashboardPage::fundamentals_stored);
    p.refresh({rec("069500", "SAFE", "ET")}, RiskSummary{}, PortfolioSummary{});
    QV_TRY_VERIFY(stored.count() == 1);
    HoldingCard* c = p.cards(2).at(0);
    QCOMPARE(label(c, "card_code"), QString("069500.ET"));
    // 15.95 has no exact binary form and is stored slightly below, so one decimal gives 15.9 and
    // not 16.0.
    QCOMPARE(label(c, "fund_per_value"), QString("15.9"));  // trailingPE 15.95 of the sample
    // 40,000 / 11,000 - 1 = 263.6 %. The goal is found under 069500.KS, the ticker, though the
    // card shows ET.
    QCOMPARE(label(c, "card_goal"), QString("  40,000원  (목표까지 +263.6%)"));
    QVERIFY(yahoo.count("069500.KS") >= 1);
    QCOMPARE(yahoo.count("069500.ET"), 0);
    QCOMPARE(naver.count(test::NaverFake::Page::main), 1);
    // Lets background saves finish while the temporary directory still exists; the reset after it
    // keeps this record from later tests.
    _wait_fund_saves();
    _FUND_CACHE.reset();
  }

  void goals_come_from_the_database() {
    {
      DB db;
      // Under the current 11,000, so this goal is reached. The second is inactive and must not
      // show at all.
      db.set_goal("005930.KS", 10500, "", true);
      db.set_goal("000660.KS", 20000, "", false);
    }
    auto p = page_with({});
    p->refresh({rec("005930", "SAFE"), rec("000660", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    HoldingCard* a = p->cards(2).at(0);
    HoldingCard* b = p->cards(2).at(1);
    QVERIFY(a->part("card_goal").visible && a->part("card_goal_caption").visible);
    QCOMPARE(label(a, "card_goal"), QString("  10,500원  (🎯 도달!)"));
    QCOMPARE(fg(a->part("card_goal")), C.green.q());
    QVERIFY(!b->part("card_goal").visible && !b->part("card_goal_caption").visible);  // not active
    // A database that cannot be opened hides every goal line of the refresh.
    std::filesystem::remove_all(dir_->path());
    // A plain file now stands where the base directory was, so nothing can be opened below it.
    test::write_file(dir_->path(), "not a directory");
    p->refresh({rec("005930", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    // The goal for 005930 was shown a moment ago; with no database the refresh still builds the
    // card, without it.
    QVERIFY(!p->cards(2).at(0)->part("card_goal").visible);
    std::filesystem::remove(dir_->path());
  }

  void at_most_four_fetches_each_code_once() {
    auto gp = std::make_shared<GatedFetcher>();
    GatedFetcher& gate = *gp;
    auto p = std::make_unique<DashboardPage>(nullptr, nullptr);
    p->set_fetcher(gate.fn());
    QSignalSpy stored(p.get(), &DashboardPage::fundamentals_stored);
    std::vector<PositionStatus> d;
    for (int i = 0; i < 6; ++i) d.push_back(rec("00000" + std::to_string(i), "SAFE"));
    d.push_back(rec("000000", "NEAR"));  // the same code twice
    // Seven cards but six codes. Four fetches start and the other two codes wait for a free slot.
    p->refresh(d, RiskSummary{}, PortfolioSummary{});
    QV_TRY_VERIFY(gate.count() == 4);
    p->refresh(d, RiskSummary{}, PortfolioSummary{});  // before any answer
    // A fifth call would need a moment to show up; without the pause the check could pass too
    // early.
    QTest::qWait(50);
    QCOMPARE(gate.count(), 4);
    gate.release();
    QV_TRY_VERIFY(stored.count() == 6);
    QCOMPARE(gate.count(), 6);
    // Read without the lock: all six answers are stored by now, so no fetch thread changes these
    // fields any more.
    QVERIFY(gate.most <= DashboardPage::MAX_FETCHES);
    QCOMPARE(std::set<std::string>(gate.tickers.begin(), gate.tickers.end()).size(), std::size_t(6));
    // Both cards of the code got the answer.
    QCOMPARE(label(p->cards(1).at(0), "fund_per_value"), QString("N/A"));
  }

  void an_answer_after_the_rebuild_is_kept_for_the_next_one() {
    auto gp = std::make_shared<GatedFetcher>();
    GatedFetcher& gate = *gp;
    gate.answer = sample_fund();
    auto p = std::make_unique<DashboardPage>(nullptr, nullptr);
    p->set_fetcher(gate.fn());
    QSignalSpy stored(p.get(), &DashboardPage::fundamentals_stored);
    p->refresh({rec("005930", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    QV_TRY_VERIFY(gate.count() == 1);
    p->refresh({}, RiskSummary{}, PortfolioSummary{});  // the card is gone
    // Carries out deletions queued with deleteLater() before the answer arrives, as the event loop
    // would.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(p->cards(2).empty());
    gate.release();
    QV_TRY_VERIFY(stored.count() == 1);
    p->refresh({rec("005930", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    // Filled during refresh() from the answer kept without a card; the call count stays at 1.
    QCOMPARE(label(p->cards(2).at(0), "fund_per_value"), QString("12.3"));
    QCOMPARE(gate.count(), 1);
  }

  void an_answer_after_the_page_is_gone_is_dropped() {
    auto gp = std::make_shared<GatedFetcher>();
    GatedFetcher& gate = *gp;
    auto p = std::make_unique<DashboardPage>(nullptr, nullptr);
    p->set_fetcher(gate.fn());
    p->refresh({rec("005930", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    QV_TRY_VERIFY(gate.count() == 1);
    // The fetch is still waiting at the gate, so its answer finds no page.
    p.reset();
    gate.release();
    // running is written by the fetch thread, so each poll takes the lock. It falls to 0 just
    // before the fetcher returns; the wait below leaves time for the delivery.
    QV_TRY_VERIFY([&] {
      std::lock_guard lk(gate.mu);
      return gate.running == 0;
    }());
    QTest::qWait(50);
    QApplication::processEvents();  // nothing runs for the destroyed page
  }

  void an_empty_answer_is_asked_again_after_ten_minutes() {
    // Moves only through advance(), so the ten minutes pass without waiting.
    auto clock = std::make_shared<FakeTimeSource>(std::chrono::system_clock::now());
    set_time_source(clock);
    // Atomic because the fetcher runs on fetch threads while the test reads it.
    std::atomic<int> calls{0};
    auto p = std::make_unique<DashboardPage>(nullptr, nullptr);
    p->set_fetcher([&calls](const std::string&) {
      ++calls;
      return Fundamentals{};
    });
    QSignalSpy stored(p.get(), &DashboardPage::fundamentals_stored);
    p->refresh({rec("005930", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    QV_TRY_VERIFY(stored.count() == 1);
    QCOMPARE(label(p->cards(2).at(0), "fund_per_value"), QString("N/A"));
    // Nine minutes in, the empty answer still holds and the card is built without a request.
    clock->advance(9min);
    p->refresh({rec("005930", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    QTest::qWait(50);
    QCOMPARE(calls.load(), 1);
    // Nine and one make exactly ten minutes, so the limit itself already allows a new request.
    clock->advance(1min);
    p->refresh({rec("005930", "SAFE")}, RiskSummary{}, PortfolioSummary{});
    QV_TRY_VERIFY(stored.count() == 2);
    QCOMPARE(calls.load(), 2);
  }

  void the_scroll_position_survives_a_refresh() {
    auto p = page_with({});
    p->resize(1100, 600);
    p->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.get()));
    std::vector<PositionStatus> d;
    for (int i = 0; i < 12; ++i)
      d.push_back(rec(QString("%1").arg(i, 6, 10, QChar('0')).toStdString(), "SAFE"));
    p->refresh(d, RiskSummary{}, PortfolioSummary{});
    QScrollBar* bar = p->scroll_area()->verticalScrollBar();
    QV_TRY_VERIFY(bar->maximum() > 600);
    // Kept 100 above the end so the position is not simply the maximum, where clamping could hide
    // a jump.
    bar->setValue(bar->maximum() - 100);
    const int pos = bar->value();
    for (int i = 0; i < 3; ++i) {
      // A different card changes its price in each round, so the refresh has something to update.
      d[static_cast<std::size_t>(i)].current_price += 100;
      p->refresh(d, RiskSummary{}, PortfolioSummary{});
      QCOMPARE(bar->value(), pos);
    }
    // Work queued by the refreshes, such as a late layout pass, must not move the bar either.
    QApplication::processEvents();
    QCOMPARE(bar->value(), pos);
  }

  void keys_scroll_the_page() {
    std::unique_ptr<App> app(quiet_app());
    auto* p = static_cast<DashboardPage*>(app->page("dashboard"));
    app->resize(1100, 700);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    std::vector<PositionStatus> many;
    for (int i = 0; i < 12; ++i)
      many.push_back(rec(QString("%1").arg(i + 1, 6, 10, QChar('0')).toStdString(), "SAFE"));
    // Sets the window's records directly, as no worker delivers them.
    app->_details = many;
    app->_refresh_ui();
    QCoreApplication::processEvents();
    QScrollArea* area = p->scroll_area();
    QScrollBar* bar = area->verticalScrollBar();
    // With more than two page steps of room, a single step down or up lands on an exact value and
    // is not cut at an end.
    QVERIFY(bar->maximum() > 2 * bar->pageStep());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(area));  // the shown page takes the keys
    QTest::keyClick(area, Qt::Key_PageDown);
    QCOMPARE(bar->value(), bar->pageStep());
    QTest::keyClick(area, Qt::Key_End);
    QCOMPARE(bar->value(), bar->maximum());
    QTest::keyClick(area, Qt::Key_PageUp);
    QCOMPARE(bar->value(), bar->maximum() - bar->pageStep());
    QTest::keyClick(area, Qt::Key_Home);
    QCOMPARE(bar->value(), 0);
    // From a card's button too.
    QPushButton* b = p->cards(2).at(0)->findChild<QPushButton*>("card_btn_chart");
    b->setFocus(Qt::TabFocusReason);
    // The button has the focus now; the key has to travel on from it to the scroll area.
    QTest::keyClick(b, Qt::Key_PageDown);
    QCOMPARE(bar->value(), bar->pageStep());
  }

  void refreshes_keep_the_widget_count() {
    auto p = page_with({});
    std::vector<PositionStatus> d{rec("000001", "TRIGGER"), rec("000002", "NEAR"), rec("000003", "SAFE")};
    auto round = [&] {
      // One round adds a SAFE card and takes it away again, then carries out the queued deletions
      // so leftovers would be counted.
      d.push_back(rec("000009", "SAFE"));
      p->refresh(d, RiskSummary{}, PortfolioSummary{});
      d.pop_back();
      p->refresh(d, RiskSummary{}, PortfolioSummary{});
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // The first round may create spare widgets that stay; the count is taken after it, as the
    // level later rounds must keep.
    round();
    const auto count = p->findChildren<QWidget*>().size();
    for (int i = 0; i < 20; ++i) round();
    QCOMPARE(p->findChildren<QWidget*>().size(), count);
    QCOMPARE(p->cards(2).size(), std::size_t(1));

    // After a large portfolio shrinks, the cards left over beyond a few spares are deleted.
    std::vector<PositionStatus> many;
    for (int i = 0; i < 30; ++i) many.push_back(rec(std::to_string(100000 + i), "SAFE"));
    p->refresh(many, RiskSummary{}, PortfolioSummary{});
    const auto big = p->findChildren<HoldingCard*>().size();
    p->refresh(d, RiskSummary{}, PortfolioSummary{});
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(p->findChildren<HoldingCard*>().size() < big);
    // The bound is 28, below the 30 cards of the large portfolio, so it holds only if cards were
    // really deleted.
    QVERIFY(p->findChildren<HoldingCard*>().size() <= 2 + 1 + 1 + 3 * 8);
  }

  void chart_starts_as_configured() {
    Config cfg = load_config();
    cfg["dashboard_chart_expanded"] = true;
    // The page reads the setting when it is built, so the file is saved first.
    save_config(cfg);
    {
      DashboardPage p(nullptr, nullptr);
      QVERIFY(p.history_chart()->expanded());
    }
    // A file that cannot be parsed leads to the same collapsed chart as no file at all.
    test::write_file(get_config_path(), "{ damaged");
    DashboardPage p(nullptr, nullptr);
    QVERIFY(!p.history_chart()->expanded());
  }

  void card_buttons_reach_the_window() {
    // The chart page the button opens looks its stock up: only ever on loopback fakes.
    test::YahooFake yahoo;
    test::NaverFake naver;
    test::YahooFake::Env yenv(yahoo);
    test::NaverFake::Env nenv(naver);
    App::Options o;
    o.show_splash = false;
    o.start_worker = false;
    o.startup_jobs = false;
    QPointer<App> app = new App(o);
    auto* page = static_cast<DashboardPage*>(app->page("dashboard"));
    page->set_fetcher([](const std::string&) { return Fundamentals{}; });  // never the real network
    // The window owns it from set_prompts() on; the raw pointer serves to read what was recorded
    // and must not be used once the window is deleted.
    auto* prompts = new test::ScriptedPrompts();
    app->set_prompts(std::unique_ptr<Prompts>(prompts));
    app->_details = {rec("005930", "SAFE")};
    app->_refresh_ui();
    HoldingCard* c = page->cards(2).at(0);
    QTest::mouseClick(c->findChild<QPushButton*>("card_btn_report"), Qt::LeftButton);
    QCOMPARE(prompts->of("url").size(), std::size_t(1));
    // Only the end of the address is compared, so the host may vary.
    QVERIFY(prompts->of("url")[0].text.endsWith("/api/report/html/005930"));
    QTest::mouseClick(c->findChild<QPushButton*>("card_btn_chart"), Qt::LeftButton);
    QCOMPARE(app->current_page(), std::string("chart"));
    QTest::mouseClick(c->findChild<QPushButton*>("card_btn_journal"), Qt::LeftButton);
    // Waits, as the dialog need not exist when the click returns.
    QV_TRY_VERIFY(app->findChild<JournalDialog*>() != nullptr);
    // Deleted before the fakes go out of scope; the two waits after it drain fetches and saves
    // that outlive the window.
    delete app.data();
    // Nothing may still be talking to the fakes once they are gone.
    QV_TRY_VERIFY(MiniChart::fetches_running() == 0);
    _wait_fund_saves();
  }
};

// Builds main() and runs the slots in the order they are declared; the .moc include below is
// needed as for any Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(DashboardPageTest)
#include "dashboard_page_test.moc"
