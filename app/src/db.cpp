/*
 * Keeps the clip history in one SQLite table. Each operation prepares its statement afresh, binds
 * every parameter with a checked result, steps it, and returns either a value or an Error holding
 * SQLite's extended code and message. The statement sits in a unique_ptr that finalizes it, so
 * every early return frees it. init must come first: it creates the file with mode 0600, opens it,
 * turns on extended codes and a busy timeout, and creates the table. load_recent checks the type
 * and UTF-8 of every column it reads.
 */
#include "db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib.h"
#include "utf8.h"

namespace db {

namespace {

// AUTOINCREMENT keeps SQLite from reusing the ids of deleted rows, so ids only grow and "ORDER BY
// id DESC" below means newest first, even after a trim or clear.
constexpr const char* CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS clips (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            content TEXT NOT NULL,\n"
    "            category TEXT NOT NULL,\n"
    "            cleaned TEXT,\n"
    "            timestamp INTEGER NOT NULL\n"
    "        );";

constexpr const char* INSERT = "INSERT INTO clips (content, category, cleaned, timestamp) VALUES (?1, ?2, ?3, ?4)";
// The subquery keeps the ?1 highest ids and deletes the rest: with 503 rows and keep 500, the
// three lowest ids go. A keep of 0 deletes every row; SQLite reads a negative LIMIT as no limit,
// so it deletes none.
constexpr const char* TRIM = "DELETE FROM clips WHERE id NOT IN (SELECT id FROM clips ORDER BY id DESC LIMIT ?1)";
constexpr const char* CLEAR = "DELETE FROM clips";
constexpr const char* LOAD_RECENT =
    "SELECT id, content, category, cleaned, timestamp FROM clips ORDER BY id DESC LIMIT ?1";

// Reads the connection's latest failure, so it must be called right after the failing call, before
// anything else runs on the connection.
Error last_error(sqlite3* db) {
  return {sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

struct Finalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// A length of -1 makes SQLite read the SQL up to its terminating NUL. On failure SQLite leaves
// stmt null, and finalizing a null statement does nothing.
Result<Statement> prepare(Connection& conn, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn.raw(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return qs::fail(last_error(conn.raw()));
  }
  return Statement(stmt);
}

// A bind that fails (a value over SQLite's length limit, say) would leave the parameter NULL, so every bind's result
// is checked and its failure is the operation's.
bool bind_text(sqlite3_stmt* stmt, int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the bind, so the view's storage need not
  // outlive it; the 64-bit call takes the size_t length without narrowing.
  return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

bool bind_int64(sqlite3_stmt* stmt, int index, int64_t value) {
  return sqlite3_bind_int64(stmt, index, value) == SQLITE_OK;
}

// Runs a statement that returns no rows; the result is the number of rows it changed.
Result<int64_t> execute(Connection& conn, sqlite3_stmt* stmt) {
  // Only SQLITE_DONE counts as success, so a statement that yields a row fails here too.
  // sqlite3_changes64 counts the rows the last finished statement changed.
  if (sqlite3_step(stmt) != SQLITE_DONE) return qs::fail(last_error(conn.raw()));
  return static_cast<int64_t>(sqlite3_changes64(conn.raw()));
}

// The history holds whatever the user copied, so a new store is readable by its owner only, whatever the umask.
// SQLite gives its journal files the mode of the database file.
void create_private(const std::filesystem::path& path) {
  // O_EXCL makes open fail on an existing file, so an existing store keeps its mode. The 0600
  // given to open is reduced by the umask, hence the fchmod that sets it exactly.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;  // exists already, or cannot be made: SQLite reports the latter itself
  fchmod(fd, 0600);
  close(fd);
}

Error column_error(int index, const char* name, const char* expected) {
  return {SQLITE_MISMATCH, "column " + std::to_string(index) + " (" + name + ") does not hold " + expected};
}

Result<std::string> read_text(sqlite3_stmt* stmt, int index, const char* name) {
  // The type is checked first because sqlite3_column_text would otherwise turn an integer or blob
  // into text without complaint.
  if (sqlite3_column_type(stmt, index) != SQLITE_TEXT) return qs::fail(column_error(index, name, "text"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  // The length comes from sqlite3_column_bytes, read after sqlite3_column_text, so embedded NUL
  // bytes are kept; a null pointer becomes an empty string.
  std::string value(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(stmt, index)));
  // Rejecting bad bytes here keeps every entry the history holds valid UTF-8.
  if (!qs::is_valid_utf8(value)) return qs::fail(column_error(index, name, "valid UTF-8 text"));
  return value;
}

Result<uint64_t> read_integer(sqlite3_stmt* stmt, int index, const char* name) {
  if (sqlite3_column_type(stmt, index) != SQLITE_INTEGER) return qs::fail(column_error(index, name, "an integer"));
  return static_cast<uint64_t>(sqlite3_column_int64(stmt, index));
}

}  // namespace

void Connection::Close::operator()(sqlite3* handle) const {
  sqlite3_close_v2(handle);
}

Result<Connection> init(const std::filesystem::path& path) {
  // Has to run before the open, so that SQLite finds the owner-only file instead of making one
  // with its default mode.
  create_private(path);
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_URI lets a "file:" path carry query parameters; NOMUTEX gives the connection no
  // mutex of its own.
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still returns a handle that holds the error; only when it is null does
    // the message come from sqlite3_errstr of rc. Either way the handle is closed.
    Error error{raw ? sqlite3_extended_errcode(raw) : rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
    // The low byte is the primary code: SQLITE_CANTOPEN_ISDIR is 14 | (2 << 8), and masking gives
    // 14, SQLITE_CANTOPEN, so every can't-open variant gets the path appended.
    if ((error.code & 0xff) == SQLITE_CANTOPEN) error.message += ": " + path.string();
    sqlite3_close_v2(raw);
    return qs::fail(std::move(error));
  }
  // Wrapped before any later call, so each failing return below closes the handle.
  Connection conn(raw);
  sqlite3_extended_result_codes(raw, 1);
  // A locked database is retried for up to 5000 ms before a call fails with SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 5000);
  if (sqlite3_exec(raw, CREATE_TABLE, nullptr, nullptr, nullptr) != SQLITE_OK) return qs::fail(last_error(raw));
  return conn;
}

Result<int64_t> insert(Connection& conn, std::string_view content, std::string_view category,
                       const std::optional<std::string>& cleaned, int64_t timestamp) {
  auto stmt = prepare(conn, INSERT);
  if (!stmt) return qs::fail(stmt.error());
  sqlite3_stmt* s = stmt->get();
  // The && chain stops at the first failing bind, so last_error reports that one; an absent
  // cleaned value is bound as SQL NULL.
  const bool bound = bind_text(s, 1, content) && bind_text(s, 2, category) &&
                     (cleaned ? bind_text(s, 3, *cleaned) : sqlite3_bind_null(s, 3) == SQLITE_OK) &&
                     bind_int64(s, 4, timestamp);
  if (!bound) return qs::fail(last_error(conn.raw()));
  if (sqlite3_step(s) != SQLITE_DONE) return qs::fail(last_error(conn.raw()));
  // Read on the same connection right after the step, before any other insert can change it.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(conn.raw()));
}

Result<int64_t> trim(Connection& conn, int64_t keep) {
  auto stmt = prepare(conn, TRIM);
  if (!stmt) return qs::fail(stmt.error());
  if (!bind_int64(stmt->get(), 1, keep)) return qs::fail(last_error(conn.raw()));
  return execute(conn, stmt->get());
}

Result<int64_t> clear(Connection& conn) {
  auto stmt = prepare(conn, CLEAR);
  if (!stmt) return qs::fail(stmt.error());
  return execute(conn, stmt->get());
}

Result<std::vector<ClipEntry>> load_recent(Connection& conn, int64_t limit) {
  auto stmt = prepare(conn, LOAD_RECENT);
  if (!stmt) return qs::fail(stmt.error());
  sqlite3_stmt* s = stmt->get();
  if (!bind_int64(s, 1, limit)) return qs::fail(last_error(conn.raw()));
  std::vector<ClipEntry> entries;
  for (;;) {
    int rc = sqlite3_step(s);
    // Zero rows give an empty vector, not a failure.
    if (rc == SQLITE_DONE) return entries;
    if (rc != SQLITE_ROW) return qs::fail(last_error(conn.raw()));
    auto id = read_integer(s, 0, "id");
    if (!id) return qs::fail(id.error());
    // Every column is copied out before the next step, since the pointers SQLite returns for a row
    // stay valid only until then.
    auto content = read_text(s, 1, "content");
    if (!content) return qs::fail(content.error());
    auto category = read_text(s, 2, "category");
    if (!category) return qs::fail(category.error());
    std::optional<std::string> cleaned;
    // NULL in "cleaned" means no cleaned form; any other type must be text, or the load fails.
    if (sqlite3_column_type(s, 3) != SQLITE_NULL) {
      auto text = read_text(s, 3, "cleaned");
      if (!text) return qs::fail(text.error());
      cleaned = std::move(*text);
    }
    auto timestamp = read_integer(s, 4, "timestamp");
    if (!timestamp) return qs::fail(timestamp.error());
    entries.push_back(ClipEntry{*id, std::move(*content), std::move(*category), std::move(cleaned), *timestamp});
  }
}

}  // namespace db
