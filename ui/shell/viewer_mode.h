#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <optional>
#include <string>

#include "core/storage/portfolio_lock.h"

class QTimer;

namespace qv {

class App;

// One monitor per portfolio. The window monitors the current portfolio only while it holds the portfolio's
// lock; when another process holds it, the window runs no worker and views that monitor's last recorded
// cycle instead, re-reading the record as it changes, and offers to take over once the lock frees.
class ViewerMode : public QObject {
  Q_OBJECT
 public:
  ViewerMode(App* app, std::chrono::milliseconds poll);

  // Before a worker starts: true when this window may monitor the current portfolio (it holds, or now takes,
  // its lock, letting go of the previous portfolio's); false when another process holds it, and the window
  // views it from now on.
  bool claim();
  // Lets the lock go (the window closes).
  void release();

  bool viewing() const { return viewing_; }
  // The process id of the other monitor (0: not known yet).
  long holder() const { return holder_; }
  // "다른 프로그램이 이 포트폴리오를 모니터링 중입니다 (PID n)".
  QString notice() const;
  // While viewing: shows `title` with the notice and gives true, for the edits that need the running cycle.
  bool refuse(const QString& title) const;

  // While viewing: reads the record again when it changed and looks whether the lock freed (the timer does
  // this every few seconds). `force` re-applies the record even when unchanged (after a portfolio switch).
  void poll(bool force = false);
  // Takes the lock, if it is free by now, and starts monitoring.
  void take_over();

 signals:
  // The lock freed while viewing: the take-over is on offer.
  void take_over_offered();

 private:
  void _view(const std::string& portfolio, long holder);
  void _monitor(PortfolioLock lock);
  void _show_notice();
  void _hide_notice();

  App* app_;
  int base_min_height_ = 0;
  QTimer* timer_ = nullptr;
  std::optional<PortfolioLock> lock_;
  bool viewing_ = false;
  bool free_ = false;  // the viewed portfolio's lock was seen free
  std::string portfolio_;
  long holder_ = 0;
  std::string record_;
};

// "다른 프로그램이 이 포트폴리오를 모니터링 중입니다 (PID 4242)"; "(PID ?)" for an unknown id.
QString viewer_notice_text(long pid);

}  // namespace qv
