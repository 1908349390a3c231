/*
 * Wires the application together. run registers the shared AppState, the command dispatcher, the
 * setup hook and the close handler with the shell, builds the context on a large-stack thread and
 * runs the event loop. setup_hook makes the private data directory, opens the store and loads the
 * history, builds the tray and its menu, registers Shift+Super+V and only then starts the capture
 * thread. Page commands and tray choices read or change AppState through its locks, and
 * ClipEntry::serialize gives the one JSON form the page receives.
 */
#include "lib.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.h"
#include "clipboard.h"
#include "guard.h"
#include "monitor.h"
#include "tray_png.h"

namespace {

constexpr std::string_view PRODUCT_NAME = "Quorraspindle";
constexpr std::string_view MAIN_WINDOW = "main";
// The stack size used for the context thread; the fatal message below names the same 8MiB, so the
// two change together.
constexpr size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

// The directory holds the whole history, so it is made private to its owner; its parents are the usual shared ones.
void create_private_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  // Errors are ignored here: a directory that cannot be made surfaces when the store fails to
  // open. The umask can only remove bits from 0700, and an existing directory is left as it is.
  std::filesystem::create_directories(dir.parent_path(), ec);
  mkdir(dir.c_str(), 0700);
}

// When the store fails to open, the connection stays empty and the program runs with history kept
// in memory only.
void open_store(AppState& state, const std::filesystem::path& dir) {
  auto conn = db::init(dir / "history.db");
  if (!conn) {
    report_failure("Failed to open the database: ", conn.error().message);
    return;
  }
  // Rows come newest first and are appended in that order, so the deque is newest first too. A
  // failed load leaves the history empty but the connection still published.
  if (auto rows = db::load_recent(*conn, static_cast<int64_t>(HISTORY_LIMIT))) {
    auto history = state.history.lock();
    for (auto& row : *rows) history->push_back(std::move(row));
  }
  auto connection = state.connection.lock();
  *connection = std::move(*conn);
}

// Copies under the lock so the JSON work runs without blocking the capture thread. A comma goes
// before every entry but the first, since out is longer than "[" only after one entry: two entries
// give "[{...},{...}]", none gives "[]".
std::string history_json(AppState& state) {
  std::deque<ClipEntry> copy;
  {
    auto history = state.history.lock();
    copy = *history;
  }
  std::string out = "[";
  for (const auto& entry : copy) {
    if (out.size() > 1) out.push_back(',');
    entry.serialize(out);
  }
  out.push_back(']');
  return out;
}

void copy_to_clipboard(shell::CommandCall& call) {
  auto text = call.string_arg("text");
  if (!text) return;  // the shell has rejected the call
  auto board = clipboard::Clipboard::open();
  if (!board) return call.reject(board.error());
  if (auto written = board->set_text(*text); !written) return call.reject(written.error());
  call.resolve(nullptr);
}

// Memory is cleared before the store; the store's result, including a failure, is discarded and
// the call resolves either way.
void clear_history(shell::CommandCall& call) {
  AppState& state = call.app().state<AppState>();
  {
    auto history = state.history.lock();
    history->clear();
  }
  {
    auto connection = state.connection.lock();
    if (connection->has_value()) (void)db::clear(**connection);
  }
  call.resolve(nullptr);
}

void show_and_focus(const shell::Window& window) {
  (void)window.show();
  (void)window.set_focus();
}

}  // namespace

// Unknown names return false, leaving the call to the shell.
bool dispatch_command(shell::CommandCall& call) {
  const std::string& name = call.name();
  if (name == "get_history") {
    call.resolve(shell::RawJson{history_json(call.app().state<AppState>())});
  } else if (name == "copy_to_clipboard") {
    copy_to_clipboard(call);
  } else if (name == "clear_history") {
    clear_history(call);
  } else {
    return false;
  }
  return true;
}

// monitor::start comes last, so the capture thread finds the store open and the history loaded; a
// failure at any step before returns early and capture never starts.
qs::Result<void> setup_hook(shell::App& app) {
  const shell::AppHandle& handle = app.handle();
  (void)app.set_activation_policy(shell::ActivationPolicy::Accessory);

  auto dir = handle.app_data_dir();
  if (!dir) shell::detail::fatal("could not resolve the app data directory: " + dir.error());
  create_private_directory(*dir);
  open_store(handle.state<AppState>(), *dir);

  auto show = shell::MenuItem::with_id(handle, "show", "Open window", true, std::nullopt);
  if (!show) return qs::fail(show.error());
  auto pause = shell::MenuItem::with_id(handle, "pause", "Pause capture", true, std::nullopt);
  if (!pause) return qs::fail(pause.error());
  auto quit = shell::MenuItem::with_id(handle, "quit", "Quit", true, std::nullopt);
  if (!quit) return qs::fail(quit.error());
  auto menu = shell::Menu::with_items(handle, {*show, *pause, *quit});
  if (!menu) return qs::fail(menu.error());

  auto image = shell::Image::from_png(TRAY_PNG);
  if (!image) return qs::fail(image.error());

  // The lambda holds its own copy of the pause item so the handler can change its text after the
  // menu has been moved into the tray.
  shell::MenuItem pause_item = *pause;
  auto tray = shell::TrayIconBuilder()
                  .icon(std::move(*image))
                  .icon_as_template(true)
                  .menu(std::move(*menu))
                  .show_menu_on_left_click(true)
                  .tooltip(std::string(PRODUCT_NAME))
                  .on_menu_event([pause_item](const shell::AppHandle& app, const shell::MenuEvent& event) {
                    on_tray_menu(app, event, pause_item);
                  })
                  .build(handle);
  if (!tray) return qs::fail(tray.error());

  auto hotkeys =
      hotkey::add_service(app, {hotkey::Shortcut{hotkey::SHIFT | hotkey::SUPER, "KeyV"}}, toggle_main_window);
  if (!hotkeys) return qs::fail(hotkeys.error());

  monitor::start(handle);
  return {};
}

void hide_on_close(const shell::Window& window, shell::WindowEvent& event) {
  // Other events pass through untouched; a close request hides the window and is cancelled, so the
  // program stays in the tray.
  if (event.kind() != shell::WindowEvent::Kind::CloseRequested) return;
  (void)window.hide();
  event.prevent_close();
}

void on_tray_menu(const shell::AppHandle& app, const shell::MenuEvent& event, const shell::MenuItem& pause_item) {
  if (event.id == "pause") {
    AppState& state = app.state<AppState>();
    // The main thread is the only writer, so a plain load and store lose no flip.
    bool paused = !state.paused.load(std::memory_order_relaxed);
    state.paused.store(paused, std::memory_order_relaxed);
    (void)pause_item.set_text(paused ? "Resume capture" : "Pause capture");
  } else if (event.id == "show") {
    if (auto window = app.get_window(MAIN_WINDOW)) show_and_focus(*window);
  } else if (event.id == "quit") {
    // A text copied from the page lives in this process: a clipboard manager, when one runs, keeps it past the exit.
    (void)clipboard::hand_over();
    app.exit(0);
  }
}

void toggle_main_window(const shell::AppHandle& app, const hotkey::Shortcut&, const hotkey::ShortcutEvent& event) {
  // Only the press acts, so a press and its release toggle once.
  if (event.state == hotkey::ShortcutState::Released) return;
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  // A visibility query that fails counts as hidden, and the window is shown.
  auto visible = window->is_visible();
  if (visible && *visible)
    (void)window->hide();
  else
    show_and_focus(*window);
}

namespace {

// Lives on the caller's stack: the thread writes context and the caller reads it only after the
// join.
struct ContextJob {
  shell::AssetTable assets;
  std::optional<shell::Context> context;
};

void* build_context(void* arg) {
  pthread_setname_np(pthread_self(), "build-context");
  auto* job = static_cast<ContextJob*>(arg);
  // Any exception leaves context empty, which the caller turns into a fatal failure.
  try {
    job->context = run::inner(std::move(job->assets));
  } catch (const std::exception& e) {
    report_failure("the context thread failed: ", e.what());
  } catch (...) {
    report_failure("the context thread failed", "");
  }
  return nullptr;
}

// The context is built on a thread of its own with a large stack, and the caller waits for it at once.
shell::Context build_context_on_thread(shell::AssetTable assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_STACK_SIZE);
  pthread_t thread;
  // Passing job's address holds because the caller joins before job leaves scope.
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) shell::detail::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) shell::detail::fatal("creating the application context failed");
  return std::move(*job.context);
}

}  // namespace

// Whatever builder.run returns ends in fatal, which is how the constructor keeps its [[noreturn]].
run::run() {
  shell::Builder builder;
  builder.manage(std::make_shared<AppState>());
  builder.invoke_handler(dispatch_command);
  builder.setup(setup_hook);
  builder.on_window_event(hide_on_close);
  auto result = builder.run(build_context_on_thread(app_context::assets()));
  shell::detail::fatal("running the application failed: " +
                       (result ? std::string("the event loop ended") : result.error()));
}

shell::Context run::inner(shell::AssetTable assets) {
  return app_context::context(std::move(assets));
}

// Reserving the exact size means one allocation, and the whole line goes out in one fwrite.
void report_failure(std::string_view prefix, std::string_view detail) {
  std::string line;
  line.reserve(prefix.size() + detail.size() + 1);
  line.append(prefix).append(detail).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// ordered_json keeps insertion order, so the keys come out as id, content, category, cleaned,
// timestamp; dump(-1) is compact and ensure_ascii false leaves non-ASCII text as UTF-8.
void ClipEntry::serialize(std::string& out) const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["content"] = content;
  j["category"] = category;
  j["cleaned"] = cleaned ? nlohmann::ordered_json(*cleaned) : nlohmann::ordered_json(nullptr);
  j["timestamp"] = timestamp;
  // Contents are valid UTF-8 by the time they get here; replacing keeps a stray byte from ever throwing.
  out += j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
