// What the tray icons show, for tests: no GTK or X types.
#pragma once

#include <string>
#include <vector>

namespace shell::detail {

struct TrayIconView {
  unsigned long window = 0;  // the X window that the tray embedded; 0 before
  bool embedded = false;
  int x = 0, y = 0, width = 0, height = 0;  // the icon's area on the screen
  std::string tooltip;
  bool menu_open = false;
  struct Item {
    std::string label;
    int x = 0, y = 0, width = 0, height = 0;  // on the screen while the menu is open
  };
  std::vector<Item> items;
};

// Every tray icon that the process built, in the order they were built. Main thread.
std::vector<TrayIconView> tray_icons();

}  // namespace shell::detail
