/*
 * Runs the shell by routing page calls and answering each with {"ok":true,"value":...} or
 * {"ok":false,"error":...}. The backend hands calls to on_page_call, where they wait in a queue
 * until setup has returned. drain then processes them one at a time: route_call parses and checks
 * each, and process passes it to builtin or to the program's command handler through an OwnCall.
 * Pages register event listeners per window label and event name; emit posts a task to the backend
 * that delivers to them. Builder configures the Runtime before run, and AppHandle reaches it
 * afterwards.
 */
#include "runtime.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "backend.h"
#include "catalogue.h"
#include "guard.h"
#include "paths.h"
#include "utf8.h"

namespace shell {

namespace detail {

// Standard output is flushed first so earlier output comes before the message. _exit skips atexit
// handlers and static destructors.
void fatal(std::string_view message) {
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  _exit(FATAL_EXIT_STATUS);
}

namespace {

// value_json is spliced in verbatim, so it must already be valid JSON text. resolve checks raw
// text with accept for this reason.
std::string ok_envelope(std::string_view value_json) {
  std::string s = "{\"ok\":true,\"value\":";
  s += value_json;
  s += '}';
  return s;
}

// The replace handler turns invalid UTF-8 in an error message into replacement characters instead
// of letting dump throw.
std::string error_envelope(const std::string& error) {
  Json j;
  j["ok"] = false;
  j["error"] = error;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The remaining kinds, the three number types and binary, all report as "number".
std::string json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::discarded:
      return "nothing";
    default:
      return "number";
  }
}

// The shell's rejection for an argument that is missing or of the wrong type.
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

// A missing key gives, for example: invalid args `event` for command `events:listen`: command
// events:listen missing required key event.
qs::Result<std::string> string_arg_of(std::string_view command, const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end())
    return qs::fail(
        invalid_arg(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  if (!it->is_string())
    return qs::fail(invalid_arg(command, key, "invalid type: " + json_type_name(*it) + ", expected a string"));
  return it->get<std::string>();
}

qs::Result<uint64_t> id_arg_of(std::string_view command, const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end())
    return qs::fail(
        invalid_arg(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  // A signed integer is accepted only when non-negative, so 5 passes and -1 fails. Floating values
  // such as 1.0 fail because they are not integers.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0))
    return qs::fail(
        invalid_arg(command, key, "invalid type: " + json_type_name(*it) + ", expected an unsigned integer"));
  return it->get<uint64_t>();
}

// A call of one of the program's own commands, as the command handler sees it.
class OwnCall final : public CommandCall {
 public:
  // Collects at most one answer for a single call to the program's own command. process takes that
  // answer out once the handler returns.
  OwnCall(std::string name, Json args, AppHandle app, std::string window)
      : name_(std::move(name)), args_(std::move(args)), app_(std::move(app)), window_(std::move(window)) {}

  const std::string& name() const override { return name_; }
  const Json& args() const override { return args_; }
  const AppHandle& app() const override { return app_; }
  const std::string& window_label() const override { return window_; }

  // A missing or mistyped argument rejects the call itself, so any later resolve or reject by the
  // handler is ignored.
  std::optional<std::string> string_arg(std::string_view key) override {
    auto v = string_arg_of(name_, args_, key);
    if (v) return std::move(v).value();
    reject(std::move(v).error());
    return std::nullopt;
  }

  void resolve(const Json& value) override {
    std::string text;
    try {
      // dump throws on strings that are not valid UTF-8. The call is then rejected instead of the
      // exception reaching the handler.
      text = value.dump();
    } catch (const std::exception& e) {
      reject(std::string("command ") + name_ + " answered with a value that is not valid JSON: " + e.what());
      return;
    }
    answer(ok_envelope(text));
  }
  void resolve(RawJson value) override {
    if (!Json::accept(value.text)) {
      reject("command " + name_ + " answered with text that is not valid JSON");
      return;
    }
    answer(ok_envelope(value.text));
  }
  void reject(std::string error) override { answer(error_envelope(error)); }
  bool answered() const override { return envelope_.has_value(); }

  std::optional<std::string> take_answer() { return std::move(envelope_); }

 private:
  // A handler that answers twice keeps its first envelope.
  void answer(std::string envelope) {
    // Only the first answer counts.
    if (!envelope_) envelope_ = std::move(envelope);
  }

  std::string name_;
  Json args_;
  AppHandle app_;
  std::string window_;
  std::optional<std::string> envelope_;
};

}  // namespace

Route route_call(const PermissionAuthority& authority, const PageCall& call) {
  // With exceptions disabled, unparsable text yields a discarded value, which is not an object and
  // is reported as malformed.
  Json msg = Json::parse(call.message, nullptr, false);
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
    return {Route::Reject, "", {}, "malformed page call"};
  std::string name = msg["cmd"].get<std::string>();
  // A missing or null args becomes an empty object, so handlers can always look keys up. Arrays
  // and scalars are refused.
  Json args = msg.contains("args") ? msg["args"] : Json::object();
  if (args.is_null()) args = Json::object();
  if (!args.is_object())
    return {Route::Reject, name, {}, "invalid args for command `" + name + "`: expected an object of named arguments"};
  if (is_builtin_operation(name)) {
    // Every built-in call is checked before anything of it runs.
    if (auto ok = authority.check(name, call.origin, call.window, call.window); !ok)
      return {Route::Reject, name, {}, ok.error()};
    return {Route::Builtin, std::move(name), std::move(args), {}};
  }
  // The program's own commands need no grant, but only the shell's own pages may send them.
  if (!call.origin.local)
    return {Route::Reject, name, {}, "command " + name + " not allowed for the page " + call.origin.url};
  return {Route::Own, std::move(name), std::move(args), {}};
}

Runtime::Runtime() = default;
Runtime::~Runtime() = default;

// Registering the same type again replaces the earlier value.
void Runtime::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mu_);
  states_[type] = std::move(value);
}

void* Runtime::state(std::type_index type) const {
  std::lock_guard lock(state_mu_);
  auto it = states_.find(type);
  // Asking for an unregistered type is a usage error and throws, rather than returning null.
  if (it == states_.end())
    throw std::logic_error(std::string("state not managed for type ") + type.name() +
                           ": register it with Builder::manage before the application runs");
  return it->second.get();
}

// A second run fails while a backend exists. After a successful init, the posts collected before
// start-up go to the backend in order, and backend_->run returns only when the loop stops, which
// counts as failure.
qs::Result<void> Runtime::run(Context context) {
  if (backend_) return qs::fail(std::string("the application is already running"));
  context_ = std::move(context);
  backend_ = Backend::create(*this);
  if (auto ok = backend_->init(); !ok) return ok;
  // running_ is set before the early posts are flushed under early_mu_. post rechecks running_
  // under that lock, so a racing post is either flushed here or sent straight to the backend.
  running_ = true;
  {
    std::lock_guard lock(early_mu_);
    for (auto& fn : early_posts_) backend_->post(std::move(fn));
    early_posts_.clear();
  }
  backend_->run();
  return qs::fail(std::string("the event loop stopped"));
}

void Runtime::post(std::function<void()> fn) {
  if (running_) {
    backend_->post(std::move(fn));
    return;
  }
  std::lock_guard lock(early_mu_);
  if (running_)
    backend_->post(std::move(fn));
  else
    early_posts_.push_back(std::move(fn));
}

// The name must be non-empty valid UTF-8 without NUL bytes. Delivery happens later on the event
// loop. The weak pointer lets the task do nothing if the Runtime is gone by then.
qs::Result<void> Runtime::emit(std::string_view event, std::string payload_json, std::optional<std::string> target) {
  if (event.empty() || !qs::is_valid_utf8(event) || event.find('\0') != std::string_view::npos)
    return qs::fail(std::string("an event needs a name of valid UTF-8 text"));
  if (!running_) return qs::fail(std::string("the event loop is not running"));
  std::weak_ptr<Runtime> self = weak_from_this();
  backend_->post([self, event = std::string(event), payload = std::move(payload_json), target = std::move(target)] {
    if (auto rt = self.lock()) rt->deliver(event, payload, target);
  });
  return {};
}

// A target limits delivery to the window with that label. Windows without listeners for the event
// are skipped.
void Runtime::deliver(const std::string& event, const std::string& payload, const std::optional<std::string>& target) {
  for (const auto& [window, events] : listeners_) {
    if (target && *target != window) continue;
    auto it = events.find(event);
    if (it == events.end() || it->second.empty()) continue;
    backend_->deliver_event(window, event, payload, std::vector<uint64_t>(it->second.begin(), it->second.end()));
  }
}

void Runtime::on_ready() {
  if (setup_handler) {
    App app(handle());
    // A setup handler that throws or returns an error ends the process with status 101. Queued
    // calls start only once ready_ is set afterwards.
    auto result = guard([&] { return setup_handler(app); });
    if (!result) fatal("failed to set up the application: " + result.error());
  }
  ready_ = true;
  drain();
}

void Runtime::on_page_call(PageCall call) {
  queue_.push_back(std::move(call));
  drain();
}

// A reloaded page loses its listeners; it must listen again.
void Runtime::on_page_reset(const std::string& window) {
  listeners_.erase(window);
}

void Runtime::on_window_event(const Window& window, WindowEvent& event) {
  // Each handler runs under its own guard, so an exception in any of them is fatal.
  for (auto& h : window_handlers) guard([&] { h(window, event); });
}

// Calls run one at a time in arrival order, and none before setup has returned, also when a handler spins the event
// loop itself: a call that arrives meanwhile waits in the queue.
void Runtime::drain() {
  // busy_ stops a nested drain, for instance from a handler that spins the event loop, from
  // processing calls out of order.
  if (!ready_ || busy_) return;
  busy_ = true;
  while (!queue_.empty()) {
    PageCall call = std::move(queue_.front());
    queue_.pop_front();
    process(call);
  }
  busy_ = false;
}

void Runtime::process(PageCall& call) {
  Route route = route_call(context_.authority, call);
  switch (route.kind) {
    case Route::Reject:
      call.reply(error_envelope(route.error));
      return;
    case Route::Builtin: {
      auto result = builtin(route.name, call, route.args);
      if (!result) {
        call.reply(error_envelope(result.error()));
        return;
      }
      // Serialising with replace means invalid UTF-8 in a built-in result cannot throw here.
      call.reply(ok_envelope(result->dump(-1, ' ', false, Json::error_handler_t::replace)));
      return;
    }
    case Route::Own: {
      if (!command_handler) {
        call.reply(error_envelope("command " + route.name + " not found"));
        return;
      }
      OwnCall own(route.name, std::move(route.args), handle(), call.window);
      // A false return means the handler did not recognise the command.
      bool taken = guard([&] { return command_handler(own); });
      auto answer = own.take_answer();
      if (answer)
        call.reply(*answer);
      else if (!taken)
        call.reply(error_envelope("command " + route.name + " not found"));
      else
        // A command answers before its handler returns; the page learns of one that did not instead of waiting.
        call.reply(error_envelope("command " + route.name + " returned without an answer"));
      return;
    }
  }
}

// Only the events operations, three application queries and window queries are served here. Any
// other built-in key fails even when the page holds the permission.
qs::Result<Json> Runtime::builtin(const std::string& key, const PageCall& call, const Json& args) {
  if (key == "events:listen") {
    auto event = string_arg_of(key, args, "event");
    if (!event) return qs::fail(event.error());
    auto id = id_arg_of(key, args, "id");
    if (!id) return qs::fail(id.error());
    // Listeners are recorded under the calling window, and the id goes back to the page.
    listeners_[call.window][*event].insert(*id);
    return Json(*id);
  }
  if (key == "events:unlisten") {
    auto event = string_arg_of(key, args, "event");
    if (!event) return qs::fail(event.error());
    auto id = id_arg_of(key, args, "id");
    if (!id) return qs::fail(id.error());
    if (auto w = listeners_.find(call.window); w != listeners_.end())
      if (auto e = w->second.find(*event); e != w->second.end()) e->second.erase(*id);
    return Json(nullptr);
  }
  if (key == "events:emit" || key == "events:emit_to") {
    auto event = string_arg_of(key, args, "event");
    if (!event) return qs::fail(event.error());
    std::optional<std::string> target;
    if (key == "events:emit_to") {
      auto t = string_arg_of(key, args, "target");
      if (!t) return qs::fail(t.error());
      target = std::move(t).value();
    }
    // A missing payload is sent as null.
    Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    if (auto ok = emit(*event, payload.dump(-1, ' ', false, Json::error_handler_t::replace), std::move(target)); !ok)
      return qs::fail(ok.error());
    return Json(nullptr);
  }
  if (key == "application:name") return Json(context_.package_info.name);
  if (key == "application:version") return Json(context_.package_info.version.to_string());
  if (key == "application:identifier") return Json(context_.config.identifier);
  if (key.starts_with("windows:")) {
    // An optional "label" argument redirects the query to another window; otherwise the caller's
    // own window is used.
    std::string label = call.window;
    if (args.contains("label")) {
      auto l = string_arg_of(key, args, "label");
      if (!l) return qs::fail(l.error());
      label = std::move(l).value();
    }
    // sizeof includes the terminating NUL, so 9 - 1 = 8 characters are stripped and
    // "windows:title" becomes "title".
    auto op = std::string_view(key).substr(sizeof("windows:") - 1);
    if (op == "all") {
      Json labels = Json::array();
      for (auto& l : backend_->window_labels()) labels.push_back(l);
      return labels;
    }
    return backend_->window_query(label, op);
  }
  return qs::fail(key + " is not available in this shell");
}

}  // namespace detail

// ---- The public face

Builder::Builder() : rt_(std::make_shared<detail::Runtime>()) {}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  rt_->manage(type, std::move(value));
  return *this;
}
// invoke_handler and setup replace any earlier handler, while on_window_event adds another
// handler.
Builder& Builder::invoke_handler(CommandHandler handler) {
  rt_->command_handler = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHandler handler) {
  rt_->setup_handler = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  rt_->window_handlers.push_back(std::move(handler));
  return *this;
}
qs::Result<void> Builder::run(Context context) {
  return rt_->run(std::move(context));
}

void* AppHandle::state_ptr(std::type_index type) const {
  if (!rt_) throw std::logic_error("state looked up through an empty application handle");
  return rt_->state(type);
}

// A payload containing invalid UTF-8 makes dump throw, which becomes a failure. The event goes to
// every window, with no target.
qs::Result<void> AppHandle::emit(std::string_view event, const Json& payload) const {
  if (!rt_) return qs::fail(std::string("the application is not running"));
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return qs::fail(std::string("the payload cannot be sent as JSON: ") + e.what());
  }
  return rt_->emit(event, std::move(text), std::nullopt);
}

qs::Result<void> AppHandle::emit(std::string_view event, RawJson payload) const {
  if (!rt_) return qs::fail(std::string("the application is not running"));
  if (!Json::accept(payload.text)) return qs::fail(std::string("the payload is not valid JSON"));
  return rt_->emit(event, std::move(payload.text), std::nullopt);
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  // Before run has created the backend there are no windows to find.
  if (!rt_ || !rt_->backend()) return std::nullopt;
  return rt_->backend()->window(label);
}

qs::Result<std::filesystem::path> AppHandle::app_data_dir() const {
  if (!rt_) return qs::fail(std::string("the application is not running"));
  return detail::app_data_dir(rt_->context().config.identifier, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

// Like fatal, this flushes both streams and then skips all destructors and atexit handlers.
void AppHandle::exit(int code) const {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

void AppHandle::run_on_main_thread(std::function<void()> fn) const {
  if (!rt_) return;
  // Posted before start-up, fn waits in the early queue. Either way it runs under guard, so an
  // escaping exception ends the process.
  rt_->post([fn = std::move(fn)] { detail::guard(fn); });
}

qs::Result<void> App::set_activation_policy(ActivationPolicy) {
  return {};
}

}  // namespace shell
