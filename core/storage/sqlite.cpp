/*
 * Wraps a SQLite connection, its prepared statements and its transactions, turning failed result
 * codes into thrown Error values. A Connection opens the file and prepares a Statement, which
 * takes bound parameters, is stepped row by row and hands out column values by name or position. A
 * Transaction sends BEGIN, COMMIT and ROLLBACK through the connection's exec, so it covers the
 * statements run on that connection in between. A Statement borrows the connection's handle for
 * error details and owns only its own statement handle.
 */
#include "core/storage/sqlite.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

#include "core/base/write_fault.h"

namespace qv::sql {

Error::Error(int code, const std::string& what) : std::runtime_error(what), code_(code) {}

// Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff gives 5, SQLITE_BUSY. Comparing code_ directly would miss such variants.
bool Error::busy() const {
  int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

namespace {

// SQLite's text alone ("disk I/O error") does not say what the system refused; its errno does.
std::string with_reason(std::string msg, int sys_errno) {
  if (sys_errno != 0) msg += " (" + std::generic_category().message(sys_errno) + ")";
  return msg;
}

// The message, code and errno belong to the connection's latest call, so they must be read before
// anything else uses the handle. Without a handle, the text comes from rc alone.
[[noreturn]] void fail(sqlite3* db, int rc) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int code = db ? sqlite3_extended_errcode(db) : rc;
  throw Error(code, "database error: " + with_reason(std::move(msg), db ? sqlite3_system_errno(db) : 0));
}

}  // namespace

// ---- Statement ----

Statement::Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {
  // The names are copied once here for lookups by name; a statement that returns no rows has zero
  // columns.
  int n = sqlite3_column_count(st_);
  names_.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st_, i);
    names_.emplace_back(name ? name : "");
  }
}

// The source is left with a null handle, which sqlite3_finalize ignores, so the statement is
// finalised once.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), st_(std::exchange(other.st_, nullptr)), names_(std::move(other.names_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-assignment would finalise the very statement it is meant to keep.
  if (this != &other) {
    sqlite3_finalize(st_);
    db_ = other.db_;
    st_ = std::exchange(other.st_, nullptr);
    names_ = std::move(other.names_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(st_); }

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) fail(db_, rc);
}

Statement& Statement::bind(int index, double v) {
  check(sqlite3_bind_double(st_, index, v));
  return *this;
}

Statement& Statement::bind_int64(int index, std::int64_t v) {
  check(sqlite3_bind_int64(st_, index, v));
  return *this;
}

Statement& Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text before returning, so a temporary may be passed. A
  // view whose data pointer is null binds NULL, not an empty text.
  check(sqlite3_bind_text64(st_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_ref(int index, std::string_view v) {
  check(sqlite3_bind_text64(st_, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check(sqlite3_bind_null(st_, index));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& v) {
  return v ? bind(index, std::string_view(*v)) : bind(index, nullptr);
}

bool Statement::step() {
  // Tested only when a run of a writing statement begins: reads skip it, and so do later steps of
  // a run that has already returned a row.
  if (!sqlite3_stmt_busy(st_) && !sqlite3_stmt_readonly(st_)) {
    if (const int err = _injected_write_error(WriteStores::database))
      throw Error(SQLITE_FULL, "database error: " + with_reason(sqlite3_errstr(SQLITE_FULL), err));
  }
  // After a step has returned false, another step would start the statement again from the
  // beginning.
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // The result is ignored because sqlite3_reset only repeats the last step's error, which step()
  // has already thrown.
  sqlite3_reset(st_);
  // Parameters not bound again are NULL in the next run, not their previous values.
  sqlite3_clear_bindings(st_);
}

// The match is case-sensitive, and the first of several columns with the same name wins.
int Statement::column_index(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  throw Error(SQLITE_RANGE, "database error: no column " + std::string(name));
}

bool Statement::is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
double Statement::get_double(int i) const { return sqlite3_column_double(st_, i); }
std::int64_t Statement::get_int(int i) const { return sqlite3_column_int64(st_, i); }

std::string Statement::get_text(int i) const {
  // The text is fetched before its length, since the fetch may convert the value and change its
  // byte count. Using the length keeps embedded zero bytes.
  const unsigned char* p = sqlite3_column_text(st_, i);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, i)));
}

bool Statement::is_null(std::string_view col) const { return is_null(column_index(col)); }
double Statement::get_double(std::string_view col) const { return get_double(column_index(col)); }
std::int64_t Statement::get_int(std::string_view col) const { return get_int(column_index(col)); }
std::string Statement::get_text(std::string_view col) const { return get_text(column_index(col)); }

std::optional<std::string> Statement::get_text_opt(std::string_view col) const {
  int i = column_index(col);
  if (is_null(i)) return std::nullopt;
  return get_text(i);
}

// ---- Connection ----

Connection::Connection(const std::string& path) {
  // No memory statistics: they are never read, and keeping them takes a global lock around every allocation
  // the engine makes (several per inserted row). Only possible before the library starts, so on first use.
  static const bool configured = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
  (void)configured;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle: its message is copied first, then the handle is
    // closed, as no destructor runs for a throwing constructor.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw Error(rc, "database error: " + msg + " (" + path + ")");
  }
  sqlite3_extended_result_codes(db, 1);
  db_ = db;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  // close_v2 defers the real close until every statement is finalised, and never fails for busy.
  if (db_) sqlite3_close_v2(db_);
  // Makes a second close() harmless and lets prepare() and file_moved() recognise a closed
  // connection.
  db_ = nullptr;
}

void Connection::check(int rc) const {
  if (rc != SQLITE_OK) fail(db_, rc);
}

void Connection::busy_timeout(int ms) { check(sqlite3_busy_timeout(db_, ms)); }

void Connection::exec(std::string_view sql) {
  // sqlite3_exec needs zero-terminated text, which a string_view does not promise.
  std::string text(sql);
  check(sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr));
}

Statement Connection::prepare(std::string_view sql) {
  if (!db_) throw Error(SQLITE_MISUSE, "database error: connection is closed");
  sqlite3_stmt* st = nullptr;
  // The length is passed, so the text needs no terminator; only its first SQL statement is
  // compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    fail(db_, rc);
  }
  return Statement(db_, st);
}

bool Connection::file_moved() const {
  int moved = 0;
  // A closed connection, or one that cannot answer, counts as moved.
  if (!db_ || sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return true;
  return moved != 0;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::has_column(std::string_view table, std::string_view column) {
  auto st = prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
  st.bind_all(table, column);
  return st.step();
}

namespace {
bool has_schema_entry(Connection& c, const char* type, std::string_view name) {
  auto st = c.prepare("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?");
  st.bind_all(type, name);
  return st.step();
}
}  // namespace

bool Connection::has_table(std::string_view table) { return has_schema_entry(*this, "table", table); }
bool Connection::has_index(std::string_view index) { return has_schema_entry(*this, "index", index); }

// ---- Transaction ----

// IMMEDIATE takes the write lock up front, so a second writer waits in the busy handler
// instead of failing later when it tries to upgrade a read lock.
Transaction::Transaction(Connection& c) : c_(c) { c_.exec("BEGIN IMMEDIATE"); }

// A failed ROLLBACK is swallowed: SQLite may already have rolled back after an error, and an
// exception leaving a destructor would end the process.
Transaction::~Transaction() {
  if (!done_) {
    try {
      c_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  c_.exec("COMMIT");
  // Set only once COMMIT has succeeded; if it throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace qv::sql
