// The compare page inside the window, against the loopback Yahoo fake: typed entries, the list and
// its colours, one fetch at a time, period changes during a slow fetch, the correlation, hover.
#include "ui/pages/charts/compare_chart_page.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "core/market/market_data.h"
#include "core/market/stock_master.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "fakes/yahoo_fake.h"
#include "support/test_support.h"
#include "ui/shell/app.h"
#include "ui/ui_test_support.h"

using namespace qv;
using test::FakeAnswer;
using test::FakeBar;
using test::YahooFake;

namespace {

// Runs the compare page in a real window and checks it through the widgets a user touches, the
// model behind it and the layout it paints. A test first loads bars into the fake server, then
// adds entries or changes the period, and waits until no fetch runs and no ticker is pending
// before it reads lines, status text or legend. The window, the fake and the environment are
// rebuilt around every test, so the stored holding and the request counts start from a known
// state.
constexpr std::int64_t DAY0 = 1724025600;  // 2024-08-19 09:00 in Seoul

// Daily bars on the given day offsets from DAY0.
std::vector<FakeBar> bars_on(const std::vector<int>& day_offsets, const std::vector<double>& closes) {
  std::vector<FakeBar> out = test::daily_bars(closes);
  // day_offsets is indexed by bar, so it needs at least as many entries as there are bars. Offset
  // 3 gives DAY0 + 259,200 seconds, 09:00 on 2024-08-22 in Seoul.
  for (size_t i = 0; i < out.size(); ++i) out[i].time = DAY0 + day_offsets[i] * 86400;
  return out;
}

std::vector<double> rising(int n, double start, double step) {
  std::vector<double> v;
  // The (i % 3) term makes the steps uneven: start 100 and step 1 give 100, 101.7, 103.4, 103,
  // 104.7. Series whose start and step share one factor are exact multiples of each other, which
  // is what lets a test expect a correlation of 1.
  for (int i = 0; i < n; ++i) v.push_back(start + step * i + (i % 3) * step * 0.7);
  return v;
}

}  // namespace

class CompareChartPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_, portfolio_;
  std::unique_ptr<YahooFake> fake_;
  std::unique_ptr<YahooFake::Env> env_;
  // Turns null if the window is destroyed elsewhere, so cleanup neither polls nor deletes a dead
  // window.
  QPointer<App> app_;
  test::ScriptedPrompts* prompts_ = nullptr;

  CompareChartPage* page() { return static_cast<CompareChartPage*>(app_->page("compare")); }
  QLineEdit* entry() { return page()->findChild<QLineEdit*>("cmp_entry"); }
  // Only fills in the market and the text. The caller submits with Return, the button or
  // add_typed(), so each route can be tested.
  void type(const QString& text, const QString& market) {
    page()->findChild<QComboBox*>("cmp_market")->setCurrentText(market);
    entry()->setText(text);
  }
  // Looks at the running fetch alone. Tickers may still wait in pending(), which is why tests that
  // need the final data check both.
  bool idle() { return !page()->model().running(); }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    portfolio_ = std::make_unique<test::ScopedEnv>("QV_PORTFOLIO", std::nullopt);
    fake_ = std::make_unique<YahooFake>();
    env_ = std::make_unique<YahooFake::Env>(*fake_);
    // Has to follow the environment change above, since save_positions and the window below work
    // on the paths read here.
    reload_paths();
    invalidate_cache();
    restore_market_data();
    Position p;
    p.code = "005930";
    p.name = "삼성전자";
    p.market = "KS";
    p.qty = 1;
    p.buy_price = 70000;
    // Stored before the window is built, so the page finds this holding and offers its add button.
    save_positions({p});
    App::Options o;
    o.show_splash = false;
    o.start_worker = false;
    o.startup_jobs = false;
    app_ = new App(o);
    auto pr = std::make_unique<test::ScriptedPrompts>();
    prompts_ = pr.get();
    app_->set_prompts(std::move(pr));
    app_->_switch_page("compare");
  }
  void cleanup() {
    // A fetch in flight still needs the fake server, so it is allowed to end before anything is
    // torn down. Teardown then runs from the user to the used: window, environment, server,
    // directory.
    if (app_) QV_TRY_VERIFY(idle());
    delete app_;
    env_.reset();
    fake_.reset();
    portfolio_.reset();
    base_.reset();
    dir_.reset();
    invalidate_cache();
  }

  void starts_empty_with_the_holdings_listed() {
    QCOMPARE(page()->status_text(), QString("종목을 추가하면 비교 차트가 표시됩니다."));
    auto* row = page()->findChild<QLabel*>("cmp_holding_0");
    QVERIFY(row);
    QCOMPARE(row->text(), QString("삼성전자 (005930)"));
    fake_->set_bars("005930.KS", test::daily_bars({1, 2, 3}));
    page()->findChild<QPushButton*>("cmp_holding_add_0")->click();
    QCOMPARE(page()->model().entries().at(0), (CompareEntry{"005930.KS", "삼성전자"}));
    QV_TRY_VERIFY(idle());
  }

  void typed_codes_pad_and_price_etfs_as_kospi() {
    fake_->set_bars("005930.KS", test::daily_bars({1, 2, 3}));
    fake_->set_bars("069500.KS", test::daily_bars({1, 2, 3}));
    type("5930", "KS");
    QTest::keyClick(entry(), Qt::Key_Return);
    QCOMPARE(entry()->text(), QString());
    type("069500", "ET");
    page()->findChild<QPushButton*>("cmp_add")->click();
    std::vector<CompareEntry> want = {{"005930.KS", "삼성전자"}, {"069500.KS", "KODEX 200"}};
    QCOMPARE(page()->model().entries(), want);
    QCOMPARE(page()->findChild<QLabel*>("cmp_list_1")->text(), QString("KODEX 200  069500.KS"));
    QV_TRY_VERIFY(idle() && page()->model().pending().empty());
    QV_TRY_COMPARE(page()->status_text(), QString("2개 종목 비교  |  3개월  |  기준: 기간 첫날 = 0%"));
    // An ET code is asked for with the KS suffix, so the fake must not see a .ET symbol.
    QCOMPARE(fake_->count("/v8/finance/chart/069500.ET"), 0);
  }

  void unknown_name_warns_keeps_the_text_and_losing_focus_adds_nothing() {
    type("없는종목이름", "KS");
    page()->add_typed();
    QCOMPARE(prompts_->of("warning").size(), size_t(1));
    QCOMPARE(prompts_->of("warning")[0].title, QString("종목 추가 실패"));
    QCOMPARE(
        prompts_->of("warning")[0].text,
        QString("'없는종목이름' 종목을 찾을 수 없습니다.\n코드(6자리) 또는 종목명으로 다시 입력하세요."));
    QCOMPARE(entry()->text(), QString("없는종목이름"));
    // Moving the focus away (to the market box) neither adds nor warns again.
    type("5930", "KS");
    // The field holds a valid code by now, so an add on focus loss would succeed and show up in
    // entries(). It must own the focus first, or moving to the market box would not count as a
    // loss.
    entry()->setFocus();
    page()->findChild<QComboBox*>("cmp_market")->setFocus();
    QCoreApplication::processEvents();
    QVERIFY(page()->model().entries().empty());
    QCOMPARE(prompts_->of("warning").size(), size_t(1));
  }

  void duplicates_and_a_seventh_entry_are_refused_with_a_status() {
    for (const char* t : {"A1", "A2", "A3", "A4", "A5", "A6"}) fake_->set_bars(t, test::daily_bars({1, 2}));
    for (const char* t : {"A1", "A2", "A3", "A4", "A5", "A6"}) page()->add_ticker(t, t);
    page()->add_ticker("A7", "A7");
    QCOMPARE(page()->status_text(), QString("최대 6개까지 비교 가능합니다."));
    // Frees a place, so the next refusal can only come from the duplicate check and not from the
    // limit of six.
    page()->remove_ticker("A6");
    page()->add_ticker("A1", "again");
    QCOMPARE(page()->status_text(), QString("A1 이미 추가됨"));
    QV_TRY_VERIFY(idle() && page()->model().pending().empty());
  }

  void different_holidays_are_aligned_by_date_and_hover_reads_the_date() {
    // KOSPI closed on day 2, the S&P 500 on day 3.
    fake_->set_bars("^KS11", bars_on({0, 1, 3, 4}, {100, 110, 120, 130}));
    fake_->set_bars("^GSPC", bars_on({0, 1, 2, 4}, {50, 50, 55, 60}));
    page()->findChild<QPushButton*>("cmp_index_^KS11")->click();
    page()->findChild<QPushButton*>("cmp_index_^GSPC")->click();
    QV_TRY_VERIFY(idle() && page()->model().pending().empty() && page()->layout().lines.size() == 2);
    page()->canvas()->repaint();
    const CompareLayout& L = page()->layout();
    // The axis holds the dates of the first entry; the 21st, which only the second has, is placed
    // between its neighbours and gets no slot.
    QCOMPARE(L.axis, (std::vector<std::string>{"2024-08-19", "2024-08-20", "2024-08-22", "2024-08-23"}));
    QCOMPARE(L.lines[1].dates,
             (std::vector<std::string>{"2024-08-19", "2024-08-20", "2024-08-21", "2024-08-23"}));
    // The 21st lies half way between the 20th and the 22nd.
    QVERIFY(std::abs(L.lines[1].xs[2] - (L.x_at(1) + L.x_at(2)) / 2) < 1e-9);
    // Slot 3 is 2024-08-23. Each line counts from its own first close: 130 against 100 is +30 %,
    // 60 against 50 is +20 %.
    QTest::mouseMove(page()->canvas(), QPoint(int(L.x_at(3)), 100));
    QV_TRY_COMPARE(page()->hover_text(), QString("2024-08-23  KOSPI +30.0%  S&P500 +20.0%"));
    // The keyboard steps through the dates too; a date the S&P 500 lacks shows "—".
    QTest::keyClick(page()->canvas(), Qt::Key_Left);
    QCOMPARE(page()->hover_text(), QString("2024-08-22  KOSPI +20.0%  S&P500 —"));
    QCOMPARE(page()->findChild<QLabel*>("cmp_legend")->accessibleName(),
             QString("KOSPI(^KS11), S&P500(^GSPC)"));
  }

  void correlation_needs_ten_closes() {
    fake_->set_bars("^KS11", test::daily_bars(rising(9, 100, 1)));
    // Half of the other series at every bar, so r would be exactly 1 if nine closes were enough.
    fake_->set_bars("^KQ11", test::daily_bars(rising(9, 50, 0.5)));
    page()->add_ticker("^KS11", "KOSPI");
    page()->add_ticker("^KQ11", "KOSDAQ");
    QV_TRY_VERIFY(idle() && page()->model().pending().empty());
    QV_TRY_VERIFY(page()->status_text().startsWith("2개 종목 비교"));
    QVERIFY(!page()->status_text().contains("상관계수"));

    fake_->set_bars("^KS11", test::daily_bars(rising(10, 100, 1)));
    fake_->set_bars("^KQ11", test::daily_bars(rising(10, 50, 0.5)));
    page()->set_period("6mo");
    QV_TRY_VERIFY(idle() && page()->model().pending().empty());
    QV_TRY_VERIFY(page()->status_text().contains("상관계수 r = +1.000  (강한 양의 상관)"));
    QVERIFY(page()->status_text().contains("6개월"));
  }

  void failed_second_entry_leaves_the_third_its_colour() {
    fake_->set_bars("A", test::daily_bars({10, 12, 11, 14}));
    fake_->set_bars("C", test::daily_bars({10, 8, 9, 7}));
    for (const char* t : {"A", "B", "C"}) page()->add_ticker(t, t);
    QV_TRY_VERIFY(idle() && page()->model().pending().empty());
    page()->canvas()->repaint();
    const CompareLayout& L = page()->layout();
    QCOMPARE(L.lines.size(), size_t(2));
    // position is the index among the entries, not among the drawn lines: B has no data, so
    // lines[1] is C at position 2.
    QCOMPARE(L.lines[1].position, size_t(2));
    // The third colour sits on the third entry's last point, in the list and in the legend.
    const QImage img = page()->canvas()->grab().toImage();
    const QColor third("#E05C5C");
    const QPoint last(int(L.lines[1].xs.back()), int(L.lines[1].ys.back()));
    bool found = false;
    // Truncating to whole pixels can miss the point by a little, so a 5 by 5 square around it is
    // searched.
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy) found = found || img.pixelColor(last + QPoint(dx, dy)) == third;
    QVERIFY(found);
    QVERIFY(page()
                ->findChild<QLabel*>("cmp_list_colour_2")
                ->styleSheet()
                .contains("#e05c5c", Qt::CaseInsensitive));
    auto* legend = page()->findChild<QLabel*>("cmp_legend");
    QCOMPARE(legend->accessibleName(), QString("A(A), B(B) 데이터 없음, C(C)"));
    QVERIFY(legend->text().indexOf("#E05C5C", 0, Qt::CaseInsensitive) > legend->text().indexOf("B(B)"));
    // The status counts the two drawn lines, not the three entries, and four closes are too few
    // for a correlation.
    QCOMPARE(page()->status_text(), QString("2개 종목 비교  |  3개월  |  기준: 기간 첫날 = 0%"));
  }

  void period_change_during_a_slow_fetch_leaves_no_stale_data() {
    // This queued answer goes to the first request and the bars set below to later ones. If the
    // late one were kept, the line would end at +100 % rather than -20 %.
    fake_->push_chart("^KS11", FakeAnswer::json(YahooFake::chart_body("^KS11", test::daily_bars({100, 200})))
                                   .after(std::chrono::milliseconds(800)));
    fake_->set_bars("^KS11", test::daily_bars({100, 90, 80}));
    page()->add_ticker("^KS11", "KOSPI");
    QVERIFY(page()->model().running());
    page()->findChild<QPushButton*>("cmp_period_1y")->click();
    QCOMPARE(page()->status_text(), QString("⏳ 데이터 로딩 중... (대기)"));
    QV_TRY_VERIFY(idle() && page()->model().pending().empty());
    QCOMPARE(page()->model().period(), std::string("1y"));
    const auto* cached = page()->model().cached("^KS11");
    QVERIFY(cached && *cached);
    QCOMPARE((*cached)->closes, (std::vector<double>{100, 90, 80}));
    QCOMPARE(page()->layout().lines.at(0).values.back(), -20.0);
    QCOMPARE(page()->status_text(), QString("1개 종목 비교  |  1년  |  기준: 기간 첫날 = 0%"));
    auto req = fake_->requests_to("/v8/finance/chart/");
    QCOMPARE(req.size(), size_t(2));
    QCOMPARE(QString::fromStdString(req[1].param("range")), QString("1y"));
  }

  void clear_all_empties_list_legend_and_status() {
    fake_->set_bars("^KS11", test::daily_bars({1, 2}));
    page()->add_ticker("^KS11", "KOSPI");
    QV_TRY_VERIFY(idle());
    page()->findChild<QPushButton*>("cmp_clear")->click();
    QVERIFY(page()->model().entries().empty());
    QCOMPARE(page()->status_text(), QString("종목을 추가하면 비교 차트가 표시됩니다."));
    QCOMPARE(page()->findChild<QLabel*>("cmp_legend")->accessibleName(), QString());
    QVERIFY(page()->findChild<QLabel*>("cmp_list_empty"));
  }
};

// Generates main() with a QApplication. The .moc include after it is needed because a Q_OBJECT
// class is defined in a .cpp file.
QTEST_MAIN(CompareChartPageTest)
#include "compare_chart_page_test.moc"
