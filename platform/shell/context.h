// The application context: everything the shell is given at start-up and keeps, unchanged, for the life of the
// process. The configuration, the package information, the window icon, the permission authority with its table, the
// page-asset table and the page scripts. Built once (from generated code in the program, or from files in tests).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace shell {

// A semantic version: major.minor.patch with optional pre-release and build parts.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;

  static qs::Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

struct WindowConfig {
  std::string label = "main";
  bool create = true;              // created when the event loop is ready, before the setup handler runs
  std::string url = "index.html";  // relative to the local page origin
  std::string title;
  double width = 800, height = 600;  // content area, logical pixels
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible_on_all_workspaces = false;
  std::optional<std::string> user_agent;
};

struct SecurityConfig {
  std::optional<std::string> csp;      // added to every page document served
  std::optional<std::string> dev_csp;  // no development server here: kept for completeness of the configuration
  bool freeze_prototype = false;
  bool asset_csp_modification = true;
  bool asset_protocol = false;  // no protocol for reading local files
  std::vector<std::string> asset_protocol_scope;
  std::string pattern = "direct";              // bridge calls go straight to the shell
  std::vector<std::string> capabilities;       // grants listed in the configuration itself; none here
  std::map<std::string, std::string> headers;  // extra response headers for page files
};

// Used only when the program is built.
struct PackagingConfig {
  std::string frontend_dist;       // the page directory, relative to the configuration file
  std::vector<std::string> icons;  // bundle icons, relative to the configuration file
  std::string window_icon;         // raw 32 x 32 RGBA pixels, relative to the configuration file
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain name; names the per-user directories
  std::vector<WindowConfig> windows;
  bool global_bridge = true;  // inject the page scripts into every page
  SecurityConfig security;
  PackagingConfig packaging;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Straight-alpha 8-bit RGBA, rows top to bottom.
struct Icon {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

// ---- Page assets

struct Asset {
  std::string_view key;  // exact request path, such as "/index.html"
  std::string_view mime;
  std::span<const uint8_t> brotli;  // the file as one Brotli stream
};

// An exact-match table of page files. Entries are sorted by key when the table is made, so a look-up is a binary
// search over fixed data.
class AssetTable {
 public:
  AssetTable() = default;
  // `keepalive` owns the bytes the entries point into (empty for static data).
  explicit AssetTable(std::vector<Asset> entries, std::shared_ptr<const void> keepalive = nullptr);

  const Asset* find(std::string_view key) const;
  // The decompressed bytes of the file under `key`; fails for an unknown key or a corrupt stream.
  qs::Result<std::vector<uint8_t>> read(std::string_view key) const;
  const std::vector<Asset>& entries() const { return entries_; }

 private:
  std::vector<Asset> entries_;
  std::shared_ptr<const void> keepalive_;
};

// Brotli-decompresses one stream.
qs::Result<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> data);
// The MIME type that page files with this path's extension are served with.
std::string_view mime_type_for(std::string_view path);

// ---- Permissions

// A shell-style pattern matched against a whole text: `*` any run, `?` one character, `[...]` a class (`[!...]`
// negated, ranges with `-`), `\` escapes the next character.
class Glob {
 public:
  static qs::Result<Glob> parse(std::string_view pattern);
  // For compiled-in patterns, whose failure is fatal: throws std::invalid_argument.
  static Glob parse_or_throw(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Token;
  std::string pattern_;
  std::shared_ptr<const std::vector<Token>> tokens_;
};

// Where a page call comes from: a page the shell served from its assets, or anything else with its address.
struct CallOrigin {
  bool local = false;
  std::string url;
};

struct ResolvedEntry {
  bool local = true;  // true: pages from the asset table; false: remote pages matching `remote_url`
  std::optional<Glob> remote_url;
  std::vector<Glob> windows;      // matched against the calling window's label
  std::vector<Glob> webviews;     // matched against the calling web view's label
  std::optional<uint64_t> scope;  // key into PermissionTable::scopes
};

struct Scope {
  std::vector<nlohmann::json> allow, deny;
};

// The resolved grant: operation key ("group:operation") to the entries that allow or deny it.
struct PermissionTable {
  std::map<std::string, std::vector<ResolvedEntry>> allowed;
  std::map<std::string, std::vector<ResolvedEntry>> denied;
  std::map<uint64_t, Scope> scopes;
  std::map<std::string, Scope> global_scopes;
  bool has_command_permissions = false;  // the program keeps no permission list for its own commands
};

// A manifest permission: the operations it allows or denies.
struct Permission {
  std::string identifier;  // "allow-title", "deny-title"
  std::vector<std::string> allow, deny;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;
};

// The shell's description of one group of its operations.
struct Manifest {
  std::string name;  // "windows", "events", ...; "core" for the set of every group's defaults
  std::vector<Permission> permissions;
  std::vector<std::string> default_set;  // permission identifiers, "allow-..." or "<group>:default"
  std::vector<PermissionSet> sets;
};

// Holds the permission table for the life of the process and answers whether a built-in operation may run.
class PermissionAuthority {
 public:
  PermissionAuthority() = default;
  PermissionAuthority(std::vector<Manifest> manifests, PermissionTable table);

  // Succeeds when an allowing entry matches the caller and no denying one does; the error names the operation.
  qs::Result<void> check(std::string_view key, const CallOrigin& origin, std::string_view window,
                         std::string_view webview) const;

  const std::vector<Manifest>& manifests() const { return *manifests_; }
  const PermissionTable& table() const { return *table_; }

 private:
  std::shared_ptr<const std::vector<Manifest>> manifests_ = std::make_shared<std::vector<Manifest>>();
  std::shared_ptr<const PermissionTable> table_ = std::make_shared<PermissionTable>();
};

struct Context {
  Config config;
  PackageInfo package_info;
  std::optional<std::vector<uint8_t>> app_icon;  // none
  std::optional<Icon> window_icon;               // the default icon of every window
  std::optional<Icon> tray_icon;                 // none: the program builds its tray icon itself
  PermissionAuthority authority;
  AssetTable assets;
  std::vector<std::string> page_scripts;  // injected in order at document start, before the page's own script
};

}  // namespace shell
