// Plain-text access to the system clipboard (the X11 CLIPBOARD selection).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace clipboard {

// A handle on the system clipboard. One thread uses a handle at a time; each thread may open its own.
//
// A handle hears from the display whenever a program takes the clipboard, or its owner goes away. Until then, a read
// after a successful one gives that read's text again without asking the owner, so an unchanged clipboard costs
// nothing however large its text. Owners take the clipboard anew for each new content; on a display without these
// notices every read asks the owner.
class Clipboard {
 public:
  // Fails with "The selected clipboard is not supported with the current system configuration." when the process
  // has no display to reach the clipboard through.
  static qs::Result<Clipboard> open();

  // As open(), but every read asks the owner, as on a display without notices of new owners. For tests.
  static qs::Result<Clipboard> open_without_notices();

  ~Clipboard();
  Clipboard(Clipboard&&) noexcept;
  Clipboard& operator=(Clipboard&&) noexcept;

  // The clipboard's current plain text. Fails when it holds no text, or text that is not valid UTF-8.
  qs::Result<std::string> get_text();

  // As get_text, but nullopt instead of a copy of the text when no program can have changed the clipboard since this
  // handle's last successful read: the text is then that read's.
  qs::Result<std::optional<std::string>> get_changed_text();

  // Replaces the clipboard's contents with the text, unchanged (the empty text too). Other programs can read it after
  // the call returns, also after this handle is gone, until another program takes the clipboard.
  qs::Result<void> set_text(std::string_view text);

  struct Impl;

 private:
  explicit Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// For a process about to end: a text that it wrote with set_text and still holds on the clipboard would go with it,
// so when a clipboard manager runs, it is asked to keep a copy (the SAVE_TARGETS request), and the text is served
// until the manager answers or `limit` has passed. Returns at once when the process holds no clipboard text or no
// manager runs. True when the manager reports that it took the text.
bool hand_over(std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace clipboard
