#pragma once

#include <QObject>
#include <functional>
#include <set>
#include <string>

#include "core/storage/config.h"

class QCheckBox;
class QLabel;
class QWidget;

namespace qv {

class App;

// The settings section "🖥️ 데스크톱": closing into the tray and desktop notifications (saved with the
// page, read where used with their defaults), and the start at login, which is the system's own state: a
// change takes effect at once and the box always shows what the system has.
class DesktopSection : public QObject {
  Q_OBJECT
 public:
  // Fills `card` (a QVBoxLayout card of the page); `edited` runs when a saved setting changed.
  DesktopSection(QWidget* card, App* app, std::function<void()> edited);

  void load(const Config& cfg);
  // Writes the settings the user changed since the last load into `cfg`.
  void apply(Config& cfg) const;
  void clear_edits() { edited_.clear(); }

  // Turns the start at login on or off (what the box does) and shows the system's state afterwards.
  void set_autostart(bool on);
  // Reads the start at login from the system again.
  void show_autostart();
  // Enables what needs a tray only while one is available, with the reason otherwise.
  void show_tray_state();

  QCheckBox* minimize_to_tray() const { return tray_; }
  QCheckBox* desktop_notifications() const { return notify_; }
  QCheckBox* autostart() const { return autostart_; }
  QLabel* tray_reason() const { return tray_reason_; }

 private:
  App* app_;
  std::function<void()> on_edit_;
  QCheckBox* tray_ = nullptr;
  QCheckBox* notify_ = nullptr;
  QCheckBox* autostart_ = nullptr;
  QLabel* tray_reason_ = nullptr;
  QLabel* autostart_note_ = nullptr;
  std::set<std::string> edited_;
  bool loading_ = false;
};

}  // namespace qv
