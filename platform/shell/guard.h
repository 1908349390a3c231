// Callbacks of the program run on the main thread under this guard: an exception that escapes one is a fatal error of
// the main thread, so its message goes to standard error and the process ends with status 101. Services that call the
// program back from the event loop (tray menus, hot keys) wrap each call in guard() too.
#pragma once

#include <exception>
#include <string_view>
#include <type_traits>

namespace shell::detail {

inline constexpr int FATAL_EXIT_STATUS = 101;

// Writes the message and a newline to standard error, flushes standard output and error, and ends the process with
// status 101 at once: nothing of the program's own runs on the way out.
[[noreturn]] void fatal(std::string_view message);

template <class F>
decltype(auto) guard(F&& fn) noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (const std::exception& e) {
    fatal(e.what());
  } catch (...) {
    fatal("unknown exception");
  }
}

}  // namespace shell::detail
