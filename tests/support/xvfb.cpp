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
#include <memory>
#include <stdexcept>
#include <thread>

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

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (server_ < 0) {
    close(fds[0]);
    throw std::runtime_error("could not start Xvfb");
  }
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  char c;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
    throw std::runtime_error("Xvfb did not report its display");
  }
  display_ = ":" + number;

  char dir[] = "/tmp/qs-bus-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  bus_dir_ = dir;
  std::string socket = bus_dir_ + "/bus";
  bus_address_ = "unix:path=" + socket;
  bus_ = spawn_background({"dbus-daemon", "--session", "--nofork", "--address=" + bus_address_});
  for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

Xvfb::~Xvfb() {
  if (wm_ > 0) kill_and_wait(wm_);
  if (bus_ > 0) kill_and_wait(bus_);
  if (server_ > 0) kill_and_wait(server_);
  if (!bus_dir_.empty()) {
    unlink((bus_dir_ + "/bus").c_str());
    rmdir(bus_dir_.c_str());
  }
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
  // GTK would otherwise look for an accessibility bus that a test machine does not have.
  setenv("NO_AT_BRIDGE", "1", 1);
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

}  // namespace testsupport
