// The shell with a real WebKit page under Xvfb: the bridge, page commands, events, the permission check, the page
// service and navigation, each run in a child process of its own.
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell_harness.h"

using shell::Json;
using shelltest::ChildResult;
using shelltest::report;

namespace {

// Registers the Xvfb environment with gtest before main runs, so every test here, and each child
// process these tests start, uses the same virtual display.
const auto* const XVFB = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

// The page directory the bridge tests load; the asset test reads these same files from disk to
// compare them byte for byte with what the page fetched.
const std::string PAGE_DIR = QS_SOURCE_DIR "/tests/platform/pages/bridge";

// Percent-encodes every byte except letters, digits and -_.~ so a JSON call list can travel as one
// query value; for example {"a":1} becomes %7B%22a%22%3A1%7D. Bytes are read as unsigned char so
// isalnum gets a valid argument and high bytes print as two hex digits.
std::string url_encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two uppercase hex digits and the terminator.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Parses without throwing, so a missing report (the harness then gives text such as "<no report
// x>") or one that is not JSON yields a value that fails the comparison instead of ending the
// test.
Json parsed(const std::string& text) {
  return Json::parse(text, nullptr, false);
}

// One page run: the page and query to load, plus three optional hooks applied inside the child.
struct PageRun {
  std::string url = "index.html";
  std::function<bool(shell::CommandCall&)> commands;  // the test's own commands, after "report" and "done"
  // Called after the command handler is installed and before the context is made; the ordering
  // test uses it to add a setup step.
  std::function<void(shell::Builder&)> configure;
  // Edits the context just before run, as the window-label test does when it renames the only
  // window.
  std::function<void(shell::Context&)> adjust;
};

// Runs the test page in the window `main` until the page calls "done" (exit 0).
ChildResult run_page(const PageRun& run) {
  return shelltest::run_child([&] {
    shell::Builder builder;
    // "report" and "done" are checked before the test's own commands, so a test handler never
    // needs to answer them; "done" asks the app to exit with status 0.
    builder.invoke_handler([&](shell::CommandCall& call) {
      if (call.name() == "report") {
        // The value is stored as dumped JSON text, which is why tests parse reports before
        // comparing them.
        report(call.args().at("key").get<std::string>(), call.args().at("value").dump());
        call.resolve(nullptr);
        return true;
      }
      if (call.name() == "done") call.app().exit(0);
      return run.commands ? run.commands(call) : false;
    });
    if (run.configure) run.configure(builder);
    auto ctx = shelltest::test_context("bridge", run.url);
    if (run.adjust) run.adjust(ctx);
    // If run returns at all, ok or not, the child prints which and ends with 98, a status no
    // passing test expects, so a clean 0 must come from the exit that "done" requests.
    auto result = builder.run(std::move(ctx));
    std::fprintf(stderr, "run failed: %s\n", result.ok() ? "returned" : result.error().c_str());
    std::fflush(stderr);
    _exit(98);
  });
}

// Being a macro, a failure is reported at the calling test's line; it prints both output streams
// of the child.
#define EXPECT_CLEAN_EXIT(r) EXPECT_EQ((r).status, 0) << "stdout:\n" << (r).out << "\nstderr:\n" << (r).err

}  // namespace

TEST(ShellBridge, BridgeAndShortcutNamespaceExistBeforeThePageScript) {
  // An empty PageRun loads index.html with no scenario; the page records the typeof of the bridge,
  // its invoke and listen functions and the shortcut namespace as its script starts.
  auto r = run_page({});
  EXPECT_CLEAN_EXIT(r);
  EXPECT_EQ(parsed(r.report("bridge_at_start")),
            Json::parse(R"({"bridge":"object","invoke":"function","listen":"function","shortcuts":"object"})"));
}

TEST(ShellBridge, CommandRepliesAndEventsFromAnyThreadReachThePage) {
  PageRun run;
  run.url = "index.html?scenario=roundtrip";
  // echo answers with its own arguments; emit_pings emits three events in two payload forms and
  // from a second thread; emit_pong answers first and emits afterwards.
  run.commands = [](shell::CommandCall& call) {
    const auto& app = call.app();
    if (call.name() == "echo") {
      call.resolve(call.args());
    } else if (call.name() == "emit_pings") {
      bool ok = app.emit("ping", Json{{"n", 1}}).ok();
      ok = app.emit("ping", shell::RawJson{R"({"n":2})"}).ok() && ok;
      // The thread is joined before from_thread is read, so its by-reference captures of app and
      // the flag stay alive for its whole run.
      std::atomic<bool> from_thread{false};
      std::thread([&] { from_thread = app.emit("ping", Json{{"n", 3}, {"thread", true}}).ok(); }).join();
      report("emitted", ok && from_thread ? "true" : "false");
      call.resolve(nullptr);
    } else if (call.name() == "emit_pong") {
      // The answer is sent before the event is emitted; the page's "pong" report then records
      // which of its listeners got the payload.
      call.resolve(nullptr);
      (void)app.emit("pong", Json("p"));
    } else {
      return false;
    }
    return true;
  };
  auto r = run_page(run);
  EXPECT_CLEAN_EXIT(r);
  // The placeholder text means the page never reported an error.
  EXPECT_EQ(r.report("page_error"), "<no report page_error>");
  // The echoed string mixes a non-ASCII letter, the U+2028 line separator, a closing script tag
  // and quotes, all of which must come back to the page unchanged.
  EXPECT_EQ(parsed(r.report("echo")), Json({{"n", 1}, {"s", "é \u2028 </script> \"quoted\""}}));
  EXPECT_EQ(r.report("emitted"), "true");
  // The three pings arrive in emit order, the one sent from the other thread included.
  EXPECT_EQ(parsed(r.report("pings")), Json::parse(R"([{"n":1},{"n":2},{"n":3,"thread":true}])"));
  // Of the page's two pong listeners, only the one it kept received "p".
  EXPECT_EQ(parsed(r.report("pong")), Json::parse(R"({"stopped":[],"kept":["p"]})"));
  EXPECT_EQ(parsed(r.report("own")), Json::parse(R"([{"event":"from-page","payload":{"a":[1,2]}},
                                                    {"event":"from-page","payload":"to main"}])"));
}

TEST(ShellBridge, EmitFailsWhenTheEventCannotBeQueued) {
  auto r = shelltest::run_child([] {
    shell::Builder builder;
    // Setup runs inside builder.run with the app live, so these emits go through the real queue;
    // the child exits from setup and no page scenario runs.
    builder.setup([](shell::App& app) -> qs::Result<void> {
      const auto& h = app.handle();
      // The first three emits carry a bad event name, a bad text value and a raw document that is
      // not complete JSON; each must be refused at the call, while the well-formed fourth is
      // queued.
      report("bad_name", h.emit(std::string("\xff", 1), Json(1)).ok() ? "queued" : "refused");
      report("bad_text", h.emit("e", Json(std::string("\xc3\x28"))).ok() ? "queued" : "refused");
      report("bad_raw", h.emit("e", shell::RawJson{"{"}).ok() ? "queued" : "refused");
      report("good", h.emit("e", Json(1)).ok() ? "queued" : "refused");
      h.exit(0);
    });
    (void)builder.run(shelltest::test_context("bridge"));
    _exit(98);
  });
  EXPECT_CLEAN_EXIT(r);
  EXPECT_EQ(r.report("bad_name"), "refused");
  EXPECT_EQ(r.report("bad_text"), "refused");
  EXPECT_EQ(r.report("bad_raw"), "refused");
  EXPECT_EQ(r.report("good"), "queued");
  // A default-built handle belongs to no running app, so its emit fails too; this part runs in the
  // test process itself.
  shell::AppHandle empty;
  EXPECT_FALSE(empty.emit("e", Json(1)).ok());
}

// Every call goes through the same path: own commands to the handler, built-in operations through the permission
// table and then, when granted, to the shell.
TEST(ShellBridge, CallsAreAnsweredOrRefusedAsTheGrantSays) {
  // One page call with its expected answer or rejection text; cases run in this order, so a later
  // one can observe an earlier one, as the visibility check after the refused hide does.
  struct Case {
    const char* cmd;
    Json args;
    bool ok;
    Json value;         // the answer when ok
    std::string error;  // the rejection text when not
  };
  const std::vector<Case> cases = {
      {"nope", {}, false, {}, "command nope not found"},
      {"Needs_text", {{"text", "x"}}, false, {}, "command Needs_text not found"},
      {"needs_text",
       {},
       false,
       {},
       "invalid args `text` for command `needs_text`: command needs_text missing required key text"},
      {"needs_text",
       {{"text", 5}},
       false,
       {},
       "invalid args `text` for command `needs_text`: invalid type: number, expected a string"},
      {"needs_text", {{"text", "hi"}, {"extra", 1}}, true, "hi", {}},
      {"silent", {}, false, {}, "command silent returned without an answer"},
      {"reject_me", {}, false, {}, "boom"},
      {"raw", {}, true, Json::parse(R"([{"id":1}])"), {}},
      {"windows:title", {}, true, "Quorraspindle", {}},
      {"windows:is_visible", {}, true, true, {}},
      {"windows:is_resizable", {}, true, true, {}},
      {"windows:is_decorated", {}, true, true, {}},
      {"windows:inner_size", {}, true, {{"width", 440}, {"height", 640}}, {}},
      {"windows:all", {}, true, Json::array({"main"}), {}},
      {"application:name", {}, true, "Quorraspindle", {}},
      {"application:version", {}, true, "0.1.0", {}},
      {"application:identifier", {}, true, "org.quorraspindle.app", {}},
      {"windows:hide", {}, false, {}, "windows:hide not allowed on window \"main\" for a local page"},
      {"windows:close", {}, false, {}, "windows:close not allowed on window \"main\" for a local page"},
      {"windows:set_title",
       {{"title", "x"}},
       false,
       {},
       "windows:set_title not allowed on window \"main\" for a local page"},
      {"application:quit", {}, false, {}, "application:quit not allowed on window \"main\" for a local page"},
      {"hotkeys:is_registered",
       {{"shortcut", "Shift+Super+V"}},
       false,
       {},
       "hotkeys:is_registered not allowed on window \"main\" for a local page"},
      {"windows:is_visible", {}, true, true, {}},  // the refused hide did nothing
      {"windows:title", {}, true, "Quorraspindle", {}},
      {"windows:current_monitor", {}, false, {}, "windows:current_monitor is not available in this shell"},
      {"application:bundle_kind", {}, false, {}, "application:bundle_kind is not available in this shell"},
      {"windows:title", {{"label", "nope"}}, false, {}, "window nope not found"},
      {"events:listen",
       {{"event", "e"}},
       false,
       {},
       "invalid args `id` for command `events:listen`: command events:listen missing required key id"},
  };
  // The page gets the list as [name, args] pairs in its query and reports one {ok} or {err} object
  // per call, in the same order.
  Json calls = Json::array();
  for (const auto& c : cases) calls.push_back(Json::array({c.cmd, c.args}));
  PageRun run;
  run.url = "index.html?scenario=calls&calls=" + url_encode(calls.dump());
  run.commands = [](shell::CommandCall& call) {
    if (call.name() == "needs_text") {
      // When string_arg yields nothing the handler resolves nothing; the expected texts show the
      // call is then rejected with the argument error, and the extra key in the passing case is
      // ignored.
      if (auto text = call.string_arg("text")) call.resolve(*text);
    } else if (call.name() == "silent") {
      // takes the call and never answers
    } else if (call.name() == "reject_me") {
      call.reject("boom");
    } else if (call.name() == "raw") {
      // RawJson passes prepared JSON text through as the answer, which the page receives as the
      // parsed array.
      call.resolve(shell::RawJson{R"([{"id":1}])"});
    } else {
      return false;
    }
    return true;
  };
  auto r = run_page(run);
  EXPECT_CLEAN_EXIT(r);
  Json out = parsed(r.report("calls"));
  ASSERT_TRUE(out.is_array()) << r.out << r.err;
  // Two more results follow the cases, from the page's calls through the shortcut namespace,
  // checked below.
  ASSERT_EQ(out.size(), cases.size() + 2);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    if (c.ok)
      EXPECT_EQ(out[i], Json({{"ok", c.value}}));
    else
      EXPECT_EQ(out[i], Json({{"err", c.error}}));
  }
  // The shortcut namespace reaches the hot-key operations, which the grant refuses.
  EXPECT_EQ(out[cases.size()], Json({{"err", "hotkeys:register not allowed on window \"main\" for a local page"}}));
  EXPECT_EQ(out[cases.size() + 1],
            Json({{"err", "hotkeys:unregister_all not allowed on window \"main\" for a local page"}}));
}

TEST(ShellBridge, GrantedOperationsAreRefusedInAWindowTheGrantDoesNotName) {
  Json calls = Json::parse(R"([["windows:title",{}],["events:listen",{"event":"e","id":1}],["application:name",{}]])");
  PageRun run;
  run.url = "index.html?scenario=calls&calls=" + url_encode(calls.dump());
  // Renaming the only window means the grant's pattern "main" no longer matches, so every built-in
  // operation, events:listen included, is refused with the new label in the text.
  run.adjust = [](shell::Context& ctx) { ctx.config.windows.at(0).label = "other"; };
  auto r = run_page(run);
  EXPECT_CLEAN_EXIT(r);  // the program's own commands ("report", "done") need no grant
  Json out = parsed(r.report("calls"));
  ASSERT_TRUE(out.is_array()) << r.out << r.err;
  for (size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(out[i],
              Json({{"err", calls[i][0].get<std::string>() + " not allowed on window \"other\" for a local page"}}));
}

TEST(ShellBridge, CommandsWaitForSetupAndRunOneAtATimeInArrivalOrder) {
  PageRun run;
  run.url = "index.html?scenario=ordered";
  // Shared pointers let the setup lambda and the command lambda, each capturing by value, see the
  // same flag and list.
  auto setup_returned = std::make_shared<bool>(false);
  auto order = std::make_shared<std::vector<int>>();
  run.configure = [=](shell::Builder& b) {
    // Setup iterates the GLib main context for two seconds before returning; any seq call handled
    // during that time would find the flag still false.
    b.setup([=](shell::App&) -> qs::Result<void> {
      // Spins the event loop itself, as a setup that waits on the desktop would: the page loads and sends its
      // calls meanwhile, and they must still wait.
      auto end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
      while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
      *setup_returned = true;
      return {};
    });
  };
  run.commands = [=](shell::CommandCall& call) {
    if (call.name() != "seq") return false;
    // Reported only when a command runs while setup is still spinning; the test expects no such
    // report.
    if (!*setup_returned) report("ran_during_setup", "true");
    order->push_back(call.args().at("n").get<int>());
    // A handler that spins the loop does not let the next call in before it returns.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    call.resolve(nullptr);
    // The page sends five seq calls; the list is reported once the fifth has run.
    if (order->size() == 5) report("order", Json(*order).dump());
    return true;
  };
  auto r = run_page(run);
  EXPECT_CLEAN_EXIT(r);
  EXPECT_EQ(r.report("ran_during_setup"), "<no report ran_during_setup>");
  EXPECT_EQ(r.report("order"), "[1,2,3,4,5]");
}

TEST(ShellBridge, NavigationAwayFromTheLocalOriginIsRefused) {
  // A listening socket on loopback bound to port 0, so the system picks a free port; being
  // nonblocking, the final accept returns at once instead of waiting.
  int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 8), 0);
  socklen_t len = sizeof addr;
  // Reads back the port bind chose, which the page aims its frame, popup and navigation at.
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  PageRun run;
  run.url = "index.html?scenario=navigation&port=" + std::to_string(port);
  auto r = run_page(run);
  EXPECT_CLEAN_EXIT(r);
  Json after = parsed(r.report("after"));
  // The top page is still at the local page with the same query, so the navigation did not take
  // place.
  EXPECT_EQ(after["href"], "quorraspindle://localhost/index.html?scenario=navigation&port=" + std::to_string(port));
  EXPECT_EQ(after["popup"], true);
  // Neither the frame, the new window nor the navigation ever reached the address.
  EXPECT_LT(accept(server, nullptr, nullptr), 0);
  close(server);
}

// Only the top frame's bridge reaches the program: a child frame, sandboxed or of the page's own origin, finds no
// message handler, no relay in its own document and, when sandboxed, no way into the top frame.
TEST(ShellBridge, ChildFramesCannotCallTheProgram) {
  PageRun run;
  run.url = "index.html?scenario=frames";
  run.commands = [](shell::CommandCall& call) {
    if (call.name() != "frame_call") return false;
    report("frame_call", call.args().at("how").get<std::string>());
    call.resolve(nullptr);
    return true;
  };
  auto r = run_page(run);
  EXPECT_CLEAN_EXIT(r);
  EXPECT_EQ(r.report("page_error"), "<no report page_error>");
  EXPECT_EQ(parsed(r.report("frames")), Json::parse(R"({
      "sandboxed": {"handler": "absent", "event": "not taken", "parent_bridge": "blocked"},
      "same-origin": {"handler": "absent", "event": "not taken", "parent_bridge": "object"}})"));
  // The one call that arrived is the top frame's own, which came last.
  EXPECT_EQ(r.report("frame_call"), "top");
  size_t calls = 0;
  // Counts occurrences of the "@@frame_call " report marker in stdout; stepping pos past each hit
  // avoids finding the same one again, and a count of one means no frame's call was reported.
  for (size_t pos = 0; (pos = r.out.find("@@frame_call ", pos)) != std::string::npos; ++pos) ++calls;
  EXPECT_EQ(calls, 1u) << r.out;
}

TEST(ShellBridge, PageFilesAreServedByteForByteAndUnknownKeysAre404) {
  PageRun run;
  run.url = "index.html?scenario=assets";
  run.commands = [](shell::CommandCall& call) {
    if (call.name() == "asset_keys") {
      Json keys = Json::array();
      // Keys are every entry the iterator yields, each as a slash-prefixed path relative to the
      // page directory.
      for (const auto& e : std::filesystem::recursive_directory_iterator(PAGE_DIR))
        keys.push_back("/" + std::filesystem::relative(e.path(), PAGE_DIR).generic_string());
      call.resolve(keys);
    } else if (call.name() == "asset_bytes") {
      auto key = call.args().at("key").get<std::string>();
      // The key already starts with a slash, so appending it to the directory gives the file's
      // path.
      std::ifstream in(PAGE_DIR + key, std::ios::binary);
      std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The page sends the bytes it fetched as an array of numbers; they are compared with the
      // file on disk and the verdict is reported per key.
      report("asset" + key, call.args().at("bytes").get<std::vector<uint8_t>>() == file ? "same" : "differs");
      call.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  };
  auto r = run_page(run);
  EXPECT_CLEAN_EXIT(r);
  // The unknown key must get 404, and the page itself 200 with an HTML type.
  EXPECT_EQ(parsed(r.report("fetch")), Json::parse(R"({"missing":404,"page":200,"type":"text/html","nested":200})"));
  for (const char* key : {"/index.html", "/test.js", "/style.css", "/data.bin", "/frame.html", "/frame.js"})
    EXPECT_EQ(r.report(std::string("asset") + key), "same") << key;
}
