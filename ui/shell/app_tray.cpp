// The window's tray, closing into it, pausing, and desktop notifications.
#include "core/storage/config.h"
#include "core/storage/state.h"
#include "ui/shell/app.h"
#include "ui/shell/desktop_notifier.h"
#include "ui/shell/topbar.h"
#include "ui/shell/tray.h"
#include "ui/shell/tray_control.h"
#include "ui/shell/viewer_mode.h"

namespace qv {

namespace {

bool config_flag(const char* key) {
  try {
    return cfg_bool(load_config(), key, true);
  } catch (...) {
    return true;
  }
}

}  // namespace

void App::_setup_desktop() {
  // The icon only where a tray host exists; without one the tray stays hidden and closing ends the program.
  if (tray_ && tray_->available()) {
    tray_control_ = new TrayControl(this, tray_.get());
    connect(this, &App::update_received, tray_control_, &TrayControl::refresh);
  }
  notifier_ = new DesktopNotifier(
      this, tray_.get(),
      [this](const QString& line) {
        set_status(line);
        emit log_received(line);
      },
      [this] {
        show_from_tray();
        _switch_page("dashboard");
      });
  // A viewer is told of the alerts the other monitor records.
  connect(this, &App::update_received, notifier_, [this] {
    if (!viewer_ || !viewer_->viewing()) return;
    try {
      notifier_->history_seen(load_history(50));
    } catch (...) {
    }
  });
}

bool App::_start_in_tray() { return opts_.start_hidden && tray_control_ && tray_->available(); }

bool App::_hide_to_tray() {
  if (quitting_ || !tray_control_ || !tray_->available() || !config_flag("minimize_to_tray")) return false;
  hide();
  if (!told_hidden_) {
    told_hidden_ = true;
    notifier_->message(QStringLiteral("Quorvane이 트레이에서 계속 실행 중입니다"),
                       QStringLiteral("모니터링은 계속됩니다. 끝내려면 트레이 메뉴의 \"종료\"를 누르세요."));
  }
  return true;
}

void App::show_from_tray() {
  if (isMinimized())
    showNormal();
  else
    show();
  raise();
  activateWindow();
}

void App::set_paused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  _topbar->set_paused(paused);
  if (paused) {
    _stop_registered();
    set_status(QStringLiteral("모니터링 일시 정지됨"));
  } else {
    _start_worker();
  }
  _tick();
  if (tray_control_) tray_control_->refresh();
}

void App::_on_raised(const std::string& alert_type, const AlertEvent& e) {
  if (notifier_) notifier_->raised(alert_type, e);
  emit alert_raised(QString::fromStdString(alert_type));
}

}  // namespace qv
