#include "cli/monitor_commands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/output.h"
#include "cli/report_json.h"
#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/i18n.h"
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

// Waits `d` through the clock seam in one-second steps, watching for Ctrl-C and SIGTERM; true when one came.
bool wait_or_terminate(std::chrono::milliseconds d) {
  using namespace std::chrono_literals;
  for (auto left = d; left > 0ms; left -= 1000ms) {
    if (qv::platform::wait_termination(0ms)) return true;
    qv::sleep_for(std::min<std::chrono::milliseconds>(left, 1000ms));
  }
  return qv::platform::wait_termination(0ms);
}

// One monitor per portfolio: "portfolio default is monitored by another process (pid 4242)".
std::string held_text(const std::string& portfolio, long pid) {
  return qv::t("cli_lock_held",
               {{"portfolio", portfolio}, {"pid", pid > 0 ? std::to_string(pid) : std::string("?")}});
}

constexpr std::chrono::seconds LOCK_POLL{2};

}  // namespace

bool wait_for_data_dir(const std::function<bool()>& prepare) {
  // No config.json can be read yet: the default off-market interval.
  const long long minutes = qv::cfg_int(qv::default_config(), "interval_minutes_off_market");
  bool reported = false;
  for (;;) {
    try {
      if (!prepare()) return true;
      qv::check_data_dir();
      if (reported) print_line(qv::t("data_dir_recovered", {{"path", qv::base_dir()}}));
      return true;
    } catch (const qv::DataDirError& e) {
      if (!reported) print_line(qv::t("data_dir_retry", {{"error", e.what()}, {"minutes", minutes}}));
      reported = true;
    }
    if (wait_or_terminate(std::chrono::minutes(minutes))) return false;
  }
}

void apply_stored_language() {
  if (auto path = qv::existing_config_path()) qv::apply_language_of_file(qv::fs_path(*path));
}

qv::Config load_config_for_reading(std::string& damage, bool report) {
  qv::LoadedConfig loaded = qv::load_config_report();
  damage = loaded.report.error;
  if (report && !damage.empty()) print_error("[ERROR] " + damage);
  if (report)
    for (const auto& line : loaded.report.messages())
      if (line.rfind("[WARN] ", 0) == 0) print_plain(line);
  std::error_code ec;
  if (!std::filesystem::exists(qv::fs_path(qv::get_db_path()), ec)) loaded.config["db_enabled"] = false;
  return std::move(loaded.config);
}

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
        print_line(qv::t("cli_lock_waiting", {{"held", held_text(portfolio, pid)}}));
      },
      [] { return qv::platform::wait_termination(std::chrono::milliseconds(0)); }, &lock_error);
  if (!lock) {
    if (lock_error.empty()) return 0;  // stopped while waiting
    print_error("[ERROR] " + qv::t("cli_lock_failed", {{"portfolio", portfolio}, {"error", lock_error}}));
    return 1;
  }
  if (waited) print_line(qv::t("cli_lock_free", {{"portfolio", portfolio}}));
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

// "cycle done: 3 holdings, 2 priced (yahoo 1, naver 1), 1 failed look-up, 1 alert delivered, 0 failed
// deliveries, next check in 30 min", or its Korean form.
std::string cycle_done_line(const qv::CycleTally& t) {
  std::string sources;
  for (const auto& [source, n] : t.sources)
    sources += (sources.empty() ? "" : ", ") + source + " " + std::to_string(n);
  if (!sources.empty()) sources = " (" + sources + ")";
  return qv::t("cli_cycle_done",
               {{"holdings", counted(t.holdings, "holding", "holdings")},
                {"priced", t.priced},
                {"sources", sources},
                {"failed", counted(t.failed_lookups, "failed look-up", "failed look-ups")},
                {"delivered", counted(t.delivered, "alert delivered", "alerts delivered")},
                {"undelivered", counted(t.undelivered, "failed delivery", "failed deliveries")},
                {"minutes", t.next_sec / 60}});
}

// `--json` as the command's only argument: true, and the log lines move to stderr. Anything else is refused.
std::optional<int> take_json_flag(const std::vector<std::string>& args, bool& json) {
  json = args.size() == 1 && args[0] == "--json";
  if (!json && !args.empty()) return unexpected_argument(args.front());
  set_lines_to_stderr(json);
  return std::nullopt;
}

// What the stores hold, for the JSON object of once and status.
void print_report_json(const std::string& command, const ExitInfo& exit, const qv::CycleTally* tally,
                       const qv::Config& cfg) {
  std::optional<qv::LastCycle> last;
  if (qv::cfg_bool(cfg, "db_enabled")) last = qv::load_last_cycle(&cfg);
  const auto holdings = qv::load_positions(qv::cfg_double(cfg, "default_trailing_pct"),
                                           qv::cfg_double(cfg, "default_stop_loss_pct"), &cfg);
  const auto history = qv::load_history(5, &cfg);
  std::printf("%s\n", report_json(command, exit, tally, last, holdings, history).dump(2).c_str());
  std::fflush(stdout);
}

ExitInfo once_exit(int rc, const std::string& error, bool damaged) {
  if (rc == 3) return {3, "nothing_priced", "no active holding could be priced"};
  if (damaged) return {rc, "config_damaged", error};
  if (rc != 0) return {rc, "error", error};
  return {};
}

}  // namespace

int cmd_once(const std::vector<std::string>& args) {
  bool json = false;
  if (auto bad = take_json_flag(args, json)) return *bad;
  std::string error;
  bool damaged = false;
  print_line(qv::data_location_text());
  const std::string portfolio = qv::current_portfolio();
  qv::PortfolioLockAttempt lock = qv::PortfolioLockAttempt::make(portfolio);
  if (!lock.lock) {
    if (lock.holder) {
      print_error(qv::t("cli_lock_no_cycle", {{"held", held_text(portfolio, *lock.holder)}}));
      return 2;
    }
    print_error("[ERROR] " + qv::t("cli_lock_failed", {{"portfolio", portfolio}, {"error", lock.error}}));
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
      error = config_report.error;
      damaged = true;
      rc = 1;
    }
    qv::run_cycle(callbacks);
    print_line(cycle_done_line(tally));
    if (tally.holdings > 0 && tally.priced == 0) {
      print_error(qv::t("cli_nothing_priced"));
      if (rc == 0) rc = 3;
    }
  } catch (const std::exception& e) {
    print_error(std::string("[ERROR] ") + e.what());
    error = e.what();
    rc = 1;
  } catch (...) {
    print_error("[ERROR] unknown error");
    error = "unknown error";
    rc = 1;
  }
  // The peak initialisation runs beside the cycle; let it finish its look-ups and save.
  const bool peaks_done = qv::_wait_peak_tasks(std::chrono::seconds(120));
  if (json) {
    std::string ignored;
    print_report_json("once", once_exit(rc, error, damaged), &tally, load_config_for_reading(ignored, false));
  }
  if (!peaks_done) std::_Exit(rc);
  return rc;
}

// What is stored, without running a cycle.
int cmd_status(const std::vector<std::string>& args) {
  bool json = false;
  if (auto bad = take_json_flag(args, json)) return *bad;
  std::string damage;
  if (json) {
    const qv::Config cfg = load_config_for_reading(damage);
    print_report_json("status", damage.empty() ? ExitInfo{} : ExitInfo{1, "config_damaged", damage}, nullptr,
                      cfg);
    return damage.empty() ? 0 : 1;
  }
  std::printf("%s\n", qv::data_location_text().c_str());
  const qv::Config cfg = load_config_for_reading(damage);
  const bool damaged = !damage.empty();
  // The record lives in the database; without one there is none (and none is made).
  std::optional<qv::LastCycle> last;
  if (qv::cfg_bool(cfg, "db_enabled")) last = qv::load_last_cycle(&cfg);
  if (last) {
    std::string next = "-";
    qv::LocalTime at;
    if (qv::parse_timestamp(last->ts, at))
      next = qv::format_timestamp(qv::to_local(qv::from_local(at) + std::chrono::seconds(last->next_sec)));
    print_plain(qv::t("cli_last_cycle", {{"ts", last->ts},
                                         {"risk", last->risk},
                                         {"priced", last->priced},
                                         {"holdings", last->holdings},
                                         {"next", next}}));
    if (last->priced == 0)
      print_plain(qv::t("cli_last_priced",
                        {{"ts", last->last_priced_at.empty() ? qv::t("cli_never") : last->last_priced_at}}));
  } else {
    print_plain(qv::t("cli_last_cycle_none"));
  }
  if (auto pid = qv::portfolio_lock_holder(qv::current_portfolio()))
    print_plain(qv::t("cli_monitored_by", {{"pid", std::to_string(*pid)}}));
  else
    print_plain(qv::t("cli_monitored_by_none"));
  const auto holdings = qv::load_positions(0.1, 0.08, &cfg);
  int active = 0;
  for (const auto& p : holdings) active += p.active ? 1 : 0;
  print_plain(qv::t("cli_holdings_count", {{"count", holdings.size()}, {"active", active}}));
  const auto history = qv::load_history(5, &cfg);
  print_plain(qv::t(history.empty() ? "cli_last_alerts_none" : "cli_last_alerts"));
  // The history lists the newest last; show the newest first.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    std::printf("  %s [%s] %s%s\n", it->ts.c_str(), it->level.c_str(), it->type.c_str(),
                it->name.empty() ? "" : (" " + it->name).c_str());
  }
  return damaged ? 1 : 0;
}

}  // namespace qv::cli
