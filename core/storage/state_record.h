#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/json.h"

// The monitoring state document: per-holding entries keyed by ticker (or, from older versions,
// by bare code) and bookkeeping maps whose keys begin with an underscore. Every key is spelled
// once, below; the rest of the system reads and writes through these typed keys.
namespace qv {

// A typed key of a holding's entry. T is double (number), std::int64_t (whole number),
// bool (true/false) or std::string (text, time "2024-01-15 09:30:00", date "2024-01-15").
template <class T>
struct HoldingKey {
  const char* name;
};

// A bookkeeping map at the top level of the document, e.g. `_daily`.
struct BookMap {
  const char* name;
};

// A field inside a bookkeeping map, e.g. `_daily.last_date`.
template <class T>
struct BookKey {
  BookMap map;
  const char* name;
};

// A plain value at the top level of the document, e.g. `_update_last_check_ts`.
template <class T>
struct TopKey {
  const char* name;
};

namespace keys {

// HoldingState
inline constexpr HoldingKey<double> peak_price{"peak_price"};
inline constexpr HoldingKey<double> peak_value{"peak_value"};
inline constexpr HoldingKey<bool> peak_init_done{"peak_init_done"};
inline constexpr HoldingKey<double> atr{"atr"};
inline constexpr HoldingKey<std::string> atr_last_date{"atr_last_date"};
inline constexpr HoldingKey<std::int64_t> price_fail_count{"price_fail_count"};
inline constexpr HoldingKey<std::string> last_price_fail_alert_date{"last_price_fail_alert_date"};
inline constexpr HoldingKey<double> last_price{"last_price"};
inline constexpr HoldingKey<std::string> last_price_at{"last_price_at"};
inline constexpr HoldingKey<std::string> last_source{"last_source"};
inline constexpr HoldingKey<double> intra_anchor_price{"intra_anchor_price"};
inline constexpr HoldingKey<std::string> intra_anchor_at{"intra_anchor_at"};
inline constexpr HoldingKey<std::string> last_crash_at{"last_crash_at"};
inline constexpr const char* tp_fired = "tp_fired";  // map level text -> time; see HoldingState
inline constexpr HoldingKey<std::string> last_sl_near_at{"last_sl_near_at"};
inline constexpr HoldingKey<std::string> last_sl_at{"last_sl_at"};
inline constexpr HoldingKey<std::string> last_goal_alert_at{"last_goal_alert_at"};
inline constexpr HoldingKey<std::string> last_near_at{"last_near_at"};
inline constexpr HoldingKey<double> last_alerted_peak_price{"last_alerted_peak_price"};
inline constexpr HoldingKey<double> last_alerted_peak{"last_alerted_peak"};
inline constexpr HoldingKey<std::string> last_status{"last_status"};
// Splits already applied to the stored figures: "YYYY-MM-DD:numerator:denominator", comma-separated.
inline constexpr HoldingKey<std::string> splits_applied{"splits_applied"};
// The frozen-quote watch: the last quote time seen (Unix seconds), how many cycles in a row saw it
// again, when it was first seen, and the day of the last notice.
inline constexpr HoldingKey<std::int64_t> quote_time{"quote_time"};
inline constexpr HoldingKey<std::int64_t> quote_same_cycles{"quote_same_cycles"};
inline constexpr HoldingKey<std::string> quote_seen_at{"quote_seen_at"};
inline constexpr HoldingKey<std::string> last_stale_alert_date{"last_stale_alert_date"};

// Bookkeeping. Use as keys::_daily::last_date; keys::_daily::map names the map itself.
namespace _reactivate {
inline constexpr BookMap map{"_reactivate"};
inline constexpr BookKey<std::string> last_date{map, "last_date"};
}  // namespace _reactivate
namespace _rebalance {
inline constexpr BookMap map{"_rebalance"};
inline constexpr BookKey<std::string> last_sent_at{map, "last_sent_at"};
}  // namespace _rebalance
namespace _ph_maint {
inline constexpr BookMap map{"_ph_maint"};
inline constexpr BookKey<std::string> last_cleanup_date{map, "last_cleanup_date"};
inline constexpr BookKey<std::string> last_backfill_date{map, "last_backfill_date"};
}  // namespace _ph_maint
namespace _hourly {
inline constexpr BookMap map{"_hourly"};
inline constexpr BookKey<std::string> last_sent{map, "last_sent"};
}  // namespace _hourly
namespace _daily {
inline constexpr BookMap map{"_daily"};
inline constexpr BookKey<std::string> last_date{map, "last_date"};
}  // namespace _daily
namespace _report {
inline constexpr BookMap map{"_report"};
inline constexpr BookKey<std::string> last_date{map, "last_date"};
}  // namespace _report
namespace _monthly {
inline constexpr BookMap map{"_monthly"};
inline constexpr BookKey<std::string> last_sent_month{map, "last_sent_month"};
}  // namespace _monthly
// The last USD/KRW rate fetched (won per dollar) and its day; kept only once a dollar holding is monitored.
namespace _fx {
inline constexpr BookMap map{"_fx"};
inline constexpr BookKey<double> usd_krw{map, "usd_krw"};
inline constexpr BookKey<std::string> date{map, "date"};
}  // namespace _fx
// Seconds since 1970-01-01 UTC, with fraction.
inline constexpr TopKey<double> _update_last_check_ts{"_update_last_check_ts"};

}  // namespace keys

namespace _state {
// Reads a JSON value as T; nullopt when it has another type. Whole numbers accept numbers
// with a fraction (truncated), numbers accept whole numbers.
template <class T>
std::optional<T> read(const Json& v);
template <>
std::optional<double> read<double>(const Json& v);
template <>
std::optional<std::int64_t> read<std::int64_t>(const Json& v);
template <>
std::optional<bool> read<bool>(const Json& v);
template <>
std::optional<std::string> read<std::string>(const Json& v);
// Whether a JSON value is stored as T itself (a whole number parsed from text is stored unsigned, not as T).
template <class T>
bool holds(const Json& v) {
  if constexpr (std::is_same_v<T, double>) return v.is_number_float();
  if constexpr (std::is_same_v<T, std::int64_t>) return v.is_number_integer() && !v.is_number_unsigned();
  if constexpr (std::is_same_v<T, bool>) return v.is_boolean();
  if constexpr (std::is_same_v<T, std::string>) return v.is_string();
  return false;
}
}  // namespace _state

// One holding's entry. Every key is optional; a missing key reads as nullopt.
class HoldingState {
 public:
  HoldingState() : j_(Json::object()) { at_.fill(kNone); }
  // Anything but a JSON object gives an empty entry.
  explicit HoldingState(const Json& j) : j_(j.is_object() ? j : Json::object()) { _index(); }
  explicit HoldingState(Json&& j) : j_(j.is_object() ? std::move(j) : Json::object()) { _index(); }

  template <class T>
  std::optional<T> get(HoldingKey<T> k) const {
    const Json* v = _find(k.name);
    if (!v) return std::nullopt;
    return _state::read<T>(*v);
  }
  template <class T>
  T get_or(HoldingKey<T> k, std::type_identity_t<T> fallback) const {
    auto v = get(k);
    return v ? *v : fallback;
  }
  template <class T>
  void set(HoldingKey<T> k, const std::type_identity_t<T>& v) {
    Json* at = _find(k.name);
    if (!at) {
      _append(k.name, Json(v));
      return;
    }
    // A value of the same kind is overwritten where it is: a cycle sets most keys of every holding again,
    // and a text keeps its buffer instead of a new one being made and the old one freed.
    if (_state::holds<T>(*at))
      at->get_ref<T&>() = v;
    else
      *at = v;
  }
  template <class T>
  bool has(HoldingKey<T> k) const {
    return _find(k.name) != nullptr;
  }
  template <class T>
  void erase(HoldingKey<T> k) {
    if (!_find(k.name)) return;
    j_.erase(k.name);
    _index();
  }

  // Take-profit levels already handled: level text ("20") -> time.
  static std::string tp_level(double profit_pct);  // 20.5 -> "20"
  void touch_tp_fired();                           // creates the empty map when missing
  bool tp_fired_has(std::string_view level) const;
  std::optional<std::string> tp_fired_at(std::string_view level) const;
  void set_tp_fired(std::string_view level, const std::string& time);
  std::vector<std::pair<std::string, std::string>> tp_fired_all() const;

  bool empty() const { return j_.empty(); }
  const Json& json() const { return j_; }

 private:
  // The member under `key`, or nullptr. ordered_json's own look-up compares every key in turn; this one
  // goes straight to the member through at_ (a cycle makes dozens of look-ups per holding).
  const Json* _find(std::string_view key) const;
  Json* _find(std::string_view key);
  void _append(std::string_view key, Json v);

  // at_[_slot(key)]: the position of the one member whose key has that slot, kNone when no member has it,
  // kMany when several have (or the position does not fit): those are looked for in turn. Every key of
  // keys:: has a slot of its own, so a look-up compares one key at most.
  static constexpr std::uint8_t kNone = 0xFF;
  static constexpr std::uint8_t kMany = 0xFE;
  static std::size_t _slot(std::string_view key);
  void _index();       // after members went or moved
  void _index_last();  // after a member was appended

  Json j_;
  std::array<std::uint8_t, 64> at_;
};

// The whole document. A plain value: not thread-safe by itself; share it through
// SharedMonitorState. Key order is kept from load to save; new keys go to the end.
class MonitorState {
 public:
  MonitorState() = default;
  // Anything but a JSON object gives an empty document.
  static MonitorState from_json(const Json& j);
  static MonitorState from_json(Json&& j);
  Json to_json() const;
  // The text of to_json() as the stores write it (JsonWriter; indent < 0: compact), without building it.
  std::string to_text(int indent) const;
  // The same; `exact` tells whether from_json of the parsed text gives this document back (JsonWriter::exact,
  // and each key where from_json would put it). `room`: the bytes to reserve (the last text's size, say).
  std::string to_text(int indent, bool& exact, std::size_t room = 0) const;

  bool empty() const { return order_.empty(); }
  size_t size() const { return order_.size(); }
  void clear();
  bool contains(const std::string& key) const;
  std::vector<std::string> key_list() const { return order_; }

  // Takes a holding's entry as a cycle does: when there is no entry under the ticker but a map
  // under the bare code, that map moves to the ticker first; a missing entry is created empty.
  HoldingState& take_holding(const std::string& ticker, const std::string& code);
  // Reads the ticker's entry, falling back to the code's, without moving or creating anything.
  const HoldingState* peek_holding(const std::string& ticker, const std::string& code) const;
  // The entry under exactly this key, or nullptr.
  HoldingState* find_holding(const std::string& key);
  const HoldingState* find_holding(const std::string& key) const;
  // The entry under exactly this key, created empty when missing (no move from the code).
  HoldingState& holding(const std::string& key);
  void erase(const std::string& key);

  // Bookkeeping maps.
  void touch(BookMap m);  // creates the empty map when missing (or when it is not a map)
  bool has(BookMap m) const;
  template <class T>
  std::optional<T> get(BookKey<T> k) const {
    const Json* m = _book(k.map);
    if (!m) return std::nullopt;
    auto it = m->find(k.name);
    if (it == m->end()) return std::nullopt;
    return _state::read<T>(*it);
  }
  template <class T>
  T get_or(BookKey<T> k, std::type_identity_t<T> fallback) const {
    auto v = get(k);
    return v ? *v : fallback;
  }
  template <class T>
  void set(BookKey<T> k, std::type_identity_t<T> v) {
    touch(k.map);
    _book_mut(k.map)[k.name] = std::move(v);
  }

  template <class T>
  std::optional<T> get(TopKey<T> k) const {
    auto it = other_.find(k.name);
    if (it == other_.end()) return std::nullopt;
    return _state::read<T>(it->second);
  }
  template <class T>
  void set(TopKey<T> k, std::type_identity_t<T> v) {
    _put_other(k.name, Json(std::move(v)));
  }

 private:
  const Json* _book(BookMap m) const;
  Json& _book_mut(BookMap m);
  void _put_other(const std::string& key, Json v);
  void _append_key(const std::string& key);
  void _remove_key(const std::string& key);
  // Every entry leaves holdings_ through here.
  std::size_t _erase_holding(const std::string& key);

  // The entry take_holding gave last: a cycle takes one holding several times in a row, and a ticker is
  // compared faster than it is hashed. Reset whenever an entry may go; a copy starts without it, and a
  // document moved from forgets it (its entries went with the move).
  struct Taken {
    std::string key;
    HoldingState* entry = nullptr;
    Taken() = default;
    Taken(const Taken&) : Taken() {}
    Taken(Taken&& from) noexcept : Taken() { from.entry = nullptr; }
    Taken& operator=(const Taken&) {
      entry = nullptr;
      return *this;
    }
    Taken& operator=(Taken&& from) noexcept {
      entry = nullptr;
      from.entry = nullptr;
      return *this;
    }
  };

  // Node-based, so a HoldingState& stays valid while others are added (a rehash moves no element).
  std::unordered_map<std::string, HoldingState> holdings_;
  std::map<std::string, Json> other_;  // bookkeeping, and anything that is not a holding's map
  std::vector<std::string> order_;
  Taken taken_;
};

// The cycle's in-memory document, shared by the cycle, its fetch tasks and the
// peak-initialisation thread. Every access goes through the lock:
//
//   shared.with([&](MonitorState& st) { st.take_holding(t, c).set(keys::peak_price, p); });
//   { auto st = shared.lock(); st->touch(keys::_rebalance::map); }
//   save_state(shared.snapshot(), cfg);   // serialised under the lock, written outside it
//
// Do not keep a HoldingState& past the end of the locked step that produced it.
class SharedMonitorState {
 public:
  SharedMonitorState() = default;
  explicit SharedMonitorState(MonitorState initial) : doc_(std::move(initial)) {}
  SharedMonitorState(const SharedMonitorState&) = delete;
  SharedMonitorState& operator=(const SharedMonitorState&) = delete;

  class Locked {
   public:
    MonitorState* operator->() { return doc_; }
    MonitorState& operator*() { return *doc_; }

   private:
    friend class SharedMonitorState;
    Locked(std::mutex& mu, MonitorState& doc) : lk_(mu), doc_(&doc) {}
    std::unique_lock<std::mutex> lk_;
    MonitorState* doc_;
  };

  Locked lock() {
    Locked l(mu_, doc_);
    stamp_ = next_stamp();
    return l;
  }

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard<std::mutex> lk(mu_);
    stamp_ = next_stamp();
    return std::forward<F>(f)(doc_);
  }
  template <class F>
  decltype(auto) read(F&& f) const {
    std::lock_guard<std::mutex> lk(mu_);
    return std::forward<F>(f)(static_cast<const MonitorState&>(doc_));
  }
  // read() that also hands over the document's stamp (see take_if_unchanged).
  template <class F>
  decltype(auto) read_stamped(F&& f) const {
    std::lock_guard<std::mutex> lk(mu_);
    return std::forward<F>(f)(static_cast<const MonitorState&>(doc_), stamp_);
  }

  MonitorState snapshot() const {
    std::lock_guard<std::mutex> lk(mu_);
    return doc_;
  }
  void replace(MonitorState doc) {
    std::lock_guard<std::mutex> lk(mu_);
    stamp_ = next_stamp();
    doc_ = std::move(doc);
  }

  // Moves the document out when no write access was given since read_stamped handed over `stamp` (stamps
  // are unique in the process, so no other document has it); nullopt otherwise.
  std::optional<MonitorState> take_if_unchanged(std::uint64_t stamp) {
    std::lock_guard<std::mutex> lk(mu_);
    if (stamp_ != stamp) return std::nullopt;
    stamp_ = next_stamp();
    return std::move(doc_);
  }

 private:
  static std::uint64_t next_stamp();

  mutable std::mutex mu_;
  MonitorState doc_;
  std::uint64_t stamp_ = next_stamp();  // renewed at every write access
};

}  // namespace qv
