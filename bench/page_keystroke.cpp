// Keystrokes in the history window's search field, in two scenes: 500 records of 1 KB, and the same with a 1 MB
// text, a 200 KB word without blanks and a 20,000-line text on top. Keys alternate between one that empties the list
// ("z") and BackSpace, which brings every record back.
//
// - The real program: started under Xvfb with openbox (the end-to-end tests' desktop), with the scene in its store,
//   the search field clicked. Each key goes in through XTest; XDamage on the window tells when to read the list's
//   pixels, and the time from the key event to the first and to the last change of the list's pixels is printed.
// - The page's own work: the page files in a WebKitGTK view of this process with a stand-in bridge, timed from inside
//   the page (bench/page_work.js): script, forced style and layout, and the next rendering update; also for a record
//   that arrives and for Clear.
//
// Usage: page_keystroke [--rounds N] [--only program|page] [--page-dir DIR] [--screenshots DIR]
// (--screenshots saves the screen of each scene after its first BackSpace, for a person to look at.)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db.h"
#include "desktop.h"
#include "lib.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int RECORDS = 500;
constexpr size_t RECORD_BYTES = 1024;

struct Scene {
  std::string name;
  std::vector<ClipEntry> records;  // newest first
};

// Cycles through the twelve words from index `seed`, ending every `words_per_line`-th word with a
// line feed and the others with a blank, then cuts to exactly `bytes`, possibly inside a word;
// with seed 3 and 14 words a line, the first line runs from "sit" and its 14th word, at w = 13,
// ends in a line feed.
std::string words_text(size_t bytes, size_t seed, int words_per_line) {
  static const char* WORDS[] = {"lorem",      "ipsum", "dolor", "sit", "amet",    "consectetur",
                                "adipiscing", "elit",  "sed",   "do",  "eiusmod", "tempor"};
  std::string s;
  for (size_t w = seed; s.size() < bytes; ++w) {
    s += WORDS[w % 12];
    s += (static_cast<int>(w % static_cast<size_t>(words_per_line)) == words_per_line - 1) ? '\n' : ' ';
  }
  s.resize(bytes);
  return s;
}

// None of the texts holds a "z", so that key empties the list.
Scene make_scene(bool long_texts) {
  static const char* CATEGORIES[] = {"url", "email", "ip", "color", "number", "phone", "equation", "code", "text"};
  // Both scenes hold RECORDS records in all, so the page work can check its counts against RECORDS
  // whichever scene it runs.
  Scene scene{long_texts ? "500 records, three long texts on top" : "500 records of 1 KB", {}};
  if (long_texts) {
    // Sixteen-byte blocks until at least 200 KiB: 204800 / 16 = 12800 blocks, so exactly 204800
    // bytes with no blank, one word for any wrapping.
    std::string word;
    while (word.size() < 200 * 1024) word += "0123456789abcdef";
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += "line " + std::to_string(i) + "\n";
    lines.pop_back();
    // The long texts go first, so they are the newest three and stand at the top of the list.
    scene.records.push_back({0, words_text(1 << 20, 3, 14), "text", std::nullopt, 0});
    scene.records.push_back({0, word, "text", std::nullopt, 0});
    scene.records.push_back({0, lines, "code", std::nullopt, 0});
  }
  // Fills up to RECORDS whatever the long texts took: 500 short records in the plain scene, 497 in
  // the other, with i counting from 0 in both.
  for (int i = 0; static_cast<int>(scene.records.size()) < RECORDS; ++i) {
    std::string category = CATEGORIES[i % 9];
    // Only "url" records start with an address, whose "utm_source=a&" pair gives them a different
    // cleaned form; the record number follows "q=".
    std::string head = category == "url" ? "https://example.com/" + std::to_string(i) + "?utm_source=a&q=" : "";
    std::string content = head + std::to_string(i) + " " + words_text(RECORD_BYTES, static_cast<size_t>(i), 9);
    // The cut to RECORD_BYTES can fall inside a word; it comes before the cleaned copy, which is
    // therefore 13 bytes shorter.
    content.resize(RECORD_BYTES);
    std::optional<std::string> cleaned;
    if (category == "url") {
      cleaned = content;
      // "utm_source=a&" is 13 bytes, and the head puts it in every "url" content, so the find
      // always succeeds and the cleaned copy keeps "?q=".
      cleaned->erase(cleaned->find("utm_source=a&"), 13);
    }
    scene.records.push_back({0, content, category, cleaned, 0});
  }
  // Numbers from the newest down: in a 500-record scene the first record gets id 500 and timestamp
  // 1700000500, the last id 1 and timestamp 1700000001.
  uint64_t id = scene.records.size();
  for (auto& r : scene.records) {
    r.id = id;
    r.timestamp = 1700000000 + id;
    --id;
  }
  return scene;
}

struct Stats {
  double median = 0, worst = 0;
  size_t n = 0;
};

// Takes the samples by value, since it sorts them. The median is the middle sample, or the mean of
// the two middle ones: {1, 3, 5, 9} gives 4, and worst is 9. No samples give zeros with n = 0.
Stats stats(std::vector<double> xs) {
  Stats s;
  s.n = xs.size();
  if (xs.empty()) return s;
  std::sort(xs.begin(), xs.end());
  s.median = xs.size() % 2 ? xs[xs.size() / 2] : (xs[xs.size() / 2 - 1] + xs[xs.size() / 2]) / 2;
  s.worst = xs.back();
  return s;
}

std::string show(const Stats& s) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "median %7.1f ms, worst %7.1f ms", s.median, s.worst);
  return buf;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// ---- The real program -------------------------------------------------------------------------------------------

class KeyTimer {
 public:
  // Opens its own connection to the display, so its damage events and grabs do not mix with the
  // end-to-end desktop's.
  KeyTimer(unsigned long window, int list_top) : window_(window), list_top_(list_top) {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) throw std::runtime_error("cannot open the display");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(dpy_, &event_base, &error_base) ||
        !XTestQueryExtension(dpy_, &event_base, &error_base, &major, &minor))
      throw std::runtime_error("the X server lacks DAMAGE or XTEST");
    // Asked again because the XTest query above wrote its own event base into event_base; damage
    // events are recognised by this base plus XDamageNotify.
    XDamageQueryExtension(dpy_, &damage_base_, &error_base);
    // Raw rectangles report every drawing as an event of its own, so no damage ever needs
    // subtracting to get the next report.
    damage_ = XDamageCreate(dpy_, window_, XDamageReportRawRectangles);
    // Makes sure the damage object exists on the server before the first key is sent.
    XSync(dpy_, False);
  }
  ~KeyTimer() {
    XDamageDestroy(dpy_, damage_);
    XCloseDisplay(dpy_);
  }

  struct Result {
    double first = -1, last = -1;  // ms from the key event to the first and the last change of the list's pixels
    std::vector<unsigned char> image;
  };

  // Presses and releases `keysym` once the list has been still for a while, and follows the list's pixels until
  // they have been still again for `quiet`.
  Result press(KeySym keysym, Clock::duration quiet = 500ms) {
    // Lets the drawing of the previous key end first, so the baseline grab is the settled list.
    wait_still(300ms);
    auto before = grab();
    KeyCode code = XKeysymToKeycode(dpy_, keysym);
    Result r;
    auto t0 = Clock::now();
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    XFlush(dpy_);
    auto previous = before;
    auto last_change = t0;
    auto last_grab = t0;
    // A key whose list never changes, or never settles, is given up after 30 s; then first stays
    // -1 and the caller throws.
    while (Clock::now() - t0 < 30s) {
      bool damaged = drain(2);
      // With no list damage the pixels are still grabbed at least every 10 ms, so a change whose
      // damage was not seen is still caught; stillness for `quiet` after the first change ends the
      // loop.
      if (!damaged && Clock::now() - last_grab < 10ms) {
        if (r.first >= 0 && Clock::now() - last_change > quiet) break;
        continue;
      }
      last_grab = Clock::now();
      auto now_image = grab();
      if (now_image != previous) {
        double t = ms_since(t0);
        if (r.first < 0) r.first = t;
        r.last = t;
        last_change = Clock::now();
        previous = std::move(now_image);
      }
      if (r.first >= 0 && Clock::now() - last_change > quiet) break;
    }
    // The list's last seen pixels, that is the settled state after the key.
    r.image = std::move(previous);
    return r;
  }

  // The whole window as the end-to-end tests read it.
  e2e::Page page() {
    // A fixed 440 x 640 grab turned into a PPM, taking red, green and blue from bits 16 to 23, 8
    // to 15 and 0 to 7 of each pixel.
    XImage* img = XGetImage(dpy_, window_, 0, 0, 440, 640, AllPlanes, ZPixmap);
    if (!img) return {};
    std::string ppm = "P6\n440 640\n255\n";
    for (int y = 0; y < 640; ++y)
      for (int x = 0; x < 440; ++x) {
        unsigned long p = XGetPixel(img, x, y);
        ppm += static_cast<char>((p >> 16) & 0xff);
        ppm += static_cast<char>((p >> 8) & 0xff);
        ppm += static_cast<char>(p & 0xff);
      }
    XDestroyImage(img);
    auto image = e2e::Image::from_ppm(ppm);
    // A failed grab or an unreadable image gives an empty page, which the callers' checks then
    // reject.
    return image ? e2e::read_page(*image) : e2e::Page{};
  }

 private:
  // Reads pending events for up to `wait_ms`; whether any of them damaged the list's area.
  bool drain(int wait_ms) {
    bool hit = false;
    // Waits on the connection only when nothing is queued, for at most wait_ms, so an idle window
    // costs one short poll per call.
    if (!XPending(dpy_)) {
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, wait_ms);
    }
    while (XPending(dpy_)) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == damage_base_ + XDamageNotify) {
        auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
        // Damage counts only when it reaches below the list's top, so a blinking caret in the
        // search field above it never keeps the list from being still.
        if (d->area.y + d->area.height > list_top_) hit = true;
      }
    }
    return hit;
  }

  // Returns once no list damage has come for `still`, or after 20 s of unbroken drawing.
  void wait_still(Clock::duration still) {
    auto start = Clock::now(), last = Clock::now();
    while (Clock::now() - last < still && Clock::now() - start < 20s)
      if (drain(5)) last = Clock::now();
  }

  // The list's area without its right edge, where the scroll bar shows and fades out after every change.
  std::vector<unsigned char> grab() {
    // 412 of the 440 pixels wide, leaving out the 28 at the right edge, from the list's top to the
    // window's bottom.
    XImage* img = XGetImage(dpy_, window_, 0, list_top_, 412, 640 - list_top_, AllPlanes, ZPixmap);
    if (!img) return {};
    // Copies the rows with their padding, so two grabs compare byte by byte.
    std::vector<unsigned char> data(img->data, img->data + static_cast<size_t>(img->bytes_per_line) * img->height);
    XDestroyImage(img);
    return data;
  }

  Display* dpy_ = nullptr;
  unsigned long window_;
  int list_top_;
  int damage_base_ = 0;
  Damage damage_ = 0;
};

void fill_store(const fs::path& store, const Scene& scene) {
  fs::create_directories(store.parent_path());
  auto conn = db::init(store);
  if (!conn) throw std::runtime_error("cannot open the store: " + conn.error().message);
  // Inserts oldest first, since the records are kept newest first, so the store's order matches
  // their timestamps.
  for (auto it = scene.records.rbegin(); it != scene.records.rend(); ++it)
    if (!db::insert(*conn, it->content, it->category, it->cleaned, static_cast<int64_t>(it->timestamp)))
      throw std::runtime_error("cannot write the store");
}

void bench_program(const Scene& scene, int rounds, const std::string& screenshots) {
  e2e::Desktop desktop;
  fill_store(desktop.store(), scene);
  desktop.start_program();
  e2e::Page page;
  // The page read by the successful check is kept, for its list_top below.
  if (!e2e::wait_until([&] { return (page = desktop.page()).entries.size() >= 3; }, 60s))
    throw std::runtime_error("the program did not show its history");
  // 24 pixels above the list, at the window's horizontal middle.
  desktop.click_in_window(220, page.list_top - 24);  // the search field

  KeyTimer timer(desktop.main_window(), page.list_top);
  std::vector<double> empty_first, empty_last, back_first, back_last;
  // The first two rounds are run and checked but not counted.
  const int warmup = 2;
  for (int i = 0; i < warmup + rounds; ++i) {
    auto z = timer.press(XK_z);
    auto shown = timer.page();
    // "z" must change the pixels, leave no entry and show the empty-list message; anything else
    // ends the benchmark.
    if (z.first < 0 || !shown.entries.empty() || !shown.empty_message)
      throw std::runtime_error("\"z\" did not empty the list");
    auto back = timer.press(XK_BackSpace);
    shown = timer.page();
    if (back.first < 0 || shown.entries.size() < 3) throw std::runtime_error("BackSpace did not bring the list back");
    // Saved once per scene, after the first BackSpace; the long scene is told apart by its 1 MB
    // text, which is its first record.
    if (i == 0 && !screenshots.empty())
      desktop.save_screenshot(
          fs::path(screenshots) /
          (std::string(scene.records.size() > 0 && scene.records[0].content.size() > RECORD_BYTES ? "long" : "plain") +
           ".png"));
    if (i < warmup) continue;
    empty_first.push_back(z.first);
    empty_last.push_back(z.last);
    back_first.push_back(back.first);
    back_last.push_back(back.last);
  }
  std::cout << "  real program, key to changed pixels of the list, " << rounds << " keys each:\n"
            << "    \"z\" (empties the list)    first change " << show(stats(empty_first)) << "; last change "
            << show(stats(empty_last)) << "\n"
            << "    BackSpace (all come back) first change " << show(stats(back_first)) << "; last change "
            << show(stats(back_last)) << "\n";
}

// ---- The page's own work in WebKitGTK ---------------------------------------------------------------------------

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Throws when the file cannot be opened rather than yielding an empty script.
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class PageView {
 public:
  // A 440 x 640 window, the same size that KeyTimer grabs from the program's window.
  PageView() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 440, 640);
    ucm_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm_, nullptr));
    // Painted as the program's window paints it: without compositing.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // A lambda without captures, made a plain function pointer by the "+"; `self` is this view,
    // which must outlive the signal connection.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<PageView*>(self)->loaded_ = true;
                     }),
                     this);
    gtk_widget_show_all(window_);
  }
  ~PageView() { gtk_widget_destroy(window_); }

  void open(const fs::path& page_dir, const std::vector<std::string>& scripts) {
    // Each opening replaces the scripts of the last; they run at document start in the top frame,
    // in the order given, before the page's own scripts.
    webkit_user_content_manager_remove_all_scripts(ucm_);
    for (const auto& src : scripts) {
      WebKitUserScript* s = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm_, s);
      webkit_user_script_unref(s);
    }
    // Reset before loading, so the wait below is for this load and not a finished earlier one.
    loaded_ = false;
    std::string uri = "file://" + fs::absolute(page_dir / "index.html").string();
    webkit_web_view_load_uri(view_, uri.c_str());
    spin([&] { return loaded_; }, 60s);
  }

  // Runs an async function body in the page and returns its result as JSON.
  nlohmann::json call(const std::string& body) {
    // Filled by the completion callback below, which the main loop runs on this thread while spin
    // waits for `done`.
    struct Pending {
      bool done = false;
      std::string json, error;
    } pending;
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            p->error = error ? error->message : "failed";
            g_clear_error(&error);
          } else {
            char* json = jsc_value_to_json(value, 0);
            // A value with no JSON form is read as null.
            p->json = json ? json : "null";
            g_free(json);
            g_object_unref(value);
          }
          p->done = true;
        },
        &pending);
    // Up to ten minutes, since one call runs all rounds of a measurement.
    spin([&] { return pending.done; }, 600s);
    if (!pending.error.empty()) throw std::runtime_error("page script failed: " + pending.error);
    return nlohmann::json::parse(pending.json);
  }

 private:
  // Runs the default main context, blocking for each event, so WebKit's callbacks run here; the
  // timeout is checked only between events.
  static void spin(const std::function<bool()>& done, Clock::duration timeout) {
    auto start = Clock::now();
    while (!done()) {
      if (Clock::now() - start > timeout) throw std::runtime_error("the page did not answer in time");
      g_main_context_iteration(nullptr, TRUE);
    }
  }

  GtkWidget* window_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
};

std::vector<double> field(const nlohmann::json& samples, const char* name) {
  std::vector<double> out;
  // at() throws when a sample lacks the field.
  for (const auto& s : samples) out.push_back(s.at(name).get<double>());
  return out;
}

// The total is shown with median and worst; its parts are medians only.
void print_work(const char* what, const nlohmann::json& samples) {
  std::printf(
      "    %-26s total %s (script %.1f, style %.1f, layout %.1f, rendering update %.1f; %.0f entries laid out)\n", what,
      show(stats(field(samples, "total"))).c_str(), stats(field(samples, "script")).median,
      stats(field(samples, "style")).median, stats(field(samples, "layout")).median,
      stats(field(samples, "frame")).median, stats(field(samples, "laidOut")).median);
}

void bench_page(PageView& view, const Scene& scene, const fs::path& page_dir, int rounds) {
  nlohmann::json history = nlohmann::json::array();
  for (const auto& r : scene.records)
    history.push_back({{"id", r.id},
                       {"content", r.content},
                       {"category", r.category},
                       {"cleaned", r.cleaned ? nlohmann::json(*r.cleaned) : nlohmann::json(nullptr)},
                       {"timestamp", r.timestamp}});
  const fs::path source(QS_SOURCE_DIR);
  std::vector<std::string> scripts = {"window.__STANDIN_HISTORY__ = " + history.dump() + ";",
                                      read_file(source / "tests/page/bridge_standin.js"),
                                      read_file(source / "bench/page_work.js")};
  auto open = [&] {
    view.open(page_dir, scripts);
    auto start = Clock::now();
    // Polls until the page reports every record shown, for at most 60 s.
    while (view.call("return window.__bench.ready();").get<int>() != RECORDS)
      if (Clock::now() - start > 60s) throw std::runtime_error("the page did not show the history");
  };
  open();
  if (!view.call("return window.__bench.contentVisibility();").get<bool>())
    std::cout << "  (this WebKitGTK does not know content-visibility)\n";
  view.call("return window.__bench.keys(2);");  // warm-up
  auto keys = view.call("return window.__bench.keys(" + std::to_string(rounds) + ");");
  // Every timed key must have given the expected number of shown records, 0 after "z" and RECORDS
  // after BackSpace.
  for (const auto& s : keys["empty"])
    if (s["shown"] != 0) throw std::runtime_error("\"z\" did not empty the list");
  for (const auto& s : keys["back"])
    if (s["shown"] != RECORDS) throw std::runtime_error("BackSpace did not bring every record back");
  auto arrivals = view.call("return window.__bench.arrivals(" + std::to_string(rounds) + ");");
  nlohmann::json clears = nlohmann::json::array();
  // At least three Clears, or a third of the rounds; the page is opened afresh before each one
  // after the first, so each Clear starts from the full history.
  for (int i = 0; i < std::max(3, rounds / 3); ++i) {
    if (i) open();
    clears.push_back(view.call("return window.__bench.clear();"));
  }
  std::cout << "  page work in WebKitGTK " << webkit_get_major_version() << "." << webkit_get_minor_version() << "."
            << webkit_get_micro_version() << ", page from " << page_dir.string() << ":\n";
  print_work("\"z\" (empties the list)", keys["empty"]);
  print_work("BackSpace (all come back)", keys["back"]);
  print_work("a record arrives", arrivals);
  print_work("Clear", clears);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  std::string only, screenshots;
  fs::path page_dir = fs::path(QS_SOURCE_DIR) / "src";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--screenshots" && i + 1 < argc)
      screenshots = argv[++i];
    else if (a == "--page-dir" && i + 1 < argc)
      page_dir = argv[++i];
    else {
      std::cerr << "usage: page_keystroke [--rounds N] [--only program|page] [--page-dir DIR] [--screenshots DIR]\n";
      return 2;
    }
  }
  try {
    std::vector<Scene> scenes = {make_scene(false), make_scene(true)};
    // Any --only value other than "page" and "program" runs both parts.
    if (only != "page")
      for (const auto& scene : scenes) {
        std::cout << "== " << scene.name << "\n";
        bench_program(scene, rounds, screenshots);
      }
    if (only != "program") {
      e2e::Desktop desktop;  // a display with a window manager for the view
      gtk_init(nullptr, nullptr);
      // One view serves both scenes; open() replaces its scripts and page for each.
      PageView view;
      for (const auto& scene : scenes) {
        std::cout << "== " << scene.name << "\n";
        bench_page(view, scene, page_dir, rounds);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "page_keystroke: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
