// Search over the stock master: the ranking of matches, initial-consonant queries and the tie-break.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "core/market/stock_master.h"
#include "core/storage/config.h"
#include "core/storage/positions.h"

namespace qv {

namespace {

// Hangul initial consonants as typed (compatibility jamo), in the order of the syllable block.
constexpr char32_t INITIALS[19] = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
                                   0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149,
                                   0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
constexpr char32_t SYLLABLE_FIRST = 0xAC00, SYLLABLE_LAST = 0xD7A3, SYLLABLES_PER_INITIAL = 588;
constexpr char32_t CHOSEONG_FIRST = 0x1100;  // the conjoining forms of the same 19 consonants

std::size_t utf8_char_length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  return 4;
}

// The code point at `i` (valid UTF-8, as ICU writes it) and its length in bytes.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  len = std::min(utf8_char_length(s[i]), s.size() - i);
  static constexpr unsigned char LEAD_MASK[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(s[i]) & LEAD_MASK[len];
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// 1 … 19 for a consonant (a syllable's initial or a lone consonant), 0 otherwise.
int initial_number(char32_t c) {
  if (c >= SYLLABLE_FIRST && c <= SYLLABLE_LAST)
    return static_cast<int>((c - SYLLABLE_FIRST) / SYLLABLES_PER_INITIAL) + 1;
  if (c >= CHOSEONG_FIRST && c < CHOSEONG_FIRST + 19) return static_cast<int>(c - CHOSEONG_FIRST) + 1;
  const auto* at = std::find(std::begin(INITIALS), std::end(INITIALS), c);
  return at == std::end(INITIALS) ? 0 : static_cast<int>(at - std::begin(INITIALS)) + 1;
}

constexpr char OTHER = 0x7F;  // in the one-byte form: a character that only its own code point matches

// One byte per character: a consonant's number for a syllable, printable ASCII as itself, OTHER else.
char initials_byte(char32_t c) {
  if (const int k = initial_number(c)) return static_cast<char>(k);
  return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : OTHER;
}

// The first test that holds, best first; 0 for no match.
enum Rank : int {
  no_match = 0,
  exact_code,
  padded_code,  // "5930" for 005930: the user typed that code without its zeros
  code_prefix,
  name_prefix,
  norm_prefix,
  name_contains,
  norm_contains,
  code_contains,
};

// A query holding initial consonants, in the one-byte form of the names' initials. A match there is a
// match when the query holds only consonants and ASCII; its syllables and other characters are then
// compared with the name's own characters.
struct InitialsQuery {
  std::string bytes;             // empty when the query holds no lone consonant
  std::vector<char32_t> verify;  // per character: the code point the name must hold there, 0 for any
  bool needs_verify = false;
  std::uint32_t mask = 0;  // the consonants a matching name holds
};

InitialsQuery initials_query(std::string_view normalised) {
  InitialsQuery iq;
  bool lone = false;
  for (std::size_t i = 0, len = 0; i < normalised.size(); i += len) {
    const char32_t c = decode_at(normalised, i, len);
    const char b = initials_byte(c);
    const bool syllable = c >= SYLLABLE_FIRST && c <= SYLLABLE_LAST;
    lone = lone || (b > 0 && b < 0x20 && !syllable);
    iq.bytes.push_back(b);
    const bool exact = syllable || b == OTHER;
    iq.verify.push_back(exact ? c : 0);
    iq.needs_verify = iq.needs_verify || exact;
    if (b > 0 && b < 0x20) iq.mask |= std::uint32_t{1} << b;
  }
  if (!lone) iq.bytes.clear();
  return iq;
}

struct Query {
  std::string q;       // lower case
  std::string n;       // normalised
  std::string padded;  // q padded to a code when it is one to five digits
  std::uint64_t q_chars = 0, q_bytes = 0;
  std::uint64_t n_chars = 0, n_bytes = 0;
  InitialsQuery initials;
};

Query make_query(const std::string& text) {
  Query query;
  query.q = _sm::_sm_lower(text);
  query.n = _sm::_sm_normalize(text);
  const std::string& q = query.q;
  if (!q.empty() && q.size() < 6 &&
      std::all_of(q.begin(), q.end(), [](char c) { return c >= '0' && c <= '9'; }))
    query.padded = _sm::_pad_code(q);
  query.q_chars = _sm::_char_set(q);
  query.n_chars = _sm::_char_set(query.n);
  query.q_bytes = _sm::_byte_set(q);
  query.n_bytes = _sm::_byte_set(query.n);
  query.initials = initials_query(query.n);
  return query;
}

bool verify_at(std::string_view name, std::size_t char_index, const InitialsQuery& iq) {
  std::size_t i = 0, len = 0;
  for (std::size_t k = 0; k < char_index; ++k) i += utf8_char_length(name[i]);
  for (char32_t want : iq.verify) {
    const char32_t have = decode_at(name, i, len);
    if (want != 0 && want != have) return false;
    i += len;
  }
  return true;
}

Rank initials_rank(const StockMasterMap::Item& it, const InitialsQuery& iq) {
  const std::string_view initials = it.name_initials;
  for (std::size_t p = initials.find(iq.bytes); p != std::string_view::npos;
       p = initials.find(iq.bytes, p + 1))
    if (!iq.needs_verify || verify_at(it.name_norm, p, iq)) return p == 0 ? name_prefix : name_contains;
  return no_match;
}

// Which groups of tests can hold for an item, from its filter alone.
struct Possible {
  bool q = false, n = false, initials = false;
  bool any() const { return q || n || initials; }
};

// What an item's filter must hold for each group of tests, copied out of the query so that the scan
// over all filters keeps it in registers.
struct Need {
  std::uint64_t q_chars, q_bytes, n_chars, n_bytes;
  std::uint32_t initials_mask;
  bool n, initials;
};

Need need_of(const Query& query) {
  return {query.q_chars,
          query.q_bytes,
          query.n_chars,
          query.n_bytes,
          query.initials.mask,
          !query.n.empty(),
          !query.initials.bytes.empty()};
}

Possible possible(const StockMasterMap::Filter& f, const Need need) {
  // The normalised name's characters are a subset of the lower-cased name's, so a query character
  // that the entry lacks rules out a whole group of tests without looking at the text.
  Possible p;
  p.q = ((need.q_chars & ~f.chars) | (need.q_bytes & ~f.bytes)) == 0;
  p.n = need.n && ((need.n_chars & ~f.chars) | (need.n_bytes & ~f.bytes)) == 0;
  p.initials = need.initials && (need.initials_mask & ~f.initials_mask) == 0;
  return p;
}

Rank match_rank(const StockMasterMap::Item& it, const Query& query, Possible possible) {
  const std::string_view q = query.q, n = query.n;
  const bool q_possible = possible.q, n_possible = possible.n;
  Rank rank = no_match;
  if (q_possible || n_possible) {
    const std::string_view c = it.code_lower, l = it.name_lower, m = it.name_norm;
    if (q_possible && c == q)
      rank = exact_code;
    else if (q_possible && c.starts_with(q))
      rank = code_prefix;
    else if (q_possible && l.starts_with(q))
      rank = name_prefix;
    else if (n_possible && m.starts_with(n))
      rank = norm_prefix;
    else if (q_possible && l.find(q) != std::string_view::npos)
      rank = name_contains;
    else if (n_possible && m.find(n) != std::string_view::npos)
      rank = norm_contains;
    else if (q_possible && c.find(q) != std::string_view::npos)
      rank = code_contains;
  }
  if (possible.initials && (rank == no_match || rank > name_prefix)) {
    const Rank by_initials = initials_rank(it, query.initials);
    if (by_initials != no_match && (rank == no_match || by_initials < rank)) rank = by_initials;
  }
  return rank;
}

const std::vector<std::pair<std::string, std::string>>& normalised_aliases() {
  // Normalised once: the table never changes.
  static const std::vector<std::pair<std::string, std::string>> aliases = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [alias, code] : _sm::_alias()) out.emplace_back(_sm::_sm_normalize(alias), code);
    return out;
  }();
  return aliases;
}

}  // namespace

std::uint64_t _sm::_byte_set(std::string_view text) {
  std::uint64_t bits = 0;
  for (unsigned char b : text) bits |= std::uint64_t{1} << (b & 63);
  return bits;
}

std::uint64_t _sm::_char_set(std::string_view text) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    const char32_t c = decode_at(text, i, len);
    unsigned bit;
    if (c >= '0' && c <= '9')
      bit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'z')
      bit = 10 + static_cast<unsigned>(c - 'a');
    else if (c >= 'A' && c <= 'Z')
      bit = 10 + static_cast<unsigned>(c - 'A');
    else if (c < 0x80)
      bit = 36 + static_cast<unsigned>(c % 8);
    else  // Hangul and the rest, spread by a multiplicative hash
      bit = 44 + static_cast<unsigned>((static_cast<std::uint32_t>(c) * 2654435761u) >> 16) % 20;
    bits |= std::uint64_t{1} << bit;
  }
  return bits;
}

std::string _sm::_initials_of(std::string_view text) {
  std::string out;
  for (std::size_t i = 0, len = 0; i < text.size(); i += len)
    out.push_back(initials_byte(decode_at(text, i, len)));
  return out;
}

std::uint32_t _sm::_initials_mask(std::string_view initials) {
  std::uint32_t mask = 0;
  for (char b : initials)
    if (b > 0 && b < 0x20) mask |= std::uint32_t{1} << b;
  return mask;
}

HeldCodes held_codes(const std::vector<Position>& holdings) {
  HeldCodes out;
  for (const Position& p : holdings)
    if (p.market != "US" && !p.code.empty()) out.insert(_sm::_pad_code(p.code));
  return out;
}

HeldCodes held_codes() {
  try {
    const Config cfg = load_config();
    return held_codes(load_positions(0.1, 0.08, &cfg));
  } catch (...) {
    return {};  // the search then ranks without them
  }
}

std::vector<StockHit> search(std::string_view query_text, std::string_view market, int limit,
                             const HeldCodes& held) {
  std::vector<StockHit> out;
  const std::string trimmed = _sm::_sm_trim(query_text);
  if (trimmed.empty() || limit <= 0) return out;
  const Query query = make_query(trimmed);

  auto master = get_master();
  const auto& items = master->items();
  auto passes = [&](const MasterEntry& e) { return market.empty() || e.market == market; };

  std::vector<std::string> alias_codes;
  for (const auto& [alias, code] : normalised_aliases()) {
    if (alias != query.n) continue;
    const MasterEntry* e = master->find(code);
    if (e && passes(*e) && std::find(alias_codes.begin(), alias_codes.end(), code) == alias_codes.end())
      alias_codes.push_back(code);
  }
  for (const auto& code : alias_codes) {
    const MasterEntry* e = master->find(code);
    out.push_back({code, e->name, e->market});
  }
  if (static_cast<int>(out.size()) >= limit) {
    out.resize(static_cast<std::size_t>(limit));
    return out;
  }

  std::vector<unsigned char> is_held;
  if (!held.empty()) {
    is_held.assign(items.size(), 0);
    for (const auto& code : held)
      if (auto at = master->position(code)) is_held[*at] = 1;
  }

  // At most one entry has the typed digits as its code once padded: look it up instead of comparing.
  std::optional<std::size_t> padded_at;
  if (!query.padded.empty()) padded_at = master->position(query.padded);

  // Rank, then held before not held, then the code's place in the built-in list, in one number.
  struct Match {
    std::uint64_t key;
    std::size_t index;
  };
  std::vector<Match> matches;
  const StockMasterMap::Filter* filters = master->filters().data();
  const std::size_t count = items.size();
  const Need need = need_of(query);
  for (std::size_t i = 0; i < count; ++i) {
    const Possible can = possible(filters[i], need);
    if (!can.any() && padded_at != i) continue;
    const auto& it = items[i];
    if (!passes(it.entry)) continue;
    if (!alias_codes.empty() &&
        std::find(alias_codes.begin(), alias_codes.end(), it.code) != alias_codes.end())
      continue;
    Rank rank = match_rank(it, query, can);
    if (padded_at == i) rank = padded_code;  // it contains the digits, so it matched already
    if (rank == no_match) continue;
    const std::uint64_t not_held = is_held.empty() || !is_held[i];
    matches.push_back(
        {(std::uint64_t{static_cast<unsigned>(rank)} << 40) | (not_held << 32) | it.builtin_rank, i});
  }
  // UTF-8 byte order is code-point order; the index keeps equal names in master order.
  auto better = [&](const Match& a, const Match& b) {
    if (a.key != b.key) return a.key < b.key;
    int cmp = items[a.index].entry.name.compare(items[b.index].entry.name);
    if (cmp != 0) return cmp < 0;
    return a.index < b.index;
  };
  std::size_t room = static_cast<std::size_t>(limit) - out.size();
  std::size_t take = std::min(room, matches.size());
  std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(take), matches.end(),
                    better);
  for (std::size_t i = 0; i < take; ++i) {
    const auto& it = items[matches[i].index];
    out.push_back({it.code, it.entry.name, it.entry.market});
  }
  return out;
}

}  // namespace qv
