// The system-wide hot-key service: key combinations that reach the program whichever window has the focus.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "result.h"
#include "shell.h"

namespace hotkey {

enum Modifier : uint32_t { SHIFT = 1u << 0, CONTROL = 1u << 1, ALT = 1u << 2, SUPER = 1u << 3 };

struct Shortcut {
  uint32_t modifiers = 0;  // Modifier bits
  std::string code;        // the physical key by its W3C UI Events code value, such as "KeyV"
};

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  ShortcutState state;
};

// Called on the main thread for every press and every release of a registered shortcut.
using Handler = std::function<void(const shell::AppHandle&, const Shortcut&, const ShortcutEvent&)>;

// Adds the service to the running application and registers every shortcut with the system; main thread, once the
// event loop runs (from the setup handler). Fails when a shortcut cannot be registered: an unknown code, or a
// combination that another program holds.
qs::Result<void> add_service(const shell::App& app, std::vector<Shortcut> shortcuts, Handler handler);

}  // namespace hotkey
