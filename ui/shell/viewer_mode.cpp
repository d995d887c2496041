/*
 * Moves the window between monitoring a portfolio and viewing it. claim() picks the state from the
 * outcome of a lock attempt, the timer then drives poll() for as long as the window views, and
 * take_over() leads back to monitoring. The lock object itself is the right to monitor: it is held
 * in lock_ and given up by resetting it. The notice and the window's minimum height follow each
 * change of state.
 */
#include "ui/shell/viewer_mode.h"

#include <QTimer>
#include <utility>

#include "core/monitor/cycle_update.h"
#include "core/storage/config.h"
#include "core/storage/cycle_record.h"
#include "core/storage/paths.h"
#include "ui/shell/app.h"
#include "ui/shell/topbar.h"

namespace qv {

QString viewer_notice_text(long pid) {
  return QStringLiteral("다른 프로그램이 이 포트폴리오를 모니터링 중입니다 (PID %1)")
      .arg(pid > 0 ? QString::number(pid) : QStringLiteral("?"));
}

// The minimum height is read once, here, and later heights are worked out from it, so the window
// must have its own minimum set by now.
ViewerMode::ViewerMode(App* app, std::chrono::milliseconds poll)
    : QObject(app), app_(app), base_min_height_(app->minimumHeight()) {
  timer_ = new QTimer(this);
  timer_->setInterval(poll);
  // The parameter poll hides the method of that name, hence this->. The timer stays stopped until
  // _view() starts it.
  connect(timer_, &QTimer::timeout, this, [this] { this->poll(); });
}

QString ViewerMode::notice() const { return viewer_notice_text(holder_); }

bool ViewerMode::refuse(const QString& title) const {
  if (!viewing_) return false;
  app_->prompts().warning(title, notice());
  return true;
}

bool ViewerMode::claim() {
  const std::string portfolio = normalize_portfolio_name(current_portfolio());
  // The lock already covers this portfolio, so repeated calls cost nothing and keep it.
  if (lock_ && lock_->portfolio() == portfolio) return true;
  if (viewing_ && portfolio_ == portfolio) {
    // Still the other monitor's: taking over is the user's choice, never a side effect of a save.
    poll(true);
    return false;
  }
  lock_.reset();  // a portfolio switch moves the lock
  PortfolioLockAttempt a = PortfolioLockAttempt::make(portfolio);
  if (a.lock) {
    _monitor(std::move(*a.lock));
    return true;
  }
  // A holder means another process has the lock; neither lock nor holder means that the attempt
  // itself failed, which is handled below.
  if (a.holder) {
    _view(portfolio, *a.holder);
    return false;
  }
  // No lock can be made here (a read-only data directory...): monitoring beats showing nothing.
  viewing_ = false;
  // lock_ stays empty on this path, so the next claim() tries for the lock again.
  timer_->stop();
  _hide_notice();
  app_->set_status(
      QStringLiteral(
          "⚠️ 포트폴리오 잠금을 만들 수 없어 다른 모니터를 막지 못합니다: %1")
          .arg(QString::fromStdString(a.error)));
  return true;
}

void ViewerMode::release() {
  lock_.reset();
  timer_->stop();
}

void ViewerMode::_monitor(PortfolioLock lock) {
  lock_.emplace(std::move(lock));
  viewing_ = false;
  free_ = false;
  timer_->stop();
  _hide_notice();
}

// viewing_ has to be set before poll(), which returns at once without it. The notice goes up
// first, because poll() may replace it if the lock has been freed meanwhile.
void ViewerMode::_view(const std::string& portfolio, long holder) {
  viewing_ = true;
  free_ = false;
  portfolio_ = portfolio;
  holder_ = holder;
  record_.clear();
  app_->set_countdown(QString());
  _show_notice();
  poll(true);
  timer_->start();
}

void ViewerMode::_hide_notice() {
  app_->_topbar->clear_viewer_notice();
  app_->setMinimumHeight(base_min_height_);
}

void ViewerMode::_show_notice() {
  if (free_)
    app_->_topbar->set_viewer_notice(
        QStringLiteral("이 포트폴리오를 모니터링하던 프로그램(PID %1)이 종료되었습니다. 이 창에서 모니터링을 "
                       "시작할 수 있습니다.")
            .arg(holder_ > 0 ? QString::number(holder_) : QStringLiteral("?")),
        [this] { take_over(); });
  else
    app_->_topbar->set_viewer_notice(notice());
  // The notice is a row of its own: the window grows by it rather than squeeze the side bar.
  app_->setMinimumHeight(base_min_height_ + app_->_topbar->height() - TopBar::NAV_HEIGHT);
}

void ViewerMode::poll(bool force) {
  if (!viewing_) return;
  Config cfg;
  try {
    cfg = load_config();
  } catch (...) {
    cfg = default_config();
  }
  const std::string text = last_cycle_text(&cfg);
  // The raw text is compared, so an unchanged record is not applied again on each tick.
  if (force || text != record_) {
    record_ = text;
    if (auto u = load_cycle_update(&cfg)) {
      app_->_apply_update(*u);
      app_->set_status(QStringLiteral("보기 전용 · 다른 프로그램의 마지막 조회: %1")
                           .arg(QString::fromStdString(u->summary.last_update)));
    } else {
      app_->set_status(QStringLiteral("보기 전용 · 다른 프로그램의 조회 기록이 아직 없습니다"));
    }
  }
  const std::optional<long> holder = portfolio_lock_holder(portfolio_);
  if (!holder) {
    // free_ makes this happen once per release: the offer is shown and the signal sent on the
    // first tick that finds no holder. holder_ keeps the old id, which the notice names.
    if (!free_) {
      free_ = true;
      _show_notice();
      emit take_over_offered();
    }
  } else if (free_ || *holder != holder_) {
    // Another process took the lock, or the id changed: the offer is withdrawn and the notice
    // names the new holder.
    free_ = false;
    holder_ = *holder;
    _show_notice();
  }
}

void ViewerMode::take_over() {
  if (!viewing_) return;
  // What poll() saw may be out of date, so only a fresh attempt decides. If it fails, clearing
  // free_ lets a later poll() make the offer again.
  PortfolioLockAttempt a = PortfolioLockAttempt::make(portfolio_);
  if (!a.lock) {
    // Another monitor was quicker.
    free_ = false;
    if (a.holder) holder_ = *a.holder;
    _show_notice();
    return;
  }
  _monitor(std::move(*a.lock));
  // The lock is stored by now, so a claim() for the same portfolio returns true at once.
  app_->_start_worker();
}

}  // namespace qv
