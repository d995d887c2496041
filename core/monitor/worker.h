#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/monitor/cycle.h"

namespace qv {

// The background monitoring loop: a cycle, then a countdown of the interval the cycle returned, again and
// again until stopped. It knows nothing of windows and reports only through its three callbacks, all called
// on the worker's own thread.
//
// Ownership: everything the thread touches (callbacks, stop signal, countdown) lives in heap objects that the
// thread co-owns through shared_ptr; the thread is joined by a `wait` that sees it end and detached otherwise
// (on destruction, or by the next start). A Worker may therefore be destroyed, or a stopped worker simply
// abandoned, while its thread still finishes a cycle: nothing the thread uses is freed under it, and the
// thread never keeps the process alive. A process that ends while a cycle runs must not run static
// destructors under that thread: end it with std::quick_exit / std::_Exit (or return from main only after
// `wait` said the thread ended).
class Worker {
 public:
  using UpdateCallback = CycleCallbacks::UpdateFn;
  using AlertCallback = CycleCallbacks::AlertFn;
  using LogCallback = CycleCallbacks::LogFn;
  using RaisedCallback = CycleCallbacks::RaisedFn;
  // The cycle the loop runs; tests replace it. Returns the seconds to wait before the next cycle.
  using CycleFn = std::function<int(const CycleCallbacks&)>;

  explicit Worker(UpdateCallback on_update = {}, AlertCallback on_alert = {}, LogCallback on_log = {});
  ~Worker();  // stops the thread, never waits for it
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Clears the stop signal and starts a new thread running the loop.
  void start();
  // Sets the stop signal and returns at once.
  void stop();
  // stop(), a pause of 0.5 s (through the clock seam), start().
  void restart();

  // The handle of the thread: waits at most `timeout` (real time) for the most recently started thread to
  // end. True when it has ended (or none was started), joined: none of its code runs any more.
  bool wait(std::chrono::milliseconds timeout) const;
  // True while the most recently started thread has not ended.
  bool running() const;

  // Seconds until the next cycle; 0 while a cycle runs and after the loop ended.
  int next_sec() const;

  // Every alert a cycle raises, delivered or not (CycleCallbacks::on_raised). Set it before start().
  void set_raised_callback(RaisedCallback on_raised);

  // Replaces the cycle (tests). Takes effect for threads started afterwards and for `_run_once`.
  void set_cycle(CycleFn cycle);

  // Internals, public so that the loop's pieces can be driven directly.
  void _log(const std::string& text) const;
  void _loop();
  void _countdown(int total);
  int _run_once();

 private:
  struct Core;
  struct Run;
  std::shared_ptr<Core> core_;
  std::shared_ptr<Run> current_run() const;
};

}  // namespace qv
