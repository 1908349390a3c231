/*
 * Lists the shell's built-in page operations in fixed per-group tables and flags each one as
 * either granted by its group's default permission set or offered only on request. The tables also
 * become permission manifests. operation_groups hands out the constant GROUPS array.
 * is_builtin_operation searches that array for a "group:operation" key. builtin_manifests walks
 * the same array to build one manifest per group, then a final "core" manifest. Because all three
 * functions read GROUPS, an edit to a table changes the lookup and the manifests together.
 */
#include "catalogue.h"

#include <array>

namespace shell {

namespace {

constexpr bool G = true;   // in the group's default set
constexpr bool N = false;  // offered, but never granted by default

// Only the metadata queries and the listener calls are in the default set. Quitting, hiding or
// showing the application, its theme, dock and data-store operations must be granted explicitly.
constexpr OperationInfo APPLICATION[] = {
    {"name", G},
    {"version", G},
    {"identifier", G},
    {"bundle_kind", G},
    {"shell_version", G},
    {"multiwindow", G},
    {"add_listener", G},
    {"remove_listener", G},
    {"quit", N},
    {"hide", N},
    {"show", N},
    {"default_window_icon", N},
    {"set_theme", N},
    {"set_dock_visible", N},
    {"list_data_stores", N},
    {"remove_data_store", N},
};

// All four event operations are in the default set.
constexpr OperationInfo EVENTS[] = {
    {"emit", G},
    {"emit_to", G},
    {"listen", G},
    {"unlisten", G},
};

constexpr OperationInfo IMAGES[] = {
    {"create", G}, {"from_bytes", G}, {"from_path", G}, {"pixels", G}, {"dimensions", G},
};

constexpr OperationInfo MENUS[] = {
    {"create", G},
    {"create_default", G},
    {"append", G},
    {"prepend", G},
    {"insert", G},
    {"remove", G},
    {"remove_at", G},
    {"items", G},
    {"get_item", G},
    {"popup", G},
    {"text", G},
    {"set_text", G},
    {"is_enabled", G},
    {"set_enabled", G},
    {"is_checked", G},
    {"set_checked", G},
    {"set_accelerator", G},
    {"set_icon", G},
    {"set_as_app_menu", G},
    {"set_as_window_menu", G},
    {"set_as_window_list_menu", G},
    {"set_as_help_menu", G},
};

constexpr OperationInfo PATHS[] = {
    {"basename", G}, {"dirname", G},   {"extname", G}, {"is_absolute", G},
    {"join", G},     {"normalize", G}, {"resolve", G}, {"resolve_directory", G},
};

constexpr OperationInfo RESOURCES[] = {
    {"close", G},
};

constexpr OperationInfo TRAY[] = {
    {"create", G},
    {"get_by_id", G},
    {"remove_by_id", G},
    {"set_icon", G},
    {"set_menu", G},
    {"set_tooltip", G},
    {"set_title", G},
    {"set_visible", G},
    {"set_temp_dir", G},
    {"set_icon_as_template", G},
    {"set_icon_with_template", G},
    {"set_show_menu_on_left_click", G},
};

// By default a page may only read web-view geometry and list web views, plus toggle developer
// tools. Every operation that creates, moves or changes a web view must be granted.
constexpr OperationInfo WEBVIEWS[] = {
    {"all", G},
    {"position", G},
    {"size", G},
    {"toggle_devtools", G},
    {"create", N},
    {"create_window", N},
    {"close", N},
    {"show", N},
    {"hide", N},
    {"focus", N},
    {"set_position", N},
    {"set_size", N},
    {"reparent", N},
    {"set_zoom", N},
    {"print", N},
    {"set_auto_resize", N},
    {"set_background_color", N},
    {"clear_browsing_data", N},
};

// Only queries and the title-bar double-click toggle are granted by default. The plain
// toggle_maximize and every other change to a window must be granted explicitly.
constexpr OperationInfo WINDOWS[] = {
    // Read-only queries.
    {"all", G},
    {"inner_position", G},
    {"outer_position", G},
    {"inner_size", G},
    {"outer_size", G},
    {"scale_factor", G},
    {"is_fullscreen", G},
    {"is_minimized", G},
    {"is_maximized", G},
    {"is_focused", G},
    {"is_decorated", G},
    {"is_resizable", G},
    {"is_maximizable", G},
    {"is_minimizable", G},
    {"is_closable", G},
    {"is_visible", G},
    {"is_enabled", G},
    {"is_always_on_top", G},
    {"title", G},
    {"theme", G},
    {"current_monitor", G},
    {"primary_monitor", G},
    {"available_monitors", G},
    {"monitor_at_point", G},
    {"cursor_position", G},
    {"activity_name", G},
    {"scene_identifier", G},
    // The title bar's own double-click toggle.
    {"titlebar_toggle_maximize", G},
    // Everything that changes a window.
    {"create", N},
    {"center", N},
    {"request_attention", N},
    {"set_resizable", N},
    {"set_maximizable", N},
    {"set_minimizable", N},
    {"set_closable", N},
    {"set_title", N},
    {"maximize", N},
    {"unmaximize", N},
    {"toggle_maximize", N},
    {"minimize", N},
    {"unminimize", N},
    {"show", N},
    {"hide", N},
    {"close", N},
    {"destroy", N},
    {"set_decorated", N},
    {"set_shadow", N},
    {"set_effects", N},
    {"set_always_on_top", N},
    {"set_always_on_bottom", N},
    {"set_content_protected", N},
    {"set_size", N},
    {"set_min_size", N},
    {"set_max_size", N},
    {"set_size_constraints", N},
    {"set_position", N},
    {"set_fullscreen", N},
    {"set_simple_fullscreen", N},
    {"set_focus", N},
    {"set_focusable", N},
    {"set_skip_taskbar", N},
    {"set_cursor_grab", N},
    {"set_cursor_visible", N},
    {"set_cursor_icon", N},
    {"set_cursor_position", N},
    {"set_ignore_cursor_events", N},
    {"start_dragging", N},
    {"start_resize_dragging", N},
    {"set_progress_bar", N},
    {"set_badge_count", N},
    {"set_badge_label", N},
    {"set_overlay_icon", N},
    {"set_icon", N},
    {"set_visible_on_all_workspaces", N},
    {"set_background_color", N},
    {"set_title_bar_style", N},
    {"set_theme", N},
    {"set_enabled", N},
    {"set_button_position", N},
};

// The hot-key service's own operations: the page gets none of them.
constexpr OperationInfo HOTKEYS[] = {
    {"register", N}, {"register_all", N}, {"unregister", N}, {"unregister_all", N}, {"is_registered", N},
};

// The array length must match the number of initialisers. This order is also the order of the
// manifests and of the core default set. hotkeys is the only group with in_core_default false, so
// core lists nine group defaults and never "hotkeys:default".
constexpr std::array<OperationGroup, 10> GROUPS = {{
    {"application", APPLICATION, true},
    {"events", EVENTS, true},
    {"images", IMAGES, true},
    {"menus", MENUS, true},
    {"paths", PATHS, true},
    {"resources", RESOURCES, true},
    {"tray", TRAY, true},
    {"webviews", WEBVIEWS, true},
    {"windows", WINDOWS, true},
    {"hotkeys", HOTKEYS, false},
}};

}  // namespace

std::span<const OperationGroup> operation_groups() {
  return GROUPS;
}

// Splits at the first colon. "windows:title" gives group "windows" and operation "title", which is
// found. A key without a colon is rejected at once. "windows:" leaves an empty operation and
// "a:b:c" an operation "b:c"; neither matches any table entry.
bool is_builtin_operation(std::string_view key) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return false;
  auto group = key.substr(0, colon), op = key.substr(colon + 1);
  for (const auto& g : GROUPS) {
    // Group and operation names compare exactly and case-sensitively.
    if (g.name != group) continue;
    for (const auto& o : g.operations)
      if (o.name == op) return true;
  }
  return false;
}

// Each operation yields a pair of permissions whose lists hold the bare operation name, not the
// "group:operation" key. For "resources" this gives "allow-close" allowing {"close"} and
// "deny-close" denying {"close"}, with a default set of ["allow-close"].
std::vector<Manifest> builtin_manifests() {
  std::vector<Manifest> out;
  // core is filled during the same pass and appended after the loop, so it is the last manifest.
  Manifest core{"core", {}, {}, {}};
  for (const auto& g : GROUPS) {
    Manifest m{std::string(g.name), {}, {}, {}};
    for (const auto& o : g.operations) {
      std::string op(o.name);
      m.permissions.push_back({"allow-" + op, {op}, {}});
      m.permissions.push_back({"deny-" + op, {}, {op}});
      if (o.in_default_set) m.default_set.push_back("allow-" + op);
    }
    // core refers to a group's default set by its "<group>:default" name instead of copying the
    // group's entries.
    if (g.in_core_default) core.default_set.push_back(std::string(g.name) + ":default");
    out.push_back(std::move(m));
  }
  out.push_back(std::move(core));
  return out;
}

}  // namespace shell
