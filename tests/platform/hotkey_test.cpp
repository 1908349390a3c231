// The hot-key service against a real X server, with xdotool as the user's keyboard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hotkey_core.h"
#include "shell_harness.h"
#include "xvfb.h"

using hotkey::Shortcut;
using hotkey::ShortcutState;
using testsupport::run_command;

namespace {

const auto* const XVFB = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

// Runs GTK's main loop until `done` or the timeout.
template <class F>
void pump(F done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void pump_for(std::chrono::milliseconds time) {
  pump([] { return false; }, time);
}

void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto r = run_command(args);
  ASSERT_EQ(r.status, 0) << r.err;
}

struct Recorded {
  std::string code;
  ShortcutState state;
};

class Hotkey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto r = hotkey::detail::register_shortcuts({{hotkey::SHIFT | hotkey::SUPER, "KeyV"}},
                                                [](const Shortcut& s, const hotkey::ShortcutEvent& e) {
                                                  events().push_back({s.code, e.state});
                                                });
    ASSERT_TRUE(r.ok()) << r.error();
  }
  void SetUp() override {
    pump_for(std::chrono::milliseconds(50));
    events().clear();
  }
  static std::vector<Recorded>& events() {
    static std::vector<Recorded> all;
    return all;
  }
  // Waits for a press and a release and checks that nothing else came.
  void expect_one_press_and_release(const std::string& what) {
    pump([] { return events().size() >= 2; }, std::chrono::seconds(5));
    pump_for(std::chrono::milliseconds(100));
    ASSERT_EQ(events().size(), 2u) << what;
    EXPECT_EQ(events()[0].code, "KeyV") << what;
    EXPECT_EQ(events()[0].state, ShortcutState::Pressed) << what;
    EXPECT_EQ(events()[1].state, ShortcutState::Released) << what;
  }
};

TEST_F(Hotkey, DeliversOnePressAndOneRelease) {
  // Keys without Super come first: had they been caught, they would be in front of the shortcut's events.
  xdotool({"key", "v", "shift+v", "ctrl+shift+v", "super+v"});
  xdotool({"key", "shift+super+v"});
  expect_one_press_and_release("shift+super+v after plain keys");
}

TEST_F(Hotkey, WorksWithTheLockKeysOn) {
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    events().clear();
    xdotool({"key", lock});
    xdotool({"key", "shift+super+v"});
    expect_one_press_and_release(std::string("with ") + lock + " on");
    xdotool({"key", lock});
  }
}

TEST_F(Hotkey, AHeldKeyPressesOnce) {
  xdotool({"keydown", "shift+super+v"});
  // Long enough for the server's auto-repeat (660 ms delay, then 25 a second) to start.
  pump_for(std::chrono::milliseconds(1200));
  xdotool({"keyup", "shift+super+v"});
  expect_one_press_and_release("held for 1.2 s");
}

TEST_F(Hotkey, CombinationsThatCannotBeRegistered) {
  // Another program holds Shift+Super+B.
  Display* other = XOpenDisplay(nullptr);
  KeyCode b = XKeysymToKeycode(other, XK_b);
  for (unsigned locks : {0u, unsigned{LockMask}})
    XGrabKey(other, b, ShiftMask | Mod4Mask | locks, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  struct Case {
    const char* name;
    std::vector<Shortcut> shortcuts;
  };
  const Case cases[] = {
      {"unknown code", {{hotkey::SHIFT | hotkey::SUPER, "KeyNope"}}},
      {"empty code", {{hotkey::SUPER, ""}}},
      {"held by another program", {{hotkey::SHIFT | hotkey::SUPER, "KeyB"}}},
      {"second of two held by another program",
       {{hotkey::SHIFT | hotkey::SUPER, "KeyN"}, {hotkey::SHIFT | hotkey::SUPER, "KeyB"}}},
      {"registered before, with one held by another program",
       {{hotkey::SHIFT | hotkey::SUPER, "KeyV"}, {hotkey::SHIFT | hotkey::SUPER, "KeyB"}}},
  };
  for (const auto& c : cases) {
    auto r = hotkey::detail::register_shortcuts(c.shortcuts, [](const Shortcut&, const hotkey::ShortcutEvent&) {
      ADD_FAILURE() << "handler of a failed registration called";
    });
    EXPECT_FALSE(r.ok()) << c.name;
  }

  // The failed call left nothing grabbed: Shift+Super+N is free for another program.
  XSync(other, False);
  KeyCode n = XKeysymToKeycode(other, XK_n);
  struct Trap {
    static int on_error(Display*, XErrorEvent* e) {
      code() = e->error_code;
      return 0;
    }
    static int& code() {
      static int c = 0;
      return c;
    }
  };
  // The handler is process-wide: GDK's own goes back in place at once.
  XErrorHandler gdk_handler = XSetErrorHandler(Trap::on_error);
  XGrabKey(other, n, ShiftMask | Mod4Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  XSetErrorHandler(gdk_handler);
  EXPECT_EQ(Trap::code(), 0) << "Shift+Super+N is still grabbed after the failed registration";
  XCloseDisplay(other);

  // And the shortcut registered before still works.
  xdotool({"key", "shift+super+v"});
  expect_one_press_and_release("after the failed registrations");
}

// An exception out of the handler ends the program with status 101, like every fatal error on the main thread. The
// program is a child process of the test, on the same display.
TEST(HotkeyFatal, AnExceptionFromTheHandlerEndsTheProgram) {
  auto r = shelltest::run_child([] {
    if (!gtk_init_check(nullptr, nullptr)) _exit(97);
    auto registered = hotkey::detail::register_shortcuts(
        {{hotkey::CONTROL | hotkey::SUPER, "F5"}},
        [](const Shortcut&, const hotkey::ShortcutEvent&) { throw std::runtime_error("handler failed"); });
    if (!registered.ok()) _exit(96);
    run_command({"xdotool", "key", "ctrl+super+F5"});
    pump_for(std::chrono::seconds(5));
  });
  EXPECT_EQ(r.status, 101) << r.out << r.err;
  EXPECT_NE(r.err.find("handler failed\n"), std::string::npos) << r.err;
}

}  // namespace
