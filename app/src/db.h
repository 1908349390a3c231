// The persistent history: the SQLite file history.db with its one table `clips`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct sqlite3;
struct ClipEntry;

namespace db {

// SQLite's extended result code and its message for the failure.
struct Error {
  int code = 0;
  std::string message;
};

template <class T>
using Result = qs::Result<T, Error>;

// An open connection without a mutex of its own: one thread at a time (the caller's lock sees to that).
class Connection {
 public:
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  sqlite3* raw() const { return handle_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* handle) const;
  };
  std::unique_ptr<sqlite3, Close> handle_;
};

// Opens (creating when missing) the store at `path` and makes sure the table exists.
Result<Connection> init(const std::filesystem::path& path);
// Returns the new row's id.
Result<int64_t> insert(Connection& conn, std::string_view content, std::string_view category,
                       const std::optional<std::string>& cleaned, int64_t timestamp);
// Deletes every row but the `keep` newest; returns how many went.
Result<int64_t> trim(Connection& conn, int64_t keep);
// Deletes every row; the id sequence goes on where it was. Returns how many went.
Result<int64_t> clear(Connection& conn);
// The `limit` newest rows, newest first; fails as a whole when any row cannot be read.
Result<std::vector<ClipEntry>> load_recent(Connection& conn, int64_t limit);

}  // namespace db
