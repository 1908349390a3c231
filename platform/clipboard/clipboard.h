// Plain-text access to the system clipboard (the X11 CLIPBOARD selection).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "result.h"

namespace clipboard {

// A handle on the system clipboard. One thread uses a handle at a time; each thread may open its own.
class Clipboard {
 public:
  // Fails with "The selected clipboard is not supported with the current system configuration." when the process
  // has no display to reach the clipboard through.
  static qs::Result<Clipboard> open();

  ~Clipboard();
  Clipboard(Clipboard&&) noexcept;
  Clipboard& operator=(Clipboard&&) noexcept;

  // The clipboard's current plain text. Fails when it holds no text, or text that is not valid UTF-8.
  qs::Result<std::string> get_text();

  // Replaces the clipboard's contents with the text, unchanged (the empty text too). Other programs can read it after
  // the call returns, also after this handle is gone, until another program takes the clipboard.
  qs::Result<void> set_text(std::string_view text);

  struct Impl;

 private:
  explicit Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace clipboard
