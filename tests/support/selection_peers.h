// Programs of the tests' own on the X clipboard, written with Xlib: an owner whose every move the test makes itself,
// and a small clipboard manager. Each has its own connection and a thread that answers other programs; the test's
// calls are carried out on that thread.
#pragma once

// Xlib after anything that uses the names its macros take (None, Bool, Status).
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A child forked while a peer's thread is inside the allocator can find the allocator locked for good (the
// sanitizer's allocator takes no care of fork), and a test that runs the program in a forked child then hangs. Peer
// threads hold this gate shared while they work and let go of it only while they sleep in poll; a fork takes it whole.
inline std::shared_mutex& fork_gate() {
  static std::shared_mutex gate;
  static const bool registered = [] {
    return pthread_atfork([] { gate.lock(); }, [] { gate.unlock(); }, [] { gate.unlock(); }) == 0;
  }();
  if (!registered) throw std::runtime_error("cannot guard forks against the test's clipboard programs");
  return gate;
}

// A connection, a window and the thread that handles the connection's events.
class SelectionPeer {
 public:
  SelectionPeer(const SelectionPeer&) = delete;
  SelectionPeer& operator=(const SelectionPeer&) = delete;

 protected:
  SelectionPeer() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("no display for the test's clipboard program");
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    utf8_ = atom("UTF8_STRING");
    window_ = new_window();
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  // Derived classes call start() when they are ready, and stop() first in their destructor.
  // Returns once the thread holds the fork gate: a thread that is still starting allocates, unguarded.
  void start() {
    fork_gate();
    std::promise<void> holding;
    auto held = holding.get_future();
    thread_ = std::thread([this, holding = std::move(holding)]() mutable { loop(holding); });
    held.wait();
  }
  void stop() {
    if (!thread_.joinable()) return;
    run([this] { stopping_ = true; });
    thread_.join();
  }
  ~SelectionPeer() {
    close(wake_);
    XCloseDisplay(display_);
  }

  virtual void handle(const XEvent& event) = 0;

  // Runs fn on the peer's thread and waits for it.
  template <class F>
  auto run(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      work_.push_back([&task] { task(); });
    }
    uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) throw std::runtime_error("cannot wake the test's clipboard program");
    return result.get();
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  Window new_window() {
    Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, w, PropertyChangeMask);
    XSync(display_, False);
    return w;
  }

  void reply(const XSelectionRequestEvent& request, Atom property) {
    XSelectionEvent notify{};
    notify.type = SelectionNotify;
    notify.display = display_;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    notify.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    XFlush(display_);
  }

  // Serves a text whole, with the targets TARGETS and UTF8_STRING; false for any other request.
  bool serve_text(const XSelectionRequestEvent& request, const std::string& text) {
    Atom property = request.property == None ? request.target : request.property;
    if (request.target == targets_) {
      Atom offered[] = {targets_, utf8_};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 2);
    } else if (request.target == utf8_) {
      XChangeProperty(display_, request.requestor, property, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    } else {
      reply(request, None);
      return false;
    }
    reply(request, property);
    return true;
  }

  // Waits on the peer's own thread for an event that `match` accepts; other events are handled as usual.
  std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& match, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (match(event)) return event;
        handle(event);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      gate_->unlock();
      poll(&p, 1, static_cast<int>(left.count()));
      gate_->lock();
    }
  }

  Display* display_;
  Window window_;
  Atom clipboard_, targets_, utf8_;

 private:
  void loop(std::promise<void>& holding) {
    std::shared_lock gate(fork_gate());
    gate_ = &gate;
    holding.set_value();
    while (!stopping_) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(mutex_);
        work.swap(work_);
      }
      for (auto& fn : work) fn();
      while (!stopping_ && XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      if (stopping_) break;
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
      gate.unlock();
      poll(fds, 2, -1);
      gate.lock();
      uint64_t count;
      if (fds[1].revents & POLLIN) (void)!read(wake_, &count, sizeof count);
    }
  }

  int wake_;
  std::shared_lock<std::shared_mutex>* gate_ = nullptr;  // the peer thread's hold on the fork gate
  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
};

// An owner of the clipboard that does what the test says: offer a text (taking the selection again with the same
// window each time), offer no text, or go away. It counts the requests for its text.
class ScriptedOwner : public SelectionPeer {
 public:
  ScriptedOwner() { start(); }
  ~ScriptedOwner() { stop(); }

  // Takes the clipboard with this text.
  void offer(const std::string& text) {
    run([&] {
      text_ = text;
      take();
    });
  }

  // Takes the clipboard offering only a kind of content that is no text.
  void offer_no_text() {
    run([&] {
      text_.reset();
      take();
    });
  }

  // Takes the clipboard with `text`, and with the first request for it takes the clipboard again with `next`. The
  // request gets `text`; `before_answer` says whether the new owner comes before the answer or after it.
  void offer_and_change_when_read(const std::string& text, const std::string& next, bool before_answer) {
    run([&] {
      text_ = text;
      change_to_ = next;
      change_before_answer_ = before_answer;
      take();
    });
  }

  // Returns once the owner has done all that it was asked and all that it does when read.
  void wait_idle() {
    run([] {});
  }

  // Destroys the owning window: the clipboard is left without an owner. The next offer uses a new window.
  void go_away() {
    run([&] {
      XDestroyWindow(display_, window_);
      window_ = new_window();
    });
  }

  // Waits until the last offer has been asked for UTF8_STRING (requests made before it do not count); false when it
  // is not within the limit.
  bool wait_asked(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(count_mutex_);
    return counted_.wait_for(lock, limit, [&] { return asked_since_offer_ > 0; });
  }

  // Requests for UTF8_STRING so far, answered with a text or refused.
  int reads() {
    std::lock_guard lock(count_mutex_);
    return reads_;
  }

  // Waits until the requests for UTF8_STRING reach `n` in all; false when they do not within the limit.
  bool wait_reads(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(count_mutex_);
    return counted_.wait_for(lock, limit, [&] { return reads_ >= n; });
  }

 private:
  void take() {
    {
      std::lock_guard lock(count_mutex_);
      asked_since_offer_ = 0;
      offer_serial_ = NextRequest(display_);
    }
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    if (XGetSelectionOwner(display_, clipboard_) != window_) throw std::runtime_error("could not take the clipboard");
  }

  void handle(const XEvent& event) override {
    if (event.type != SelectionRequest) return;
    const auto& request = event.xselectionrequest;
    // Counted before the answer, which lets the requestor go on.
    if (request.target == utf8_) {
      std::lock_guard lock(count_mutex_);
      ++reads_;
      // An event carries the number of the last of our requests that the server had done when it made the event.
      if (request.serial >= offer_serial_) ++asked_since_offer_;
      counted_.notify_all();
    }
    bool change = request.target == utf8_ && change_to_ && text_;
    if (change && change_before_answer_) XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    if (text_) {
      serve_text(request, *text_);
    } else if (request.target == targets_) {
      Atom offered[] = {targets_, atom("image/png")};
      XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 2);
      reply(request, request.property);
    } else {
      reply(request, None);
    }
    if (change) {
      if (!change_before_answer_) XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
      text_ = std::move(change_to_);
      change_to_.reset();
      XSync(display_, False);  // the server has made the change once wait_idle() returns
    }
  }

  std::optional<std::string> text_;
  std::optional<std::string> change_to_;
  bool change_before_answer_ = false;
  std::mutex count_mutex_;
  std::condition_variable counted_;
  int reads_ = 0;
  int asked_since_offer_ = 0;
  unsigned long offer_serial_ = 0;
};

// A clipboard manager: it holds CLIPBOARD_MANAGER, and a SAVE_TARGETS request makes it read the TARGETS and the
// UTF8_STRING text of the clipboard's owner and then take the clipboard itself with that text. One made silent
// takes the requests and never answers.
class TestClipboardManager : public SelectionPeer {
 public:
  explicit TestClipboardManager(bool silent = false) : silent_(silent) {
    manager_ = atom("CLIPBOARD_MANAGER");
    save_targets_ = atom("SAVE_TARGETS");
    XSetSelectionOwner(display_, manager_, window_, CurrentTime);
    if (XGetSelectionOwner(display_, manager_) != window_) throw std::runtime_error("could not take CLIPBOARD_MANAGER");
    start();
  }
  ~TestClipboardManager() { stop(); }

  // SAVE_TARGETS requests so far, once they reach `at_least` or the limit has passed.
  int save_requests(int at_least = 0, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(count_mutex_);
    counted_.wait_for(lock, limit, [&] { return save_requests_ >= at_least; });
    return save_requests_;
  }
  bool owns_clipboard() {
    return run([&] { return XGetSelectionOwner(display_, clipboard_) == window_; });
  }
  // The text that the manager saved and serves, if any.
  std::optional<std::string> saved() {
    return run([&] { return saved_; });
  }

 private:
  void handle(const XEvent& event) override {
    if (event.type != SelectionRequest) return;
    const auto& request = event.xselectionrequest;
    if (request.selection == clipboard_ && saved_) {
      serve_text(request, *saved_);
    } else if (request.selection == manager_ && request.target == save_targets_) {
      {
        std::lock_guard lock(count_mutex_);
        ++save_requests_;
        counted_.notify_all();
      }
      if (silent_) return;
      save(request);
    } else {
      reply(request, None);
    }
  }

  void save(const XSelectionRequestEvent& request) {
    auto targets = fetch(targets_);
    bool has_text = false;
    if (targets && targets->type == XA_ATOM) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(targets->data.data());
      for (size_t i = 0; i < targets->data.size() / sizeof(unsigned long); ++i) has_text |= atoms[i] == utf8_;
    }
    auto text = has_text ? fetch(utf8_) : std::nullopt;
    if (!text || text->type != utf8_) return reply(request, None);
    saved_ = std::string(text->data.begin(), text->data.end());
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    reply(request, request.property);
  }

  struct Fetched {
    Atom type;
    std::vector<char> data;  // 32-bit items come as longs, as Xlib hands them out
  };

  // Converts CLIPBOARD to `target` into a property of our window and reads it; texts that need INCR are not taken.
  std::optional<Fetched> fetch(Atom target) {
    Atom property = atom("TEST_MANAGER_FETCH");
    XConvertSelection(display_, clipboard_, target, property, window_, CurrentTime);
    XFlush(display_);
    auto notify =
        wait_for([&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window_; },
                 std::chrono::seconds(5));
    if (!notify || notify->xselection.property == None) return std::nullopt;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success)
      return std::nullopt;
    Fetched out{type, {}};
    size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    if (data) out.data.assign(data, data + items * unit);
    if (data) XFree(data);
    return out;
  }

  bool silent_;
  Atom manager_, save_targets_;
  std::mutex count_mutex_;
  std::condition_variable counted_;
  int save_requests_ = 0;
  std::optional<std::string> saved_;
};

}  // namespace testsupport
