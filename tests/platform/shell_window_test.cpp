// The window under a real window manager (openbox on Xvfb): created at start with the focus, shown, hidden, brought
// back to the front with the keyboard focus while another program's window has it, and a close request that the
// handler cancels. The X side is read with xdotool, as the user's other programs see it.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "shell_harness.h"

using shelltest::report;
using testsupport::run_command;

namespace {

const auto* const XVFB = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment(true));

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string active_window() {
  return trim(run_command({"xdotool", "getactivewindow"}).out);
}

// Polls cond every 50 ms until it holds, for up to twenty seconds: a loaded machine can take that long.
template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 400; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

std::string our_window() {
  std::string id;
  eventually([&] {
    id = trim(run_command({"xdotool", "search", "--name", "^Quorraspindle$"}).out);
    return !id.empty() && id.find('\n') == std::string::npos;
  });
  return id;
}

const char* yes(bool b) {
  return b ? "yes" : "no";
}

struct Shared {
  std::mutex mu;
  std::string typed;
  std::atomic<bool> page_focused{false};  // as the page last told it
  std::promise<void> page_ready;
  std::atomic<int> close_requests{0}, destroyed{0};
};

// Runs the typing page with a driver thread that starts once the page is ready.
shelltest::ChildResult run_driven(std::function<void(const shell::AppHandle&, Shared&)> driver, bool prevent_close) {
  return shelltest::run_child([&] {
    auto shared = std::make_shared<Shared>();
    shell::Builder builder;
    builder.invoke_handler([shared](shell::CommandCall& call) {
      if (call.name() == "done") {
        shared->page_ready.set_value();
      } else if (call.name() == "focus") {
        shared->page_focused = call.args().at("focused").get<bool>();
      } else if (call.name() == "typed") {
        std::lock_guard lock(shared->mu);
        shared->typed = call.args().at("text").get<std::string>();
      } else {
        return false;
      }
      call.resolve(nullptr);
      return true;
    });
    builder.on_window_event([shared, prevent_close](const shell::Window&, shell::WindowEvent& ev) {
      if (ev.kind() == shell::WindowEvent::Kind::CloseRequested) {
        ++shared->close_requests;
        if (prevent_close) ev.prevent_close();
      }
      if (ev.kind() == shell::WindowEvent::Kind::Destroyed) ++shared->destroyed;
    });
    builder.setup([shared, driver](shell::App& app) -> qs::Result<void> {
      std::thread([shared, driver, handle = app.handle()] {
        shared->page_ready.get_future().wait();
        driver(handle, *shared);
        handle.exit(0);
      }).detach();
      return {};
    });
    (void)builder.run(shelltest::test_context("bridge", "index.html?scenario=typing"));
    _exit(98);
  });
}

using MaybeWindow = std::optional<shell::Window>;

// Runs fn with the window `main` on the main thread.
template <class F>
auto with_main(const shell::AppHandle& app, F fn) {
  return shelltest::on_main(app, [&] {
    MaybeWindow w = app.get_window("main");
    return fn(w);
  });
}

std::string visible(const MaybeWindow& w) {
  if (!w) return "gone";
  auto v = w->is_visible();
  return v.ok() ? yes(*v) : "failed";
}

}  // namespace

TEST(ShellWindow, ShowsHidesAndTakesTheFocusBackFromAnotherProgram) {
  auto r = run_driven(
      [](const shell::AppHandle& app, Shared& shared) {
        std::string ours = our_window();
        report("initial_focus", yes(eventually([&] { return active_window() == ours; })));
        std::string geometry = trim(run_command({"xdotool", "getwindowgeometry", ours}).out);
        std::replace(geometry.begin(), geometry.end(), '\n', ' ');
        report("geometry", geometry);
        report("visible_title", with_main(app, [](MaybeWindow& w) {
                 auto title = w ? w->title() : qs::Result<std::string>(qs::fail(std::string("gone")));
                 return visible(w) + " " + (title.ok() ? *title : title.error());
               }));

        // Another program's window takes the focus, from the window and then from its page.
        pid_t other = testsupport::spawn_background({"xev", "-name", "other-program"});
        report("other_focused", yes(eventually([&] { return !active_window().empty() && active_window() != ours; })));
        report("page_unfocused", yes(eventually([&] { return !shared.page_focused; })));

        // The activation request brings ours to the front with the keyboard focus: once the page has it too, typing
        // reaches the page.
        with_main(app, [](MaybeWindow& w) { return w->set_focus().ok(); });
        report("refocused", yes(eventually([&] { return active_window() == ours; })));
        report("page_refocused", yes(eventually([&] { return shared.page_focused.load(); })));
        run_command({"xdotool", "type", "--delay", "20", "abc"});
        report("typed", yes(eventually([&] {
                 std::lock_guard lock(shared.mu);
                 return shared.typed == "abc";
               })));

        with_main(app, [](MaybeWindow& w) { return w->hide().ok(); });
        report("hidden", with_main(app, [](MaybeWindow& w) { return visible(w); }));
        // Until the window manager has let it go, showing it again would race its handling of the unmap.
        report("unmapped", yes(eventually([&] {
                 return run_command({"xdotool", "search", "--onlyvisible", "--name", "^Quorraspindle$"}).out.empty() &&
                        !testsupport::managed_by_window_manager(std::strtoul(ours.c_str(), nullptr, 10));
               })));

        // Hidden behind nothing, shown again and focused, as the shortcut and the tray item do it.
        with_main(app, [](MaybeWindow& w) { return w->show().ok() && w->set_focus().ok(); });
        report("shown", with_main(app, [](MaybeWindow& w) { return visible(w); }));
        report("shown_focused", yes(eventually([&] { return active_window() == ours; })));
        testsupport::kill_and_wait(other);
      },
      true);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.report("initial_focus"), "yes");
  EXPECT_NE(r.report("geometry").find("Geometry: 440x640"), std::string::npos) << r.report("geometry");
  EXPECT_EQ(r.report("visible_title"), "yes Quorraspindle");
  EXPECT_EQ(r.report("other_focused"), "yes");
  EXPECT_EQ(r.report("page_unfocused"), "yes");
  EXPECT_EQ(r.report("refocused"), "yes");
  EXPECT_EQ(r.report("page_refocused"), "yes");
  EXPECT_EQ(r.report("typed"), "yes");
  EXPECT_EQ(r.report("hidden"), "no");
  EXPECT_EQ(r.report("unmapped"), "yes");
  EXPECT_EQ(r.report("shown"), "yes");
  EXPECT_EQ(r.report("shown_focused"), "yes");
}

TEST(ShellWindow, ACloseRequestTheHandlerCancelsKeepsTheWindow) {
  for (bool prevent : {true, false}) {
    SCOPED_TRACE(prevent ? "cancelled" : "allowed");
    auto r = run_driven(
        [](const shell::AppHandle& app, Shared& shared) {
          std::string ours = our_window();
          // The window manager's close button: a WM_DELETE_WINDOW request to the window.
          run_command({"wmctrl", "-i", "-c", ours});
          eventually([&] { return shared.close_requests > 0; });
          // The request's handling, the window's destruction included, has ended once the main thread runs this.
          std::string window = with_main(app, [](MaybeWindow& w) { return visible(w); });
          report("requests", std::to_string(shared.close_requests.load()));
          report("destroyed", std::to_string(shared.destroyed.load()));
          report("window", window);
        },
        prevent);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.report("requests"), "1");
    EXPECT_EQ(r.report("destroyed"), prevent ? "0" : "1");
    EXPECT_EQ(r.report("window"), prevent ? "yes" : "gone");
  }
}
