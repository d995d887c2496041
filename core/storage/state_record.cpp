/*
 * Holds the monitoring document in memory and converts it to and from JSON. Loading splits the
 * top-level keys: maps under plain keys become holding entries, everything else stays raw JSON,
 * and a separate list remembers the key order for saving. Inside a holding the members stay in one
 * JSON object, with a 64-slot table of positions to speed up look-ups, so code that adds or moves
 * members must refresh that table. At document level, code that adds or drops a key must keep both
 * maps and the order list in step.
 */
#include "core/storage/state_record.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/base/json_build.h"

namespace qv {

namespace _state {

template <>
std::optional<double> read<double>(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

template <>
std::optional<std::int64_t> read<std::int64_t>(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Casting a double outside the 64-bit range is undefined, so NaN, infinities and magnitudes
    // from 9e18 up (just under 2^63) read as nullopt. The cast drops the fraction: 2.9 gives 2,
    // -2.9 gives -2.
    if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

template <>
std::optional<bool> read<bool>(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

template <>
std::optional<std::string> read<std::string>(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

}  // namespace _state

// ---- HoldingState ----

namespace {

// An object's members by position (ordered_json keeps them in a vector).
using Members = std::vector<std::pair<const std::string, Json>>;
const Members& members_of(const Json& object) {
  return static_cast<const Members&>(object.get_ref<const Json::object_t&>());
}

}  // namespace

std::size_t HoldingState::_slot(std::string_view key) {
  // The key's length and its last eight bytes (fewer for a shorter key), spread by a multiplier under which
  // every key of keys:: falls in a slot of its own.
  std::uint64_t v = key.size();
  if (key.size() >= 8) {
    std::uint64_t tail = 0;
    std::memcpy(&tail, key.data() + key.size() - 8, 8);
    v ^= tail;
  } else {
    for (char c : key) v = (v << 8) ^ static_cast<unsigned char>(c);
  }
  // The shift keeps the top 6 of 64 bits, so the result is 0 to 63 and fits at_. Two keys that
  // share a slot cost a scan, not a wrong answer, because _find still compares the key itself.
  return static_cast<std::size_t>((v * 0xb30aa29935c26453ull) >> 58);
}

void HoldingState::_index() {
  at_.fill(kNone);
  const Members& members = members_of(j_);
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::uint8_t& at = at_[_slot(members[i].first)];
    // The first member in a slot stores its position; a second turns the slot into kMany, and it
    // stays so. Positions from 254 up would collide with the two markers, so they become kMany as
    // well.
    at = at == kNone && i < kMany ? static_cast<std::uint8_t>(i) : kMany;
  }
}

// Enough only when the last member is new and no other has changed position; an erase shifts the
// later members and needs the full _index.
void HoldingState::_index_last() {
  const Members& members = members_of(j_);
  const std::size_t i = members.size() - 1;
  std::uint8_t& at = at_[_slot(members[i].first)];
  at = at == kNone && i < kMany ? static_cast<std::uint8_t>(i) : kMany;
}

const Json* HoldingState::_find(std::string_view key) const {
  const Members& members = members_of(j_);
  const std::uint8_t at = at_[_slot(key)];
  if (at == kNone) return nullptr;
  // A filled slot proves only that some member hashes there, so the key is still compared. An
  // empty slot, by contrast, proves absence.
  if (at != kMany) return members[at].first == key ? &members[at].second : nullptr;
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

Json* HoldingState::_find(std::string_view key) {
  return const_cast<Json*>(static_cast<const HoldingState*>(this)->_find(key));
}

// The caller must have found the key missing, since a second member under the same key would be
// unreachable behind the first.
void HoldingState::_append(std::string_view key, Json v) {
  json_append(j_, std::string(key), std::move(v));
  _index_last();
}

// Truncates toward zero, so 20.9 gives "20" and -0.5 gives "0"; NaN and infinities also give "0".
std::string HoldingState::tp_level(double profit_pct) {
  double t = std::trunc(profit_pct);
  if (!std::isfinite(t)) return "0";
  return std::to_string(static_cast<long long>(t));
}

// A value that is not a map is overwritten in place, which leaves the positions in at_ valid.
void HoldingState::touch_tp_fired() {
  Json* m = _find(keys::tp_fired);
  if (!m)
    _append(keys::tp_fired, Json::object());
  else if (!m->is_object())
    *m = Json::object();
}

bool HoldingState::tp_fired_has(std::string_view level) const {
  const Json* m = _find(keys::tp_fired);
  return m && m->is_object() && m->contains(level);
}

// Gives nullopt for a level whose stored value is not text, although tp_fired_has reports that
// level as present.
std::optional<std::string> HoldingState::tp_fired_at(std::string_view level) const {
  const Json* m = _find(keys::tp_fired);
  if (!m || !m->is_object()) return std::nullopt;
  auto lv = m->find(level);
  if (lv == m->end()) return std::nullopt;
  return _state::read<std::string>(*lv);
}

void HoldingState::set_tp_fired(std::string_view level, const std::string& time) {
  // Guarantees that the look-up below finds a map. It has to run first, since appending may
  // relocate the members and invalidate earlier pointers.
  touch_tp_fired();
  (*_find(keys::tp_fired))[std::string(level)] = time;
}

std::vector<std::pair<std::string, std::string>> HoldingState::tp_fired_all() const {
  std::vector<std::pair<std::string, std::string>> out;
  const Json* m = _find(keys::tp_fired);
  if (!m || !m->is_object()) return out;
  for (auto& [k, v] : m->items()) out.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
  return out;
}

// ---- MonitorState ----

namespace {
bool is_book_key(const std::string& key) { return !key.empty() && key[0] == '_'; }
}  // namespace

MonitorState MonitorState::from_json(const Json& j) { return from_json(Json(j)); }

MonitorState MonitorState::from_json(Json&& j) {
  MonitorState st;
  if (!j.is_object()) return st;
  st.holdings_.reserve(j.size());
  for (auto& [k, v] : j.get_ref<Json::object_t&>()) {
    // The first occurrence of a key wins, which keeps each key once in order_.
    if (st.contains(k)) continue;
    // For example, "_daily": {} and "abc": 3 go to other_, while "abc": {} becomes a holding.
    if (!is_book_key(k) && v.is_object())
      st.holdings_.emplace(k, HoldingState(std::move(v)));
    else
      st.other_.emplace(k, std::move(v));
    st.order_.push_back(k);
  }
  return st;
}

Json MonitorState::to_json() const {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(order_.size());
  // order_ holds each key once, so members are appended without a look-up.
  for (const auto& k : order_) {
    if (auto h = holdings_.find(k); h != holdings_.end())
      json_append(out, k, h->second.json());
    else if (auto o = other_.find(k); o != other_.end())
      json_append(out, k, o->second);
  }
  return out;
}

std::string MonitorState::to_text(int indent) const {
  bool exact = false;
  return to_text(indent, exact);
}

std::string MonitorState::to_text(int indent, bool& exact, std::size_t room) const {
  exact = true;
  // A holding under an underscore key would be reloaded into other_, and a map in other_ under a
  // plain key would be reloaded as a holding. Either case makes the round trip inexact, even if
  // the writer loses nothing.
  for (const auto& [k, h] : holdings_) exact = exact && !is_book_key(k);
  for (const auto& [k, v] : other_) exact = exact && (is_book_key(k) || !v.is_object());
  std::string out;
  out.reserve(room);
  JsonWriter w(out, indent);
  w.begin_object();
  for (const auto& k : order_) {
    if (auto h = holdings_.find(k); h != holdings_.end())
      w.member(k, h->second.json());
    else if (auto o = other_.find(k); o != other_.end())
      w.member(k, o->second);
  }
  w.end_object();
  exact = exact && w.exact();
  return out;
}

void MonitorState::clear() {
  taken_.entry = nullptr;
  holdings_.clear();
  other_.clear();
  order_.clear();
}

bool MonitorState::contains(const std::string& key) const {
  return holdings_.count(key) > 0 || other_.count(key) > 0;
}

void MonitorState::_append_key(const std::string& key) { order_.push_back(key); }

// Leaves order_ alone: the caller uses the returned 0 or 1 to decide whether the key's place is
// removed or reused.
std::size_t MonitorState::_erase_holding(const std::string& key) {
  taken_.entry = nullptr;
  return holdings_.erase(key);
}

void MonitorState::_remove_key(const std::string& key) {
  order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
}

HoldingState& MonitorState::take_holding(const std::string& ticker, const std::string& code) {
  if (taken_.entry && taken_.key == ticker) return *taken_.entry;
  HoldingState* entry = find_holding(ticker);
  // A non-map value under the ticker blocks the move: holding() then replaces it with an empty
  // entry, and the entry under the code stays where it is.
  if (!entry && !other_.count(ticker) && ticker != code) {
    if (auto it = holdings_.find(code); it != holdings_.end()) {
      // Moved out before the erase destroys it. The entry reappears under the ticker at the end of
      // the key order, not in the code's old place.
      HoldingState moved = std::move(it->second);
      _erase_holding(code);
      _remove_key(code);
      _append_key(ticker);
      entry = &holdings_.emplace(ticker, std::move(moved)).first->second;
    }
  }
  if (!entry) entry = &holding(ticker);
  taken_.key = ticker;
  taken_.entry = entry;
  return *entry;
}

const HoldingState* MonitorState::peek_holding(const std::string& ticker, const std::string& code) const {
  if (auto* h = find_holding(ticker)) return h;
  return find_holding(code);
}

HoldingState* MonitorState::find_holding(const std::string& key) {
  // Valid because _erase_holding and clear reset the pointer before entries go, and adding entries
  // does not move existing ones.
  if (taken_.entry && taken_.key == key) return taken_.entry;
  auto it = holdings_.find(key);
  return it == holdings_.end() ? nullptr : &it->second;
}

const HoldingState* MonitorState::find_holding(const std::string& key) const {
  if (taken_.entry && taken_.key == key) return taken_.entry;
  auto it = holdings_.find(key);
  return it == holdings_.end() ? nullptr : &it->second;
}

HoldingState& MonitorState::holding(const std::string& key) {
  if (auto it = holdings_.find(key); it != holdings_.end()) return it->second;
  // A value under this key that is not a map cannot be an entry; an empty entry replaces it
  // in the same place.
  if (other_.erase(key) == 0) _append_key(key);
  return holdings_.emplace(key, HoldingState()).first->second;
}

void MonitorState::erase(const std::string& key) {
  // Both erases run, but a key lives in at most one of the two maps, so the sum is 0 or 1.
  if (_erase_holding(key) + other_.erase(key) > 0) _remove_key(key);
}

void MonitorState::touch(BookMap m) {
  auto it = other_.find(m.name);
  if (it == other_.end()) {
    // A holding under this name is dropped and its place in order_ reused; only a wholly new key
    // is appended.
    if (_erase_holding(m.name) == 0) _append_key(m.name);
    other_.emplace(m.name, Json::object());
  } else if (!it->second.is_object()) {
    it->second = Json::object();
  }
}

bool MonitorState::has(BookMap m) const {
  auto it = other_.find(m.name);
  return it != other_.end() && it->second.is_object();
}

const Json* MonitorState::_book(BookMap m) const {
  auto it = other_.find(m.name);
  if (it == other_.end() || !it->second.is_object()) return nullptr;
  return &it->second;
}

// touch makes sure a map exists, so the look-up that follows cannot miss.
Json& MonitorState::_book_mut(BookMap m) {
  touch(m);
  return other_.find(m.name)->second;
}

void MonitorState::_put_other(const std::string& key, Json v) {
  auto it = other_.find(key);
  if (it != other_.end()) {
    it->second = std::move(v);
    return;
  }
  // Same rule as in touch: replacing a holding keeps its position, so order_ never gets the key
  // twice.
  if (_erase_holding(key) == 0) _append_key(key);
  other_.emplace(key, std::move(v));
}

std::uint64_t SharedMonitorState::next_stamp() {
  // One counter serves every document in the process, and the atomic increment gives concurrent
  // callers different values. The first stamp is 1.
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace qv
