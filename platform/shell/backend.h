// What a platform backend provides to the shell's core. One implementation per platform, each in its own file; this
// header names no platform type.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell.h"

namespace shell::detail {

class Runtime;

class Backend {
 public:
  // The backend of this platform.
  static std::unique_ptr<Backend> create(Runtime& runtime);
  virtual ~Backend() = default;

  // Connects to the display and prepares the page service; nothing is shown yet.
  virtual qs::Result<void> init() = 0;
  // Runs the event loop. On its first ready event the backend creates the configured windows, starts loading their
  // pages and then calls Runtime::on_ready. Returns only if the loop stops.
  virtual void run() = 0;
  // Queues fn for the main thread; any thread, once init succeeded.
  virtual void post(std::function<void()> fn) = 0;

  virtual std::optional<Window> window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // Hands an event to the page of a window: its name, its payload as JSON text, the listener ids it is for.
  virtual void deliver_event(const std::string& window, const std::string& event, const std::string& payload,
                             const std::vector<uint64_t>& ids) = 0;
  // Answers a read-only window query of the "windows" group; fails with "not available" for those it lacks.
  virtual qs::Result<Json> window_query(const std::string& window, std::string_view operation) = 0;
};

}  // namespace shell::detail
