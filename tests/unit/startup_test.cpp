// Start-up of the program's handlers in the real shell: the data directory, the store and what is loaded from it,
// and the clipboard's text at start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_harness.h"
#include "db.h"

namespace {

using apptest::Driver;
using apptest::Json;
using apptest::report;
using apptest::reported;

const auto* const XVFB = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

std::filesystem::path data_dir() {
  return apptest::store_path().parent_path();
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A store made before the program starts, with `rows` texts "row 1" ... "row N".
void make_store(int rows) {
  std::filesystem::create_directories(data_dir());
  auto conn = db::init(apptest::store_path());
  if (!conn) throw std::runtime_error(conn.error().message);
  for (int i = 1; i <= rows; ++i) (void)db::insert(*conn, "row " + std::to_string(i), "text", std::nullopt, i);
}

TEST(Startup, FirstStartCreatesAPrivateDirectoryAndStoreAndCapturesTheClipboardsText) {
  auto r = apptest::run_program(
      [](Driver& d) {
        // Captured at once, maybe before the page listens: the page then has it from the history.
        report("history", d.wait_history(1));
        report("dir_mode", mode_of(data_dir()));
        report("store_mode", mode_of(apptest::store_path()));
        report("store", apptest::store_rows());
      },
      [] { apptest::xclip_copy("on the clipboard at start"); });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(reported(r, "history"), Json({"on the clipboard at start"}));
  EXPECT_EQ(reported(r, "dir_mode"), 0700);
  EXPECT_EQ(reported(r, "store_mode"), 0600);
  EXPECT_EQ(reported(r, "store"), Json({{1, "on the clipboard at start", "text", nullptr}}));
  EXPECT_EQ(r.err, "");
}

TEST(Startup, TheClipboardsTextIsCapturedAgainAtEveryStartAfterTheStoredHistory) {
  testsupport::TempDir data;
  apptest::xclip_copy("still here");
  auto use_shared_data = [&] { setenv("XDG_DATA_HOME", data.path().c_str(), 1); };
  auto first = apptest::run_program([](Driver& d) { d.wait_history(1); }, use_shared_data);
  ASSERT_EQ(first.status, 0) << first.err;
  auto second = apptest::run_program(
      [](Driver& d) {
        report("history", d.wait_history(2));
        report("store", apptest::store_rows());
      },
      use_shared_data);
  ASSERT_EQ(second.status, 0) << second.err << second.out;
  EXPECT_EQ(reported(second, "history"), Json({"still here", "still here"}));
  EXPECT_EQ(reported(second, "store"), Json({{1, "still here", "text", nullptr}, {2, "still here", "text", nullptr}}));
}

TEST(Startup, AFullStoreLoadsItsNewestRowsAndANewEntryPushesOutTheOldest) {
  auto r = apptest::run_program(
      [](Driver& d) {
        Json history = d.history_contents();
        report("loaded", {history.size(), history.front(), history.back()});
        d.copy_and_wait("newest");
        history = d.history_contents();
        report("after", {history.size(), history.front(), history.back()});
        Json rows = apptest::store_rows();
        report("store", {rows.size(), rows.front()[0], rows.back()[0]});
      },
      [] { make_store(600); });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(reported(r, "loaded"), Json({500, "row 600", "row 101"}));
  EXPECT_EQ(reported(r, "after"), Json({500, "newest", "row 102"}));
  // The first write trims the store to the newest 500 rows.
  EXPECT_EQ(reported(r, "store"), Json({500, 102, 601}));
}

TEST(Startup, AStoreWithAnUnreadableRowStartsEmptyAndStillStoresNewEntries) {
  auto r = apptest::run_program(
      [](Driver& d) {
        report("loaded", d.history_contents());
        d.copy_and_wait("new");
        report("history", d.history_contents());
        report("store_size", apptest::store_count());
      },
      [] {
        make_store(2);
        auto r =
            testsupport::run_command({"sqlite3", apptest::store_path().string(),
                                      "INSERT INTO clips (content, category, timestamp) VALUES (x'00ff', 'text', 3)"});
        if (r.status != 0) throw std::runtime_error(r.err);
      });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(reported(r, "loaded"), Json::array());
  EXPECT_EQ(reported(r, "history"), Json({"new"}));
  EXPECT_EQ(reported(r, "store_size"), 4);
  EXPECT_EQ(r.err, "");
}

TEST(Startup, WithoutAStoreEverythingWorksInMemoryAfterOneLine) {
  std::string path;
  auto r = apptest::run_program(
      [](Driver& d) {
        d.copy_and_wait("in memory");
        report("event", d.events().back());
        report("history", d.history_contents());
        report("clear", d.invoke("clear_history").ok);
        report("after_clear", d.history_contents());
        d.copy_and_wait("again");
        report("ids", d.invoke("get_history").value.at(0)["id"]);
      },
      [&] {
        std::filesystem::create_directories(apptest::store_path());
        path = apptest::store_path().string();
        report("path", Json(path));
      });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(reported(r, "event")["id"], 0);
  EXPECT_EQ(reported(r, "history"), Json({"in memory"}));
  EXPECT_EQ(reported(r, "clear"), true);
  EXPECT_EQ(reported(r, "after_clear"), Json::array());
  EXPECT_EQ(reported(r, "ids"), 0);
  EXPECT_EQ(r.err, "Failed to open the database: unable to open database file: " +
                       reported(r, "path").get<std::string>() + "\n");
}

TEST(Startup, AnUnresolvableDataDirectoryEndsTheProgram) {
  auto r = apptest::run_program([](Driver&) { report("ran", true); },
                                [] {
                                  unsetenv("XDG_DATA_HOME");
                                  unsetenv("HOME");
                                });
  EXPECT_EQ(r.status, 101) << r.err;
  EXPECT_EQ(r.err.rfind("could not resolve the app data directory: ", 0), 0u) << r.err;
  EXPECT_EQ(r.report("ran"), "<no report ran>");
}

}  // namespace
