// The tray icon in a real XEmbed tray (trayer) on Xvfb, clicked with xdotool; the PNG decoder; the committed image.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
// clang-format off
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tray.h"
#include "tray_detail.h"
#include "xvfb.h"

using shell::detail::TrayIconView;

namespace {

// Registers the Xvfb environment so that GTK and xdotool have a display before the suite's setup
// starts trayer.
auto* const xvfb = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

// Runs ready GLib main-context events without blocking, then sleeps 5 ms, until done holds or the
// timeout (10 s by default) passes. The result is a final call to done(), so a condition that
// became true on the last round still counts.
template <class F>
bool pump(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end) {
    // With FALSE the call never blocks and returns TRUE only when it dispatched something, so this
    // empties the queue before the next sleep.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

void pump_for(std::chrono::milliseconds time) {
  // Its condition never holds, so this just processes events for the whole interval.
  pump([] { return false; }, time);
}

Display* xdisplay() {
  // Xlib calls go through the same X connection that GDK uses, so requests and properties are seen
  // in order with GTK's own.
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

::Window tray_manager() {
  // The tray manager is the owner of the _NET_SYSTEM_TRAY_S0 selection; the result is None while
  // no tray runs.
  return XGetSelectionOwner(xdisplay(), XInternAtom(xdisplay(), "_NET_SYSTEM_TRAY_S0", False));
}

void click(int x, int y) {
  // The ASSERT returns only from click, so a failed xdotool call marks the test failed without
  // stopping the caller.
  auto r = testsupport::run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a missing file gives an empty vector.
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> encode(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  // gdk_pixbuf_save_to_buffer allocates the buffer, which is copied into the vector and then
  // released with g_free.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  std::vector<uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

shell::Image tray_image() {
  auto image = shell::Image::from_png(read_file(QS_SOURCE_DIR "/app/icons/tray.png"));
  EXPECT_TRUE(image.ok()) << image.error();
  return std::move(image).value();
}

// Builds a tray icon with a template image and waits until the tray has embedded and drawn it.
TrayIconView build_icon(shell::TrayIconBuilder builder) {
  // The index of the new icon is the number of icons before the build; current() reads the entry
  // at that index.
  auto before = shell::detail::tray_icons().size();
  auto icon = builder.icon(tray_image()).icon_as_template(true).build(shell::AppHandle{});
  EXPECT_TRUE(icon.ok()) << icon.error();
  // The handle is dropped here: the icon must stay.
  auto current = [&] { return shell::detail::tray_icons().at(before); };
  // Waits until the tray has embedded the icon and given it a nonzero width and an X window.
  EXPECT_TRUE(pump([&] {
    auto v = current();
    return v.embedded && v.width > 0 && v.window != 0;
  })) << "the tray did not embed the icon";
  // The extra 300 ms gives the tray time to finish drawing before callers take screenshots or
  // click.
  pump_for(std::chrono::milliseconds(300));
  return current();
}

// The colours of the icon's window as the X server shows them.
std::vector<uint32_t> screenshot(const TrayIconView& view) {
  XWindowAttributes attributes;
  XGetWindowAttributes(xdisplay(), view.window, &attributes);
  // XGetImage returns null on failure, and the function then returns an empty pixel list.
  XImage* image = XGetImage(xdisplay(), view.window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  std::vector<uint32_t> pixels;
  if (!image) return pixels;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return pixels;
}

bool shows_colour(const std::vector<uint32_t>& pixels, GdkRGBA colour) {
  // Compares one 8-bit channel with a 0–1 colour scaled to 255, allowing a difference of 6:
  // against red 1.0 (255), a channel of 250 passes and 248 fails.
  auto near = [](uint32_t v, double c) {
    return std::abs(static_cast<int>(v & 0xFF) - static_cast<int>(c * 255)) <= 6;
  };
  // One matching pixel is enough, so antialiased edges and transparent areas do not decide the
  // result.
  for (uint32_t p : pixels)
    if (near(p >> 16, colour.red) && near(p >> 8, colour.green) && near(p, colour.blue)) return true;
  return false;
}

class Tray : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GTK is initialised and trayer started once for the whole suite, and the icon tests share
    // that one tray.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // trayer sits on the top edge at the right, sizes itself to the icons it embeds and is 24
    // pixels high.
    trayer_ = testsupport::spawn_background(
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
    // Waits until trayer owns the tray selection, since an icon built earlier would find no tray.
    ASSERT_TRUE(pump([] { return tray_manager() != None; })) << "trayer did not take the tray selection";
  }
  static void TearDownTestSuite() { testsupport::kill_and_wait(trayer_); }
  // Stays -1 until trayer is spawned.
  static inline pid_t trayer_ = -1;
};

TEST_F(Tray, IconShowsInTheTrayAndItsMenuDeliversChoices) {
  shell::AppHandle app;
  auto show = shell::MenuItem::with_id(app, "show", "Open window", true, std::nullopt);
  auto pause = shell::MenuItem::with_id(app, "pause", "Pause capture", true, std::nullopt);
  auto quit = shell::MenuItem::with_id(app, "quit", "Quit", true, std::nullopt);
  ASSERT_TRUE(show && pause && quit);
  auto menu = shell::Menu::with_items(app, {*show, *pause, *quit});
  ASSERT_TRUE(menu.ok());

  // Outlives the test: the icon and its handler stay until the process ends.
  static std::vector<std::string> chosen;
  // The menu handler holds its own copy of the pause item and relabels it through that copy when
  // "pause" is chosen.
  auto view = build_icon(shell::TrayIconBuilder()
                             .menu(*menu)
                             .show_menu_on_left_click(true)
                             .tooltip("Quorraspindle")
                             .on_menu_event([held = *pause](const shell::AppHandle&, const shell::MenuEvent& e) {
                               chosen.push_back(e.id);
                               if (e.id == "pause") {
                                 ASSERT_TRUE(held.set_text("Resume capture").ok());
                               }
                             }));
  EXPECT_EQ(view.tooltip, "Quorraspindle");

  // Embedded: the icon's window sits inside the tray's and is viewable.
  XWindowAttributes attributes;
  // XGetWindowAttributes returns zero when it fails, which ends the test here.
  ASSERT_TRUE(XGetWindowAttributes(xdisplay(), view.window, &attributes));
  EXPECT_EQ(attributes.map_state, IsViewable);
  // trayer reparented it into its panel: the icon's top-level ancestor is trayer's window.
  ::Window top = view.window;
  // Walks up through XQueryTree parents until the parent is the root window, leaving top as the
  // icon's top-level ancestor.
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(xdisplay(), top, &root, &parent, &children, &count));
    // XQueryTree allocates the list of children, which is not used, only freed.
    if (children) XFree(children);
    if (parent == root) break;
    top = parent;
  }
  // If the loop never moved, the icon's own window is top-level and no tray has reparented it.
  ASSERT_NE(top, view.window) << "the icon's window is not embedded in another";
  XClassHint hint{};
  // The class hint strings are allocated by Xlib and must be released with XFree after the
  // comparison.
  ASSERT_TRUE(XGetClassHint(xdisplay(), top, &hint));
  EXPECT_STREQ(hint.res_class, "trayer");
  XFree(hint.res_name);
  XFree(hint.res_class);

  auto open_menu = [&] {
    // The icon's x and y are used as screen coordinates, and the click lands in the icon's centre.
    click(view.x + view.width / 2, view.y + view.height / 2);
    EXPECT_TRUE(pump([] { return shell::detail::tray_icons().front().menu_open; })) << "a left click opened no menu";
    return shell::detail::tray_icons().front();
  };
  auto labels = [](const TrayIconView& v) {
    std::vector<std::string> all;
    for (const auto& item : v.items) all.push_back(item.label);
    return all;
  };
  // Clicks the item's centre and waits until chosen reaches count_after. It then waits for the
  // menu to close, so the next open_menu starts from a closed menu.
  auto choose = [&](const TrayIconView::Item& item, size_t count_after) {
    click(item.x + item.width / 2, item.y + item.height / 2);
    EXPECT_TRUE(pump([&] { return chosen.size() == count_after; })) << "no choice delivered for " << item.label;
    EXPECT_TRUE(pump([] { return !shell::detail::tray_icons().front().menu_open; }));
  };

  auto shown = open_menu();
  EXPECT_EQ(labels(shown), (std::vector<std::string>{"Open window", "Pause capture", "Quit"}));
  // items[1] is "Pause capture", so after this first choice the list holds one entry.
  choose(shown.items[1], 1);
  EXPECT_EQ(chosen, (std::vector<std::string>{"pause"}));

  // The handler relabelled the item through its own copy; the menu shows the new text.
  shown = open_menu();
  EXPECT_EQ(labels(shown), (std::vector<std::string>{"Open window", "Resume capture", "Quit"}));
  // The test's own copy of the pause item reads the text that the handler set through its copy, so
  // the copies share the label.
  EXPECT_EQ(pause->text(), "Resume capture");
  choose(shown.items[2], 2);
  EXPECT_EQ(chosen, (std::vector<std::string>{"pause", "quit"}));
}

TEST_F(Tray, TemplateImageTakesThePanelsTextColour) {
  // Without colours from the tray: the theme's text colour, as GTK gives it to a window.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRGBA theme;
  // A temporary top-level window's style context supplies the theme's text colour, which is the
  // colour expected when the tray gives none.
  gtk_style_context_get_color(gtk_widget_get_style_context(window), GTK_STATE_FLAG_NORMAL, &theme);
  gtk_widget_destroy(window);
  auto themed = screenshot(build_icon(shell::TrayIconBuilder()));
  EXPECT_TRUE(shows_colour(themed, theme)) << "theme colour not drawn";

  // A tray that announces its colours: foreground red.
  Atom colours = XInternAtom(xdisplay(), "_NET_SYSTEM_TRAY_COLORS", False);
  // Four RGB triples with 16-bit channels, in the order foreground, error, warning, success:
  // foreground (65535,0,0) is red.
  long values[12] = {65535, 0, 0, 65535, 0, 0, 65535, 65535, 0, 0, 65535, 0};
  // Format 32 takes an array of long, which is why values is long, not a 32-bit integer type.
  XChangeProperty(xdisplay(), tray_manager(), colours, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(values), 12);
  // XSync puts the property on the server before the next icon is built and reads it.
  XSync(xdisplay(), False);
  auto red = screenshot(build_icon(shell::TrayIconBuilder()));
  // The property is deleted right after the screenshot, so later icons fall back to the theme
  // colour.
  XDeleteProperty(xdisplay(), tray_manager(), colours);
  XSync(xdisplay(), False);
  EXPECT_TRUE(shows_colour(red, GdkRGBA{1, 0, 0, 1})) << "the tray's foreground colour not drawn";
  // Checks that the themed icon had no red, so the red found above came from the tray's colours.
  EXPECT_FALSE(shows_colour(themed, GdkRGBA{1, 0, 0, 1}));
}

TEST_F(Tray, BuildFailures) {
  shell::AppHandle app;
  EXPECT_FALSE(shell::TrayIconBuilder().build(app).ok()) << "no image";
  // A 2x2 image needs 16 bytes of RGBA, but only 3 are given.
  EXPECT_FALSE(shell::TrayIconBuilder().icon(shell::Image({1, 2, 3}, 2, 2)).build(app).ok()) << "short pixels";
  // Giving an accelerator ("Ctrl+X") makes with_id fail.
  EXPECT_FALSE(shell::MenuItem::with_id(app, "x", "X", true, "Ctrl+X").ok()) << "accelerator";
}

TEST(Image, DecodesPngToStraightRgba) {
  // Half-transparent colours must come back unchanged, not premultiplied.
  const std::vector<uint8_t> rgba = {255, 0,  0,  255, 0,   255, 0,  128, 0, 0, 255, 0,
                                     10,  20, 30, 1,   200, 100, 50, 77,  1, 2, 3,   254};
  // A 3x2 image with a rowstride of 12 (3 pixels of 4 bytes). No destroy callback is given because
  // the vector owns the bytes and outlives the pixbuf.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 3, 2, 12, nullptr, nullptr);
  auto image = shell::Image::from_png(encode(pixbuf, "png"));
  g_object_unref(pixbuf);
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width(), 3u);
  EXPECT_EQ(image->height(), 2u);
  // An exact match rules out premultiplied output: (0,255,0,128) premultiplied would come back
  // with green 128.
  EXPECT_EQ(image->rgba(), rgba);

  // Without an alpha channel every pixel is opaque.
  const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6};
  // Rowstride 6 is two pixels of three bytes with no padding.
  pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, 2, 1, 6, nullptr, nullptr);
  image = shell::Image::from_png(encode(pixbuf, "png"));
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->rgba(), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

  // A real image that is not a PNG, encoded from the same opaque pixbuf before it is released.
  auto jpeg = encode(pixbuf, "jpeg");
  g_object_unref(pixbuf);
  auto png = read_file(QS_SOURCE_DIR "/app/icons/tray.png");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case bad[] = {
      {"empty", {}},
      {"not an image", {'h', 'e', 'l', 'l', 'o'}},
      {"truncated PNG", std::vector<uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size() / 2))},
      {"JPEG", jpeg},
  };
  // from_png must reject every one of these.
  for (const auto& c : bad) EXPECT_FALSE(shell::Image::from_png(c.bytes).ok()) << c.name;
}

TEST(Image, CommittedTrayImageIsABlackTemplate) {
  auto png = read_file(QS_SOURCE_DIR "/app/icons/tray.png");
  // A PNG needs 33 bytes up to the end of its IHDR chunk (8-byte signature, length, type, 13 data
  // bytes, CRC), and the checks below read up to byte 28.
  ASSERT_GT(png.size(), 33u);
  // IHDR: 44 x 44, bit depth 8, colour type 6 (RGBA), not interlaced.
  auto be32 = [&](size_t at) {
    // PNG integers are big-endian. Width is at byte 16 and height at 20; bit depth, colour type
    // and interlace method are at 24, 25 and 28.
    return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | png[at + 2] << 8 | png[at + 3];
  };
  EXPECT_EQ(be32(16), 44u);
  EXPECT_EQ(be32(20), 44u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  EXPECT_EQ(png[28], 0);

  auto image = shell::Image::from_png(png);
  ASSERT_TRUE(image.ok()) << image.error();
  int opaque = 0, soft = 0, clear = 0;
  const auto& px = image->rgba();
  for (size_t i = 0; i < px.size(); i += 4) {
    // The bitwise OR of the three colour bytes is zero only when all three are zero.
    ASSERT_EQ(px[i] | px[i + 1] | px[i + 2], 0) << "pixel " << i / 4 << " is not black";
    (px[i + 3] == 255 ? opaque : px[i + 3] == 0 ? clear : soft)++;
  }
  EXPECT_GT(opaque, 0);
  EXPECT_GT(soft, 0) << "no soft edges";
  // More fully transparent pixels than opaque ones.
  EXPECT_GT(clear, opaque) << "the ground is transparent";
  // px[3] is the alpha of the top-left pixel.
  EXPECT_EQ(px[3], 0) << "corner";
}

}  // namespace
