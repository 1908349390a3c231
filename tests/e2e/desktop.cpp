#include "desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "xvfb.h"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace e2e {

namespace fs = std::filesystem;
using testsupport::run_command;

namespace {

constexpr const char* APP_ID = "org.quorraspindle.app";
constexpr const char* TITLE_PATTERN = "^Quorraspindle$";
constexpr int WINDOW_WIDTH = 440;
constexpr int WINDOW_HEIGHT = 640;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

std::vector<unsigned long> window_ids(const std::string& output) {
  std::vector<unsigned long> ids;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) ids.push_back(std::strtoul(line.c_str(), nullptr, 10));
  return ids;
}

std::string hex(unsigned long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", id);
  return buf;
}

// The children of this process, found through each process's parent in /proc.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  pid_t self = getpid();
  DIR* dir = opendir("/proc");
  if (!dir) return found;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::string stat = read_file(fs::path("/proc") / e->d_name / "stat");
    // "pid (comm) state ppid ...", where comm may itself hold blanks and parentheses.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
      found.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return found;
}

}  // namespace

bool wait_until(const std::function<bool()>& done, Millis timeout, Millis step) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

Desktop::Desktop() {
  // Orphans of the programs started here (xclip's servers, the page's processes) become our children.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (const char* dir : {"data", "cache", "config", "runtime", "logs"}) fs::create_directories(home_.path() / dir);
  fs::permissions(home_.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                home_.path() / "logs" / "xvfb.log", fds[1]);
  close(fds[1]);
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    stop_all();
    throw std::runtime_error("Xvfb did not report its display");
  }
  display_ = ":" + number;

  // The session the program and the other programs see.
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("HOME", home_.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home_.path() / "runtime").c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  std::string bus_path = (home_.path() / "bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus_path).c_str(), 1);

  // A session bus of our own, so that nothing autolaunches one that would outlive the test.
  bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus_path},
               home_.path() / "logs" / "bus.log");
  wm_ = spawn({"openbox", "--sm-disable"}, home_.path() / "logs" / "openbox.log");
  auto fail = [&](const std::string& what, const char* log) {
    std::string message = what + " did not start; its output: \"" + read_file(home_.path() / "logs" / log) +
                          "\"; the window manager's clients: " + run_command({"wmctrl", "-lx"}).out +
                          "; top-level windows: " + run_command({"xwininfo", "-root", "-children"}).out;
    stop_all();
    throw std::runtime_error(message);
  };
  if (!wait_until([&] { return fs::exists(bus_path); }, 10s)) fail("the session bus", "bus.log");
  if (!wait_until(
          [] {
            auto r = run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
            return r.status == 0 && r.out.find("window id") != std::string::npos;
          },
          10s))
    fail("openbox", "openbox.log");
  // The tray comes once the window manager runs, which then manages it as a dock from its start. Now and then, on
  // a busy machine, trayer never maps its panel; a fresh trayer then does.
  for (int attempt = 0; attempt < 3; ++attempt) {
    tray_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"},
                  home_.path() / "logs" / "trayer.log");
    if (wait_until(
            [] {
              auto r = run_command({"wmctrl", "-lx"});
              return r.status == 0 && r.out.find("trayer") != std::string::npos;
            },
            8s))
      return;
    kill(-tray_, SIGKILL);
    waitpid(tray_, nullptr, 0);
    tray_ = -1;
  }
  fail("trayer", "trayer.log");
}

Desktop::~Desktop() {
  stop_all();
}

pid_t Desktop::spawn(const std::vector<std::string>& args, const fs::path& output, int fd3) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) throw std::runtime_error("cannot open " + output.string());
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Each program leads a process group of its own, which takes along what it starts itself, and dies with the
    // test process even when that is killed outright.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (fd3 == 3)
      fcntl(3, F_SETFD, 0);
    else if (fd3 >= 0)
      dup2(fd3, 3);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out);
  close(in);
  if (pid < 0) throw std::runtime_error("could not start " + args[0]);
  return pid;
}

void Desktop::stop_all() {
  stop_program();
  for (pid_t pid : helpers_) kill(-pid, SIGKILL);
  for (pid_t pid : {tray_, wm_, bus_})
    if (pid > 0) kill(-pid, SIGKILL);
  // Xvfb removes its lock file and socket when it is asked to end.
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
    if (!wait_until([&] { return waitpid(xvfb_, nullptr, WNOHANG) == xvfb_; }, 5s, 20ms)) kill(-xvfb_, SIGKILL);
  }
  sweep_descendants();
  helpers_.clear();
  xvfb_ = bus_ = wm_ = tray_ = -1;
}

void Desktop::sweep_descendants() {
  // Killing a child can orphan its own children onto us, so repeat until none is left.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = children();
    if (left.empty()) return;
    for (pid_t pid : left) kill(pid, SIGKILL);
    for (pid_t pid : left) waitpid(pid, nullptr, 0);
  }
}

fs::path Desktop::data_dir() const {
  return home_.path() / "data" / APP_ID;
}

void Desktop::start_program(const std::vector<std::string>& launcher) {
  ++program_starts_;
  program_status_.reset();
  main_window_ = 0;
  auto log = home_.path() / "logs" / ("program-" + std::to_string(program_starts_) + ".err");
  // Standard output and error go to one file; the program writes nothing to standard output.
  std::vector<std::string> argv = launcher;
  argv.push_back(QS_PROGRAM);
  program_ = spawn(argv, log);
  bool found = wait_until(
      [&] {
        if (!program_running()) return true;
        auto r = run_command({"xdotool", "search", "--name", TITLE_PATTERN});
        for (unsigned long id : window_ids(r.out)) {
          auto info = window_info(id);
          if (info && info->viewable && !info->override_redirect && info->width == WINDOW_WIDTH &&
              info->height == WINDOW_HEIGHT) {
            main_window_ = id;
            return true;
          }
        }
        return false;
      },
      60s, 200ms);
  if (!found || main_window_ == 0) throw std::runtime_error("the program's window did not appear");
  if (!wait_until([&] { return page().ready; }, 60s, 200ms))
    throw std::runtime_error("the page was not drawn in the window");
}

bool Desktop::program_running() {
  if (program_ <= 0 || program_status_) return false;
  int status = 0;
  if (waitpid(program_, &status, WNOHANG) == program_) {
    program_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> Desktop::wait_program_exit(Millis timeout) {
  if (!wait_until([&] { return !program_running(); }, timeout, 50ms)) return std::nullopt;
  if (!program_status_ || *program_status_ < 0) return std::nullopt;
  return program_status_;
}

void Desktop::stop_program() {
  if (program_ <= 0) return;
  kill(-program_, SIGKILL);
  if (!program_status_) {
    int status = 0;
    waitpid(program_, &status, 0);
    program_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  }
  main_window_ = 0;
}

std::string Desktop::program_stderr() const {
  return read_file(home_.path() / "logs" / ("program-" + std::to_string(program_starts_) + ".err"));
}

void Desktop::copy(const std::string& text) {
  ++copies_;
  auto file = home_.path() / "logs" / ("clip-" + std::to_string(copies_) + ".txt");
  clip_log_ = home_.path() / "logs" / ("clip-" + std::to_string(copies_) + ".log");
  write_file(file, text);
  unsigned long before = clipboard_owner();
  // In verbose mode xclip stays in the foreground and logs every request it answers.
  helpers_.push_back(spawn({"xclip", "-selection", "clipboard", "-verbose", "-i", file.string()}, clip_log_));
  // xclip returns before its claim reaches the server; a new owner proves the claim. Nothing here reads through
  // xclip, so every request it answers is the program's.
  if (!wait_until(
          [&] {
            unsigned long owner = clipboard_owner();
            return owner != 0 && owner != before;
          },
          15s))
    throw std::runtime_error("xclip did not take the clipboard for: " + text);
  clip_baseline_ = 1;  // xclip logs "Waiting for selection request number 1" before it answers any
}

unsigned long Desktop::clipboard_owner() {
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) return 0;
  Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
  XCloseDisplay(display);
  return owner;
}

bool Desktop::wait_reads(int n, Millis timeout) {
  int target = clip_baseline_ + n;
  bool ok = wait_until(
      [&] {
        std::string log = read_file(clip_log_);
        int count = 0;
        for (size_t pos = 0; (pos = log.find("Waiting for selection request number", pos)) != std::string::npos; ++pos)
          ++count;
        return count >= target;
      },
      timeout, 50ms);
  if (ok) clip_baseline_ = target;
  return ok;
}

std::optional<std::string> Desktop::clipboard() {
  auto r = run_command({"xclip", "-selection", "clipboard", "-o"}, {}, 5000);
  if (r.status != 0) return std::nullopt;
  return r.out;
}

std::optional<std::vector<Row>> Desktop::rows() {
  if (!fs::is_regular_file(store())) return std::nullopt;
  auto r = run_command({"sqlite3", "-readonly", "-json", "-cmd", ".timeout 5000", store().string(),
                        "SELECT id, content, category, cleaned FROM clips ORDER BY id DESC"});
  if (r.status != 0) return std::nullopt;
  std::vector<Row> out;
  if (r.out.find_first_not_of(" \n") == std::string::npos) return out;
  auto json = nlohmann::json::parse(r.out, nullptr, false);
  if (!json.is_array()) return std::nullopt;
  for (const auto& j : json) {
    Row row;
    row.id = j.at("id").get<int64_t>();
    row.content = j.at("content").get<std::string>();
    row.category = j.at("category").get<std::string>();
    if (!j.at("cleaned").is_null()) row.cleaned = j.at("cleaned").get<std::string>();
    out.push_back(row);
  }
  return out;
}

bool Desktop::wait_newest_row(const std::string& content, Millis timeout) {
  return wait_until(
      [&] {
        auto r = rows();
        return r && !r->empty() && r->front().content == content;
      },
      timeout);
}

std::optional<WindowInfo> Desktop::window_info(unsigned long id) {
  auto r = run_command({"xwininfo", "-id", std::to_string(id)});
  if (r.status != 0) return std::nullopt;
  WindowInfo info;
  info.id = id;
  std::istringstream in(r.out);
  std::string line;
  auto value = [&](const char* key, int& to) {
    size_t pos = line.find(key);
    if (pos != std::string::npos) to = std::atoi(line.c_str() + pos + std::string(key).size());
  };
  while (std::getline(in, line)) {
    value("Absolute upper-left X:", info.x);
    value("Absolute upper-left Y:", info.y);
    value("Width:", info.width);
    value("Height:", info.height);
    if (line.find("Map State: IsViewable") != std::string::npos) info.viewable = true;
    if (line.find("Override Redirect State: yes") != std::string::npos) info.override_redirect = true;
  }
  return info;
}

bool Desktop::main_window_viewable() {
  auto info = window_info(main_window_);
  return info && info->viewable;
}

bool Desktop::main_window_managed() {
  return testsupport::managed_by_window_manager(main_window_);
}

unsigned long Desktop::active_window() {
  auto r = run_command({"xdotool", "getactivewindow"});
  if (r.status != 0) return 0;
  return std::strtoul(r.out.c_str(), nullptr, 10);
}

std::optional<Image> Desktop::capture(unsigned long window) {
  auto r = run_command({"import", "-silent", "-window", std::to_string(window), "-depth", "8", "ppm:-"});
  if (r.status != 0) return std::nullopt;
  return Image::from_ppm(r.out);
}

Page Desktop::page() {
  if (main_window_ == 0 || !main_window_viewable()) return {};
  auto image = capture(main_window_);
  if (!image) return {};
  return read_page(*image);
}

bool Desktop::wait_entries(size_t n, Page* last, Millis timeout) {
  Page seen;
  bool ok = wait_until(
      [&] {
        seen = page();
        return seen.ready && seen.entries.size() == n;
      },
      timeout, 200ms);
  if (last) *last = seen;
  return ok;
}

unsigned long Desktop::input_focus() {
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) return 0;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  XCloseDisplay(display);
  return focus;
}

void Desktop::wait_for_input_focus() {
  // A window that goes away can leave the focus on no window until the window manager gives it to another; the
  // server drops every key pressed meanwhile, global shortcuts included.
  if (!wait_until([&] { return input_focus() != 0; }, 15s))
    throw std::runtime_error("the keyboard focus stayed on no window; keys would be lost");
}

void Desktop::key(const std::string& keys) {
  wait_for_input_focus();
  run_command({"xdotool", "key", keys});
}
void Desktop::key_down(const std::string& keys) {
  wait_for_input_focus();
  run_command({"xdotool", "keydown", keys});
}
void Desktop::key_up(const std::string& keys) {
  run_command({"xdotool", "keyup", keys});
}

void Desktop::click_in_window(int x, int y) {
  auto info = window_info(main_window_);
  if (!info) return;
  run_command({"xdotool", "mousemove", std::to_string(info->x + x), std::to_string(info->y + y), "click", "1"});
  park_pointer();
}

void Desktop::park_pointer() {
  run_command({"xdotool", "mousemove", "0", "1023"});
}

void Desktop::request_close() {
  run_command({"wmctrl", "-i", "-c", hex(main_window_)});
}

void Desktop::move_main_window(int x, int y) {
  run_command(
      {"wmctrl", "-i", "-r", hex(main_window_), "-e", "0," + std::to_string(x) + "," + std::to_string(y) + ",-1,-1"});
}

void Desktop::resize_main_window(int width, int height) {
  run_command({"wmctrl", "-i", "-r", hex(main_window_), "-e",
               "0,-1,-1," + std::to_string(width) + "," + std::to_string(height)});
}

void Desktop::minimize_main_window() {
  run_command({"xdotool", "windowminimize", std::to_string(main_window_)});
}

std::optional<WindowInfo> Desktop::tray_icon() {
  auto r = run_command({"xdotool", "search", "--onlyvisible", "--name", TITLE_PATTERN});
  for (unsigned long id : window_ids(r.out)) {
    auto info = window_info(id);
    if (info && info->viewable && !info->override_redirect && info->width <= 64 && info->height <= 64 && info->y < 40)
      return info;
  }
  return std::nullopt;
}

std::optional<WindowInfo> Desktop::tray_menu() {
  auto r = run_command({"xdotool", "search", "--onlyvisible", "--class", "quorraspindle"});
  for (unsigned long id : window_ids(r.out)) {
    auto info = window_info(id);
    // Tooltips are override-redirect windows too, but one line high.
    if (info && info->viewable && info->override_redirect && info->height >= 60) return info;
  }
  return std::nullopt;
}

std::optional<WindowInfo> Desktop::open_tray_menu() {
  std::optional<WindowInfo> icon;
  if (!wait_until([&] { return (icon = tray_icon()).has_value(); }, 15s)) return std::nullopt;
  std::optional<WindowInfo> menu;
  // A click that comes while the icon is still being embedded can get lost; click again then.
  for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
    run_command({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                 std::to_string(icon->y + icon->height / 2), "click", "1"});
    wait_until([&] { return (menu = tray_menu()).has_value(); }, 5s);
  }
  // Away from the icon, so that its tooltip does not show, and far from the menu, so that no item is highlighted.
  park_pointer();
  return menu;
}

bool Desktop::choose_tray_item(int index) {
  auto menu = tray_menu();
  if (!menu) return false;
  // A click rather than keys: keys sent before the menu's keyboard grab is in place go to the focused window. The
  // menu's three items share its height, so the middle of an item's third lies inside the item whatever the padding.
  run_command({"xdotool", "mousemove", std::to_string(menu->x + menu->width / 2),
               std::to_string(menu->y + menu->height * (2 * index + 1) / 6), "click", "1"});
  bool closed = wait_until([&] { return !tray_menu(); }, 5s);
  park_pointer();
  return closed;
}

bool Desktop::close_tray_menu() {
  key("Escape");
  return wait_until([&] { return !tray_menu(); }, 5s);
}

unsigned long Desktop::open_other_window() {
  helpers_.push_back(
      spawn({"xmessage", "-geometry", "900x900+180+60", "another program"}, home_.path() / "logs" / "xmessage.log"));
  unsigned long id = 0;
  wait_until(
      [&] {
        auto r = run_command({"xdotool", "search", "--onlyvisible", "--class", "xmessage"});
        auto ids = window_ids(r.out);
        for (unsigned long candidate : ids)
          if (active_window() == candidate) id = candidate;
        return id != 0;
      },
      10s);
  return id;
}

void Desktop::save_screenshot(const fs::path& file) {
  fs::create_directories(file.parent_path());
  run_command({"import", "-silent", "-window", "root", file.string()});
}

}  // namespace e2e
