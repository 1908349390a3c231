#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace testsupport {

namespace {

std::vector<char*> to_argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
  pid_t pid = -1;
  auto argv = to_argv(args);
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::unique_ptr<Xvfb> g_server;

}  // namespace

// Starts a server that writes one line to its file descriptor 3 once it is ready (a display number, a bus
// address); returns its pid and that line, or an empty line when it wrote none in time.
std::pair<pid_t, std::string> spawn_until_ready(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = spawn(args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string line;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (pid > 0 && poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  if (pid > 0 && line.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return {pid, line};
}

Xvfb::Xvfb(int width, int height) {
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  auto [server, number] =
      spawn_until_ready({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  server_ = server;
  display_ = ":" + number;

  char dir[] = "/tmp/qs-run-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  runtime_dir_ = dir;
  // An abstract socket, which WebKit's sandboxed processes reach as well.
  auto [bus, address] =
      spawn_until_ready({"dbus-daemon", "--session", "--nofork", "--address=unix:tmpdir=/tmp", "--print-address=3"});
  if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
  bus_ = bus;
  bus_address_ = address;
}

Xvfb::~Xvfb() {
  if (wm_ > 0) kill_and_wait(wm_);
  if (bus_ > 0) kill_and_wait(bus_);
  if (server_ > 0) kill_and_wait(server_);
  std::error_code ec;
  if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ec);
}

void Xvfb::start_window_manager() {
  if (wm_ > 0) return;
  setenv("DISPLAY", display_.c_str(), 1);
  wm_ = spawn_background({"openbox", "--sm-disable"});
  // Wait until openbox has taken the window-manager selection.
  for (int i = 0; i < 100; ++i) {
    auto r = run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    if (r.status == 0 && r.out.find("window id") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("openbox did not start");
}

void XvfbEnvironment::SetUp() {
  g_server = std::make_unique<Xvfb>();
  setenv("DISPLAY", g_server->display().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", g_server->bus_address().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", g_server->runtime_dir().c_str(), 1);
  // No accessibility bus: GTK and WebKit's processes would otherwise start one and talk to it, which a test machine
  // does not need (and WebKit's sandboxed processes sometimes fail to reach it, with warnings on standard error).
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
  setenv("GDK_BACKEND", "x11", 1);
  if (window_manager_) g_server->start_window_manager();
}

void XvfbEnvironment::TearDown() {
  g_server.reset();
}

Xvfb* XvfbEnvironment::server() {
  return g_server.get();
}

CommandResult run_command(const std::vector<std::string>& args, const std::string& input, int timeout_ms) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = spawn(args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  CommandResult result;
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    result.err = "could not start " + args[0];
    return result;
  }
  set_nonblocking(in[1]);
  set_nonblocking(out[0]);
  set_nonblocking(err[0]);
  size_t written = 0;
  int in_fd = in[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto drain = [](int fd, std::string& to) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) to.append(buf, static_cast<size_t>(n));
  };
  int status = 0;
  bool exited = false;
  // Programs such as xclip leave a child behind that keeps our pipes open, so the loop ends when the program itself
  // exits, not at end of file.
  while (!exited) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    poll(fds, in_fd >= 0 ? 3 : 2, 20);
    drain(out[0], result.out);
    drain(err[0], result.err);
    if (in_fd >= 0) {
      ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (written == input.size() || (n < 0 && errno != EAGAIN)) {
        close(in_fd);
        in_fd = -1;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (!exited && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
  }
  drain(out[0], result.out);
  drain(err[0], result.err);
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

pid_t spawn_background(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = spawn(args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void kill_and_wait(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool managed_by_window_manager(unsigned long window) {
  auto r = run_command({"xprop", "-root", "_NET_CLIENT_LIST"});
  auto ids = r.out.find('#');
  if (r.status != 0 || ids == std::string::npos) return false;
  std::istringstream in(r.out.substr(ids + 1));
  std::string id;
  while (std::getline(in, id, ','))
    if (std::strtoul(id.c_str(), nullptr, 16) == window) return true;
  return false;
}

}  // namespace testsupport
