// The history store on real SQLite files in a temporary directory.
#include "db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "lib.h"
#include "tempdir.h"
#include "xvfb.h"

namespace {

using testsupport::TempDir;

// Each test gets its own temporary directory, so every test starts with no database file at
// path().
class Store : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "history.db"; }
  // Turns a failed init into an exception, so a test that cannot open the store stops at once
  // instead of using an empty connection.
  db::Connection open() {
    auto conn = db::init(path());
    if (!conn) throw std::runtime_error(conn.error().message);
    return std::move(*conn);
  }
  // Runs SQL on a second connection of our own, as another program would.
  void exec(const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &raw), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err);
    // Copies the message before sqlite3_free releases the buffer that err points to; when there is
    // no error, err stays null and the message is empty.
    std::string msg = err ? err : "";
    sqlite3_free(err);
    // Closes the second connection before the check, so it is released even when the statement
    // failed.
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
  }
  // Throws on failure for the same reason as open(); returns the new row id, and the default
  // timestamp serves tests that do not care about time.
  int64_t insert(db::Connection& conn, const std::string& content, int64_t ts = 1700000000) {
    auto id = db::insert(conn, content, "text", std::nullopt, ts);
    if (!id) throw std::runtime_error(id.error().message);
    return *id;
  }
  TempDir dir_;
};

TEST_F(Store, NewFileHoldsExactlyTheTableStatementAndIsPrivate) {
  // With umask 0022, a file created with default permissions would be 0644, so the 0600 checked
  // below shows that init restricts the mode itself.
  umask(0022);
  open();
  auto schema = testsupport::run_command({"sqlite3", path().string(), ".schema clips"});
  ASSERT_EQ(schema.status, 0) << schema.err;
  // Compared byte for byte, including indentation and newlines, so any change to the CREATE
  // statement in init shows up here.
  const std::string expected =
      "CREATE TABLE clips (\n"
      "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "            content TEXT NOT NULL,\n"
      "            category TEXT NOT NULL,\n"
      "            cleaned TEXT,\n"
      "            timestamp INTEGER NOT NULL\n"
      "        );\n";
  EXPECT_EQ(schema.out, expected);
  auto tables = testsupport::run_command(
      {"sqlite3", path().string(), "SELECT type || ' ' || name FROM sqlite_master ORDER BY name"});
  // The sqlite_sequence table exists only because the id column is AUTOINCREMENT.
  EXPECT_EQ(tables.out, "table clips\ntable sqlite_sequence\n");
  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Store, EmptyTableLoadsNothing) {
  auto conn = open();
  auto rows = db::load_recent(conn, 500);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST_F(Store, SevenHundredRowsLoadTheNewestFiveHundredAndTrimDeletesTheRest) {
  auto conn = open();
  // Row i gets id i and timestamp i, so ids and timestamps rise together from 1 to 700.
  for (int i = 1; i <= 700; ++i) EXPECT_EQ(insert(conn, "clip " + std::to_string(i), i), i);
  auto rows = db::load_recent(conn, 500);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 500u);
  EXPECT_EQ(rows->front().id, 700u);
  EXPECT_EQ(rows->front().content, "clip 700");
  // The newest 500 of 700 rows are ids 700 down to 201, in strictly falling order.
  EXPECT_EQ(rows->back().id, 201u);
  for (size_t i = 1; i < rows->size(); ++i) EXPECT_GT((*rows)[i - 1].id, (*rows)[i].id);

  auto deleted = db::trim(conn, 500);
  ASSERT_TRUE(deleted);
  // Trim removes 700 − 500 = 200 rows; a second trim removes 0, and the rows that remain are
  // exactly the ones load_recent returned before.
  EXPECT_EQ(*deleted, 200);
  auto again = db::trim(conn, 500);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
  auto after = db::load_recent(conn, 1000);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 500u);
  EXPECT_EQ(after->back().id, 201u);
}

TEST_F(Store, IdsAreNeverReusedAfterAClear) {
  auto conn = open();
  insert(conn, "a");
  insert(conn, "b");
  int64_t last = insert(conn, "c");
  auto deleted = db::clear(conn);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 3);
  // AUTOINCREMENT keeps the highest id in sqlite_sequence, so after ids 1–3 are cleared, "d" gets
  // 4.
  EXPECT_GT(insert(conn, "d"), last);
  // Also across a reopen of the same file.
  auto reopened = open();
  // The counter is stored in the file, so after reopening, "e" gets 5, which is last + 2.
  EXPECT_EQ(insert(reopened, "e"), last + 2);
}

TEST_F(Store, RecordsRoundTripThroughTheStoreAndSerialiseExactly) {
  auto conn = open();
  struct Case {
    std::string content;
    std::optional<std::string> cleaned;
    std::string json_content;  // the content as it must appear inside the JSON string
  };
  const std::vector<Case> cases = {
      {"plain", std::nullopt, "plain"},
      {"say \"hi\" \\ there", std::nullopt, "say \\\"hi\\\" \\\\ there"},
      {"tab\there\nline\rcr\bbs\fff", std::nullopt, "tab\\there\\nline\\rcr\\bbs\\fff"},
      {std::string("nul\x01\x1f|\x7f/", 8), std::nullopt, "nul\\u0001\\u001f|\x7f/"},
      {"Grüße 日本 🎉", std::nullopt, "Grüße 日本 🎉"},
      {"https://a.example/?q=1&utm_source=x", std::string("https://a.example/?q=1"),
       "https://a.example/?q=1&utm_source=x"},
  };
  for (const auto& c : cases) {
    auto id = db::insert(conn, c.content, "text", c.cleaned, 42);
    ASSERT_TRUE(id) << c.content;
    // The row just inserted has the highest id, so the newest single row is that row.
    auto rows = db::load_recent(conn, 1);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const ClipEntry& e = rows->front();
    EXPECT_EQ(e.content, c.content);
    EXPECT_EQ(e.cleaned, c.cleaned);
    std::string json;
    e.serialize(json);
    // The cleaned value is quoted without escaping, which holds only because the one cleaned case
    // contains no character that needs an escape.
    std::string cleaned_json = c.cleaned ? "\"" + *c.cleaned + "\"" : "null";
    EXPECT_EQ(json, "{\"id\":" + std::to_string(*id) + ",\"content\":\"" + c.json_content +
                        "\",\"category\":\"text\",\"cleaned\":" + cleaned_json + ",\"timestamp\":42}")
        << c.content;
  }
  auto nulls =
      testsupport::run_command({"sqlite3", path().string(), "SELECT count(*) FROM clips WHERE cleaned IS NULL"});
  // Five of the six cases have no cleaned value, so an empty optional is stored as SQL NULL and
  // not as an empty string.
  EXPECT_EQ(nulls.out, "5\n");
}

TEST_F(Store, SerialisesLargeUnsignedValues) {
  // Both id and timestamp are 2^64 − 1, to check that the full unsigned range is printed in
  // decimal.
  ClipEntry e{UINT64_MAX, "x", "number", std::nullopt, 18446744073709551615ull};
  std::string json = "prefix:";
  // serialize appends to the string it is given, so the prefix must survive.
  e.serialize(json);
  EXPECT_EQ(json,
            "prefix:{\"id\":18446744073709551615,\"content\":\"x\",\"category\":\"number\",\"cleaned\":null,"
            "\"timestamp\":18446744073709551615}");
}

TEST_F(Store, ExistingTableIsLeftAsItIs) {
  // Extra column: init must neither recreate nor alter a table that already exists.
  exec(
      "CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, content TEXT NOT NULL, category TEXT NOT NULL, "
      "cleaned TEXT, timestamp INTEGER NOT NULL, extra TEXT); "
      "INSERT INTO clips (content, category, timestamp, extra) VALUES ('kept', 'text', 5, 'x');");
  auto conn = open();
  auto rows = db::load_recent(conn, 500);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().content, "kept");
  auto schema = testsupport::run_command({"sqlite3", path().string(), ".schema clips"});
  EXPECT_NE(schema.out.find("extra TEXT"), std::string::npos);
}

TEST_F(Store, FileThatIsNotADatabaseFails) {
  {
    std::ofstream f(path());
    // Anything that lacks SQLite's file header will do; 4096 bytes of "x" make SQLite reject the
    // file as not a database.
    f << std::string(4096, 'x');
  }
  auto conn = db::init(path());
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code, SQLITE_NOTADB);
  EXPECT_EQ(conn.error().message, "file is not a database");
}

TEST_F(Store, DirectoryInPlaceOfTheFileCannotBeOpenedAndTheErrorNamesThePath) {
  std::filesystem::create_directory(path());
  auto conn = db::init(path());
  ASSERT_FALSE(conn);
  // Masking with 0xff drops the extended-code bits and leaves the primary result code, so any
  // extended cannot-open variant passes.
  EXPECT_EQ(conn.error().code & 0xff, SQLITE_CANTOPEN);
  EXPECT_EQ(conn.error().message, "unable to open database file: " + path().string());
}

TEST_F(Store, NegativeTimestampLoadsAsItsTwosComplement) {
  // Opened once first so that the clips table exists before the raw insert.
  open();
  exec("INSERT INTO clips (content, category, timestamp) VALUES ('old', 'text', -1)");
  auto conn = open();
  auto rows = db::load_recent(conn, 500);
  ASSERT_TRUE(rows);
  // The stored −1 is read into the unsigned field as its two's complement, 2^64 − 1.
  EXPECT_EQ(rows->front().timestamp, UINT64_MAX);
}

TEST_F(Store, OneUnreadableRowFailsTheWholeLoad) {
  // Text columns turn numbers into text on the way in, so the wrong types that can be stored are blobs and, in the
  // integer columns, text and reals.
  const std::vector<std::string> bad_rows = {
      "INSERT INTO clips (content, category, timestamp) VALUES (CAST(x'ff' AS TEXT), 'text', 1)",
      "INSERT INTO clips (content, category, timestamp) VALUES (x'6869', 'text', 1)",
      "INSERT INTO clips (content, category, timestamp) VALUES ('ok', 'text', 'soon')",
      "INSERT INTO clips (content, category, timestamp) VALUES ('ok', 'text', 1.5)",
      "INSERT INTO clips (content, category, cleaned, timestamp) VALUES ('ok', 'text', x'00', 1)",
  };
  for (const auto& sql : bad_rows) {
    // Each bad row gets a fresh file, so every load sees that row alone, between two good rows.
    std::filesystem::remove(path());
    auto conn = open();
    insert(conn, "good before");
    exec(sql);
    insert(conn, "good after");
    auto rows = db::load_recent(conn, 500);
    // One unreadable row fails the whole load; the good rows around it are not returned on their
    // own.
    EXPECT_FALSE(rows) << sql;
  }
  // NULL content cannot be stored through the NOT NULL column; a table made by another program can hold it.
  std::filesystem::remove(path());
  exec(
      "CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, content TEXT, category TEXT NOT NULL, cleaned TEXT, "
      "timestamp INTEGER NOT NULL); INSERT INTO clips (content, category, timestamp) VALUES (NULL, 'text', 1)");
  auto conn = open();
  EXPECT_FALSE(db::load_recent(conn, 500));
}

TEST_F(Store, ValueThatCannotBeBoundFailsTheInsertAndWritesNothing) {
  auto conn = open();
  insert(conn, "before");
  // SQLite refuses to bind a text over its length limit; lowered here so that a small text is over it.
  sqlite3_limit(conn.raw(), SQLITE_LIMIT_LENGTH, 64);
  const std::string long_text(100, 'x');
  struct Case {
    const char* what;
    std::string content, category;
    std::optional<std::string> cleaned;
  };
  const std::vector<Case> cases = {
      {"content", long_text, "text", std::nullopt},
      {"category", "short", long_text, std::nullopt},
      {"cleaned", "https://a.example/?q=1&utm_source=x", "url", "https://a.example/?q=" + long_text},
  };
  for (const auto& c : cases) {
    auto id = db::insert(conn, c.content, c.category, c.cleaned, 1);
    // The streamed message is built only when the assertion fails, and only then does id hold a
    // row id to print.
    ASSERT_FALSE(id) << c.what << " was stored as row " << *id;
    EXPECT_EQ(id.error().code, SQLITE_TOOBIG) << c.what;
    EXPECT_EQ(id.error().message, "string or blob too big") << c.what;
  }
  // Only "before" remains, so each refused bind wrote no partial row.
  auto rows = db::load_recent(conn, 500);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().content, "before");
}

TEST_F(Store, RefusedInsertFailsWithSqlitesErrorAndWritesNothing) {
  auto conn = open();
  insert(conn, "before");
  // A read-only connection refuses writes the way a write-protected file does.
  ASSERT_EQ(sqlite3_exec(conn.raw(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr), SQLITE_OK);
  auto id = db::insert(conn, "after", "text", std::nullopt, 1);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().code, SQLITE_READONLY);
  // SQLite's message for a read-only refusal is not pinned; it only has to be non-empty.
  EXPECT_FALSE(id.error().message.empty());
  auto rows = db::load_recent(conn, 500);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
}

}  // namespace
