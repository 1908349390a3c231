// The capture thread against the real X clipboard, with xclip as the other program, the real shell and a real
// history.db: what gets captured, what is skipped, and where each entry goes.
#include <gtest/gtest.h>

#include "app_harness.h"
#include "selection_peers.h"

namespace {

using apptest::Driver;
using apptest::Json;
using apptest::report;
using apptest::reported;
using namespace std::chrono_literals;

const auto* const XVFB = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

TEST(Capture, EachChangeIsCapturedOnceAndRepeatsBlanksAndNonTextAreSkipped) {
  auto r = apptest::run_program([](Driver& d) {
    uint64_t start = monitor::now();
    for (const char* text : {"alpha", "beta", "alpha"}) d.copy_and_wait(text);
    // Unchanged after trimming, white space only, or no text at all: nothing, and the last text seen stays "alpha",
    // so the same text with blanks around it after them is still no change.
    apptest::xclip_copy("alpha");
    Driver::settle();
    apptest::xclip_copy("  alpha \n");
    Driver::settle();
    apptest::xclip_copy(" \t\n ");
    Driver::settle();
    apptest::xclip_copy("\x89PNG not really", "image/png");
    Driver::settle();
    apptest::xclip_copy("\n alpha\t");
    Driver::settle();
    d.copy_and_wait("  https://shop.example/item?id=7&utm_source=news#top \n");

    report("events", d.event_contents());
    report("history", d.history_contents());
    report("store", apptest::store_rows());
    Json last = d.events().back();
    report("last", {last["category"], last["cleaned"], last["id"]});
    report("stamped_now",
           last["timestamp"].get<uint64_t>() >= start && last["timestamp"].get<uint64_t>() <= monitor::now());
    // The page gets the same record that the history keeps.
    report("event_is_history", d.invoke("get_history").value.at(0) == last);
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::string url = "https://shop.example/item?id=7&utm_source=news#top";
  EXPECT_EQ(reported(r, "events"), Json({"alpha", "beta", "alpha", url}));
  EXPECT_EQ(reported(r, "history"), Json({url, "alpha", "beta", "alpha"}));
  EXPECT_EQ(reported(r, "store"), Json({{1, "alpha", "text", nullptr},
                                        {2, "beta", "text", nullptr},
                                        {3, "alpha", "text", nullptr},
                                        {4, url, "url", "https://shop.example/item?id=7#top"}}));
  EXPECT_EQ(reported(r, "last"), Json({"url", "https://shop.example/item?id=7#top", 4}));
  EXPECT_EQ(reported(r, "stamped_now"), true);
  EXPECT_EQ(reported(r, "event_is_history"), true);
  EXPECT_EQ(r.err, "");
}

TEST(Capture, SecretLookingTextsNeverReachTheStoreTheHistoryOrThePage) {
  const std::vector<std::string> secrets = {
      "ghp_0123456789abcdefghijABCDEFGHIJ012345",
      "export OPENAI_API_KEY=sk-abcdefghij0123456789",
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA0Z3VS5JJcds3xfn/ygWyF8PbnGy0AHB7MhgHcTz6sE2I2yPB\n"
      "-----END RSA PRIVATE KEY-----",
      "4111 1111 1111 1111",
      "a1b2c3d4e5f6g7h8i9j0",
  };
  auto r = apptest::run_program([&](Driver& d) {
    for (const auto& secret : secrets) {
      apptest::xclip_copy(secret);
      Driver::settle();
      // Copied again right away it is not even looked at again; still nothing.
      apptest::xclip_copy(secret);
      Driver::settle();
    }
    d.copy_and_wait("an ordinary sentence");
    report("events", d.event_contents());
    report("history", d.history_contents());
    report("store", apptest::store_rows());
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(reported(r, "events"), Json({"an ordinary sentence"}));
  EXPECT_EQ(reported(r, "history"), Json({"an ordinary sentence"}));
  EXPECT_EQ(reported(r, "store"), Json({{1, "an ordinary sentence", "text", nullptr}}));
  EXPECT_EQ(r.err, "");
}

TEST(Capture, TextCopiedWhilePausedIsNotCapturedAfterResumingUnlessTheClipboardChanges) {
  auto r = apptest::run_program([](Driver& d) {
    d.copy_and_wait("before the pause");
    // The tray's "pause" item, as the tray menu holds it.
    auto item = shelltest::on_main(
        d.app(), [&] { return *shell::MenuItem::with_id(d.app(), "pause", "Pause capture", true, std::nullopt); });
    auto choose_pause = [&] {
      return shelltest::on_main(d.app(), [&] {
        on_tray_menu(d.app(), shell::MenuEvent{"pause"}, item);
        return Json{d.state().paused.load(), item.text()};
      });
    };
    report("paused", choose_pause());
    apptest::xclip_copy("copied while paused");
    Driver::settle();
    report("resumed", choose_pause());
    Driver::settle();
    report("after_resuming", d.event_contents());
    d.copy_and_wait("something else");
    d.copy_and_wait("copied while paused");
    report("events", d.event_contents());
    report("store", apptest::store_rows().size());
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(reported(r, "paused"), Json({true, "Resume capture"}));
  EXPECT_EQ(reported(r, "resumed"), Json({false, "Pause capture"}));
  EXPECT_EQ(reported(r, "after_resuming"), Json({"before the pause"}));
  EXPECT_EQ(reported(r, "events"), Json({"before the pause", "something else", "copied while paused"}));
  EXPECT_EQ(reported(r, "store"), 3);
}

TEST(Capture, AFailedStoreWriteIsReportedAndTheEntryGoesOnWithIdZero) {
  auto r = apptest::run_program([](Driver& d) {
    d.copy_and_wait("stored");
    // Another program holds a write lock on the store for longer than the busy timeout.
    auto locker = testsupport::spawn_background(
        {"sqlite3", apptest::store_path().string(), "BEGIN EXCLUSIVE;", ".shell sleep 20"});
    std::this_thread::sleep_for(500ms);
    d.copy_and_wait("not stored");
    d.wait_events(2, 15s);
    testsupport::kill_and_wait(locker);
    report("events", d.events());
    report("history_ids", [&] {
      Json ids = Json::array();
      for (const auto& e : d.invoke("get_history").value) ids.push_back(e["id"]);
      return ids;
    }());
    report("store", apptest::store_rows());
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  Json events = reported(r, "events");
  ASSERT_EQ(events.size(), 2u) << events;
  EXPECT_EQ(events[1]["content"], "not stored");
  EXPECT_EQ(events[1]["id"], 0);
  EXPECT_EQ(reported(r, "history_ids"), Json({0, 1}));
  EXPECT_EQ(reported(r, "store"), Json({{1, "stored", "text", nullptr}}));
  EXPECT_EQ(r.err, "Failed to write to the database: database is locked\n");
}

TEST(Capture, EachNewTextIsTakenWithinAPollAlsoFromAnOwnerThatTakesTheClipboardAgain) {
  auto r = apptest::run_program([](Driver& d) {
    testsupport::ScriptedOwner owner;
    // One window of one program, taking the clipboard again for each new text, as toolkits do.
    size_t events = 0;
    Json captured = Json::array();
    for (const char* text : {"first", "second", "first"}) {
      owner.offer(text);
      captured.push_back(d.wait_events(++events));
    }
    report("captured", captured);
    // Polls go on, but nothing took the clipboard: the owner is not asked again.
    Driver::settle();
    report("asked", owner.reads());
    // Our own copy is captured once, as any other program's.
    report("copied", d.invoke("copy_to_clipboard", {{"text", "from the page"}}).ok);
    report("copy_captured", d.wait_events(++events));
    Driver::settle();
    report("events", d.event_contents());
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(reported(r, "captured"), Json({true, true, true}));
  EXPECT_EQ(reported(r, "asked"), 3);
  EXPECT_EQ(reported(r, "copied"), true);
  EXPECT_EQ(reported(r, "copy_captured"), true);
  EXPECT_EQ(reported(r, "events"), Json({"first", "second", "first", "from the page"}));
  EXPECT_EQ(r.err, "");
}

TEST(Capture, AClipboardThatLosesItsTextAndGetsItBackIsTreatedAsAnyChange) {
  auto r = apptest::run_program([](Driver& d) {
    testsupport::ScriptedOwner owner;
    Json looked = Json::array();  // whether the capture thread asked for each text below
    owner.offer("kept");
    d.wait_events(1);
    owner.offer_no_text();
    looked.push_back(owner.wait_asked());
    // The same text as before the gap: it is still the last one seen, so no entry.
    owner.offer("kept");
    looked.push_back(owner.wait_asked());
    owner.offer("changed");
    d.wait_events(2);
    // No owner at all, then a new owner window with the text seen last: no entry either.
    owner.go_away();
    Driver::settle();
    owner.offer("changed");
    looked.push_back(owner.wait_asked());
    // Another program offering no text, then the same text again, then a new one.
    apptest::xclip_copy("\x89PNG not really", "image/png");
    Driver::settle();
    owner.offer("changed");
    looked.push_back(owner.wait_asked());
    owner.offer("last");
    d.wait_events(3);
    report("looked", looked);
    report("events", d.event_contents());
    report("store", apptest::store_rows());
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(reported(r, "looked"), Json({true, true, true, true}));
  EXPECT_EQ(reported(r, "events"), Json({"kept", "changed", "last"}));
  EXPECT_EQ(reported(r, "store"),
            Json({{1, "kept", "text", nullptr}, {2, "changed", "text", nullptr}, {3, "last", "text", nullptr}}));
  EXPECT_EQ(r.err, "");
}

}  // namespace
