// quorvane-monitor: the monitoring worker without a window.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define QV_ISATTY _isatty
#define QV_FILENO _fileno
#else
#include <unistd.h>
#define QV_ISATTY isatty
#define QV_FILENO fileno
#endif

#include "core/base/clock.h"
#include "core/monitor/cycle.h"
#include "core/monitor/peaks.h"
#include "core/base/platform.h"
#include "core/storage/state.h"
#include "core/monitor/worker.h"

namespace {

constexpr const char* USAGE =
    "Usage: quorvane-monitor [--base DIR] [--portfolio NAME] <command>\n"
    "\n"
    "Watches the holdings of a portfolio, sends alerts and summaries to the configured chat webhooks and\n"
    "records prices and alerts, without the window.\n"
    "\n"
    "Commands:\n"
    "  run               run the monitoring loop until Ctrl-C or SIGTERM\n"
    "  once              run exactly one monitoring cycle, then exit\n"
    "                    (exit status 0 when the cycle completed, 1 when it ended in an error)\n"
    "\n"
    "Options:\n"
    "  --base DIR        data directory (the same as the QV_BASE environment variable)\n"
    "  --portfolio NAME  portfolio to monitor (the same as QV_PORTFOLIO)\n"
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

volatile std::sig_atomic_t g_signalled = 0;

extern "C" void on_signal(int) { g_signalled = 1; }

int cmd_run() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  qv::Worker worker({}, print_alert, print_line);
  worker.start();
  while (!g_signalled && worker.running()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  worker.stop();
  // A countdown ends at once; a cycle in the middle of a slow look-up is abandoned, like closing the window.
  if (!worker.wait(std::chrono::milliseconds(900)) || !qv::_wait_peak_tasks(std::chrono::milliseconds(100))) {
    print_line("stopped while a cycle or a peak look-up was still running; its unsaved results are dropped");
    std::fflush(stdout);
    std::_Exit(0);
  }
  return 0;
}

int cmd_once() {
  qv::CycleCallbacks callbacks;
  callbacks.on_log = print_line;
  callbacks.on_alert = print_alert;
  int rc = 0;
  try {
    qv::run_cycle(callbacks);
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

}  // namespace

int main(int argc, char** argv) {
  g_colour = QV_ISATTY(QV_FILENO(stdout)) != 0;
  std::string command;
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
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "quorvane-monitor: unknown option %s\n\n%s", a.c_str(), USAGE);
      return 2;
    } else if (command.empty()) {
      command = a;
    } else {
      std::fprintf(stderr, "quorvane-monitor: unexpected argument %s\n\n%s", a.c_str(), USAGE);
      return 2;
    }
  }
  if (command == "run") return cmd_run();
  if (command == "once") return cmd_once();
  std::fprintf(stderr,
               command.empty() ? "quorvane-monitor: no command given\n\n%s"
                               : "quorvane-monitor: unknown command\n\n%s",
               USAGE);
  return 2;
}
