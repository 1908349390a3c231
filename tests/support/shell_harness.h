// Runs the real shell in a child process, one per test: the shell's event loop never returns and GTK starts once per
// process, so each run gets a fresh process whose exit status and output the test then reads.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "context_build.h"
#include "shell.h"
#include "tempdir.h"
#include "xvfb.h"

namespace shelltest {

struct ChildResult {
  int status = -1;  // exit status; -1 when killed or timed out
  bool timed_out = false;
  std::string out, err;
  // Lines "@@key value" that the child wrote with report().
  std::map<std::string, std::string> reports;
  std::string report(const std::string& key) const {
    auto it = reports.find(key);
    return it == reports.end() ? "<no report " + key + ">" : it->second;
  }
};

// Writes one "@@key value" line to standard output, where the parent picks it up.
inline void report(const std::string& key, const std::string& value) {
  std::string line = "@@" + key + " " + value + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Runs body in a child process with its own process group and its own data directories. The body ends the process
// itself (AppHandle::exit, or a fatal error); one that returns ends it with status 99.
inline ChildResult run_child(const std::function<void()>& body, int timeout_ms = 60000) {
  testsupport::TempDir home;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "test body threw: %s\n", e.what());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(99);
  }
  close(out[1]);
  close(err[1]);
  ChildResult r;
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  auto drain = [](int fd, std::string& to) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) to.append(buf, static_cast<size_t>(n));
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  // The page's processes inherit the pipes and may outlive the child for a moment, so the loop ends with the child.
  while (true) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    poll(fds, 2, 20);
    drain(out[0], r.out);
    drain(err[0], r.err);
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  drain(out[0], r.out);
  drain(err[0], r.err);
  close(out[0]);
  close(err[0]);
  kill(-pid, SIGKILL);  // whatever of the child's group is left: the page's processes
  if (!r.timed_out && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  size_t pos = 0;
  while ((pos = r.out.find("@@", pos)) != std::string::npos) {
    size_t end = r.out.find('\n', pos);
    std::string line = r.out.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
    size_t sp = line.find(' ');
    r.reports[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    pos = end == std::string::npos ? r.out.size() : end;
  }
  return r;
}

// The program's own configuration and grant, serving the test page directory tests/platform/pages/<page> (or any
// directory given by an absolute path) instead of the program's page; the window `main` opens `url`.
inline shell::Context test_context(const std::string& page, const std::string& url = "index.html") {
  std::filesystem::path dir = page;
  if (!dir.is_absolute()) dir = std::filesystem::path(QS_SOURCE_DIR "/tests/platform/pages") / page;
  auto ctx = contextgen::load_context(QS_SOURCE_DIR "/app/quorraspindle.conf.json", dir);
  if (!ctx) throw std::runtime_error(ctx.error());
  ctx->config.windows.at(0).url = url;
  return std::move(ctx).value();
}

// Runs fn on the main thread and waits for its result; for driver threads of a test.
template <class F>
auto on_main(const shell::AppHandle& app, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  std::promise<R> done;
  app.run_on_main_thread([&] {
    if constexpr (std::is_void_v<R>) {
      fn();
      done.set_value();
    } else {
      done.set_value(fn());
    }
  });
  return done.get_future().get();
}

}  // namespace shelltest
