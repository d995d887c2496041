// quorvane-monitor: the monitoring worker without a window.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define QV_ISATTY _isatty
#define QV_FILENO _fileno
#else
#include <unistd.h>
#define QV_ISATTY isatty
#define QV_FILENO fileno
#endif

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/monitor/cycle.h"
#include "core/monitor/peaks.h"
#include "core/monitor/worker.h"
#include "core/storage/config.h"
#include "core/storage/cycle_record.h"
#include "core/storage/holdings_csv.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"

namespace {

constexpr const char* USAGE =
    "Usage: quorvane-monitor [--base DIR] [--portfolio NAME] <command>\n"
    "\n"
    "Watches the holdings of a portfolio, sends alerts and summaries to the configured chat webhooks and\n"
    "records prices and alerts, without the window.\n"
    "\n"
    "Commands:\n"
    "  run               run the monitoring loop until Ctrl-C or SIGTERM\n"
    "  once              run exactly one monitoring cycle, print a summary line, then exit with\n"
    "                    0 when the cycle completed, 1 when it ended in an error or config.json\n"
    "                    could not be used, 3 when it completed but no active holding could be priced\n"
    "  status            print the last cycle, the holdings and the last five alerts (runs no cycle)\n"
    "  holdings list     print the stored holdings as a table\n"
    "  holdings import FILE\n"
    "                    replace the stored holdings with those of FILE, a CSV in the positions.csv\n"
    "                    form (UTF-8 or CP949, columns by header: code,name,market,qty,buy_price,\n"
    "                    target_price,trailing_pct,stop_loss_pct,active,buy_date); every row left out\n"
    "                    is reported with its line; a file without a usable row changes nothing (exit 1)\n"
    "  holdings export FILE\n"
    "                    write the stored holdings to FILE in the positions.csv form\n"
    "\n"
    "Options:\n"
    "  --base DIR        data directory (the same as the QV_BASE environment variable)\n"
    "  --portfolio NAME  portfolio to monitor (the same as QV_PORTFOLIO); it must be in the index\n"
    "  --create          with --portfolio: make the portfolio when it does not exist yet\n"
    "  -h, --help        show this help\n";

std::mutex g_out_mu;
bool g_colour = false;

// One line per call, with the local time in front; colour only on a terminal.
void print_line(const std::string& text) {
  std::string ts = qv::format_timestamp(qv::local_now());
  std::lock_guard lk(g_out_mu);
  if (g_colour) {
    const bool error = text.rfind("[ERROR] ", 0) == 0;
    std::fprintf(stdout, "\033[2m%s\033[0m %s%s%s\n", ts.c_str(), error ? "\033[31m" : "", text.c_str(),
                 error ? "\033[0m" : "");
  } else {
    std::fprintf(stdout, "%s %s\n", ts.c_str(), text.c_str());
  }
  std::fflush(stdout);
}

void print_error(const std::string& text) {
  std::lock_guard lk(g_out_mu);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// A delivered alert, as a line of its own after the cycle's log line.
void print_alert(const qv::AlertEvent& ev) {
  print_line("[" + ev.level + "] " + ev.type + (ev.name.empty() ? "" : " " + ev.name) +
             (ev.code.empty() ? "" : " (" + ev.code + ")"));
}

int cmd_run() {
  print_line(qv::data_location_text());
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

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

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

int cmd_once() {
  print_line(qv::data_location_text());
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
int cmd_status() {
  const qv::Config cfg = qv::load_config();
  std::printf("%s\n", qv::data_location_text().c_str());
  if (auto last = qv::load_last_cycle(&cfg)) {
    std::string next = "-";
    qv::LocalTime at;
    if (qv::parse_timestamp(last->ts, at))
      next = qv::format_timestamp(qv::to_local(qv::from_local(at) + std::chrono::seconds(last->next_sec)));
    std::printf("last cycle: %s | risk %s | %d of %d holdings priced | next check %s\n", last->ts.c_str(),
                last->risk.c_str(), last->priced, last->holdings, next.c_str());
  } else {
    std::printf("last cycle: none recorded\n");
  }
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

// Terminal columns of a text: Hangul and other wide characters take two.
std::size_t display_width(const std::string& s) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = c;
    if (len == 3 && i + 2 < s.size())
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    const bool wide = (len == 3 && ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                                    (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6))) ||
                      len == 4;
    w += wide ? 2 : 1;
    i += len;
  }
  return w;
}

// 70,000 and 180.5: whole numbers grouped, others as stored.
std::string number_text(double v) {
  return v == std::floor(v) && std::fabs(v) < 1e15 ? qv::fmt_whole(v) : qv::to_text(v);
}

// 0.1 -> 10%, 0.125 -> 12.5% (to a hundredth of a percent, without the binary fraction's noise).
std::string pct_text(double fraction) { return number_text(std::round(fraction * 10000) / 100) + "%"; }

void print_holdings_table(const std::vector<qv::Position>& list) {
  std::vector<std::vector<std::string>> rows = {{"code", "name", "market", "qty", "buy price", "target",
                                                 "trailing", "stop loss", "active", "buy date"}};
  for (const auto& p : list) {
    rows.push_back({p.code, p.name.empty() ? "-" : p.name, p.market, number_text(p.qty),
                    number_text(p.buy_price), p.target_price > 0 ? number_text(p.target_price) : "-",
                    pct_text(p.trailing_pct), pct_text(p.stop_loss_pct), p.active ? "yes" : "no",
                    p.buy_date.empty() ? "-" : p.buy_date});
  }
  std::vector<std::size_t> width(rows.front().size(), 0);
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], display_width(r[i]));
  // Numbers line up on the right, texts on the left.
  auto right = [](std::size_t col) { return col >= 3 && col <= 7; };
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const std::string pad(width[i] - display_width(r[i]), ' ');
      if (i) line += "  ";
      line += right(i) ? pad + r[i] : (i + 1 == r.size() ? r[i] : r[i] + pad);
    }
    std::printf("%s\n", line.c_str());
  }
}

int cmd_holdings(const std::vector<std::string>& args) {
  const std::string sub = args.empty() ? "" : args[0];
  const bool with_file = sub == "import" || sub == "export";
  if (!(sub == "list" && args.size() == 1) && !(with_file && args.size() == 2)) {
    std::fprintf(stderr, "quorvane-monitor: holdings needs list, import FILE or export FILE\n\n%s", USAGE);
    return 2;
  }
  const qv::Config cfg = qv::load_config();
  const double trailing = qv::cfg_double(cfg, "default_trailing_pct");
  const double stop_loss = qv::cfg_double(cfg, "default_stop_loss_pct");
  std::printf("%s\n", qv::data_location_text().c_str());
  if (sub == "list") {
    const auto list = qv::load_positions(trailing, stop_loss, &cfg);
    if (list.empty()) {
      std::printf(
          "no holdings stored; add them in the window or with: quorvane-monitor holdings import FILE\n");
      return 0;
    }
    print_holdings_table(list);
    std::printf("%s\n", plural(static_cast<int>(list.size()), "holding", "holdings").c_str());
    return 0;
  }
  const std::filesystem::path file = qv::fs_path(args[1]);
  if (sub == "export") {
    const auto list = qv::load_positions(trailing, stop_loss, &cfg);
    try {
      qv::write_file_atomic(file, qv::positions_csv(list));
    } catch (const std::exception& e) {
      print_error("quorvane-monitor: cannot write " + args[1] + ": " + e.what());
      return 1;
    }
    std::printf("exported %s to %s\n", plural(static_cast<int>(list.size()), "holding", "holdings").c_str(),
                args[1].c_str());
    return 0;
  }
  const qv::HoldingsFile read = qv::read_holdings_file(file, trailing, stop_loss);
  for (const auto& s : read.rows.skipped) std::printf("line %zu skipped: %s\n", s.line, s.reason.c_str());
  if (!read.error.empty()) {
    print_error("quorvane-monitor: " + read.error + "; the stored holdings are unchanged");
    return 1;
  }
  try {
    qv::import_positions(read.rows.holdings, &cfg);
  } catch (const std::exception& e) {
    print_error(std::string("quorvane-monitor: the holdings could not be stored: ") + e.what());
    return 1;
  }
  std::printf("stored %s from %s (%s skipped):\n",
              plural(static_cast<int>(read.rows.holdings.size()), "holding", "holdings").c_str(),
              args[1].c_str(), plural(static_cast<int>(read.rows.skipped.size()), "row", "rows").c_str());
  print_holdings_table(read.rows.holdings);
  return 0;
}

// Takes the portfolio named by --portfolio or QV_PORTFOLIO: a name the data-directory rules refuse, or one
// not in the index (unless `create`), is an error (2); nullopt when all is well.
std::optional<int> choose_portfolio(bool create) {
  const auto requested = qv::platform::env("QV_PORTFOLIO");
  if (!requested) return std::nullopt;
  const std::string name = qv::normalize_portfolio_name(*requested);
  if (auto rule = qv::check_portfolio_name(name)) {
    print_error("quorvane-monitor: " + qv::portfolio_name_error_text(name, *rule));
    return 2;
  }
  // Read the index without the request in force, so that nothing is created for an unknown name.
  qv::platform::set_env("QV_PORTFOLIO", "");
  qv::reload_paths();
  qv::PortfolioIndex idx = qv::load_portfolios_index();
  const bool known = std::find(idx.items.begin(), idx.items.end(), name) != idx.items.end();
  if (!known && !create) {
    std::string list;
    for (const auto& item : idx.items) list += (list.empty() ? "" : ", ") + item;
    print_error("quorvane-monitor: no portfolio named " + name + "; known portfolios: " + list +
                " (--create makes a new one)");
    return 2;
  }
  if (!known) {
    idx.items.push_back(name);
    qv::save_portfolios_index(idx);
  }
  qv::platform::set_env("QV_PORTFOLIO", name);
  qv::reload_paths();
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  g_colour = QV_ISATTY(QV_FILENO(stdout)) != 0;
  std::string command;
  std::vector<std::string> command_args;
  bool create = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> std::string {
      std::string prefix = std::string(name) + "=";
      if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorvane-monitor: %s needs a value\n\n%s", name, USAGE);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (a == "--base" || a.rfind("--base=", 0) == 0) {
      // The data directory is only taken when it exists; one named on the command line is created.
      const std::string dir = value("--base");
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::u8path(dir), ec);
      if (ec) {
        std::fprintf(stderr, "quorvane-monitor: cannot create the data directory %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return 2;
      }
      qv::platform::set_env("QV_BASE", dir);
    } else if (a == "--portfolio" || a.rfind("--portfolio=", 0) == 0) {
      qv::platform::set_env("QV_PORTFOLIO", value("--portfolio"));
    } else if (a == "--create") {
      create = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "quorvane-monitor: unknown option %s\n\n%s", a.c_str(), USAGE);
      return 2;
    } else if (command.empty()) {
      command = a;
    } else if (command == "holdings") {
      command_args.push_back(a);
    } else {
      std::fprintf(stderr, "quorvane-monitor: unexpected argument %s\n\n%s", a.c_str(), USAGE);
      return 2;
    }
  }
  const bool known_command =
      command == "run" || command == "once" || command == "status" || command == "holdings";
  if (known_command) {
    if (auto rc = choose_portfolio(create)) return *rc;
  }
  if (command == "run") {
    // Before the worker's threads start, so that they inherit the blocked signals.
    qv::platform::catch_termination();
    return cmd_run();
  }
  if (command == "once") return cmd_once();
  if (command == "status") return cmd_status();
  if (command == "holdings") return cmd_holdings(command_args);
  std::fprintf(stderr,
               command.empty() ? "quorvane-monitor: no command given\n\n%s"
                               : "quorvane-monitor: unknown command\n\n%s",
               USAGE);
  return 2;
}
