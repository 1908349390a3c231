// The tray icon as a GtkStatusIcon: deprecated in GTK 3, but it is GTK's XEmbed tray icon, the one every X11 system
// tray (trayer, stalonetray, the XEmbed hosts of the desktops) shows.
#include "tray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "guard.h"
#include "tray_detail.h"

namespace shell {

namespace {

qs::Result<void> need_display() {
  if (!gdk_display_get_default()) return qs::fail(std::string("The tray needs a display."));
  return {};
}

void free_pixels(guchar* pixels, gpointer) {
  g_free(pixels);
}

// GdkPixbuf decodes a cut-off PNG into a partly blank image without complaint, so check first that the chunks run
// from the signature to IEND.
bool is_whole_png(std::span<const uint8_t> bytes) {
  // These eight bytes are the fixed PNG signature; anything shorter than it, or starting
  // differently, is refused before any chunk is read.
  static constexpr uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < sizeof signature || !std::equal(std::begin(signature), std::end(signature), bytes.begin()))
    return false;
  size_t at = sizeof signature;
  // Each chunk takes 12 + length bytes: a 4-byte big-endian length, a 4-byte type, the data and a
  // 4-byte CRC. For example, an IHDR chunk of length 13 moves `at` from 8 to 33. The loop needs at
  // least one full chunk header and CRC left, so the subtraction below cannot wrap.
  while (bytes.size() - at >= 12) {
    const uint32_t length =
        uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    // The length is compared with what remains after the 12 fixed bytes rather than added to `at`,
    // so a huge length cannot overflow the offset. A chunk that runs past the end means the file
    // was cut off.
    if (length > bytes.size() - at - 12) return false;
    if (std::equal(bytes.begin() + at + 4, bytes.begin() + at + 8, "IEND")) return true;
    at += 12 + length;
  }
  // The data ran out, or had a trailing fragment shorter than 12 bytes, before any IEND chunk was
  // seen.
  return false;
}

GdkPixbuf* pixbuf_from(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  // The pixbuf gets its own copy, released by free_pixels, so it does not depend on the vector's
  // lifetime. The caller must pass width * height * 4 bytes; the rowstride is width * 4, so a
  // 16-pixel row takes 64 bytes.
  auto* copy = static_cast<guchar*>(g_memdup2(rgba.data(), rgba.size()));
  return gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width), static_cast<int>(height),
                                  static_cast<int>(width) * 4, free_pixels, nullptr);
}

// The colour of the panel's text. A tray that says which colours its icons should use puts them in the manager's
// _NET_SYSTEM_TRAY_COLORS (foreground first, 16 bits a channel); otherwise the GTK theme's text colour of a window,
// which is what GTK's own tray icon is drawn in.
GdkRGBA panel_text_colour(GdkScreen* screen) {
  GdkDisplay* gdk_display = gdk_screen_get_display(screen);
  if (GDK_IS_X11_DISPLAY(gdk_display)) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    // The tray manager owns one selection per screen, for example _NET_SYSTEM_TRAY_S0 on screen 0.
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    // The trap catches X errors, such as the manager window vanishing between the owner lookup and
    // the property read, so they are not reported to GDK.
    gdk_x11_display_error_trap_push(gdk_display);
    ::Window manager = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // This reads at most 12 items of 32 bits. Only the first three, the foreground red, green and
    // blue, are used.
    if (manager != None)
      XGetWindowProperty(display, manager, XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False), 0, 12, False,
                         XA_CARDINAL, &type, &format, &items, &after, &data);
    bool failed = gdk_x11_display_error_trap_pop(gdk_display) != 0;
    if (!failed && data && type == XA_CARDINAL && format == 32 && items >= 3) {
      const auto* v = reinterpret_cast<const unsigned long*>(data);  // Xlib hands format 32 out as longs
      // The mask keeps the 16-bit channel even where a long is 64 bits. For example, 0xFFFF gives
      // 1.0 and 0x8000 gives about 0.5; alpha is always opaque on this path.
      GdkRGBA colour{(v[0] & 0xFFFF) / 65535.0, (v[1] & 0xFFFF) / 65535.0, (v[2] & 0xFFFF) / 65535.0, 1.0};
      XFree(data);
      return colour;
    }
    if (data) XFree(data);
  }
  // The fallback builds a style context for a plain background window on this screen, so that the
  // theme's colour is looked up without creating a widget.
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_widget_path_iter_set_object_name(path, 0, "window");
  gtk_widget_path_iter_add_class(path, 0, GTK_STYLE_CLASS_BACKGROUND);
  GtkStyleContext* style = gtk_style_context_new();
  gtk_style_context_set_path(style, path);
  gtk_style_context_set_screen(style, screen);
  GdkRGBA colour;
  gtk_style_context_get_color(style, GTK_STATE_FLAG_NORMAL, &colour);
  g_object_unref(style);
  gtk_widget_path_unref(path);
  return colour;
}

}  // namespace

namespace detail {

class MenuItemImpl {
 public:
  MenuItemImpl(std::string id, std::string text, bool enabled) : id(std::move(id)), text(std::move(text)) {
    // Sinking the floating reference means this object owns the widget. The widget outlives any
    // menu it is appended to and is released only by the destructor; copying is deleted so that no
    // one unrefs it twice.
    widget = GTK_WIDGET(g_object_ref_sink(gtk_menu_item_new_with_label(this->text.c_str())));
    gtk_widget_set_sensitive(widget, enabled);
    gtk_widget_show(widget);
  }
  ~MenuItemImpl() { g_object_unref(widget); }
  MenuItemImpl(const MenuItemImpl&) = delete;
  MenuItemImpl& operator=(const MenuItemImpl&) = delete;

  std::string id;
  std::string text;
  GtkWidget* widget;
};

class TrayIconImpl {
 public:
  GtkStatusIcon* status = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::shared_ptr<MenuItemImpl>> items;
  // This is the untinted source image. Each tint is computed afresh from it, so a change of panel
  // colour never compounds on an earlier tint.
  Image image{{}, 0, 0};
  bool as_template = false;
  bool menu_on_left_click = true;
  std::string tooltip;
  MenuEventHandler handler;
  AppHandle app;

  // A template image keeps only its alpha channel and takes the panel's text colour.
  void update_image() {
    auto pixels = image.rgba();
    if (as_template) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      GdkRGBA colour = panel_text_colour(gtk_status_icon_get_screen(status));
      G_GNUC_END_IGNORE_DEPRECATIONS
      const auto channel = [](double v) { return static_cast<uint8_t>(v * 255 + 0.5); };
      // Every pixel takes the panel colour, and its alpha is scaled by that colour's alpha. For
      // example, red 0.5 becomes 128 (0.5 * 255 + 0.5, truncated).
      for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        pixels[i] = channel(colour.red);
        pixels[i + 1] = channel(colour.green);
        pixels[i + 2] = channel(colour.blue);
        pixels[i + 3] = static_cast<uint8_t>(pixels[i + 3] * colour.alpha + 0.5);
      }
    }
    if (shown_ && pixels == *shown_) return;  // GTK would redraw, and re-run this through size-changed, for nothing
    shown_ = pixels;
    GdkPixbuf* pixbuf = pixbuf_from(pixels, image.width(), image.height());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_from_pixbuf(status, pixbuf);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(pixbuf);
  }

  void popup() {
    if (!menu) return;
    guint button = 0;
    if (GdkEvent* event = gtk_get_current_event()) {
      // The button is passed only when the menu was opened by a mouse event. Otherwise it stays 0,
      // as for a keyboard activation.
      if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE) button = event->button.button;
      gdk_event_free(event);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, status, button,
                   gtk_get_current_event_time());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

 private:
  // These are the last pixels handed to GTK; the field is empty until the first update.
  std::optional<std::vector<uint8_t>> shown_;
};

namespace {

// Tray icons live as long as the process, whatever their callers keep.
std::vector<std::shared_ptr<TrayIconImpl>>& live_icons() {
  // This list is allocated once and never freed, so no destructor runs at exit. Its shared
  // pointers keep every TrayIconImpl alive, which keeps valid the raw pointers given to the GTK
  // signals and to Choice.
  static auto* icons = new std::vector<std::shared_ptr<TrayIconImpl>>;
  return *icons;
}

void on_left_click(GtkStatusIcon*, gpointer data) {
  auto* icon = static_cast<TrayIconImpl*>(data);
  // A left click opens the menu only when the builder asked for it; otherwise it does nothing.
  if (icon->menu_on_left_click) icon->popup();
}

void on_right_click(GtkStatusIcon*, guint, guint, gpointer data) {
  // The button and time arguments are ignored because popup reads them from the current GTK event.
  static_cast<TrayIconImpl*>(data)->popup();
}

// The panel's colours can differ from one tray to the next, and the tray may come or go: tint again whenever GTK
// embeds the icon or the tray sizes it.
void on_embedded(GObject*, GParamSpec*, gpointer data) {
  static_cast<TrayIconImpl*>(data)->update_image();
}

gboolean on_size_changed(GtkStatusIcon*, gint, gpointer data) {
  static_cast<TrayIconImpl*>(data)->update_image();
  return FALSE;  // GTK scales the image to the size itself
}

// One Choice is connected to each menu item's activate signal; it tells the handler which item was
// chosen. It is deleted by free_choice when that connection is destroyed.
struct Choice {
  TrayIconImpl* icon;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* choice = static_cast<Choice*>(data);
  if (!choice->icon->handler) return;
  // An exception out of the handler must not unwind through GTK's C frames: it is fatal to the main thread.
  detail::guard([&] { choice->icon->handler(choice->icon->app, MenuEvent{choice->id}); });
}

void free_choice(gpointer data, GClosure*) {
  delete static_cast<Choice*>(data);
}

}  // namespace

// This returns a snapshot of every live icon as GTK sees it now. Geometry, tooltip and item
// positions keep their defaults when GTK reports none.
std::vector<TrayIconView> tray_icons() {
  std::vector<TrayIconView> views;
  for (const auto& icon : live_icons()) {
    TrayIconView view;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    view.embedded = gtk_status_icon_is_embedded(icon->status);
    view.window = gtk_status_icon_get_x11_window_id(icon->status);
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(icon->status, nullptr, &area, nullptr)) {
      view.x = area.x;
      view.y = area.y;
      view.width = area.width;
      view.height = area.height;
    }
    if (gchar* tooltip = gtk_status_icon_get_tooltip_text(icon->status)) {
      view.tooltip = tooltip;
      g_free(tooltip);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    view.menu_open = icon->menu && gtk_widget_get_mapped(icon->menu);
    for (const auto& item : icon->items) {
      TrayIconView::Item shown;
      GtkWidget* widget = item->widget;
      shown.label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
      GtkWidget* top = gtk_widget_get_toplevel(widget);
      int x = 0, y = 0, ox = 0, oy = 0;
      // Item positions are reported only while the menu is mapped; the screen position is the
      // toplevel's origin plus the item's offset inside it.
      if (view.menu_open && gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y)) {
        gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
        shown.x = ox + x;
        shown.y = oy + y;
        shown.width = gtk_widget_get_allocated_width(widget);
        shown.height = gtk_widget_get_allocated_height(widget);
      }
      view.items.push_back(std::move(shown));
    }
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace detail

// Nothing is checked here; TrayIconBuilder::build checks that the byte count matches the size.
Image::Image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height)
    : rgba_(std::move(rgba)), width_(width), height_(height) {}

qs::Result<Image> Image::from_png(std::span<const uint8_t> bytes) {
  if (!is_whole_png(bytes))
    return qs::fail(std::string("Could not decode the PNG image: the data is not a whole PNG file."));
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  auto failure = [&](const char* what) {
    std::string message = std::string("Could not decode the PNG image: ") + (error ? error->message : what);
    if (error) g_error_free(error);
    return qs::fail(std::move(message));
  };
  if (!loader) return failure("no PNG decoder");
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  // Closing tells a truncated file from a whole one; it must run whatever the write did.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!decoded) {
    g_object_unref(loader);
    return failure("no image in the data");
  }
  // The decoded pixbuf belongs to the loader, so this copy must be taken before the loader is
  // released. It also makes every image four channels.
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);  // a copy with alpha, also when it had one
  g_object_unref(loader);
  const auto width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
  const auto height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  // Rows are copied one at a time because GdkPixbuf may pad them. With a rowstride of 64 and a
  // width of 10, each row copies 40 bytes from offset row * 64 to offset row * 40.
  for (uint32_t row = 0; row < height; ++row)
    std::copy_n(pixels + static_cast<size_t>(row) * stride, width * 4,
                rgba.begin() + static_cast<size_t>(row) * width * 4);
  g_object_unref(pixbuf);
  return Image(std::move(rgba), width, height);
}

qs::Result<MenuItem> MenuItem::with_id(const AppHandle&, std::string id, std::string text, bool enabled,
                                       std::optional<std::string> accelerator) {
  if (auto d = need_display(); !d) return qs::fail(d.error());
  // An empty accelerator counts as none; any other value is refused.
  if (accelerator && !accelerator->empty())
    return qs::fail(std::string("Key combinations in the tray menu are not available."));
  return MenuItem(std::make_shared<detail::MenuItemImpl>(std::move(id), std::move(text), enabled));
}

const std::string& MenuItem::id() const {
  return impl_->id;
}

std::string MenuItem::text() const {
  return impl_->text;
}

qs::Result<void> MenuItem::set_text(std::string_view text) const {
  impl_->text = std::string(text);
  // Only the text changes; the id, which menu events report, stays the same.
  gtk_menu_item_set_label(GTK_MENU_ITEM(impl_->widget), impl_->text.c_str());
  return {};
}

qs::Result<Menu> Menu::with_items(const AppHandle&, std::vector<MenuItem> items) {
  // Like the item, the menu needs a display, although only the tray icon builds the GTK menu
  // itself.
  if (auto d = need_display(); !d) return qs::fail(d.error());
  return Menu(std::move(items));
}

TrayIconBuilder& TrayIconBuilder::icon(Image image) {
  icon_ = std::move(image);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::icon_as_template(bool on) {
  icon_as_template_ = on;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  menu_ = std::move(menu);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::show_menu_on_left_click(bool on) {
  show_menu_on_left_click_ = on;
  return *this;
}

TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  tooltip_ = std::move(text);
  return *this;
}

TrayIconBuilder& TrayIconBuilder::on_menu_event(MenuEventHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

qs::Result<TrayIcon> TrayIconBuilder::build(const AppHandle& app) {
  if (auto d = need_display(); !d) return qs::fail(d.error());
  // The image must be non-empty, and its bytes must match its size; for example, 16 x 16 needs
  // 1024 bytes.
  if (!icon_ || icon_->width() == 0 || icon_->height() == 0 ||
      icon_->rgba().size() != static_cast<size_t>(icon_->width()) * icon_->height() * 4)
    return qs::fail(std::string("The tray icon needs an image of width x height RGBA pixels."));
  if (menu_) {
    for (const auto& item : menu_->items())
      if (gtk_widget_get_parent(item.impl_->widget))
        return qs::fail("The menu item \"" + item.id() + "\" is already in another menu.");
  }

  auto icon = std::make_shared<detail::TrayIconImpl>();
  icon->image = *icon_;
  icon->as_template = icon_as_template_;
  icon->menu_on_left_click = show_menu_on_left_click_;
  icon->tooltip = tooltip_;
  icon->handler = handler_;
  icon->app = app;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  icon->status = gtk_status_icon_new();
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (menu_) {
    icon->menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    for (const auto& item : menu_->items()) {
      icon->items.push_back(item.impl_);
      gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), item.impl_->widget);
      g_signal_connect_data(item.impl_->widget, "activate", G_CALLBACK(detail::on_item_activate),
                            new detail::Choice{icon.get(), item.id()}, detail::free_choice, GConnectFlags{});
    }
  }
  // The image is set before the icon is made visible, so the first appearance already shows it.
  // Later tints come through the embedded and size-changed handlers.
  icon->update_image();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!tooltip_.empty()) gtk_status_icon_set_tooltip_text(icon->status, tooltip_.c_str());
  gtk_status_icon_set_visible(icon->status, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(icon->status, "activate", G_CALLBACK(detail::on_left_click), icon.get());
  g_signal_connect(icon->status, "popup-menu", G_CALLBACK(detail::on_right_click), icon.get());
  g_signal_connect(icon->status, "notify::embedded", G_CALLBACK(detail::on_embedded), icon.get());
  g_signal_connect(icon->status, "size-changed", G_CALLBACK(detail::on_size_changed), icon.get());
  // Registering the icon here ties its lifetime to the process, which the raw pointers connected
  // above rely on.
  detail::live_icons().push_back(icon);
  return TrayIcon(icon);
}

}  // namespace shell
