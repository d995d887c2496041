#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;

namespace qv {

class App;
class Tray;

// The window's presence in the tray: the icon in the colour of the risk level, its tool tip (total value,
// profit, next check) and its menu "열기", "지금 체크", "일시 정지 / 재개", "종료".
class TrayControl : public QObject {
  Q_OBJECT
 public:
  TrayControl(App* app, Tray* tray);
  ~TrayControl() override;

  QMenu* menu() const { return menu_; }
  QAction* action(const QString& object_name) const;
  // Icon and tool tip from the window's last cycle; the pause entry's text.
  void refresh();
  QString tool_tip() const { return tool_tip_; }
  QString colour_name() const { return colour_; }

 private:
  App* app_;
  Tray* tray_;
  QMenu* menu_ = nullptr;
  QAction* pause_ = nullptr;
  QString tool_tip_;
  QString colour_;
};

}  // namespace qv
