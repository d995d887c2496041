#include "cli/monitor_commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "cli/output.h"
#include "core/base/clock.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/monitor/cycle.h"
#include "core/monitor/peaks.h"
#include "core/monitor/worker.h"
#include "core/storage/config.h"
#include "core/storage/cycle_record.h"
#include "core/storage/paths.h"
#include "core/storage/portfolio_lock.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"

namespace qv::cli {

namespace {

int unexpected_argument(const std::string& a) {
  std::fprintf(stderr, "quorvane-monitor: unexpected argument %s\n\n%s", a.c_str(), usage());
  return 2;
}

// One monitor per portfolio: "portfolio default is monitored by another process (pid 4242)".
std::string held_text(const std::string& portfolio, long pid) {
  return "portfolio " + portfolio + " is monitored by another process (pid " +
         (pid > 0 ? std::to_string(pid) : std::string("unknown")) + ")";
}

constexpr std::chrono::seconds LOCK_POLL{2};

}  // namespace

int cmd_run(const std::vector<std::string>& args) {
  if (!args.empty()) return unexpected_argument(args.front());
  print_line(qv::data_location_text());
  // Waits rather than exits while another monitor runs, so that a service manager does not restart us in a
  // loop; Ctrl-C or SIGTERM still ends the wait.
  const std::string portfolio = qv::current_portfolio();
  bool waited = false;
  std::string lock_error;
  std::optional<qv::PortfolioLock> lock = qv::wait_portfolio_lock(
      portfolio, LOCK_POLL,
      [&](long pid) {
        waited = true;
        print_line(held_text(portfolio, pid) + "; waiting until it ends");
      },
      [] { return qv::platform::wait_termination(std::chrono::milliseconds(0)); }, &lock_error);
  if (!lock) {
    if (lock_error.empty()) return 0;  // stopped while waiting
    print_error("[ERROR] cannot lock portfolio " + portfolio + ": " + lock_error);
    return 1;
  }
  if (waited) print_line("portfolio " + portfolio + " is free; monitoring starts");
  qv::Worker worker({}, print_alert, print_line);
  worker.start();
  // Sleeps until Ctrl-C or SIGTERM; the minute-long wake-ups only notice a loop that ended by itself.
  while (worker.running() && !qv::platform::wait_termination(std::chrono::minutes(1))) {
  }
  worker.stop();
  // A countdown ends at once; a cycle in the middle of a slow look-up is abandoned, like closing the window.
  if (!worker.wait(std::chrono::milliseconds(900)) || !qv::_wait_peak_tasks(std::chrono::milliseconds(100))) {
    print_line("stopped while a cycle or a peak look-up was still running; its unsaved results are dropped");
    std::fflush(stdout);
    std::_Exit(0);
  }
  return 0;
}

namespace {

// "3 holdings, 2 priced (yahoo 1, naver 1), 1 failed look-up, 1 alert delivered, 0 failed deliveries,
// next check in 30 min"
std::string tally_line(const qv::CycleTally& t) {
  std::string line = plural(t.holdings, "holding", "holdings") + ", " + std::to_string(t.priced) + " priced";
  if (!t.sources.empty()) {
    std::string list;
    for (const auto& [source, n] : t.sources)
      list += (list.empty() ? "" : ", ") + source + " " + std::to_string(n);
    line += " (" + list + ")";
  }
  line += ", " + plural(t.failed_lookups, "failed look-up", "failed look-ups");
  line += ", " + plural(t.delivered, "alert delivered", "alerts delivered");
  line += ", " + plural(t.undelivered, "failed delivery", "failed deliveries");
  line += ", next check in " + std::to_string(t.next_sec / 60) + " min";
  return line;
}

}  // namespace

int cmd_once(const std::vector<std::string>& args) {
  if (!args.empty()) return unexpected_argument(args.front());
  print_line(qv::data_location_text());
  const std::string portfolio = qv::current_portfolio();
  qv::PortfolioLockAttempt lock = qv::PortfolioLockAttempt::make(portfolio);
  if (!lock.lock) {
    if (lock.holder) {
      print_error(held_text(portfolio, *lock.holder) + "; no cycle run");
      return 2;
    }
    print_error("[ERROR] cannot lock portfolio " + portfolio + ": " + lock.error);
    return 1;
  }
  qv::CycleTally tally;
  qv::CycleCallbacks callbacks;
  callbacks.on_log = print_line;
  callbacks.on_alert = print_alert;
  callbacks.tally = &tally;
  int rc = 0;
  try {
    // The cycle runs on the defaults and logs the damage; a script running `once` also learns it from
    // the exit status.
    const qv::ConfigLoadReport config_report = qv::load_config_report().report;
    if (config_report.damaged()) {
      print_error("[ERROR] " + config_report.error);
      rc = 1;
    }
    qv::run_cycle(callbacks);
    print_line("cycle done: " + tally_line(tally));
    if (tally.holdings > 0 && tally.priced == 0) {
      print_error("no active holding could be priced");
      if (rc == 0) rc = 3;
    }
  } catch (const std::exception& e) {
    print_error(std::string("[ERROR] ") + e.what());
    rc = 1;
  } catch (...) {
    print_error("[ERROR] unknown error");
    rc = 1;
  }
  // The peak initialisation runs beside the cycle; let it finish its look-ups and save.
  if (!qv::_wait_peak_tasks(std::chrono::seconds(120))) std::_Exit(rc);
  return rc;
}

// What is stored, without running a cycle.
int cmd_status(const std::vector<std::string>& args) {
  if (!args.empty()) return unexpected_argument(args.front());
  const qv::Config cfg = qv::load_config();
  std::printf("%s\n", qv::data_location_text().c_str());
  if (auto last = qv::load_last_cycle(&cfg)) {
    std::string next = "-";
    qv::LocalTime at;
    if (qv::parse_timestamp(last->ts, at))
      next = qv::format_timestamp(qv::to_local(qv::from_local(at) + std::chrono::seconds(last->next_sec)));
    std::printf("last cycle: %s | risk %s | %d of %d holdings priced | next check %s\n", last->ts.c_str(),
                last->risk.c_str(), last->priced, last->holdings, next.c_str());
    if (last->priced == 0)
      std::printf("last priced: %s\n", last->last_priced_at.empty() ? "never" : last->last_priced_at.c_str());
  } else {
    std::printf("last cycle: none recorded\n");
  }
  if (auto pid = qv::portfolio_lock_holder(qv::current_portfolio()))
    std::printf("monitored by: process %ld\n", *pid);
  else
    std::printf("monitored by: no process\n");
  const auto holdings = qv::load_positions(0.1, 0.08, &cfg);
  int active = 0;
  for (const auto& p : holdings) active += p.active ? 1 : 0;
  std::printf("holdings: %zu (%d active)\n", holdings.size(), active);
  const auto history = qv::load_history(5, &cfg);
  std::printf("last alerts:%s\n", history.empty() ? " none" : "");
  // The history lists the newest last; show the newest first.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    std::printf("  %s [%s] %s%s\n", it->ts.c_str(), it->level.c_str(), it->type.c_str(),
                it->name.empty() ? "" : (" " + it->name).c_str());
  }
  return 0;
}

}  // namespace qv::cli
