// The hot-key service without the application: what add_service does once it has the handle, for callers and tests
// that have no running application of the shell.
#pragma once

#include <functional>
#include <vector>

#include "hotkey.h"
#include "result.h"

namespace hotkey::detail {

using Callback = std::function<void(const Shortcut&, const ShortcutEvent&)>;

// Grabs every shortcut on the root window of GDK's X display, with and without Caps Lock and Num Lock, and calls
// `callback` on the main thread (from GDK's event dispatch) for each press and release. One held key gives one press
// however long it auto-repeats, and one release. Main thread, after gtk_init. Fails, with none of the shortcuts of
// this call left grabbed, when a code is unknown, a modifier is missing from the keyboard, or another program already
// holds a combination.
qs::Result<void> register_shortcuts(std::vector<Shortcut> shortcuts, Callback callback);

// "Shift+Super+KeyV": for messages.
std::string describe(const Shortcut& shortcut);

}  // namespace hotkey::detail
