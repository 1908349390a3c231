// The application shell: one native window per configured label hosting a page served from the compiled-in asset
// table, the page bridge, page commands, events to the page, managed state, paths and exit. Backend-neutral: no GTK,
// WebKit or X11 type appears here, so the program's own modules include only this header and its neighbours.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "context.h"
#include "result.h"

namespace shell {

using Json = nlohmann::ordered_json;

// A JSON text passed through as it stands, for callers that serialise their values themselves.
struct RawJson {
  std::string text;
};

namespace detail {
class Runtime;
class WindowImpl;
}  // namespace detail

class Window;

// A cheap, copyable reference to the running application. An empty (default-constructed) handle is valid to copy and
// pass around; using it for anything else is a programming error.
class AppHandle {
 public:
  AppHandle() = default;

  // The one value of type T registered with Builder::manage; any thread. Fatal (throws) when none was registered.
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_ptr(std::type_index(typeid(T))));
  }

  // Queues the event for every listener of every page; any thread. Fails when it could not be queued: no event loop
  // runs yet, the name is empty or not UTF-8, or the payload is not valid JSON (RawJson) or not UTF-8 (Json).
  qs::Result<void> emit(std::string_view event, const Json& payload) const;
  qs::Result<void> emit(std::string_view event, RawJson payload) const;

  // Main thread only. Empty when no window has the label (also once it was destroyed).
  std::optional<Window> get_window(std::string_view label) const;

  // The per-user application data directory: the XDG data home joined with the application identifier.
  qs::Result<std::filesystem::path> app_data_dir() const;

  // Ends the process with the code at once; nothing of the program's own runs on the way out.
  [[noreturn]] void exit(int code) const;

  // Queues fn to run on the main thread, after work queued before it; any thread. An exception escaping fn is
  // fatal (see guard.h).
  void run_on_main_thread(std::function<void()> fn) const;

 private:
  friend class detail::Runtime;
  explicit AppHandle(std::shared_ptr<detail::Runtime> rt) : rt_(std::move(rt)) {}
  void* state_ptr(std::type_index type) const;

  std::shared_ptr<detail::Runtime> rt_;
};

enum class ActivationPolicy { Regular, Accessory, Prohibited };

// What the setup handler is given: the handle plus operations that only make sense while setting up.
class App {
 public:
  const AppHandle& handle() const { return handle_; }
  // Linux desktops have no Dock: every policy is accepted and changes nothing.
  qs::Result<void> set_activation_policy(ActivationPolicy policy);

 private:
  friend class detail::Runtime;
  explicit App(AppHandle handle) : handle_(std::move(handle)) {}
  AppHandle handle_;
};

// Window operations run on the main thread only; on any other thread they fail.
class Window {
 public:
  const std::string& label() const;
  // A window shown again comes back where it was hidden, with the size it had.
  qs::Result<void> show() const;
  qs::Result<void> hide() const;
  // Brings the window to the front with the keyboard focus (the window manager's activation request); a minimised
  // window comes back.
  qs::Result<void> set_focus() const;
  // False for a hidden window and for a minimised one: neither is visible to the user.
  qs::Result<bool> is_visible() const;
  qs::Result<std::string> title() const;

 private:
  friend class detail::Runtime;
  explicit Window(std::shared_ptr<detail::WindowImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<detail::WindowImpl> impl_;
};

class WindowEvent {
 public:
  enum class Kind { CloseRequested, Focused, Unfocused, Resized, Moved, Destroyed };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // Meaningful for CloseRequested only: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  Kind kind_;
  bool close_prevented_ = false;
};

// One page command: its name, its named arguments, and the means to answer it once. Only the first answer counts. A
// call that the handler took but did not answer before returning is rejected with "command <name> returned without
// an answer", so the page never waits for nothing.
class CommandCall {
 public:
  virtual ~CommandCall() = default;
  virtual const std::string& name() const = 0;
  virtual const Json& args() const = 0;  // always an object
  virtual const AppHandle& app() const = 0;
  virtual const std::string& window_label() const = 0;

  // The string argument `key`; when it is missing or not a string the call is rejected with the shell's own error,
  // which names the argument and the command, and nothing is returned.
  virtual std::optional<std::string> string_arg(std::string_view key) = 0;

  virtual void resolve(const Json& value) = 0;
  virtual void resolve(RawJson value) = 0;
  virtual void reject(std::string error) = 0;
  virtual bool answered() const = 0;
};

// Returns whether it took the call; a declined call is rejected by the shell with its own error,
// "command <name> not found". Runs on the main thread, one call at a time in arrival order, never before the setup
// handler has returned; an exception escaping it (or the other handlers) ends the process with status 101.
using CommandHandler = std::function<bool(CommandCall&)>;
// Called once, on the event loop's first ready event, after the configured windows exist and their pages started
// loading. An error is written to standard error ("failed to set up the application: <error>") and ends the process
// with status 101.
using SetupHandler = std::function<qs::Result<void>(App&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;

class Builder {
 public:
  Builder();  // the shell's defaults

  // Registers the one value of its type; look it up with AppHandle::state<T>().
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHandler handler);
  Builder& on_window_event(WindowEventHandler handler);

  // Builds the application from the context and runs its event loop, which ends only by ending the process; returns
  // only when the application could not be built or run.
  qs::Result<void> run(Context context);

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<detail::Runtime> rt_;
};

}  // namespace shell
