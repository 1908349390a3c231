// A private X server for tests that need a display, and a way to run the user's other programs (xclip, xdotool)
// against it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// Xvfb on a display number that it picks itself (-displayfd), so parallel test runs never collide, with a session
// bus of its own so that nothing the tests start autolaunches one that would outlive them.
class Xvfb {
 public:
  explicit Xvfb(int width = 1280, int height = 1024);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }
  // A private XDG runtime directory.
  const std::string& runtime_dir() const { return runtime_dir_; }
  // Starts openbox on the display, for tests of focus and window-manager requests; stopped with the server.
  void start_window_manager();

 private:
  pid_t server_ = -1;
  pid_t wm_ = -1;
  pid_t bus_ = -1;
  std::string display_;
  std::string runtime_dir_;
  std::string bus_address_;
};

// Starts one Xvfb for the whole test binary and points DISPLAY at it. Register with
// ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment) or use QS_XVFB_MAIN.
class XvfbEnvironment : public ::testing::Environment {
 public:
  explicit XvfbEnvironment(bool window_manager = false) : window_manager_(window_manager) {}
  void SetUp() override;
  void TearDown() override;
  static Xvfb* server();

 private:
  bool window_manager_;
};

struct CommandResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs argv (searched on PATH) with `input` on standard input, waits, and returns its status and output.
// Times out after `timeout_ms` (the program is killed and status is -1).
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = {}, int timeout_ms = 20000);

// Starts argv in the background with standard input, output and error on /dev/null; returns its pid.
pid_t spawn_background(const std::vector<std::string>& argv);
void kill_and_wait(pid_t pid);

// Whether the window manager manages the window (it is in the root window's _NET_CLIENT_LIST).
bool managed_by_window_manager(unsigned long window);

}  // namespace testsupport
