// The shell's backend on GTK 3 and WebKitGTK 4.1, for X11.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "backend.h"
#include "catalogue.h"
#include "runtime.h"

namespace shell {

namespace detail {

namespace {

// The local page origin: pages served from the asset table live under quorraspindle://localhost/.
constexpr char SCHEME[] = "quorraspindle";
constexpr char HOST[] = "localhost";
// The script message handler through which the bridge's relay sends its calls, and the script world that alone holds
// it: page scripts and child frames have no way into it.
constexpr char CHANNEL[] = "shell";
constexpr char RELAY_WORLD[] = "quorraspindle-bridge";

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFree<char>>;

struct UriParts {
  std::string scheme, host, path;
};

std::optional<UriParts> parse_uri(const char* uri) {
  if (!uri) return std::nullopt;
  GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!u) return std::nullopt;
  UriParts p;
  p.scheme = g_uri_get_scheme(u) ? g_uri_get_scheme(u) : "";
  p.host = g_uri_get_host(u) ? g_uri_get_host(u) : "";
  p.path = g_uri_get_path(u) ? g_uri_get_path(u) : "";
  g_uri_unref(u);
  return p;
}

bool is_local(const char* uri) {
  auto p = parse_uri(uri);
  return p && p->scheme == SCHEME && p->host == HOST;
}

CallOrigin origin_of(const char* uri) {
  if (is_local(uri)) return {true, uri};
  return {false, uri ? uri : ""};
}

}  // namespace

class WindowImpl : public std::enable_shared_from_this<WindowImpl> {
 public:
  Runtime* rt = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  int width = -1, height = -1, x = INT32_MIN, y = INT32_MIN;
  // Where the window was and how large when it was last hidden: a window mapped anew is placed anew by the window
  // manager, so showing it asks for this place and size again.
  std::optional<GdkRectangle> hidden_at;

  Window handle() { return Runtime::make_window(shared_from_this()); }
};

namespace {

qs::Result<GtkWindow*> live(const std::shared_ptr<WindowImpl>& impl) {
  if (!impl || !impl->window) return qs::fail(std::string("the window no longer exists"));
  if (!g_main_context_is_owner(g_main_context_default()))
    return qs::fail(std::string("window operations must run on the main thread"));
  return impl->window;
}

// A window is visible to the user when it is shown and not minimised.
bool shown_to_user(GtkWindow* w) {
  if (!gtk_widget_get_visible(GTK_WIDGET(w))) return false;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  return !gw || !(gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
}

// The X server's current time, for activation requests that a window manager must not take for stale ones.
guint32 server_time(GtkWidget* w) {
  gtk_widget_realize(w);
  GdkWindow* gw = gtk_widget_get_window(w);
  return gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
}

// Answers one page call exactly once; a call that is dropped unanswered (the queue gone with its page) still gets a
// rejection, so the page's promise never waits forever.
struct ReplyChannel {
  JSCContext* ctx;
  WebKitScriptMessageReply* reply;
  bool done = false;

  ReplyChannel(JSCContext* c, WebKitScriptMessageReply* r)
      : ctx(JSC_CONTEXT(g_object_ref(c))), reply(webkit_script_message_reply_ref(r)) {}
  ~ReplyChannel() {
    if (!done) webkit_script_message_reply_return_error_message(reply, "the call was dropped");
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }
  void send(const std::string& envelope) {
    if (done) return;
    done = true;
    JSCValue* v = jsc_value_new_string(ctx, envelope.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

// WebKit's sandbox hands the page's processes what they may read below the user's data, configuration and cache
// homes (fonts, themes, sound settings), and bubblewrap refuses to start them when such a home cannot be a directory
// (a file in its place or in place of a parent). Nothing can lie below such a path, so this process's toolkit is given
// one that surely does not exist and cannot be created instead; the variables themselves stay as they are, for the
// program's own store and for the processes it starts.
void keep_unusable_homes_from_toolkit() {
  struct Home {
    const char* variable;
    const char* fallback;  // below $HOME
    const char* (*read_once)();
  };
  static constexpr Home HOMES[] = {
      {"XDG_DATA_HOME", ".local/share", [] { return g_get_user_data_dir(); }},
      {"XDG_CONFIG_HOME", ".config", [] { return g_get_user_config_dir(); }},
      {"XDG_CACHE_HOME", ".cache", [] { return g_get_user_cache_dir(); }},
  };
  for (const Home& h : HOMES) {
    const char* set = g_getenv(h.variable);
    std::string home = set && *set ? set : std::string(g_get_home_dir()) + "/" + h.fallback;
    struct stat st;
    if (stat(home.c_str(), &st) == 0 ? S_ISDIR(st.st_mode) : errno == ENOENT) continue;
    std::optional<std::string> saved;
    if (set) saved = set;
    g_setenv(h.variable, "/proc/self/nonexistent", TRUE);
    (void)h.read_once();  // GLib reads the variable once and keeps the value for the life of the process
    if (saved)
      g_setenv(h.variable, saved->c_str(), TRUE);
    else
      g_unsetenv(h.variable);
  }
}

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Runtime& rt) : rt_(rt) {}

  qs::Result<void> init() override {
    keep_unusable_homes_from_toolkit();
    // The hot keys and the clipboard reads of other threads need X11; under Wayland GTK goes through XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* d = std::getenv("DISPLAY");
      return qs::fail(std::string("cannot open the X display") + (d ? std::string(" ") + d : std::string()));
    }
    const Context& ctx = rt_.context();
    // The page keeps nothing of its own (no cookies, storage or caches), so WebKit gets an ephemeral data manager:
    // it then creates no directories under the user's data and cache homes, and a data home that is unusable (a
    // file, read-only) cannot stop the sandbox from starting the page's processes.
    web_ = webkit_web_context_new_ephemeral();
    // bubblewrap confines the page's processes; it runs here, also as root.
    webkit_web_context_set_sandbox_enabled(web_, TRUE);
    webkit_web_context_register_uri_scheme(web_, SCHEME, &GtkBackend::on_scheme_request, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_), SCHEME);

    if (ctx.window_icon && ctx.window_icon->width && ctx.window_icon->height &&
        ctx.window_icon->rgba.size() == size_t{ctx.window_icon->width} * ctx.window_icon->height * 4) {
      const Icon& icon = *ctx.window_icon;
      GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
      GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
      gtk_window_set_default_icon(pb);
      g_object_unref(pb);
      g_bytes_unref(bytes);
    }
    return {};
  }

  void run() override {
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::on_first_ready, this, nullptr);
    gtk_main();
  }

  // A FIFO of its own, so work posted from any thread runs in the order it was posted.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(post_mu_);
    posted_.push_back(std::move(fn));
    if (!post_scheduled_) {
      post_scheduled_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::on_posted, this, nullptr);
    }
  }

  std::optional<Window> window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label == label && w->window) return w->handle();
    return std::nullopt;
  }

  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (auto& w : windows_)
      if (w->window) out.push_back(w->label);
    return out;
  }

  void deliver_event(const std::string& window, const std::string& event, const std::string& payload,
                     const std::vector<uint64_t>& ids) override {
    WindowImpl* impl = find(window);
    if (!impl || !impl->view) return;
    std::string ids_json = "[";
    for (size_t i = 0; i < ids.size(); ++i) ids_json += (i ? "," : "") + std::to_string(ids[i]);
    ids_json += "]";
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "event", "s", event.c_str());
    g_variant_dict_insert(&args, "payload", "s", payload.c_str());
    g_variant_dict_insert(&args, "ids", "s", ids_json.c_str());
    // The values travel as arguments, never as script text.
    static constexpr char BODY[] =
        "const bridge = window.__BRIDGE_INTERNAL__; if (bridge) bridge.deliver(event, payload, ids);";
    webkit_web_view_call_async_javascript_function(impl->view, BODY, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }

  qs::Result<Json> window_query(const std::string& label, std::string_view op) override {
    WindowImpl* impl = find(label);
    if (!impl || !impl->window) return qs::fail("window " + label + " not found");
    GtkWindow* w = impl->window;
    GtkWidget* widget = GTK_WIDGET(w);
    GdkWindow* gw = gtk_widget_get_window(widget);
    auto state = [&](GdkWindowState flag) { return gw && (gdk_window_get_state(gw) & flag) != 0; };
    int scale = gtk_widget_get_scale_factor(widget);
    auto size = [&](int width, int height) { return Json{{"width", width * scale}, {"height", height * scale}}; };
    auto point = [&](int x, int y) { return Json{{"x", x * scale}, {"y", y * scale}}; };

    if (op == "title") return Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
    if (op == "is_visible") return Json(shown_to_user(w));
    if (op == "is_focused") return Json(static_cast<bool>(gtk_window_is_active(w)));
    if (op == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(w)));
    if (op == "is_resizable") return Json(static_cast<bool>(gtk_window_get_resizable(w)));
    if (op == "is_closable") return Json(static_cast<bool>(gtk_window_get_deletable(w)));
    if (op == "is_enabled") return Json(static_cast<bool>(gtk_widget_get_sensitive(widget)));
    if (op == "is_fullscreen") return Json(state(GDK_WINDOW_STATE_FULLSCREEN));
    if (op == "is_maximized") return Json(state(GDK_WINDOW_STATE_MAXIMIZED));
    if (op == "is_minimized") return Json(state(GDK_WINDOW_STATE_ICONIFIED));
    if (op == "is_always_on_top") return Json(state(GDK_WINDOW_STATE_ABOVE));
    if (op == "scale_factor") return Json(scale);
    if (op == "inner_size") {
      int width, height;
      gtk_window_get_size(w, &width, &height);
      return size(width, height);
    }
    if (op == "inner_position" || op == "outer_position" || op == "outer_size") {
      if (!gw) return qs::fail("window " + label + " is not on screen");
      if (op == "inner_position") {
        int x, y;
        gdk_window_get_origin(gw, &x, &y);
        return point(x, y);
      }
      GdkRectangle frame;
      gdk_window_get_frame_extents(gw, &frame);
      return op == "outer_size" ? size(frame.width, frame.height) : point(frame.x, frame.y);
    }
    return qs::fail("windows:" + std::string(op) + " is not available in this shell");
  }

 private:
  WindowImpl* find(const std::string& label) {
    for (auto& w : windows_)
      if (w->label == label && w->window) return w.get();
    return nullptr;
  }

  static gboolean on_posted(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->post_mu_);
      batch.swap(self->posted_);
      self->post_scheduled_ = false;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_first_ready(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    for (const auto& cfg : self->rt_.context().config.windows)
      if (cfg.create) self->create_window(cfg);
    self->rt_.on_ready();
    return G_SOURCE_REMOVE;
  }

  void create_window(const WindowConfig& cfg) {
    const Context& ctx = rt_.context();
    auto impl = std::make_shared<WindowImpl>();
    impl->rt = &rt_;
    impl->label = cfg.label;
    windows_.push_back(impl);

    GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    impl->window = w;
    gtk_window_set_title(w, cfg.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
    gtk_window_set_resizable(w, cfg.resizable);
    gtk_window_set_decorated(w, cfg.decorations);
    gtk_window_set_deletable(w, cfg.closable);
    gtk_window_set_accept_focus(w, cfg.focus);
    gtk_window_set_focus_on_map(w, cfg.focus);
    gtk_window_set_keep_above(w, cfg.always_on_top);
    gtk_window_set_keep_below(w, cfg.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(w, cfg.skip_taskbar);
    if (cfg.visible_on_all_workspaces) gtk_window_stick(w);
    if (cfg.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (cfg.x && cfg.y) gtk_window_move(w, static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
    GdkGeometry geo{};
    int hints = 0;
    if (cfg.min_width || cfg.min_height) {
      geo.min_width = static_cast<int>(cfg.min_width.value_or(0));
      geo.min_height = static_cast<int>(cfg.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (cfg.max_width || cfg.max_height) {
      geo.max_width = static_cast<int>(cfg.max_width.value_or(G_MAXSHORT));
      geo.max_height = static_cast<int>(cfg.max_height.value_or(G_MAXSHORT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(w, nullptr, &geo, static_cast<GdkWindowHints>(hints));
    if (cfg.maximized) gtk_window_maximize(w);
    if (cfg.fullscreen) gtk_window_fullscreen(w);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (ctx.config.security.freeze_prototype) add_script(ucm, "Object.freeze(Object.prototype);");
    for (const auto& src : ctx.page_scripts) add_script(ucm, src.c_str());
    add_script(ucm, relay_script().c_str(), RELAY_WORLD);
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + CHANNEL).c_str(),
                     G_CALLBACK(&GtkBackend::on_message), impl.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, CHANNEL, RELAY_WORLD);

    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    impl->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (cfg.user_agent) webkit_settings_set_user_agent(settings, cfg.user_agent->c_str());
    // The page is static: painted without compositing, its process keeps no GL surfaces and buffers (a third of the
    // program's memory), with the same pixels and a first paint and keystrokes no slower.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), impl.get());

    g_signal_connect(w, "delete-event", G_CALLBACK(&GtkBackend::on_delete), impl.get());
    g_signal_connect(w, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), impl.get());
    g_signal_connect(w, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), impl.get());
    g_signal_connect(w, "configure-event", G_CALLBACK(&GtkBackend::on_configure), impl.get());
    g_signal_connect(w, "destroy", G_CALLBACK(&GtkBackend::on_destroy), impl.get());

    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    std::string url = cfg.url;
    if (!parse_uri(url.c_str()) || parse_uri(url.c_str())->scheme.empty())
      url = std::string(SCHEME) + "://" + HOST + "/" + (url.starts_with("/") ? url.substr(1) : url);
    webkit_web_view_load_uri(view, url.c_str());
    if (cfg.visible) {
      if (cfg.focus)
        gtk_window_present_with_time(w, server_time(GTK_WIDGET(w)));
      else
        gtk_widget_show(GTK_WIDGET(w));
    }
  }

  // Into the top frame only, at document start; in the page's own world unless a world is named.
  static void add_script(WebKitUserContentManager* ucm, const char* source, const char* world = nullptr) {
    WebKitUserScript* s =
        world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* impl = static_cast<WindowImpl*>(data);
    auto channel = std::make_shared<ReplyChannel>(jsc_value_get_context(value), reply);
    // The relay sends [the top frame's address, the call's JSON text].
    auto part = [value](unsigned index) -> std::optional<std::string> {
      JSCValue* v = jsc_value_object_get_property_at_index(value, index);
      std::optional<std::string> text;
      if (v && jsc_value_is_string(v)) text = GStr(jsc_value_to_string(v)).get();
      if (v) g_object_unref(v);
      return text;
    };
    std::optional<std::string> url, message;
    if (jsc_value_is_array(value)) url = part(0), message = part(1);
    if (!impl->view || !url || !message) {
      channel->send("{\"ok\":false,\"error\":\"malformed page call\"}");
      return TRUE;
    }
    PageCall call;
    call.window = impl->label;
    call.origin = origin_of(url->c_str());
    call.message = std::move(*message);
    call.reply = [channel](const std::string& envelope) { channel->send(envelope); };
    impl->rt->on_page_call(std::move(call));
    return TRUE;
  }

  // Pages stay on the local origin: navigation elsewhere, in any frame, is refused, and no new window is opened.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (is_local(uri))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<WindowImpl*>(data);
    // A new document has none of the old one's listeners.
    if (event == WEBKIT_LOAD_COMMITTED) impl->rt->on_page_reset(impl->label);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const Context& ctx = self->rt_.context();
    auto uri = parse_uri(webkit_uri_scheme_request_get_uri(request));
    const Asset* asset = uri && uri->host == HOST ? ctx.assets.find(uri->path) : nullptr;
    qs::Result<std::vector<uint8_t>> body = qs::fail(std::string());
    if (asset) body = ctx.assets.read(asset->key);
    if (!asset || !body) {
      bool missing = !asset;
      std::string text = missing ? "not found" : "cannot read " + std::string(asset->key) + ": " + body.error();
      respond(request, missing ? 404 : 500, missing ? "Not Found" : "Internal Server Error", "text/plain",
              std::vector<uint8_t>(text.begin(), text.end()), {});
      return;
    }
    std::map<std::string, std::string> headers = ctx.config.security.headers;
    if (ctx.config.security.csp && asset->mime == "text/html")
      headers["Content-Security-Policy"] = *ctx.config.security.csp;
    respond(request, 200, "OK", std::string(asset->mime), std::move(body).value(), headers);
  }

  static void respond(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& mime,
                      std::vector<uint8_t> body, const std::map<std::string, std::string>& headers) {
    auto* owned = new std::vector<uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", mime.c_str());
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void window_event(WindowImpl* impl, WindowEvent& ev) {
    Window handle = impl->handle();
    impl->rt->on_window_event(handle, ev);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent ev(WindowEvent::Kind::CloseRequested);
    window_event(static_cast<WindowImpl*>(data), ev);
    return ev.close_prevented() ? TRUE : FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent ev(WindowEvent::Kind::Focused);
    window_event(static_cast<WindowImpl*>(data), ev);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent ev(WindowEvent::Kind::Unfocused);
    window_event(static_cast<WindowImpl*>(data), ev);
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* impl = static_cast<WindowImpl*>(data);
    bool resized = e->width != impl->width || e->height != impl->height;
    bool moved = e->x != impl->x || e->y != impl->y;
    impl->width = e->width, impl->height = e->height, impl->x = e->x, impl->y = e->y;
    if (resized) {
      WindowEvent ev(WindowEvent::Kind::Resized);
      window_event(impl, ev);
    }
    if (moved) {
      WindowEvent ev(WindowEvent::Kind::Moved);
      window_event(impl, ev);
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<WindowImpl*>(data);
    WindowEvent ev(WindowEvent::Kind::Destroyed);
    window_event(impl, ev);
    impl->rt->on_page_reset(impl->label);
    impl->window = nullptr;
    impl->view = nullptr;
  }

  Runtime& rt_;
  WebKitWebContext* web_ = nullptr;
  std::vector<std::shared_ptr<WindowImpl>> windows_;

  std::mutex post_mu_;
  std::deque<std::function<void()>> posted_;
  bool post_scheduled_ = false;
};

}  // namespace

std::unique_ptr<Backend> Backend::create(Runtime& runtime) {
  return std::make_unique<GtkBackend>(runtime);
}

}  // namespace detail

// ---- Window, on this backend

const std::string& Window::label() const {
  return impl_->label;
}

qs::Result<void> Window::show() const {
  auto w = detail::live(impl_);
  if (!w) return qs::fail(w.error());
  if (!gtk_widget_get_visible(GTK_WIDGET(*w)) && impl_->hidden_at) {
    const GdkRectangle& r = *impl_->hidden_at;
    gtk_window_move(*w, r.x, r.y);
    gtk_window_resize(*w, r.width, r.height);
  }
  gtk_widget_show(GTK_WIDGET(*w));
  return {};
}

qs::Result<void> Window::hide() const {
  auto w = detail::live(impl_);
  if (!w) return qs::fail(w.error());
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(*w));
  constexpr auto whole_screen = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  if (gtk_widget_get_visible(GTK_WIDGET(*w))) {
    // A maximised or full-screen window is placed by its state, not by a place and size of its own.
    impl_->hidden_at.reset();
    if (gw && !(gdk_window_get_state(gw) & whole_screen)) {
      GdkRectangle r;
      gtk_window_get_position(*w, &r.x, &r.y);
      gtk_window_get_size(*w, &r.width, &r.height);
      impl_->hidden_at = r;
    }
  }
  gtk_widget_hide(GTK_WIDGET(*w));
  return {};
}

// The window manager's activation request, stamped with the X server's own current time: a stale or missing
// timestamp lets a focus-stealing guard (openbox has one) refuse it.
qs::Result<void> Window::set_focus() const {
  auto w = detail::live(impl_);
  if (!w) return qs::fail(w.error());
  gtk_window_present_with_time(*w, detail::server_time(GTK_WIDGET(*w)));
  return {};
}

qs::Result<bool> Window::is_visible() const {
  auto w = detail::live(impl_);
  if (!w) return qs::fail(w.error());
  return detail::shown_to_user(*w);
}

qs::Result<std::string> Window::title() const {
  auto w = detail::live(impl_);
  if (!w) return qs::fail(w.error());
  const char* t = gtk_window_get_title(*w);
  return std::string(t ? t : "");
}

}  // namespace shell
