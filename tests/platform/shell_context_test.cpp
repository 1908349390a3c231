// The application context without a display: the operation catalogue and its manifests, the permission table
// resolved from the program's grant, the authority's decisions, glob patterns, versions, the page-asset table, the
// data directory, and the generated context against its sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "catalogue.h"
#include "context_build.h"
#include "paths.h"
#include "runtime.h"
#include "shell.h"
#include "tempdir.h"
#ifdef QS_HAVE_APP_CONTEXT
#include "app_context.h"
#endif

namespace fs = std::filesystem;

namespace {

// The program's real configuration; most tests pair it with the bridge test pages rather than its
// own page directory.
const fs::path CONFIG = QS_SOURCE_DIR "/app/quorraspindle.conf.json";
const fs::path TEST_PAGES = QS_SOURCE_DIR "/tests/platform/pages/bridge";

// Loads configuration and pages and throws on failure, so a broken source fails the calling test
// with the loader's message.
contextgen::Sources program_sources() {
  auto s = contextgen::load(CONFIG, TEST_PAGES);
  if (!s) throw std::runtime_error(s.error());
  return std::move(s).value();
}

// Reads a whole file as bytes; a file that cannot be opened gives an empty vector, which then
// differs from any non-empty content.
std::vector<uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The table the program carries: 92 operations, each granted once to local pages in window "main".
void expect_program_table(const shell::PermissionTable& t) {
  // 92 is the sum of the default counts in the catalogue test: 8+4+5+22+8+1+12+4+28+0.
  EXPECT_EQ(t.allowed.size(), 92u);
  // Each entry grants its operation only to local pages, only in window main, with no webview
  // filter and no scope.
  for (const auto& [key, entries] : t.allowed) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(shell::is_builtin_operation(key));
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    EXPECT_TRUE(e.local);
    EXPECT_FALSE(e.remote_url.has_value());
    ASSERT_EQ(e.windows.size(), 1u);
    EXPECT_EQ(e.windows[0].pattern(), "main");
    EXPECT_TRUE(e.webviews.empty());
    EXPECT_FALSE(e.scope.has_value());
  }
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.scopes.empty());
  EXPECT_TRUE(t.global_scopes.empty());
  EXPECT_FALSE(t.has_command_permissions);
  // Samples both sides: default operations that must be present, and operations outside the
  // default set, such as hiding, closing, quitting and hot-key registration, that must be absent.
  for (const char* key : {"events:listen", "events:unlisten", "windows:title", "windows:is_visible",
                          "application:version", "webviews:toggle_devtools", "windows:titlebar_toggle_maximize"})
    EXPECT_TRUE(t.allowed.count(key)) << key;
  for (const char* key : {"windows:hide", "windows:close", "windows:show", "application:quit", "hotkeys:register",
                          "webviews:create", "application:set_theme"})
    EXPECT_FALSE(t.allowed.count(key)) << key;
}

}  // namespace

TEST(ShellCatalogue, GroupsHoldTheirOperationsAndDefaults) {
  struct Expect {
    const char* group;
    size_t total, granted;
  };
  // Groups in catalogue order with their operation and default counts; the totals come to 170
  // operations, 92 of them in default sets.
  const Expect expected[] = {{"application", 16, 8}, {"events", 4, 4},    {"images", 5, 5}, {"menus", 22, 22},
                             {"paths", 8, 8},        {"resources", 1, 1}, {"tray", 12, 12}, {"webviews", 18, 4},
                             {"windows", 79, 28},    {"hotkeys", 5, 0}};
  auto groups = shell::operation_groups();
  ASSERT_EQ(groups.size(), std::size(expected));
  for (size_t i = 0; i < groups.size(); ++i) {
    SCOPED_TRACE(expected[i].group);
    EXPECT_EQ(groups[i].name, expected[i].group);
    EXPECT_EQ(groups[i].operations.size(), expected[i].total);
    size_t granted = 0;
    std::set<std::string_view> names;
    for (const auto& op : groups[i].operations) {
      // A bool added to a size_t counts as 0 or 1.
      granted += op.in_default_set;
      // insert returns false on a repeat, catching any operation listed twice in a group.
      EXPECT_TRUE(names.insert(op.name).second) << "twice: " << op.name;
    }
    EXPECT_EQ(granted, expected[i].granted);
  }
}

TEST(ShellCatalogue, ManifestsHaveAnAllowAndADenyPermissionPerOperation) {
  auto manifests = shell::builtin_manifests();
  ASSERT_EQ(manifests.size(), 11u);  // ten groups and the shell's default set
  for (const auto& m : manifests) {
    SCOPED_TRACE(m.name);
    // The core manifest owns no permissions itself; its default set pulls in the default of every
    // group except hotkeys, which has no default operations.
    if (m.name == "core") {
      EXPECT_TRUE(m.permissions.empty());
      EXPECT_EQ(m.default_set, (std::vector<std::string>{"application:default", "events:default", "images:default",
                                                         "menus:default", "paths:default", "resources:default",
                                                         "tray:default", "webviews:default", "windows:default"}));
      continue;
    }
    const shell::OperationGroup* group = nullptr;
    for (const auto& g : shell::operation_groups())
      if (g.name == m.name) group = &g;
    ASSERT_NE(group, nullptr);
    // Permissions alternate allow and deny in operation order: operation i has allow-name at 2*i
    // and deny-name at 2*i+1, so the third operation sits at indices 4 and 5.
    ASSERT_EQ(m.permissions.size(), group->operations.size() * 2);
    std::vector<std::string> defaults;
    for (size_t i = 0; i < group->operations.size(); ++i) {
      std::string op(group->operations[i].name);
      const auto& allow = m.permissions[2 * i];
      const auto& deny = m.permissions[2 * i + 1];
      EXPECT_EQ(allow.identifier, "allow-" + op);
      EXPECT_EQ(allow.allow, std::vector<std::string>{op});
      EXPECT_TRUE(allow.deny.empty());
      EXPECT_EQ(deny.identifier, "deny-" + op);
      EXPECT_EQ(deny.deny, std::vector<std::string>{op});
      EXPECT_TRUE(deny.allow.empty());
      // A group's default set is exactly the allow permissions of its default operations, in
      // catalogue order.
      if (group->operations[i].in_default_set) defaults.push_back("allow-" + op);
    }
    EXPECT_EQ(m.default_set, defaults);
    if (m.name == "hotkeys") {
      EXPECT_TRUE(m.default_set.empty());
    }
  }
}

TEST(ShellPermissions, TheProgramsGrantResolvesTo92LocalEntriesForMain) {
  auto s = program_sources();
  // The program has one grant, and it names only window main.
  ASSERT_EQ(s.grants.size(), 1u);
  EXPECT_EQ(s.grants[0].windows, std::vector<std::string>{"main"});
  expect_program_table(s.table);
#ifdef QS_HAVE_APP_CONTEXT
  // When the generated context is built in, its compiled table must match the one resolved from
  // the sources at test time.
  expect_program_table(app_context::permission_table());
  EXPECT_EQ(app_context::manifests().size(), shell::builtin_manifests().size());
#endif
}

TEST(ShellPermissions, TheAuthorityDecidesByOperationOriginAndWindow) {
  auto s = program_sources();
  shell::PermissionAuthority auth(s.manifests, s.table);
  const shell::CallOrigin local{true, "quorraspindle://localhost/index.html"};
  const shell::CallOrigin remote{false, "https://example.com/"};
  struct Case {
    const char* key;
    shell::CallOrigin origin;
    const char* window;
    bool allowed;
  };
  const Case cases[] = {
      {"windows:title", local, "main", true},
      {"windows:is_visible", local, "main", true},
      {"events:listen", local, "main", true},
      {"windows:title", local, "Main", false},  // labels match whole and exactly
      {"windows:title", local, "main2", false},
      {"windows:title", remote, "main", false},  // no remote page is granted anything
      {"windows:hide", local, "main", false},
      {"application:quit", local, "main", false},
      {"hotkeys:register", local, "main", false},
      {"windows:no_such_thing", local, "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.origin.url + " " + c.window);
    // Every case passes the same label as both window arguments.
    auto r = auth.check(c.key, c.origin, c.window, c.window);
    EXPECT_EQ(r.ok(), c.allowed);
    if (!r.ok()) {
      // A refusal text names the operation and says it is not allowed.
      EXPECT_NE(r.error().find(c.key), std::string::npos);
      EXPECT_NE(r.error().find("not allowed"), std::string::npos);
    }
  }
}

// What the queue decides for each page call before anything of it runs; the real page can never be remote, since
// navigation away from the local origin is refused, so the remote cases are decided here.
TEST(ShellPermissions, CallsAreRoutedByNameOriginAndGrant) {
  auto s = program_sources();
  shell::PermissionAuthority auth(s.manifests, s.table);
  using shell::detail::Route;
  const shell::CallOrigin local{true, "quorraspindle://localhost/index.html"};
  const shell::CallOrigin remote{false, "https://example.com/page"};
  struct Case {
    shell::CallOrigin origin;
    const char* message;
    Route::Kind kind;
    std::string error;
  };
  // Names without a group prefix route to own commands and prefixed ones to built-in operations; a
  // remote origin is refused for both. args may be an object or null, but an array is refused, and
  // a missing cmd, a non-object or non-JSON message all get the same text.
  const Case cases[] = {
      {local, R"({"cmd":"get_history"})", Route::Own, ""},
      {local, R"({"cmd":"copy_to_clipboard","args":{"text":"x"}})", Route::Own, ""},
      {local, R"({"cmd":"windows:title","args":null})", Route::Builtin, ""},
      {remote, R"({"cmd":"get_history"})", Route::Reject,
       "command get_history not allowed for the page https://example.com/page"},
      {remote, R"({"cmd":"windows:title"})", Route::Reject,
       "windows:title not allowed on window \"main\" for the page https://example.com/page"},
      {remote, R"({"cmd":"events:listen","args":{"event":"e","id":1}})", Route::Reject,
       "events:listen not allowed on window \"main\" for the page https://example.com/page"},
      {local, R"({"cmd":"windows:hide"})", Route::Reject,
       "windows:hide not allowed on window \"main\" for a local page"},
      {local, R"({"cmd":"get_history","args":[1]})", Route::Reject,
       "invalid args for command `get_history`: expected an object of named arguments"},
      {local, R"({"args":{}})", Route::Reject, "malformed page call"},
      {local, R"([1,2])", Route::Reject, "malformed page call"},
      {local, "not json", Route::Reject, "malformed page call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message) + " from " + c.origin.url);
    // The call carries the window label, origin, raw message text and a null last field;
    // route_call decides Own, Builtin or Reject from these alone, before any handler runs.
    shell::detail::PageCall call{"main", c.origin, c.message, nullptr};
    auto route = shell::detail::route_call(auth, call);
    EXPECT_EQ(route.kind, c.kind);
    EXPECT_EQ(route.error, c.error);
  }
}

TEST(ShellPermissions, GrantsResolveDenialsRemotePatternsAndRefuseUnknownPermissions) {
  auto manifests = shell::builtin_manifests();
  contextgen::Grant g;
  g.identifier = "g";
  g.windows = {"w-*"};
  g.local = false;
  g.remote = {"https://*.example.com/*"};
  // allow-title grants one operation, deny-hide records one denial, and events:default expands to
  // all four event operations, giving 5 allowed and 1 denied.
  g.permissions = {"windows:allow-title", "windows:deny-hide", "events:default"};
  auto t = contextgen::resolve(manifests, {g});
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->allowed.size(), 5u);  // title and the four event operations
  EXPECT_EQ(t->denied.size(), 1u);
  // An authority built from the resolved table alone, with no manifests.
  shell::PermissionAuthority auth({}, *t);
  // Only a remote page whose URL fits the pattern, in a window fitting w-*, is allowed; the local
  // page is refused because the grant sets local to false, and window main does not fit w-*.
  EXPECT_TRUE(auth.check("windows:title", {false, "https://a.example.com/x"}, "w-1", "w-1").ok());
  EXPECT_FALSE(auth.check("windows:title", {false, "https://a.example.org/x"}, "w-1", "w-1").ok());
  EXPECT_FALSE(auth.check("windows:title", {true, "quorraspindle://localhost/"}, "w-1", "w-1").ok());
  EXPECT_FALSE(auth.check("windows:title", {false, "https://a.example.com/x"}, "main", "main").ok());

  // An unknown operation in a known group, an unknown group and a bare group name each make
  // resolution fail.
  for (auto bad : std::vector<std::vector<std::string>>{{"windows:allow-nothing"}, {"nogroup:default"}, {"nogroup"}}) {
    g.permissions = bad;
    EXPECT_FALSE(contextgen::resolve(manifests, {g}).ok()) << bad[0];
  }
  g.permissions = {"core:default"};
  // A window pattern that is not a valid glob fails the whole grant, even with a valid permission.
  g.windows = {"[main"};
  EXPECT_FALSE(contextgen::resolve(manifests, {g}).ok());
}

TEST(ShellGlob, MatchesWholeLabels) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Patterns match the whole label. Tracing *a*b*c on xaxbxc: the stars take x three times and a,
  // b, c match in turn; on xaxcxb the text ends in b, so the final c cannot match. In [] a ] right
  // after the opening bracket is a set member.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*n", "main", true},
      {"m*n", "mains", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"*a*b*c", "xaxbxc", true},
      {"*a*b*c", "xaxcxb", false},
      {"[]]", "]", true},
      {"a*", "a", true},
  };
  for (const auto& c : cases) {
    auto g = shell::Glob::parse(c.pattern);
    ASSERT_TRUE(g.ok()) << c.pattern;
    EXPECT_EQ(g->matches(c.text), c.match) << c.pattern << " ~ " << c.text;
  }
  // An unclosed set, a trailing backslash and a reversed range are refused by parse and make
  // parse_or_throw throw invalid_argument.
  for (const char* bad : {"[main", "main\\", "[z-a]"}) {
    EXPECT_FALSE(shell::Glob::parse(bad).ok()) << bad;
    EXPECT_THROW(shell::Glob::parse_or_throw(bad), std::invalid_argument) << bad;
  }
}

TEST(ShellSemVer, ParsesTheVersionText) {
  auto v = shell::SemVer::parse("0.1.0");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, (shell::SemVer{0, 1, 0, "", ""}));
  auto full = shell::SemVer::parse("1.22.333-rc.1+build.5");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full, (shell::SemVer{1, 22, 333, "rc.1", "build.5"}));
  // to_string rebuilds exactly the parsed text, build part included.
  EXPECT_EQ(full->to_string(), "1.22.333-rc.1+build.5");
  // Major, minor and patch are all required and numeric without leading zeros, the - and + parts
  // must be non-empty with no empty dot-separated items, and surrounding spaces are refused.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-a..b", " 1.2.3"})
    EXPECT_FALSE(shell::SemVer::parse(bad).ok()) << bad;
}

TEST(ShellPaths, DataDirectoryFollowsTheXdgRules) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expect;  // null: an error
  };
  // XDG_DATA_HOME is used only when absolute; unset, empty or relative falls back to
  // home/.local/share, and when neither yields an absolute base the result is an error. The
  // identifier becomes the last component.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/org.quorraspindle.app"},
      {nullptr, "/home/u", "/home/u/.local/share/org.quorraspindle.app"},
      {"", "/home/u", "/home/u/.local/share/org.quorraspindle.app"},
      {"relative/data", "/home/u", "/home/u/.local/share/org.quorraspindle.app"},  // relative values are ignored
      {"/x/data", nullptr, "/x/data/org.quorraspindle.app"},
      {nullptr, nullptr, nullptr},
      {"relative", "also/relative", nullptr},
      {nullptr, "", nullptr},
  };
  for (const auto& c : cases) {
    auto r = shell::detail::app_data_dir("org.quorraspindle.app", c.xdg, c.home);
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    if (c.expect) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->string(), c.expect);
    } else {
      EXPECT_FALSE(r.ok());
    }
  }
  // An empty identifier and one that climbs out with .. are refused whatever the base.
  EXPECT_FALSE(shell::detail::app_data_dir("", "/x", "/h").ok());
  EXPECT_FALSE(shell::detail::app_data_dir("../escape", "/x", "/h").ok());
}

TEST(ShellAssets, TableServesEachFileByExactKey) {
  // Builds the full context from the configuration and the bridge pages, asset table included.
  auto ctx = contextgen::load_context(CONFIG, TEST_PAGES);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  std::set<std::string> keys;
  for (const auto& e : fs::recursive_directory_iterator(TEST_PAGES)) {
    // Each key is the relative path with forward slashes and a leading slash, so a top-level
    // style.css becomes /style.css.
    std::string key = "/" + fs::relative(e.path(), TEST_PAGES).generic_string();
    keys.insert(key);
    auto bytes = ctx->assets.read(key);
    ASSERT_TRUE(bytes.ok()) << key;
    EXPECT_EQ(*bytes, file_bytes(e.path())) << key;
    // The stored Brotli form may exceed the raw size by fewer than 16 bytes, which allows for
    // content that does not compress.
    EXPECT_LT(ctx->assets.find(key)->brotli.size(), bytes->size() + 16) << key;
  }
  // The table holds as many entries as there are keys on disk, so it carries no extras.
  EXPECT_EQ(ctx->assets.entries().size(), keys.size());
  EXPECT_EQ(ctx->assets.find("/index.html")->mime, "text/html");
  EXPECT_EQ(ctx->assets.find("/test.js")->mime, "text/javascript");
  EXPECT_EQ(ctx->assets.find("/style.css")->mime, "text/css");
  // Lookup is by exact key: no slash is added, case is not folded, queries are not stripped, the
  // root maps to nothing and paths are not normalised.
  for (const char* missing : {"index.html", "/INDEX.html", "/index.html?x", "/", "", "/nested/../index.html"})
    EXPECT_EQ(ctx->assets.find(missing), nullptr) << missing;
  EXPECT_FALSE(ctx->assets.read("/missing").ok());

  // A short input the decompressor must reject.
  const uint8_t corrupt[] = {0x1b, 0xff, 0x00, 0x01};
  EXPECT_FALSE(shell::brotli_decompress(corrupt).ok());
  // A valid stream cut one byte short must also fail rather than yield partial text.
  auto text = contextgen::brotli_compress({'a', 'b', 'c'});
  EXPECT_FALSE(shell::brotli_decompress(std::span(text).first(text.size() - 1)).ok());
}

TEST(ShellContextConfig, HoldsTheProgramsIdentityWindowAndIcon) {
  auto s = program_sources();
  const auto& c = s.config;
  EXPECT_EQ(c.product_name, "Quorraspindle");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "org.quorraspindle.app");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quorraspindle");
  EXPECT_EQ(w.width, 440);
  EXPECT_EQ(w.height, 640);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.resizable && w.decorations && w.closable);
  EXPECT_FALSE(w.center || w.x || w.always_on_top || w.fullscreen || w.maximized || w.skip_taskbar);
  EXPECT_TRUE(c.global_bridge);
  EXPECT_FALSE(c.security.csp || c.security.freeze_prototype || c.security.asset_protocol);
  EXPECT_EQ(c.security.pattern, "direct");
  EXPECT_EQ(c.packaging.frontend_dist, "../src");
  EXPECT_EQ(c.packaging.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                         "icons/icon.icns", "icons/icon.ico"}));
  // Icon paths are relative to the configuration file's directory.
  for (const auto& icon : c.packaging.icons) EXPECT_TRUE(fs::is_regular_file(CONFIG.parent_path() / icon)) << icon;

  EXPECT_EQ(s.package_info.name, "Quorraspindle");
  EXPECT_EQ(s.package_info.version, (shell::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(s.package_info.authors, "");
  EXPECT_EQ(s.package_info.description, "Mellow Tidepool Manager");
  EXPECT_EQ(s.package_info.package_name, "mellow-tidepool");

  ASSERT_TRUE(s.window_icon.has_value());
  const auto& px = s.window_icon->rgba;
  // 32 by 32 pixels at 4 bytes each is 4096 bytes.
  ASSERT_EQ(px.size(), 4096u);
  // Pixel (x, y) starts at byte (y*32+x)*4, so (16, 1) starts at 192; offset 0 is red, 2 blue and
  // 3 alpha.
  auto at = [&](int x, int y) { return &px[(y * 32 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0);  // rounded corner: transparent
  EXPECT_EQ(at(16, 1)[3], 255);
  EXPECT_GT(at(16, 1)[2], at(16, 30)[2]);  // light blue at the top, deep blue at the bottom
  EXPECT_GT(at(10, 24)[0], 230);           // the near-white board

  // The loaded scripts equal those the shell supplies: the first holds the bridge placeholder, the
  // second the hot-key registration call.
  EXPECT_EQ(s.page_scripts, shell::page_scripts());
  ASSERT_EQ(s.page_scripts.size(), 2u);
  EXPECT_NE(s.page_scripts[0].find("__BRIDGE__"), std::string::npos);
  EXPECT_NE(s.page_scripts[1].find("hotkeys:register"), std::string::npos);
}

TEST(ShellContextConfig, RefusesConfigurationsItCannotHonour) {
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "pages");
  std::ofstream(dir.path() / "pages" / "index.html") << "<p>hi</p>";
  // Each configuration is paired with a word its error must contain: a two-part version, an
  // unknown key, a missing page directory, an unsupported security pattern and a non-numeric
  // width.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"productName":"P","version":"0.1","identifier":"a.b","packaging":{"frontendDist":"pages"}})", "version"},
      {R"({"productName":"P","version":"0.1.0","identifier":"a.b","packaging":{"frontendDist":"pages"},"tittle":1})",
       "tittle"},
      {R"({"productName":"P","version":"0.1.0","identifier":"a.b","packaging":{"frontendDist":"nowhere"}})", "nowhere"},
      {R"({"productName":"P","version":"0.1.0","identifier":"a.b","packaging":{"frontendDist":"pages"},
           "app":{"security":{"pattern":"isolation"}}})",
       "pattern"},
      {R"({"productName":"P","version":"0.1.0","identifier":"a.b","packaging":{"frontendDist":"pages"},
           "app":{"windows":[{"label":"main","width":"wide"}]}})",
       "width"},
  };
  for (const auto& [json, mentions] : cases) {
    // The same file is rewritten for each case; load gets no page directory here, so frontendDist
    // decides where pages are looked for.
    std::ofstream(dir.path() / "conf.json") << json;
    auto r = contextgen::load(dir.path() / "conf.json");
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_NE(r.error().find(mentions), std::string::npos) << r.error();
  }
}

#ifdef QS_HAVE_APP_CONTEXT
// The compiled-in context is the configuration's, and its page files are the page directory's, byte for byte.
TEST(ShellGeneratedContext, MatchesItsSources) {
  // Loaded with no page directory, so the pages come from the configuration's own frontendDist.
  auto s = contextgen::load(CONFIG);
  ASSERT_TRUE(s.ok()) << s.error();
  const fs::path pages = CONFIG.parent_path() / s->config.packaging.frontend_dist;
  auto table = app_context::assets();
  std::set<std::string> keys;
  for (const auto& e : fs::recursive_directory_iterator(pages)) {
    // Directories get no table entry; only regular files become keys.
    if (!e.is_regular_file()) continue;
    std::string key = "/" + fs::relative(e.path(), pages).generic_string();
    keys.insert(key);
    auto served = table.read(key);
    ASSERT_TRUE(served.ok()) << key;
    EXPECT_EQ(*served, file_bytes(e.path())) << key;
  }
  EXPECT_EQ(table.entries().size(), keys.size());
  for (const char* key : {"/index.html", "/main.js", "/styles.css"}) EXPECT_NE(table.find(key), nullptr) << key;

  // The compiled context takes its asset table as an argument; it must agree with the loaded
  // sources on identity, window size, version, icon and scripts.
  auto ctx = app_context::context(app_context::assets());
  EXPECT_EQ(ctx.config.identifier, s->config.identifier);
  EXPECT_EQ(ctx.config.windows.at(0).width, 440);
  EXPECT_EQ(ctx.package_info.version, s->package_info.version);
  EXPECT_EQ(ctx.package_info.description, "Mellow Tidepool Manager");
  EXPECT_EQ(ctx.window_icon->rgba, s->window_icon->rgba);
  EXPECT_EQ(ctx.page_scripts, shell::page_scripts());
  EXPECT_EQ(ctx.authority.table().allowed.size(), 92u);
}
#endif
