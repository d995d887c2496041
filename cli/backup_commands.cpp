/*
 * Runs the commands that write a portfolio to an archive and put an archive back in its place.
 * Both check all their arguments first, then apply the language and print where the data lives,
 * and leave the archive work to the storage functions. Backup writes either to a named file or to
 * a generated name in a folder, where it can also prune older archives. Restore inspects the
 * archive, takes the portfolio lock, asks for --yes if there is data to lose, and only then
 * replaces the folder. The exit code is 0 for success, 1 for a failed operation and 2 for wrong
 * usage, a held lock or a missing --yes.
 */
#include "cli/backup_commands.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/output.h"
#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/i18n.h"
#include "core/base/json_io.h"
#include "core/storage/backup.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/portfolio_lock.h"

namespace qv::cli {

namespace {

namespace fs = std::filesystem;

// Returns the exit code 2 so that callers can report and leave in one statement. The text goes
// through %s, so percent signs in a user's argument are printed as they are.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "quorvane-monitor: %s\n\n%s", what.c_str(), usage());
  return 2;
}

// The value of `--name VALUE` or `--name=VALUE` at args[i] (advancing i past it), nullopt when args[i] is
// another argument; a missing value is an empty text.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i,
                                        const std::string& name) {
  if (args[i] == name) {
    if (i + 1 >= args.size()) return std::string();
    // Leaves i on the value; the caller's loop increment then moves to the next argument.
    return args[++i];
  }
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  // `--dir=` yields an empty text, which cmd_backup refuses.
  if (args[i].rfind(name + "=", 0) == 0) return args[i].substr(name.size() + 1);
  return std::nullopt;
}

// Messages follow the portfolio's language; the file is only read, so nothing is created for it.
void apply_language() {
  // If the file cannot be read or holds no object, the language stays as it was and the command
  // goes on.
  if (auto cfg = qv::read_json_file(qv::fs_path(qv::get_config_path())); cfg && cfg->is_object())
    qv::_apply_language(*cfg);
}

}  // namespace

int cmd_backup(const std::vector<std::string>& args) {
  std::optional<std::string> file, dir, keep_text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The known options must be tried before the test for a leading dash, which refuses whatever
    // dash argument is left. A repeated option replaces the earlier value, while a second FILE is
    // an error.
    if (auto v = option_value(args, i, "--dir")) {
      dir = *v;
    } else if (auto k = option_value(args, i, "--keep")) {
      keep_text = *k;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usage_error("unknown backup option " + args[i]);
    } else if (!file) {
      file = args[i];
    } else {
      return usage_error("unexpected argument " + args[i]);
    }
  }
  // Equal has_value() results mean that FILE and --dir were both given or both left out; exactly
  // one is required. An empty folder name is refused, and so is --keep without --dir.
  if (file.has_value() == dir.has_value() || (dir && dir->empty()) || (keep_text && !dir))
    return usage_error("backup needs FILE, or --dir DIR with an optional --keep N");
  std::size_t keep = 0;
  if (keep_text) {
    const char* end = keep_text->data() + keep_text->size();
    const auto [p, ec] = std::from_chars(keep_text->data(), end, keep);
    // from_chars stops at the first character that is no digit, so `5x` parses as 5 and is caught
    // by p != end. Empty text, a sign and a number too large for size_t set ec, and 0 is refused
    // separately.
    if (ec != std::errc() || p != end || keep == 0)
      return usage_error("--keep needs a whole number of at least 1");
  }
  apply_language();
  print_line(qv::data_location_text());
  const std::string portfolio = qv::current_portfolio();
  fs::path target;
  if (dir) {
    std::error_code ec;
    // A folder that already exists is no error here, so the same --dir can be used again and
    // again.
    fs::create_directories(qv::fs_path(*dir), ec);
    if (ec) {
      print_error("quorvane-monitor: " +
                  qv::t("cli_backup_no_dir", {{"dir", *dir}, {"error", ec.message()}}));
      return 1;
    }
    const qv::LocalTime t = qv::local_now();
    // The name is made from the portfolio and the local time down to the minute.
    target = qv::fs_path(*dir) /
             qv::fs_path(qv::backup_file_name(portfolio, t.year, t.month, t.day, t.hour, t.minute));
  } else {
    target = qv::fs_path(*file);
  }
  const qv::ArchiveResult r =
      qv::create_backup(qv::fs_path(qv::portfolio_dir()), target, qv::fs_path(qv::base_dir()));
  if (!r) {
    print_error("quorvane-monitor: " + qv::t("cli_backup_failed", {{"error", r.error}}));
    return 1;
  }
  print_line(qv::t("cli_backup_written", {{"file", qv::path_text(target)},
                                          {"files", counted(static_cast<int>(r.files), "file", "files")}}));
  // Pruning comes only after the new archive has been written, so a failed backup never removes
  // older ones. keep is still 0 when --keep was not given, and then nothing is pruned.
  if (dir && keep > 0) {
    for (const fs::path& old : qv::prune_backups(qv::fs_path(*dir), portfolio, keep))
      print_line(qv::t("cli_backup_pruned", {{"file", qv::path_text(old)}}));
  }
  return 0;
}

int cmd_restore(const std::vector<std::string>& args) {
  std::optional<std::string> file;
  bool yes = false;
  for (const std::string& a : args) {
    if (a == "--yes") {
      yes = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage_error("unknown restore option " + a);
    } else if (!file) {
      file = a;
    } else {
      return usage_error("unexpected argument " + a);
    }
  }
  if (!file) return usage_error("restore needs FILE");
  apply_language();
  print_line(qv::data_location_text());
  const std::string portfolio = qv::current_portfolio();
  const fs::path dir = qv::fs_path(qv::portfolio_dir());
  const fs::path archive = qv::fs_path(*file);

  // Before asking for --yes: an archive that is no backup, or cannot be unpacked safely, is refused first.
  if (const qv::ArchiveResult look = qv::inspect_backup(archive); !look) {
    print_error("quorvane-monitor: " +
                qv::t("cli_restore_refused", {{"file", *file}, {"error", look.error}}));
    return 1;
  }
  // Held to the end, so that no monitor starts on the portfolio while its folder is replaced.
  const qv::PortfolioLockAttempt lock = qv::PortfolioLockAttempt::make(portfolio);
  // Two different failures: a known holder means the portfolio is in use and returns 2, while a
  // lock that could not be taken for another reason returns 1 with its error text.
  if (!lock.lock) {
    if (lock.holder) {
      // A holder without a positive process id is shown as "?".
      const std::string pid = *lock.holder > 0 ? std::to_string(*lock.holder) : std::string("?");
      print_error("quorvane-monitor: " +
                  qv::t("cli_restore_locked",
                        {{"held", qv::t("cli_lock_held", {{"portfolio", portfolio}, {"pid", pid}})}}));
      return 2;
    }
    print_error("quorvane-monitor: " +
                qv::t("cli_lock_failed", {{"portfolio", portfolio}, {"error", lock.error}}));
    return 1;
  }
  // Checked with the lock already held and before anything is replaced. A portfolio without user
  // data is restored without --yes.
  if (!yes && qv::portfolio_holds_user_data(dir)) {
    print_error("quorvane-monitor: " + qv::t("cli_restore_needs_yes", {{"portfolio", portfolio}}));
    return 2;
  }
  const qv::ArchiveResult r = qv::restore_backup(archive, dir);
  if (!r) {
    print_error("quorvane-monitor: " + qv::t("cli_restore_failed", {{"error", r.error}}));
    return 1;
  }
  print_line(qv::t("cli_restored", {{"portfolio", portfolio},
                                    {"file", *file},
                                    {"files", counted(static_cast<int>(r.files), "file", "files")}}));
  if (!r.kept.empty()) print_line(qv::t("cli_restore_kept", {{"dir", qv::path_text(r.kept)}}));
  return 0;
}

}  // namespace qv::cli
