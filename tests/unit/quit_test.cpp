// "Quit" from the tray with a text that the program copied: a running clipboard manager keeps it, and the program
// ends with status 0 with or without one.
#include <gtest/gtest.h>

#include <optional>

#include "app_harness.h"
#include "selection_peers.h"

namespace {

using apptest::Driver;
using apptest::Json;
using apptest::report;
using apptest::reported;

const auto* const XVFB = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

TEST(Quit, HandsTheCopiedTextToAClipboardManagerAndEndsWithStatusZero) {
  struct Case {
    const char* name;
    bool manager, silent;
    std::optional<std::string> pasted;  // what another program reads after the exit; nullopt: no text
    int save_requests;
  };
  const std::vector<Case> cases = {
      {"a clipboard manager runs", true, false, "kept after quit", 1},
      {"no clipboard manager", false, false, std::nullopt, 0},
      // It costs the bounded wait, then the program ends all the same.
      {"a manager that never answers", true, true, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    std::optional<testsupport::TestClipboardManager> manager;
    if (c.manager) manager.emplace(c.silent);
    auto r = apptest::run_program([](Driver& d) {
      report("copied", d.invoke("copy_to_clipboard", {{"text", "kept after quit"}}).ok);
      auto item = shelltest::on_main(
          d.app(), [&] { return *shell::MenuItem::with_id(d.app(), "pause", "Pause capture", true, std::nullopt); });
      shelltest::on_main(d.app(), [&] { on_tray_menu(d.app(), shell::MenuEvent{"quit"}, item); });
      report("quit_returned", true);
    });
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err << r.out;
    EXPECT_EQ(reported(r, "copied"), true) << c.name;
    EXPECT_EQ(r.reports.count("quit_returned"), 0u) << c.name << ": the program went on after \"quit\"";
    auto out = testsupport::run_command({"xclip", "-selection", "clipboard", "-o"});
    EXPECT_EQ(out.status == 0 ? std::optional<std::string>(out.out) : std::nullopt, c.pasted) << c.name;
    if (manager) {
      EXPECT_EQ(manager->save_requests(c.save_requests), c.save_requests) << c.name;
    }
  }
}

}  // namespace
