/*
 * Ties the tray to the window in both directions. Menu entries and icon clicks call into App,
 * while refresh() reads App's state and pushes the colour, tool tip and pause text out. The last
 * colour and tool tip are remembered, so the tray is only called when one of them differs.
 */
#include "ui/shell/tray_control.h"

#include <QAction>
#include <QMenu>

#include "ui/shell/app.h"
#include "ui/shell/tray.h"

namespace qv {

TrayControl::TrayControl(App* app, Tray* tray) : QObject(app), app_(app), tray_(tray) {
  setObjectName("tray_control");
  // No parent widget: a tray menu is a window of its own, and it must outlive hiding the main window.
  menu_ = new QMenu();
  menu_->setObjectName("tray_menu");
  menu_->addAction(QStringLiteral("열기"), app_, [this] { app_->show_from_tray(); })
      ->setObjectName("tray_open");
  menu_
      ->addAction(QStringLiteral("지금 체크"), app_,
                  [this] {
                    // A check ends a pause: resuming starts a cycle at once.
                    if (app_->paused())
                      app_->set_paused(false);
                    else
                      app_->restart_worker();
                  })
      ->setObjectName("tray_check_now");
  // Refreshes right after the toggle, so that the entry's text and the tool tip match the new
  // state at once.
  pause_ = menu_->addAction(QStringLiteral("일시 정지"), app_, [this] {
    app_->set_paused(!app_->paused());
    refresh();
  });
  pause_->setObjectName("tray_pause");
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("종료"), app_, [this] { app_->quit(); })->setObjectName("tray_quit");
  for (QAction* a : menu_->actions())
    if (!a->isSeparator()) a->setToolTip(a->text());
  // Comes after the menu is built, because it writes to pause_, and before show(), so that the
  // icon has its picture when it appears.
  refresh();
  tray_->show(menu_, [this] { app_->show_from_tray(); });
}

// The menu has no parent to delete it, so it is deleted here.
TrayControl::~TrayControl() { delete menu_; }

QAction* TrayControl::action(const QString& object_name) const {
  for (QAction* a : menu_->actions())
    if (a->objectName() == object_name) return a;
  return nullptr;
}

void TrayControl::refresh() {
  const bool priced = !app_->_last_priced_at.empty();
  const QColor colour = tray_colour(app_->_risk.level, priced);
  // colour_ starts empty, so the first call sets the icon; later ones redraw it only for another
  // colour.
  if (colour.name() != colour_) {
    colour_ = colour.name();
    tray_->set_icon(tray_icon(colour));
  }
  QString next = app_->countdown_text_shown();
  // While paused, this text takes the place of the countdown.
  if (app_->paused()) next = QStringLiteral("모니터링 일시 정지");
  const QString tip = tray_tool_tip_text(priced ? &app_->_portfolio : nullptr, next);
  if (tip != tool_tip_) {
    tool_tip_ = tip;
    tray_->set_tool_tip(tip);
  }
  // The entry names what a click will do, not the present state.
  pause_->setText(app_->paused() ? QStringLiteral("재개") : QStringLiteral("일시 정지"));
}

}  // namespace qv
