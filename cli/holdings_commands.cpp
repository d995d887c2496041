/*
 * Lists the holdings, exports them to a CSV file or imports them from one. The arguments are
 * checked first, then the configuration supplies the default trailing and stop-loss percentages
 * used both for loading stored positions and for reading a file. Import stores the rows that could
 * be read, then the price goals, and prints the imported table. List and export read the
 * configuration in a way that reports damage, and still do their work in that case but end with
 * exit code 1.
 */
#include "cli/holdings_commands.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/monitor_commands.h"
#include "cli/output.h"
#include "core/base/atomic_file.h"
#include "core/base/i18n.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/rules/dashboard_card.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/holdings_csv.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"

namespace qv::cli {

namespace {

// Turns every cell into text first, because a column's width is known only after all rows have
// been measured. Row 0 holds the headings, and the cells of each later row must follow the same
// order of ten columns.
void print_holdings_table(const std::vector<qv::Position>& list) {
  std::vector<std::vector<std::string>> rows(1);
  for (const char* key :
       {"cli_col_code", "cli_col_name", "cli_col_market", "cli_col_qty", "cli_col_buy_price",
        "cli_col_target", "cli_col_trailing", "cli_col_stop_loss", "cli_col_active", "cli_col_buy_date"})
    rows[0].push_back(qv::t(key));
  const std::string yes = qv::t("cli_yes"), no = qv::t("cli_no");
  for (const auto& p : list) {
    rows.push_back({p.code, p.name.empty() ? "-" : p.name, p.market, number_text(p.qty),
                    number_text(p.buy_price), p.target_price > 0 ? number_text(p.target_price) : "-",
                    pct_text(p.trailing_pct), pct_text(p.stop_loss_pct), p.active ? yes : no,
                    p.buy_date.empty() ? "-" : p.buy_date});
  }
  std::vector<std::size_t> width(rows.front().size(), 0);
  // Widths are counted in display columns, not bytes, since a UTF-8 name such as a Korean one has
  // more bytes than characters.
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], display_width(r[i]));
  // Numbers line up on the right, texts on the left.
  auto right = [](std::size_t col) { return col >= 3 && col <= 7; };
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) {
      // The unsigned subtraction cannot wrap, because width[i] is the largest display width in
      // that column.
      const std::string pad(width[i] - display_width(r[i]), ' ');
      if (i) line += "  ";
      // The last column gets no padding, so lines do not end in blanks.
      line += right(i) ? pad + r[i] : (i + 1 == r.size() ? r[i] : r[i] + pad);
    }
    std::printf("%s\n", line.c_str());
  }
}

std::string holdings_count(std::size_t n) { return counted(static_cast<int>(n), "holding", "holdings"); }

// The database keeps a row's target price as the holding's price goal: a price above 0 replaces the goal's
// price (its memo and alert flag stay), 0 leaves the goal alone.
void store_target_goals(const std::vector<qv::Position>& list) {
  qv::DB db;
  // One transaction covers all rows and is committed after the last. An exception on the way skips
  // the commit and reaches the handler in cmd_holdings.
  qv::sql::Transaction tx(db.connection());
  for (const auto& p : list) {
    // Written as a negated comparison so that a NaN is skipped too, which `<= 0` would let
    // through.
    if (!(p.target_price > 0)) continue;
    const std::string key = qv::goal_ticker(p.code, p.market);
    const auto goal = db.get_goal(key);
    // An existing goal passes its memo and flag on unchanged; a new one starts with an empty memo
    // and switched on.
    db.set_goal(key, p.target_price, goal ? goal->goal_memo : "", goal ? goal->goal_active : true);
  }
  tx.commit();
}

}  // namespace

int cmd_holdings(const std::vector<std::string>& args) {
  const std::string sub = args.empty() ? "" : args[0];
  const bool with_file = sub == "import" || sub == "export";
  // list takes no further argument, import and export take exactly one. Without arguments sub is
  // empty, matches nothing and ends here with code 2.
  if (!(sub == "list" && args.size() == 1) && !(with_file && args.size() == 2)) {
    std::fprintf(stderr, "quorvane-monitor: holdings needs list, import FILE or export FILE\n\n%s", usage());
    return 2;
  }
  std::printf("%s\n", qv::data_location_text().c_str());
  std::string damage;
  // Only load_config_for_reading can fill damage, so for import it stays empty and damaged is
  // false.
  const qv::Config cfg = sub == "import" ? qv::load_config() : load_config_for_reading(damage);
  const bool damaged = !damage.empty();
  const double trailing = qv::cfg_double(cfg, "default_trailing_pct");
  const double stop_loss = qv::cfg_double(cfg, "default_stop_loss_pct");
  if (sub == "list") {
    const auto list = qv::load_positions(trailing, stop_loss, &cfg);
    if (list.empty()) {
      print_plain(qv::t("cli_no_holdings"));
      // Even a complete answer returns 1 when damage was reported, so the caller can tell from the
      // exit code.
      return damaged ? 1 : 0;
    }
    print_holdings_table(list);
    print_plain(qv::t("cli_holdings_total", {{"count", holdings_count(list.size())}}));
    return damaged ? 1 : 0;
  }
  const std::filesystem::path file = qv::fs_path(args[1]);
  if (sub == "export") {
    const auto list = qv::load_positions(trailing, stop_loss, &cfg);
    try {
      qv::write_file_atomic(file, qv::positions_csv(list));
    } catch (const std::exception& e) {
      print_error("quorvane-monitor: " +
                  qv::t("cli_export_failed", {{"file", args[1]}, {"error", e.what()}}));
      return 1;
    }
    print_plain(qv::t("cli_exported", {{"count", holdings_count(list.size())}, {"file", args[1]}}));
    return damaged ? 1 : 0;
  }
  const qv::HoldingsFile read = qv::read_holdings_file(file, trailing, stop_loss);
  // Skipped rows are listed before the error check, so the user sees them even when the file as a
  // whole is refused.
  for (const auto& s : read.rows.skipped)
    print_plain(qv::t("cli_row_skipped", {{"line", s.line}, {"reason", s.reason}}));
  if (!read.error.empty()) {
    print_error("quorvane-monitor: " + qv::t("cli_import_unchanged", {{"error", read.error}}));
    // Leaves before import_positions is called, so the stored holdings are untouched.
    return 1;
  }
  try {
    qv::import_positions(read.rows.holdings, &cfg);
    // Goals follow the positions and are written only with db_enabled set, as store_target_goals
    // opens the database.
    if (qv::cfg_bool(cfg, "db_enabled")) store_target_goals(read.rows.holdings);
  } catch (const std::exception& e) {
    print_error("quorvane-monitor: " + qv::t("cli_import_failed", {{"error", e.what()}}));
    return 1;
  }
  const int skipped = static_cast<int>(read.rows.skipped.size());
  print_plain(qv::t("cli_import_stored", {{"count", holdings_count(read.rows.holdings.size())},
                                          {"file", args[1]},
                                          {"skipped", counted(skipped, "row", "rows")}}));
  // Shows the rows as read from the file; the stored positions are not loaded again.
  print_holdings_table(read.rows.holdings);
  return 0;
}

}  // namespace qv::cli
