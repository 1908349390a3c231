// How the shell ends the process: a failed setup, an exception escaping any handler the event loop calls, an exit
// with a code from a handler, and a display that cannot be opened. Each case runs the real shell in a child process.
#include <stdexcept>
#include <thread>

#include "guard.h"
#include "shell_harness.h"

using shelltest::report;

namespace {

// Registering the Xvfb environment at static initialisation gives every test a display server
// before it runs; the pointer is kept only so that the call happens.
const auto* const XVFB = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

struct Registered {
  // Set to 42 so that the threads case can tell the instance it passed to manage from a
  // default-built one.
  int value = 42;
};
// Never passed to manage, so asking a handle for its state must end the child with status 101 and
// "state not managed" on stderr.
struct Unregistered {};

// The status is the child's expected exit status, and stderr_has is a substring that must appear
// in its stderr; an empty stderr_has skips that check.
struct Case {
  const char* name;
  std::function<void(shell::Builder&)> configure;
  int status;
  std::string stderr_has;
};

}  // namespace

TEST(ShellExit, EndsTheProcessAsEachHandlerAsks) {
  const std::vector<Case> cases = {
      {"setup error",
       [](shell::Builder& b) {
         // A failed setup result ends the child with 101, with the failure text after the prefix
         // "failed to set up the application: ".
         b.setup([](shell::App&) -> qs::Result<void> { return qs::fail(std::string("no tray")); });
       },
       101, "failed to set up the application: no tray\n"},
      {"setup throws",
       [](shell::Builder& b) {
         // An exception thrown from setup also gives 101, but stderr shows only its what() text,
         // with no prefix.
         b.setup([](shell::App&) -> qs::Result<void> { throw std::runtime_error("setup exploded"); });
       },
       101, "setup exploded\n"},
      {"unregistered state",
       [](shell::Builder& b) {
         b.setup([](shell::App& app) -> qs::Result<void> {
           (void)app.handle().state<Unregistered>();
           return {};
         });
       },
       101, "state not managed"},
      {"exit with a code from setup",
       [](shell::Builder& b) {
         b.setup([](shell::App& app) -> qs::Result<void> {
           // The text has no newline and is not flushed, so it reaches the parent's r.out only if
           // exit(7) flushes stdio before the process ends.
           std::printf("unflushed output reaches the parent");
           app.handle().exit(7);
         });
       },
       7, ""},
      {"command handler throws",
       [](shell::Builder& b) {
         b.invoke_handler([](shell::CommandCall&) -> bool { throw std::runtime_error("command exploded"); });
       },
       101, "command exploded\n"},
      {"window event handler throws",
       [](shell::Builder& b) {
         b.on_window_event([](const shell::Window&, shell::WindowEvent&) { throw std::logic_error("event exploded"); });
       },
       101, "event exploded\n"},
      {"posted work throws",
       [](shell::Builder& b) {
         b.setup([](shell::App& app) -> qs::Result<void> {
           // The lambda runs later on the main loop, so its exception escapes the event loop
           // rather than setup, and the case still expects 101.
           app.handle().run_on_main_thread([] { throw std::runtime_error("posted exploded"); });
           return {};
         });
       },
       101, "posted exploded\n"},
      {"a service's callback throws under the guard",
       [](shell::Builder& b) {
         b.setup([](shell::App&) -> qs::Result<void> {
           // The exception is thrown inside guard, not straight out of setup, and the case still
           // expects 101 with its message.
           shell::detail::guard([] { throw std::runtime_error("tray exploded"); });
           return {};
         });
       },
       101, "tray exploded\n"},
      {"state from the main thread and another thread",
       [](shell::Builder& b) {
         b.manage(std::make_shared<Registered>());
         b.setup([](shell::App& app) -> qs::Result<void> {
           auto handle = app.handle();
           Registered* here = &handle.state<Registered>();
           Registered* there = nullptr;
           // The join comes before the comparison, so `there` has been written by the time it is
           // read.
           std::thread([&] { there = &handle.state<Registered>(); }).join();
           // Exit 0 only if both threads got the same object and it holds 42; any other outcome
           // gives 3.
           handle.exit(here == there && here->value == 42 ? 0 : 3);
         });
       },
       0, ""},
  };
  // Each case runs in its own child process, so an exit or a crash ends only that child.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = shelltest::run_child([&] {
      shell::Builder builder;
      c.configure(builder);
      (void)builder.run(shelltest::test_context("bridge"));
      // This is reached only if run returns. Status 98 then marks a shell that returned instead of
      // ending the process, and _exit skips stdio flushing and atexit handlers.
      _exit(98);
    });
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.stderr_has.empty()) {
      EXPECT_NE(r.err.find(c.stderr_has), std::string::npos) << r.err;
    }
    // Only the exit-7 case checks stdout.
    if (c.status == 7) {
      EXPECT_EQ(r.out, "unflushed output reaches the parent");
    }
  }
}

TEST(ShellExit, RunReturnsAnErrorWhenTheDisplayCannotBeOpened) {
  auto r = shelltest::run_child([] {
    // DISPLAY is set inside the child, before the builder exists, to a display that no server
    // serves.
    setenv("DISPLAY", ":9999", 1);
    shell::Builder builder;
    auto result = builder.run(shelltest::test_context("bridge"));
    report("error", result.ok() ? "none" : result.error());
    // _exit does not flush stdio, so the report is flushed by hand; exit code 5 shows that run
    // returned instead of ending the process.
    std::fflush(stdout);
    _exit(5);
  });
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.report("error"), "cannot open the X display :9999");
}

TEST(ShellExit, AnEmptyHandleHasNoState) {
  shell::AppHandle empty;
  // A default-built handle has no application, so state throws logic_error, and the next two calls
  // report failure without throwing.
  EXPECT_THROW((void)empty.state<Registered>(), std::logic_error);
  EXPECT_FALSE(empty.app_data_dir().ok());
  EXPECT_FALSE(empty.get_window("main").has_value());
}
