#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The data directory, the index of portfolios and the path of every per-portfolio file.
// Paths are UTF-8 text; turn them into std::filesystem::path with qv::fs_path (atomic_file.h).
namespace qv {

struct PortfolioIndex {
  std::string active = "default";
  std::vector<std::string> items = {"default"};
};

// The data directory or a folder in it cannot be created or written; what() names the path and the
// system's reason ("Permission denied", "Not a directory", "Read-only file system", ...).
class DataDirError : public std::runtime_error {
 public:
  DataDirError(const std::string& path, const std::string& reason, bool create);
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_, reason_;
};

// Why a portfolio name cannot be used as a directory.
enum class PortfolioNameRule {
  kSeparator,       // contains / or '\'
  kDotName,         // is "." or ".."
  kReservedDevice,  // CON, PRN, AUX, NUL, COM1–COM9, LPT1–LPT9 (with or without an extension)
  kTrailingDotOrSpace,
  kForbiddenChar,  // one of < > : " | ? * or a control character
  kTooLong,        // more than 255 bytes
};

// Thrown for a name that is not a single usable directory component; nothing is created.
class InvalidPortfolioName : public std::invalid_argument {
 public:
  InvalidPortfolioName(std::string name, PortfolioNameRule rule);
  const std::string& name() const { return name_; }
  PortfolioNameRule rule() const { return rule_; }

 private:
  std::string name_;
  PortfolioNameRule rule_;
};

// Surrounding white space removed; empty becomes "default". No validation.
std::string normalize_portfolio_name(std::string_view name);
// The rule a (normalized) name breaks, or nullopt when it is usable.
std::optional<PortfolioNameRule> check_portfolio_name(std::string_view name);
// A one-line explanation of the rule, naming the name (e.g. for a message box).
std::string portfolio_name_error_text(std::string_view name, PortfolioNameRule rule);

// Resolves the data directory (QV_BASE if it names an existing directory, Windows APPDATA +
// "Quorvane", else ~/.quorvane) and writes it back to QV_BASE. Creates nothing.
std::string get_base_dir();

// Start-up: resolve BASE_DIR, load the index (creating "portfolios" and the index file as
// needed), take QV_PORTFOLIO or the index's active name as current, create its directory.
// Idempotent: later calls do nothing. Every getter below calls it on first use. A folder that
// cannot be made throws DataDirError.
void init_paths();
// Commands that only report: from now on the paths create nothing (no folder, no index file, no
// default config.json); a missing index reads as the default one. Not undone.
void set_paths_read_only();
bool paths_read_only();
// Both programs at start: the data directory and the current portfolio's folder exist (made when
// missing) and take a new entry. Throws DataDirError naming the path and the reason.
void check_data_dir();
// Takes the portfolio a user asked for (--portfolio, QV_PORTFOLIO): a name the rules refuse, or one
// not in the index (unless `create`, which adds it), gives the error text and changes nothing; on
// success the name is current (QV_PORTFOLIO). Throws DataDirError when the index cannot be written.
std::optional<std::string> take_requested_portfolio(std::string_view requested, bool create);
// Runs the start-up again from the current environment (tests; a moved QV_BASE).
void reload_paths();

std::string base_dir();               // BASE_DIR
std::string portfolios_index_path();  // BASE_DIR/portfolios.json
std::string portfolios_root_dir();    // BASE_DIR/portfolios
std::string updates_dir();            // BASE_DIR/updates (not created)

// "data directory: BASE_DIR | portfolio: NAME", logged by both programs at start.
std::string data_location_text();
// The command that imports `file` into the data directory and portfolio in use, ready to copy into a shell.
std::string holdings_import_command(const std::string& file);

// Reads the index; a missing or damaged file is replaced by the default index.
PortfolioIndex load_portfolios_index();
// Writes the index directly (no temporary file); throws on failure.
void save_portfolios_index(const PortfolioIndex& index);

// Makes `name` current (trimmed; empty → "default"), sets QV_PORTFOLIO, records it in the
// index as active (appended to items when new) and creates its directory. Throws
// InvalidPortfolioName before changing anything for an unusable name.
void set_current_portfolio(std::string_view name);
// The current portfolio; safe from any thread (old or new name during a switch, never a mix).
std::string current_portfolio();

// The portfolio's directory (current one when absent), created if missing. Throws
// InvalidPortfolioName for an unusable name.
std::string portfolio_dir(std::optional<std::string_view> name = std::nullopt);
// `filename` inside the portfolio's directory (the directory is created, the file is not).
std::string data_path(std::string_view filename, std::optional<std::string_view> portfolio = std::nullopt);

std::string get_config_path(std::optional<std::string_view> portfolio = std::nullopt);  // config.json
// The config.json the current portfolio (QV_PORTFOLIO, else the index's active one) would use, found
// without creating or loading anything; nullopt when there is none.
std::optional<std::string> existing_config_path();
std::string get_positions_path(std::optional<std::string_view> portfolio = std::nullopt);  // positions.csv
std::string get_state_path(std::optional<std::string_view> portfolio = std::nullopt);      // state.json
std::string get_alert_path(std::optional<std::string_view> portfolio = std::nullopt);  // alert_history.json
std::string get_db_path(std::optional<std::string_view> portfolio = std::nullopt);     // quorvane.db
std::string get_fund_cache_path(std::optional<std::string_view> portfolio = std::nullopt);  // fund_cache.json

}  // namespace qv
