/*
 * Shows how a portfolio's current weights compare with its target weights, and lets the user edit,
 * save and test the alert settings behind that comparison. Each refresh stores the new holdings,
 * rebuilds or updates the target rows, then recomputes one set of proposal rows that feeds the
 * table, the bars and the status text; the pie is fed from the holdings themselves. Typed values
 * carry an edited flag, so reloads of the config and new prices leave them alone until they are
 * saved or the portfolio changes. The test alert is sent on a background thread, which reaches the
 * page again through a shared relay.
 */
#include "ui/pages/rebalance/rebalance_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

#include "core/alerts/alert_messages.h"
#include "core/alerts/webhook.h"
#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/rules/unpriced_view.h"
#include "core/storage/config.h"
#include "ui/kit/config_save.h"
#include "ui/kit/planning_colours.h"
#include "ui/kit/widgets.h"
#include "ui/shell/app.h"

namespace qv {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QColor tag_colour(const char* tag) {
  // Copied into a std::string so that == compares the characters; on two const char* it would
  // compare addresses.
  const std::string t = tag;
  if (t == "SELL") return C.red;
  if (t == "BUY") return C.green;
  return C.muted;
}

QColor sum_colour(double sum) {
  switch (target_sum_level(sum)) {
    case TargetSumLevel::kOk:
      return C.green;
    case TargetSumLevel::kNear:
      return C.yellow;
    default:
      return C.red;
  }
}

QLabel* caption(QWidget* parent, const QString& text, QColor bg = C.bg) {
  return mk_label(parent, text, {.fg = C.muted, .bg = bg, .font = F.xs});
}

// Works from the font's average character width, so the result is an estimate: a text of wide
// glyphs can need more room than the same count of digits.
int char_width(const FontSpec& f, int chars) { return QFontMetrics(f.font()).averageCharWidth() * chars; }

// Sent twice over by test_alert: once inside the formatted message and once as the "summary" field
// of the JSON that goes with it.
const char* const TEST_SUMMARY = "리밸런싱 테스트 알림\n- 샘플 종목A: 35.0% (목표 30.0%, diff +5.0%p)";

}  // namespace

// Hands the result of a background send to the page on the UI thread; once the page is gone the
// result is dropped.
class RebalancePage::Relay {
 public:
  explicit Relay(RebalancePage* page) : page_(page) {}
  // Called from the sending thread. The lock is held from the null check until the job is queued,
  // so the page cannot detach in between. The queued connection means the job runs later in the
  // page's own thread, not under this lock, and Qt discards it if the page is destroyed before its
  // turn comes.
  void post(std::function<void(RebalancePage&)> job) {
    std::lock_guard lk(mu_);
    if (!page_) return;
    RebalancePage* p = page_;
    QMetaObject::invokeMethod(
        p, [p, job = std::move(job)] { job(*p); }, Qt::QueuedConnection);
  }
  // Waits for a post in progress to finish queuing; posts after that find a null page and return.
  void detach() {
    std::lock_guard lk(mu_);
    page_ = nullptr;
  }

 private:
  // Guards page_, which the sending thread reads and the page's destructor clears.
  std::mutex mu_;
  // Not owned. Null once the page has detached.
  RebalancePage* page_;
};

// ---- pie ----

WeightPie::WeightPie(QWidget* parent) : QWidget(parent) {
  setObjectName("rb_pie");
  setAccessibleName(QStringLiteral("현재 비중 (파이)"));
  setAccessibleDescription(QStringLiteral("데이터 없음"));
}

void WeightPie::set_slices(std::vector<PieSlice> slices, bool waiting) {
  slices_ = std::move(slices);
  waiting_ = waiting;
  QStringList parts;
  for (const auto& s : slices_) parts << qs(s.name) + " " + qs(format_fixed(s.share * 100.0, 1)) + "%";
  setAccessibleDescription(waiting_ ? QStringLiteral("데이터 없음") : parts.join(", "));
  update();
}

void WeightPie::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), C.card.q());
  // Below 180 by 120 the geometry stops shrinking and the widget's edge cuts the drawing off.
  const int w = std::max(width(), 180), h = std::max(height(), 120);
  if (waiting_) {
    p.setPen(C.dim.q());
    p.setFont(text_font(8));
    p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QStringLiteral("데이터 없음"));
    return;
  }
  if (slices_.empty()) return;
  // The centre sits 10 px above the middle to leave the bottom strip to the legend. At 200 by 200,
  // cx is 100, cy is 90 and r is 72, so the circle ends at y = 162 and the legend text starts at
  // 174.
  const int cx = w / 2, cy = h / 2 - 10;
  const int r = std::min(cx, cy) - 18;
  if (r <= 0) return;
  const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
  for (const auto& s : slices_) {
    // A slice that is not drawn is left out of the circle only; it still counts for the legend and
    // the accessible description.
    if (!s.drawn) continue;
    p.setPen(QPen(C.surface.q(), 1));
    // The modulo keeps the index inside the palette; colours repeat once there are more slices
    // than entries.
    p.setBrush(PIE_COLOURS[static_cast<std::size_t>(s.colour) % PIE_COLOURS.size()].q());
    // drawPie takes sixteenths of a degree, counted counter-clockwise from three o'clock: a span
    // of 90 degrees is passed as 1440.
    p.drawPie(box, static_cast<int>(std::lround(s.start_deg * 16)),
              static_cast<int>(std::lround(s.span_deg * 16)));
  }
  p.setFont(mono_font(7, true));
  p.setPen(Qt::white);
  const QFontMetrics lfm(mono_font(7, true).font());
  for (const auto& s : slices_) {
    if (!s.drawn || s.label.empty()) continue;
    // A label wider than its slice's arc would run into the next one's.
    if (0.65 * r * s.span_deg * std::numbers::pi / 180.0 < lfm.horizontalAdvance(qs(s.label)) + 2) continue;
    // Labels sit at 65% of the radius on the middle angle of the slice. The sine is subtracted
    // because y grows downwards on screen. With r = 72, a slice from 0 to 90 degrees has its
    // middle at 45, which puts the label about 33 px right of the centre and 33 px above it.
    const double mid = (s.start_deg + s.span_deg / 2) * std::numbers::pi / 180.0;
    const QPointF at(cx + 0.65 * r * std::cos(mid), cy - 0.65 * r * std::sin(mid));
    p.drawText(QRectF(at.x() - 30, at.y() - 10, 60, 20), Qt::AlignCenter, qs(s.label));
  }
  // Legend: the first five items along the bottom.
  p.setFont(mono_font(6));
  // An entry is as wide as four Korean syllables plus 14 px for the swatch and gaps, and at least
  // 44 px. Names are cut to four characters below to match.
  const int step =
      std::max(44, QFontMetrics(mono_font(6).font()).horizontalAdvance(QStringLiteral("가나다라")) + 14);
  int x = 4;
  for (std::size_t i = 0; i < slices_.size() && i < 5; ++i) {
    // An entry that would start in the last 36 px is dropped, with those after it. At a width of
    // 200 and a step of 44, entries start at 4, 48, 92 and 136; the fifth would start at 180, past
    // 164, and is left out.
    if (x > w - 36) break;
    p.setPen(Qt::NoPen);
    p.setBrush(PIE_COLOURS[static_cast<std::size_t>(slices_[i].colour) % PIE_COLOURS.size()].q());
    p.drawRect(x, h - 20, 8, 7);
    p.setPen(C.muted.q());
    p.drawText(QRect(x + 10, h - 26, step - 12, 20), Qt::AlignLeft | Qt::AlignVCenter,
               qs(slices_[i].name).left(4));
    x += step;
  }
}

// ---- bars ----

WeightBarsChart::WeightBarsChart(QWidget* parent) : QWidget(parent) {
  setObjectName("rb_bars");
  setAccessibleName(QStringLiteral("현재 비중 vs 목표 비중"));
  setMinimumHeight(120);
}

// The accessible description is built from the laid-out bars rather than from the rows, so it
// follows what the layout yields at the current size. A target of zero or less is read out as not
// set, as it is in the drawing.
void WeightBarsChart::set_rows(std::vector<RebalanceRow> rows, double threshold) {
  rows_ = std::move(rows);
  threshold_ = threshold;
  QStringList parts;
  for (const auto& b : layout_now().bars)
    parts << qs(b.name) + " " + qs(weight_text(b.current)) +
                 (b.target > 0 ? QStringLiteral(" / 목표 ") + qs(weight_text(b.target))
                               : QStringLiteral(" / 목표 미설정"));
  setAccessibleDescription(parts.join(", "));
  update();
}

// Nothing of the layout is cached: it is worked out again from the current size on each call, so a
// resize needs no extra handling.
WeightBars WeightBarsChart::layout_now() const { return weight_bars(rows_, width(), height(), threshold_); }

namespace {

// The largest font of the family, from `base` down, whose metrics pass `fits`: a crowded chart
// shrinks its text rather than overlapping it.
template <class Fits>
FontSpec fitting_font(Family family, int base, bool bold, Fits fits) {
  // With a base of 8 the sizes 8, 7, 6, 5 and 4 are tried in turn. Size 3 is the last resort and
  // is returned without being tested, so a caller cannot take it for granted that `fits` holds for
  // the result.
  for (int b = base; b > 3; --b) {
    FontSpec f{family, b, bold};
    if (fits(QFontMetrics(f.font()))) return f;
  }
  return FontSpec{family, 3, bold};
}

}  // namespace

void WeightBarsChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(rect(), C.card.q());
  const WeightBars g = layout_now();
  if (g.bars.empty()) return;
  const int b = g.bar_h;
  int name_need = 0;
  // Names share a column 96 px wide, right-aligned, with the bars starting at x = 100. The font
  // has to bring the longest name, cut to eight characters, within 94 px and keep a line within
  // the row pitch, so that neighbouring rows do not touch.
  const FontSpec name_font = fitting_font(Family::text, 8, false, [&](const QFontMetrics& fm) {
    name_need = 0;
    for (const auto& bar : g.bars)
      name_need = std::max(name_need, fm.horizontalAdvance(qs(bar.name).left(8)));
    return name_need <= 94 && fm.height() <= std::max(g.row_h - 1, 8);
  });
  // The percentages may be up to 3 px taller than a bar; beyond that the font shrinks.
  const FontSpec pct_font =
      fitting_font(Family::mono, 7, false, [&](const QFontMetrics& fm) { return fm.height() <= b + 3; });
  const int label_h = QFontMetrics(pct_font.font()).height();
  for (const auto& bar : g.bars) {
    const int y = bar.y;
    p.setFont(name_font);
    p.setPen(C.muted.q());
    p.drawText(QRect(0, y - g.row_h / 2, 96, g.row_h), Qt::AlignRight | Qt::AlignVCenter,
               qs(bar.name).left(8));
    p.setFont(pct_font);
    // Current weight above the centre line.
    const int top = y - b / 2 - b - 2;
    // The current bar is half as thick again as the target bar. With b = 10 and y = 50 it covers y
    // from 33 to 48, while the target bar below covers 52 to 62.
    p.fillRect(QRect(100, top, bar.current_len, y - 2 - top), C.blue.q());
    p.setPen(C.blue.q());
    const QString cur = qs(weight_text(bar.current));
    const int cur_w = QFontMetrics(pct_font.font()).horizontalAdvance(cur) + 2;
    // At full width the value goes inside the bar's end instead of off the canvas.
    const int cur_x = std::min(100 + bar.current_len + 4, g.width - cur_w - 2);
    // When the text has been pulled back over the bar it turns white, as blue on blue would
    // vanish. On a canvas 400 wide with a bar of 280 and a text of 40, the text would start at 384
    // but is held at 358, left of the bar's end at 380.
    p.setPen(cur_x < 100 + bar.current_len ? QColor(Qt::white) : C.blue.q());
    p.drawText(QRect(cur_x, y - b / 2 - 2 - label_h / 2, cur_w, label_h), Qt::AlignLeft | Qt::AlignVCenter,
               cur);
    // Target weight below it.
    const int tmid = y + 2 + b / 2;
    // A target of zero or less means none is set: a dim note takes the place of the bar.
    if (bar.target > 0) {
      const QColor col = bar.within ? C.green.q() : C.yellow.q();
      p.fillRect(QRect(100, y + 2, bar.target_len, b), col);
      const QString tgt = qs(weight_text(bar.target));
      const int tgt_w = QFontMetrics(pct_font.font()).horizontalAdvance(tgt) + 2;
      const int tgt_x = std::min(100 + bar.target_len + 4, g.width - tgt_w - 2);
      // Same rule as for the current weight: over its own bar the text takes the background
      // colour, beside it the bar's colour.
      p.setPen(tgt_x < 100 + bar.target_len ? C.bg.q() : col);
      p.drawText(QRect(tgt_x, tmid - label_h / 2, tgt_w, label_h), Qt::AlignLeft | Qt::AlignVCenter, tgt);
    } else {
      p.setPen(C.dim.q());
      p.drawText(QRect(104, tmid - label_h / 2, g.width - 104, label_h), Qt::AlignLeft | Qt::AlignVCenter,
                 QStringLiteral("목표 미설정"));
    }
  }
  // Legend on the bottom line; on a narrow canvas it starts at the left edge, in a smaller font.
  const QString texts[3] = {QStringLiteral("현재 비중"), QStringLiteral("목표 비중 (적정)"),
                            QStringLiteral("목표 비중 (이탈)")};
  const QColor colours[3] = {C.blue.q(), C.green.q(), C.yellow.q()};
  // Preferred left edges of the three entries when there is room for them.
  const int spec_x[3] = {100, 180, 290};
  // Where the legend ends: entries at their places from x = 100, or packed from the left edge.
  auto legend_end = [&](const QFontMetrics& fm, bool spaced) {
    // An entry takes 16 px for the swatch and its gap, then its text, then 12 px before the next;
    // the last 12 are taken off at the end. Texts of 50, 90 and 90 px end at 404 when spaced,
    // because the third is pushed from 290 to 298, and at 306 when packed. The drawing loop below
    // repeats this arithmetic, so the two have to change together.
    int x = spaced ? 100 : 4;
    for (int i = 0; i < 3; ++i) {
      if (spaced) x = std::max(x, spec_x[i]);
      x += 16 + fm.horizontalAdvance(texts[i]) + 12;
    }
    return x - 12;
  };
  // The font is chosen for the packed layout, the narrower of the two. Whether the spaced one also
  // fits is asked afterwards with that font, so spacing gives way before the text shrinks.
  const FontSpec legend_font = fitting_font(Family::mono, 7, false, [&](const QFontMetrics& fm) {
    return legend_end(fm, false) <= g.width - 4 && fm.height() <= 14;
  });
  const QFontMetrics lfm(legend_font.font());
  const int lh = lfm.height();
  const int ly = g.height - 6;
  const bool roomy = legend_end(lfm, true) <= g.width - 4;
  int x = roomy ? 100 : 4;
  p.setFont(legend_font);
  for (int i = 0; i < 3; ++i) {
    if (roomy) x = std::max(x, spec_x[i]);
    p.fillRect(QRect(x, ly - 4, 14, 7), colours[i]);
    p.setPen(colours[i]);
    p.drawText(QRect(x + 16, ly - lh / 2, lfm.horizontalAdvance(texts[i]) + 2, lh),
               Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
    x += 16 + lfm.horizontalAdvance(texts[i]) + 12;
  }
}

// ---- table model ----

void RebalanceModel::set_rows(std::vector<RebalanceRow> rows) {
  // The cell texts are formatted once here and kept in step with rows_, since data() reads both by
  // the same row number. A model reset also drops the view's selection, which is why
  // update_views() saves it beforehand and restores it.
  beginResetModel();
  rows_ = std::move(rows);
  cells_.clear();
  for (const auto& r : rows_) cells_.push_back(rebalance_cells(r));
  endResetModel();
}

int RebalanceModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells have no children in a flat table.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int RebalanceModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 8; }

// Serves four needs from one row: the shown text, the colour of the whole row by its tag, a sort
// key under UserRole and the holding's key under UserRole + 1. The column is used to index the
// cell texts unchecked, so columnCount(), the headings and rebalance_cells() have to agree on
// eight columns.
QVariant RebalanceModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const auto& r = rows_[static_cast<std::size_t>(index.row())];
  const int col = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return qs(cells_[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(col)]);
    case Qt::ForegroundRole:
      return tag_colour(r.tag());
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(col == 0 || col == 5 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    case Qt::UserRole:  // sort key
      // Number columns hand out the raw number so that they sort by value: as text, "10.0%" would
      // come before "9.0%". The other columns sort by their shown text.
      switch (col) {
        case 2:
          return r.current;
        case 3:
          return r.target;
        case 4:
          return r.diff;
        case 6:
          return static_cast<qlonglong>(r.qty);
        case 7:
          return r.amount;
        default:
          return qs(cells_[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(col)]);
      }
    case Qt::UserRole + 1:
      // Identifies the holding whatever the sort order; update_views() uses it to find the
      // selected row again.
      return qs(r.key);
    default:
      return {};
  }
}

QVariant RebalanceModel::headerData(int section, Qt::Orientation o, int role) const {
  static const char* const heads[] = {"종목명", "코드", "현재비중", "목표비중",
                                      "차이",   "판단", "수량조정", "금액조정(\\원)"};
  if (o != Qt::Horizontal || section < 0 || section >= 8) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromUtf8(heads[section]);
  return {};
}

// ---- page ----

RebalancePage::RebalancePage(QWidget* parent, App* app)
    : Page(parent, app), relay_(std::make_shared<Relay>(this)) {
  setObjectName("page_rebalance");
  build();
  // Has to follow build(), which creates the fields it fills in.
  load_settings();
}

// The sending thread shares ownership of the relay and may outlive the page. Detaching first makes
// sure that it queues nothing on a page being torn down.
RebalancePage::~RebalancePage() { relay_->detach(); }

void RebalancePage::build() {
  // The cast is unchecked: the base page has to have a QVBoxLayout, whose first two places then go
  // to the header and the separator.
  auto* root = static_cast<QVBoxLayout*>(layout());
  HeaderBar h = mk_header(this, QStringLiteral("⚖️  리밸런싱 관리"), 16);
  title_ = h.title;
  save_btn_ = mk_btn(h.bar, QStringLiteral("💾  설정 저장"), [this] { save_settings(); },
                     {.bg = C.green, .fg = ON_GREEN, .font = F.sm});
  save_btn_->setObjectName("rb_save");
  test_btn_ = mk_btn(h.bar, QStringLiteral("🔔  지금 알림 테스트"), [this] { test_alert(); },
                     {.bg = C.blue, .fg = Qt::white, .font = F.sm});
  test_btn_->setObjectName("rb_test");
  h.right->addWidget(save_btn_);
  h.right->addWidget(test_btn_);
  root->insertWidget(0, h.bar);
  root->insertWidget(1, mk_sep(this));

  auto* cols = new QHBoxLayout();
  cols->setContentsMargins(12, 12, 12, 12);
  cols->setSpacing(4);
  body_layout_->addLayout(cols, 1);

  // Left column: alert settings and target rows.
  QFrame* left = mk_frame(body_, C.bg);
  left->setObjectName("rb_left");
  // Wide enough for one settings row, made of caption, entry and unit plus 60 px for margins and
  // gaps, so it grows with the fonts; 320 is the minimum.
  left->setFixedWidth(std::max(320, char_width(F.xs, 14) + char_width(F.mono, 8) + char_width(F.xs, 3) + 60));
  auto* lcol = new QVBoxLayout(left);
  lcol->setContentsMargins(0, 0, 0, 0);
  lcol->setSpacing(0);
  cols->addWidget(left);

  Card settings = mk_card(left, C.card, 12, 10);
  settings.frame->setObjectName("rb_settings");
  settings.layout->setSpacing(6);
  settings.layout->addWidget(
      mk_label(settings.frame, QStringLiteral("알림 설정"), {.fg = C.text, .bg = C.card, .font = F.h2}));
  // Adds one line of caption, entry and unit to the settings card and returns the entry for the
  // caller to keep. The caption doubles as the entry's accessible name.
  auto setting_row = [&](const QString& cap, const QString& unit, const QString& initial, const char* name) {
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    QLabel* c = mk_label(settings.frame, cap, {.fg = C.muted, .bg = C.card, .font = F.xs});
    c->setMinimumWidth(char_width(F.xs, 14));
    row->addWidget(c);
    QLineEdit* e = mk_entry(settings.frame);
    e->setObjectName(name);
    e->setAccessibleName(cap);
    e->setText(initial);
    e->setFixedWidth(char_width(F.mono, 8) + 12);
    row->addWidget(e);
    row->addWidget(mk_label(settings.frame, unit, {.fg = C.dim, .bg = C.card, .font = F.xs}));
    row->addStretch(1);
    settings.layout->addLayout(row);
    return e;
  };
  thr_ = setting_row(QStringLiteral("임계값 (차이)"), QStringLiteral("%p"), QStringLiteral("5.0"),
                     "rb_threshold");
  cd_ = setting_row(QStringLiteral("쿨다운"), QStringLiteral("분"), QStringLiteral("360"), "rb_cooldown");
  // textEdited is emitted for the user's typing but not for setText(), so values loaded from the
  // config do not count as edits. A new threshold is applied to the charts and the table at once;
  // the cooldown changes nothing on view and only sets its flag.
  connect(thr_, &QLineEdit::textEdited, this, [this] {
    thr_edited_ = true;
    update_views();
  });
  connect(cd_, &QLineEdit::textEdited, this, [this] { cd_edited_ = true; });
  enabled_ = new QCheckBox(QStringLiteral("리밸런싱 알림 활성화"), settings.frame);
  enabled_->setObjectName("rb_enabled");
  enabled_->setFont(F.sm);
  enabled_->setChecked(true);
  enabled_->setCursor(Qt::PointingHandCursor);
  enabled_->setStyleSheet(
      QString("QCheckBox { %1 } QCheckBox::indicator { width: 13px; height: 13px;"
              " background: %2; border: 1px solid %3; }"
              " QCheckBox::indicator:checked { background: %4; border: 1px solid %4; }")
          .arg(css_colors(C.text, C.card), C.card2.css(), C.input_bd.css(), C.blue.css()));
  // clicked, not toggled: toggled is also emitted by setChecked(), and loading the config would
  // then mark the box as edited.
  connect(enabled_, &QCheckBox::clicked, this, [this] { enabled_edited_ = true; });
  settings.layout->addWidget(enabled_);
  lcol->addWidget(settings.frame);
  lcol->addSpacing(8);
  lcol->addWidget(mk_sep(left));
  lcol->addSpacing(8);
  lcol->addWidget(caption(left, QStringLiteral("종목별 목표 비중 설정")));
  lcol->addSpacing(4);

  Scrolled sc = scrolled_canvas(left, C.bg);
  sc.outer->setObjectName("rb_rows_area");
  rows_inner_ = sc.inner;
  rows_layout_ = sc.layout;
  rows_layout_->setSpacing(2);
  lcol->addWidget(sc.outer, 1);
  // Lives in the same layout as the rows but is not one of them: clear_rows() leaves it in place,
  // and it is hidden or shown as holdings come and go.
  rows_waiting_ = mk_label(rows_inner_, QStringLiteral("종목 데이터 대기 중..."),
                           {.fg = C.muted, .bg = C.bg, .font = F.xs});
  rows_waiting_->setObjectName("rb_rows_waiting");
  rows_waiting_->setContentsMargins(8, 8, 8, 8);
  rows_layout_->addWidget(rows_waiting_);

  lcol->addSpacing(4);
  Card sumbar = mk_card(left, C.card, 12, 6);
  sumbar.frame->setObjectName("rb_sumbar");
  auto* srow = new QHBoxLayout();
  srow->setSpacing(6);
  srow->addWidget(
      mk_label(sumbar.frame, QStringLiteral("목표합계:"), {.fg = C.muted, .bg = C.card, .font = F.sm}));
  sum_ = mk_label(sumbar.frame, QStringLiteral("0.0%"),
                  {.fg = C.green, .bg = C.card, .font = mono_font(12, true)});
  sum_->setObjectName("rb_sum");
  srow->addWidget(sum_);
  srow->addWidget(mk_label(sumbar.frame, QStringLiteral("(100%에 맞춰주세요)"),
                           {.fg = C.dim, .bg = C.card, .font = F.xs}));
  srow->addStretch(1);
  sumbar.layout->addLayout(srow);
  lcol->addWidget(sumbar.frame);

  // Right column: banner, charts, table and status; or the empty state.
  QFrame* right = mk_frame(body_, C.bg);
  right->setObjectName("rb_right");
  auto* rcol = new QVBoxLayout(right);
  rcol->setContentsMargins(4, 0, 0, 0);
  rcol->setSpacing(0);
  cols->addWidget(right, 1);

  Card banner = mk_card(right, C.card, 16, 10);
  banner.frame->setObjectName("rb_banner_card");
  banner_ = mk_label(banner.frame, QStringLiteral("데이터 대기 중..."),
                     {.fg = C.dim, .bg = C.card, .font = F.xs, .align = Qt::AlignRight | Qt::AlignVCenter});
  banner_->setObjectName("rb_banner");
  banner.layout->addWidget(banner_);
  rcol->addWidget(banner.frame);
  rcol->addSpacing(8);

  // update_views() picks the page by number, so the order of the addWidget() calls matters: 0 is
  // the charts and table, 1 the empty portfolio, 2 the failed prices.
  right_stack_ = new QStackedWidget(right);
  right_stack_->setObjectName("rb_right_stack");
  rcol->addWidget(right_stack_, 1);

  QFrame* content = mk_frame(right_stack_, C.bg);
  content->setObjectName("rb_content");
  auto* ccol = new QVBoxLayout(content);
  ccol->setContentsMargins(0, 0, 0, 0);
  ccol->setSpacing(0);
  auto* charts = new QHBoxLayout();
  charts->setSpacing(8);
  auto* pie_col = new QVBoxLayout();
  pie_col->setSpacing(2);
  pie_col->addWidget(caption(content, QStringLiteral("현재 비중 (파이)")));
  pie_ = new WeightPie(content);
  pie_col->addWidget(pie_, 1);
  // A layout cannot be given a fixed width, so the pie's column is wrapped in a widget that can.
  auto* pie_box = new QWidget(content);
  pie_box->setFixedWidth(200);
  pie_box->setLayout(pie_col);
  pie_col->setContentsMargins(0, 0, 0, 0);
  charts->addWidget(pie_box);
  auto* bar_col = new QVBoxLayout();
  bar_col->setSpacing(2);
  bar_col->addWidget(caption(content, QStringLiteral("현재 비중 vs 목표 비중")));
  bars_ = new WeightBarsChart(content);
  bar_col->addWidget(bars_, 1);
  charts->addLayout(bar_col, 1);
  ccol->addLayout(charts, 3);
  ccol->addSpacing(8);
  ccol->addWidget(caption(content, QStringLiteral("📋 리밸런싱 제안 (현재가 기준)")));
  ccol->addSpacing(2);

  model_ = new RebalanceModel(this);
  // Sorting happens in the proxy and leaves the model in the order of the proposal rows. A row
  // number in the view is therefore a proxy row, not an index into those rows.
  proxy_ = new QSortFilterProxyModel(this);
  proxy_->setSourceModel(model_);
  proxy_->setSortRole(Qt::UserRole);
  table_ = new QTableView(content);
  table_->setObjectName("rb_table");
  table_->setProperty("qvStyle", "Treeview");
  table_->setModel(proxy_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(tree_row_height());
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setFont(text_font(9));
  table_->horizontalHeader()->setFont(text_font(9, true));
  table_->horizontalHeader()->setHighlightSections(false);
  table_->horizontalHeader()->setSectionsClickable(true);
  // Has to come before sorting is enabled, because enabling it sorts at once by the column the
  // indicator points at. Section -1 means no column, so the rows keep their own order until a
  // heading is clicked.
  table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  table_->setSortingEnabled(true);
  // Columns take the width of their texts; the last one also takes what is left.
  const int widths[] = {110, 70, 80, 80, 70, 70, 80, 110};
  table_->horizontalHeader()->setMinimumSectionSize(40);
  // The model has to be attached by now: the header has no sections to set a mode on before that.
  for (int i = 0; i < 8; ++i) {
    table_->setColumnWidth(i, widths[i]);
    table_->horizontalHeader()->setSectionResizeMode(i, QHeaderView::ResizeToContents);
  }
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setMinimumHeight(tree_row_height() * 3);
  ccol->addWidget(table_, 4);
  ccol->addSpacing(4);
  status_ = mk_label(content, QStringLiteral("종목을 등록하면 리밸런싱 분석이 표시됩니다."),
                     {.fg = C.muted, .bg = C.bg, .font = F.xs, .wrap = true});
  status_->setObjectName("rb_status");
  ccol->addWidget(status_);
  right_stack_->addWidget(content);

  // Empty portfolio: what to do next instead of empty charts.
  QFrame* empty = mk_frame(right_stack_, C.bg);
  empty->setObjectName("rb_empty");
  auto* ecol = new QVBoxLayout(empty);
  ecol->setContentsMargins(0, 0, 0, 0);
  Card ec = mk_card(empty, C.card, 24, 24);
  ec.layout->setSpacing(10);
  QLabel* et = mk_label(ec.frame, QStringLiteral("리밸런싱할 종목이 없습니다"),
                        {.fg = C.text, .bg = C.card, .font = F.h2, .align = Qt::AlignCenter});
  et->setObjectName("rb_empty_title");
  ec.layout->addWidget(et);
  QLabel* ex = mk_label(ec.frame,
                        QStringLiteral("종목 관리에서 종목을 추가하거나 활성화하세요.\n"
                                       "다음 조회가 끝나면 현재 비중, 목표 대비 차이와 매수·매도 제안이 "
                                       "여기에 표시됩니다."),
                        {.fg = C.muted, .bg = C.card, .font = F.sm, .align = Qt::AlignCenter, .wrap = true});
  ex->setObjectName("rb_empty_text");
  ec.layout->addWidget(ex);
  QPushButton* go = mk_btn(ec.frame, QStringLiteral("📋  종목 관리로 이동"),
                           [this] {
                             if (app_) app_->_switch_page("stocks");
                           },
                           {.bg = C.blue, .fg = Qt::white, .font = F.sm});
  go->setObjectName("rb_empty_go");
  auto* grow_row = new QHBoxLayout();
  grow_row->addStretch(1);
  grow_row->addWidget(go);
  grow_row->addStretch(1);
  ec.layout->addLayout(grow_row);
  ecol->addWidget(ec.frame);
  ecol->addStretch(1);
  right_stack_->addWidget(empty);

  // No price for any active holding: a failure, said as one, never the empty portfolio's guide.
  QFrame* failed = mk_frame(right_stack_, C.bg);
  failed->setObjectName("rb_failed");
  auto* fcol = new QVBoxLayout(failed);
  fcol->setContentsMargins(0, 0, 0, 0);
  Card fc = mk_card(failed, C.card, 24, 24);
  fc.layout->setSpacing(10);
  // Starts empty; refresh() writes the text when no holding could be priced, before this page of
  // the stack is brought up.
  failed_title_ =
      mk_label(fc.frame, QString(),
               {.fg = C.orange, .bg = C.card, .font = F.h2, .align = Qt::AlignCenter, .wrap = true});
  failed_title_->setObjectName("rb_failed_title");
  fc.layout->addWidget(failed_title_);
  QLabel* fx =
      mk_label(fc.frame,
               QStringLiteral("가격 없이는 리밸런싱 계획을 만들 수 없습니다.\n"
                              "다음 조회에서 가격을 받으면 현재 비중, 목표 대비 차이와 매수·매도 제안이 "
                              "여기에 표시됩니다."),
               {.fg = C.muted, .bg = C.card, .font = F.sm, .align = Qt::AlignCenter, .wrap = true});
  fx->setObjectName("rb_failed_text");
  fc.layout->addWidget(fx);
  fcol->addWidget(fc.frame);
  fcol->addStretch(1);
  right_stack_->addWidget(failed);

  // Created stopped and runs only during a test send. Ticking twice a second keeps the displayed
  // whole seconds close to the clock.
  send_tick_ = new QTimer(this);
  send_tick_->setInterval(500);
  connect(send_tick_, &QTimer::timeout, this, [this] { tick_sending(); });
  // Comes last because it writes to the table, charts and stack made above.
  update_views();
}

// Reads the config again each time the page is shown, so changes saved elsewhere appear; fields
// with unsaved edits keep their text.
void RebalancePage::showEvent(QShowEvent* ev) {
  Page::showEvent(ev);
  load_settings();
}

void RebalancePage::reload_for_portfolio() {
  // Edits belong to the old portfolio and are dropped. The flags have to fall before clear_rows(),
  // which would otherwise put the typed texts aside, and before load_settings(), which would skip
  // the fields still marked.
  thr_edited_ = cd_edited_ = enabled_edited_ = false;
  for (auto& r : rows_) r.edited = false;
  clear_rows();
  pending_.clear();
  details_.clear();
  portfolio_ = PortfolioSummary{};
  refreshed_ = false;
  unpriced_ = 0;
  rows_waiting_->setText(QStringLiteral("종목 데이터 대기 중..."));
  rows_waiting_->show();
  banner_->setText(QStringLiteral("데이터 대기 중..."));
  // Set here because update_views() leaves the status line alone while there are no holdings.
  status_->setText(qs(rebalance_status_text({}, REBALANCE_DEFAULT_THRESHOLD)));
  load_settings();
}

void RebalancePage::load_settings() {
  Config cfg;
  try {
    cfg = load_config();
  } catch (...) {
    return;  // the fields keep what they show
  }
  if (!enabled_edited_) enabled_->setChecked(cfg_bool(cfg, "rebalance_enabled"));
  if (!thr_edited_) thr_->setText(qs(threshold_text(cfg_double(cfg, "rebalance_threshold_pct"))));
  if (!cd_edited_) cd_->setText(qs(cooldown_text(cfg_int(cfg, "rebalance_cooldown_min"))));
  // Targets are stored as fractions and shown in percent: 0.3 appears as "30.0". stored_ is
  // replaced even when rows have edits, but the edited entries keep their text.
  stored_ = read_rebalance_targets(cfg_object(cfg, "rebalance_targets"));
  for (auto& r : rows_)
    if (!r.edited) r.entry->setText(qs(format_fixed(lookup_target(stored_, r.ticker, r.code) * 100.0, 1)));
  // Needed explicitly, as setText() does not emit the signal that otherwise updates the sum.
  update_sum();
  update_views();
}

// The denominator of each weight shown on the page.
double RebalancePage::total() const { return portfolio_.total_current; }

// Takes in the result of a price round. The new state is stored first, since the texts and views
// below are derived from it. The rows come before the views, because the views take their targets
// from the row entries.
void RebalancePage::refresh(const std::vector<PositionStatus>& details, const PortfolioSummary& portfolio,
                            const std::vector<UnpricedHolding>& unpriced, const std::string& last_priced_at) {
  details_ = details;
  portfolio_ = portfolio;
  refreshed_ = true;
  unpriced_ = unpriced.size();
  // Takes eight characters from position 11, which is the time of day in a "YYYY-MM-DD HH:MM:SS"
  // layout.
  const QString when = qs(format_timestamp(local_now()).substr(11, 8));
  if (all_failed()) {
    // Nothing was valued: no "0원".
    banner_->setText(QStringLiteral("최종 갱신: %1  포트폴리오 평가: —").arg(when));
    failed_title_->setText(qs(all_unpriced_line(unpriced.size(), last_priced_at)));
  } else {
    banner_->setText(
        QStringLiteral("최종 갱신: %1  포트폴리오 평가: %2원").arg(when, qs(fmt_whole(total()))));
  }
  rebuild_rows();
  update_views();
}

void RebalancePage::clear_rows() {
  // Typed but unsaved texts are put aside under the holding's key, to be put back when that
  // holding gets a row again. Deleting the line also deletes its name, weight and entry, so
  // pointers to them are dead after this.
  for (auto& r : rows_) {
    if (r.edited) pending_[r.key] = r.entry->text();
    delete r.line;
  }
  rows_.clear();
  delete rows_header_;
  // Deleting a null pointer does nothing, so with this reset the method can be called when there
  // are no rows.
  rows_header_ = nullptr;
}

void RebalancePage::rebuild_rows() {
  std::vector<std::string> keys;
  for (const auto& d : details_) keys.push_back(rebalance_key(d));
  const double tot = total();
  // With a total of zero each weight is shown as zero instead of dividing by it; otherwise 300 out
  // of 1200 gives 0.25.
  auto weight_of = [tot](const PositionStatus& d) {
    return qs(weight_text(tot != 0.0 ? d.current_value / tot : 0.0));
  };

  // The same holdings as before: update the numbers in place so that typing goes on undisturbed.
  if (!rows_.empty() && keys == row_keys()) {
    // The keys matched in order as well as in content, so row i belongs to holding i. A mere
    // change of order fails that test and takes the rebuild path.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      rows_[i].name->setText(qs(details_[i].name).left(9));
      rows_[i].weight->setText(weight_of(details_[i]));
      if (!rows_[i].edited)
        rows_[i].entry->setText(
            qs(format_fixed(lookup_target(stored_, rows_[i].ticker, rows_[i].code) * 100.0, 1)));
    }
    update_sum();
    return;
  }

  // Other holdings: rebuild, keeping typed values and the entry being typed in.
  std::string focused_key;
  int cursor = 0;
  // Focus and cursor have to be read before clear_rows() deletes the entries.
  for (const auto& r : rows_)
    if (r.entry->hasFocus()) {
      focused_key = r.key;
      cursor = r.entry->cursorPosition();
    }
  clear_rows();
  rows_waiting_->setVisible(details_.empty());
  if (details_.empty()) {
    // Three reasons for an empty list: no price could be had, there are no holdings to show, or no
    // refresh has arrived yet.
    rows_waiting_->setText(all_failed() ? QStringLiteral("가격 조회 실패: 가격을 받으면 종목이 표시됩니다.")
                           : refreshed_ ? QStringLiteral("표시할 종목이 없습니다.")
                                        : QStringLiteral("종목 데이터 대기 중..."));
    update_sum();
    return;
  }

  // The header and the rows use the same three widths, which is what keeps the columns aligned.
  const int name_w = char_width(text_font(8), 13), weight_w = char_width(mono_font(8), 7),
            entry_w = char_width(F.mono, 7) + 12;
  rows_header_ = mk_frame(rows_inner_, C.surface);
  rows_header_->setObjectName("rb_rows_header");
  auto* hrow = new QHBoxLayout(rows_header_);
  hrow->setContentsMargins(4, 4, 4, 4);
  hrow->setSpacing(2);
  const std::pair<const char*, int> heads[] = {{"종목", name_w}, {"현재비중", weight_w}, {"목표%", entry_w}};
  for (const auto& [text, w] : heads) {
    QLabel* l = mk_label(rows_header_, QString::fromUtf8(text),
                         {.fg = C.muted, .bg = C.surface, .font = F.xs, .align = Qt::AlignCenter});
    l->setFixedWidth(w);
    hrow->addWidget(l);
  }
  hrow->addStretch(1);
  rows_layout_->addWidget(rows_header_);

  QLineEdit* focus_to = nullptr;
  for (std::size_t i = 0; i < details_.size(); ++i) {
    const PositionStatus& d = details_[i];
    TargetRow r;
    r.key = keys[i];
    r.ticker = d.ticker;
    r.code = d.code;
    r.line = mk_frame(rows_inner_, C.bg);
    r.line->setObjectName(qs("rb_row_" + r.key));
    auto* row = new QHBoxLayout(r.line);
    row->setContentsMargins(4, 1, 4, 1);
    row->setSpacing(2);
    r.name = mk_label(r.line, qs(d.name).left(9), {.fg = C.text, .bg = C.bg, .font = text_font(8)});
    r.name->setObjectName(qs("rb_row_name_" + r.key));
    r.name->setFixedWidth(name_w);
    r.name->setToolTip(qs(d.name));
    r.name->setAccessibleName(qs(d.name));  // the label shows it cut short
    row->addWidget(r.name);
    r.weight = mk_label(
        r.line, weight_of(d),
        {.fg = C.blue, .bg = C.bg, .font = mono_font(8), .align = Qt::AlignRight | Qt::AlignVCenter});
    r.weight->setObjectName(qs("rb_row_weight_" + r.key));
    r.weight->setFixedWidth(weight_w);
    row->addWidget(r.weight);
    r.entry = mk_entry(r.line);
    r.entry->setObjectName(qs("rb_target_" + r.key));
    r.entry->setAccessibleName(qs(d.name) + QStringLiteral(" 목표 비중 (%)"));
    r.entry->setFixedWidth(entry_w);
    // A text put aside by clear_rows() returns exactly as typed and still counts as edited. It is
    // then erased, so pending_ keeps only texts whose holding has no row at present. An edit thus
    // survives its holding missing from a refresh.
    if (auto it = pending_.find(r.key); it != pending_.end()) {
      r.entry->setText(it->second);
      r.edited = true;
      pending_.erase(it);
    } else {
      r.entry->setText(qs(format_fixed(lookup_target(stored_, d.ticker, d.code) * 100.0, 1)));
    }
    row->addWidget(r.entry);
    row->addWidget(mk_label(r.line, QStringLiteral("%"), {.fg = C.dim, .bg = C.bg, .font = F.xs}));
    row->addStretch(1);
    // The position this row is about to take in rows_. The handler keeps the index, not a
    // reference, because push_back() may move the rows in memory. Typing a target updates the sum
    // straight away; the charts and the table pick it up at the next update_views().
    const std::size_t idx = rows_.size();
    connect(r.entry, &QLineEdit::textEdited, this, [this, idx] {
      if (idx < rows_.size()) rows_[idx].edited = true;
      update_sum();
    });
    rows_layout_->addWidget(r.line);
    if (r.key == focused_key) focus_to = r.entry;
    rows_.push_back(r);
  }
  // Done once the rows are complete, so typing can go on at the same place in the new entry.
  if (focus_to) {
    focus_to->setFocus();
    focus_to->setCursorPosition(cursor);
  }
  update_sum();
}

std::vector<std::string> RebalancePage::row_keys() const {
  std::vector<std::string> out;
  for (const auto& r : rows_) out.push_back(r.key);
  return out;
}

// Null when the holding has no row. The pointer lasts only until the rows are next cleared.
QLineEdit* RebalancePage::target_entry(const std::string& key) const {
  for (const auto& r : rows_)
    if (r.key == key) return r.entry;
  return nullptr;
}

void RebalancePage::update_sum() {
  // Adds up what is in the entries now, saved or not.
  std::vector<std::string> texts;
  for (const auto& r : rows_) texts.push_back(r.entry->text().toStdString());
  const double s = target_sum(texts);
  sum_->setText(qs(format_fixed(s, 1)) + "%");
  // Without rows the sum of zero is no mistake of the user's, so it stays green instead of being
  // judged.
  set_label_colors(sum_, rows_.empty() ? C.green.q() : sum_colour(s));
}

RebalanceTargets RebalancePage::working_targets() const {
  // Without rows there is nothing typed to go by, so the saved targets apply. Otherwise the
  // entries decide, edited or not: "30" becomes 0.30, and a text that is not a number counts as 0.
  if (rows_.empty()) return stored_;
  RebalanceTargets t;
  for (const auto& r : rows_)
    t[r.key] = read_typed_number(r.entry->text().toStdString()).value_or(0.0) / 100.0;
  return t;
}

// Recomputes the right-hand side from the holdings, the entries and the threshold field as they
// stand, including unsaved typing. It changes none of them, so it can be called after any change.
void RebalancePage::update_views() {
  const double thr = working_threshold(thr_->text().toStdString());
  // Failed prices win over the empty portfolio's page. Before the first refresh an empty list does
  // not lead to that page either, as nothing is known yet.
  right_stack_->setCurrentIndex(all_failed() ? 2 : refreshed_ && details_.empty() ? 1 : 0);
  std::vector<RebalanceRow> rows;
  if (!details_.empty()) rows = rebalance_rows(details_, total(), working_targets(), thr);

  // Keep the selected holding selected across the refresh.
  QString selected;
  if (auto sel = table_->selectionModel()->selectedRows(); !sel.isEmpty())
    selected = sel.first().data(Qt::UserRole + 1).toString();
  // Resets the model and with it the selection, so the key of the selected row has to be read
  // before this line. With no holdings the rows are empty and the table is cleared.
  model_->set_rows(rows);
  if (!selected.isEmpty()) {
    // Searched through the proxy because the row may have moved in the sort order. If the holding
    // is gone, nothing is selected.
    for (int i = 0; i < proxy_->rowCount(); ++i) {
      if (proxy_->index(i, 0).data(Qt::UserRole + 1).toString() == selected) {
        table_->selectRow(i);
        break;
      }
    }
  }
  bars_->set_rows(rows, thr);
  pie_->set_slices(pie_slices(details_), details_.empty());
  if (!details_.empty()) {
    QString text = qs(rebalance_status_text(rows, thr));
    // The weights are shares of what was priced: say who is missing from them.
    if (unpriced_ > 0)
      text += QStringLiteral(
                  "\n⚠️  가격 조회 실패 %1종목은 계획에서 빠졌습니다 (비중은 가격을 받은 종목 "
                  "기준).")
                  .arg(unpriced_);
    status_->setText(text);
  }
}

// Returns the page's name when something is unsaved and an empty string otherwise. Texts put aside
// for holdings without a row count too.
QString RebalancePage::unsaved_edits() const {
  bool edited = thr_edited_ || cd_edited_ || enabled_edited_ || !pending_.empty();
  for (const auto& r : rows_) edited = edited || r.edited;
  return edited ? QStringLiteral("리밸런싱") : QString();
}

bool RebalancePage::save_settings() {
  try {
    // Starts from the config as it is now and changes only this page's entries, so settings saved
    // elsewhere in the meantime are kept.
    Config cfg = load_config();
    QStringList notes;
    if (enabled_edited_) cfg["rebalance_enabled"] = enabled_->isChecked();
    if (thr_edited_) {
      // A text that cannot be read does not stop the save: the old value stays in the config and
      // the note tells the user so.
      if (auto v = read_threshold_text(thr_->text().toStdString()))
        cfg["rebalance_threshold_pct"] = *v;
      else
        notes << QStringLiteral("임계값 '%1'은(는) 0 이상의 숫자가 아니어서 기존 값을 유지했습니다.")
                     .arg(thr_->text());
    }
    if (cd_edited_) {
      if (auto v = read_cooldown_text(cd_->text().toStdString()))
        cfg["rebalance_cooldown_min"] = *v;
      else
        notes << QStringLiteral("쿨다운 '%1'은(는) 0 이상의 정수(분)가 아니어서 기존 값을 유지했습니다.")
                     .arg(cd_->text());
    }
    std::vector<TargetEdit> edits;
    // Each row is passed along with its edited flag, so the merge can tell typed targets from
    // displayed ones. Only rows take part: texts waiting in pending_ are not saved and stay there.
    for (const auto& r : rows_) edits.push_back({r.ticker, r.code, r.entry->text().toStdString(), r.edited});
    std::vector<std::string> rejected;
    const Json targets = merge_rebalance_targets(cfg_object(cfg, "rebalance_targets"), edits, &rejected);
    cfg["rebalance_targets"] = targets;
    // Returning here leaves stored_ and the edited flags as they were, so the edits still count as
    // unsaved and can be saved again.
    if (!save_config_asking(app_->prompts(), cfg)) return false;

    stored_ = read_rebalance_targets(targets);
    for (auto& r : rows_) {
      // Rejected targets are reported by row key. Such a row stays marked as edited, so its text
      // remains in the entry for correction and unsaved_edits() goes on reporting it.
      const bool bad = std::find(rejected.begin(), rejected.end(), r.key) != rejected.end();
      if (bad) {
        notes << QStringLiteral("%1의 목표 '%2'은(는) 0 이상의 숫자가 아니어서 저장하지 않았습니다.")
                     .arg(r.name->toolTip(), r.entry->text());
        continue;
      }
      r.edited = false;
    }
    // The flag falls only if the text could be read. An unreadable one stays in the field as an
    // unsaved edit instead of being overwritten at the next load.
    if (read_threshold_text(thr_->text().toStdString())) thr_edited_ = false;
    if (read_cooldown_text(cd_->text().toStdString())) cd_edited_ = false;
    enabled_edited_ = false;
    update_views();
    QString text = QStringLiteral("리밸런싱 설정이 저장되었습니다.");
    if (!notes.isEmpty()) text += "\n\n" + notes.join("\n");
    app_->prompts().info(QStringLiteral("저장"), text);
    // True means that the config was written, even if the notes list values that were left out.
    return true;
  } catch (const std::exception& e) {
    app_->prompts().error(QStringLiteral("오류"), QString::fromUtf8(e.what()));
    return false;
  }
}

void RebalancePage::test_alert() {
  // One send at a time; on_test_done() clears the flag.
  if (sending_) return;
  Config cfg;
  std::string message;
  try {
    // The test uses the saved config, not unsaved fields. Loading and formatting come before any
    // change of state, so a failure here leaves the button as it was.
    cfg = load_config();
    message = msg_rebalance(TEST_SUMMARY);
  } catch (const std::exception& e) {
    app_->prompts().error(QStringLiteral("오류"), QString::fromUtf8(e.what()));
    return;
  }
  sending_ = true;
  // Started before the first tick, so that the button begins at 0 seconds.
  send_clock_.start();
  test_btn_->setEnabled(false);
  tick_sending();
  send_tick_->start();
  // Each channel may take up to ten seconds: the window keeps going meanwhile.
  std::thread([relay = relay_, cfg = std::move(cfg), message = std::move(message)] {
    // The thread works on its own copies of the config and message and holds the relay, not the
    // page. The page may therefore be closed during the send.
    int n = 0;
    QString error;
    // An exception leaving a thread's function would end the whole program, so each one is turned
    // into a text for the user.
    try {
      n = send_all(cfg, message, "rebalance", Json{{"summary", TEST_SUMMARY}});
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    } catch (...) {
      error = QStringLiteral("알 수 없는 오류");
    }
    relay->post([n, error](RebalancePage& p) { p.on_test_done(n, error); });
  }).detach();
}

void RebalancePage::tick_sending() {
  // Whole seconds, rounded down: 2700 ms shows as 2. A clock that has not been started counts as
  // 0.
  const qint64 secs = send_clock_.isValid() ? send_clock_.elapsed() / 1000 : 0;
  test_btn_->setText(QStringLiteral("⏳  전송 중... %1초").arg(secs));
}

// Runs on the UI thread, queued by the relay. The button and the flag are restored before a
// message is shown, so another test is possible whatever the outcome.
void RebalancePage::on_test_done(int channels, const QString& error) {
  sending_ = false;
  send_tick_->stop();
  test_btn_->setText(QStringLiteral("🔔  지금 알림 테스트"));
  test_btn_->setEnabled(true);
  if (!error.isEmpty()) {
    app_->prompts().error(QStringLiteral("오류"), error);
  } else if (channels <= 0) {
    // No error and no channel is an outcome of its own: the send ran but reached nobody, so the
    // user is pointed to the channel settings.
    app_->prompts().warning(QStringLiteral("테스트"),
                            QStringLiteral("테스트 알림을 받은 채널이 없습니다 (0개).\n"
                                           "설정에서 웹훅 채널이 켜져 있고 주소가 맞는지 확인하세요."));
  } else {
    app_->prompts().info(QStringLiteral("테스트"),
                         QStringLiteral("테스트 알림을 %1개 체널에 전송했습니다.").arg(channels));
  }
}

}  // namespace qv
