#include "ui/pages/dashboard/holding_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/market/fundamentals_format.h"
#include "core/rules/fx.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace qv {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Fonts are built once per scale; a card has some sixty labels and a refresh binds fifty cards.
const QFont& font_of(const FontSpec& font_spec) {
  static std::map<std::tuple<int, int, bool, int>, QFont> cache;
  const auto key =
      std::make_tuple(static_cast<int>(font_spec.family), font_spec.base, font_spec.bold, font_scale());
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, font_spec.font()).first;
  return it->second;
}

void paint(QWidget* w, QColor fg, std::optional<QColor> bg = std::nullopt) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, fg);
  p.setColor(QPalette::Text, fg);
  if (bg) {
    p.setColor(QPalette::Window, *bg);
    w->setAutoFillBackground(true);
  }
  w->setPalette(p);
}

// A plain label coloured through its palette (a style sheet per label costs too much at fifty
// cards per refresh); it shows through to its parent's ground.
QLabel* text(QWidget* parent, const QString& name, const QFont& font, QColor fg,
             Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  l->setAlignment(align);
  paint(l, fg);
  return l;
}

void set_text(QLabel* l, const QString& s) {
  if (l->text() != s) l->setText(s);
}

QColor fg(const QLabel* l) { return l->palette().color(QPalette::WindowText); }

void set_fg(QLabel* l, QColor c) {
  if (fg(l) != c) paint(l, c);
}

QFrame* plain_frame(QWidget* parent, QColor bg) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::NoFrame);
  f->setAutoFillBackground(true);
  QPalette p = f->palette();
  p.setColor(QPalette::Window, bg);
  f->setPalette(p);
  return f;
}

QFrame* hline(QWidget* parent) {
  QFrame* f = plain_frame(parent, C.border);
  f->setFixedHeight(1);
  f->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return f;
}

QColor ground(StatusColours::Ground g) {
  switch (g) {
    case StatusColours::Ground::red_bg:
      return C.red_bg;
    case StatusColours::Ground::yellow_bg:
      return C.yellow_bg;
    case StatusColours::Ground::green_bg:
      return C.green_bg;
    case StatusColours::Ground::card:
      break;
  }
  return C.card;
}

struct FundSpec {
  const char* key;
  const char* caption;
  Colour base;
};
const FundSpec FUND_ROW1[] = {{"per", "PER", C.blue},
                              {"pbr", "PBR", C.orange},
                              {"fwd_per", "선행PER", C.muted},
                              {"industry_per", "업종PER", C.dim}};
const FundSpec FUND_ROW2[] = {{"eps", "EPS", C.text},
                              {"roe", "ROE", C.green},
                              {"div_yield", "배당", C.yellow},
                              {"market_cap", "시총", C.muted}};
const char* const VALUE_CAPTIONS[] = {"매수가", "손익분기", "Trail선", "Trail거리",
                                      "손절선", "고점가",   "고점대비"};
const char* const VALUE_KEYS[] = {"buy", "bep", "trail", "trail_dist", "stop", "peak", "peak_dist"};

QColor base_of(const QString& key) {
  for (const auto* row : {FUND_ROW1, FUND_ROW2})
    for (int i = 0; i < 4; ++i)
      if (key == row[i].key) return row[i].base;
  return C.text;
}

}  // namespace

QColor tone_colour(Tone t) {
  switch (t) {
    case Tone::text:
      return C.text;
    case Tone::muted:
      return C.muted;
    case Tone::dim:
      return C.dim;
    case Tone::green:
      return C.green;
    case Tone::red:
      return C.red;
    case Tone::yellow:
      return C.yellow;
    case Tone::orange:
      return C.orange;
    case Tone::blue:
      return C.blue;
  }
  return C.text;
}

PositionTrack::PositionTrack(QWidget* parent) : QWidget(parent) {
  setObjectName("card_track");
  setFixedHeight(6);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PositionTrack::set_track(const Track& t) {
  track_ = t;
  setAccessibleName(
      QString("현재가 위치 %1%, 트레일 선 %2%").arg(qRound(t.fill * 100)).arg(qRound(t.trail * 100)));
  QWidget::update();
}

int PositionTrack::bar_width() const { return track_bar_width(track_, width()); }
int PositionTrack::marker_x() const { return track_marker_x(track_, width()); }

void PositionTrack::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), C.border.q());
  p.fillRect(QRect(0, 0, bar_width(), height()), tone_colour(track_.bar));
  p.fillRect(QRect(marker_x(), 0, 2, height()), C.red.q());
}

HoldingCard::HoldingCard(QWidget* parent, Actions actions) : QFrame(parent), actions_(std::move(actions)) {
  setObjectName("holding_card");
  setAutoFillBackground(true);
  // Both grid columns share the width whatever the texts: the rows wrap instead.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 3, 1, 1);  // the accent shows as a strip on top and a 1-px frame
  outer->setSpacing(0);
  body_ = plain_frame(this, C.card);
  body_->setObjectName("card_body");
  outer->addWidget(body_);
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(14, 10, 14, 10);
  col->setSpacing(0);

  // Name, badge, code.
  auto* r1 = new QHBoxLayout();
  r1->setSpacing(0);
  name_ = text(body_, "card_name", font_of(F.h2), C.text);
  name_->setWordWrap(true);
  badge_ = text(body_, "card_badge", font_of(text_font(8, true)), C.muted, Qt::AlignCenter);
  badge_->setContentsMargins(4, 1, 4, 1);
  badge_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  code_ = text(body_, "card_code", font_of(mono_font(8)), C.muted, Qt::AlignRight | Qt::AlignVCenter);
  code_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  r1->addWidget(name_, 1);
  r1->addSpacing(6);
  r1->addWidget(badge_, 0, Qt::AlignVCenter);
  r1->addSpacing(10);
  r1->addWidget(code_, 0, Qt::AlignVCenter);
  col->addLayout(r1);
  col->addSpacing(6);

  // Price line on the left, the peak and trail column on the right (below it when narrow).
  auto* line2 = new QWidget(body_);
  auto* flow2 = new FlowLayout(line2, 12, 4);
  auto* left = new QWidget(line2);
  auto* lrow = new QHBoxLayout(left);
  lrow->setContentsMargins(0, 0, 0, 0);
  lrow->setSpacing(0);
  price_ = text(left, "card_price", font_of(mono_font(15, true)), C.text);
  pct_ = text(left, "card_profit_pct", font_of(mono_font(11, true)), C.green);
  day_change_ = text(left, "card_day_change", font_of(text_font(8)), C.green);
  stale_ = text(left, "card_price_stale", font_of(text_font(8)), C.orange);
  stale_->setVisible(false);
  lrow->addWidget(price_, 0, Qt::AlignBottom);
  lrow->addWidget(stale_, 0, Qt::AlignBottom);
  lrow->addWidget(pct_, 0, Qt::AlignBottom);
  lrow->addWidget(day_change_, 0, Qt::AlignBottom);
  flow2->addWidget(left);
  auto* right = new QWidget(line2);
  auto* rcol = new QVBoxLayout(right);
  rcol->setContentsMargins(0, 0, 0, 0);
  rcol->setSpacing(1);
  auto* top = new QHBoxLayout();
  top->setSpacing(8);
  top->addStretch(1);
  day_high_ = text(right, "card_day_high", font_of(F.xs), C.muted);
  w52_ = text(right, "card_w52", font_of(F.xs), C.muted);
  top->addWidget(day_high_);
  top->addWidget(w52_);
  rcol->addLayout(top);
  const Qt::Alignment ra = Qt::AlignRight | Qt::AlignVCenter;
  peak_line_ = text(right, "card_peak_line", font_of(F.xs), C.muted, ra);
  peak_drop_ = text(right, "card_peak_drop", font_of(text_font(9, true)), C.red, ra);
  trail_ = text(right, "card_trail", font_of(text_font(8, true)), C.green, ra);
  rcol->addWidget(peak_line_);
  rcol->addWidget(peak_drop_);
  rcol->addWidget(trail_);
  flow2->add_right(right);
  col->addWidget(line2);
  col->addSpacing(4);

  // The fundamentals strip.
  QFrame* strip = plain_frame(body_, C.card2);
  strip->setObjectName("card_fund_strip");
  auto* scol = new QVBoxLayout(strip);
  scol->setContentsMargins(8, 6, 8, 6);
  scol->setSpacing(0);
  const QFont cap8 = font_of(text_font(8)), val10 = font_of(mono_font(10, true));
  auto* row1 = new QWidget(strip);
  auto* f1 = new FlowLayout(row1, 14, 2);
  for (const auto& s : FUND_ROW1) {
    Column c = add_column(row1, f1, QString("fund_") + s.key, cap8, val10, C.card2);
    c.caption->setText(s.caption);
    set_fg(c.value, s.base);
    fund_[s.key] = c;
  }
  sector_ = text(row1, "fund_sector", cap8, C.dim, Qt::AlignRight | Qt::AlignBottom);
  f1->add_right(sector_);
  scol->addWidget(row1);
  scol->addSpacing(2);
  scol->addWidget(hline(strip));
  scol->addSpacing(3);
  auto* row2 = new QWidget(strip);
  auto* f2 = new FlowLayout(row2, 14, 2);
  for (const auto& s : FUND_ROW2) {
    Column c = add_column(row2, f2, QString("fund_") + s.key, cap8, val10, C.card2);
    c.caption->setText(s.caption);
    set_fg(c.value, s.base);
    fund_[s.key] = c;
  }
  scol->addWidget(row2);
  col->addWidget(strip);
  col->addSpacing(2);

  track_gap_ = new QWidget(body_);
  track_gap_->setFixedHeight(4);
  col->addWidget(track_gap_);
  track_ = new PositionTrack(body_);
  col->addWidget(track_);
  col->addSpacing(6);
  col->addWidget(hline(body_));
  col->addSpacing(6);

  // The value row.
  auto* vrow = new QWidget(body_);
  auto* fv = new FlowLayout(vrow, 14, 4);
  const QFont capxs = font_of(F.xs), val9 = font_of(mono_font(9, true));
  for (std::size_t i = 0; i < std::size(VALUE_KEYS); ++i) {
    Column c = add_column(vrow, fv, QString("value_") + VALUE_KEYS[i], capxs, val9, C.card);
    c.caption->setText(QString::fromUtf8(VALUE_CAPTIONS[i]));
    values_[VALUE_KEYS[i]] = c;
  }
  profit_ = text(vrow, "card_profit", font_of(mono_font(9)), C.green, Qt::AlignRight | Qt::AlignBottom);
  fv->add_right(profit_);
  col->addWidget(vrow);

  // The goal line, on the page colour.
  goal_row_ = plain_frame(body_, C.bg);
  goal_row_->setObjectName("card_goal_row");
  auto* grow = new QHBoxLayout(goal_row_);
  grow->setContentsMargins(6, 3, 6, 3);
  grow->setSpacing(0);
  QLabel* gcap = text(goal_row_, "card_goal_caption", capxs, C.muted);
  gcap->setText(QStringLiteral("🎯 목표가"));
  goal_ = text(goal_row_, "card_goal", val9, C.muted);
  goal_->setWordWrap(true);
  grow->addWidget(gcap);
  grow->addWidget(goal_, 1);
  col->addSpacing(4);
  col->addWidget(goal_row_);

  // The buttons.
  auto* brow = new QWidget(body_);
  auto* fb = new FlowLayout(brow, 4, 4);
  struct Btn {
    const char* name;
    const char* label;
    Colour fg;
    std::function<void(const PositionStatus&)> Actions::*act;
  };
  const Btn btns[] = {{"card_btn_chart", "📊 차트 보기", C.blue, &Actions::chart},
                      {"card_btn_journal", "📓 매매일지", C.yellow, &Actions::journal},
                      {"card_btn_report", "🤖 AI종목분석", C.green, &Actions::report}};
  for (const auto& b : btns) {
    QPushButton* p = mk_btn(brow, QString::fromUtf8(b.label),
                            [this, act = b.act] {
                              // A copy: the handler may open a window whose event loop rebinds this card.
                              const PositionStatus d = d_;
                              if (actions_.*act) (actions_.*act)(d);
                            },
                            {.bg = C.border,
                             .fg = b.fg,
                             .font = text_font(8),
                             .padx = 8,
                             .pady = 3,
                             .active_bg = C.border2,
                             .active_fg = b.fg});
    p->setObjectName(b.name);
    fb->addWidget(p);
  }
  col->addSpacing(4);
  col->addWidget(brow);
}

HoldingCard::Column HoldingCard::add_column(QWidget* parent, FlowLayout* into, const QString& name,
                                            const QFont& caption_font, const QFont& value_font, QColor) {
  auto* box = new QWidget(parent);
  box->setObjectName(name);
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  Column c{box, text(box, name + "_caption", caption_font, C.muted),
           text(box, name + "_value", value_font, C.text)};
  v->addWidget(c.caption);
  v->addWidget(c.value);
  into->addWidget(box);
  return c;
}

QLabel* HoldingCard::part(const QString& name) const { return findChild<QLabel*>(name); }

void HoldingCard::set_fund_field(const QString& key, const std::string& t, QColor colour) {
  auto it = fund_.find(key);
  if (it == fund_.end()) return;
  set_text(it->second.value, q(t));
  set_fg(it->second.value, colour);
}

void HoldingCard::set_fundamentals(const Fundamentals& f) {
  const FundTexts t = card_fund_texts(d_.market, f);
  set_fund_field("per", t.per, fund_tone_colour(t.per_tone, C.blue));
  set_fund_field("pbr", t.pbr, fund_tone_colour(t.pbr_tone, C.orange));
  set_fund_field("fwd_per", t.fwd_per, C.muted);
  set_fund_field("industry_per", t.industry_per, C.dim);
  set_fund_field("eps", t.eps, C.text);
  set_fund_field("roe", t.roe, C.green);
  set_fund_field("div_yield", t.div_yield, C.yellow);
  set_fund_field("market_cap", t.market_cap, C.muted);
  set_text(sector_, q(t.sector));
  sector_->setVisible(!t.sector.empty());
  const Tinted w = card_w52(d_.current_price, f.w52h, f.w52l, currency_of(d_.market));
  set_text(w52_, q(w.text));
  set_fg(w52_, tone_colour(w.tone));
  w52_->setVisible(!w.text.empty());
}

void HoldingCard::bind(const PositionStatus& d, const CardModel& m, Tone accent, const Fundamentals* fund) {
  d_ = d;
  setObjectName(QString("card_%1").arg(q(d.code)));
  // A palette change spreads to every child: only when the section's colour changes.
  if (palette().color(QPalette::Window) != tone_colour(accent)) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, tone_colour(accent));
    setPalette(pal);
  }

  set_text(name_, q(m.name));
  set_text(badge_, q(m.badge));
  if (fg(badge_) != tone_colour(m.badge_colours.fg) ||
      badge_->palette().color(QPalette::Window) != ground(m.badge_colours.bg))
    paint(badge_, tone_colour(m.badge_colours.fg), ground(m.badge_colours.bg));
  set_text(code_, q(m.code_text));

  set_text(price_, q(m.price));
  price_->setAccessibleDescription(m.stale ? QStringLiteral("시세 멈춤") : QString());
  stale_->setVisible(m.stale);
  if (m.stale) set_text(stale_, QStringLiteral(" ⏸시세 멈춤"));
  set_text(pct_, "  " + q(m.profit_pct.text));
  set_fg(pct_, tone_colour(m.profit_pct.tone));
  day_change_->setVisible(m.day_change.has_value());
  if (m.day_change) {
    set_text(day_change_, q(m.day_change->text));
    set_fg(day_change_, tone_colour(m.day_change->tone));
  }
  day_high_->setVisible(m.day_high.has_value());
  if (m.day_high) set_text(day_high_, q(*m.day_high));
  peak_line_->setVisible(m.peak_line.has_value());
  peak_drop_->setVisible(m.peak_drop.has_value());
  if (m.peak_line) set_text(peak_line_, q(*m.peak_line));
  if (m.peak_drop) {
    set_text(peak_drop_, "최고가대비 " + q(m.peak_drop->text));
    set_fg(peak_drop_, tone_colour(m.peak_drop->tone));
  }
  trail_->setVisible(m.trail.has_value());
  if (m.trail) {
    set_text(trail_, q(m.trail->text));
    set_fg(trail_, tone_colour(m.trail->tone));
  }

  if (fund) {
    set_fundamentals(*fund);
  } else {
    for (auto& [key, c] : fund_) {
      const bool blank = key == "industry_per";
      set_text(c.value, blank ? QString() : QStringLiteral("조회중"));
      set_fg(c.value, base_of(key));
    }
    set_text(sector_, {});
    sector_->setVisible(false);
    w52_->setVisible(false);
  }

  track_->setVisible(m.track.has_value());
  track_gap_->setVisible(m.track.has_value());
  if (m.track) track_->set_track(*m.track);

  for (std::size_t i = 0; i < std::size(VALUE_KEYS); ++i) {
    Column& c = values_[VALUE_KEYS[i]];
    const ValueColumn* found = nullptr;
    for (const auto& v : m.values)
      if (v.caption == VALUE_CAPTIONS[i]) found = &v;
    c.box->setVisible(found != nullptr);
    if (found) {
      set_text(c.value, q(found->value.text));
      set_fg(c.value, tone_colour(found->value.tone));
    }
  }
  set_text(profit_, q(m.profit.text));
  set_fg(profit_, tone_colour(m.profit.tone));

  goal_row_->setVisible(m.goal.has_value());
  if (m.goal) {
    set_text(goal_, q(m.goal->text));
    set_fg(goal_, tone_colour(m.goal->tone));
  }
}

}  // namespace qv
