/*
 * Draws one stock's price chart, either from bars fetched on a detached thread or from a stop
 * simulation handed in by the caller. Choosing a tab or ending a simulation leads to _fetch(),
 * which raises generation_; the answer comes back through the mailbox to _draw() or
 * _placeholder(), which drop it when its number is no longer current. show_simulation() raises the
 * same number, so a late answer cannot replace the simulation. _paint() works from shows_,
 * series_, overlay_ and hover_, and stores the layout in which the pointer is then looked up, so
 * hovering by pointer depends on an earlier drawing.
 */
#include "ui/pages/charts/mini_chart.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "core/base/text.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/pages/charts/chart_paint.h"

namespace qv {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// One count for all charts together; atomic because fetches raise it and the detached threads
// lower it.
std::atomic<int> g_running{0};

// 300 px at scale 1; larger fonts get room for their labels.
int canvas_height() { return MINI_HEIGHT + (font_scale() - 1) * 40; }

}  // namespace

// Holds no chart state of its own: painting, pointer and keys are passed on to the owner, whose
// private members it reaches as a friend.
class MiniChart::Canvas : public QWidget {
 public:
  explicit Canvas(MiniChart* owner) : QWidget(owner), owner_(owner) {
    setObjectName("mini_canvas");
    // Without tracking, Qt sends move events only while a button is held, and the readout would
    // not follow a plain hover.
    setMouseTracking(true);
    // Qt fills the widget with the palette's window colour before each paintEvent, so _paint() may
    // return early and still leave an empty card instead of old pixels.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, C.card);
    setPalette(p);
    setMinimumHeight(canvas_height());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumWidth(200);
    // Left and right step through the bars from the keyboard, as the pointer does.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("가격 차트"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    owner_->_paint(p, width(), height());
  }
  void mouseMoveEvent(QMouseEvent* ev) override {
    // While a loading text or a message is up, layout_ may still describe bars drawn earlier, so a
    // position is looked up in the bars state only.
    if (owner_->shows_ != Shows::bars) return owner_->_set_hover(std::nullopt);
    owner_->_set_hover(owner_->layout_.index_at(ev->position().x()));
  }
  void leaveEvent(QEvent*) override { owner_->_set_hover(std::nullopt); }
  void keyPressEvent(QKeyEvent* ev) override {
    // Outside the bars state the count is taken as 0, which sends the arrow keys to the base class
    // like any other key.
    const std::size_t n = owner_->shows_ == Shows::bars ? owner_->series_.size() : 0;
    if (n == 0 || (ev->key() != Qt::Key_Left && ev->key() != Qt::Key_Right))
      return QWidget::keyPressEvent(ev);
    owner_->_set_hover(stepped_hover(owner_->hover_, n, ev->key() == Qt::Key_Left));
  }
  void focusOutEvent(QFocusEvent*) override { owner_->_set_hover(std::nullopt); }

 private:
  MiniChart* owner_;
};

MiniChart::MiniChart(QWidget* parent, std::string ticker, double buy_price, double trail_stop,
                     double bep_price, Currency currency)
    : QFrame(parent),
      ticker_(std::move(ticker)),
      currency_(currency),
      refs_{buy_price, trail_stop, bep_price},
      mailbox_(std::make_shared<Mailbox>(this)) {
  setObjectName("mini_chart");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, C.bg);
  setPalette(pal);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(1);

  QFrame* tabrow = mk_frame(this, C.surface);
  tabrow->setObjectName("mini_tabs");
  auto* trow = new QHBoxLayout(tabrow);
  trow->setContentsMargins(0, 0, 8, 0);
  trow->setSpacing(0);
  for (std::size_t i = 0; i < MINI_PERIODS.size(); ++i) {
    QPushButton* b = mk_btn(tabrow, QString::fromUtf8(MINI_PERIODS[i].label));
    b->setObjectName(QStringLiteral("mini_tab_%1").arg(i));
    // Reacts as the button goes down, without waiting for the release. `i` is captured by value
    // because the loop is long over when a press comes.
    connect(b, &QPushButton::pressed, this, [this, i] { select_tab(i); });
    trow->addWidget(b);
    tabs_.push_back(b);
  }
  trow->addStretch(1);
  status_ =
      mk_label(tabrow, QStringLiteral("데이터 로딩 중..."), {.fg = C.muted, .bg = C.surface, .font = F.xs});
  status_->setObjectName("mini_status");
  trow->addWidget(status_);
  col->addWidget(tabrow);

  canvas_ = new Canvas(this);
  col->addWidget(canvas_, 1);

  QFrame* legend = mk_frame(this, C.card);
  legend->setObjectName("mini_legend");
  auto* lrow = new QHBoxLayout(legend);
  lrow->setContentsMargins(6, 3, 8, 3);
  lrow->setSpacing(0);
  struct Entry {
    Colour colour;
    const char* text;
    const char* name;
  };
  for (const Entry& e : {Entry{C.blue, "현재가", "close"}, Entry{C.green, "매수가", "buy"},
                         Entry{C.red, "트레일선", "trail"}, Entry{C.yellow, "손익분기점", "bep"}}) {
    QLabel* dot = mk_label(legend, QStringLiteral("●"), {.fg = e.colour, .bg = C.card, .font = mono_font(8)});
    dot->setObjectName(QStringLiteral("mini_legend_dot_%1").arg(e.name));
    // A screen reader would get just a bullet from the dot, so it carries the name of its line.
    dot->setAccessibleName(QString::fromUtf8(e.text));
    QLabel* text = mk_label(legend, QString::fromUtf8(e.text), {.fg = C.muted, .bg = C.card, .font = F.xs});
    text->setObjectName(QStringLiteral("mini_legend_%1").arg(e.name));
    lrow->addWidget(dot);
    lrow->addSpacing(1);
    lrow->addWidget(text);
    lrow->addSpacing(12);
  }
  readout_ = mk_label(
      legend, {},
      {.fg = C.text, .bg = C.card, .font = mono_font(8), .align = Qt::AlignRight | Qt::AlignVCenter});
  // The ignored width keeps a long readout from widening the legend, and with it the chart; the
  // label lives with what the stretch gives it.
  readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  readout_->setObjectName("mini_hover");
  readout_->setAccessibleName(QStringLiteral("차트 위치의 값"));
  lrow->addWidget(readout_, 1);
  col->addWidget(legend);

  // These two come last: _restyle_tabs() walks tabs_, and _fetch() writes to status_ and canvas_.
  // The default tab is thus loading as soon as the chart exists.
  _restyle_tabs();
  _fetch();
}

// Fetch threads are detached and may outlive the chart. They share ownership of the mailbox, so it
// is still there for them to post to, and closing it marks the end of the time in which `self` may
// be used.
MiniChart::~MiniChart() { mailbox_->close(); }

int MiniChart::fetches_running() { return g_running.load(); }

void MiniChart::update_lines(double buy_price, double trail_stop, double bep_price) {
  refs_ = {buy_price, trail_stop, bep_price};
}

// An index past the last tab changes nothing, not even a simulation on show. The current tab is
// not filtered out, so choosing it again fetches afresh.
void MiniChart::select_tab(std::size_t index) {
  if (index >= MINI_PERIODS.size()) return;
  overlay_.reset();
  tab_ = index;
  _restyle_tabs();
  _fetch();
}

void MiniChart::show_simulation(StopOverlay overlay) {
  ++generation_;  // a period's answer still on its way is dropped
  // The bars are copied before the overlay is moved into place; the other way round they would be
  // read from a moved-from object.
  series_ = overlay.series;
  series_.currency = currency_;
  overlay_ = std::move(overlay);
  shows_ = series_.empty() ? Shows::message : Shows::bars;
  message_ = series_.empty() ? QStringLiteral("시뮬레이션할 가격 이력이 없습니다") : QString();
  status_->setText(QStringLiteral("🧪 시뮬레이션 %1일").arg(series_.size()));
  // hover_ counts bars of the old series and would point at another date in the new one. Clearing
  // it also lets the next _set_hover() with the same index write its text instead of returning
  // early.
  _set_hover(std::nullopt);
  canvas_->update();
  _describe();
}

// Does nothing without a simulation, so a needless call costs no fetch. The simulation has
// overwritten series_, which is why the tab's bars are fetched again and not restored.
void MiniChart::clear_simulation() {
  if (!overlay_) return;
  overlay_.reset();
  _fetch();
}

QString MiniChart::status_text() const { return status_->text(); }
QString MiniChart::hover_text() const { return readout_->text(); }
QWidget* MiniChart::canvas() const { return canvas_; }

void MiniChart::_restyle_tabs() {
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    const bool on = i == tab_;
    style_btn(tabs_[i], {.bg = on ? C.blue_bg : C.surface,
                         .fg = on ? C.blue : C.muted,
                         .font = text_font(9, on),
                         .padx = 10,
                         .pady = 5,
                         .active_bg = C.blue_bg,
                         .active_fg = C.blue});
    tabs_[i]->setAccessibleDescription(on ? QStringLiteral("선택됨") : QString());
  }
}

// Starts a fetch of the current tab under a new generation. Earlier fetches are neither cancelled
// nor waited for: after quick presses several threads run side by side, and the newest number
// decides whose answer is used.
void MiniChart::_fetch() {
  const std::uint64_t gen = ++generation_;
  ++fetches_;
  status_->setText(QStringLiteral("⏳ 로딩..."));
  shows_ = Shows::nothing;
  message_.clear();
  _set_hover(std::nullopt);
  canvas_->update();
  // The loading text waits 80 ms, so a quick answer appears without a flash of text before it.
  // Both tests are needed: a newer fetch changes generation_, while an answer to this one has
  // already moved shows_ on. With `this` as the context object, the timer does not fire once the
  // chart is destroyed.
  QTimer::singleShot(80, this, [this, gen] {
    if (gen != generation_ || shows_ != Shows::nothing) return;
    shows_ = Shows::loading;
    canvas_->update();
  });
  const ChartPeriod period = MINI_PERIODS[tab_];
  // Raised before the thread starts, so a reader of the count right after a fetch cannot see 0
  // while the work has yet to begin.
  ++g_running;
  // The thread works on its own copies of ticker and period and reads no member of the chart;
  // `self` is used only inside the posted function.
  std::thread([mb = mailbox_, self = this, ticker = ticker_, period, gen] {
    MiniFetch f = fetch_mini_chart(ticker, period);
    const QString label = QString::fromUtf8(period.label);
    mb->post([self, gen, label, f = std::move(f)]() mutable {
      if (f.series)
        self->_draw(gen, std::move(*f.series), label);
      else
        self->_placeholder(gen, q(f.message));
    });
    // Lowered after the post: at 0 the answers have been handed to the mailbox, which does not
    // tell whether _draw() has run.
    --g_running;
  }).detach();
}

// If one tab is fetched under generation 4 and another under 5, the answer carrying 4 is only
// counted and leaves bars, status and shows_ alone.
void MiniChart::_draw(std::uint64_t generation, ChartSeries s, const QString& label) {
  // An answer for a tab chosen before the current one.
  if (generation != generation_) {
    ++stale_dropped_;
    return;
  }
  series_ = std::move(s);
  series_.currency = currency_;
  shows_ = Shows::bars;
  status_->setText(q(mini_status_text(label.toStdString(), series_.size())));
  canvas_->update();
  _describe();
}

// series_ is not cleared and may still hold the bars of an earlier success, so whether there are
// bars on show must be read from shows_.
void MiniChart::_placeholder(std::uint64_t generation, const QString& message) {
  if (generation != generation_) {
    ++stale_dropped_;
    return;
  }
  shows_ = Shows::message;
  message_ = message;
  status_->setText(QStringLiteral("❌ 오류"));
  canvas_->update();
  canvas_->setAccessibleDescription(message);
}

// Builds the canvas's description from the text of status_, so callers set the status first.
// Prices of 0 or less count as absent, and a break-even equal to the buy price is not named twice.
void MiniChart::_describe() {
  if (series_.empty()) return;
  auto price = [this](double v) { return q(fmt_price(v, currency_)); };
  QString d = status_->text() + QStringLiteral(", 마지막 종가 ") + price(series_.points.back().close);
  if (refs_.buy > 0) d += QStringLiteral(", 매수가 ") + price(refs_.buy);
  if (refs_.trail > 0) d += QStringLiteral(", 트레일선 ") + price(refs_.trail);
  if (refs_.bep > 0 && refs_.bep != refs_.buy) d += QStringLiteral(", 손익분기점 ") + price(refs_.bep);
  if (overlay_ && !overlay_->exit_label.empty()) d += QStringLiteral(", ") + q(overlay_->exit_label);
  canvas_->setAccessibleDescription(d);
}

// An unchanged index returns at once, so moving the pointer within one bar causes no repaint. An
// index past the bars is stored but leaves the readout empty.
void MiniChart::_set_hover(std::optional<std::size_t> index) {
  if (index == hover_) return;
  hover_ = index;
  if (index && *index < series_.size())
    readout_->setText(q(point_text(series_.points[*index], series_.intraday, series_.currency)));
  else
    readout_->clear();
  canvas_->update();
}

void MiniChart::_paint(QPainter& p, int cw, int ch) {
  const int w = cw > 1 ? cw : mini_width(cw, width());
  const double h = ch;
  if (shows_ == Shows::loading) {
    draw_text(p, QStringLiteral("⏳ 데이터 로딩 중..."), w / 2.0, h / 2, text_font(12), C.muted,
              Anchor::centre);
    return;
  }
  if (shows_ == Shows::message) {
    const QFont f = text_font(11);
    const QStringList lines = message_.split('\n');
    const double lh = QFontMetrics(f).height();
    // Spreads the lines evenly round the middle. Two lines of 14 px on a 300 px canvas start at
    // 150 - 14 * 1 / 2 = 143, and the second is at 157.
    double y = h / 2 - lh * (lines.size() - 1) / 2.0;
    for (const QString& line : lines) {
      draw_text(p, line, w / 2.0, y, f, C.dim, Anchor::centre);
      y += lh;
    }
    return;
  }
  if (shows_ != Shows::bars || series_.empty()) return;

  const QFont small = mono_font(7);
  const QFont bold = mono_font(8, true);
  const QFontMetrics fm(small);
  // A simulation draws its own moving trailing line instead of today's, and the range reaches down to it.
  RefPrices refs = refs_;
  if (overlay_) {
    refs.trail = 0;
    // Finds the lowest trail value above 0; a floor of 0 means none found yet, and a trail of 0
    // means no line at that bar. Starting from 0, a trail of 0, 95, 92, 98 gives 92.
    for (double v : overlay_->trail)
      if (v > 0 && (refs.floor == 0 || v < refs.floor)) refs.floor = v;
  }
  // Margins wide enough for the labels at any font scale.
  MiniLayout L = mini_layout(series_, refs, w, h);
  // The layout is made twice: the first pass yields the label texts, their widths set the margins,
  // and the second pass places everything inside these. The default margins are a minimum; a grid
  // label 50 px wide asks for 58 on the left.
  Margins m = MINI_MARGINS;
  for (const GridLine& g : L.grid) m.left = std::max<double>(m.left, fm.horizontalAdvance(q(g.label)) + 8);
  for (const RefLine& r : L.refs) m.right = std::max<double>(m.right, fm.horizontalAdvance(q(r.label)) + 6);
  m.top = std::max<double>(m.top, QFontMetrics(bold).height() + 12);
  m.bottom = std::max<double>(m.bottom, fm.height() + 14);
  L = mini_layout(series_, refs, w, h, m);
  // Kept for mouseMoveEvent(), so that the pointer is matched against the geometry on screen.
  layout_ = L;

  QPen grid_pen(C.border.q(), 1, Qt::CustomDashLine);
  grid_pen.setDashPattern({2, 4});
  for (const GridLine& g : L.grid) {
    p.setPen(grid_pen);
    p.drawLine(QPointF(m.left, crisp(g.y)), QPointF(w - m.right, crisp(g.y)));
    draw_text(p, q(g.label), m.left - 4, g.y, small, C.muted, Anchor::right);
  }

  const std::size_t n = L.xs.size();
  std::vector<QPointF> band;
  for (std::size_t i = 0; i < n; ++i) band.emplace_back(L.xs[i], L.high_y[i]);
  // The lows are added backwards, so that highs from left to right and lows from right to left
  // make one outline. Testing `i` before lowering it suits an unsigned index, for which `i >= 0`
  // would always hold; n = 3 visits 2, 1, 0.
  for (std::size_t i = n; i-- > 0;) band.emplace_back(L.xs[i], L.low_y[i]);
  QColor band_fill = C.blue.q();
  band_fill.setAlpha(40);
  p.setPen(Qt::NoPen);
  p.setBrush(band_fill);
  if (n >= 2) p.drawPath(smooth_polygon(band));
  p.setBrush(Qt::NoBrush);

  // A single bar gives neither an area nor a line; the dot at the last close then stands for it.
  if (n >= 2) {
    std::vector<QPointF> line;
    for (std::size_t i = 0; i < n; ++i) line.emplace_back(L.xs[i], L.close_y[i]);
    p.setPen(QPen(C.blue.q(), 2));
    p.drawPath(smooth_path(line));
  }

  std::vector<double> label_y;
  for (const RefLine& r : L.refs) label_y.push_back(r.y);
  // Only the labels get new positions; the lines stay at their prices. label_y[k] belongs to
  // L.refs[k], so the two must keep the same order.
  label_y = spread_labels(label_y, fm.height(), fm.height() / 2.0, h - fm.height() / 2.0);
  for (std::size_t k = 0; k < L.refs.size(); ++k) {
    const RefLine& r = L.refs[k];
    const QColor c = r.kind == RefKind::buy     ? C.green.q()
                     : r.kind == RefKind::trail ? C.red.q()
                                                : C.yellow.q();
    QPen pen(c, 1, Qt::CustomDashLine);
    pen.setDashPattern(r.kind == RefKind::buy     ? QList<qreal>{6, 3}
                       : r.kind == RefKind::trail ? QList<qreal>{4, 4}
                                                  : QList<qreal>{8, 3});
    p.setPen(pen);
    p.drawLine(QPointF(m.left, crisp(r.y)), QPointF(w - m.right, crisp(r.y)));
    draw_text(p, q(r.label), w - m.right + 2, label_y[k], small, c, Anchor::left);
  }

  if (overlay_) _paint_overlay(p, L);

  const QPointF last(L.xs.back(), L.close_y.back());
  p.setPen(Qt::NoPen);
  p.setBrush(C.blue.q());
  p.drawEllipse(last, 4, 4);
  p.setBrush(Qt::NoBrush);
  const double lw = QFontMetrics(bold).horizontalAdvance(q(L.last_label));
  // Keeps the centred label inside the canvas. With a width of 400 and a label of 60 its centre
  // stays between 32 and 368, so for a last bar at 390 the text is centred on 368.
  const double lx = std::clamp(last.x(), lw / 2 + 2, w - lw / 2 - 2);
  draw_text(p, q(L.last_label), lx, last.y() - 10 - QFontMetrics(bold).height() / 2.0 + 4, bold, C.blue,
            Anchor::centre);

  const double ty = h - m.bottom / 2 + 2;
  std::vector<double> tx, tw;
  for (const AxisTick& t : L.ticks) {
    tw.push_back(fm.horizontalAdvance(q(t.label)));
    tx.push_back(std::clamp(t.x, tw.back() / 2 + 2, w - tw.back() / 2 - 2));
  }
  // Gets the positions after clamping, so labels are thinned out by where they will really stand.
  // tx, tw and keep all run parallel to L.ticks.
  const std::vector<bool> keep = fitting_ticks(tx, tw, 6);
  for (std::size_t k = 0; k < L.ticks.size(); ++k)
    if (keep[k]) draw_text(p, q(L.ticks[k].label), tx[k], ty, small, C.muted, Anchor::centre);

  // Checked against n because the index goes straight into L.xs and L.close_y. Drawn last, so that
  // the marker lies on top of the other lines.
  if (hover_ && *hover_ < n) {
    const double x = L.xs[*hover_];
    QPen pen(C.dim.q(), 1, Qt::DashLine);
    p.setPen(pen);
    p.drawLine(QPointF(x, m.top), QPointF(x, h - m.bottom));
    p.setPen(QPen(C.text.q(), 1));
    p.setBrush(C.card.q());
    p.drawEllipse(QPointF(x, L.close_y[*hover_]), 3.5, 3.5);
    p.setBrush(Qt::NoBrush);
  }
}

// Needs overlay_ to be set, which _paint() tests before the call. Trail values are matched to bars
// by index and use the layout's own price scale, so they line up with the close line.
void MiniChart::_paint_overlay(QPainter& p, const MiniLayout& L) {
  const StopOverlay& o = *overlay_;
  const std::size_t n = std::min(o.trail.size(), L.xs.size());
  QPainterPath path;
  bool open = false;
  for (std::size_t i = 0; i < n; ++i) {
    // A bar without a trail ends the stroke, and the next value opens a new one, which leaves a
    // gap instead of a drop to 0. In 0, 95, 96, 0, 97 the line joins 95 to 96 and starts anew at
    // 97.
    if (o.trail[i] <= 0) {
      open = false;
      continue;
    }
    const QPointF pt(L.xs[i], L.y(o.trail[i]));
    if (open)
      path.lineTo(pt);
    else
      path.moveTo(pt);
    open = true;
  }
  p.setPen(QPen(C.red.q(), 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  // Without an exit, or with one past the bars laid out, the trailing line is all that is drawn.
  if (!o.exit_index || *o.exit_index >= L.xs.size()) return;
  const QPointF at(L.xs[*o.exit_index], L.y(o.exit_price));
  p.setPen(QPen(C.bg.q(), 1.5));
  p.setBrush(C.red.q());
  p.drawEllipse(at, 6, 6);
  p.setBrush(Qt::NoBrush);
  const QFont f = mono_font(8, true);
  const QFontMetrics fm(f);
  const QString label = q(o.exit_label);
  const double lw = fm.horizontalAdvance(label);
  const double x = std::clamp(at.x(), L.m.left + lw / 2 + 2, L.w - L.m.right - lw / 2 - 2);
  // Below the marker unless that leaves the plot.
  const double below = at.y() + 10 + fm.height() / 2.0;
  // With text 14 px high and a plot ending at 276, a marker at 240 puts the label's centre at 257
  // and its lower edge at 264, so it stays below. A marker at 260 would bring that edge to 284, so
  // the label goes above, centred on 243.
  const double y = below + fm.height() / 2.0 < L.h - L.m.bottom ? below : at.y() - 10 - fm.height() / 2.0;
  draw_text(p, label, x, y, f, C.red, Anchor::centre);
}

}  // namespace qv
