/*
 * Builds the top bar: a row with the logo, the page buttons and the paused label, and below it a
 * notice row for viewers that starts hidden. A click only reports the page's key through the
 * switch callback; the highlight moves when `set_active` is called. The bar's height is fixed, so
 * `set_viewer_notice` and `clear_viewer_notice` must change it together with the notice row. They
 * also set and drop the callback behind the take-over button.
 */
#include "ui/shell/topbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/i18n.h"
#include "ui/kit/widgets.h"
#include "ui/shell/nav_items.h"

namespace qv {

// Returns the text alone; each bar adds the icon with its own spacing.
QString nav_label(const NavItem& item) { return QString::fromStdString(t(item.string_key)); }

namespace {

// The least height of the notice row; its contents can make it taller.
constexpr int VIEWER_HEIGHT = 30;

// Unlike in the side bar, `active_bg` and `active_fg` are the same for every button, the current
// page's included.
BtnOpts topbar_style(bool active) {
  BtnOpts o;
  o.bg = active ? C.blue_bg : C.surface;
  o.fg = active ? C.blue : C.muted;
  o.font = text_font(10, active);
  o.padx = 4;
  o.pady = 14;
  o.active_bg = C.border;
  o.active_fg = C.text;
  return o;
}

}  // namespace

TopBar::TopBar(QWidget* parent, SwitchCb switch_cb) : QFrame(parent), switch_cb_(std::move(switch_cb)) {
  setObjectName("topbar");
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, C.surface);
  setPalette(p);
  setFixedHeight(NAV_HEIGHT);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  col->addLayout(row, 1);

  QLabel* logo = mk_label(this, QStringLiteral("📈 Quorvane"),
                          {.fg = C.blue, .bg = C.surface, .font = text_font(14, true)});
  logo->setObjectName("topbar_logo");
  logo->setContentsMargins(18, 10, 18, 10);
  row->addWidget(logo);

  auto* sep_box = new QVBoxLayout();
  sep_box->setContentsMargins(0, 8, 0, 8);
  sep_box->addWidget(mk_sep(this, Qt::Vertical, C.border2));
  row->addLayout(sep_box);
  row->addSpacing(4);

  for (const auto& item : NAV_ITEMS) {
    // An own copy of the key, captured by value because the click handler outlives the loop.
    const std::string key(item.key);
    const QString text = "  " + QString::fromUtf8(item.icon) + "  " + nav_label(item) + "  ";
    QPushButton* b = mk_btn(
        this, text,
        [this, key] {
          if (switch_cb_) switch_cb_(key);
        },
        topbar_style(false));
    b->setObjectName(QString::fromStdString("topbar_btn_" + key));
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    row->addWidget(b);
    btns_[key] = b;
  }
  // Pushes the paused label to the right edge, away from the page buttons.
  row->addStretch(1);
  paused_label_ = mk_label(this, QStringLiteral("⏸ 모니터링 일시 정지"),
                           {.fg = C.yellow, .bg = C.surface, .font = text_font(10, true)});
  paused_label_->setObjectName("topbar_paused");
  paused_label_->setContentsMargins(12, 0, 18, 0);
  paused_label_->hide();
  row->addWidget(paused_label_);
  // Comes after the main row was added, which places the notice beneath it.
  _build_viewer_row(col);
}

void TopBar::_build_viewer_row(QVBoxLayout* col) {
  viewer_row_ = mk_frame(this, C.yellow_bg);
  viewer_row_->setObjectName("topbar_viewer_row");
  viewer_row_->setMinimumHeight(VIEWER_HEIGHT);
  auto* row = new QHBoxLayout(viewer_row_);
  row->setContentsMargins(18, 3, 12, 3);
  row->setSpacing(12);
  viewer_label_ = mk_label(viewer_row_, {}, {.fg = C.yellow, .bg = C.yellow_bg, .font = F.sm});
  viewer_label_->setObjectName("topbar_viewer");
  // A long notice must never widen the window past its minimum size.
  viewer_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(viewer_label_, 1);
  // The handler looks up `take_over_` at the moment of the click, so a new notice can swap the
  // callback without reconnecting the button.
  take_over_btn_ = mk_btn(viewer_row_, QStringLiteral("모니터링 시작"),
                          [this] {
                            if (take_over_) take_over_();
                          },
                          {.bg = C.edit_btn, .fg = C.text, .font = F.tag, .padx = 10, .pady = 2});
  take_over_btn_->setObjectName("topbar_take_over");
  row->addWidget(take_over_btn_);
  col->addWidget(viewer_row_);
  viewer_row_->hide();
  take_over_btn_->hide();
}

// Calling it again replaces the text and the callback. The tooltip repeats the full text because
// the label may be narrower than its notice. An empty callback gives a notice without a button.
void TopBar::set_viewer_notice(const QString& text, std::function<void()> take_over) {
  take_over_ = std::move(take_over);
  viewer_label_->setText(text);
  viewer_label_->setToolTip(text);
  // Decided before the height is worked out, because a hidden button does not count in the row's
  // size hint. A hint of 24 adds 30 to the bar, a hint of 41 adds 41.
  take_over_btn_->setVisible(static_cast<bool>(take_over_));
  viewer_row_->show();
  // Taller with a larger font scale.
  setFixedHeight(NAV_HEIGHT + std::max(VIEWER_HEIGHT, viewer_row_->sizeHint().height()));
}

void TopBar::set_paused(bool paused) { paused_label_->setVisible(paused); }

// Asks for the row's own hidden flag; `isVisible()` would also be false while the window itself is
// not shown.
bool TopBar::viewer_notice_shown() const { return !viewer_row_->isHidden(); }

// Resets the callback as well, which releases whatever it captured, and returns the bar to its
// height without the notice.
void TopBar::clear_viewer_notice() {
  take_over_ = nullptr;
  viewer_label_->clear();
  viewer_label_->setToolTip({});
  take_over_btn_->hide();
  viewer_row_->hide();
  setFixedHeight(NAV_HEIGHT);
}

// An unknown key leaves no button highlighted. Every button is restyled, so the previous page
// needs no separate reset.
void TopBar::set_active(const std::string& key) {
  active_ = btns_.count(key) ? key : std::string();
  for (auto& [k, b] : btns_) style_btn(b, topbar_style(k == active_));
}

// Null for a key that is not in NAV_ITEMS.
QPushButton* TopBar::button(const std::string& key) const {
  auto it = btns_.find(key);
  return it == btns_.end() ? nullptr : it->second;
}

}  // namespace qv
