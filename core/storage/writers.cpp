#include "core/storage/writers.h"

#include <condition_variable>
#include <mutex>

#include "core/storage/db.h"

namespace qv {

namespace {

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int active = 0;
  int paused = 0;
};

Gate& gate() {
  static Gate* g = new Gate();  // detached writers may still run at exit
  return *g;
}

// A writer that starts nested work on its own thread is already counted; nested scopes never
// wait, or a pause waiting for the outer scope would wait for itself.
thread_local int t_depth = 0;

}  // namespace

PortfolioWriter::PortfolioWriter(Mode mode) {
  Gate& g = gate();
  std::unique_lock lk(g.mu);
  if (t_depth == 0 && g.paused > 0) {
    if (mode == Mode::kSkip) return;
    g.cv.wait(lk, [&] { return g.paused == 0; });
  }
  ++g.active;
  ++t_depth;
  active_ = true;
}

PortfolioWriter::~PortfolioWriter() {
  if (!active_) return;
  Gate& g = gate();
  {
    std::lock_guard lk(g.mu);
    --g.active;
    --t_depth;
  }
  g.cv.notify_all();
}

WritersPause::~WritersPause() {
  Gate& g = gate();
  {
    std::lock_guard lk(g.mu);
    --g.paused;
  }
  g.cv.notify_all();
}

std::unique_ptr<WritersPause> pause_portfolio_writers(std::chrono::milliseconds timeout) {
  Gate& g = gate();
  std::unique_lock lk(g.mu);
  ++g.paused;
  if (!g.cv.wait_for(lk, timeout, [&] { return g.active == 0; })) {
    --g.paused;
    lk.unlock();
    g.cv.notify_all();
    return nullptr;
  }
  lk.unlock();
  // The folder may be swapped now: no connection stays open on its database between cycles.
  _db::close_kept_connection();
  return std::make_unique<WritersPause>();
}

int active_portfolio_writers() {
  Gate& g = gate();
  std::lock_guard lk(g.mu);
  return g.active;
}

}  // namespace qv
