/*
 * Shows one holding as a single widget whose texts are numbered parts painted by the card itself;
 * only the buttons are child widgets. bind() stores the position and passes the model's texts to
 * set() and set_shown(), which mark the card as changed or resized without laying anything out.
 * commit() then turns those marks into one layout pass and one repaint. Fundamentals come either
 * with bind() or later through set_fundamentals(), which reads the market and price of the last
 * bind. The same layout function answers height queries and yields the rectangles used for
 * painting.
 */
#include "ui/pages/dashboard/holding_card.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <map>
#include <tuple>

#include "core/market/fundamentals_format.h"
#include "core/rules/fx.h"
#include "ui/kit/flat_button.h"
#include "ui/kit/theme.h"
#include "ui/pages/dashboard/card_accessible.h"

namespace qv {

namespace {

using namespace card;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Fonts are built once per scale and shared by every card.
const QFont* font_of(const FontSpec& font_spec) {
  // The scale is part of the key, so a new scale builds new entries beside the old ones. Nothing
  // is erased and map nodes do not move, so the pointers kept in the cards' parts stay valid.
  static std::map<std::tuple<int, int, bool, int>, QFont> cache;
  const auto key =
      std::make_tuple(static_cast<int>(font_spec.family), font_spec.base, font_spec.bold, font_scale());
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, font_spec.font()).first;
  return &it->second;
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

// The position in FUNDS is the column number used by fill_fundamentals() and by the blank column
// in bind(), so reordering the rows means changing both. The base colour applies until
// fundamentals are filled in.
struct FundSpec {
  const char* key;
  const char* caption;
  Colour base;
};
// Two rows of four, in reading order.
const FundSpec FUNDS[FUND_COLUMNS] = {{"per", "PER", C.blue},          {"pbr", "PBR", C.orange},
                                      {"fwd_per", "선행PER", C.muted}, {"industry_per", "업종PER", C.dim},
                                      {"eps", "EPS", C.text},          {"roe", "ROE", C.green},
                                      {"div_yield", "배당", C.yellow}, {"market_cap", "시총", C.muted}};
// These are also lookup keys: bind() finds a model value by comparing its caption with these
// strings. A caption spelt differently from the model's leaves its column hidden.
const char* const VALUE_CAPTIONS[VALUE_COLUMNS] = {"매수가", "손익분기", "Trail선", "Trail거리",
                                                   "손절선", "고점가",   "고점대비"};
// Runs parallel to VALUE_CAPTIONS, entry by entry.
const char* const VALUE_KEYS[VALUE_COLUMNS] = {"buy",  "bep",  "trail",    "trail_dist",
                                               "stop", "peak", "peak_dist"};
// Indexed directly by part number for the parts before fund_first, so the order must follow those
// numbers.
const char* const NAMES[] = {"card_name",        "card_badge",      "card_code",       "card_price",
                             "card_price_stale", "card_profit_pct", "card_day_change", "card_day_high",
                             "card_w52",         "card_peak_line",  "card_peak_drop",  "card_trail"};

// Each column takes two consecutive parts, caption then value: column 2 has its caption at
// fund_first + 4 and its value at fund_first + 5.
constexpr int fund_value(int column) { return fund_first + 2 * column + 1; }

// Fractions become whole percentages: a fill of 0.456 reads as 46%.
QString track_text(const Track& t) {
  return QString("현재가 위치 %1%, 트레일 선 %2%").arg(qRound(t.fill * 100)).arg(qRound(t.trail * 100));
}

}  // namespace

// The range tests run in ascending part order, so each one relies on those before it. Within the
// paired ranges, half the offset picks the column and an odd offset means the value: fund_first +
// 3 gives k = 3, hence "fund_pbr_value".
QString card_part_name(int part) {
  if (part >= 0 && part < fund_first) return QString::fromLatin1(NAMES[part]);
  if (part < sector) {
    const int k = part - fund_first;
    return QString("fund_%1_%2").arg(FUNDS[k / 2].key, k % 2 ? "value" : "caption");
  }
  if (part == sector) return QStringLiteral("fund_sector");
  if (part == track) return QStringLiteral("card_track");
  if (part < profit) {
    const int k = part - value_first;
    return QString("value_%1_%2").arg(VALUE_KEYS[k / 2], k % 2 ? "value" : "caption");
  }
  if (part == profit) return QStringLiteral("card_profit");
  if (part == goal_caption) return QStringLiteral("card_goal_caption");
  if (part == goal) return QStringLiteral("card_goal");
  return {};
}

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

// Sets what stays fixed for the card's life: fonts, alignment, captions and buttons. Captions go
// straight to set_text(), since no layout or announcement is needed before the first bind.
HoldingCard::HoldingCard(QWidget* parent, Actions actions) : QWidget(parent), actions_(std::move(actions)) {
  install_card_accessibility();
  setObjectName("holding_card");
  // Every pixel is painted here: the accent shows as a strip on top and a 1-px frame.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Both grid columns share the width whatever the texts: the rows wrap instead.
  QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Makes the layout ask heightForWidth(), because wrapped texts make a narrow card taller.
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
  accent_ = C.bg;

  const auto init = [this](int p, const FontSpec& f, QColor fg,
                           Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter) {
    CardText& t = at(p);
    t.font = font_of(f);
    t.colour = fg;
    t.align = a;
  };
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  init(name, F.h2, C.text);
  at(name).wrap = true;
  init(badge, text_font(8, true), C.muted, Qt::AlignCenter);
  at(badge).margins = QMargins(4, 1, 4, 1);
  init(code, mono_font(8), C.muted, right);
  init(price, mono_font(15, true), C.text);
  init(stale, text_font(8), C.orange);
  // Hidden until a bind reports a stale price.
  at(stale).visible = false;
  init(pct, mono_font(11, true), C.green);
  init(day_change, text_font(8), C.green);
  init(day_high, F.xs, C.muted);
  init(w52, F.xs, C.muted);
  init(peak_line, F.xs, C.muted, right);
  init(peak_drop, text_font(9, true), C.red, right);
  init(trail, text_font(8, true), C.green, right);
  for (int k = 0; k < FUND_COLUMNS; ++k) {
    init(fund_first + 2 * k, text_font(8), C.muted);
    at(fund_first + 2 * k).set_text(QString::fromUtf8(FUNDS[k].caption));
    init(fund_value(k), mono_font(10, true), FUNDS[k].base);
  }
  init(sector, text_font(8), C.dim, Qt::AlignRight | Qt::AlignBottom);
  init(track, F.xs, C.muted);
  for (int k = 0; k < VALUE_COLUMNS; ++k) {
    init(value_first + 2 * k, F.xs, C.muted);
    at(value_first + 2 * k).set_text(QString::fromUtf8(VALUE_CAPTIONS[k]));
    init(value_first + 2 * k + 1, mono_font(9, true), C.text);
  }
  init(profit, mono_font(9), C.green, Qt::AlignRight | Qt::AlignBottom);
  init(goal_caption, F.xs, C.muted);
  at(goal_caption).set_text(QStringLiteral("🎯 목표가"));
  init(goal, mono_font(9, true), C.muted);
  at(goal).wrap = true;

  struct Btn {
    const char* name;
    const char* label;
    Colour fg;
    // A pointer to member, so one loop can wire each button to its own callback in actions_.
    std::function<void(const PositionStatus&)> Actions::*act;
  };
  const Btn btns[] = {{"card_btn_chart", "📊 차트 보기", C.blue, &Actions::chart},
                      {"card_btn_journal", "📓 매매일지", C.yellow, &Actions::journal},
                      {"card_btn_report", "🤖 AI종목분석", C.green, &Actions::report}};
  // The loop runs over buttons_, so btns needs an entry for each of its slots.
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const Btn& b = btns[i];
    auto* p =
        new FlatButton(QString::fromUtf8(b.label), this, {b.fg, C.border, C.border2, QMargins(8, 3, 8, 3)});
    p->setObjectName(b.name);
    p->setFont(*font_of(text_font(8)));
    connect(p, &QPushButton::clicked, this, [this, act = b.act] {
      // A copy: the handler may open a window whose event loop rebinds this card.
      const PositionStatus d = d_;
      // A callback that was not supplied makes the click do nothing.
      if (actions_.*act) (actions_.*act)(d);
    });
    buttons_[i] = p;
  }
}

// An unchanged text returns early, so rebinding the same values costs no layout. A changed one
// only sets flags; the caller must reach commit() for it to be laid out.
void HoldingCard::set(int part, const QString& text) {
  CardText& t = at(part);
  if (t.text == text) return;
  // Must be measured before set_text() replaces the text.
  const QSize before = t.size();
  t.set_text(text);
  changed_ = true;
  // A new price of the same width moves nothing; a wrapping text may break anew.
  if (t.wrap || t.size() != before) resized_ = true;
  // Assistive tools read the parts through interfaces, not child widgets, so a new text has to be
  // announced here. The work is skipped when no such tool is active.
  if (QAccessible::isActive())
    if (QAccessibleInterface* iface = card_part_interface(this, part)) {
      QAccessibleEvent ev(iface, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&ev);
    }
}

void HoldingCard::set(int part, const QString& text, QColor colour) {
  set(part, text);
  // Comes after the text, so that set_colour() sees changed_ and leaves the repaint to commit().
  set_colour(part, colour);
}

void HoldingCard::set_colour(int part, QColor colour) {
  CardText& t = at(part);
  if (t.colour == colour) return;
  t.colour = colour;
  // With no text change pending, commit() returns early, so this is the only repaint the new
  // colour gets. Otherwise commit() repaints the whole card anyway.
  if (!changed_) update(part_rect(part));
}

// Showing or hiding a part changes the room the card needs, so both flags are set whatever its
// size.
void HoldingCard::set_shown(int part, bool shown) {
  CardText& t = at(part);
  if (t.visible == shown) return;
  t.visible = shown;
  changed_ = true;
  resized_ = true;
}

// Looks a part up by its card_part_name(); an unknown name returns a default view.
CardPartView HoldingCard::part(const QString& name) const {
  for (int p = 0; p < card::count; ++p) {
    if (card_part_name(p) != name) continue;
    const CardText& t = text(p);
    CardPartView v{true, t.text, t.colour, t.visible, {}, {}};
    if (QAccessibleInterface* iface = card_part_interface(const_cast<HoldingCard*>(this), p)) {
      v.accessible_name = iface->text(QAccessible::Name);
      v.accessible_description = iface->text(QAccessible::Description);
    }
    return v;
  }
  return {};
}

// Lays out first if the widget's size has changed since the last layout. A hidden part gives an
// empty rectangle, which makes update() a no-op. Changed texts are not noticed here; commit()
// handles those.
QRect HoldingCard::part_rect(int part) const {
  if (geometry_.size != size()) const_cast<HoldingCard*>(this)->lay_out();
  return text(part).visible ? geometry_.rects[static_cast<std::size_t>(part)] : QRect();
}

std::array<QSize, BUTTONS> HoldingCard::button_sizes() const {
  std::array<QSize, BUTTONS> s;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = buttons_[i]->sizeHint();
  return s;
}

// Keeps the last two computed widths, as layouts ask for the same ones repeatedly. After computing
// 400, 500 and 300, the entries are 300 and 500, and 400 is measured again. The null geometry
// means measuring only.
int HoldingCard::heightForWidth(int width) const {
  for (const QSize& h : heights_)
    if (h.width() == width) return h.height();
  const int h = lay_out_card(texts_, button_sizes(), QSize(width, -1), nullptr);
  heights_[1] = heights_[0];
  heights_[0] = QSize(width, h);
  return h;
}

QSize HoldingCard::sizeHint() const {
  // Before the card has a width, 400 stands in for it.
  const int w = width() > 0 ? width() : 400;
  return {w, heightForWidth(w)};
}

void HoldingCard::lay_out() {
  lay_out_card(texts_, button_sizes(), size(), &geometry_);
  // The buttons are real widgets, so they must be moved; the texts only need their rectangles.
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setGeometry(geometry_.buttons[i]);
}

void HoldingCard::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  lay_out();
}

void HoldingCard::commit() {
  // Colour-only changes stop here, having already scheduled their own repaint.
  if (!changed_) return;
  changed_ = false;
  // Only a card whose texts changed size asks the grid for room again; the others place their
  // texts anew and repaint.
  if (resized_) {
    resized_ = false;
    // No real width equals -1, so this empties the height cache. It must happen before
    // updateGeometry(), or the layout could be given an outdated height.
    heights_ = {QSize(-1, 0), QSize(-1, 0)};
    updateGeometry();
  }
  // Uses the current size; if the grid then grants another one, resizeEvent() lays out again.
  lay_out();
  update();
}

void HoldingCard::paintEvent(QPaintEvent* e) {
  if (geometry_.size != size()) lay_out();
  const CardGeometry& g = geometry_;
  QPainter p(this);
  // The accent fills everything first and the body covers its middle, so what remains visible is
  // the strip and the frame. The fills below depend on this order.
  p.fillRect(rect(), accent_);
  p.fillRect(g.body, C.card.q());
  p.fillRect(g.strip, C.card2.q());
  p.fillRect(g.strip_line, C.border.q());
  p.fillRect(g.line, C.border.q());
  if (text(track).visible) {
    const QRect r = g.rects[track];
    p.fillRect(r, C.border.q());
    p.fillRect(QRect(r.x(), r.y(), std::min(track_bar_width(track_, r.width()), r.width()), r.height()),
               tone_colour(track_.bar));
    // Clipped to the track: with a width of 100 and a marker at 99, only one of its two pixels is
    // drawn.
    p.fillRect(QRect(r.x() + track_marker_x(track_, r.width()), r.y(), 2, r.height()) & r, C.red.q());
  }
  if (text(goal).visible) p.fillRect(g.goal_row, C.bg.q());
  const QRect dirty = e->rect();
  for (int i = 0; i < card::count; ++i) {
    const CardText& t = text(i);
    const QRect& r = g.rects[static_cast<std::size_t>(i)];
    const QRect& clip = g.clips[static_cast<std::size_t>(i)];
    // The track was drawn above as a bar; its text is never painted. Parts outside the dirty area
    // are skipped too.
    if (i == track || !t.visible || !dirty.intersects(clip)) continue;
    // A label never painted outside itself, not even a glyph's edge.
    p.setClipRect(clip);
    // The ground covers the margins as well, while the text is drawn inside them.
    if (t.ground.isValid()) p.fillRect(clip, t.ground);
    if (t.text.isEmpty()) continue;
    const QRect in = r.marginsRemoved(t.margins);
    p.setFont(*t.font);
    p.setPen(t.colour);
    p.drawText(in, static_cast<int>(t.align) | (t.wrap ? Qt::TextWordWrap : 0), t.text);
  }
}

void HoldingCard::set_fund_field(int column, const std::string& t, QColor colour) {
  set(fund_value(column), q(t), colour);
}

// For fundamentals arriving after the card was bound; it commits by itself. bind() calls
// fill_fundamentals() instead, so that its own commit covers everything.
void HoldingCard::set_fundamentals(const Fundamentals& f) {
  fill_fundamentals(f);
  commit();
}

// Needs d_ from an earlier bind() for the market and current price. The column numbers follow the
// order of FUNDS.
void HoldingCard::fill_fundamentals(const Fundamentals& f) {
  const FundTexts t = card_fund_texts(d_.market, f);
  set_fund_field(0, t.per, fund_tone_colour(t.per_tone, C.blue));
  set_fund_field(1, t.pbr, fund_tone_colour(t.pbr_tone, C.orange));
  set_fund_field(2, t.fwd_per, C.muted);
  set_fund_field(3, t.industry_per, C.dim);
  set_fund_field(4, t.eps, C.text);
  set_fund_field(5, t.roe, C.green);
  set_fund_field(6, t.div_yield, C.yellow);
  set_fund_field(7, t.market_cap, C.muted);
  set(sector, q(t.sector));
  set_shown(sector, !t.sector.empty());
  const Tinted w = card_w52(d_.current_price, f.w52h, f.w52l, currency_of(d_.market));
  set(w52, q(w.text), tone_colour(w.tone));
  set_shown(w52, !w.text.empty());
}

// A card may be rebound to another holding, so each optional part is explicitly shown or hidden,
// and nothing of the previous holding stays visible. A null fund means there are no fundamentals
// to show yet.
void HoldingCard::bind(const PositionStatus& d, const CardModel& m, Tone accent, const Fundamentals* fund) {
  // Stored first because fill_fundamentals() below reads it.
  d_ = d;
  setObjectName(QString("card_%1").arg(q(d.code)));
  // The accent belongs to no part and does not set changed_, so it needs its own repaint.
  if (accent_ != tone_colour(accent)) {
    accent_ = tone_colour(accent);
    update();
  }

  set(name, q(m.name));
  set(badge, q(m.badge), tone_colour(m.badge_colours.fg));
  // set() tracks text and colour but not the ground, so a new ground repaints the badge here.
  if (at(badge).ground != ground(m.badge_colours.bg)) {
    at(badge).ground = ground(m.badge_colours.bg);
    update(part_rect(badge));
  }
  set(code, q(m.code_text));

  set(price, q(m.price));
  at(price).description = m.stale ? QStringLiteral("시세 멈춤") : QString();
  set_shown(stale, m.stale);
  // When not stale, the old text simply stays in the hidden part. The other optional parts below
  // work the same way.
  if (m.stale) set(stale, QStringLiteral(" ⏸시세 멈춤"));
  set(pct, "  " + q(m.profit_pct.text), tone_colour(m.profit_pct.tone));
  set_shown(day_change, m.day_change.has_value());
  if (m.day_change) set(day_change, q(m.day_change->text), tone_colour(m.day_change->tone));
  set_shown(day_high, m.day_high.has_value());
  if (m.day_high) set(day_high, q(*m.day_high));
  set_shown(peak_line, m.peak_line.has_value());
  set_shown(peak_drop, m.peak_drop.has_value());
  if (m.peak_line) set(peak_line, q(*m.peak_line));
  if (m.peak_drop) set(peak_drop, "최고가대비 " + q(m.peak_drop->text), tone_colour(m.peak_drop->tone));
  set_shown(trail, m.trail.has_value());
  if (m.trail) set(trail, q(m.trail->text), tone_colour(m.trail->tone));

  if (fund) {
    fill_fundamentals(*fund);
  } else {
    for (int k = 0; k < FUND_COLUMNS; ++k) {
      const bool blank = k == 3;  // the industry PER has no placeholder
      set(fund_value(k), blank ? QString() : QStringLiteral("조회중"), FUNDS[k].base);
    }
    set(sector, {});
    set_shown(sector, false);
    // The 52-week line depends on fundamentals, so it is hidden until they come.
    set_shown(w52, false);
  }

  set_shown(track, m.track.has_value());
  if (m.track) {
    // Compared by value because the rounded text can miss a move: fills of 0.501 and 0.504 both
    // read 50%, yet the bar may differ.
    if (m.track->fill != track_.fill || m.track->trail != track_.trail || m.track->bar != track_.bar) {
      track_ = *m.track;
      update(part_rect(track));
    }
    set(track, track_text(*m.track));
  }

  // Columns are matched by caption, so the model may leave some out or order them freely. An
  // absent one hides both its caption and its value.
  for (int k = 0; k < VALUE_COLUMNS; ++k) {
    const ValueColumn* found = nullptr;
    for (const auto& v : m.values)
      if (v.caption == VALUE_CAPTIONS[k]) found = &v;
    set_shown(value_first + 2 * k, found != nullptr);
    set_shown(value_first + 2 * k + 1, found != nullptr);
    if (found) set(value_first + 2 * k + 1, q(found->value.text), tone_colour(found->value.tone));
  }
  set(profit, q(m.profit.text), tone_colour(m.profit.tone));

  set_shown(goal_caption, m.goal.has_value());
  set_shown(goal, m.goal.has_value());
  if (m.goal) set(goal, q(m.goal->text), tone_colour(m.goal->tone));
  // The single commit for all the changes above, including those of fill_fundamentals().
  commit();
}

}  // namespace qv
