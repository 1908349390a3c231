// The tray icon with its text menu, and the images it shows. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "shell.h"

namespace shell {

// Straight-alpha 8-bit RGBA pixels, rows top to bottom.
class Image {
 public:
  Image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height);
  // Decodes a PNG file's bytes.
  static qs::Result<Image> from_png(std::span<const uint8_t> bytes);
  const std::vector<uint8_t>& rgba() const { return rgba_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  std::vector<uint8_t> rgba_;
  uint32_t width_ = 0, height_ = 0;
};

namespace detail {
class MenuItemImpl;
class TrayIconImpl;
}  // namespace detail

// A text menu item with a string id. Copies share the item, so one holder can change the text that the menu shows.
class MenuItem {
 public:
  static qs::Result<MenuItem> with_id(const AppHandle& app, std::string id, std::string text, bool enabled,
                                      std::optional<std::string> accelerator);
  const std::string& id() const;
  std::string text() const;
  qs::Result<void> set_text(std::string_view text) const;

 private:
  explicit MenuItem(std::shared_ptr<detail::MenuItemImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<detail::MenuItemImpl> impl_;
  friend class Menu;
  friend class TrayIconBuilder;
};

class Menu {
 public:
  static qs::Result<Menu> with_items(const AppHandle& app, std::vector<MenuItem> items);
  const std::vector<MenuItem>& items() const { return items_; }

 private:
  explicit Menu(std::vector<MenuItem> items) : items_(std::move(items)) {}
  std::vector<MenuItem> items_;
};

struct MenuEvent {
  std::string id;  // the chosen item's id
};

using MenuEventHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

// Kept alive by the shell until the process ends, whether or not the caller keeps this handle.
class TrayIcon {
 public:
  explicit TrayIcon(std::shared_ptr<detail::TrayIconImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::TrayIconImpl> impl_;
};

class TrayIconBuilder {
 public:
  TrayIconBuilder& icon(Image image);
  // Draw the icon in the panel's text colour, from its alpha channel only.
  TrayIconBuilder& icon_as_template(bool on);
  TrayIconBuilder& menu(Menu menu);
  TrayIconBuilder& show_menu_on_left_click(bool on);
  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& on_menu_event(MenuEventHandler handler);
  qs::Result<TrayIcon> build(const AppHandle& app);

 private:
  std::optional<Image> icon_;
  bool icon_as_template_ = false;
  std::optional<Menu> menu_;
  bool show_menu_on_left_click_ = true;
  std::string tooltip_;
  MenuEventHandler handler_;
};

}  // namespace shell
