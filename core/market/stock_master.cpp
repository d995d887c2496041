#include "core/market/stock_master.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/csv.h"
#include "core/base/endpoints.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/market/fundamentals.h"
#include "core/net/http.h"
#include "core/storage/paths.h"
#include "core/storage/writers.h"

namespace qv::_data {
extern const unsigned char builtin_stocks_csv[];
extern const std::size_t builtin_stocks_csv_size;
extern const unsigned char stock_aliases_csv[];
extern const std::size_t stock_aliases_csv_size;
}  // namespace qv::_data

namespace qv {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Text helpers

namespace _sm {

namespace {

bool is_space(UChar32 c) { return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F); }

bool is_normalize_removed(UChar32 c) {
  switch (c) {
    case '-':
    case '.':
    case '&':
    case '+':
    case ',':
    case '(':
    case ')':
    case '[':
    case ']':
      return true;
    default:
      return is_space(c);
  }
}

icu::UnicodeString lower_unicode(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  return u;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Unicode-aware trim, as the search box may hand over ideographic spaces.
icu::UnicodeString trim_unicode(const icu::UnicodeString& u) {
  int32_t begin = 0, end = u.length();
  while (begin < end && is_space(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
  while (end > begin) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!is_space(u.char32At(prev))) break;
    end = prev;
  }
  return icu::UnicodeString(u, begin, end - begin);
}

}  // namespace

namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The lower-cased text without the separators; a second case mapping would give the same text.
std::string normalize_lowered(std::string_view lower) {
  std::string out;
  out.reserve(lower.size());
  const auto size = static_cast<int32_t>(lower.size());
  for (int32_t i = 0; i < size;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(lower.data(), i, size, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";  // as a conversion through ICU would replace it
    else if (!is_normalize_removed(c))
      out.append(lower.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

}  // namespace

// Master entries are mostly codes and Latin fund names: plain ASCII needs no case mapping tables.
std::string _sm_lower(std::string_view text) {
  if (!is_ascii(text)) return to_utf8(lower_unicode(text));
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string _sm_trim(std::string_view text) {
  return to_utf8(trim_unicode(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))));
}

std::string _sm_normalize(std::string_view text) { return normalize_lowered(_sm_lower(text)); }

std::string _sm_normalize_lowered(std::string_view lower) { return normalize_lowered(lower); }

std::string _pad_code(std::string_view code) {
  std::string c = trim(code);
  if (c.size() < 6) c.insert(0, 6 - c.size(), '0');
  return c;
}

bool _is_padded_us_symbol(std::string_view code) {
  const std::size_t first = code.find_first_not_of('0');
  if (first == std::string_view::npos) return false;
  return std::none_of(code.begin() + static_cast<std::ptrdiff_t>(first), code.end(),
                      [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

std::vector<CsvRow> embedded_rows(const unsigned char* data, std::size_t size) {
  return parse_csv(std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace

const std::vector<BuiltinRow>& _builtin() {
  static const std::vector<BuiltinRow> rows = [] {
    std::vector<BuiltinRow> out;
    for (auto& r : embedded_rows(_data::builtin_stocks_csv, _data::builtin_stocks_csv_size)) {
      if (r.size() < 3) continue;
      out.push_back({r[0], r[1], r[2]});
    }
    return out;
  }();
  return rows;
}

const std::vector<std::pair<std::string, std::string>>& _alias() {
  static const std::vector<std::pair<std::string, std::string>> rows = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& r : embedded_rows(_data::stock_aliases_csv, _data::stock_aliases_csv_size)) {
      if (r.size() < 2) continue;
      out.emplace_back(r[0], r[1]);
    }
    return out;
  }();
  return rows;
}

std::vector<std::pair<std::string, std::string>> _krx_urls() {
  const std::string base = endpoints().krx_base + "/corpgeneral/corpList.do?method=download&searchType=13";
  return {{"KS", base + "&marketType=stockMkt"}, {"KQ", base + "&marketType=kosdaqMkt"}};
}

// ---------------------------------------------------------------------------------------------
// Listing extraction

namespace {

struct Cell {
  std::size_t open = 0;       // position of "<td"
  std::size_t close_end = 0;  // just past "</td>"
  std::string_view text;      // raw content when plain; tags stripped otherwise
  std::string stripped;       // storage for non-plain content
  bool plain = false;         // content holds no '<'
  bool header = false;        // a <th> cell
  int row = 0;
};

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view s, std::size_t pos, std::string_view prefix) {
  if (pos + prefix.size() > s.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower_ascii(s[pos + i]) != prefix[i]) return false;
  return true;
}

bool is_tag_end(std::string_view s, std::size_t pos) {
  return pos >= s.size() || s[pos] == '>' || s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' ||
         s[pos] == '\n' || s[pos] == '/';
}

// The first tag from `from` on that closes the cell or starts the next cell or row, or the end of
// the text. One forward pass, so a page of unclosed cells stays linear.
std::size_t cell_end(std::string_view s, std::size_t from, std::string_view closing) {
  for (std::size_t p = s.find('<', from); p != std::string_view::npos; p = s.find('<', p + 1)) {
    if (starts_with_ci(s, p, closing) || starts_with_ci(s, p, "</tr")) return p;
    for (std::string_view open : {"<td", "<th", "<tr"})
      if (starts_with_ci(s, p, open) && is_tag_end(s, p + 3)) return p;
  }
  return s.size();
}

std::string strip_tags(std::string_view s) {
  std::string out;
  bool in_tag = false;
  for (char c : s) {
    if (c == '<')
      in_tag = true;
    else if (c == '>')
      in_tag = false;
    else if (!in_tag)
      out.push_back(c);
  }
  return out;
}

std::vector<Cell> scan_cells(std::string_view html) {
  std::vector<Cell> cells;
  int row = 0;
  std::size_t p = 0;
  while ((p = html.find('<', p)) != std::string_view::npos) {
    if (starts_with_ci(html, p, "<tr") && is_tag_end(html, p + 3)) {
      ++row;
      p += 3;
      continue;
    }
    bool td = starts_with_ci(html, p, "<td") && is_tag_end(html, p + 3);
    bool th = !td && starts_with_ci(html, p, "<th") && is_tag_end(html, p + 3);
    if (!td && !th) {
      ++p;
      continue;
    }
    std::size_t gt = html.find('>', p);
    if (gt == std::string_view::npos) break;
    std::size_t content = gt + 1;
    std::size_t lt = html.find('<', content);
    if (lt == std::string_view::npos) break;
    Cell cell;
    cell.open = p;
    cell.header = th;
    cell.row = row;
    const std::string_view closing = td ? "</td>" : "</th>";
    if (starts_with_ci(html, lt, closing)) {
      cell.plain = true;
      cell.text = html.substr(content, lt - content);
      cell.close_end = lt + closing.size();
    } else {
      // Nested markup: keep the visible text for column look-ups; the next cell or row ends it.
      std::size_t end = cell_end(html, lt, closing);
      cell.stripped = strip_tags(html.substr(content, end - content));
      cell.close_end = starts_with_ci(html, end, closing) ? end + closing.size() : end;
    }
    p = cell.close_end > p ? cell.close_end : p + 1;
    cells.push_back(std::move(cell));
  }
  for (auto& c : cells)
    if (!c.plain) c.text = c.stripped;
  return cells;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_code_text(std::string_view s, bool letters) {
  if (s.size() != 6) return false;
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return (c >= '0' && c <= '9') || (letters && c >= 'A' && c <= 'Z'); });
}

bool only_space(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  });
}

// Returns false when the name is not usable; otherwise the cleaned name.
bool clean_name(std::string_view raw, std::string& name) {
  name = _html_unescape(trim(raw));
  name = trim(name);
  return !name.empty() && !all_digits(name);
}

// Tables with a header row naming the company and code columns are read by column: the
// exchange puts the market column between the two, so neighbouring cells would pair the
// market's name with the code.
bool extract_by_header(const std::vector<Cell>& cells, const std::string& market,
                       std::map<std::string, MasterEntry>& out) {
  std::size_t i = 0;
  int header_row = -1, name_col = -1, code_col = -1;
  while (i < cells.size()) {
    int row = cells[i].row;
    int col = 0, n = -1, c = -1;
    std::size_t j = i;
    for (; j < cells.size() && cells[j].row == row; ++j, ++col) {
      std::string label = trim(cells[j].text);
      if (label == "회사명") n = col;
      if (label == "종목코드") c = col;
    }
    if (n >= 0 && c >= 0) {
      header_row = row;
      name_col = n;
      code_col = c;
      i = j;
      break;
    }
    i = j;
  }
  if (header_row < 0) return false;
  while (i < cells.size()) {
    int row = cells[i].row;
    std::string_view name_text, code_text;
    bool have_name = false, have_code = false;
    int col = 0;
    for (; i < cells.size() && cells[i].row == row; ++i, ++col) {
      if (col == name_col) name_text = cells[i].text, have_name = true;
      if (col == code_col) code_text = cells[i].text, have_code = true;
    }
    if (!have_name || !have_code) continue;
    std::string code = trim(code_text);
    std::string name;
    if (!is_code_text(code, true) || utf8_length(name_text) > 60 || !clean_name(name_text, name)) continue;
    out[code] = MasterEntry{name, market};
  }
  return true;
}

void extract_adjacent(const std::vector<Cell>& cells, std::string_view html, const std::string& market,
                      std::map<std::string, MasterEntry>& out) {
  for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
    const Cell& a = cells[i];
    const Cell& b = cells[i + 1];
    if (a.header || b.header || !a.plain || !b.plain) continue;
    std::size_t len = utf8_length(a.text);
    if (len < 1 || len > 60) continue;
    if (!only_space(html.substr(a.close_end, b.open - a.close_end))) continue;
    if (!is_code_text(b.text, false)) continue;
    std::string name;
    if (clean_name(a.text, name)) out[std::string(b.text)] = MasterEntry{name, market};
    ++i;  // the code cell is used up
  }
}

}  // namespace

void _extract_listing(std::string_view html, const std::string& market,
                      std::map<std::string, MasterEntry>& out) {
  std::vector<Cell> cells = scan_cells(html);
  if (!extract_by_header(cells, market, out)) extract_adjacent(cells, html, market, out);
}

}  // namespace _sm

// ---------------------------------------------------------------------------------------------
// The map

namespace {

std::uint32_t builtin_rank(const std::string& code) {
  static const std::unordered_map<std::string, std::uint32_t> ranks = [] {
    std::unordered_map<std::string, std::uint32_t> out;
    for (const auto& r : _sm::_builtin()) out.emplace(r.code, static_cast<std::uint32_t>(out.size()));
    return out;
  }();
  auto it = ranks.find(code);
  return it == ranks.end() ? static_cast<std::uint32_t>(ranks.size()) : it->second;
}

StockMasterMap::Item make_item(const std::string& code, MasterEntry entry) {
  StockMasterMap::Item item;
  item.code = code;
  item.code_lower = _sm::_sm_lower(code);
  item.name_lower = _sm::_sm_lower(entry.name);
  item.name_norm = _sm::_sm_normalize_lowered(item.name_lower);
  item.name_initials = _sm::_initials_of(item.name_norm);
  item.chars = _sm::_char_set(item.code_lower) | _sm::_char_set(item.name_lower);
  item.bytes = _sm::_byte_set(item.code_lower) | _sm::_byte_set(item.name_lower);
  item.initials_mask = _sm::_initials_mask(item.name_initials);
  item.builtin_rank = builtin_rank(code);
  item.entry = std::move(entry);
  return item;
}

}  // namespace

const MasterEntry* StockMasterMap::find(std::string_view code) const {
  auto it = index_.find(std::string(code));
  return it == index_.end() ? nullptr : &items_[it->second].entry;
}

std::optional<std::size_t> StockMasterMap::position(std::string_view code) const {
  auto it = index_.find(std::string(code));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

void StockMasterMap::put(std::size_t at, Item item) {
  const Filter filter{item.chars, item.bytes, item.initials_mask};
  if (at == items_.size()) {
    index_.emplace(item.code, at);
    items_.push_back(std::move(item));
    filters_.push_back(filter);
  } else {
    items_[at] = std::move(item);
    filters_[at] = filter;
  }
}

void StockMasterMap::set(const std::string& code, MasterEntry entry) {
  auto it = index_.find(code);
  if (it != index_.end()) {
    if (items_[it->second].entry == entry) return;
    put(it->second, make_item(code, std::move(entry)));
    return;
  }
  put(items_.size(), make_item(code, std::move(entry)));
}

void StockMasterMap::add_if_absent(const Item& item) {
  if (index_.count(item.code)) return;
  put(items_.size(), item);
}

// ---------------------------------------------------------------------------------------------
// Cache and file

namespace {

struct Cache {
  std::mutex mu;
  std::condition_variable changed;  // wakes the timer and those waiting for a rebuild
  std::shared_ptr<const StockMasterMap> map;
  SysTime built{};
  // Bumped by every change of the cached list, so a background rebuild that read the file before the
  // change does not replace it.
  std::uint64_t gen = 0;
  std::string portfolio;  // whose file the list was read from
  bool rebuilding = false;
  bool poked = false;  // read the clock again now
  bool timer_started = false;
};

// Never destroyed: a refresh thread may still be running while the process exits.
Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

// Serialises the read-modify-write of the file between registering and refreshing.
std::mutex& file_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

const StockMasterMap& builtin_map() {
  // Never destroyed, like the cache: a background rebuild may still read it while the process exits.
  static const StockMasterMap* m = [] {
    auto* out = new StockMasterMap;
    for (const auto& r : _sm::_builtin()) out->set(r.code, MasterEntry{r.name, r.market});
    return out;
  }();
  return *m;
}

// Rows with at least two fields; nullopt when the file is missing or unreadable.
std::optional<std::vector<CsvRow>> read_rows(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  std::vector<CsvRow> rows;
  for (auto& r : parse_csv(decode_utf8(*bytes, BadBytes::replace)))
    if (r.size() >= 2) rows.push_back(std::move(r));
  return rows;
}

// Earlier versions registered US holdings too ("AAPL" as 00AAPL): such rows are no Korean stocks.
bool is_us_row(const CsvRow& r) {
  return (r.size() >= 3 && trim(r[2]) == "US") || _sm::_is_padded_us_symbol(_sm::_pad_code(r[0]));
}

StockMasterMap read_file_map(const fs::path& path) {
  StockMasterMap m;
  auto rows = read_rows(path);
  if (!rows) return m;
  for (const auto& r : *rows) {
    std::string name = trim(r[1]);
    if (name.empty() || is_us_row(r)) continue;
    m.set(_sm::_pad_code(r[0]), MasterEntry{name, r.size() >= 3 ? trim(r[2]) : std::string("KS")});
  }
  return m;
}

bool passes_validity(const StockMasterMap& m) {
  const MasterEntry* hynix = m.find("000660");
  if (hynix && hynix->name.find("SK하이닉스") == std::string::npos) return false;
  const MasterEntry* samsung = m.find("005930");
  if (samsung && samsung->name.find("삼성전자") == std::string::npos) return false;
  return true;
}

std::shared_ptr<const StockMasterMap> build_master() {
  const fs::path path = fs_path(stock_master_path());
  auto m = std::make_shared<StockMasterMap>(read_file_map(path));
  if (!m->empty() && !passes_validity(*m)) {
    // Someone else's or a damaged list: keep it aside for inspection, serve the built-in one.
    std::error_code ec;
    fs::path bad = path;
    bad += ".bad";
    fs::rename(path, bad, ec);
    *m = StockMasterMap();
  }
  for (const auto& item : builtin_map().items()) m->add_if_absent(item);
  return m;
}

std::optional<SysTime> file_mtime(const fs::path& path) {
  std::error_code ec;
  auto ft = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // Portable conversion: file_clock and system_clock share their rate, not their epoch.
  auto sys =
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(ft - fs::file_time_type::clock::now());
  return sys;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::string stock_master_path() {
  try {
    return data_path("stock_master.csv");
  } catch (const std::exception&) {
    return path_text(fs_path(platform::executable_dir()) / "stock_master.csv");
  }
}

namespace {

std::string current_portfolio_key() {
  try {
    return current_portfolio();
  } catch (const std::exception&) {
    return {};  // the file then lives in the program's directory
  }
}

// The clock seam gives the list's age; the wait itself is real time, and never longer than this, so
// that a clock that jumps (a machine waking from sleep, a fake clock) is read again soon.
constexpr std::chrono::milliseconds TIMER_POLL = std::chrono::minutes(1);

// Reads the file again on a thread of its own when the list turns an hour old, and swaps the new list
// in: a key press only ever reads the list it finds. One thread, started with the first list and kept.
void timer_loop(Cache& c) {
  std::unique_lock lock(c.mu);
  std::shared_ptr<const StockMasterMap> retired;  // the list before the last swap
  for (;;) {
    c.poked = false;
    const SysTime t = now();
    if (!c.map || t - c.built < _sm::_cache_ttl) {
      if (c.rebuilding) {  // claimed by _check_expiry_now, but the list went or was renewed meanwhile
        c.rebuilding = false;
        c.changed.notify_all();
      }
      auto wait = TIMER_POLL;
      if (c.map)
        wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(c.built + _sm::_cache_ttl - t),
                          std::chrono::milliseconds(1), TIMER_POLL);
      c.changed.wait_for(lock, wait, [&] { return c.poked; });
      // A key press may have taken the old list just before the swap. Freeing it here, a turn later
      // and outside the lock, spares both the lock and that key press the cost.
      if (retired) {
        lock.unlock();
        retired.reset();
        lock.lock();
      }
      continue;
    }
    c.rebuilding = true;
    const std::uint64_t gen = c.gen;
    const std::string portfolio = c.portfolio;
    lock.unlock();
    std::shared_ptr<const StockMasterMap> fresh;
    try {
      if (current_portfolio_key() == portfolio) fresh = build_master();
    } catch (...) {
    }
    lock.lock();
    if (fresh && c.gen == gen) {
      retired = std::move(c.map);
      c.map = std::move(fresh);
      c.built = now();
      ++c.gen;
    } else if (!fresh && c.gen == gen) {
      c.built = now();  // keep the old list another hour rather than retry at once
    }
    // A list changed meanwhile is still an hour old: the next turn reads the file again.
    c.rebuilding = false;
    c.changed.notify_all();
  }
}

}  // namespace

std::shared_ptr<const StockMasterMap> get_master() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  // Each portfolio has its own file: a switch reads the new one at once, like a dropped cache.
  std::string portfolio = current_portfolio_key();
  if (!c.map || c.portfolio != portfolio) {
    c.map = build_master();
    c.portfolio = std::move(portfolio);
    c.built = now();
    ++c.gen;
    if (!c.timer_started) {
      c.timer_started = true;
      std::thread([&c] { timer_loop(c); }).detach();
    }
  }
  return c.map;
}

void invalidate_cache() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  c.map.reset();
  ++c.gen;
}

bool _sm::_wait_rebuild(std::chrono::milliseconds timeout) {
  Cache& c = cache();
  std::unique_lock lock(c.mu);
  return c.changed.wait_for(lock, timeout, [&] { return !c.rebuilding; });
}

bool _sm::_check_expiry_now() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  if (!c.timer_started || !c.map || now() - c.built < _sm::_cache_ttl) return false;
  c.rebuilding = true;
  c.poked = true;
  c.changed.notify_all();
  return true;
}

std::optional<MasterEntry> lookup(std::string_view code) {
  auto m = get_master();
  const MasterEntry* e = m->find(_sm::_pad_code(code));
  if (!e) return std::nullopt;
  return *e;
}

bool needs_auto_update(int max_age_days) {
  auto mtime = file_mtime(fs_path(stock_master_path()));
  if (!mtime) return true;
  return now() - *mtime > std::chrono::seconds(static_cast<long long>(max_age_days) * 86400);
}

bool register_to_master(std::string_view code_in, std::string_view name_in, std::string_view market_in) {
  std::string code = trim(code_in);
  std::string name = trim(name_in);
  if (code.empty() || name.empty()) return false;
  code = _sm::_pad_code(code);
  std::string market = trim(market_in);
  if (market.empty()) market = "KQ";
  if (market == "US" || _sm::_is_padded_us_symbol(code)) return false;
  try {
    auto master = get_master();
    if (const MasterEntry* e = master->find(code); e && e->name == name) return true;

    {
      std::lock_guard file_lock(file_mutex());
      const fs::path path = fs_path(stock_master_path());
      std::vector<CsvRow> rows = read_rows(path).value_or(std::vector<CsvRow>{});
      std::erase_if(rows, [&](const CsvRow& r) { return _sm::_pad_code(r[0]) == code || is_us_row(r); });
      rows.push_back({code, name, market});
      std::stable_sort(rows.begin(), rows.end(),
                       [](const CsvRow& a, const CsvRow& b) { return a[0] < b[0]; });
      write_csv_file(path, rows);
    }

    Cache& c = cache();
    std::lock_guard lock(c.mu);
    if (c.map) {
      auto updated = std::make_shared<StockMasterMap>(*c.map);
      updated->set(code, MasterEntry{name, market});
      c.map = std::move(updated);
      ++c.gen;
    }
    return true;
  } catch (...) {
    return false;
  }
}

MasterStats get_stats() {
  MasterStats s;
  auto m = get_master();
  s.total = m->size();
  for (const auto& it : m->items()) {
    if (it.entry.market == "KS")
      ++s.ks;
    else if (it.entry.market == "KQ")
      ++s.kq;
  }
  s.csv_path = stock_master_path();
  const fs::path path = fs_path(s.csv_path);
  s.csv_exists = file_exists(path);
  if (s.csv_exists) {
    if (auto mt = file_mtime(path))
      s.csv_mtime = std::chrono::duration_cast<std::chrono::seconds>(mt->time_since_epoch()).count();
  }
  return s;
}

KrxRefreshResult refresh_from_krx() {
  KrxRefreshResult result;
  try {
    std::map<std::string, MasterEntry> found;
    for (const auto& [market, url] : _sm::_krx_urls()) {
      HttpResponse resp = http_get(url, {{"User-Agent", "Mozilla/5.0"}}, std::chrono::seconds(15));
      if (!resp.ok()) continue;  // the other market may still answer
      _sm::_extract_listing(decode_text(resp.body, "cp949", BadBytes::replace), market, found);
    }
    if (found.size() <= 100) {
      result.error = _sm::_not_enough_stocks;
      return result;
    }
    std::vector<CsvRow> rows;
    rows.reserve(found.size());
    for (const auto& [code, e] : found) rows.push_back({code, e.name, e.market});
    {
      PortfolioWriter writing;  // waits out a restore, then writes into the restored portfolio
      std::lock_guard file_lock(file_mutex());
      write_csv_file(fs_path(stock_master_path()), rows);
    }
    invalidate_cache();
    result.ok = true;
    result.count = static_cast<int>(rows.size());
  } catch (const std::exception& e) {
    result.error = e.what();
  } catch (...) {
    result.error = "unknown error";
  }
  return result;
}

void update_from_krx(std::function<void(int count)> on_done,
                     std::function<void(const std::string& message)> on_fail) {
  std::thread([on_done = std::move(on_done), on_fail = std::move(on_fail)] {
    KrxRefreshResult r = refresh_from_krx();
    try {
      if (r.ok) {
        if (on_done) on_done(r.count);
      } else if (on_fail) {
        on_fail(r.error);
      }
    } catch (...) {
      // A throwing callback must not end the process from a detached thread.
    }
  }).detach();
}

}  // namespace qv
