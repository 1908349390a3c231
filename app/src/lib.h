// The library's root: the history record, the shared state, and the program's entry points and handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Rows kept in the store, rows loaded at start-up, entries kept in memory.
inline constexpr std::size_t HISTORY_LIMIT = 500;

// One history record. A plain value: copies share nothing.
struct ClipEntry {
  uint64_t id = 0;  // row id in the store; 0 when the record was not stored
  std::string content;
  std::string category;
  std::optional<std::string> cleaned;
  uint64_t timestamp = 0;  // whole seconds since the Unix epoch

  // Appends the record's one JSON form, a compact object with the members in declaration order.
  void serialize(std::string& out) const;
};
