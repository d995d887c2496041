#include "core/monitor/worker.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "core/base/clock.h"
#include "core/base/i18n.h"
#include "core/storage/db.h"
#include "core/storage/writers.h"

namespace qv {

namespace {
constexpr int ERROR_WAIT_SECONDS = 120;
}  // namespace

// One started thread's own signal and countdown. Each start gets a fresh Run, so a thread that is still
// finishing its last cycle after a restart can never be revived by the new thread's cleared signal, and its
// final `next_sec = 0` cannot clobber the new thread's countdown.
struct Worker::Run {
  StopSignal stop;
  std::atomic<int> next_sec{0};

  mutable std::mutex done_mu;
  mutable std::condition_variable done_cv;
  bool started = false;
  bool done = false;

  void finish() {
    {
      std::lock_guard lk(done_mu);
      done = true;
    }
    done_cv.notify_all();
  }
};

struct Worker::Core {
  CycleCallbacks callbacks;
  CycleFn cycle;

  mutable std::mutex mu;
  std::shared_ptr<Run> run = std::make_shared<Run>();
  // The thread of `run` until it is joined or abandoned (detached); never joinable when Core is freed.
  std::thread thread;

  std::shared_ptr<Run> current() const {
    std::lock_guard lk(mu);
    return run;
  }

  int run_once() const { return cycle ? cycle(callbacks) : run_cycle(callbacks); }

  void countdown(Run& r, int total) const {
    r.next_sec.store(total);
    while (r.next_sec.load() > 0 && !r.stop.is_set()) {
      if (!wait_for(std::chrono::seconds(1), &r.stop)) r.next_sec.fetch_sub(1);
    }
    r.next_sec.store(0);
  }

  void loop(Run& r) const {
    callbacks.log(t("monitoring_start"));
    while (!r.stop.is_set()) {
      int wait_sec = 0;
      try {
        // A restore keeps cycles out while it swaps the portfolio directory; a worker stopped meanwhile
        // does not run one more cycle on the restored data.
        PortfolioWriter writing;
        if (r.stop.is_set()) break;
        wait_sec = run_once();
      } catch (const std::exception& e) {
        callbacks.log(std::string("[ERROR] ") + e.what());
        wait_sec = ERROR_WAIT_SECONDS;
      } catch (...) {
        callbacks.log("[ERROR] unknown error");
        wait_sec = ERROR_WAIT_SECONDS;
      }
      countdown(r, wait_sec);
    }
    // Monitoring stopped: the connection kept between cycles goes (and with it the log, into the file).
    _db::close_kept_connection();
    r.next_sec.store(0);
  }
};

Worker::Worker(UpdateCallback on_update, AlertCallback on_alert, LogCallback on_log)
    : core_(std::make_shared<Core>()) {
  core_->callbacks.on_update = std::move(on_update);
  core_->callbacks.on_alert = std::move(on_alert);
  core_->callbacks.on_log = std::move(on_log);
}

Worker::~Worker() {
  stop();
  std::lock_guard lk(core_->mu);
  if (core_->thread.joinable()) core_->thread.detach();
}

void Worker::set_raised_callback(RaisedCallback on_raised) {
  core_->callbacks.on_raised = std::move(on_raised);
}

std::shared_ptr<Worker::Run> Worker::current_run() const { return core_->current(); }

void Worker::start() {
  auto run = std::make_shared<Run>();
  run->started = true;
  std::lock_guard lk(core_->mu);
  core_->run = run;
  // A thread of an earlier start that is still finishing its cycle is abandoned; see the header.
  if (core_->thread.joinable()) core_->thread.detach();
  // The thread co-owns Core and its Run, so that it may outlive this Worker.
  core_->thread = std::thread([core = core_, run] {
    try {
      core->loop(*run);
    } catch (...) {
      // A callback that throws must not take the process down with std::terminate.
      run->next_sec.store(0);
    }
    run->finish();
  });
}

void Worker::stop() { current_run()->stop.set(); }

void Worker::restart() {
  stop();
  sleep_for(std::chrono::milliseconds(500));
  start();
}

bool Worker::wait(std::chrono::milliseconds timeout) const {
  auto run = current_run();
  {
    std::unique_lock lk(run->done_mu);
    if (!run->started) return true;
    if (!run->done_cv.wait_for(lk, timeout, [&] { return run->done; })) return false;
  }
  // After `done` the thread still lets go of its Core and Run; joining it means nothing of it runs any more
  // when this returns, so that the caller may end the process (static destructors) right away.
  std::lock_guard lk(core_->mu);
  if (core_->run == run && core_->thread.joinable()) core_->thread.join();
  return true;
}

bool Worker::running() const {
  auto run = current_run();
  std::lock_guard lk(run->done_mu);
  return run->started && !run->done;
}

int Worker::next_sec() const { return current_run()->next_sec.load(); }

void Worker::set_cycle(CycleFn cycle) { core_->cycle = std::move(cycle); }

void Worker::_log(const std::string& text) const { core_->callbacks.log(text); }

void Worker::_loop() { core_->loop(*current_run()); }

void Worker::_countdown(int total) { core_->countdown(*current_run(), total); }

int Worker::_run_once() { return core_->run_once(); }

}  // namespace qv
