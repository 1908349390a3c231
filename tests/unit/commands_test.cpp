// The page commands as the page sends them, through the real shell, against the real clipboard and store.
#include <gtest/gtest.h>

#include "app_harness.h"

namespace {

using apptest::Driver;
using apptest::Json;
using apptest::report;
using apptest::reported;

// Registers the display environment with gtest as a global environment, so it is set up before the
// first test of this binary and torn down after the last; the pointer is kept only so that the
// registration runs during static initialisation.
const auto* const XVFB = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

// Packs a reply into a two-element JSON array [ok, value], so that a whole answer is checked in
// one comparison; for example, a command that succeeded and returned nothing compares equal to
// Json({true, nullptr}).
Json answer(const apptest::Reply& reply) {
  return {reply.ok, reply.value};
}

TEST(Commands, CopyToClipboardWritesTheTextAndTheCaptureThreadTakesItUnlessItWasSeenLast) {
  auto r = apptest::run_program([](Driver& d) {
    // After these two copies, "newer" is the text the capture thread saw last, so copying "older"
    // again is a change and must be captured.
    d.copy_and_wait("older");
    d.copy_and_wait("newer");
    // An older entry comes back as a second, newer copy.
    report("copy_older", answer(d.invoke("copy_to_clipboard", {{"text", "older"}})));
    report("pasted", apptest::xclip_paste());
    // Waits for the third event, which is the re-copy of "older".
    report("captured", d.wait_events(3));
    // The text the capture thread saw last: no change for it.
    report("copy_last", answer(d.invoke("copy_to_clipboard", {{"text", "older"}})));
    Driver::settle();
    // Written unchanged, not trimmed; the empty text too, which is never captured.
    report("copy_blanks", answer(d.invoke("copy_to_clipboard", {{"text", "  padded\n"}})));
    report("pasted_blanks", apptest::xclip_paste());
    // The untrimmed text is on the clipboard, but the fourth event holds "padded": capture trims
    // while the clipboard write does not.
    d.wait_events(4);
    report("copy_empty", answer(d.invoke("copy_to_clipboard", {{"text", ""}})));
    report("pasted_empty", apptest::xclip_paste());
    Driver::settle();
    report("events", d.event_contents());
    report("history", d.history_contents());
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(reported(r, "copy_older"), Json({true, nullptr}));
  EXPECT_EQ(reported(r, "pasted"), "older");
  EXPECT_EQ(reported(r, "captured"), true);
  EXPECT_EQ(reported(r, "copy_last"), Json({true, nullptr}));
  EXPECT_EQ(reported(r, "copy_blanks"), Json({true, nullptr}));
  EXPECT_EQ(reported(r, "pasted_blanks"), "  padded\n");
  EXPECT_EQ(reported(r, "copy_empty"), Json({true, nullptr}));
  EXPECT_EQ(reported(r, "pasted_empty"), "");
  // Four events and no more: the copy of the last-seen "older" and the empty copy add none.
  EXPECT_EQ(reported(r, "events"), Json({"older", "newer", "older", "padded"}));
  // History runs newest first, the reverse of the event order.
  EXPECT_EQ(reported(r, "history"), Json({"padded", "older", "newer", "older"}));
}

TEST(Commands, ClearEmptiesHistoryAndStoreAndTheTextStillOnTheClipboardIsNotTakenAgain) {
  auto r = apptest::run_program([](Driver& d) {
    d.copy_and_wait("one");
    d.copy_and_wait("two");
    report("clear", answer(d.invoke("clear_history")));
    report("history", d.history_contents());
    report("store", apptest::store_rows());
    // Gives the capture thread a chance to take "two" again from the clipboard after the clear;
    // the count of 2 shows that it did not.
    Driver::settle();
    report("events_after_clear", d.events().size());
    d.copy_and_wait("three");
    report("store_after", apptest::store_rows());
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(reported(r, "clear"), Json({true, nullptr}));
  EXPECT_EQ(reported(r, "history"), Json::array());
  EXPECT_EQ(reported(r, "store"), Json::array());
  EXPECT_EQ(reported(r, "events_after_clear"), 2);
  // Ids go on above every id used before.
  EXPECT_EQ(reported(r, "store_after"), Json({{3, "three", "text", nullptr}}));
}

// Command names are matched exactly, so a change of case or a trailing blank makes the name
// unknown.
TEST(Commands, UnknownNamesAndBadArgumentsAreRejectedAndChangeNothing) {
  auto r = apptest::run_program([](Driver& d) {
    d.copy_and_wait("kept");
    Json answers = Json::array();
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
             {"Get_History", Json::object()},
             {"get_history ", Json::object()},
             {"clear", Json::object()},
             {"copy_to_clipboard", Json::object()},
             {"copy_to_clipboard", {{"text", 5}}},
             {"copy_to_clipboard", {{"text", nullptr}}},
         }) {
      answers.push_back(answer(d.invoke(cmd, args)));
    }
    report("answers", answers);
    report("pasted", apptest::xclip_paste());
    report("history", d.history_contents());
    // Members a command does not name are ignored.
    report("extra", answer(d.invoke("copy_to_clipboard", {{"text", "extra"}, {"other", 1}})));
  });
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  Json answers = reported(r, "answers");
  // The answers come back in the order the commands were sent: three unknown names, then three
  // copy_to_clipboard calls without a usable `text`.
  ASSERT_EQ(answers.size(), 6u) << answers;
  EXPECT_EQ(answers[0], Json({false, "command Get_History not found"}));
  EXPECT_EQ(answers[1], Json({false, "command get_history  not found"}));
  EXPECT_EQ(answers[2], Json({false, "command clear not found"}));
  // A missing key, a number and a null are all rejected; only the command name and the argument
  // name are required in the message, not its exact wording.
  for (int i = 3; i < 6; ++i) {
    EXPECT_FALSE(answers[i][0].get<bool>()) << answers[i];
    const std::string text = answers[i][1].get<std::string>();
    EXPECT_NE(text.find("`text`"), std::string::npos) << text;
    EXPECT_NE(text.find("copy_to_clipboard"), std::string::npos) << text;
  }
  // The rejected calls left the clipboard and the history as the single copy of "kept" made them.
  EXPECT_EQ(reported(r, "pasted"), "kept");
  EXPECT_EQ(reported(r, "history"), Json({"kept"}));
  EXPECT_EQ(reported(r, "extra"), Json({true, nullptr}));
}

}  // namespace
