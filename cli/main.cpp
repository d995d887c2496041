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
// The Windows C runtime spells these two calls with a leading underscore; the macros let main ask
// in one way whether stdout is a terminal.
#define QV_ISATTY _isatty
#define QV_FILENO _fileno
#else
#include <unistd.h>
#define QV_ISATTY isatty
#define QV_FILENO fileno
#endif

#include "cli/backup_commands.h"
#include "cli/holdings_commands.h"
#include "cli/monitor_commands.h"
#include "cli/output.h"
#include "cli/simulate_command.h"
#include "core/base/atomic_file.h"
#include "core/base/i18n.h"
#include "core/base/platform.h"
#include "core/storage/paths.h"

namespace {

// The text holds bare percent signs, as in "10 %", so it is printed with fputs or as an argument
// for %s, never as the format string itself.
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
    "  simulate CODE [--market KS|KQ|ET|US] [--from YYYY-MM-DD] [--buy-price P] [--trail F]\n"
    "           [--stop F] [--sweep] [--json]\n"
    "                    what the trailing stop and stop-loss would have done on CODE's daily history\n"
    "                    (fetched back to the buy date and kept); a held CODE gives the defaults,\n"
    "                    otherwise --from is needed and the buy price is that day's close; --trail\n"
    "                    and --stop are fractions (0.1 = 10 %); --sweep tries 3 % to 30 % and the\n"
    "                    presets. Exit 0 with a result, 1 when no history could be had, 2 for bad\n"
    "                    arguments\n"
    "  backup FILE       write a backup archive of the portfolio to FILE (the window's backup form; it\n"
    "                    may run beside a running monitor); a FILE inside the data directory is refused\n"
    "  backup --dir DIR [--keep N]\n"
    "                    write DIR/Quorvane_<portfolio>_<YYYYMMDD_HHMM>.zip, then remove that\n"
    "                    portfolio's oldest archives in DIR beyond the newest N\n"
    "                    exit codes: 0 written, 1 not written (nothing left at the target), 2 wrong "
    "arguments\n"
    "  restore FILE [--yes]\n"
    "                    replace the portfolio by the backup in FILE (a new name needs --create); the\n"
    "                    replaced one is kept as portfolios/.<name>.before-restore-<YYYYMMDD_HHMMSS>;\n"
    "                    a portfolio with holdings, a history or its own settings needs --yes\n"
    "                    exit codes: 0 restored, 1 the archive was refused or the restore failed (the\n"
    "                    portfolio is unchanged), 2 wrong arguments, --yes needed, or another process\n"
    "                    monitors the portfolio\n"
    "\n"
    "Options:\n"
    "  --base DIR        data directory (the same as the QV_BASE environment variable)\n"
    "  --portfolio NAME  portfolio to monitor (the same as QV_PORTFOLIO); it must be in the index\n"
    "  --create          with --portfolio: make the portfolio when it does not exist yet\n"
    "  -h, --help        show this help\n";

// The portfolio named by --portfolio or QV_PORTFOLIO (read once, so that a retry sees the same request):
// a name the rules refuse, or one not in the index (unless `create`), is an error (2); nullopt when all is
// well.
std::optional<int> choose_portfolio(const std::optional<std::string>& requested, bool create) {
  // Without a requested name nothing is checked and `create` is not looked at.
  if (!requested) return std::nullopt;
  // A returned text is the refusal. A DataDirError passes through to the caller, which retries for
  // run and gives up for the other commands.
  if (auto error = qv::take_requested_portfolio(*requested, create)) {
    qv::cli::print_error("quorvane-monitor: " + *error);
    return 2;
  }
  return std::nullopt;
}

}  // namespace

// Lets the command files print the same help as main when their own arguments are wrong.
const char* qv::cli::usage() { return USAGE; }

// Works in two passes: the loop sorts the arguments into global options, the command word and the
// command's own arguments, then the table lookup prepares the data directory, language and
// portfolio before calling the command. The preparation waits for the command word because it
// decides whether anything may be created and whether a failure is retried.
int main(int argc, char** argv) {
  qv::platform::reuse_freed_memory();
  // Decided from stdout alone; print_line adds no colour to the lines it sends to stderr.
  qv::cli::set_colour(QV_ISATTY(QV_FILENO(stdout)) != 0);
  std::string command;
  std::vector<std::string> command_args;
  std::optional<std::string> base;
  bool create = false;
  // Global options are recognised after the command word too, so `status --base D` equals `--base
  // D status`, and no command receives these options among its own arguments.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Accepts both spellings: `--base=/data` yields what follows the equals sign, while `--base
    // /data` takes the next argument, even one starting with a dash, and moves i past it. Because
    // of that step it must be called only once per option.
    auto value = [&](const char* name) -> std::string {
      std::string prefix = std::string(name) + "=";
      if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorvane-monitor: %s needs a value\n\n%s", name, USAGE);
        // The lambda has to return a string, so a missing value ends the process here instead of
        // returning a code through main.
        std::exit(2);
      }
      return argv[++i];
    };
    // Acts as soon as it is met, so the order counts: `--help --bogus` shows the help with exit 0,
    // `--bogus --help` fails with 2.
    if (a == "-h" || a == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (a == "--base" || a.rfind("--base=", 0) == 0) {
      // Only remembered for now, since the command, perhaps still to come, decides whether the
      // directory may be created. The last --base given wins.
      base = value("--base");
    } else if (a == "--portfolio" || a.rfind("--portfolio=", 0) == 0) {
      // Stored in the environment so that the single read of QV_PORTFOLIO further down covers the
      // option and the variable alike.
      qv::platform::set_env("QV_PORTFOLIO", value("--portfolio"));
    } else if (a == "--create") {
      create = true;
    } else if (!command.empty()) {
      // The command checks its own arguments and options.
      command_args.push_back(a);
    } else if (!a.empty() && a[0] == '-') {
      // Reached only before the command word: `--sweep simulate` is refused here, while `simulate
      // --sweep` hands the option to the command.
      std::fprintf(stderr, "quorvane-monitor: unknown option %s\n\n%s", a.c_str(), USAGE);
      return 2;
    } else {
      command = a;
    }
  }
  // A new command needs a row in the table below; one that only reports must also be added to the
  // reads_only condition, or its data directory will be created.
  struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
  };
  static constexpr Command COMMANDS[] = {
      {"run", qv::cli::cmd_run},           {"once", qv::cli::cmd_once},
      {"status", qv::cli::cmd_status},     {"holdings", qv::cli::cmd_holdings},
      {"simulate", qv::cli::cmd_simulate}, {"backup", qv::cli::cmd_backup},
      {"restore", qv::cli::cmd_restore},
  };
  for (const auto& c : COMMANDS) {
    if (command != c.name) continue;
    // Commands that only report create nothing, not even the data directory.
    const bool reads_only = command == "status" ||
                            (command == "holdings" && !command_args.empty() && command_args[0] != "import");
    // Holds for status and for holdings with any first argument but import, even a misspelt one; a
    // bare `holdings` does not count as reading. Switched on before the directory, language and
    // portfolio are looked at, so that those steps already respect it.
    if (reads_only) qv::set_paths_read_only();
    if (base) {
      // The data directory is only taken when it exists; one named on the command line is created.
      std::error_code ec;
      // The argument is taken as UTF-8 on every platform, not in the native narrow encoding that a
      // plain path constructor would assume.
      const auto dir = std::filesystem::u8path(*base);
      if (reads_only) {
        // With the error code overload a failed query gives false instead of throwing, so a
        // directory that cannot be examined is reported as missing.
        if (!std::filesystem::is_directory(dir, ec)) {
          qv::cli::print_error("quorvane-monitor: " + qv::t("data_dir_missing", {{"path", *base}}));
          return 1;
        }
      } else if (std::filesystem::create_directories(dir, ec); ec) {
        // create_directories also returns false for a directory that already exists, so only ec
        // tells a failure.
        std::fprintf(stderr, "quorvane-monitor: cannot create the data directory %s: %s\n", base->c_str(),
                     ec.message().c_str());
        return 2;
      }
      // Must precede the language and portfolio steps, which depend on the data directory in use.
      qv::platform::set_env("QV_BASE", *base);
    }
    // Comes before the portfolio choice so that its messages can appear in the stored language.
    qv::cli::apply_stored_language();
    const auto requested = qv::platform::env("QV_PORTFOLIO");
    // Before the worker's threads start, so that they inherit the blocked signals.
    if (command == "run") {
      qv::platform::catch_termination();
      std::optional<int> rc;
      // The wait returns true both when all is ready and when the lambda gives up, and rc tells
      // the two apart. A refused portfolio name sets rc to 2, the lambda returns false, the wait
      // ends without a retry and main exits with 2. Only a DataDirError leads to another try.
      const bool go_on = qv::cli::wait_for_data_dir([&] {
        rc = choose_portfolio(requested, create);
        return !rc;
      });
      // A termination signal during the wait is a normal stop, not an error.
      if (!go_on) return 0;
      if (rc) return *rc;
      return c.run(command_args);
    }
    // Every command but run gets a single attempt: a DataDirError ends it with exit 1, so a script
    // is not left waiting.
    try {
      if (reads_only) {
        // The earlier check covered only --base; this one also covers a directory that was set in
        // another way.
        qv::reload_paths();
        if (!std::filesystem::is_directory(qv::fs_path(qv::base_dir()))) {
          qv::cli::print_error("quorvane-monitor: " + qv::t("data_dir_missing", {{"path", qv::base_dir()}}));
          return 1;
        }
      }
      if (auto rc = choose_portfolio(requested, create)) return *rc;
      // Follows the portfolio choice, the same order as in wait_for_data_dir. Commands that only
      // read skip it and need just an existing directory.
      if (!reads_only) qv::check_data_dir();
      // Stays inside the try, so a DataDirError thrown while the command is running is reported in
      // the same way.
      return c.run(command_args);
    } catch (const qv::DataDirError& e) {
      qv::cli::print_error(std::string("quorvane-monitor: ") + e.what());
      return 1;
    }
  }
  // A matching row returns on each of its paths, so only an absent or unknown command gets here.
  std::fprintf(stderr,
               command.empty() ? "quorvane-monitor: no command given\n\n%s"
                               : "quorvane-monitor: unknown command\n\n%s",
               USAGE);
  return 2;
}
