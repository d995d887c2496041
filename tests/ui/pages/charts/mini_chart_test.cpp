// The mini chart against the loopback Yahoo fake: what it draws, its tabs, late answers, hover.
#include "ui/pages/charts/mini_chart.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "core/market/market_data.h"
#include "fakes/yahoo_fake.h"
#include "ui/kit/theme.h"
#include "ui/ui_test_support.h"

using namespace qv;
using test::FakeAnswer;
using test::FakeBar;
using test::YahooFake;

namespace {

// Shows a MiniChart at a fixed size, lets it fetch from the fake server, and checks what it
// decided in its layout and series as well as the pixels it painted. A test waits on shows() or
// the status text because answers arrive after the constructor returns; the pixel tests then
// repaint, which brings the layout in step with the grabbed image. Two tests hold an answer back
// on purpose, to see that a tab change or a destroyed chart makes it irrelevant.
constexpr std::int64_t DAY0 = 1724025600;  // 2024-08-19 09:00 in Seoul

FakeBar fbar(std::int64_t t, std::optional<double> close, std::optional<double> high,
             std::optional<double> low) {
  FakeBar b;
  b.time = t;
  // The open is the close, and an absent value stands for a null in the answer.
  b.open = close;
  b.close = close;
  b.high = high;
  b.low = low;
  b.volume = 1;
  return b;
}

// Pixels of one colour (within a small tolerance) in a band of rows.
int count_colour(const QImage& img, QColor want, int y0, int y1, int x0 = 0, int x1 = -1) {
  // A negative x1 means up to the right edge. The loops clamp to the image, so a band that reaches
  // past it is cut instead of read out of range.
  if (x1 < 0) x1 = img.width();
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width(), x1); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - want.red()) < 12 && std::abs(c.green() - want.green()) < 12 &&
          std::abs(c.blue() - want.blue()) < 12)
        ++n;
    }
  return n;
}

}  // namespace

class MiniChartTest : public QObject {
  Q_OBJECT

  std::unique_ptr<YahooFake> fake_;
  std::unique_ptr<YahooFake::Env> env_;

  std::unique_ptr<MiniChart> make(const std::string& ticker, double buy = 0, double trail = 0,
                                  double bep = 0) {
    auto c = std::make_unique<MiniChart>(nullptr, ticker, buy, trail, bep);
    // The size is fixed before the chart is shown, since the pixel windows and thresholds below
    // depend on it.
    c->resize(900, 400);
    c->show();
    return c;
  }
  static QImage grab(MiniChart& c) {
    // Paints at once, so that layout() belongs to the image returned.
    c.canvas()->repaint();
    return c.canvas()->grab().toImage();
  }

 private slots:
  void init() {
    fake_ = std::make_unique<YahooFake>();
    env_ = std::make_unique<YahooFake::Env>(*fake_);
    restore_market_data();
  }
  void cleanup() {
    // Env was built on the fake, so it goes first.
    env_.reset();
    fake_.reset();
  }

  void single_bar_draws_dot_grid_and_one_label_but_no_line() {
    fake_->set_bars("005930.KS", {fbar(DAY0, 10000, 10100, 9900)});
    auto c = make("005930.KS");
    QV_TRY_VERIFY(c->shows() == MiniChart::Shows::bars);
    QCOMPARE(c->status_text(), QString("일봉  1개  (Yahoo Finance)"));
    const QImage img = grab(*c);
    const MiniLayout& L = c->layout();
    QCOMPARE(L.ticks.size(), size_t(5));
    for (const AxisTick& t : L.ticks) QCOMPARE(t.index, size_t(0));
    // Only the dot is blue: a handful of pixels around it, none elsewhere on its row.
    const int y = int(L.close_y[0]);
    const int dot = count_colour(img, C.blue, y - 5, y + 5, int(L.xs[0]) - 6, int(L.xs[0]) + 6);
    QVERIFY(dot > 10);
    // Starts 20 pixels right of the dot: a line to a further bar would leave blue here.
    QCOMPARE(count_colour(img, C.blue, y - 2, y + 2, int(L.xs[0]) + 20), 0);
  }

  void buy_line_far_above_the_band_sits_near_the_top() {
    std::vector<FakeBar> bars;
    for (int i = 0; i < 20; ++i) bars.push_back(fbar(DAY0 + i * 86400, 10000 + (i % 3) * 50, 10200, 9800));
    fake_->set_bars("000660.KS", bars);
    auto c = make("000660.KS", 12000, 0, 12000);
    QV_TRY_VERIFY(c->shows() == MiniChart::Shows::bars);
    const QImage img = grab(*c);
    const MiniLayout& L = c->layout();
    // The band covers the lows at 9,800 and the buy price at 12,000, a span of 2,200. It grows by
    // 3 %, 66, at each end: 9,734 to 12,066, a range of 2,332.
    QCOMPARE(L.vmin, 9800.0 - 66);
    QCOMPARE(L.range, 2332.0);
    // The break-even equals the buy price: only the buy line is drawn, in green near the top.
    QCOMPARE(L.refs.size(), size_t(1));
    // The line lies 66 below the top of a range of 2,332, under 3 % of the plot height.
    QVERIFY(L.refs[0].y < L.m.top + 10);
    QVERIFY(count_colour(img, C.green, int(L.refs[0].y) - 1, int(L.refs[0].y) + 2) > 100);
    QCOMPARE(count_colour(img, C.yellow, 0, img.height()), 0);
    QCOMPARE(c->canvas()->accessibleDescription(),
             QString("일봉  20개  (Yahoo Finance), 마지막 종가 10,050, 매수가 12,000"));
  }

  void null_in_the_middle_drops_the_whole_bar() {
    std::vector<FakeBar> bars = {fbar(DAY0, 100, 110, 90), fbar(DAY0 + 86400, std::nullopt, 210, 190),
                                 fbar(DAY0 + 2 * 86400, 300, 330, 270)};
    fake_->set_bars("035420.KS", bars);
    auto c = make("035420.KS");
    QV_TRY_VERIFY(c->shows() == MiniChart::Shows::bars);
    const ChartSeries& s = c->series();
    QCOMPARE(s.size(), size_t(2));
    // The third day takes index 1, with its own date, once the middle bar is dropped.
    QCOMPARE(QString::fromStdString(s.points[1].date), QString("2024-08-21"));
    QCOMPARE(s.points[1].close, 300.0);
    for (const ChartPoint& p : s.points) QVERIFY(p.low <= p.close && p.close <= p.high);
  }

  void hourly_tab_labels_times_and_hover_shows_date_and_values() {
    std::vector<FakeBar> bars;
    for (int i = 0; i < 7; ++i) bars.push_back(fbar(DAY0 + i * 3600, 100 + i, 101 + i, 99 + i));
    fake_->set_bars("005930.KS", bars);
    auto c = make("005930.KS");
    QV_TRY_VERIFY(c->shows() == MiniChart::Shows::bars);
    auto* hourly = c->findChild<QPushButton*>("mini_tab_0");
    QVERIFY(hourly);
    QTest::mousePress(hourly, Qt::LeftButton);  // a tab reacts to the press
    QCOMPARE(c->tab(), size_t(0));
    QV_TRY_VERIFY(c->status_text().startsWith("1시간"));
    grab(*c);
    QStringList ticks;
    for (const AxisTick& t : c->layout().ticks) ticks << QString::fromStdString(t.label);
    // Five ticks over seven bars fall on index k * 6 / 4 rounded down: 0, 1, 3, 4, 6, hence the
    // uneven hours.
    QCOMPARE(ticks, (QStringList{"09:00", "10:00", "12:00", "13:00", "15:00"}));
    auto req = fake_->requests_to("/v8/finance/chart/005930.KS");
    // The chart opened on another tab, so the hourly request is the last one, not the only one.
    QCOMPARE(QString::fromStdString(req.back().param("interval")), QString("1h"));

    const MiniLayout& L = c->layout();
    QTest::mouseMove(c->canvas(), QPoint(int(L.xs[3]), 100));
    QV_TRY_COMPARE(c->hover_text(), QString("2024-08-19 12:00  종가 103  고가 104  저가 102"));
    QCOMPARE(c->findChild<QLabel*>("mini_hover")->text(), c->hover_text());
    // The keyboard steps through the bars too.
    QTest::keyClick(c->canvas(), Qt::Key_Left);
    QCOMPARE(c->hover_text(), QString("2024-08-19 11:00  종가 102  고가 103  저가 101"));
  }

  void late_answer_for_the_previous_tab_is_not_drawn() {
    fake_->push_chart("005930.KS",
                      FakeAnswer::json(YahooFake::chart_body("005930.KS", test::daily_bars({1, 2, 3})))
                          .after(std::chrono::milliseconds(1500)));
    fake_->push_chart(
        "005930.KS", FakeAnswer::json(YahooFake::chart_body("005930.KS", test::daily_bars({5, 6, 7, 8, 9}))));
    auto c = make("005930.KS");
    // The fake hands out queued answers in order. Switching before the first request has arrived
    // could give the slow answer to the weekly tab.
    QV_TRY_VERIFY(fake_->count("/v8/finance/chart/005930.KS") == 1);
    c->select_tab(2);
    QV_TRY_COMPARE(c->status_text(), QString("주봉  5개  (Yahoo Finance)"));
    // Wait until the slow daily answer has been delivered, then check it changed nothing.
    QV_TRY_VERIFY(c->stale_dropped() == 1);
    QCOMPARE(c->status_text(), QString("주봉  5개  (Yahoo Finance)"));
    QCOMPARE(c->series().size(), size_t(5));
    QCOMPARE(c->tab(), size_t(2));
  }

  void failures_show_the_message_and_the_chart_stays_usable() {
    auto c = make("NOPE.KS");
    QV_TRY_VERIFY(c->shows() == MiniChart::Shows::message);
    QCOMPARE(c->status_text(), QString("❌ 오류"));
    QCOMPARE(c->message(), QString("데이터 없음\n원인: 종목을 찾을 수 없음 (HTTP 404)"));
    QCOMPARE(c->canvas()->accessibleDescription(), c->message());
    fake_->set_bars("NOPE.KS", test::daily_bars({1, 2}));
    // Selecting a tab starts a fresh fetch, so bars that turn up after a failure replace the
    // message.
    c->select_tab(3);
    QV_TRY_VERIFY(c->shows() == MiniChart::Shows::bars);
    QCOMPARE(c->status_text(), QString("월봉  2개  (Yahoo Finance)"));
  }

  void answer_for_a_chart_that_is_gone_is_dropped() {
    fake_->set_delay(std::chrono::milliseconds(300));
    fake_->set_bars("005930.KS", test::daily_bars({1, 2}));
    {
      auto c = make("005930.KS");
      // Leaving the scope now destroys the chart with its request still held for 300 ms.
      QV_TRY_VERIFY(fake_->count("/v8/finance/chart/005930.KS") == 1);
    }
    // The answer arrives for a destroyed widget and is dropped.
    QV_TRY_VERIFY(MiniChart::fetches_running() == 0);
    // Delivers anything the fetch queued for the destroyed chart, which is when a stale pointer
    // would be used.
    QCoreApplication::processEvents();
  }
};

QTEST_MAIN(MiniChartTest)
#include "mini_chart_test.moc"
