// The backend-neutral core of the shell: managed state, the queue of page calls, the permission check, the built-in
// operations and the event listeners. The platform backend (backend.h) owns windows and web views and calls in here
// on the main thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "context.h"
#include "shell.h"

namespace shell::detail {

class Backend;

// One call from a page, waiting for its turn on the main thread.
struct PageCall {
  std::string window;  // label of the calling window, which is also its web view's label
  CallOrigin origin;
  std::string message;  // JSON text: {"cmd": name, "args": {...}}
  // Sends the answer, a JSON envelope {"ok":true,"value":...} or {"ok":false,"error":"..."}, to the page.
  std::function<void(const std::string& envelope)> reply;
};

// What the queue decides for a call before anything runs.
struct Route {
  enum Kind { Builtin, Own, Reject } kind;
  std::string name;
  Json args;
  std::string error;  // for Reject
};

// Parses the message and checks it: built-in operations against the permission table, own commands for a local
// origin. Pure: the unit of the permission path that needs no window.
Route route_call(const PermissionAuthority& authority, const PageCall& call);

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  Runtime();
  ~Runtime();

  // Before run.
  void manage(std::type_index type, std::shared_ptr<void> value);
  CommandHandler command_handler;
  SetupHandler setup_handler;
  std::vector<WindowEventHandler> window_handlers;

  qs::Result<void> run(Context context);

  // Any thread.
  void* state(std::type_index type) const;
  qs::Result<void> emit(std::string_view event, std::string payload_json, std::optional<std::string> target);
  void post(std::function<void()> fn);
  AppHandle handle() { return AppHandle(shared_from_this()); }
  const Context& context() const { return context_; }

  // Main thread, from the backend.
  void on_ready();
  void on_page_call(PageCall call);
  void on_page_reset(const std::string& window);
  void on_window_event(const Window& window, WindowEvent& event);
  Backend* backend() const { return backend_.get(); }

  static Window make_window(std::shared_ptr<WindowImpl> impl) { return Window(std::move(impl)); }

 private:
  void drain();
  void process(PageCall& call);
  qs::Result<Json> builtin(const std::string& key, const PageCall& call, const Json& args);
  void deliver(const std::string& event, const std::string& payload, const std::optional<std::string>& target);

  mutable std::mutex state_mu_;
  std::map<std::type_index, std::shared_ptr<void>> states_;

  Context context_;
  std::unique_ptr<Backend> backend_;
  std::atomic<bool> running_{false};
  std::mutex early_mu_;
  std::vector<std::function<void()>> early_posts_;

  std::deque<PageCall> queue_;
  bool ready_ = false;
  bool busy_ = false;
  // window label -> event name -> listener ids of the page now loaded in that window
  std::map<std::string, std::map<std::string, std::set<uint64_t>>> listeners_;
};

}  // namespace shell::detail
