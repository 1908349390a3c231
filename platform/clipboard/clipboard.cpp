// The CLIPBOARD selection through Xlib, on connections of our own: each handle has one for reading, and one
// process-wide owner thread has another for serving what set_text wrote, so the text outlives the handle and the
// main loop of the toolkit never has to answer for it.
//
// A reading handle asks the XFixes extension for a notice whenever the selection changes hands (a new owner, or the
// same one taking it again; the owner's window or client gone). Without a notice since its last successful read, the
// clipboard still holds that read's text, and the owner is not asked again: asking would move the whole text again
// on every poll, megabytes through INCR for a large one.
#include "clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "utf8.h"

namespace clipboard {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kNoDisplay[] = "The selected clipboard is not supported with the current system configuration.";
constexpr char kNoText[] = "The clipboard holds no text.";

// A reader gives up when the owner has not answered, or not sent the next piece, within this time, so a stuck owner
// costs the capture thread one poll and never more.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(2000);
// An incremental transfer as a whole may take longer, but not without end.
constexpr auto kTransferLimit = std::chrono::seconds(60);
// The owner drops an incremental transfer whose requestor has not taken the last piece within this time.
constexpr auto kRequestorTimeout = std::chrono::seconds(5);
// Largest piece read from a property in one request, in 32-bit units.
constexpr long kReadChunkLongs = 1L << 20;

// ---- X errors

// Xlib reports errors through process-wide handlers, and its default ones end the process. On our own connections
// errors are expected (a requestor window that vanished mid-transfer) and are dropped, and a lost server ends only the
// connection, which then reports itself broken; other connections keep the handlers that were there before ours.
struct Connection {
  Display* display = nullptr;
  std::atomic<bool> broken{false};
};

std::mutex g_error_mutex;
std::set<Display*>* g_own_displays = nullptr;
XErrorHandler g_previous_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;

bool is_own(Display* display) {
  std::lock_guard lock(g_error_mutex);
  return g_own_displays->count(display) > 0;
}

int on_x_error(Display* display, XErrorEvent* error) {
  if (is_own(display)) return 0;
  XErrorHandler previous;
  {
    std::lock_guard lock(g_error_mutex);
    previous = g_previous_handler;
  }
  return previous ? previous(display, error) : 0;
}

int on_x_io_error(Display* display) {
  if (is_own(display)) return 0;  // the connection's exit handler marks it broken
  XIOErrorHandler previous;
  {
    std::lock_guard lock(g_error_mutex);
    previous = g_previous_io_handler;
  }
  if (previous) return previous(display);
  std::exit(1);
}

void on_connection_lost(Display*, void* connection) {
  static_cast<Connection*>(connection)->broken = true;
}

// Opens a connection of our own. Installing the handlers again on every open keeps them in front of ones that a
// toolkit installed meanwhile.
std::unique_ptr<Connection> open_connection() {
  auto connection = std::make_unique<Connection>();
  connection->display = XOpenDisplay(nullptr);
  if (!connection->display) return nullptr;
  XSetIOErrorExitHandler(connection->display, on_connection_lost, connection.get());
  std::lock_guard lock(g_error_mutex);
  if (!g_own_displays) g_own_displays = new std::set<Display*>;
  g_own_displays->insert(connection->display);
  XErrorHandler previous = XSetErrorHandler(on_x_error);
  if (previous != on_x_error) g_previous_handler = previous;
  XIOErrorHandler previous_io = XSetIOErrorHandler(on_x_io_error);
  if (previous_io != on_x_io_error) g_previous_io_handler = previous_io;
  return connection;
}

void close_connection(Connection& connection) {
  XCloseDisplay(connection.display);
  std::lock_guard lock(g_error_mutex);
  g_own_displays->erase(connection.display);
}

// X timestamps are 32-bit milliseconds that wrap around.
bool time_before(Time a, Time b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a - b)) < 0;
}

struct Atoms {
  Atom clipboard, utf8_string, targets, timestamp, incr, text, plain_utf8, property, stamp, manager, save_targets,
      save_property;

  explicit Atoms(Display* display) {
    const char* names[] = {"CLIPBOARD",
                           "UTF8_STRING",
                           "TARGETS",
                           "TIMESTAMP",
                           "INCR",
                           "TEXT",
                           "text/plain;charset=utf-8",
                           "QS_CLIPBOARD_TEXT",
                           "QS_CLIPBOARD_STAMP",
                           "CLIPBOARD_MANAGER",
                           "SAVE_TARGETS",
                           "QS_CLIPBOARD_SAVE"};
    Atom atoms[std::size(names)];
    XInternAtoms(display, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
    clipboard = atoms[0];
    utf8_string = atoms[1];
    targets = atoms[2];
    timestamp = atoms[3];
    incr = atoms[4];
    text = atoms[5];
    plain_utf8 = atoms[6];
    property = atoms[7];
    stamp = atoms[8];
    manager = atoms[9];
    save_targets = atoms[10];
    save_property = atoms[11];
  }
};

// Reads a whole property and deletes it. Sets `type` to None when there is no such property.
void take_property(Display* display, Window window, Atom property, Atom& type, int& format, std::string& out) {
  type = None;
  format = 0;
  long offset = 0;
  for (;;) {
    Atom got_type;
    int got_format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, offset, kReadChunkLongs, False, AnyPropertyType, &got_type,
                           &got_format, &items, &after, &data) != Success) {
      type = None;
      break;
    }
    type = got_type;
    format = got_format;
    if (got_type != None && got_format == 8 && data) out.append(reinterpret_cast<const char*>(data), items);
    if (data) XFree(data);
    if (got_type == None || got_format != 8 || after == 0) break;
    offset += static_cast<long>(items / 4);
  }
  XDeleteProperty(display, window, property);
}

// Waits until the connection has events or the deadline passes; false at the deadline.
bool wait_for_events(const Connection& connection, Clock::time_point deadline) {
  Display* display = connection.display;
  while (!XPending(display) && !connection.broken) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
  return !connection.broken;
}

// UTF-8 to ISO Latin-1 for requestors that ask for STRING; what Latin-1 cannot hold becomes '?'.
std::string to_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t i = 0;
  while (i < utf8.size()) {
    uint8_t b = p[i];
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (len == 2 && i + 1 < utf8.size() && (b == 0xC2 || b == 0xC3) && (p[i + 1] & 0xC0) == 0x80) {
      out += static_cast<char>(((b & 0x03) << 6) | (p[i + 1] & 0x3F));
    } else {
      out += len == 1 ? static_cast<char>(b) : '?';
    }
    i += std::min(len, utf8.size() - i);
  }
  return out;
}

// ---- the owner

// Serves the text that set_text wrote to every program that asks, until another program takes the clipboard. One per
// process, with its own connection and window and a thread that lives as long as the process.
class Owner {
 public:
  static qs::Result<Owner*> get() {
    std::lock_guard lock(instance_mutex_);
    if (instance_ && !instance_->connection_->broken) return instance_;
    auto connection = open_connection();
    if (!connection) return qs::fail(std::string(kNoDisplay));
    // Never destroyed: its thread serves until the process ends. One whose server went away is left behind.
    instance_ = new Owner(std::move(connection));
    std::thread([o = instance_] { o->run(); }).detach();
    return instance_;
  }

  // The owner, when this process has one that still reaches its server.
  static Owner* existing() {
    std::lock_guard lock(instance_mutex_);
    return instance_ && !instance_->connection_->broken ? instance_ : nullptr;
  }

  qs::Result<void> take(std::string text) {
    auto job = std::make_shared<Job>();
    job->text = std::make_shared<const std::string>(std::move(text));
    std::unique_lock lock(mutex_);
    if (connection_->broken) return qs::fail(std::string("The connection to the display was lost."));
    submit(job);
    if (!done_.wait_for(lock, std::chrono::seconds(10), [&] { return job->done; }))
      return qs::fail(std::string("The clipboard did not respond in time."));
    if (job->error) return qs::fail(*job->error);
    return {};
  }

  bool hand_over(std::chrono::milliseconds limit) {
    auto job = std::make_shared<Job>();
    job->hand_over = true;
    job->deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    if (connection_->broken) return false;
    submit(job);
    // The owner thread ends the job at its deadline; the margin covers only a thread that is not scheduled.
    done_.wait_for(lock, limit + std::chrono::seconds(1), [&] { return job->done; });
    return job->done && job->saved;
  }

 private:
  struct Job {
    bool hand_over = false;
    std::shared_ptr<const std::string> text;  // the text to take
    Clock::time_point deadline;               // of a hand-over
    bool done = false;
    bool saved = false;  // the manager took the text
    std::optional<std::string> error;
  };

  // An incremental transfer to one requestor: the next piece goes out when it deletes the property.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    Clock::time_point last_activity;
  };

  explicit Owner(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)), display_(connection_->display), atoms_(display_) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    // Pieces well below the server's request limit, so that no single write is refused.
    chunk_ = std::clamp<size_t>(static_cast<size_t>(XMaxRequestSize(display_)) * 4 / 2, 4096, 256 * 1024);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    XFlush(display_);
  }

  // Called with mutex_ held.
  void submit(std::shared_ptr<Job> job) {
    jobs_.push_back(std::move(job));
    uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
      // The counter cannot overflow here; a failed write only means the thread is awake already.
    }
  }

  void run() {
    while (!connection_->broken) {
      run_jobs();
      expire_transfers();
      expire_hand_over();
      // Nothing that flushes may come between this loop and the poll: Xlib reads what has arrived into its queue on
      // every flush, and an event left there would sleep until the next one arrives.
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      poll(fds, 2, poll_timeout());
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        if (read(wake_fd_, &count, sizeof count) < 0) {
          // Nothing to do: the jobs are read from the queue below either way.
        }
      }
    }
    run_jobs();  // answers what is still queued: the failed acquire reports the lost server
    if (saving_) finish_hand_over(false);
  }

  int poll_timeout() const {
    long long timeout = transfers_.empty() ? -1 : 1000;
    if (saving_) {
      long long left = std::chrono::ceil<std::chrono::milliseconds>(saving_->deadline - Clock::now()).count();
      left = std::max(left, 0LL);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    return static_cast<int>(timeout);
  }

  void run_jobs() {
    std::deque<std::shared_ptr<Job>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) {
      if (job->hand_over) {
        start_hand_over(job);
        continue;
      }
      std::optional<std::string> error = acquire(job->text);
      std::lock_guard lock(mutex_);
      job->error = std::move(error);
      job->done = true;
    }
    if (!jobs.empty()) done_.notify_all();
  }

  // Takes the selection with a real server timestamp (a zero-length append to our own window yields one), then asks
  // the server who owns it, so that set_text returns only once the text is what other programs get.
  std::optional<std::string> acquire(std::shared_ptr<const std::string> text) {
    XChangeProperty(display_, window_, atoms_.stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XSync(display_, False);
    XEvent event;
    struct Match {
      Window window;
      Atom atom;
    } match{window_, atoms_.stamp};
    auto is_stamp = [](Display*, XEvent* e, XPointer arg) -> Bool {
      auto* m = reinterpret_cast<Match*>(arg);
      return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->atom;
    };
    Time time = CurrentTime;
    if (XCheckIfEvent(display_, &event, is_stamp, reinterpret_cast<XPointer>(&match))) time = event.xproperty.time;
    text_ = std::move(text);
    XSetSelectionOwner(display_, atoms_.clipboard, window_, time);
    if (XGetSelectionOwner(display_, atoms_.clipboard) != window_ || connection_->broken) {
      text_.reset();
      return "Could not take ownership of the clipboard.";
    }
    acquired_ = time;
    return std::nullopt;
  }

  // Asks the clipboard manager, when one runs and we hold the clipboard, to save our text; the manager then reads
  // it from us like any requestor and answers with a SelectionNotify. Anything else ends the job at once.
  void start_hand_over(std::shared_ptr<Job> job) {
    if (saving_ || !text_ || XGetSelectionOwner(display_, atoms_.clipboard) != window_ ||
        XGetSelectionOwner(display_, atoms_.manager) == None) {
      std::lock_guard lock(mutex_);
      job->done = true;
      return;
    }
    saving_ = std::move(job);
    // The targets worth saving; the text ones that we serve.
    Atom targets[] = {atoms_.utf8_string, atoms_.plain_utf8, XA_STRING};
    XChangeProperty(display_, window_, atoms_.save_property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(targets), static_cast<int>(std::size(targets)));
    XConvertSelection(display_, atoms_.manager, atoms_.save_targets, atoms_.save_property, window_, CurrentTime);
    XFlush(display_);
  }

  void finish_hand_over(bool saved) {
    {
      std::lock_guard lock(mutex_);
      saving_->saved = saved;
      saving_->done = true;
    }
    saving_.reset();
    done_.notify_all();
  }

  void expire_hand_over() {
    if (saving_ && Clock::now() >= saving_->deadline) finish_hand_over(false);
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        answer(event.xselectionrequest);
        break;
      case SelectionClear:
        // A clear that was queued before we took the selection again must not drop the new text.
        if (event.xselectionclear.selection == atoms_.clipboard &&
            XGetSelectionOwner(display_, atoms_.clipboard) != window_)
          text_.reset();
        break;
      case SelectionNotify:
        if (saving_ && event.xselection.requestor == window_ && event.xselection.selection == atoms_.manager) {
          XDeleteProperty(display_, window_, atoms_.save_property);
          finish_hand_over(event.xselection.property != None);
        }
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) send_next_piece(event.xproperty.window, event.xproperty.atom);
        break;
      case DestroyNotify:
        drop_transfers_to(event.xdestroywindow.window);
        break;
      default:
        break;
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = None;
    reply.time = request.time;
    // Requestors of the old convention name no property: the target serves as one.
    Atom property = request.property == None ? request.target : request.property;
    bool in_time = request.time == CurrentTime || !time_before(request.time, acquired_);
    if (text_ && request.selection == atoms_.clipboard && in_time && request.requestor != None) {
      if (request.target == atoms_.targets) {
        Atom targets[] = {atoms_.targets,    atoms_.timestamp, atoms_.utf8_string,
                          atoms_.plain_utf8, atoms_.text,      XA_STRING};
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(targets), static_cast<int>(std::size(targets)));
        reply.property = property;
      } else if (request.target == atoms_.timestamp) {
        long stamp = static_cast<long>(acquired_);
        XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&stamp), 1);
        reply.property = property;
      } else if (request.target == atoms_.utf8_string || request.target == atoms_.plain_utf8 ||
                 request.target == atoms_.text) {
        send(request.requestor, property, request.target == atoms_.plain_utf8 ? atoms_.plain_utf8 : atoms_.utf8_string,
             text_);
        reply.property = property;
      } else if (request.target == XA_STRING) {
        send(request.requestor, property, XA_STRING, std::make_shared<const std::string>(to_latin1(*text_)));
        reply.property = property;
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  // Small texts go in one property; larger ones by INCR, one piece each time the requestor deletes the property.
  void send(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data) {
    if (data->size() <= chunk_) {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
      return;
    }
    XSelectInput(display_, requestor, PropertyChangeMask | StructureNotifyMask);
    long size = static_cast<long>(data->size());
    XChangeProperty(display_, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    transfers_.push_back(Transfer{requestor, property, type, std::move(data), 0, Clock::now()});
  }

  void send_next_piece(Window requestor, Atom property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(),
                           [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (it == transfers_.end()) return;
    size_t n = std::min(chunk_, it->data->size() - it->offset);
    XChangeProperty(display_, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(n));
    it->offset += n;
    it->last_activity = Clock::now();
    // The zero-length piece ends the transfer.
    if (n == 0) finish(it);
    XFlush(display_);
  }

  void finish(std::list<Transfer>::iterator it) {
    Window requestor = it->requestor;
    transfers_.erase(it);
    bool still_used =
        std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) XSelectInput(display_, requestor, NoEventMask);
  }

  void drop_transfers_to(Window requestor) {
    transfers_.remove_if([&](const Transfer& t) { return t.requestor == requestor; });
  }

  // Requestors that stop reading, or vanish without our seeing it, must not keep their transfer forever.
  void expire_transfers() {
    auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      auto next = std::next(it);
      if (now - it->last_activity > kRequestorTimeout) finish(it);
      it = next;
    }
    XFlush(display_);
  }

  static inline std::mutex instance_mutex_;
  static inline Owner* instance_ = nullptr;

  std::unique_ptr<Connection> connection_;
  Display* display_;
  Atoms atoms_;
  Window window_;
  size_t chunk_;
  int wake_fd_;

  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Job>> jobs_;

  // The owner thread's own state.
  std::shared_ptr<const std::string> text_;
  Time acquired_ = CurrentTime;
  std::list<Transfer> transfers_;
  std::shared_ptr<Job> saving_;  // the hand-over under way
};

}  // namespace

struct Clipboard::Impl {
  std::unique_ptr<Connection> connection;
  Display* display;
  Atoms atoms;
  // The event type of the XFixes selection notice on this connection; -1 without notices.
  int notice_type = -1;
  // The text of the last successful read, kept while it may still be what the clipboard holds.
  std::optional<std::string> last;
  // A notice came after the last successful read asked the owner (or none was made yet).
  bool changed = true;

  Impl(std::unique_ptr<Connection> c, bool notices)
      : connection(std::move(c)), display(connection->display), atoms(display) {
    if (notices) listen_for_owners();
  }
  ~Impl() { close_connection(*connection); }

  void listen_for_owners() {
    int event_base, error_base, major = 0, minor = 0;
    if (!XFixesQueryExtension(display, &event_base, &error_base)) return;
    if (!XFixesQueryVersion(display, &major, &minor) || major < 1) return;  // selection notices came with 1.0
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), atoms.clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(display, False);
    if (!connection->broken) notice_type = event_base + XFixesSelectionNotify;
  }

  bool is_notice(const XEvent& event) const {
    return notice_type >= 0 && event.type == notice_type &&
           reinterpret_cast<const XFixesSelectionNotifyEvent&>(event).selection == atoms.clipboard;
  }

  // Takes every queued event: notices mark the clipboard changed; the rest are left-overs of earlier reads.
  void take_queued_events() {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (is_notice(event)) changed = true;
    }
  }

  // Brings `last` up to date. True when it was read now, false when it is the earlier read's text.
  qs::Result<bool> refresh() {
    if (connection->broken) return qs::fail(std::string("The connection to the display was lost."));
    // A round trip: every notice that the server sent before answering is queued once the answer is here.
    Window owner = XGetSelectionOwner(display, atoms.clipboard);
    take_queued_events();
    if (connection->broken) return qs::fail(std::string("The connection to the display was lost."));
    if (owner == None) {
      last.reset();
      return qs::fail(std::string("The clipboard is empty."));
    }
    if (last && !changed && notice_type >= 0) return false;
    // Notices from here on may be about a change that this read misses: they make the next read ask again.
    changed = false;
    last.reset();
    auto text = read();
    if (!text) return qs::fail(text.error());
    if (!qs::is_valid_utf8(*text)) return qs::fail(std::string("The clipboard text is not valid UTF-8."));
    last = std::move(*text);
    return true;
  }

  // One conversion of the CLIPBOARD selection to UTF8_STRING into a window made for this read, so that a late answer
  // to an earlier read that timed out can never be taken for this one.
  qs::Result<std::string> read() {
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    XConvertSelection(display, atoms.clipboard, atoms.utf8_string, atoms.property, window, CurrentTime);
    XFlush(display);
    auto result = receive(window);
    XDestroyWindow(display, window);
    XSync(display, False);
    take_queued_events();  // whatever else arrived for the window goes, and notices are kept
    return result;
  }

  qs::Result<std::string> receive(Window window) {
    const auto start = Clock::now();
    auto deadline = start + kAnswerTimeout;
    bool incremental = false;
    std::string text;
    for (;;) {
      if (connection->broken) return qs::fail(std::string("The connection to the display was lost."));
      if (!wait_for_events(*connection, std::min(deadline, start + kTransferLimit)))
        return qs::fail(std::string("The program that holds the clipboard did not answer in time."));
      XEvent event;
      XNextEvent(display, &event);
      if (is_notice(event)) {
        changed = true;
        continue;
      }
      Atom type;
      int format;
      if (event.type == SelectionNotify && !incremental) {
        const auto& notify = event.xselection;
        if (notify.requestor != window) continue;
        if (notify.property == None) return qs::fail(std::string(kNoText));
        take_property(display, window, notify.property, type, format, text);
        if (type == atoms.incr) {
          // Deleting the INCR property (done above) asks the owner for the first piece.
          incremental = true;
          text.clear();
          deadline = Clock::now() + kAnswerTimeout;
          continue;
        }
        if (type == None || format != 8) return qs::fail(std::string(kNoText));
        return text;
      }
      if (event.type == PropertyNotify && incremental && event.xproperty.window == window &&
          event.xproperty.atom == atoms.property && event.xproperty.state == PropertyNewValue) {
        size_t before = text.size();
        take_property(display, window, atoms.property, type, format, text);
        if (type == None || format != 8) return qs::fail(std::string(kNoText));
        if (text.size() == before) return text;  // the empty piece ends the transfer
        deadline = Clock::now() + kAnswerTimeout;
      }
    }
  }
};

Clipboard::Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Clipboard::~Clipboard() = default;
Clipboard::Clipboard(Clipboard&&) noexcept = default;
Clipboard& Clipboard::operator=(Clipboard&&) noexcept = default;

qs::Result<Clipboard> Clipboard::open() {
  auto connection = open_connection();
  if (!connection) return qs::fail(std::string(kNoDisplay));
  return Clipboard(std::make_unique<Impl>(std::move(connection), true));
}

qs::Result<Clipboard> Clipboard::open_without_notices() {
  auto connection = open_connection();
  if (!connection) return qs::fail(std::string(kNoDisplay));
  return Clipboard(std::make_unique<Impl>(std::move(connection), false));
}

qs::Result<std::string> Clipboard::get_text() {
  auto fresh = impl_->refresh();
  if (!fresh) return qs::fail(fresh.error());
  return *impl_->last;
}

qs::Result<std::optional<std::string>> Clipboard::get_changed_text() {
  auto fresh = impl_->refresh();
  if (!fresh) return qs::fail(fresh.error());
  if (!*fresh) return std::optional<std::string>();
  return std::optional<std::string>(*impl_->last);
}

qs::Result<void> Clipboard::set_text(std::string_view text) {
  auto owner = Owner::get();
  if (!owner) return qs::fail(owner.error());
  return (*owner)->take(std::string(text));
}

bool hand_over(std::chrono::milliseconds limit) {
  Owner* owner = Owner::existing();
  return owner && owner->hand_over(limit);
}

}  // namespace clipboard
