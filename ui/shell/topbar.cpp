#include "ui/shell/topbar.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "core/base/i18n.h"
#include "ui/shell/nav_items.h"
#include "ui/kit/widgets.h"

namespace qv {

QString nav_label(const NavItem& item) { return QString::fromStdString(t(item.string_key)); }

namespace {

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
  setFixedHeight(48);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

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
  row->addStretch(1);
}

void TopBar::set_active(const std::string& key) {
  active_ = btns_.count(key) ? key : std::string();
  for (auto& [k, b] : btns_) style_btn(b, topbar_style(k == active_));
}

QPushButton* TopBar::button(const std::string& key) const {
  auto it = btns_.find(key);
  return it == btns_.end() ? nullptr : it->second;
}

}  // namespace qv
