#include "monitor.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "classify.h"
#include "clipboard.h"
#include "db.h"
#include "guard.h"
#include "lib.h"
#include "sensitive.h"
#include "text.h"
#include "urlclean.h"

namespace monitor {

namespace {

uint64_t store(AppState& state, ClipEntry& entry) {
  auto connection = state.connection.lock();
  if (!connection->has_value()) return 0;
  db::Connection& conn = **connection;
  auto id = db::insert(conn, entry.content, entry.category, entry.cleaned, static_cast<int64_t>(entry.timestamp));
  if (!id) {
    report_failure("Failed to write to the database: ", id.error().message);
    return 0;
  }
  (void)db::trim(conn, static_cast<int64_t>(HISTORY_LIMIT));
  return static_cast<uint64_t>(*id);
}

void poll(const shell::AppHandle& app, clipboard::Clipboard& board, std::string& last_seen) {
  auto text = board.get_changed_text();
  // A text that this handle has read before went through the steps below then, and every step would skip it now:
  // its trimmed form is empty or already the last one seen.
  if (!text || !*text) return;
  std::string_view trimmed = text::trim(**text);
  if (trimmed.empty() || trimmed == last_seen) return;
  // Remembered before the pause and secret tests, so that neither kind of text is taken later without a change.
  last_seen.assign(trimmed);

  AppState& state = app.state<AppState>();
  if (state.paused.load(std::memory_order_relaxed)) return;
  if (sensitive::is_sensitive(trimmed)) return;

  ClipEntry entry;
  entry.content = last_seen;
  entry.category = classify::classify(trimmed);
  entry.cleaned = urlclean::clean(trimmed);
  entry.timestamp = now();
  entry.id = store(state, entry);

  {
    auto history = state.history.lock();
    history->push_front(entry);
    while (history->size() > HISTORY_LIMIT) history->pop_back();
  }

  std::string payload;
  entry.serialize(payload);
  (void)app.emit("clipboard-new", shell::RawJson{std::move(payload)});
}

void capture(shell::AppHandle app) {
  auto board = clipboard::Clipboard::open();
  if (!board) {
    report_failure("Failed to access the clipboard: ", board.error());
    return;
  }
  std::string last_seen;
  try {
    for (;;) {
      try {
        poll(app, *board, last_seen);
      } catch (const std::bad_alloc&) {
        // A text too large for the memory left is dropped, not the capture: polling goes on.
        report_failure("Failed to capture the clipboard text: ", "out of memory");
      }
      std::this_thread::sleep_for(POLL_INTERVAL);
    }
  } catch (const std::exception& e) {
    // A fatal failure ends this thread only: the window, the tray and the page commands go on without capture.
    report_failure("The capture thread stopped: ", e.what());
  }
}

}  // namespace

void start(shell::AppHandle app) {
  try {
    std::thread(capture, std::move(app)).detach();
  } catch (const std::system_error& e) {
    shell::detail::fatal(std::string("failed to spawn the capture thread: ") + e.what());
  }
}

uint64_t now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

}  // namespace monitor
