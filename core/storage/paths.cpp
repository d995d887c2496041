/*
 * Decides where the program's data lives and hands out paths inside it: a base folder holding the
 * index portfolios.json and one folder per portfolio. The first request for a path runs init_paths
 * through ensure_init, which settles the base, the index and the current portfolio; later calls
 * copy the stored strings under a shared lock. The choice of portfolio is also kept in
 * QV_PORTFOLIO, which outranks the index's active entry at each reload. Names are checked before
 * they become folders, and a folder that cannot be made surfaces as DataDirError. Read-only mode
 * has to be set before the first request to keep start-up from creating anything.
 */
#include "core/storage/paths.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <system_error>

#include "core/base/atomic_file.h"
#include "core/base/i18n.h"
#include "core/base/json.h"
#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "core/base/text.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultName = "default";

// init_paths holds init_mu while it takes index_mu and then mu, one after the other. Code holding
// any of the three must therefore not trigger initialisation, which is why the index functions
// fetch both paths before they lock index_mu.
struct PathsState {
  std::mutex init_mu;  // start-up and reload, one at a time
  std::atomic<bool> ready{false};
  mutable std::shared_mutex mu;  // guards the strings below
  std::string base, index_path, root;
  std::string current = kDefaultName;
  std::mutex index_mu;  // index read-modify-write
  std::atomic<bool> read_only{false};
};

// Never destroyed: a detached save (the fundamentals cache, a master refresh) may still ask for a path while
// the process exits.
PathsState& state() {
  static PathsState* s = new PathsState;
  return *s;
}

// With std::filesystem an absolute `name` would replace `dir` altogether, so portfolio names are
// checked before they are joined.
std::string join(const std::string& dir, std::string_view name) {
  return path_text(fs_path(dir) / fs_path(name));
}

// Every folder the paths make goes through here, so that no filesystem_error escapes to a caller.
void make_dirs(const std::string& dir) {
  std::error_code ec;
  if (state().read_only.load()) {
    // Nothing is made, but a file where the folder should be is the same fault.
    if (fs::exists(fs_path(dir), ec) && !fs::is_directory(fs_path(dir), ec))
      throw DataDirError(dir, std::make_error_code(std::errc::not_a_directory).message(), true);
    return;
  }
  // A folder that already exists is no error here, so callers need not test for it first.
  fs::create_directories(fs_path(dir), ec);
  if (ec) throw DataDirError(dir, ec.message(), true);
}

void write_index_file(const std::string& index_path, const PortfolioIndex& index);

// The check without a lock keeps the usual case cheap. Threads that arrive together before
// start-up all enter init_paths, which tests `ready` again under init_mu, so the work is done
// once.
void ensure_init() {
  if (!state().ready.load(std::memory_order_acquire)) init_paths();
}

// Returns a copy, because a reload on another thread may assign the stored string as soon as the
// lock is released.
std::string root_dir_locked_read() {
  ensure_init();
  std::shared_lock lk(state().mu);
  return state().root;
}

std::string index_path_read() {
  ensure_init();
  std::shared_lock lk(state().mu);
  return state().index_path;
}

Json index_to_json(const PortfolioIndex& index) {
  Json items = Json::array();
  for (const auto& n : index.items) items.push_back(n);
  return Json{{"active", index.active}, {"items", items}};
}

// Callers hold index_mu.
PortfolioIndex load_index_at(const std::string& index_path, const std::string& root) {
  make_dirs(root);
  // A file that does not parse or has another shape falls through to the default index, which is
  // then written in its place unless the paths are read-only.
  if (auto doc = read_json_file(fs_path(index_path));
      doc && doc->is_object() && doc->contains("active") && doc->contains("items") &&
      (*doc)["active"].is_string() && (*doc)["items"].is_array()) {
    PortfolioIndex idx;
    idx.active = (*doc)["active"].get<std::string>();
    // Clears whatever a new PortfolioIndex starts with, so that the list holds the file's entries
    // alone.
    idx.items.clear();
    for (const auto& it : (*doc)["items"])
      if (it.is_string()) idx.items.push_back(it.get<std::string>());
    // Keeps the rule that the active portfolio is listed: active "b" with items ["a"] becomes
    // ["b", "a"].
    if (std::find(idx.items.begin(), idx.items.end(), idx.active) == idx.items.end())
      idx.items.insert(idx.items.begin(), idx.active);
    return idx;
  }
  PortfolioIndex def;
  if (!state().read_only.load()) write_index_file(index_path, def);
  return def;
}

void write_index_file(const std::string& index_path, const PortfolioIndex& index) {
  // Through a temporary file: a torn index would lose the list of portfolios.
  try {
    write_json_atomic(fs_path(index_path), index_to_json(index));
  } catch (const fs::filesystem_error& e) {
    // Has to precede the std::exception handler, its base class. The code's message gives the bare
    // system reason, without the paths that what() may add, since DataDirError names the path
    // itself.
    throw DataDirError(index_path, e.code().message(), false);
  } catch (const std::exception& e) {
    throw DataDirError(index_path, e.what(), false);
  }
}

void save_index_at(const std::string& index_path, const std::string& root, const PortfolioIndex& index) {
  make_dirs(root);
  write_index_file(index_path, index);
}

// Makes and removes an entry in `dir`: a read-only file system or a folder without write permission
// shows up here, at start, rather than at the first save.
void probe_writable(const std::string& dir) {
  // The random suffix keeps two processes starting together from using the same probe entry.
  std::random_device rd;
  const fs::path probe = fs_path(dir) / (".write-check-" + std::to_string(rd()));
  std::error_code ec;
  fs::create_directory(probe, ec);
  if (ec) throw DataDirError(dir, ec.message(), false);
  fs::remove(probe, ec);
}

// A shell word: as it is when it holds nothing a shell would take apart, else quoted.
std::string shell_word(const std::string& s) {
  const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("_./:@%+=,-").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (plain) return s;
  if (platform::is_windows()) return "\"" + s + "\"";
  // Within single quotes a POSIX shell takes everything literally except the quote itself, so each
  // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
  // empty string comes out as '' and so remains an argument.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool is_reserved_device(std::string_view name) {
  // Only the part before the first dot counts, without its trailing blanks and in any case:
  // "con.txt" and "nul .x" are both reserved. COM0 and COM10 are not, as the last test wants
  // exactly four characters ending in 1 to 9.
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* f : fixed)
    if (base == f) return true;
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

void require_valid(const std::string& name) {
  if (auto rule = check_portfolio_name(name)) throw InvalidPortfolioName(name, *rule);
}

}  // namespace

// The message is translated when the exception is built, so it keeps the language in force at the
// throw. `create` chooses between the wording for a folder that cannot be made and that for one
// that cannot be written.
DataDirError::DataDirError(const std::string& path, const std::string& reason, bool create)
    : std::runtime_error(t(create ? "data_dir_cannot_create" : "data_dir_cannot_write",
                           {{"path", path}, {"reason", reason}})),
      path_(path),
      reason_(reason) {}

// The base class is initialised before the members, so the text is built while `name` still holds
// its value; the move comes after.
InvalidPortfolioName::InvalidPortfolioName(std::string name, PortfolioNameRule rule)
    : std::invalid_argument(portfolio_name_error_text(name, rule)), name_(std::move(name)), rule_(rule) {}

std::string normalize_portfolio_name(std::string_view name) {
  std::string n = trim(name);
  return n.empty() ? kDefaultName : n;
}

// The order decides which rule is reported. "." and ".." are tested ahead of the trailing dot,
// which would match them too. An empty name is reported as kTrailingDotOrSpace, and testing for it
// first keeps back() from being called on an empty view.
std::optional<PortfolioNameRule> check_portfolio_name(std::string_view name) {
  if (name.find_first_of("/\\") != std::string_view::npos) return PortfolioNameRule::kSeparator;
  if (name == "." || name == "..") return PortfolioNameRule::kDotName;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F ||
        std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return PortfolioNameRule::kForbiddenChar;
  if (name.empty() || name.back() == '.' || name.back() == ' ') return PortfolioNameRule::kTrailingDotOrSpace;
  if (is_reserved_device(name)) return PortfolioNameRule::kReservedDevice;
  // Counts bytes, not characters: a Hangul syllable takes three in UTF-8, so 85 of them just fit.
  if (name.size() > 255) return PortfolioNameRule::kTooLong;
  return std::nullopt;
}

std::string portfolio_name_error_text(std::string_view name, PortfolioNameRule rule) {
  // Any language other than "en" gets the Korean text.
  const bool en = get_language() == "en";
  const std::string q = "'" + std::string(name) + "'";
  switch (rule) {
    case PortfolioNameRule::kSeparator:
      return en ? "Portfolio name " + q + " must not contain / or \\."
                : "포트폴리오 이름 " + q + "에는 / 또는 \\ 를 쓸 수 없습니다.";
    case PortfolioNameRule::kDotName:
      return en ? "Portfolio name " + q + " must not be . or ..."
                : "포트폴리오 이름 " + q + "은(는) . 또는 .. 일 수 없습니다.";
    case PortfolioNameRule::kReservedDevice:
      return en ? "Portfolio name " + q +
                      " is a reserved device name on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)."
                : "포트폴리오 이름 " + q +
                      "은(는) Windows 예약 장치 이름(CON, PRN, AUX, NUL, COM1-9, LPT1-9)입니다.";
    case PortfolioNameRule::kTrailingDotOrSpace:
      return en ? "Portfolio name " + q + " must not end with a dot or a space."
                : "포트폴리오 이름 " + q + "은(는) 마침표나 공백으로 끝날 수 없습니다.";
    case PortfolioNameRule::kForbiddenChar:
      return en ? "Portfolio name " + q + " must not contain < > : \" | ? * or control characters."
                : "포트폴리오 이름 " + q + "에는 < > : \" | ? * 와 제어 문자를 쓸 수 없습니다.";
    case PortfolioNameRule::kTooLong:
      return en ? "Portfolio name " + q + " is longer than 255 bytes."
                : "포트폴리오 이름 " + q + "이(가) 255바이트보다 깁니다.";
  }
  return "invalid portfolio name " + q;
}

// QV_BASE counts only when it names an existing folder; otherwise the platform's default is used.
// The result is made absolute and written back to QV_BASE, so a later change of working directory
// does not move the data.
std::string get_base_dir() {
  std::string base;
  std::error_code ec;
  if (auto v = platform::env("QV_BASE")) {
    std::string b = trim(*v);
    if (!b.empty() && fs::is_directory(fs_path(b), ec)) base = path_text(fs::absolute(fs_path(b), ec));
  }
  if (base.empty() && platform::is_windows()) {
    if (auto app = platform::app_data_dir()) base = join(*app, "Quorvane");
  }
  // No platform here reports an application-storage folder, so Android falls through to home.
  if (base.empty()) base = join(platform::home_dir(), ".quorvane");
  platform::set_env("QV_BASE", base);
  return base;
}

std::string data_location_text() {
  return t("cli_data_location", {{"base", base_dir()}, {"portfolio", current_portfolio()}});
}

// Names the base folder and the portfolio outright, so that the command reaches the same data when
// it is run from another shell with a different environment.
std::string holdings_import_command(const std::string& file) {
  return "quorvane-monitor --base " + shell_word(base_dir()) + " --portfolio " +
         shell_word(current_portfolio()) + " holdings import " + shell_word(file);
}

void set_paths_read_only() { state().read_only.store(true); }
bool paths_read_only() { return state().read_only.load(); }

// The reload comes first because it makes the folders that are then probed. Both are probed, since
// permissions on the portfolio's folder can differ from those on the base.
void check_data_dir() {
  reload_paths();
  probe_writable(base_dir());
  probe_writable(portfolio_dir());
}

// Returns nullopt on success and otherwise the text to show. An unknown name is added to the index
// only with `create` and when the paths are not read-only.
std::optional<std::string> take_requested_portfolio(std::string_view requested, bool create) {
  const std::string name = normalize_portfolio_name(requested);
  if (auto rule = check_portfolio_name(name)) return portfolio_name_error_text(name, *rule);
  // Read the index without the request in force, so that nothing is created for an unknown name.
  platform::set_env("QV_PORTFOLIO", "");
  reload_paths();
  PortfolioIndex idx = load_portfolios_index();
  const bool known = std::find(idx.items.begin(), idx.items.end(), name) != idx.items.end();
  if (!known && (!create || paths_read_only())) {
    std::string list;
    for (const auto& item : idx.items) list += (list.empty() ? "" : ", ") + item;
    return t("portfolio_unknown", {{"name", name}, {"list", list}});
  }
  if (!known) {
    idx.items.push_back(name);
    save_portfolios_index(idx);
  }
  // The request lives in the environment, not in the index: the active entry stays as it was, and
  // the reload below picks up the name and makes its folder.
  platform::set_env("QV_PORTFOLIO", name);
  reload_paths();
  return std::nullopt;
}

void init_paths() {
  PathsState& s = state();
  std::lock_guard init_lk(s.init_mu);
  // Another thread may have finished the work while this one waited for init_mu.
  if (s.ready.load(std::memory_order_acquire)) return;
  const std::string base = get_base_dir();
  const std::string index_path = join(base, "portfolios.json");
  const std::string root = join(base, "portfolios");
  PortfolioIndex idx;
  {
    std::lock_guard lk(s.index_mu);
    idx = load_index_at(index_path, root);
  }
  std::string current;
  if (auto env = platform::env("QV_PORTFOLIO")) current = trim(*env);
  // A blank or invalid name is passed over, not reported: first the environment's, then the
  // index's active one, and at last the default, which always gives a usable folder name.
  if (current.empty() || check_portfolio_name(current)) current = trim(idx.active);
  if (current.empty() || check_portfolio_name(current)) current = kDefaultName;
  // Steps that can throw DataDirError come before the strings are assigned. After a failure
  // `ready` is still false, so the next request tries again.
  make_dirs(join(root, current));
  // What a killed save left behind; an hour is far longer than any save takes.
  if (!s.read_only.load()) remove_stale_temp_files(fs_path(join(root, current)));
  {
    std::unique_lock lk(s.mu);
    s.base = base;
    s.index_path = index_path;
    s.root = root;
    s.current = current;
  }
  s.ready.store(true, std::memory_order_release);
}

// The lock is released before init_paths, which takes init_mu itself; std::mutex is not recursive,
// so holding it would deadlock. Until the new strings are assigned, the old ones stay in place.
void reload_paths() {
  {
    std::lock_guard init_lk(state().init_mu);
    state().ready.store(false, std::memory_order_release);
  }
  init_paths();
}

std::string base_dir() {
  ensure_init();
  std::shared_lock lk(state().mu);
  return state().base;
}

std::string portfolios_index_path() { return index_path_read(); }
std::string portfolios_root_dir() { return root_dir_locked_read(); }
std::string updates_dir() { return join(base_dir(), "updates"); }

PortfolioIndex load_portfolios_index() {
  const std::string index_path = index_path_read();
  const std::string root = root_dir_locked_read();
  std::lock_guard lk(state().index_mu);
  return load_index_at(index_path, root);
}

void save_portfolios_index(const PortfolioIndex& index) {
  const std::string index_path = index_path_read();
  const std::string root = root_dir_locked_read();
  std::lock_guard lk(state().index_mu);
  save_index_at(index_path, root, index);
}

void set_current_portfolio(std::string_view name) {
  const std::string n = normalize_portfolio_name(name);
  require_valid(n);
  // Initialising first matters: a later first initialisation would overwrite the name set below
  // with its own choice.
  ensure_init();
  {
    std::unique_lock lk(state().mu);
    state().current = n;
  }
  // Without this the next reload_paths would go back to the portfolio requested earlier.
  platform::set_env("QV_PORTFOLIO", n);
  const std::string index_path = index_path_read();
  const std::string root = root_dir_locked_read();
  {
    // One lock covers load, change and save, so an index written by another thread in between
    // cannot be lost.
    std::lock_guard lk(state().index_mu);
    PortfolioIndex idx = load_index_at(index_path, root);
    if (std::find(idx.items.begin(), idx.items.end(), n) == idx.items.end()) idx.items.push_back(n);
    idx.active = n;
    save_index_at(index_path, root, idx);
  }
  make_dirs(join(root, n));
  remove_stale_temp_files(fs_path(join(root, n)));
}

std::string current_portfolio() {
  ensure_init();
  std::shared_lock lk(state().mu);
  return state().current;
}

// Asking for the path also makes the folder, unless the paths are read-only, and the name need not
// be in the index. No name means the current portfolio, whereas a blank one means the default.
// Throws InvalidPortfolioName for a name that breaks a rule.
std::string portfolio_dir(std::optional<std::string_view> name) {
  const std::string n = name ? normalize_portfolio_name(*name) : current_portfolio();
  require_valid(n);
  const std::string dir = join(root_dir_locked_read(), n);
  make_dirs(dir);
  return dir;
}

std::string data_path(std::string_view filename, std::optional<std::string_view> portfolio) {
  return join(portfolio_dir(portfolio), filename);
}

std::string get_config_path(std::optional<std::string_view> p) { return data_path("config.json", p); }
// Reads the index directly instead of going through ensure_init, so that looking for a
// configuration creates neither folders nor an index.
std::optional<std::string> existing_config_path() {
  const std::string base = get_base_dir();
  // The requested portfolio's file, else (a portfolio not made yet) the active one's.
  std::vector<std::string> names;
  if (auto env = platform::env("QV_PORTFOLIO")) names.push_back(trim(*env));
  if (auto doc = read_json_file(fs_path(join(base, "portfolios.json"))); doc && doc->is_object())
    if (auto it = doc->find("active"); it != doc->end() && it->is_string())
      names.push_back(it->get<std::string>());
  names.push_back(kDefaultName);
  for (const auto& n : names) {
    const std::string name = normalize_portfolio_name(n);
    // An unusable name is skipped so that the next candidate gets its turn.
    if (check_portfolio_name(name)) continue;
    const std::string path = join(join(join(base, "portfolios"), name), "config.json");
    std::error_code ec;
    if (fs::is_regular_file(fs_path(path), ec)) return path;
  }
  return std::nullopt;
}

std::string get_positions_path(std::optional<std::string_view> p) { return data_path("positions.csv", p); }
std::string get_state_path(std::optional<std::string_view> p) { return data_path("state.json", p); }
std::string get_alert_path(std::optional<std::string_view> p) { return data_path("alert_history.json", p); }
std::string get_db_path(std::optional<std::string_view> p) { return data_path("quorvane.db", p); }
std::string get_fund_cache_path(std::optional<std::string_view> p) { return data_path("fund_cache.json", p); }

}  // namespace qv
