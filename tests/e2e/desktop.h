// A private desktop for one test: Xvfb on a free display, a session bus, openbox and trayer, a temporary home with
// its own XDG directories, and the real program started in it. Everything is driven from outside, the way the user
// and the user's other programs would: xclip, xdotool, wmctrl, sqlite3, ImageMagick's import.
//
// The test process becomes a child subreaper, so whatever any of these programs leaves behind (xclip's servers, the
// page's processes, a bus that something started) is reparented to it; tearing down kills and reaps all of it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "page.h"
#include "tempdir.h"

namespace e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Polls `done` until it holds or `timeout` passes; returns whether it held.
bool wait_until(const std::function<bool()>& done, Millis timeout, Millis step = 100ms);

struct Row {
  int64_t id = 0;
  std::string content;
  std::string category;
  std::optional<std::string> cleaned;
};

struct WindowInfo {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
  bool override_redirect = false;
};

class Desktop {
 public:
  Desktop();
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data_dir() const;  // $XDG_DATA_HOME/<application id>
  std::filesystem::path store() const { return data_dir() / "history.db"; }

  // The program. start_program waits for its 440 x 640 window and for the page to be drawn in it. `launcher` goes
  // before the program on its command line (a program that execs the rest, such as setpriv).
  void start_program(const std::vector<std::string>& launcher = {});
  bool program_running();
  // Waits for the program to end; its exit status, or nullopt when it did not end in time or was killed by a signal.
  std::optional<int> wait_program_exit(Millis timeout);
  void stop_program();
  std::string program_stderr() const;
  pid_t program_pid() const { return program_; }

  // The clipboard, as another program sets and reads it.
  // Puts `text` on the clipboard through an xclip that keeps serving it and counts the requests it answers; returns
  // once that xclip holds the clipboard.
  void copy(const std::string& text);
  // Waits until the xclip of the last copy() has answered `n` further requests; false when it did not in time. The
  // program reads a text once, at its first poll after another program took the clipboard.
  bool wait_reads(int n, Millis timeout = 15s);
  std::optional<std::string> clipboard();
  unsigned long clipboard_owner();  // the window that holds the clipboard, or 0

  // The store, read with sqlite3 while the program runs; newest first. nullopt when the store cannot be read.
  std::optional<std::vector<Row>> rows();
  // Waits for the newest row to have this content.
  bool wait_newest_row(const std::string& content, Millis timeout = 15s);

  // Windows.
  unsigned long main_window() const { return main_window_; }
  std::optional<WindowInfo> window_info(unsigned long id);
  bool main_window_viewable();
  // Whether the window manager still manages the main window (a minimised one too; a hidden one not).
  bool main_window_managed();
  unsigned long active_window();
  std::optional<Image> capture(unsigned long window);
  // The page in the main window, read from a fresh capture; a page that is not ready when the window is hidden.
  Page page();
  // Waits for the page to show `n` entries; the last page read is kept in `last`.
  bool wait_entries(size_t n, Page* last = nullptr, Millis timeout = 15s);

  // Input. Keys wait until some window has the keyboard focus: the X server drops keys pressed while none has it.
  void key(const std::string& keys);  // e.g. "shift+super+v"
  void key_down(const std::string& keys);
  void key_up(const std::string& keys);
  // A left click at a point of the main window's content; the pointer is then parked outside the window so that no
  // hover style stays on the page.
  void click_in_window(int x, int y);
  void park_pointer();
  // The window that has the keyboard focus (1 when it follows the pointer), or 0 for none.
  unsigned long input_focus();
  void wait_for_input_focus();
  // Asks the window manager to close the main window, as its close button does.
  void request_close();
  // Moves and resizes the main window as the user does with the window manager (the position of its frame, the size
  // of its content), and minimises it.
  void move_main_window(int x, int y);
  void resize_main_window(int width, int height);
  void minimize_main_window();

  // The tray.
  std::optional<WindowInfo> tray_icon();
  // Clicks the tray icon and waits for its menu; the menu's window, or nullopt.
  std::optional<WindowInfo> open_tray_menu();
  std::optional<WindowInfo> tray_menu();  // the open menu, if any
  // Chooses the menu's item `index` (0 = first of three) with a click.
  bool choose_tray_item(int index);
  bool close_tray_menu();

  // Another program's window that covers the screen's middle (xmessage); returns its window id.
  unsigned long open_other_window();

  // A screenshot of the whole screen, for diagnostics.
  void save_screenshot(const std::filesystem::path& file);

 private:
  pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output, int fd3 = -1);
  void stop_all();
  void sweep_descendants();

  testsupport::TempDir home_;
  std::string display_;
  pid_t xvfb_ = -1, bus_ = -1, wm_ = -1, tray_ = -1, program_ = -1;
  std::optional<int> program_status_;
  int program_starts_ = 0;
  std::vector<pid_t> helpers_;  // xclip servers, other windows
  unsigned long main_window_ = 0;
  std::filesystem::path clip_log_;
  int clip_baseline_ = 0;
  int copies_ = 0;
};

}  // namespace e2e
