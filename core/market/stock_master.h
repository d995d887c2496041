#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The stock master: six-character code → name and market (KS, KQ, ET), built from the
// portfolio's stock_master.csv merged over a built-in list, for look-up and name search.
namespace qv {

struct Position;

struct MasterEntry {
  std::string name;
  std::string market;

  bool operator==(const MasterEntry&) const = default;
};

// Code → entry, in the order the codes were first added. Carries the lower-cased and
// normalised forms that search compares, so a key press does no case mapping per entry.
class StockMasterMap {
 public:
  struct Item {
    // The fields every key press reads come first, so that they share the processor's cache lines.
    std::string code_lower;
    std::string name_lower;
    std::string name_norm;
    // Quick no-match tests: _char_set and _byte_set of the code and name (letters and digits have
    // bits of their own in the first, the bytes of Hangul tell syllables apart better in the second).
    std::uint64_t chars = 0;
    std::uint64_t bytes = 0;
    // Position of the code in the built-in list, which puts the well-known companies first; the
    // list's length for codes outside it.
    std::uint32_t builtin_rank = 0;
    std::uint32_t initials_mask = 0;  // bit k: the name holds consonant number k
    std::string code;
    MasterEntry entry;
    // name_norm in one byte per character, for initial-consonant search: the number (1 … 19) of a
    // syllable's initial consonant, printable ASCII as itself, 0x7F for anything else.
    std::string name_initials;
  };

  // The quick no-match tests of every item, side by side: a key press reads these for all items and
  // the items themselves only where a match is possible.
  struct Filter {
    std::uint64_t chars = 0;
    std::uint64_t bytes = 0;
    std::uint32_t initials_mask = 0;
  };

  const MasterEntry* find(std::string_view code) const;
  // Where the code's item is in items().
  std::optional<std::size_t> position(std::string_view code) const;
  bool contains(std::string_view code) const { return find(code) != nullptr; }
  // Replaces the entry in place, or appends a new one.
  void set(const std::string& code, MasterEntry entry);
  // Appends an item whose search forms are already computed (when absent).
  void add_if_absent(const Item& item);
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::vector<Item>& items() const { return items_; }
  const std::vector<Filter>& filters() const { return filters_; }

 private:
  void put(std::size_t at, Item item);

  std::vector<Item> items_;
  std::vector<Filter> filters_;
  std::unordered_map<std::string, std::size_t> index_;
};

struct StockHit {
  std::string code;
  std::string name;
  std::string market;

  bool operator==(const StockHit&) const = default;
};

struct MasterStats {
  std::size_t total = 0;
  std::size_t ks = 0;  // ETFs count in neither
  std::size_t kq = 0;
  std::string csv_path;
  bool csv_exists = false;
  long long csv_mtime = 0;  // seconds since the epoch, 0 when missing
};

// Where stock_master.csv lives: the current portfolio's directory, or the program's own
// directory when that cannot be determined.
std::string stock_master_path();

// The master. The first call reads the file; once the list is an hour old, a timer reads it again in
// the background and swaps the new list in, so callers never wait for the file. The snapshot never
// changes; later changes produce a new one.
std::shared_ptr<const StockMasterMap> get_master();

// Name and market of a code (trimmed, padded on the left with zeros to six characters).
std::optional<MasterEntry> lookup(std::string_view code);

// The codes of the active portfolio's holdings, which search puts first among equally good matches.
using HeldCodes = std::unordered_set<std::string>;
// Korean holdings only: a US symbol is never a master code.
HeldCodes held_codes(const std::vector<Position>& holdings);
// Those of the current portfolio (read from its store; empty when it cannot be read).
HeldCodes held_codes();

// Best matches first; `market` empty for every market. A query holding Hangul initial consonants
// (ㅅㅅㅈㅈ) matches names by their syllables' initials.
std::vector<StockHit> search(std::string_view query, std::string_view market = {}, int limit = 20,
                             const HeldCodes& held = {});

void invalidate_cache();

// True when the file is missing or older than `max_age_days` days.
bool needs_auto_update(int max_age_days = 7);

// Adds or corrects one stock in the file and the cache; true when it is in the master afterwards.
// A US symbol (market US, or a code without digits) is refused: padded to six characters it would
// pose as a Korean code that has no price.
bool register_to_master(std::string_view code, std::string_view name, std::string_view market = "KQ");

MasterStats get_stats();

// Rebuilds stock_master.csv from the exchange's KOSPI and KOSDAQ listings on a new background
// thread and returns at once. Either callback may be empty; both run on that thread.
void update_from_krx(std::function<void(int count)> on_done,
                     std::function<void(const std::string& message)> on_fail);

struct KrxRefreshResult {
  bool ok = false;
  int count = 0;
  std::string error;
};
// The same refresh on the calling thread.
KrxRefreshResult refresh_from_krx();

namespace _sm {

struct BuiltinRow {
  std::string code;
  std::string name;
  std::string market;
};

inline constexpr std::chrono::seconds _cache_ttl{3600};
// Waits (real time) until no background rebuild runs; false when one still runs after `timeout`.
bool _wait_rebuild(std::chrono::milliseconds timeout);
// Makes the timer read the clock at once (a fake clock moves without waking it); true when the list
// has expired and its rebuild is under way.
bool _check_expiry_now();
// True for a master code made by padding a US symbol ("AAPL" → "00AAPL"): zeros, then no digit.
bool _is_padded_us_symbol(std::string_view code);
inline constexpr const char* _not_enough_stocks = "종목 수 부족 (네트워크 오류?)";

// The built-in rows as written (duplicates included) and the alias table (alias → code).
const std::vector<BuiltinRow>& _builtin();
const std::vector<std::pair<std::string, std::string>>& _alias();

// Lower case, trimmed, without white space and - . & + , ( ) [ ].
std::string _sm_normalize(std::string_view text);
// _sm_normalize of a text that _sm_lower already lower-cased, without a second case mapping.
std::string _sm_normalize_lowered(std::string_view lower);
std::string _sm_lower(std::string_view text);
// Trimmed of Unicode white space (a search box may hand over ideographic spaces).
std::string _sm_trim(std::string_view text);
// Which characters a text holds, folded into 64 bits: digits and Latin letters have a bit each, other
// characters share the rest. A text lacking one of the query's bits cannot contain the query.
std::uint64_t _char_set(std::string_view text);
// Which byte values (mod 64) a text holds.
std::uint64_t _byte_set(std::string_view text);
// The one-byte initials form of a normalised name (see StockMasterMap::Item::name_initials).
std::string _initials_of(std::string_view text);
std::uint32_t _initials_mask(std::string_view initials);
// Trimmed and padded on the left with zeros to six characters.
std::string _pad_code(std::string_view code);

// The two download addresses, KS first.
std::vector<std::pair<std::string, std::string>> _krx_urls();

// Adds the stocks of one listing page (decoded to UTF-8) to `out` with `market`; a later stock
// with the same code replaces an earlier one.
void _extract_listing(std::string_view html, const std::string& market,
                      std::map<std::string, MasterEntry>& out);

}  // namespace _sm

}  // namespace qv
