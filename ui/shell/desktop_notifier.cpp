/*
 * Turns alerts into desktop notifications. Alerts from the cycle enter at `raised`; stored entries
 * enter at `history_seen`, which passes the new ones on to `raised`. There an alert must pass the
 * config switch and then the gate before it is split into title and body and sent, over D-Bus
 * first and as a tray message when that returns false. `message` joins only at the sending step,
 * so neither the switch nor the gate applies to it. What was shown or seen is kept in memory only,
 * so a new notifier starts with an empty record.
 */
#include "ui/shell/desktop_notifier.h"

#include <QVariantMap>
#include <algorithm>

#include "core/base/clock.h"
#include "core/base/i18n.h"
#include "ui/shell/tray.h"

#ifdef QV_DBUS_NOTIFY
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace qv {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* IFACE = "org.freedesktop.Notifications";

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Built on the first call and shared from then on. `kind_of` hands out pointers into this vector,
// so it must not change while the program runs.
const std::vector<NotifiedKind>& notified_kinds() {
  static const std::vector<NotifiedKind> kinds = {
      {"trail_trigger", "evt_trail_trigger", nullptr},
      {"stop_trigger", "evt_sl_trigger", nullptr},
      {"trail_near", "evt_trail_near", "near_alert_cooldown_minutes"},
      {"stop_near", "evt_sl_near", "stoploss_near_cooldown_minutes"},
      {"crash", "evt_crash", "crash_alert_cooldown_minutes"},
      {"take_profit", "evt_take_profit", nullptr},
      {"goal_reached", "evt_goal_reached", nullptr},
      {"rebalance", "evt_rebalance", "rebalance_cooldown_min"},
      {"price_fail", "evt_price_fail", nullptr},
  };
  return kinds;
}

namespace {

const NotifiedKind* kind_of(const std::string& alert_type) {
  for (const auto& k : notified_kinds())
    if (alert_type == k.alert_type) return &k;
  return nullptr;
}

}  // namespace

// Matches on translated text, so an entry written in another language is found only if both
// languages use the same words. If two kinds had the same text, the first in the table would win.
std::string notified_kind_of_history_type(const std::string& history_type) {
  for (const auto& k : notified_kinds())
    if (history_type == t(k.evt_key)) return k.alert_type;
  return {};
}

// Only an admitted alert updates the stored time stamp, so a refused one does not prolong the
// wait. With a cooldown of 30 minutes and one shown at 10:00:00, an alert at 10:29:59 is refused
// (1799 < 1800) and one at 10:30:00 passes.
bool NotificationGate::admit(const std::string& alert_type, const AlertEvent& e, const Config& cfg) {
  const NotifiedKind* kind = kind_of(alert_type);
  if (!kind) return false;
  const std::string key = alert_type + "|" + e.code;
  LocalTime now, prev;
  auto it = last_.find(key);
  // If either time stamp cannot be parsed, no comparison is made and the alert is let through.
  if (it != last_.end() && parse_timestamp(e.ts, now) && parse_timestamp(it->second, prev)) {
    if (kind->cooldown_key) {
      // A negative setting counts as 0, and 0 minutes refuses nothing, because `since < 0` cannot
      // hold together with `since >= 0`.
      const long long minutes = std::max(0LL, cfg_int(cfg, kind->cooldown_key, 0));
      const long long since = civil_seconds(now) - civil_seconds(prev);
      // A stamp earlier than the remembered one gives a negative difference. It is admitted and
      // becomes the new reference, so a clock set back does not silence a holding.
      if (since >= 0 && since < minutes * 60) return false;
    } else if (format_date(now) == format_date(prev)) {
      return false;
    }
  }
  last_[key] = e.ts;
  return true;
}

// For example, "Stop hit\n\nSold 10" gives the title "Stop hit" and the body "Sold 10". A message
// of one line has an empty body, and an empty message takes the event's type as its title.
DesktopNotice desktop_notice_of(const std::string& alert_type, const AlertEvent& e) {
  DesktopNotice n;
  const QString text = qs(e.message).trimmed();
  const qsizetype br = text.indexOf('\n');
  n.title = br < 0 ? text : text.left(br).trimmed();
  n.body = br < 0 ? QString() : text.mid(br + 1).trimmed();
  if (n.title.isEmpty()) n.title = qs(e.type);
  n.urgency = alert_type == "trail_trigger" || alert_type == "stop_trigger" ? 2 : 1;
  return n;
}

DesktopNotifier::DesktopNotifier(QObject* parent, Tray* tray, std::function<void(const QString&)> log,
                                 std::function<void()> opened)
    : QObject(parent),
      tray_(tray),
      log_(std::move(log)),
      opened_(std::move(opened)),
      started_(format_timestamp(local_now())) {
  setObjectName("desktop_notifier");
}

void DesktopNotifier::raised(const std::string& alert_type, const AlertEvent& e) {
  Config cfg;
  // A config that fails to load must not lose the alert, so the defaults decide instead.
  try {
    cfg = load_config();
  } catch (...) {
    cfg = default_config();
  }
  if (!cfg_bool(cfg, "desktop_notifications", true)) return;
  if (!gate_.admit(alert_type, e, cfg)) return;
  _send(desktop_notice_of(alert_type, e));
}

void DesktopNotifier::history_seen(const std::vector<AlertEvent>& newest_first) {
  std::vector<const AlertEvent*> fresh;
  for (const auto& e : newest_first) {
    // The stamps are compared as text, which follows time order only while both sides use the same
    // fixed-width format. An entry stamped exactly at `started_` is still taken.
    if (e.ts < started_) break;  // newest first: the rest is older still
    // The message is part of the key, so two different alerts for one holding in the same second
    // both count as new.
    const std::string key = e.ts + "|" + e.type + "|" + e.code + "|" + e.message;
    if (seen_.insert(key).second) fresh.push_back(&e);
  }
  // Walks from oldest to newest, so that notifications appear in the order they happened and the
  // gate sees time move forward. The other way round, older entries would give negative
  // differences and slip past the cooldown.
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
    const std::string kind = notified_kind_of_history_type((*it)->type);
    if (!kind.empty()) raised(kind, **it);
  }
}

void DesktopNotifier::message(const QString& title, const QString& body) { _send({title, body, 1}); }

void DesktopNotifier::_send(const DesktopNotice& n) {
  if (_send_dbus(n)) return;
  if (tray_ && tray_->available()) {
    tray_->show_message(n.title, n.body);
    ++sent_;
    return;
  }
  _missing(QStringLiteral("no session bus and no tray"));
}

// True means that the call was issued, not that anything was displayed; the answer arrives later
// in the watcher below.
bool DesktopNotifier::_send_dbus(const DesktopNotice& n) {
#ifdef QV_DBUS_NOTIFY
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // The flag takes the result of the connection, so a failed attempt is repeated at the next
  // notification and a successful one is not doubled.
  if (!connected_actions_)
    connected_actions_ =
        bus.connect(SERVICE, PATH, IFACE, "ActionInvoked", this, SLOT(_action_invoked(uint, QString)));
  QDBusMessage m = QDBusMessage::createMethodCall(SERVICE, PATH, IFACE, QStringLiteral("Notify"));
  QVariantMap hints;
  // The service expects the urgency as a byte; a plain int would go out as a 32-bit integer.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(n.urgency)));
  // D-Bus arguments are typed and positional, hence `0u`, which replaces no earlier notification.
  // "default" is the action invoked by clicking the notification itself, and -1 leaves the display
  // time to the service.
  m << QStringLiteral("Quorvane") << 0u << QStringLiteral("quorvane") << n.title << n.body
    << QStringList{QStringLiteral("default"), QStringLiteral("열기")} << hints << -1;
  auto* watch = new QDBusPendingCallWatcher(bus.asyncCall(m), this);
  connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError())
      _missing(reply.error().message());
    else
      ids_.insert(reply.value());
    // The watcher is still emitting its signal here, so it is deleted only once control returns to
    // the event loop.
    w->deleteLater();
  });
  ++sent_;
  return true;
#else
  (void)n;
  return false;
#endif
}

// The flag is never reset, so a later failure with a different reason is neither logged nor
// signalled.
void DesktopNotifier::_missing(const QString& reason) {
  if (missing_logged_) return;
  missing_logged_ = true;
  emit service_missing(reason);
  if (log_) log_(QStringLiteral("데스크톱 알림을 보낼 수 없습니다: %1").arg(reason));
}

// The service's signal also covers notifications of other programs, so only ids recorded from our
// own replies are acted on.
void DesktopNotifier::_action_invoked(uint id, const QString& action) {
  if (!ids_.count(id) || action != QStringLiteral("default")) return;
  if (opened_) opened_();
}

}  // namespace qv
