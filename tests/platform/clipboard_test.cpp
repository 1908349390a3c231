// The clipboard service against a real X server, with xclip as the user's other program.
#include "clipboard.h"

// gtest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "selection_peers.h"
#include "xvfb.h"

using testsupport::run_command;

namespace {

auto* const xvfb = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

Window clipboard_owner() {
  static Display* display = XOpenDisplay(nullptr);
  return XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
}

// xclip returns before its request for the selection has reached the server, so wait until the owner has changed.
void xclip_in(const std::string& text, const std::string& target = "UTF8_STRING") {
  Window before = clipboard_owner();
  auto r = run_command({"xclip", "-selection", "clipboard", "-t", target, "-i"}, text);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < 250 && clipboard_owner() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(clipboard_owner(), before) << "xclip did not take the clipboard";
}

testsupport::CommandResult xclip_out(const std::string& target = "UTF8_STRING") {
  return run_command({"xclip", "-selection", "clipboard", "-t", target, "-o"});
}

// A text of about `bytes` bytes whose multi-byte characters fall across every boundary of the pieces it travels in.
std::string large_text(size_t bytes) {
  const std::string unit = "line of text with é, 漢字 and 🎉 ";
  std::string text;
  text.reserve(bytes + unit.size());
  for (size_t i = 0; text.size() < bytes; ++i) text += unit + std::to_string(i) + "\n";
  return text;
}

// A client of its own on the display, for playing owners and requestors that behave badly.
struct RawClient {
  Display* display = XOpenDisplay(nullptr);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  ~RawClient() { XCloseDisplay(display); }

  // Leaves the clipboard without an owner.
  void clear() {
    XSetSelectionOwner(display, clipboard, None, CurrentTime);
    XSync(display, False);
  }
};

clipboard::Clipboard open_clipboard() {
  auto c = clipboard::Clipboard::open();
  EXPECT_TRUE(c.ok()) << c.error();
  return std::move(c).value();
}

struct Case {
  const char* name;
  std::string text;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"ascii", "hello clipboard"},
      {"multi-byte UTF-8", "Grüße, 世界 🎉 — ñ"},
      {"surrounding blanks and line feeds", "  \n text \t\n"},
      {"empty", ""},
      {"20 MB", large_text(20 * 1024 * 1024)},
  };
  return all;
}

TEST(Clipboard, ReadsWhatAnotherProgramWrote) {
  auto cb = open_clipboard();
  for (const auto& c : cases()) {
    xclip_in(c.text);
    auto got = cb.get_text();
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_TRUE(*got == c.text) << c.name << ": read " << got->size() << " bytes, expected " << c.text.size();
  }
}

TEST(Clipboard, WrittenTextIsServedToOtherProgramsAfterTheHandleIsGone) {
  for (const auto& c : cases()) {
    {
      auto cb = open_clipboard();
      auto set = cb.set_text(c.text);
      ASSERT_TRUE(set.ok()) << c.name << ": " << set.error();
    }
    auto out = xclip_out();
    ASSERT_EQ(out.status, 0) << c.name << ": " << out.err;
    EXPECT_TRUE(out.out == c.text) << c.name << ": xclip read " << out.out.size() << " bytes, expected "
                                   << c.text.size();
  }
}

TEST(Clipboard, OwnTextReadsBackThroughAnotherHandle) {
  auto writer = open_clipboard();
  auto reader = open_clipboard();
  for (const auto& c : cases()) {
    ASSERT_TRUE(writer.set_text(c.text).ok()) << c.name;
    auto got = reader.get_text();
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_TRUE(*got == c.text) << c.name << ": read " << got->size() << " bytes, expected " << c.text.size();
  }
}

TEST(Clipboard, WritingReplacesAnotherProgramsText) {
  xclip_in("theirs");
  ASSERT_TRUE(open_clipboard().set_text("ours").ok());
  EXPECT_EQ(xclip_out().out, "ours");
  // And the other way: once another program takes the clipboard, its text is what everybody reads.
  xclip_in("theirs again");
  EXPECT_EQ(*open_clipboard().get_text(), "theirs again");
}

TEST(Clipboard, OffersTheUsualTextTargets) {
  ASSERT_TRUE(open_clipboard().set_text("Grüße €").ok());
  auto targets = xclip_out("TARGETS");
  ASSERT_EQ(targets.status, 0) << targets.err;
  for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"})
    EXPECT_NE(targets.out.find(t), std::string::npos) << t << " missing from " << targets.out;
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8").out, "Grüße €");
  // STRING is Latin-1: what it cannot hold becomes '?'.
  EXPECT_EQ(xclip_out("STRING").out, "Gr\xFC\xDF\x65 ?");
}

TEST(Clipboard, ReadFailures) {
  auto cb = open_clipboard();
  RawClient client;

  client.clear();
  EXPECT_FALSE(cb.get_text().ok()) << "no owner";

  xclip_in("\x89PNG not text", "image/png");
  EXPECT_FALSE(cb.get_text().ok()) << "an owner that offers no text";

  for (std::string bad : {"\xFF\xFE abc", "ab\xC3", "\xED\xA0\x80 surrogate", "\xC0\xAF overlong"}) {
    xclip_in(bad);
    EXPECT_FALSE(cb.get_text().ok()) << "invalid UTF-8 " << testing::PrintToString(bad);
  }

  // An owner that never answers costs one bounded wait, and the handle works afterwards.
  XSetSelectionOwner(client.display, client.clipboard, client.window, CurrentTime);
  XSync(client.display, False);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(cb.get_text().ok()) << "an owner that does not answer";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  xclip_in("after the silent owner");
  auto got = cb.get_text();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "after the silent owner");
}

TEST(Clipboard, ReadsFromAThreadOfItsOwnWhileTheMainThreadWrites) {
  // Like the capture thread: one handle, opened and polled on its own thread.
  std::vector<std::string> seen;
  std::string error;
  std::thread reader([&] {
    auto cb = clipboard::Clipboard::open();
    if (!cb) {
      error = cb.error();
      return;
    }
    for (int i = 0; i < 200 && (seen.empty() || seen.back() != "third"); ++i) {
      auto t = cb->get_text();
      if (t && (seen.empty() || seen.back() != *t)) seen.push_back(*t);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (const char* text : {"first", "second", "third"}) {
    // Each write opens a fresh handle and drops it, as a page command does.
    ASSERT_TRUE(open_clipboard().set_text(text).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  reader.join();
  ASSERT_EQ(error, "");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "third");
}

// Waits for a SelectionNotify on the client's window.
bool wait_notify(RawClient& c, XEvent& event) {
  for (int i = 0; i < 100; ++i) {
    while (XPending(c.display)) {
      XNextEvent(c.display, &event);
      if (event.type == SelectionNotify) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Clipboard, RequestorsThatMisbehaveDoNotWedgeTheOwner) {
  const std::string text = large_text(2 * 1024 * 1024);
  ASSERT_TRUE(open_clipboard().set_text(text).ok());
  {
    // Starts an incremental transfer and never reads a piece, then vanishes in the middle of it.
    RawClient stalled;
    Atom utf8 = XInternAtom(stalled.display, "UTF8_STRING", False);
    Atom prop = XInternAtom(stalled.display, "STALLED", False);
    XConvertSelection(stalled.display, stalled.clipboard, utf8, prop, stalled.window, CurrentTime);
    XFlush(stalled.display);
    XEvent event;
    ASSERT_TRUE(wait_notify(stalled, event));
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(stalled.display, stalled.window, prop, 0, 1, False, AnyPropertyType, &type, &format, &items,
                       &after, &data);
    if (data) XFree(data);
    EXPECT_EQ(type, XInternAtom(stalled.display, "INCR", False));

    auto out = xclip_out();
    EXPECT_TRUE(out.out == text) << "served while another transfer stalls";
  }
  auto out = xclip_out();
  EXPECT_TRUE(out.out == text) << "served after the stalled requestor vanished";
}

// What a read gives: the text, "same" when the handle says nothing changed since its last successful read, or
// "fails".
std::string describe(const qs::Result<std::optional<std::string>>& read) {
  if (!read) return "fails";
  return *read ? **read : "same";
}

TEST(Clipboard, AnUnchangedClipboardIsNotAskedAgain) {
  struct Step {
    const char* name;
    std::function<void(testsupport::ScriptedOwner&)> act;
    std::vector<std::string> reads;  // what get_changed_text gives, read after read
    int asked;                       // requests that reached the owner after the step, in all
  };
  const std::vector<Step> steps = {
      {"a text", [](auto& o) { o.offer("one"); }, {"one", "same", "same"}, 1},
      {"the same window takes it again with another text", [](auto& o) { o.offer("two"); }, {"two", "same"}, 2},
      {"and again with the same text", [](auto& o) { o.offer("two"); }, {"two", "same"}, 3},
      // A failed read is not kept: each read asks again until one succeeds.
      {"no text offered", [](auto& o) { o.offer_no_text(); }, {"fails", "fails"}, 5},
      {"text again", [](auto& o) { o.offer("two"); }, {"two", "same"}, 6},
      {"the owner gone", [](auto& o) { o.go_away(); }, {"fails", "fails"}, 6},
      {"a new owner window", [](auto& o) { o.offer("three"); }, {"three", "same"}, 7},
  };
  testsupport::ScriptedOwner owner;
  auto cb = open_clipboard();
  for (const auto& step : steps) {
    step.act(owner);
    std::vector<std::string> got;
    for (size_t i = 0; i < step.reads.size(); ++i) got.push_back(describe(cb.get_changed_text()));
    EXPECT_EQ(got, step.reads) << step.name;
    EXPECT_EQ(owner.reads(), step.asked) << step.name;
    // get_text gives the text itself where get_changed_text says "same", still without asking.
    if (step.reads.back() == "same") {
      auto text = cb.get_text();
      EXPECT_TRUE(text && *text == step.reads.front()) << step.name;
      EXPECT_EQ(owner.reads(), step.asked) << step.name;
    }
  }
}

TEST(Clipboard, ANewOwnerDuringAReadMakesTheNextReadAskAgain) {
  for (bool before_answer : {true, false}) {
    SCOPED_TRACE(before_answer ? "new owner before the answer" : "new owner after the answer");
    testsupport::ScriptedOwner owner;
    auto cb = open_clipboard();
    owner.offer_and_change_when_read("old", "new", before_answer);
    EXPECT_EQ(describe(cb.get_changed_text()), "old");
    owner.wait_idle();
    EXPECT_EQ(describe(cb.get_changed_text()), "new");
    EXPECT_EQ(describe(cb.get_changed_text()), "same");
    EXPECT_EQ(owner.reads(), 2);
  }
}

TEST(Clipboard, WithoutNoticesEveryReadAsksTheOwner) {
  testsupport::ScriptedOwner owner;
  auto cb = clipboard::Clipboard::open_without_notices();
  ASSERT_TRUE(cb.ok()) << cb.error();
  owner.offer("unchanged");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(describe(cb->get_changed_text()), "unchanged") << "read " << i;
    EXPECT_EQ(owner.reads(), i);
  }
  auto text = cb->get_text();
  EXPECT_TRUE(text && *text == "unchanged");
  EXPECT_EQ(owner.reads(), 4);
  // And it still follows a change.
  owner.offer("changed");
  EXPECT_EQ(describe(cb->get_changed_text()), "changed");
}

TEST(Clipboard, HandOverGivesTheTextToARunningClipboardManager) {
  struct Case {
    const char* name;
    bool manager, silent_manager, another_program_took_it;
    bool handed;
    std::optional<std::string> pasted;  // what another program reads afterwards; nullopt: no text
    int save_requests;
  };
  const std::vector<Case> cases = {
      {"a manager runs", true, false, false, true, "handed over", 1},
      {"no manager runs", false, false, false, false, "handed over", 0},
      {"another program holds the clipboard", true, false, true, false, "theirs", 0},
      {"the manager never answers", true, true, false, false, "handed over", 1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(open_clipboard().set_text("handed over").ok()) << c.name;
    if (c.another_program_took_it) xclip_in("theirs");
    std::optional<testsupport::TestClipboardManager> manager;
    if (c.manager) manager.emplace(c.silent_manager);
    // Only the silent manager waits out the limit; the others answer or end at once, so theirs can be generous
    // enough for a loaded machine.
    auto limit = c.silent_manager ? std::chrono::milliseconds(500) : std::chrono::milliseconds(20000);
    EXPECT_EQ(clipboard::hand_over(limit), c.handed) << c.name;
    if (manager) {
      EXPECT_EQ(manager->save_requests(c.save_requests), c.save_requests) << c.name;
      if (c.handed) {
        EXPECT_EQ(manager->saved(), "handed over") << c.name;
        // The manager serves the text now, so it outlives this process.
        EXPECT_TRUE(manager->owns_clipboard()) << c.name;
      }
    }
    auto out = xclip_out();
    EXPECT_EQ(out.status == 0 ? std::optional<std::string>(out.out) : std::nullopt, c.pasted) << c.name;
  }
}

TEST(Clipboard, OpenFailsWithoutADisplay) {
  std::string display = getenv("DISPLAY");
  unsetenv("DISPLAY");
  auto cb = clipboard::Clipboard::open();
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(cb.ok());
  EXPECT_EQ(cb.error(), "The selected clipboard is not supported with the current system configuration.");
}

}  // namespace
