// quorvane-monitor: the monitoring worker without a window.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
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

#include "cli/holdings_commands.h"
#include "cli/monitor_commands.h"
#include "cli/output.h"
#include "core/base/platform.h"
#include "core/storage/paths.h"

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
    "                    could not be used, 3 when it completed but no active holding could be priced,\n"
    "                    2 when another process monitors the portfolio (run waits for it instead)\n"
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

// Takes the portfolio named by --portfolio or QV_PORTFOLIO: a name the data-directory rules refuse, or one
// not in the index (unless `create`), is an error (2); nullopt when all is well.
std::optional<int> choose_portfolio(bool create) {
  const auto requested = qv::platform::env("QV_PORTFOLIO");
  if (!requested) return std::nullopt;
  const std::string name = qv::normalize_portfolio_name(*requested);
  if (auto rule = qv::check_portfolio_name(name)) {
    qv::cli::print_error("quorvane-monitor: " + qv::portfolio_name_error_text(name, *rule));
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
    qv::cli::print_error("quorvane-monitor: no portfolio named " + name + "; known portfolios: " + list +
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

const char* qv::cli::usage() { return USAGE; }

int main(int argc, char** argv) {
  qv::cli::set_colour(QV_ISATTY(QV_FILENO(stdout)) != 0);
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
    } else if (!command.empty()) {
      // The command checks its own arguments and options.
      command_args.push_back(a);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "quorvane-monitor: unknown option %s\n\n%s", a.c_str(), USAGE);
      return 2;
    } else {
      command = a;
    }
  }
  struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
  };
  static constexpr Command COMMANDS[] = {
      {"run", qv::cli::cmd_run},
      {"once", qv::cli::cmd_once},
      {"status", qv::cli::cmd_status},
      {"holdings", qv::cli::cmd_holdings},
  };
  for (const auto& c : COMMANDS) {
    if (command != c.name) continue;
    if (auto rc = choose_portfolio(create)) return *rc;
    // Before the worker's threads start, so that they inherit the blocked signals.
    if (command == "run") qv::platform::catch_termination();
    return c.run(command_args);
  }
  std::fprintf(stderr,
               command.empty() ? "quorvane-monitor: no command given\n\n%s"
                               : "quorvane-monitor: unknown command\n\n%s",
               USAGE);
  return 2;
}
