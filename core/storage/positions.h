#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/storage/config.h"

// The holding record and the holdings store of the current portfolio: the database is the
// primary store, positions.csv the fallback and (while db_keep_legacy_files) its mirror.
namespace qv {

struct Position {
  std::string code;
  std::string name;
  std::string market;  // KS, KQ, ET (an ETF priced as a KOSPI listing) or US
  double qty = 0;
  double buy_price = 0;
  double trailing_pct = 0.1;    // fraction below the peak
  double stop_loss_pct = 0.08;  // fraction below the buy price
  double target_price = 0;      // 0 when unset
  bool active = true;
  std::string buy_date;  // YYYY-MM-DD or empty

  // Market-data and monitoring-state key: 005930.KS, ET -> .KS, US and others the bare code.
  std::string ticker() const;
  // Database key: ET stored as KS, any other non-empty market appended (AAPL.US).
  std::string _ticker_key() const;
  // The record handed to the database: every field plus `ticker` holding the storage key.
  Json to_record() const;

  bool operator==(const Position&) const = default;
};

std::string ticker_of(const std::string& code, const std::string& market);
std::string _ticker_key(const std::string& code, const std::string& market);

// Columns of positions.csv, in order.
inline constexpr std::array<const char*, 10> FIELDS = {
    "code",         "name",         "market",        "qty",    "buy_price",
    "target_price", "trailing_pct", "stop_loss_pct", "active", "buy_date"};

// `cfg` is the loaded configuration (db_enabled, db_keep_legacy_files); nullptr counts both as
// true. A failure to write positions.csv while it is the store reaches the caller (std::exception); the
// previous file then stays whole. Once the database holds a list, a mirror that cannot be written is
// finished by the next start (repair_positions_mirror).
std::vector<Position> load_positions(double default_trailing = 0.1, double default_stop_loss = 0.08,
                                     const Config* cfg = nullptr);

// What a save does when the database cannot be written. The worker's saves make positions.csv the store
// (use_file); the user's saves (the window, an import) throw std::runtime_error naming the reason and
// change nothing (report).
enum class OnDbFailure { use_file, report };

// The mirror is left alone while positions_file_hand_edited.
void save_positions(const std::vector<Position>& list, const Config* cfg = nullptr,
                    OnDbFailure on_failure = OnDbFailure::use_file);
// save_positions that also overwrites a hand-edited mirror (the list came from the user's file); a
// database failure is reported.
void import_positions(const std::vector<Position>& list, const Config* cfg = nullptr);
// Finishes a mirror copy that a save killed between the database write and the file left undone, unless
// the file was changed since by another program. The first load_positions of a portfolio in each process
// runs it.
void repair_positions_mirror(const Config* cfg = nullptr);

// Key of the key/value table row recording what our last mirror write put in positions.csv.
inline constexpr const char* POSITIONS_MIRROR_KEY = "positions_mirror";
// True when the database holds the holdings and positions.csv was written by another program after our
// last mirror write (its bytes are not the ones we wrote) and no longer gives the stored list.
bool positions_file_hand_edited(const Config* cfg = nullptr);
// Writes only this holding's row (by its storage key), so concurrent single-holding changes
// from the worker and the UI cannot undo each other.
void add_or_update(const Position& p, const Config* cfg = nullptr,
                   OnDbFailure on_failure = OnDbFailure::use_file);
void remove_position(const std::string& code, const std::string& market, const Config* cfg = nullptr,
                     OnDbFailure on_failure = OnDbFailure::use_file);
// Stores `p` in place of `old` (its code or market changed) as one change: the new holding's row and the
// removal of the old one with its goal land together or not at all, so a failed write never leaves both.
void replace_position(const Position& old, const Position& p, const Config* cfg = nullptr,
                      OnDbFailure on_failure = OnDbFailure::use_file);

// The CSV text of a list (BOM, header, CR LF), as save_positions writes it.
std::string positions_csv(const std::vector<Position>& list);

}  // namespace qv
