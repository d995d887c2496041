#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/storage/config.h"
#include "core/storage/state.h"

namespace qv {

class Tray;

// The alert types that become desktop notifications (summaries, splits and stale quotes do not), and the
// history type (an evt_ text) each is recorded under.
struct NotifiedKind {
  const char* alert_type;
  const char* evt_key;
  const char* cooldown_key;  // minutes; nullptr: once per day
};
const std::vector<NotifiedKind>& notified_kinds();
// The alert type of a history entry's type text in the current language (empty: none that notifies).
std::string notified_kind_of_history_type(const std::string& history_type);

// At most one notification per alert type and holding within that type's cooldown (types without one: per
// day), remembered in memory. Time is the alerts' own time stamps.
class NotificationGate {
 public:
  // True when `e` of `alert_type` is to be shown (and remembers it as shown).
  bool admit(const std::string& alert_type, const AlertEvent& e, const Config& cfg);

 private:
  std::map<std::string, std::string> last_;  // "type|code" -> time stamp of the last one shown
};

// A notification as it goes out: the alert's first line and the rest.
struct DesktopNotice {
  QString title;
  QString body;
  int urgency = 1;  // freedesktop: 2 critical (the triggers), 1 normal
};
DesktopNotice desktop_notice_of(const std::string& alert_type, const AlertEvent& e);

// Shows the alerts the cycle raised (or, in a viewer, the ones another monitor recorded) as desktop
// notifications: on Linux through the freedesktop service on the session bus, called without waiting,
// elsewhere (or without a bus) as the tray icon's message. A missing service is logged once.
class DesktopNotifier : public QObject {
  Q_OBJECT
 public:
  // `tray` may be null (no balloon fallback); `log` hears the one line about a missing service; `opened`
  // runs when the user invokes a notification.
  DesktopNotifier(QObject* parent, Tray* tray, std::function<void(const QString&)> log,
                  std::function<void()> opened);

  // An alert the cycle raised. Reads `desktop_notifications` (default on) and the cooldowns afresh.
  void raised(const std::string& alert_type, const AlertEvent& e);
  // The stored history, newest first, as a viewer sees it: each entry recorded after this notifier was made
  // and not seen before goes through `raised`.
  void history_seen(const std::vector<AlertEvent>& newest_first);
  // A plain message (the first hide into the tray), without the gate.
  void message(const QString& title, const QString& body);

  // Notifications sent (D-Bus calls made or balloons shown), for the status line and tests.
  int sent() const { return sent_; }

 signals:
  void service_missing(const QString& reason);

 private slots:
  void _action_invoked(uint id, const QString& action);

 private:
  void _send(const DesktopNotice& n);
  bool _send_dbus(const DesktopNotice& n);
  void _missing(const QString& reason);

  Tray* tray_;
  std::function<void(const QString&)> log_;
  std::function<void()> opened_;
  NotificationGate gate_;
  std::string started_;         // time stamp this notifier was made at (viewer history)
  std::set<std::string> seen_;  // history entries already handled
  std::set<uint> ids_;          // notification ids the service gave ours
  bool missing_logged_ = false;
  bool connected_actions_ = false;
  int sent_ = 0;
};

}  // namespace qv
