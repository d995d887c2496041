/*
 * Fills a settings card with three check boxes whose changes take two different paths. The tray
 * and notification boxes record their config key in edited_ when toggled, and apply() later copies
 * just those keys into the config the page is about to save. The start at login bypasses the
 * config: toggling it calls the system at once, and the box is then set from what the system
 * reports. load() fills the first two boxes with loading_ set, so that this does not count as a
 * user's change.
 */
#include "ui/pages/settings/desktop_section.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/base/atomic_file.h"
#include "core/base/autostart.h"
#include "core/base/platform.h"
#include "ui/kit/prompts.h"
#include "ui/kit/widgets.h"
#include "ui/pages/settings/settings_widgets.h"
#include "ui/shell/app.h"
#include "ui/shell/tray.h"

namespace qv {

namespace {

constexpr const char* MINIMIZE_KEY = "minimize_to_tray";
constexpr const char* NOTIFY_KEY = "desktop_notifications";

// Fixed at build time by QV_DBUS_NOTIFY; show_tray_state() keeps the notification box usable
// without a tray when this is false.
bool notifications_need_tray() {
#ifdef QV_DBUS_NOTIFY
  return false;  // the freedesktop service, no tray needed
#else
  return true;  // the tray icon's message
#endif
}

}  // namespace

DesktopSection::DesktopSection(QWidget* card, App* app, std::function<void()> edited)
    : QObject(card), app_(app), on_edit_(std::move(edited)) {
  setObjectName("desktop_section");
  auto* col = static_cast<QVBoxLayout*>(card->layout());
  auto row = [&](const QString& text, const char* name) {
    auto* r = new QHBoxLayout();
    QLabel* l = mk_label(card, text, {.bg = C.card, .font = F.sm});
    r->addWidget(l, 1);
    QCheckBox* c = settings_ui::mk_check(card);
    c->setObjectName(name);
    c->setAccessibleName(text);
    l->setBuddy(c);
    r->addWidget(c);
    col->addLayout(r);
    return c;
  };
  tray_ = row(QStringLiteral("창을 닫으면 트레이로 최소화 (모니터링 계속)"), "check_minimize_to_tray");
  notify_ = row(QStringLiteral("알림을 데스크톱 알림으로도 표시"), "check_desktop_notifications");
  autostart_ = row(QStringLiteral("로그인 시 자동 시작"), "check_autostart");

  tray_reason_ = settings_ui::note(
      card,
      QStringLiteral("시스템 트레이를 찾을 수 없어 트레이 관련 설정을 사용할 수 없습니다. 창을 닫으면 "
                     "프로그램이 종료됩니다."),
      C.yellow);
  tray_reason_->setObjectName("desktop_tray_reason");
  col->addWidget(tray_reason_);

  autostart_note_ = settings_ui::note(card, {});
  autostart_note_->setObjectName("desktop_autostart_note");
  col->addWidget(autostart_note_);

  for (auto [box, key] : {std::pair{tray_, MINIMIZE_KEY}, std::pair{notify_, NOTIFY_KEY}}) {
    connect(box, &QCheckBox::toggled, this, [this, key = std::string(key)] {
      if (loading_) return;
      edited_.insert(key);
      if (on_edit_) on_edit_();
    });
  }
  connect(autostart_, &QCheckBox::toggled, this, [this](bool on) { set_autostart(on); });
  show_tray_state();
  show_autostart();
}

void DesktopSection::show_tray_state() {
  const bool tray = app_->tray() && app_->tray()->available();
  tray_reason_->setVisible(!tray);
  tray_->setEnabled(tray);
  notify_->setEnabled(tray || !notifications_need_tray());
}

void DesktopSection::load(const Config& cfg) {
  loading_ = true;
  tray_->setChecked(cfg_bool(cfg, MINIMIZE_KEY, true));
  notify_->setChecked(cfg_bool(cfg, NOTIFY_KEY, true));
  loading_ = false;
  edited_.clear();
  show_tray_state();
  show_autostart();
}

// Keys the user did not touch are left as cfg has them, so a default shown in a box is not written
// out.
void DesktopSection::apply(Config& cfg) const {
  if (edited_.count(MINIMIZE_KEY)) cfg[MINIMIZE_KEY] = tray_->isChecked();
  if (edited_.count(NOTIFY_KEY)) cfg[NOTIFY_KEY] = notify_->isChecked();
}

void DesktopSection::set_autostart(bool on) {
  // qv:: picks the free function; the plain name would find this method.
  if (auto error = qv::set_autostart(on))
    app_->prompts().warning(QStringLiteral("자동 시작 설정 실패"), QString::fromStdString(*error));
  // Runs after a failure too, so a refused change puts the box back to the system's state.
  show_autostart();
}

void DesktopSection::show_autostart() {
  const bool on = autostart_enabled();
  {
    // Without the block, setChecked would emit toggled and call set_autostart() again, so a mere
    // refresh would change the system.
    const QSignalBlocker block(autostart_);
    autostart_->setChecked(on);
  }
  QString where = platform::is_windows() ? QStringLiteral("사용자 시작 프로그램(Run)")
                                         : QString::fromStdString(path_text(autostart_entry_path()));
  autostart_note_->setText(on ? QStringLiteral("로그인하면 트레이에서 시작합니다 (%1).").arg(where)
                              : QStringLiteral("켜면 로그인할 때 트레이에서 시작합니다 (%1).").arg(where));
}

}  // namespace qv
