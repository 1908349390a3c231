/*
 * Gathers an application's configuration, its permission grants, a window icon and its page files
 * into one Sources value, then turns that into the shell::Context the shell runs with. load drives
 * the whole read. parse_config and parse_grant check the JSON through Fields, resolve expands each
 * grant's permissions against the manifests into the permission table, and read_pages loads and
 * Brotli-compresses every page. Failures travel back as qs::Result messages that name the file or
 * the setting path, except brotli_compress, which throws. to_context copies the result and keeps
 * the page bytes alive in a shared store.
 */
#include "context_build.h"

#include <brotli/encode.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "catalogue.h"

namespace contextgen {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads the whole file as raw bytes. It fails only when the file cannot be opened; an empty file
// gives an empty vector.
qs::Result<std::vector<uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return qs::fail("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

qs::Result<json> read_json(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return qs::fail(bytes.error());
  // With exceptions turned off, a parse error yields a discarded value instead of throwing, and
  // that becomes an ordinary failure.
  json j = json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (j.is_discarded()) return qs::fail(path.string() + ": not valid JSON");
  return j;
}

// Reads the members of one JSON object, refusing members it does not know so a misspelt setting is an error.
class Fields {
 public:
  // A non-object records its error at once, so every later get becomes a no-op and finish reports
  // that error.
  Fields(const json& obj, std::string where) : obj_(obj), where_(std::move(where)) {
    if (!obj_.is_object()) error_ = where_ + ": expected an object";
  }

  // The key is marked as seen even when it is absent or an error is already held, so finish never
  // calls it unknown. An absent key leaves `out` at its default, and only the first type error is
  // kept.
  template <class T>
  void get(const char* key, T& out) {
    seen_.insert(key);
    if (!error_.empty() || !obj_.contains(key)) return;
    try {
      out = obj_.at(key).get<T>();
    } catch (const json::exception&) {
      error_ = where_ + "." + key + ": wrong type";
    }
  }

  // An absent or null member leaves `out` empty: "x": null keeps w.x as nullopt. A present value
  // is read into a temporary because get needs a plain T.
  template <class T>
  void get_optional(const char* key, std::optional<T>& out) {
    seen_.insert(key);
    if (!error_.empty() || !obj_.contains(key) || obj_.at(key).is_null()) return;
    T v{};
    get(key, v);
    out = std::move(v);
  }

  // Returns a pointer into the object, or null when the member is absent. The caller reads the
  // nested object with its own Fields, but the member counts as seen here.
  const json* sub(const char* key) {
    seen_.insert(key);
    return obj_.is_object() && obj_.contains(key) ? &obj_.at(key) : nullptr;
  }

  // Records the failure only if no earlier error exists, so calling require before the gets
  // reports a missing member ahead of any wrong types.
  void require(const char* key) {
    if (error_.empty() && !obj_.contains(key)) error_ = where_ + "." + key + ": missing";
  }

  // Unknown members are checked only when nothing failed earlier. Items iterate in sorted key
  // order, so the alphabetically first unknown member is the one named.
  qs::Result<void> finish() {
    if (error_.empty() && obj_.is_object())
      for (const auto& [k, v] : obj_.items())
        if (!seen_.count(k)) return qs::fail(where_ + "." + k + ": unknown setting");
    if (!error_.empty()) return qs::fail(error_);
    return {};
  }

 private:
  // A reference: the JSON must outlive this Fields.
  const json& obj_;
  std::string where_;
  std::set<std::string> seen_;
  std::string error_;
};

// Usable only in functions that return a qs::Result. It returns a new failure carrying the same
// message.
#define QS_TRY(expr)                                        \
  do {                                                      \
    if (auto _r = (expr); !_r) return qs::fail(_r.error()); \
  } while (0)

// Members the object leaves out keep WindowConfig's defaults. The label and size checks run after
// finish, so an unknown setting is reported before them.
qs::Result<shell::WindowConfig> parse_window(const json& j, const std::string& where) {
  shell::WindowConfig w;
  Fields f(j, where);
  f.get("label", w.label);
  f.get("create", w.create);
  f.get("url", w.url);
  f.get("title", w.title);
  f.get("width", w.width);
  f.get("height", w.height);
  f.get_optional("x", w.x);
  f.get_optional("y", w.y);
  f.get("center", w.center);
  f.get_optional("minWidth", w.min_width);
  f.get_optional("minHeight", w.min_height);
  f.get_optional("maxWidth", w.max_width);
  f.get_optional("maxHeight", w.max_height);
  f.get("resizable", w.resizable);
  f.get("closable", w.closable);
  f.get("fullscreen", w.fullscreen);
  f.get("maximized", w.maximized);
  f.get("focus", w.focus);
  f.get("visible", w.visible);
  f.get("decorations", w.decorations);
  f.get("alwaysOnTop", w.always_on_top);
  f.get("alwaysOnBottom", w.always_on_bottom);
  f.get("skipTaskbar", w.skip_taskbar);
  f.get("visibleOnAllWorkspaces", w.visible_on_all_workspaces);
  f.get_optional("userAgent", w.user_agent);
  QS_TRY(f.finish());
  if (w.label.empty()) return qs::fail(where + ".label: empty");
  // The check applies to the final values, defaults included, so a default size of zero or less
  // would reject every window that omits it.
  if (w.width <= 0 || w.height <= 0) return qs::fail(where + ": width and height must be positive");
  return w;
}

// Writes straight into `s`, so on failure `s` may already be partly filled.
qs::Result<void> parse_security(const json& j, shell::SecurityConfig& s) {
  Fields f(j, "app.security");
  f.get_optional("csp", s.csp);
  f.get_optional("devCsp", s.dev_csp);
  f.get("freezePrototype", s.freeze_prototype);
  f.get("assetCspModification", s.asset_csp_modification);
  f.get("pattern", s.pattern);
  f.get("capabilities", s.capabilities);
  f.get("headers", s.headers);
  // The nested object gets its own Fields and path, so its unknown members are reported as
  // app.security.assetProtocol.<key>.
  if (const json* ap = f.sub("assetProtocol")) {
    Fields a(*ap, "app.security.assetProtocol");
    a.get("enabled", s.asset_protocol);
    a.get("scope", s.asset_protocol_scope);
    QS_TRY(a.finish());
  }
  QS_TRY(f.finish());
  // The shell offers neither an isolating page nor a local-file protocol; refuse a configuration that counts on one.
  if (s.pattern != "direct") return qs::fail("app.security.pattern: only \"direct\" is supported");
  if (s.asset_protocol) return qs::fail("app.security.assetProtocol: not supported by this shell");
  if (!s.capabilities.empty()) return qs::fail("app.security.capabilities: grants belong in capabilities/");
  return {};
}

struct ConfigFile {
  shell::Config config;
  shell::PackageInfo package;
  std::string version_text;
};

// productName, version and identifier are required; every section is optional.
qs::Result<ConfigFile> parse_config(const json& j) {
  ConfigFile out;
  shell::Config& c = out.config;
  Fields f(j, "config");
  f.require("productName");
  f.require("version");
  f.require("identifier");
  f.get("productName", c.product_name);
  f.get("version", c.version);
  f.get("identifier", c.identifier);
  if (const json* p = f.sub("package")) {
    Fields pf(*p, "package");
    pf.get("name", out.package.package_name);
    pf.get("description", out.package.description);
    pf.get("authors", out.package.authors);
    QS_TRY(pf.finish());
  }
  if (const json* a = f.sub("app")) {
    Fields af(*a, "app");
    af.get("globalBridge", c.global_bridge);
    if (const json* ws = af.sub("windows")) {
      // Windows are parsed in array order. Each error path carries the index, for example
      // app.windows[2].
      if (!ws->is_array()) return qs::fail(std::string("app.windows: expected an array"));
      for (size_t i = 0; i < ws->size(); ++i) {
        auto w = parse_window((*ws)[i], "app.windows[" + std::to_string(i) + "]");
        if (!w) return qs::fail(w.error());
        // Each label is compared with the windows already accepted, so a second window labelled
        // "main" fails when it is reached.
        for (const auto& other : c.windows)
          if (other.label == w->label) return qs::fail("app.windows: label " + w->label + " used twice");
        c.windows.push_back(std::move(w).value());
      }
    }
    if (const json* s = af.sub("security")) QS_TRY(parse_security(*s, c.security));
    QS_TRY(af.finish());
  }
  if (const json* p = f.sub("packaging")) {
    Fields pf(*p, "packaging");
    pf.get("frontendDist", c.packaging.frontend_dist);
    pf.get("icons", c.packaging.icons);
    pf.get("windowIcon", c.packaging.window_icon);
    QS_TRY(pf.finish());
  }
  QS_TRY(f.finish());
  if (c.product_name.empty()) return qs::fail(std::string("config.productName: empty"));
  // Only emptiness and a '/' are checked here.
  if (c.identifier.empty() || c.identifier.find('/') != std::string::npos)
    return qs::fail(std::string("config.identifier: must be a reverse-domain name"));
  // version_text keeps the text exactly as written, beside the parsed SemVer.
  auto v = shell::SemVer::parse(c.version);
  if (!v) return qs::fail("config.version: " + v.error());
  out.version_text = c.version;
  out.package.name = c.product_name;
  out.package.version = *v;
  return out;
}

// identifier and permissions must be present. windows, webviews, local and remote keep Grant's
// defaults when absent.
qs::Result<Grant> parse_grant(const json& j, const std::string& where) {
  Grant g;
  Fields f(j, where);
  f.require("identifier");
  f.require("permissions");
  f.get("identifier", g.identifier);
  f.get("windows", g.windows);
  f.get("webviews", g.webviews);
  f.get("local", g.local);
  f.get("remote", g.remote);
  f.get("permissions", g.permissions);
  std::string description;
  // description is accepted so that it is not an unknown setting, but it is not kept.
  f.get("description", description);
  QS_TRY(f.finish());
  // Requires at least one window or web-view pattern.
  if (g.windows.empty() && g.webviews.empty()) return qs::fail(where + ": grants to no window or web view");
  return g;
}

qs::Result<std::vector<PageFile>> read_pages(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return qs::fail("page directory " + dir.string() + " does not exist");
  std::vector<PageFile> pages;
  // An iteration error ends the loop and is reported after it.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto rel = fs::relative(it->path(), dir).generic_string();
    auto bytes = read_file(it->path());
    if (!bytes) return qs::fail(bytes.error());
    PageFile p;
    p.key = "/" + rel;
    p.mime = std::string(shell::mime_type_for(p.key));
    p.plain = std::move(bytes).value();
    p.brotli = brotli_compress(p.plain);
    pages.push_back(std::move(p));
  }
  if (ec) return qs::fail("cannot list " + dir.string() + ": " + ec.message());
  // Sorting by key makes the result independent of the order the directory lists its files.
  std::sort(pages.begin(), pages.end(), [](const PageFile& a, const PageFile& b) { return a.key < b.key; });
  return pages;
}

// Linear search; the first manifest with the name wins.
const shell::Manifest* find_manifest(const std::vector<shell::Manifest>& manifests, std::string_view name) {
  for (const auto& m : manifests)
    if (m.name == name) return &m;
  return nullptr;
}

// Expands one permission identifier into the operation keys it allows and denies.
qs::Result<void> expand(const std::vector<shell::Manifest>& manifests, const std::string& id,
                        std::set<std::string>& allow, std::set<std::string>& deny, int depth) {
  // Depth counts nested set expansions. A set that reaches itself would otherwise recurse forever;
  // past 16 levels the expansion fails.
  if (depth > 16) return qs::fail("permission " + id + ": sets nest too deeply");
  // "g:p" splits into group g and name p. A bare "g" means g's default set.
  auto colon = id.find(':');
  std::string group = colon == std::string::npos ? id : id.substr(0, colon);
  std::string name = colon == std::string::npos ? "default" : id.substr(colon + 1);
  const shell::Manifest* m = find_manifest(manifests, group);
  if (!m) return qs::fail("unknown permission " + id);
  // A reference inside a manifest without a group gets the manifest's own: "p" in g becomes "g:p".
  // An already qualified reference is kept, so a set may reach into another manifest.
  auto qualify = [&](const std::string& p) { return p.find(':') == std::string::npos ? group + ":" + p : p; };
  if (name == "default") {
    for (const auto& p : m->default_set) QS_TRY(expand(manifests, qualify(p), allow, deny, depth + 1));
    return {};
  }
  // Permissions are searched before sets, so a permission and a set sharing an identifier resolve
  // to the permission. Operations are stored as "group:op".
  for (const auto& p : m->permissions) {
    if (p.identifier != name) continue;
    for (const auto& op : p.allow) allow.insert(group + ":" + op);
    for (const auto& op : p.deny) deny.insert(group + ":" + op);
    return {};
  }
  for (const auto& s : m->sets) {
    if (s.identifier != name) continue;
    for (const auto& p : s.permissions) QS_TRY(expand(manifests, qualify(p), allow, deny, depth + 1));
    return {};
  }
  return qs::fail("unknown permission " + id);
}

// The first pattern that fails to parse fails the whole list.
qs::Result<std::vector<shell::Glob>> globs(const std::vector<std::string>& patterns) {
  std::vector<shell::Glob> out;
  for (const auto& p : patterns) {
    auto g = shell::Glob::parse(p);
    if (!g) return qs::fail(g.error());
    out.push_back(std::move(g).value());
  }
  return out;
}

}  // namespace

// BrotliEncoderMaxCompressedSize returns 0 when it has no bound for that input, so a margin over
// the input size is used instead.
std::vector<uint8_t> brotli_compress(const std::vector<uint8_t>& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::vector<uint8_t> out(size);
  // `size` goes in as the buffer's capacity and comes back as the compressed length, which the
  // resize below keeps.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(), plain.data(),
                             &size, out.data()))
    throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  return out;
}

// The allow and deny sets are unions over one grant's permissions, so duplicates within a grant
// collapse. Across grants, a key gains one more entry per grant. A local grant with two remote
// patterns and three allowed keys pushes three entries onto each key, nine in all.
qs::Result<shell::PermissionTable> resolve(const std::vector<shell::Manifest>& manifests,
                                           const std::vector<Grant>& grants) {
  shell::PermissionTable table;
  for (const auto& g : grants) {
    std::set<std::string> allow, deny;
    for (const auto& p : g.permissions) QS_TRY(expand(manifests, p, allow, deny, 0));
    auto windows = globs(g.windows);
    if (!windows) return qs::fail("grant " + g.identifier + ": " + windows.error());
    auto webviews = globs(g.webviews);
    if (!webviews) return qs::fail("grant " + g.identifier + ": " + webviews.error());
    std::vector<shell::ResolvedEntry> entries;
    // The local entry has no address pattern; each remote entry carries its parsed pattern.
    if (g.local) entries.push_back({true, std::nullopt, *windows, *webviews, std::nullopt});
    for (const auto& url : g.remote) {
      auto u = shell::Glob::parse(url);
      if (!u) return qs::fail("grant " + g.identifier + ": " + u.error());
      entries.push_back({false, std::move(u).value(), *windows, *webviews, std::nullopt});
    }
    for (const auto& key : allow)
      for (const auto& e : entries) table.allowed[key].push_back(e);
    for (const auto& key : deny)
      for (const auto& e : entries) table.denied[key].push_back(e);
  }
  return table;
}

// The configuration is read first because the icon, grant and page paths are taken relative to its
// directory. Every file read is appended to `inputs`.
qs::Result<Sources> load(const fs::path& config_file, const std::optional<fs::path>& page_dir) {
  Sources s;
  auto j = read_json(config_file);
  if (!j) return qs::fail(j.error());
  s.inputs.push_back(config_file);
  auto parsed = parse_config(*j);
  if (!parsed) return qs::fail(config_file.string() + ": " + parsed.error());
  s.config = std::move(parsed->config);
  s.package_info = std::move(parsed->package);
  s.version_text = std::move(parsed->version_text);
  fs::path base = config_file.parent_path();

  if (!s.config.packaging.window_icon.empty()) {
    fs::path icon_path = base / s.config.packaging.window_icon;
    auto bytes = read_file(icon_path);
    if (!bytes) return qs::fail(bytes.error());
    // 32 × 32 pixels × 4 bytes = 4096; any other size is refused.
    if (bytes->size() != 32 * 32 * 4)
      return qs::fail(icon_path.string() + ": a window icon is 32 x 32 RGBA pixels, 4096 bytes");
    s.window_icon = shell::Icon{std::move(bytes).value(), 32, 32};
    s.inputs.push_back(icon_path);
  }

  s.manifests = shell::builtin_manifests();

  // A missing capabilities directory simply means no grants. Only regular files ending in .json
  // are read.
  fs::path grant_dir = base / "capabilities";
  std::error_code ec;
  std::vector<fs::path> grant_files;
  if (fs::is_directory(grant_dir, ec))
    for (const auto& e : fs::directory_iterator(grant_dir, ec))
      if (e.is_regular_file() && e.path().extension() == ".json") grant_files.push_back(e.path());
  // Sorted by path, so the order of grants, and with it the order of entries in the table, is the
  // same on every run.
  std::sort(grant_files.begin(), grant_files.end());
  for (const auto& file : grant_files) {
    auto gj = read_json(file);
    if (!gj) return qs::fail(gj.error());
    // Grant errors carry the file name as their path, and the full path is added in front.
    auto g = parse_grant(*gj, file.filename().string());
    if (!g) return qs::fail(file.string() + ": " + g.error());
    s.grants.push_back(std::move(g).value());
    s.inputs.push_back(file);
  }
  auto table = resolve(s.manifests, s.grants);
  if (!table) return qs::fail(table.error());
  s.table = std::move(table).value();

  // An explicit page directory replaces the configured frontendDist.
  fs::path pages = page_dir ? *page_dir : base / s.config.packaging.frontend_dist;
  auto files = read_pages(pages);
  if (!files) return qs::fail(files.error());
  s.pages = std::move(files).value();
  // The key loses its leading '/' to become a path relative to the page directory.
  for (const auto& p : s.pages) s.inputs.push_back(pages / p.key.substr(1));

  // Page scripts are included only when globalBridge is set.
  if (s.config.global_bridge) s.page_scripts = shell::page_scripts();
  return s;
}

// Works on a copy of the sources, which stay unchanged.
shell::Context to_context(const Sources& s) {
  shell::Context ctx;
  ctx.config = s.config;
  ctx.package_info = s.package_info;
  ctx.window_icon = s.window_icon;
  ctx.authority = shell::PermissionAuthority(s.manifests, s.table);
  // The table's entries point into this copy of the files, which the table keeps alive.
  auto store = std::make_shared<std::vector<PageFile>>(s.pages);
  std::vector<shell::Asset> entries;
  // The asset entries carry only the Brotli bytes; the plain bytes remain in the store alone.
  for (const auto& p : *store) entries.push_back({p.key, p.mime, p.brotli});
  ctx.assets = shell::AssetTable(std::move(entries), store);
  ctx.page_scripts = s.page_scripts;
  return ctx;
}

// Fails with load's message; to_context itself cannot fail.
qs::Result<shell::Context> load_context(const fs::path& config_file, const std::optional<fs::path>& page_dir) {
  auto s = load(config_file, page_dir);
  if (!s) return qs::fail(s.error());
  return to_context(*s);
}

}  // namespace contextgen
