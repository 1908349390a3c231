// Runs the program's own handlers (setup_hook, dispatch_command, hide_on_close) in the real shell, in a child process
// with its own data directories, on the test binary's Xvfb. The window shows a test page that reports every
// "clipboard-new" it receives and runs page commands for the test; a driver thread plays the user's other programs
// (xclip) and reports what it saw, which the test then checks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib.h"
#include "monitor.h"
#include "shell_harness.h"
#include "tempdir.h"
#include "xvfb.h"

namespace apptest {

using shell::Json;
using namespace std::chrono_literals;

struct Reply {
  bool ok = false;
  Json value;
};

// What the test page reported, filled on the main thread, read by the driver.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  std::vector<Json> events;
  std::map<int64_t, Reply> replies;

  void record(const Json& what) {
    std::lock_guard lock(mutex);
    const std::string kind = what.value("kind", "");
    if (kind == "ready") ready = true;
    if (kind == "event") events.push_back(what.at("payload"));
    if (kind == "reply") replies[what.at("id").get<int64_t>()] = Reply{what.at("ok").get<bool>(), what.at("value")};
    changed.notify_all();
  }
};

// The store of the program in the child, under the data directory the harness gives it.
inline std::filesystem::path store_path() {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "org.quorraspindle.app" / "history.db";
}

// Rows of the store as another program sees them: [[id, content, category, cleaned], ...] oldest first.
inline Json store_rows(const std::filesystem::path& path = store_path()) {
  auto r = testsupport::run_command(
      {"sqlite3", "-json", path.string(), "SELECT id, content, category, cleaned FROM clips ORDER BY id"});
  if (r.status != 0) return "sqlite3 failed: " + r.err;
  Json rows = Json::array();
  if (r.out.find_first_not_of(" \n") == std::string::npos) return rows;
  for (const auto& row : Json::parse(r.out))
    rows.push_back({row["id"], row["content"], row["category"], row["cleaned"]});
  return rows;
}

inline int store_count(const std::filesystem::path& path = store_path()) {
  auto r = testsupport::run_command({"sqlite3", path.string(), "SELECT count(*) FROM clips"});
  return r.status == 0 ? std::stoi(r.out) : -1;
}

// Sets the clipboard as another program would, and waits until the X server hands it out.
inline void xclip_copy(const std::string& text, const std::string& type = "UTF8_STRING") {
  testsupport::run_command({"xclip", "-selection", "clipboard", "-t", type, "-i"}, text);
  for (int i = 0; i < 100; ++i) {
    auto out = testsupport::run_command({"xclip", "-selection", "clipboard", "-t", type, "-o"});
    if (out.status == 0 && out.out == text) return;
    std::this_thread::sleep_for(50ms);
  }
  throw std::runtime_error("xclip did not take the clipboard");
}

inline std::string xclip_paste() {
  return testsupport::run_command({"xclip", "-selection", "clipboard", "-o"}).out;
}

class Driver {
 public:
  Driver(shell::AppHandle app, std::shared_ptr<Recorder> recorder) : app_(std::move(app)), rec_(std::move(recorder)) {}

  const shell::AppHandle& app() const { return app_; }
  AppState& state() const { return app_.state<AppState>(); }

  bool wait_ready() {
    std::unique_lock lock(rec_->mutex);
    return rec_->changed.wait_for(lock, 30s, [&] { return rec_->ready; });
  }

  // Waits until the page has received `count` events in all; false when they do not come.
  bool wait_events(size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(rec_->mutex);
    return rec_->changed.wait_for(lock, timeout, [&] { return rec_->events.size() >= count; });
  }

  Json events() {
    std::lock_guard lock(rec_->mutex);
    return Json(rec_->events);
  }

  // Contents of the events so far, oldest first.
  Json event_contents() {
    Json out = Json::array();
    for (const auto& e : events()) out.push_back(e.at("content"));
    return out;
  }

  // Sends a page command from the page itself and waits for its answer.
  Reply invoke(const std::string& cmd, Json args = Json::object()) {
    int64_t id = next_id_++;
    (void)app_.emit("test-invoke", Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    std::unique_lock lock(rec_->mutex);
    if (!rec_->changed.wait_for(lock, 20s, [&] { return rec_->replies.count(id) > 0; }))
      return Reply{false, "no answer to " + cmd};
    return rec_->replies[id];
  }

  // Contents of the in-memory history, newest first, as get_history answers it.
  Json history_contents() {
    Json out = Json::array();
    auto reply = invoke("get_history");
    for (const auto& e : reply.value) out.push_back(e.at("content"));
    return out;
  }

  // Waits until the history holds `count` entries; for texts captured before the page listens (at start-up).
  Json wait_history(size_t count) {
    Json contents = history_contents();
    for (int i = 0; i < 100 && contents.size() < count; ++i) {
      std::this_thread::sleep_for(100ms);
      contents = history_contents();
    }
    return contents;
  }

  // Lets the capture thread poll a few times, for tests that expect nothing to happen.
  static void settle() { std::this_thread::sleep_for(1200ms); }

  // A text that must be captured, so that everything copied before it has been looked at.
  bool copy_and_wait(const std::string& text) {
    size_t before = events().size();
    xclip_copy(text);
    return wait_events(before + 1);
  }

 private:
  shell::AppHandle app_;
  std::shared_ptr<Recorder> rec_;
  int64_t next_id_ = 1;
};

// Keys are single words: the report line splits at the first blank.
inline void report(const std::string& key, const Json& value) {
  shelltest::report(key, value.dump());
}

// Parses a report made with report() back into JSON (a text that is not JSON comes back as a string).
inline Json reported(const shelltest::ChildResult& r, const std::string& key) {
  std::string text = r.report(key);
  auto parsed = Json::parse(text, nullptr, false);
  return parsed.is_discarded() ? Json(text) : parsed;
}

// Runs the program's handlers with the test page; `scenario` runs on a driver thread once the page is ready, and the
// child ends with status 0 when it returns. `before_start` runs first in the child (to prepare the data directory).
inline shelltest::ChildResult run_program(std::function<void(Driver&)> scenario,
                                          std::function<void()> before_start = {}, int timeout_ms = 120000) {
  return shelltest::run_child(
      [&] {
        if (before_start) before_start();
        auto recorder = std::make_shared<Recorder>();
        shell::Builder builder;
        builder.manage(std::make_shared<AppState>());
        builder.invoke_handler([recorder](shell::CommandCall& call) {
          if (call.name() != "test_record") return dispatch_command(call);
          recorder->record(call.args());
          call.resolve(nullptr);
          return true;
        });
        builder.setup([recorder, scenario](shell::App& app) -> qs::Result<void> {
          auto result = setup_hook(app);
          if (!result) return result;
          std::thread([app = app.handle(), recorder, scenario] {
            Driver driver(app, recorder);
            if (!driver.wait_ready()) shelltest::report("scenario-error", "the test page never got ready");
            try {
              scenario(driver);
            } catch (const std::exception& e) {
              shelltest::report("scenario-error", e.what());
            }
            app.exit(0);
          }).detach();
          return result;
        });
        builder.on_window_event(hide_on_close);
        auto result = builder.run(shelltest::test_context(QS_SOURCE_DIR "/tests/unit/pages/recorder"));
        std::fprintf(stderr, "the shell did not run: %s\n", result ? "" : result.error().c_str());
        std::_Exit(98);
      },
      timeout_ms);
}

}  // namespace apptest
