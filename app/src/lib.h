// The library's root: the history record, the shared state, and the program's entry points and handlers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db.h"
#include "hotkey.h"
#include "shell.h"
#include "tray.h"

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

// Thrown by a take of a lock whose holder failed fatally: the data behind it may be half-changed, so the taking
// thread fails too.
class LockBroken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value behind its own lock. A holder that leaves by an exception (a fatal failure of its thread) breaks the lock
// for good; nothing repairs it.
template <class T>
class Locked {
 public:
  class Guard {
   public:
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_take_) owner_->broken_ = true;
      owner_->mutex_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    friend class Locked;
    explicit Guard(Locked* owner) : owner_(owner), exceptions_at_take_(std::uncaught_exceptions()) {}
    Locked* owner_;
    int exceptions_at_take_;
  };

  Guard lock() {
    mutex_.lock();
    if (broken_) {
      mutex_.unlock();
      throw LockBroken("a thread failed while holding the lock");
    }
    return Guard(this);
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
  T value_{};
};

// The one state that the main thread and the capture thread share. No code holds both locks at once.
struct AppState {
  Locked<std::deque<ClipEntry>> history;             // newest first, at most HISTORY_LIMIT
  Locked<std::optional<db::Connection>> connection;  // empty without a store
  std::atomic<bool> paused{false};
};

// Writes one failure report to standard error: the fixed text, the error's own text and a line feed, in one write so
// that reports from two threads never interleave.
void report_failure(std::string_view prefix, std::string_view detail);

// Page commands: get_history, copy_to_clipboard, clear_history. Returns whether it took the call.
bool dispatch_command(shell::CommandCall& call);

// Called once by the shell when its event loop is ready.
qs::Result<void> setup_hook(shell::App& app);

// Window events: a close request only hides the window.
void hide_on_close(const shell::Window& window, shell::WindowEvent& event);

// Tray menu choices; `pause_item` is the menu's "pause" item, held so that its text can follow the pause state.
void on_tray_menu(const shell::AppHandle& app, const shell::MenuEvent& event, const shell::MenuItem& pause_item);

// Every press and release of the global shortcut: a press shows or hides the window.
void toggle_main_window(const shell::AppHandle& app, const hotkey::Shortcut& shortcut,
                        const hotkey::ShortcutEvent& event);

// Builds, registers and runs the application: `run()` does not come back while the program runs.
// `run::inner` builds the application context.
class run {
 public:
  [[noreturn]] run();
  static shell::Context inner(shell::AssetTable assets);
};
