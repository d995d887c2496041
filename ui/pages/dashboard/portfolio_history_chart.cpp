/*
 * Draws a collapsible panel that plots daily returns against the left axis and total values
 * against the right, with days as slots 0 to n-1 on a shared x axis. Opening the panel, choosing a
 * period or refreshing it while open leads to load_and_draw(), which builds the chart once, asks
 * the loader for data_ and calls draw(). With a chart present, draw() throws away the previous
 * series and labels and rebuilds them from data_. Then layout_plot() derives the margins from the
 * finished labels, and place_overlays() positions the free texts on the resulting plot area, so
 * these steps must keep their order.
 */
#include "ui/pages/dashboard/portfolio_history_chart.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "core/base/clock.h"
#include "core/rules/history_stats.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace qv {

// The chart view lays the plot area out again whenever it changes size.
class HistoryChartView : public QChartView {
 public:
  HistoryChartView(QChart* chart, QWidget* parent, std::function<void()> on_resize)
      : QChartView(chart, parent), on_resize_(std::move(on_resize)) {}

 protected:
  // The base handler runs first, so the callback has the last word on the plot area after Qt has
  // done its own resizing.
  void resizeEvent(QResizeEvent* ev) override {
    QChartView::resizeEvent(ev);
    if (on_resize_) on_resize_();
  }

 private:
  std::function<void()> on_resize_;
};

namespace {

constexpr int CHART_HEIGHT = 320;  // 3.2 inches at 100 dots per inch

QString q(const std::string& s) { return QString::fromStdString(s); }

// Works on its own copy, so a theme colour passed in keeps its opacity.
QColor with_alpha(QColor c, double a) {
  c.setAlphaF(static_cast<float>(a));
  return c;
}

// Presses on a widget toggle the panel (the header row and its title, and Space or Enter while
// the header has the focus) or are swallowed (the hint, which sits on the header row but must not
// toggle).
class PressFilter : public QObject {
 public:
  PressFilter(QObject* parent, std::function<void()> on_press)
      : QObject(parent), on_press_(std::move(on_press)) {}

 protected:
  // Returning true stops a press on the title from travelling on to the header, whose own filter
  // would toggle a second time. Presses of other buttons are swallowed without toggling. With an
  // empty callback, mouse presses are still swallowed, but keys go on to their normal handling.
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() == QEvent::MouseButtonPress) {
      if (static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton && on_press_) on_press_();
      return true;
    }
    if (ev->type() == QEvent::KeyPress && on_press_) {
      const int key = static_cast<QKeyEvent*>(ev)->key();
      if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        on_press_();
        return true;
      }
    }
    return QObject::eventFilter(obj, ev);
  }

 private:
  std::function<void()> on_press_;
};

// Without an owner the line belongs to nobody until it is added to the chart or made a child of an
// area.
QLineSeries* line_of(const std::vector<QPointF>& pts, QObject* owner = nullptr) {
  auto* s = new QLineSeries(owner);
  s->append(QList<QPointF>(pts.begin(), pts.end()));
  return s;
}

// An area series between two lines; the lines are owned by the area so that removing the area
// from the chart frees all three.
QAreaSeries* area_of(const std::vector<QPointF>& upper, const std::vector<QPointF>& lower) {
  QLineSeries* up = line_of(upper);
  QLineSeries* lo = line_of(lower);
  auto* a = new QAreaSeries(up, lo);
  // The area must have no parent before the lines become its children: if it were still a child of
  // one of them, the ownership would form a cycle.
  a->setParent(nullptr);
  up->setParent(a);
  lo->setParent(a);
  return a;
}

// QCategoryAxis refuses a label it already holds, and an end value not above the last one, so old
// labels must go before a new set is appended. The loop walks a returned list, which removing from
// the axis does not disturb.
void clear_labels(QCategoryAxis* ax) {
  for (const QString& l : ax->categoriesLabels()) ax->remove(l);
}

void style_axis(QCategoryAxis* ax, QColor label_colour, bool grid) {
  // Puts each label at its category's end value instead of the middle of the category, so the axis
  // can serve as a numeric one with free label texts.
  ax->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  ax->setLabelsColor(label_colour);
  ax->setLabelsFont(mono_font(7).font());
  ax->setLinePen(QPen(C.border.q(), 1));
  ax->setGridLineVisible(grid);
  ax->setGridLinePen(QPen(with_alpha(C.border, 0.7), 1));
  ax->setMinorGridLineVisible(false);
  ax->setShadesVisible(false);
}

}  // namespace

// Runs synchronously on the caller's thread with a connection opened for this one call.
PortfolioHistoryChart::Series PortfolioHistoryChart::load_from_db(int days) {
  Series s;
  try {
    DB db;
    s.returns = db.list_profit_pct_history(HISTORY_LIMIT, days);
    s.values = db.list_portfolio_history(HISTORY_LIMIT, days);
    db.close();
  } catch (...) {
    // Drops a half-finished result too: if the returns were read and the values then failed, both
    // come back empty.
    s = {};
  }
  return s;
}

// An empty loader is replaced by the database reader, so load_and_draw() can call loader_ without
// testing it.
PortfolioHistoryChart::PortfolioHistoryChart(QWidget* parent, bool start_expanded, Loader loader)
    : QFrame(parent), loader_(loader ? std::move(loader) : Loader(&PortfolioHistoryChart::load_from_db)) {
  setObjectName("history_chart");
  plot_height_ = CHART_HEIGHT;
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, C.surface);
  setPalette(pal);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  header_ = mk_frame(this, C.surface);
  header_->setObjectName("history_header");
  header_->setCursor(Qt::PointingHandCursor);
  auto* hrow = new QHBoxLayout(header_);
  hrow->setContentsMargins(12, 6, 12, 4);
  hrow->setSpacing(0);
  title_ = mk_label(header_, {}, {.fg = C.text, .bg = C.surface, .font = text_font(10, true)});
  title_->setObjectName("history_title");
  hint_ = mk_label(header_, QStringLiteral("  ← 클릭하여 펼치기"),
                   {.fg = C.muted, .bg = C.surface, .font = mono_font(8)});
  hint_->setObjectName("history_hint");
  hrow->addWidget(title_);
  hrow->addWidget(hint_);
  hrow->addStretch(1);
  // The tabs share one container so that apply_state() can hide or show them in a single call.
  tabs_box_ = new QWidget(header_);
  auto* trow = new QHBoxLayout(tabs_box_);
  trow->setContentsMargins(0, 0, 0, 0);
  trow->setSpacing(1);
  for (std::size_t i = 0; i < PERIODS.size(); ++i) {
    QPushButton* b = mk_btn(tabs_box_, QString::fromUtf8(PERIODS[i].label),
                            [this, i] { choose_period(static_cast<int>(i)); });
    b->setObjectName(QString("history_tab_%1").arg(i));
    tabs_.push_back(b);
    trow->addWidget(b);
  }
  hrow->addWidget(tabs_box_);
  // Reached with Tab; Space or Enter toggles it like a click.
  header_->setFocusPolicy(Qt::StrongFocus);
  header_->setAccessibleDescription(QStringLiteral("Space 또는 Enter: 펼치기/접기"));
  // The header, title and hint each need a filter of their own, because a filter sees only events
  // sent to the widget it is installed on. The panel owns all three.
  header_->installEventFilter(new PressFilter(this, [this] { toggle(); }));
  title_->installEventFilter(new PressFilter(this, [this] { toggle(); }));
  hint_->installEventFilter(new PressFilter(this, {}));
  col->addWidget(header_);

  body_ = new QWidget(this);
  body_->setObjectName("history_body");
  auto* bcol = new QVBoxLayout(body_);
  bcol->setContentsMargins(0, 2, 0, 8);
  bcol->setSpacing(0);

  auto* irow = new QHBoxLayout();
  irow->setContentsMargins(14, 4, 14, 0);
  info_ = mk_label(
      body_, {},
      {.fg = C.muted, .bg = C.surface, .font = mono_font(8), .align = Qt::AlignRight | Qt::AlignVCenter});
  info_->setObjectName("history_info");
  irow->addWidget(info_);
  bcol->addLayout(irow);

  auto* srow = new QHBoxLayout();
  srow->setContentsMargins(14, 8, 14, 0);
  srow->setSpacing(3);
  for (std::size_t i = 0; i < STAT_CAPTIONS.size(); ++i) {
    QFrame* cell = mk_frame(body_, C.card);
    cell->setObjectName(QString("history_stat_cell_%1").arg(i));
    auto* ccol = new QVBoxLayout(cell);
    ccol->setContentsMargins(8, 4, 8, 4);
    ccol->setSpacing(1);
    QLabel* cap = mk_label(cell, QString::fromUtf8(STAT_CAPTIONS[i]),
                           {.fg = C.dim, .bg = C.card, .font = mono_font(7), .align = Qt::AlignCenter});
    cap->setObjectName(QString("history_stat_caption_%1").arg(i));
    // The six value labels are kept in stats_ because draw() rewrites them; the captions never
    // change and are not stored.
    stats_[i] = mk_label(cell, QString::fromUtf8(STAT_UNKNOWN),
                         {.fg = C.text, .bg = C.card, .font = mono_font(10, true), .align = Qt::AlignCenter});
    stats_[i]->setObjectName(QString("history_stat_%1").arg(i));
    ccol->addWidget(cap);
    ccol->addWidget(stats_[i]);
    srow->addWidget(cell, 1);
  }
  bcol->addLayout(srow);
  col->addWidget(body_);

  expanded_ = start_expanded;
  restyle_tabs();
  apply_state();
  // No chart exists yet, so this call only writes the statistics for an empty series and returns.
  // A panel that starts open then loads its data, while a collapsed one leaves the loader
  // uncalled.
  draw();
  if (expanded_) load_and_draw();
}

// The plot is built when the panel first opens: a collapsed panel (the default) costs no chart.
void PortfolioHistoryChart::build_plot() {
  // Later loads reuse the same chart, axes and overlay items; only the series and labels are
  // replaced.
  if (chart_) return;
  chart_ = new QChart();
  chart_->legend()->hide();
  chart_->setBackgroundRoundness(0);
  chart_->setBackgroundBrush(C.surface.q());
  chart_->setBackgroundPen(Qt::NoPen);
  chart_->setPlotAreaBackgroundBrush(C.surface.q());
  chart_->setPlotAreaBackgroundVisible(true);
  chart_->setMargins(QMargins(0, 0, 0, 0));
  chart_->setAnimationOptions(QChart::NoAnimation);
  ax_x_ = new QCategoryAxis(chart_);
  ax_l_ = new QCategoryAxis(chart_);
  ax_r_ = new QCategoryAxis(chart_);
  style_axis(ax_x_, C.dim, false);
  style_axis(ax_l_, C.dim, true);
  style_axis(ax_r_, C.blue, false);
  chart_->addAxis(ax_x_, Qt::AlignBottom);
  chart_->addAxis(ax_l_, Qt::AlignLeft);
  chart_->addAxis(ax_r_, Qt::AlignRight);
  // Stays hidden until draw() finds a value series it can show.
  ax_r_->setVisible(false);

  // As children of the chart, both texts are deleted with it and use its coordinates, which lets
  // place_overlays() apply mapped positions directly. Their high z value keeps them above the
  // series.
  last_label_ = new QGraphicsSimpleTextItem(chart_);
  last_label_->setFont(text_font(8, true).font());
  last_label_->setZValue(20);
  no_data_ = new QGraphicsSimpleTextItem(chart_);
  QFont nf = text_font(9).font();
  nf.setItalic(true);
  no_data_->setFont(nf);
  no_data_->setBrush(C.dim.q());
  no_data_->setText(QStringLiteral("No data yet  —  data accumulates over trading days"));
  no_data_->setZValue(20);

  // The view takes ownership of the chart. Its callback keeps the margins right when the window
  // changes size without a new load.
  view_ = new HistoryChartView(chart_, body_, [this] { layout_plot(); });
  view_->setObjectName("history_view");
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setBackgroundBrush(C.surface.q());
  // Applies a height that set_plot_height() may have stored before the view existed.
  view_->setFixedHeight(plot_height_);
  view_->setAccessibleName(QStringLiteral("포트폴리오 수익률 추이 차트"));
  // The plot is created after the info line and statistics, so it is inserted at index 0 to stand
  // above them. The cast relies on the constructor having given body_ a QVBoxLayout.
  static_cast<QVBoxLayout*>(body_->layout())->insertWidget(0, view_);
}

// Derives everything that depends on expanded_ in one place, so it must run after each change of
// that flag. The accessible name is copied from the title and therefore includes the arrow.
void PortfolioHistoryChart::apply_state() {
  const QString arrow = expanded_ ? QStringLiteral("▼") : QStringLiteral("▶");
  title_->setText(QStringLiteral("📈  포트폴리오 수익률 추이  ") + arrow);
  header_->setAccessibleName(title_->text());
  set_label_colors(title_, expanded_ ? C.text : C.muted);
  hint_->setVisible(!expanded_);
  tabs_box_->setVisible(expanded_);
  body_->setVisible(expanded_);
}

void PortfolioHistoryChart::set_plot_height(int px) {
  plot_height_ = px;
  // The comparison avoids a needless layout pass when the height is already right.
  if (view_ && view_->height() != px) view_->setFixedHeight(px);
}

// setFixedHeight() sets the maximum too, so this gives the requested height even before the layout
// has applied it.
int PortfolioHistoryChart::plot_height() const { return view_ ? view_->maximumHeight() : plot_height_; }

// Collapsing keeps the chart and its data; opening again loads afresh instead of showing the old
// state.
void PortfolioHistoryChart::toggle() {
  expanded_ = !expanded_;
  apply_state();
  if (expanded_) load_and_draw();
}

void PortfolioHistoryChart::update() {
  if (expanded_) load_and_draw();
}

// An index out of range changes nothing. Choosing the current period again still reloads it.
void PortfolioHistoryChart::choose_period(int index) {
  if (index < 0 || index >= static_cast<int>(PERIODS.size())) return;
  period_ = index;
  restyle_tabs();
  load_and_draw();
}

void PortfolioHistoryChart::restyle_tabs() {
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    const bool on = static_cast<int>(i) == period_;
    style_btn(tabs_[i], {.bg = C.surface,
                         .fg = on ? C.blue : C.muted,
                         .font = text_font(8, on),
                         .padx = 7,
                         .pady = 2,
                         .active_bg = C.border,
                         .active_fg = C.text});
  }
}

// The period is turned into a number of days from today's local date at every load, so a panel
// left open past midnight uses the new day.
void PortfolioHistoryChart::load_and_draw() {
  const std::chrono::year_month_day today = [] {
    const LocalTime lt = to_local(qv::now());
    return std::chrono::year_month_day{std::chrono::year{lt.year},
                                       std::chrono::month{static_cast<unsigned>(lt.month)},
                                       std::chrono::day{static_cast<unsigned>(lt.day)}};
  }();
  const int days = period_days(PERIODS[static_cast<std::size_t>(period_)], today);
  // Counts attempts, including those whose loader throws.
  ++loads_;
  build_plot();
  try {
    data_ = loader_(days);
  } catch (...) {
    // A failed load clears the data, so draw() shows the empty state instead of the previous
    // period's curve.
    data_ = {};
  }
  draw();
}

// Needs an existing chart. Removing the series also deletes them, so return_line_ must be reset
// here or place_overlays() would follow a dangling pointer. The axes and overlay texts survive for
// the next drawing.
void PortfolioHistoryChart::clear_plot() {
  chart_->removeAllSeries();
  for (QCategoryAxis* ax : {ax_x_, ax_l_, ax_r_}) clear_labels(ax);
  return_line_ = nullptr;
  zero_line_ = false;
  value_shown_ = false;
  ma_points_ = 0;
  shaded_.clear();
  last_label_->setVisible(false);
  no_data_->setVisible(false);
}

// Splits the returns into two parallel lists, where one index gives the value, the day and the x
// position of a point.
void PortfolioHistoryChart::draw() {
  std::vector<double> r;
  std::vector<std::string> days;
  for (const auto& p : data_.returns) {
    r.push_back(p.value);
    days.push_back(p.day);
  }

  // The statistics are written before the early returns below, so they follow the data even
  // without a chart or with a single day.
  const auto texts = history_stat_texts(history_stats(r));
  for (std::size_t i = 0; i < stats_.size(); ++i) stats_[i]->setText(q(texts[i]));
  if (!chart_) return;
  clear_plot();

  const int n = static_cast<int>(r.size());
  // One point makes no line: with a single day the statistics use its return, but the plot shows
  // only the "no data" text.
  if (n < 2) {
    // The info line keeps the text of the last period that had enough points.
    ax_x_->setRange(0, 1);
    ax_l_->setRange(0, 1);
    ax_l_->setLabelsVisible(false);
    ax_x_->setLabelsVisible(false);
    ax_l_->setGridLineVisible(false);
    ax_r_->setVisible(false);
    no_data_->setVisible(true);
    place_overlays();
    return;
  }
  ax_l_->setLabelsVisible(true);
  ax_x_->setLabelsVisible(true);
  ax_l_->setGridLineVisible(true);

  // The sign of the last return colours the line, its fill, the dot, the label and the left axis;
  // exactly 0 counts as green.
  const QColor line_colour = r.back() >= 0 ? C.green.q() : C.red.q();
  // Zero joins the values used for the range because the fill below is drawn against it: returns
  // of 2.0 and 3.5 are passed on as 2.0, 3.5 and 0.
  std::vector<double> with_zero = r;
  with_zero.push_back(0);
  const auto [lo, hi] = padded_range(with_zero);
  // Leaves half a slot free at each side: five days occupy 0 to 4 and the axis runs from -0.5 to
  // 4.5.
  const double x0 = -0.5, x1 = n - 0.5;

  // A series must be in the chart before axes can be attached to it. Adding it also passes
  // ownership to the chart, and the order of these calls sets what is drawn on top.
  auto attach = [this](QAbstractSeries* s, QAbstractAxis* y) {
    chart_->addSeries(s);
    s->attachAxis(ax_x_);
    s->attachAxis(y);
  };

  // Gap shading first, so that it lies behind everything.
  shaded_ = gap_slots(days);
  // Slot i covers the stretch between points i and i+1 over the full height: 3 shades from x = 3
  // to x = 4.
  for (int i : shaded_) {
    QAreaSeries* a = area_of({{double(i), hi}, {double(i + 1), hi}}, {{double(i), lo}, {double(i + 1), lo}});
    a->setPen(Qt::NoPen);
    a->setBrush(with_alpha(C.muted, 0.08));
    attach(a, ax_l_);
  }

  // The value series on the right axis, only when it matches the returns day for day in number.
  value_shown_ = data_.values.size() == r.size();
  if (value_shown_) {
    std::vector<double> v;
    for (const auto& p : data_.values) v.push_back(p.value);
    const auto [vlo, vhi] = padded_range(v);
    std::vector<QPointF> up, down;
    for (int i = 0; i < n; ++i) {
      up.emplace_back(i, v[static_cast<std::size_t>(i)]);
      // The fill goes down to the bottom of the value range, not to zero, so zero need not lie on
      // this axis.
      down.emplace_back(i, vlo);
    }
    QAreaSeries* fill = area_of(up, down);
    fill->setPen(Qt::NoPen);
    fill->setBrush(with_alpha(C.blue, 0.10));
    attach(fill, ax_r_);
    // A separate line is needed because the ones inside the area belong to it.
    QLineSeries* vline = line_of(up);
    vline->setPen(QPen(with_alpha(C.blue, 0.5), 1));
    attach(vline, ax_r_);
    ax_r_->setRange(vlo, vhi);
    // Takes the larger absolute end of the range: 2,500,000 gives a unit of 1e6, 800,000 one of
    // 1e3.
    const double unit = std::max(std::abs(vlo), std::abs(vhi)) >= 1e6 ? 1e6 : 1e3;
    for (double t : nice_ticks(vlo, vhi, 4, unit)) ax_r_->append(q(value_axis_label(t)), t);
    ax_r_->setVisible(true);
  } else {
    ax_r_->setVisible(false);
  }

  std::vector<QPointF> pts, zero;
  for (int i = 0; i < n; ++i) {
    pts.emplace_back(i, r[static_cast<std::size_t>(i)]);
    zero.emplace_back(i, 0);
  }
  // Filling against zero makes negative returns hang below the baseline and positive ones rise
  // above it.
  QAreaSeries* rfill = area_of(pts, zero);
  rfill->setPen(Qt::NoPen);
  rfill->setBrush(with_alpha(line_colour, 0.20));
  attach(rfill, ax_l_);

  zero_line_ = crosses_zero(r);
  if (zero_line_) {
    QLineSeries* z = line_of({{x0, 0}, {x1, 0}});
    QPen pen(C.border.q(), 1, Qt::DashLine);
    z->setPen(pen);
    attach(z, ax_l_);
  }

  const auto ma = moving_average_7(r);
  ma_points_ = static_cast<int>(ma.size());
  if (!ma.empty()) {
    std::vector<QPointF> mpts;
    // Each average carries its own slot, so a list shorter than the returns still lines up with
    // the right days.
    for (const auto& [i, m] : ma) mpts.emplace_back(i, m);
    QLineSeries* mline = line_of(mpts);
    mline->setPen(QPen(C.dim.q(), 1.2, Qt::DotLine));
    attach(mline, ax_l_);
  }

  // The pointer is kept so that place_overlays() can find the last point on screen. The line comes
  // after the fills and the average, so it covers them.
  return_line_ = line_of(pts);
  QPen rpen(line_colour, 1.6);
  rpen.setCapStyle(Qt::RoundCap);
  rpen.setJoinStyle(Qt::RoundJoin);
  return_line_->setPen(rpen);
  attach(return_line_, ax_l_);

  auto* dot = new QScatterSeries();
  dot->setMarkerShape(QScatterSeries::MarkerShapeCircle);
  dot->setMarkerSize(7);
  dot->setColor(line_colour);
  dot->setBorderColor(line_colour);
  dot->append(n - 1, r.back());
  attach(dot, ax_l_);

  last_label_->setText(q(last_return_label(r.back())));
  last_label_->setBrush(line_colour);
  last_label_->setVisible(true);

  ax_l_->setRange(lo, hi);
  ax_l_->setLabelsColor(line_colour);
  // The ticks must ascend, since the axis ignores an end value that is not above the one before.
  for (double t : nice_ticks(lo, hi, 5, 0.1)) ax_l_->append(q(return_axis_label(t)), t);

  ax_x_->setRange(x0, x1);
  // Starts the first category at -0.5, so a label at slot 0 closes a category that has some width.
  ax_x_->setStartValue(x0);
  for (int t : x_tick_positions(n)) ax_x_->append(q(mm_dd(days[static_cast<std::size_t>(t)])), t);

  std::optional<double> last_value;
  // The last value feeds the info line even when the value series was left out for its differing
  // count.
  if (!data_.values.empty()) last_value = data_.values.back().value;
  info_->setText(q(history_info_line(days, last_value)));
  view_->setAccessibleDescription(info_->text() + QStringLiteral("  ·  ") + last_label_->text());
  // Comes last because the margins depend on the labels just appended.
  layout_plot();
}

void PortfolioHistoryChart::layout_plot() {
  if (!chart_) return;
  const QSizeF sz = view_->size();
  // A view without a size has nothing to lay out; the resize that gives it one calls this again.
  if (sz.width() <= 0 || sz.height() <= 0) return;
  chart_->resize(sz);
  // 9 % to 88 % of the width, unless the tick labels (larger at a large font scale) need more.
  auto widest = [](QCategoryAxis* ax) {
    const QFontMetrics fm(ax->labelsFont());
    int w = 0;
    for (const QString& l : ax->categoriesLabels()) w = std::max(w, fm.horizontalAdvance(l));
    return w;
  };
  // At a width of 800 the share is 72 pixels: labels 40 wide need only 56, so 72 stands, while
  // labels 70 wide raise it to 86.
  const double left = std::max(sz.width() * 0.09, widest(ax_l_) + 16.0);
  // A hidden value axis needs no label room, but the 12 % share remains, so the plot's right edge
  // does not jump when that axis goes away.
  const double right = std::max(sz.width() * 0.12, (ax_r_->isVisible() ? widest(ax_r_) : 0) + 16.0);
  // Below the plot only the day labels: room for them and no more, so no band stays empty.
  const double top = sz.height() * 0.07;
  const double bottom = QFontMetrics(ax_x_->labelsFont()).height() + 12.0;
  // Sets the area explicitly in place of the chart's automatic one. At a height of 320 with a
  // label font 12 high, the top takes 22.4, the bottom 24 and the plot 273.6.
  chart_->setPlotArea(QRectF(left, top, sz.width() - left - right, sz.height() - top - bottom));
  // The axes take their geometry from the chart's layout pass; without one now they keep the
  // previous plot area until the next load.
  if (QGraphicsLayout* l = chart_->layout()) {
    l->invalidate();
    l->activate();
  }
  // Mapping a point to the screen uses the plot area, so the texts can only be placed after it is
  // set.
  place_overlays();
}

void PortfolioHistoryChart::place_overlays() {
  if (!chart_) return;
  const QRectF pa = chart_->plotArea();
  const QRectF nb = no_data_->boundingRect();
  no_data_->setPos(pa.center().x() - nb.width() / 2, pa.center().y() - nb.height() / 2);
  // In the empty state return_line_ is null, and only the centred text is moved.
  if (return_line_ && return_line_->count() > 0) {
    const QPointF last = return_line_->at(return_line_->count() - 1);
    const QPointF at = chart_->mapToPosition(last, return_line_);
    const QRectF lb = last_label_->boundingRect();
    // Puts the label's lower right corner 6 pixels left of and above the last point, as there is
    // little room to its right. For a point at (700, 100) and a label of 50 by 14 it starts at
    // (644, 80).
    last_label_->setPos(at.x() - 6 - lb.width(), at.y() - 6 - lb.height());
  }
}

QString PortfolioHistoryChart::title_text() const { return title_->text(); }
QString PortfolioHistoryChart::info_text() const { return info_->text(); }

QStringList PortfolioHistoryChart::stat_texts() const {
  QStringList out;
  for (QLabel* l : stats_) out << l->text();
  return out;
}

// Returns an empty list before the chart exists and while the labels are hidden for lack of data.
QStringList PortfolioHistoryChart::x_labels() const {
  return ax_x_ && ax_x_->labelsVisible() ? ax_x_->categoriesLabels() : QStringList();
}
QStringList PortfolioHistoryChart::left_labels() const {
  return ax_l_ && ax_l_->labelsVisible() ? ax_l_->categoriesLabels() : QStringList();
}
QStringList PortfolioHistoryChart::right_labels() const {
  return ax_r_ && ax_r_->isVisible() ? ax_r_->categoriesLabels() : QStringList();
}
// A graphics item keeps its own visibility when the view is hidden, so this still reports the last
// drawing after the panel is collapsed.
bool PortfolioHistoryChart::no_data_shown() const { return no_data_ && no_data_->isVisible(); }
QString PortfolioHistoryChart::last_label_text() const {
  return last_label_ && last_label_->isVisible() ? last_label_->text() : QString();
}

}  // namespace qv
