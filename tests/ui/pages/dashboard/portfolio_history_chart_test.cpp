// The portfolio history chart: loading only while expanded, the period tabs, what it draws and the
// six statistics.
#include "ui/pages/dashboard/portfolio_history_chart.h"

#include <QChart>
#include <QCoreApplication>
#include <QGraphicsItem>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "support/test_support.h"
#include "ui/kit/theme.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace {

// Pairs days and values by position. The loop runs over the days and reads v[i] unchecked, so v
// needs at least as many entries as days.
std::vector<DayValue> series(const std::vector<std::string>& days, const std::vector<double>& v) {
  std::vector<DayValue> out;
  for (std::size_t i = 0; i < days.size(); ++i) out.push_back({days[i], v[i]});
  return out;
}

// Walks the calendar from day 5 and keeps the days that are not at a weekend. The month is fixed
// in the text, so n may be at most 20: the twentieth date is 2026-01-30, and a larger n would run
// past the end of January.
std::vector<std::string> weekdays(int n) {
  // Consecutive trading days from Monday 5 January 2026 (no holiday before 16 February).
  std::vector<std::string> out;
  int day = 5;
  while (static_cast<int>(out.size()) < n) {
    // Day 9 gives 4 (Friday, kept), day 10 gives 5 (Saturday, skipped), day 12 gives 0 again
    // (Monday).
    const int wd = (day - 5) % 7;  // 0 = Monday
    if (wd < 5) out.push_back(QString("2026-01-%1").arg(day, 2, 10, QChar('0')).toStdString());
    ++day;
  }
  return out;
}

// A loader that serves a fixed pair of series and records the days asked for.
struct Script {
  // Read afresh at every load, so a test can replace it and call update() or choose a period to
  // feed the same chart new data.
  PortfolioHistoryChart::Series s;
  std::vector<int> asked;
  PortfolioHistoryChart::Loader loader() {
    // The lambda keeps a pointer to this Script, so the Script must outlive the chart. The tests
    // declare it before the chart, which destroys it after.
    return [this](int days) {
      asked.push_back(days);
      return s;
    };
  }
};

// Where the chart's axes are drawn: the scene rectangles of the visible labels by text, and the
// horizontal extent of the grid and axis lines.
struct AxisItems {
  // Keyed by text: if two visible labels read the same, the one visited later replaces the first.
  std::map<QString, QRectF> labels;
  int grid_lines = 0;
  // Start values beyond any real coordinate, so the first line found sets both ends. They stay in
  // place when no line qualifies, which is why the caller checks grid_lines before the extents.
  double lines_left = 1e9, lines_right = -1e9;
};
AxisItems axis_items(QGraphicsScene* scene) {
  AxisItems out;
  for (QGraphicsItem* it : scene->items()) {
    if (!it->isVisible()) continue;
    if (auto* t = dynamic_cast<QGraphicsTextItem*>(it)) {
      if (!t->toPlainText().isEmpty()) out.labels[t->toPlainText()] = t->sceneBoundingRect();
    } else if (auto* l = dynamic_cast<QGraphicsLineItem*>(it)) {
      // Ends are mapped to scene coordinates because a line item's own coordinates cannot be
      // compared with the label rectangles or the plot area.
      const QPointF a = l->mapToScene(l->line().p1()), b = l->mapToScene(l->line().p2());
      // Keeps only lines that are level to within half a pixel and at least 40 pixels long. A
      // short axis tick fails on length, a vertical grid line on its height.
      if (std::abs(a.y() - b.y()) > 0.5 || std::abs(a.x() - b.x()) < 40) continue;  // ticks, vertical lines
      ++out.grid_lines;
      out.lines_left = std::min({out.lines_left, a.x(), b.x()});
      out.lines_right = std::max({out.lines_right, a.x(), b.x()});
    }
  }
  return out;
}

}  // namespace

// Each test builds a chart of its own, mostly with a Script in place of the database, and reads
// the result back through the chart's accessors or its named child widgets. The base directory is
// replaced for every test, so rows written by one are not seen by the next.
class PortfolioHistoryChartTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_;

 private slots:
  void initTestCase() { setup_styles(); }
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    // The variable is set before reload_paths(), which has to pick up the new directory; in the
    // other order the database test would work in the previous one.
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    reload_paths();
  }
  void cleanup() {
    // The environment override goes first, so that QV_BASE never names a directory that has
    // already been removed.
    base_.reset();
    dir_.reset();
  }

  void collapsed_never_loads() {
    Script sc;
    // The second argument is the initial state: false starts collapsed, true starts expanded and
    // loads already in the constructor.
    PortfolioHistoryChart chart(nullptr, false, sc.loader());
    for (int i = 0; i < 10; ++i) chart.update();
    QCOMPARE(chart.loads(), 0);
    QVERIFY(sc.asked.empty());
    QVERIFY(chart.title_text().endsWith("▶"));
    // The chart is never shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() tells whether the child would appear if the chart did.
    QVERIFY(!chart.findChild<QWidget*>("history_body")->isVisibleTo(&chart));
    QVERIFY(chart.findChild<QLabel*>("history_hint")->isVisibleTo(&chart));
    QVERIFY(!chart.findChild<QPushButton*>("history_tab_0")->isVisibleTo(&chart));

    chart.toggle();
    // Opening loads at once, without waiting for the next update().
    QCOMPARE(chart.loads(), 1);
    QCOMPARE(sc.asked, std::vector<int>{30});  // the default period
    QVERIFY(chart.title_text().endsWith("▼"));
    QVERIFY(!chart.findChild<QLabel*>("history_hint")->isVisibleTo(&chart));
    chart.update();
    QCOMPARE(chart.loads(), 2);
    chart.toggle();
    chart.update();
    // Still 2: neither the closing toggle nor the update after it called the loader.
    QCOMPARE(chart.loads(), 2);
  }

  // A collapsed panel holds no chart; it is built on opening, above the info line, at the plot
  // height asked for before, and draws the data it loads.
  void the_plot_is_built_when_the_panel_first_opens() {
    Script sc;
    const auto days = weekdays(20);
    std::vector<double> r;
    for (int i = 0; i < 20; ++i) r.push_back(i % 5 - 2.0);
    // Only the returns are filled; the plot has to be drawn without a value series.
    sc.s.returns = series(days, r);
    PortfolioHistoryChart chart(nullptr, false, sc.loader());
    chart.resize(1000, 600);
    chart.set_plot_height(250);
    // Before the first opening chart() is null, yet the height set above is remembered and the
    // label accessors still answer, with empty results.
    QVERIFY(!chart.chart());
    QVERIFY(!chart.findChild<QGraphicsView*>("history_view"));
    QCOMPARE(chart.plot_height(), 250);
    QVERIFY(chart.x_labels().isEmpty() && !chart.no_data_shown() && chart.last_label_text().isEmpty());
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    chart.toggle();
    QVERIFY(chart.chart());
    auto* view = chart.findChild<QGraphicsView*>("history_view");
    QVERIFY(view);
    QCOMPARE(view->maximumHeight(), 250);
    // The height takes effect only when the layout runs, so the condition is retried while events
    // are processed.
    QV_TRY_VERIFY(view->isVisible() && view->height() == 250);
    auto* info = chart.findChild<QLabel*>("history_info");
    QVERIFY(view->geometry().bottom() < info->geometry().top());
    QVERIFY(!chart.x_labels().isEmpty());
    QVERIFY(!chart.no_data_shown());
    // Closed and opened again: the same chart.
    QChart* built = chart.chart();
    // Two toggles, closed and open; the same pointer afterwards shows that the plot is built once
    // and then kept.
    chart.toggle();
    chart.toggle();
    QCOMPARE(chart.chart(), built);
  }

  void a_click_on_the_header_toggles_but_not_on_the_hint() {
    Script sc;
    PortfolioHistoryChart chart(nullptr, false, sc.loader());
    chart.resize(900, 500);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    // The hint is visible only while collapsed, so this click has to come before the panel is
    // opened.
    QTest::mouseClick(chart.findChild<QLabel*>("history_hint"), Qt::LeftButton);
    QVERIFY(!chart.expanded());
    QTest::mouseClick(chart.findChild<QLabel*>("history_title"), Qt::LeftButton);
    QVERIFY(chart.expanded());
    QTest::mouseClick(chart.findChild<QWidget*>("history_tab_2"), Qt::LeftButton);
    QVERIFY(chart.expanded());  // the tabs do not toggle
    QCOMPARE(chart.period_index(), 2);
    QCOMPARE(sc.asked.back(), 90);
    // The chosen tab carries the blue text colour and the others the muted one, read from the
    // widget property that holds the colour.
    QCOMPARE(chart.findChild<QPushButton*>("history_tab_2")->property("qvFg").value<QColor>(), C.blue.q());
    QCOMPARE(chart.findChild<QPushButton*>("history_tab_1")->property("qvFg").value<QColor>(), C.muted.q());
    // An explicit point on the header itself, so the strip beside the title is shown to toggle as
    // well as the title label.
    QTest::mouseClick(chart.findChild<QWidget*>("history_header"), Qt::LeftButton, {}, QPoint(400, 8));
    QVERIFY(!chart.expanded());
  }

  void the_focused_header_toggles_with_space_or_enter() {
    Script sc;
    PortfolioHistoryChart chart(nullptr, false, sc.loader());
    chart.resize(900, 500);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    auto* header = chart.findChild<QWidget*>("history_header");
    QVERIFY(header->focusPolicy() & Qt::TabFocus);
    header->setFocus(Qt::TabFocusReason);
    bool expanded = false;
    // The three keys flip the state in turn, to open, closed and open, and the accessible name has
    // to follow the title each time.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
      QTest::keyClick(header, key);
      expanded = !expanded;
      QCOMPARE(chart.expanded(), expanded);
      QCOMPARE(header->accessibleName(), chart.title_text());
    }
    // A key without a meaning here leaves the panel as the last toggle left it, open.
    QTest::keyClick(header, Qt::Key_A);
    QCOMPARE(chart.expanded(), expanded);
  }

  void periods_ask_for_their_days() {
    Script sc;
    PortfolioHistoryChart chart(nullptr, true, sc.loader());
    for (int i : {0, 1, 2, 4}) chart.choose_period(i);
    // Five requests for four choices: the first 30 comes from the constructor, then 7, 30, 90 and
    // 365. Index 1 asks for 30 days again although they are already loaded.
    QCOMPARE(sc.asked, (std::vector<int>{30, 7, 30, 90, 365}));
  }

  void one_point_shows_no_data_and_dashes() {
    Script sc;
    sc.s.returns = series({"2026-01-05"}, {1.5});
    PortfolioHistoryChart chart(nullptr, true, sc.loader());
    QVERIFY(chart.no_data_shown());
    QCOMPARE(chart.stat_texts(), QStringList(6, "—"));
    QVERIFY(chart.x_labels().isEmpty());
    QVERIFY(chart.left_labels().isEmpty());
  }

  void drawdown_example() {
    Script sc;
    const auto days = weekdays(4);
    // The returns fall from a peak of 3 to -2, so the drawdown is -2 - 3 = -5.00, a difference in
    // points. Measured on the values it would be 9.8M against 10.3M, about -4.85%.
    sc.s.returns = series(days, {1, 3, -2, 4});
    sc.s.values = series(days, {10'100'000, 10'300'000, 9'800'000, 10'400'000});
    PortfolioHistoryChart chart(nullptr, true, sc.loader());
    QVERIFY(!chart.no_data_shown());
    const QStringList s = chart.stat_texts();
    QCOMPARE(s[0], QString("-5.00%"));
    QCOMPARE(s[1], QString("+4.00%"));
    QCOMPARE(s[2], QString("-2.00%"));
    // Last return minus first, 4 - 1; the next figure is the mean, (1 + 3 - 2 + 4) / 4 = 1.5.
    QCOMPARE(s[4], QString("+3.00%"));
    QCOMPARE(s[5], QString("+1.50%"));
    QVERIFY(chart.zero_line_shown());
    QCOMPARE(chart.last_label_text(), QString("+4.00%"));
    QCOMPARE(chart.x_labels(), (QStringList{"01-05", "01-06", "01-07", "01-08"}));
    QVERIFY(chart.value_series_shown());
    QVERIFY(!chart.right_labels().isEmpty());
    for (const QString& l : chart.right_labels()) QVERIFY2(l.endsWith("M"), qPrintable(l));
    // The latest value, then the first and last day and the number of days.
    QCOMPARE(chart.info_text(), QString("평가액 10,400,000원  |  01-05 ~ 01-08  (4일)"));
    for (const QString& l : chart.left_labels())
      QVERIFY2(l.startsWith('+') || l.startsWith('-'), qPrintable(l));
  }

  void moving_average_needs_seven_points() {
    Script sc;
    sc.s.returns = series(weekdays(6), {1, 2, 3, 4, 5, 6});
    PortfolioHistoryChart chart(nullptr, true, sc.loader());
    // The average runs over seven points, so six give none and seven give exactly one.
    QCOMPARE(chart.moving_average_points(), 0);
    // All six returns are above zero, so no zero line is drawn.
    QVERIFY(!chart.zero_line_shown());
    sc.s.returns = series(weekdays(7), {1, 2, 3, 4, 5, 6, 7});
    chart.update();
    QCOMPARE(chart.moving_average_points(), 1);
  }

  void a_shorter_value_series_is_not_drawn() {
    Script sc;
    const auto days = weekdays(5);
    sc.s.returns = series(days, {1, 2, 3, 4, 5});
    // Four values for five days. The line is dropped, but the info text still takes the last value
    // and counts the five days of the returns.
    sc.s.values = series({days.begin(), days.end() - 1}, {1e6, 1e6, 1e6, 1e6});
    PortfolioHistoryChart chart(nullptr, true, sc.loader());
    QVERIFY(!chart.value_series_shown());
    QVERIFY(chart.right_labels().isEmpty());
    QCOMPARE(chart.info_text(), QString("평가액 1,000,000원  |  01-05 ~ 01-09  (5일)"));
  }

  void gaps_follow_the_market_calendar_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("shaded");
    QTest::newRow("Friday, Monday") << "2026-01-09"
                                    << "2026-01-12" << false;
    // Monday the 12th was a trading day without a record, so the gap is shaded; the weekend alone,
    // in the row above, is not one.
    QTest::newRow("Friday, Tuesday") << "2026-01-09"
                                     << "2026-01-13" << true;
    // 15 August 2027 is a Sunday and Monday the 16th its substitute holiday, so no trading day is
    // missing between Friday and Tuesday.
    QTest::newRow("around a substitute holiday") << "2027-08-13"
                                                 << "2027-08-17" << false;
    // 15 August 2025 is a Friday, so Thursday to Monday spans the holiday and a weekend only.
    QTest::newRow("around 15 August") << "2025-08-14"
                                      << "2025-08-18" << false;
  }
  void gaps_follow_the_market_calendar() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, shaded);
    Script sc;
    sc.s.returns = series({a.toStdString(), b.toStdString()}, {1, 2});
    PortfolioHistoryChart chart(nullptr, true, sc.loader());
    QCOMPARE(chart.shaded_slots().empty(), !shaded);
  }

  void info_line_keeps_the_last_good_period() {
    Script sc;
    sc.s.returns = series(weekdays(3), {1, 2, 3});
    PortfolioHistoryChart chart(nullptr, true, sc.loader());
    const QString before = chart.info_text();
    QVERIFY(!before.isEmpty());
    // One point is too few to draw. Choosing a period reloads and shows the no-data state, while
    // the info line keeps the text of the three-day series.
    sc.s.returns = series({"2026-01-05"}, {1});
    chart.choose_period(0);
    QCOMPARE(chart.info_text(), before);
    QVERIFY(chart.no_data_shown());
  }

  void reads_the_portfolio_database() {
    {
      // The inner block ends the writing DB before the chart's loader reads.
      DB db;
      const auto days = weekdays(3);
      const double r[] = {0.5, -0.25, 1.0};
      for (int i = 0; i < 3; ++i) {
        db.add_price(days[i] + " 15:40:00", SERIES_PROFIT_PCT, r[i], SOURCE_PORTFOLIO);
        db.add_price(days[i] + " 15:40:00", SERIES_PORTFOLIO, 5e6 + i, SOURCE_PORTFOLIO);
      }
    }
    // With 0 all three rows come back, oldest first, so the fixed dates need not fall within a
    // recent period.
    const auto s = PortfolioHistoryChart::load_from_db(0);
    QCOMPARE(s.returns.size(), std::size_t(3));
    QCOMPARE(s.values.size(), std::size_t(3));
    QCOMPARE(s.returns[1].value, -0.25);
    // Ignores the days the chart asks for and always passes 0, for the same reason. The change is
    // 1.0 - 0.5 = +0.50.
    PortfolioHistoryChart chart(nullptr, true, [](int) { return PortfolioHistoryChart::load_from_db(0); });
    QCOMPARE(chart.stat_texts()[4], QString("+0.50%"));
  }

  // The axes (grid, day labels, frame, right-axis labels) sit where the lines are drawn: at the first
  // layout and after every resize, without waiting for the next load.
  void axes_follow_every_resize() {
    Script sc;
    const auto days = weekdays(20);
    std::vector<double> r, v;
    for (int i = 0; i < 20; ++i) {
      r.push_back(i % 5 - 2.0);
      v.push_back(1e7 + i * 1e5);
    }
    sc.s.returns = series(days, r);
    sc.s.values = series(days, v);
    PortfolioHistoryChart chart(nullptr, true, sc.loader());
    chart.resize(1200, 600);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    auto* view = chart.findChild<QGraphicsView*>("history_view");
    QVERIFY(view);
    const int loads = chart.loads();
    // The first width repeats the current size to check the initial layout; the others shrink the
    // window once and then widen it twice.
    for (const int width : {1200, 700, 1000, 1100}) {
      chart.resize(width, 600);
      // Handles the pending layout events once. There is no retry here, since axes that catch up
      // later would count as a failure.
      QCoreApplication::processEvents();
      const QString at = QString("width %1").arg(width);
      const QRectF plot = chart.chart()->plotArea();
      QVERIFY2(plot.right() < view->width() && plot.width() > width / 2.0, qPrintable(at));
      const AxisItems ax = axis_items(view->scene());
      // Day labels centred on their points: the first on slot 0, the last on slot n - 1.
      const QPointF first = chart.chart()->mapToPosition({0, 0});
      // Twenty points take slots 0 to 19, and the twentieth weekday is 01-30, the label checked
      // below.
      const QPointF last = chart.chart()->mapToPosition({19, 0});
      // count() comes first because at() throws on a missing label; this way the check fails with
      // the width in its message.
      QVERIFY2(ax.labels.count("01-05") && std::abs(ax.labels.at("01-05").center().x() - first.x()) < 2,
               qPrintable(at));
      QVERIFY2(ax.labels.count("01-30") && std::abs(ax.labels.at("01-30").center().x() - last.x()) < 2,
               qPrintable(at));
      // Right-axis labels just right of the plot.
      for (const QString& l : chart.right_labels()) {
        QVERIFY2(ax.labels.count(l), qPrintable(at + " " + l));
        QVERIFY2(ax.labels.at(l).left() >= plot.right() && ax.labels.at(l).left() <= plot.right() + 12,
                 qPrintable(at + " " + l));
      }
      // Grid lines and the frame span exactly the plot's width.
      QVERIFY2(ax.grid_lines > 0, qPrintable(at));
      QVERIFY2(std::abs(ax.lines_left - plot.left()) < 6 && std::abs(ax.lines_right - plot.right()) < 6,
               qPrintable(at + QString(" lines %1..%2, plot %3..%4")
                                   .arg(ax.lines_left)
                                   .arg(ax.lines_right)
                                   .arg(plot.left())
                                   .arg(plot.right())));
    }
    QCOMPARE(chart.loads(), loads);  // a resize lays out again, it does not reload
  }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(PortfolioHistoryChartTest)
#include "portfolio_history_chart_test.moc"
