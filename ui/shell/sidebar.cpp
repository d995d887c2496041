/*
 * Builds the left column once and afterwards only restyles it or rewrites its texts. The
 * constructor makes one row for each entry of NAV_ITEMS and stores it in `items_` under the page's
 * key. A click only reports that key through the switch callback; the highlight moves when
 * `set_active` is called. The three totals are shared by the waiting, unknown and real states,
 * which overwrite one another, while the risk line is set through `set_risk`.
 */
#include "ui/shell/sidebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/text.h"
#include "ui/kit/widgets.h"
#include "ui/shell/nav_items.h"

namespace qv {

namespace {

// A child widget paints its palette background only with auto-fill on, so both settings are
// needed.
void fill(QWidget* w, QColor bg) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, bg);
  w->setPalette(p);
}

// The current page's button has the same colours in its `active_` options as in its normal ones,
// so it looks unchanged there; the other buttons switch to the border and text colours.
BtnOpts nav_style(bool active) {
  BtnOpts o;
  o.bg = active ? C.blue_bg : C.surface;
  o.fg = active ? C.blue : C.muted;
  o.font = active ? text_font(10, true) : F.body;
  o.padx = 10;
  o.pady = 9;
  o.active_bg = active ? C.blue_bg : C.border;
  o.active_fg = active ? C.blue : C.text;
  o.align_left = true;
  return o;
}

// The new layout is already inside `parent` when returned, so callers just add widgets to it; the
// parent layout owns it.
QVBoxLayout* padded(QVBoxLayout* parent, int left, int top, int right, int bottom) {
  auto* box = new QVBoxLayout();
  box->setContentsMargins(left, top, right, bottom);
  box->setSpacing(0);
  parent->addLayout(box);
  return box;
}

}  // namespace

SideBar::SideBar(QWidget* parent, SwitchCb switch_cb, std::function<void()> donate_cb)
    : QFrame(parent), switch_cb_(std::move(switch_cb)) {
  setObjectName("sidebar");
  fill(this, C.surface);
  setFixedWidth(170);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  QVBoxLayout* nav = padded(col, 6, 12, 6, 0);
  nav->setSpacing(2);
  for (const auto& ni : NAV_ITEMS) {
    // An own copy of the key, which the click handler captures by value because it runs long after
    // this loop.
    const std::string key(ni.key);
    Item it;
    it.row = mk_frame(this, C.surface);
    it.row->setObjectName(QString::fromStdString("sidebar_row_" + key));
    auto* r = new QHBoxLayout(it.row);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(0);
    it.strip = mk_frame(it.row, C.surface);
    it.strip->setObjectName(QString::fromStdString("sidebar_strip_" + key));
    it.strip->setFixedWidth(3);
    r->addWidget(it.strip);
    const QString text = " " + QString::fromUtf8(ni.icon) + "  " + nav_label(ni);
    it.btn = mk_btn(
        it.row, text,
        [this, key] {
          if (switch_cb_) switch_cb_(key);
        },
        nav_style(false));
    it.btn->setObjectName(QString::fromStdString("sidebar_btn_" + key));
    it.btn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    r->addWidget(it.btn, 1);
    nav->addWidget(it.row);
    // Only pointers are copied; the widgets belong to the bar through their parents.
    items_[key] = it;
  }

  padded(col, 8, 8, 8, 8)->addWidget(mk_sep(this));

  QVBoxLayout* block = padded(col, 10, 0, 10, 0);
  block->setSpacing(1);
  block->addWidget(
      mk_label(this, QStringLiteral("포트폴리오"), {.fg = C.muted, .bg = C.surface, .font = F.xs}));
  auto add_row = [&](const QString& caption, const char* name) {
    // At the largest font scale a caption and a long amount do not fit side by side in the bar:
    // the amount goes under its caption.
    QBoxLayout* r = font_scale() >= 3 ? static_cast<QBoxLayout*>(new QVBoxLayout()) : new QHBoxLayout();
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(font_scale() >= 3 ? 0 : 6);
    r->addWidget(mk_label(this, caption, {.fg = C.muted, .bg = C.surface, .font = F.xs}));
    // Side by side, the stretch pushes the amount to the right edge. Stacked, it could only open a
    // gap between caption and amount.
    if (font_scale() < 3) r->addStretch(1);
    QLabel* v = mk_label(
        this, QString(),
        {.fg = C.text, .bg = C.surface, .font = mono_font(9), .align = Qt::AlignRight | Qt::AlignVCenter});
    v->setObjectName(name);
    r->addWidget(v);
    block->addLayout(r);
    return v;
  };
  total_ = add_row(QStringLiteral("총 평가"), "sidebar_total");
  profit_ = add_row(QStringLiteral("손익"), "sidebar_profit");
  rate_ = add_row(QStringLiteral("수익률"), "sidebar_rate");

  padded(col, 8, 8, 8, 8)->addWidget(mk_sep(this));

  risk_ = mk_label(this, QString(), {.fg = C.muted, .bg = C.surface, .font = text_font(9, true)});
  risk_->setObjectName("sidebar_risk");
  padded(col, 12, 0, 0, 10)->addWidget(risk_);

  padded(col, 8, 4, 8, 8)->addWidget(mk_sep(this));

  BtnOpts donate;
  donate.bg = C.surface;
  donate.fg = C.yellow;
  donate.active_bg = C.border;
  donate.active_fg = C.yellow;
  donate.font = text_font(9, true);
  donate.padx = 10;
  donate.pady = 7;
  QPushButton* d = mk_btn(this, QStringLiteral("☕  후원하기"), std::move(donate_cb), donate);
  d->setObjectName("sidebar_donate");
  padded(col, 8, 0, 8, 10)->addWidget(d);
  // Takes the spare height, so the sections stay together at the top.
  col->addStretch(1);
  // Has to come last, since it writes to the three totals and the risk label created above.
  show_waiting();
}

// Also clears the tooltip and the accessible description, because `update_stats` may have left a
// currency note on the total.
void SideBar::show_values(const QString& text, QColor colour) {
  for (QLabel* v : {total_, profit_, rate_}) {
    v->setText(text);
    v->setToolTip({});
    v->setAccessibleDescription({});
    set_label_colors(v, colour);
  }
}

void SideBar::show_waiting() {
  show_values(QStringLiteral("---"), C.text);
  set_risk(QStringLiteral("● 시작 중..."), C.muted);
}

void SideBar::show_unknown() {
  show_values(QStringLiteral("—"), C.muted);
  set_risk(QStringLiteral("● 리스크: —"), C.muted);
}

// Row and strip carry their colour twice, in the palette and in the `qvBg` property; the two have
// to stay equal.
void SideBar::style_item(const Item& it, bool active) {
  const QColor bg = active ? QColor(C.blue_bg) : QColor(C.surface);
  fill(it.row, bg);
  fill(it.strip, active ? QColor(C.blue) : QColor(C.surface));
  it.strip->setProperty("qvBg", active ? QColor(C.blue) : QColor(C.surface));
  it.row->setProperty("qvBg", bg);
  style_btn(it.btn, nav_style(active));
}

// An unknown key clears the highlight: `active_` becomes empty, which matches no item, and every
// row gets the inactive style.
void SideBar::set_active(const std::string& key) {
  active_ = items_.count(key) ? key : std::string();
  for (auto& [k, it] : items_) style_item(it, k == active_);
}

// The pointer stays valid as long as the bar does, since map entries do not move and rows are
// added only in the constructor. An unknown key gives null.
const SideBar::Item* SideBar::item(const std::string& key) const {
  auto it = items_.find(key);
  return it == items_.end() ? nullptr : &it->second;
}

void SideBar::set_risk(const QString& text, QColor color) {
  risk_->setText(text);
  set_label_colors(risk_, color);
}

// Zero counts as a gain, so a profit of 0 gets a "+" and the green colour. For a loss no sign is
// added here; it has to come from `fmt_whole`. An empty note removes the mark and the tooltip of
// an earlier call.
void SideBar::update_stats(double total, double profit, double rate, const QString& fx_note) {
  const bool up = profit >= 0;
  total_->setText(QString::fromStdString(fmt_whole(total)) +
                  (fx_note.isEmpty() ? QString() : QStringLiteral(" ※")));
  total_->setToolTip(fx_note);
  total_->setAccessibleDescription(fx_note);
  // Joined as QString: GCC 12 warns falsely (-Wrestrict) on "+" + std::string.
  profit_->setText(QString(up ? "+" : "") + QString::fromStdString(fmt_whole(profit)));
  rate_->setText(QString::fromStdString(fmt_signed_dec2(rate)) + "%");
  // The rate takes its colour from the sign of the profit, not from its own, so the two lines
  // always agree.
  const QColor c = up ? QColor(C.green) : QColor(C.red);
  set_label_colors(profit_, c);
  set_label_colors(rate_, c);
}

}  // namespace qv
