#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;

namespace qv {

struct PortfolioSummary;

// What the window asks of the system tray. The window talks only to this; the real one is a
// QSystemTrayIcon, and tests hand the window a fake (under offscreen and Xvfb there is no tray host).
class Tray {
 public:
  virtual ~Tray() = default;
  // A tray host exists: the icon can be shown and closing may hide the window into it.
  virtual bool available() const = 0;
  // Shows the icon with `menu` (owned by the caller); `activated` runs when the icon is clicked.
  virtual void show(QMenu* menu, std::function<void()> activated) = 0;
  virtual void hide() = 0;
  virtual void set_icon(const QIcon& icon) = 0;
  virtual void set_tool_tip(const QString& text) = 0;
  // A balloon message from the icon (where there is no notification service).
  virtual void show_message(const QString& title, const QString& body) = 0;
};

// The tray of the desktop, through QSystemTrayIcon (on Linux Qt talks to a StatusNotifierWatcher on the
// session bus).
std::unique_ptr<Tray> make_system_tray();

// The icon's colour for a risk level: green LOW, yellow MEDIUM, red HIGH; grey (`priced` false) while no
// cycle has priced anything.
QColor tray_colour(const std::string& risk_level, bool priced);
// A round icon in that colour.
QIcon tray_icon(const QColor& colour);
// "Quorvane\n총 평가 1,234,000원 · 손익 +34,000원 (+2.83%)\n다음 체크: 04:12" (no totals yet: "조회 전").
QString tray_tool_tip_text(const PortfolioSummary* summary, const QString& next_check);

}  // namespace qv
