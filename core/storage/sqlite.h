#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A thin RAII layer over libsqlite3. Values only ever reach SQL as bound parameters.
namespace qv::sql {

class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& what);
  int code() const { return code_; }
  // The database was locked by another connection for longer than the busy timeout.
  bool busy() const;

 private:
  int code_;
};

class Connection;

// One prepared statement. Parameters are 1-based as in SQLite; columns are read by name.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, double v);
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Statement& bind(int index, I v) {
    return bind_int64(index, static_cast<std::int64_t>(v));
  }
  Statement& bind(int index, bool v) { return bind_int64(index, v ? 1 : 0); }
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, const std::optional<std::string>& v);

  // As bind, without a copy of the text: it must stay unchanged until the statement has run and been reset
  // or destroyed (the rows of a batch insert, a value bound for one run).
  Statement& bind_ref(int index, std::string_view v);

  // Binds every argument in order, starting at parameter 1.
  template <class... A>
  Statement& bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances to the next row; false when the statement is done.
  bool step();
  // Runs the statement to its end, ignoring any rows.
  void run();
  // Makes the statement ready to run again; bindings are cleared.
  void reset();

  int column_index(std::string_view name) const;  // throws Error when there is no such column
  bool is_null(std::string_view col) const;
  double get_double(std::string_view col) const;  // null reads as 0
  std::int64_t get_int(std::string_view col) const;
  std::string get_text(std::string_view col) const;  // null reads as empty
  std::optional<std::string> get_text_opt(std::string_view col) const;
  // By position, for queries whose columns are expressions.
  double get_double(int i) const;
  std::int64_t get_int(int i) const;
  std::string get_text(int i) const;
  bool is_null(int i) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* st);
  void check(int rc) const;
  Statement& bind_int64(int index, std::int64_t v);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  std::vector<std::string> names_;
};

class Connection {
 public:
  // Opens (creating when missing) a database file. The connection is serialised internally,
  // so it may be created on one thread and used on another.
  explicit Connection(const std::string& path);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  void close() noexcept;

  void busy_timeout(int ms);
  // Runs fixed SQL text (schema, pragmas, transaction control); never text that holds values.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql);

  // Prepares, binds and runs a statement that returns no rows.
  // The arguments outlive the statement, so their texts are bound without a copy.
  template <class... A>
  void run(std::string_view sql, const A&... args) {
    Statement st = prepare(sql);
    int i = 0;
    (bind_arg_ref(st, ++i, args), ...);
    st.run();
  }

 private:
  template <class T>
  static void bind_arg_ref(Statement& st, int i, const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
      st.bind_ref(i, std::string_view(v));
    else
      st.bind(i, v);
  }

 public:
  // The file the connection opened was renamed or removed since (a restore swapped the folder).
  bool file_moved() const;

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool has_column(std::string_view table, std::string_view column);
  bool has_table(std::string_view table);
  bool has_index(std::string_view index);

 private:
  void check(int rc) const;
  sqlite3* db_ = nullptr;
};

// Begins a transaction; rolls it back on destruction unless commit() was called.
class Transaction {
 public:
  explicit Transaction(Connection& c);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& c_;
  bool done_ = false;
};

}  // namespace qv::sql
