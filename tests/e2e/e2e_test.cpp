// The whole program, started as a user starts it and driven only from outside: the clipboard through xclip, keys and
// clicks through xdotool, the window manager through wmctrl, the store through sqlite3, the window through screenshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "desktop.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr const char* SHORTCUT = "shift+super+v";
enum TrayItem { OPEN_WINDOW = 0, PAUSE = 1, QUIT = 2 };

std::string describe(const Page& page) {
  std::ostringstream out;
  out << (page.ready ? "" : "(page not drawn) ") << page.entries.size() << " entries:";
  for (const auto& e : page.entries)
    out << " [" << e.badge << (e.button ? " +button" : "") << (e.complete ? "" : " cut") << "]";
  return out.str();
}

std::vector<std::string> badges(const Page& page) {
  std::vector<std::string> out;
  for (const auto& e : page.entries) out.push_back(e.badge);
  return out;
}

std::vector<std::string> contents(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.content);
  return out;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { desktop = std::make_unique<Desktop>(); }

  void TearDown() override {
    if (!desktop) return;
    if (HasFailure()) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      fs::path shot = fs::path(QS_E2E_FAILURE_DIR) / (std::string(info->name()) + ".png");
      desktop->save_screenshot(shot);
      std::cerr << "screenshot: " << shot << "\nthe program's standard error:\n" << desktop->program_stderr() << "\n";
    }
    desktop.reset();
  }

  // A capture of the whole screen for a person to look at, when QS_E2E_SCREENSHOTS names a directory.
  void screenshot_for_review(const std::string& name) {
    if (const char* dir = std::getenv("QS_E2E_SCREENSHOTS")) desktop->save_screenshot(fs::path(dir) / (name + ".png"));
  }

  Page wait_page(size_t entries) {
    Page page;
    EXPECT_TRUE(desktop->wait_entries(entries, &page)) << "expected " << entries << ", saw " << describe(page);
    return page;
  }

  // Clicks an entry's own text and waits until the clipboard holds `expected`.
  void click_entry_text(const Page& page, size_t index, const std::string& expected) {
    ASSERT_LT(index, page.entries.size()) << describe(page);
    const auto& text = page.entries[index].text;
    ASSERT_TRUE(text) << "entry " << index << " shows no text: " << describe(page);
    desktop->click_in_window(text->left + 2, text->centre_y());
    EXPECT_TRUE(wait_until([&] { return desktop->clipboard() == expected; }, 10s))
        << "the clipboard holds \"" << desktop->clipboard().value_or("(nothing)") << "\", not \"" << expected << "\"";
  }

  void choose(TrayItem item) {
    ASSERT_TRUE(desktop->open_tray_menu()) << "the tray menu did not open";
    ASSERT_TRUE(desktop->choose_tray_item(item)) << "the tray menu did not close after choosing item " << item;
  }

  std::optional<Image> tray_menu_image() {
    auto menu = desktop->open_tray_menu();
    if (!menu) return std::nullopt;
    auto image = desktop->capture(menu->id);
    EXPECT_TRUE(desktop->close_tray_menu());
    return image;
  }

  bool shown_with_focus() {
    return wait_until(
        [&] { return desktop->main_window_viewable() && desktop->active_window() == desktop->main_window(); }, 10s);
  }

  // Hidden once the window manager has let the window go too: a press that shows it again before then would race
  // the window manager's handling of the unmap.
  bool hidden() {
    return wait_until([&] { return !desktop->main_window_viewable() && !desktop->main_window_managed(); }, 10s);
  }

  bool minimised() {
    return wait_until([&] { return !desktop->main_window_viewable() && desktop->main_window_managed(); }, 10s);
  }

  // The shortcut hides and shows the window, a close request hides it, and the tray opens it again.
  void hide_and_show_every_way() {
    desktop->key(SHORTCUT);
    EXPECT_TRUE(hidden());
    desktop->key(SHORTCUT);
    EXPECT_TRUE(shown_with_focus());
    desktop->request_close();
    EXPECT_TRUE(hidden());
    choose(OPEN_WINDOW);
    EXPECT_TRUE(shown_with_focus());
  }

  std::unique_ptr<Desktop> desktop;
};

TEST_F(EndToEnd, CopiedTextsBecomeRowsAndEntriesThatCopyBack) {
  desktop->start_program();
  // A first start makes the store and shows the empty history.
  ASSERT_TRUE(wait_until([&] { return desktop->rows().has_value(); }, 15s))
      << "no readable store at " << desktop->store();
  EXPECT_TRUE(desktop->rows()->empty());
  Page page = wait_page(0);
  EXPECT_TRUE(page.empty_message) << "the empty history shows no message";

  struct Case {
    std::string text, category;
    std::optional<std::string> cleaned;
  };
  const std::vector<Case> cases = {
      {"https://shop.example.com/item?id=42&utm_source=newsletter&fbclid=abc123", "url",
       "https://shop.example.com/item?id=42"},
      {"ada@example.org", "email", std::nullopt},
      {"#3a7bd5", "color", std::nullopt},
      {"const total = items.length;", "code", std::nullopt},
      {"$E = mc^2$", "equation", std::nullopt},
  };
  for (const auto& c : cases) {
    desktop->copy(c.text);
    EXPECT_TRUE(desktop->wait_newest_row(c.text)) << c.text;
  }
  auto rows = desktop->rows();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Row& row = (*rows)[cases.size() - 1 - i];
    const Case& c = cases[i];
    EXPECT_EQ(row.content, c.text);
    EXPECT_EQ(row.category, c.category) << c.text;
    EXPECT_EQ(row.cleaned, c.cleaned) << c.text;
  }

  // Newest first, each with its category's badge; only the address with trackers offers the cleaned copy.
  page = wait_page(cases.size());
  EXPECT_EQ(badges(page), (std::vector<std::string>{"equation", "code", "color", "email", "url"})) << describe(page);
  for (size_t i = 0; i < page.entries.size(); ++i)
    EXPECT_EQ(page.entries[i].button.has_value(), i == 4) << "entry " << i << ": " << describe(page);
  screenshot_for_review("categories");

  // "Copy without trackers" copies the cleaned address, which is then captured as an address of its own.
  const auto& link = page.entries.at(4);
  ASSERT_TRUE(link.button) << describe(page);
  desktop->click_in_window(link.button->left + 8, link.button->centre_y());
  EXPECT_TRUE(wait_until([&] { return desktop->clipboard() == cases[0].cleaned; }, 10s))
      << "the clipboard holds \"" << desktop->clipboard().value_or("(nothing)") << "\"";
  ASSERT_TRUE(desktop->wait_newest_row(*cases[0].cleaned));
  EXPECT_EQ(desktop->rows()->front().category, "url");
  EXPECT_EQ(desktop->rows()->front().cleaned, std::nullopt);
  page = wait_page(cases.size() + 1);
  EXPECT_EQ(page.entries.front().badge, "url") << describe(page);

  // Clicking an older entry's text copies it back; the program captures it again as the newest entry.
  click_entry_text(page, 4, "ada@example.org");
  ASSERT_TRUE(desktop->wait_newest_row("ada@example.org"));
  rows = desktop->rows();
  EXPECT_EQ(rows->size(), cases.size() + 2);
  EXPECT_EQ(rows->front().category, "email");
  EXPECT_GT(rows->front().id, (*rows)[1].id);
  page = wait_page(cases.size() + 2);
  EXPECT_EQ(badges(page), (std::vector<std::string>{"email", "url", "equation", "code", "color", "email", "url"}))
      << describe(page);
  EXPECT_TRUE(desktop->program_running());
}

TEST_F(EndToEnd, ClearEmptiesWindowAndStoreWithoutRecapturingTheClipboard) {
  desktop->start_program();
  for (const char* text : {"first note", "second note"}) {
    desktop->copy(text);
    ASSERT_TRUE(desktop->wait_newest_row(text));
  }
  Page page = wait_page(2);
  ASSERT_TRUE(page.clear) << "no Clear button found";
  desktop->click_in_window(page.clear->centre_x(), page.clear->centre_y());
  page = wait_page(0);
  EXPECT_TRUE(page.empty_message);
  EXPECT_TRUE(wait_until([&] { return desktop->rows() && desktop->rows()->empty(); }, 10s));

  // "second note" is still the last text seen: copied again, it is read, but it is no new text.
  desktop->copy("second note");
  EXPECT_TRUE(desktop->wait_reads(1));
  EXPECT_TRUE(desktop->rows()->empty()) << "recaptured: " << testing::PrintToString(contents(*desktop->rows()));
  EXPECT_TRUE(desktop->wait_entries(0));

  // The next new text is captured as usual; row ids go on from where they were.
  desktop->copy("third note");
  ASSERT_TRUE(desktop->wait_newest_row("third note"));
  EXPECT_EQ(desktop->rows()->size(), 1u);
  EXPECT_EQ(desktop->rows()->front().id, 3);
  wait_page(1);
}

TEST_F(EndToEnd, ShortcutTogglesTheWindowAndClosingOnlyHidesIt) {
  desktop->start_program();
  desktop->copy("kept while hidden");
  ASSERT_TRUE(desktop->wait_newest_row("kept while hidden"));
  wait_page(1);

  // Visible but covered by another program's window, which has the focus: a press hides it.
  unsigned long other = desktop->open_other_window();
  ASSERT_NE(other, 0u) << "the other program's window did not get the focus";
  desktop->key(SHORTCUT);
  EXPECT_TRUE(hidden()) << "a press did not hide the visible window";
  desktop->key(SHORTCUT);
  EXPECT_TRUE(shown_with_focus()) << "a press did not show the hidden window with the focus";

  // Only presses act: the release of each press leaves the window as the press left it.
  desktop->key_down(SHORTCUT);
  EXPECT_TRUE(hidden());
  desktop->key_up(SHORTCUT);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(desktop->main_window_viewable()) << "the release showed the window again";
  desktop->key_down(SHORTCUT);
  EXPECT_TRUE(shown_with_focus());
  desktop->key_up(SHORTCUT);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(desktop->main_window_viewable()) << "the release hid the window again";

  // The close request hides the window; the program runs on, and its page keeps receiving new entries.
  desktop->request_close();
  EXPECT_TRUE(hidden()) << "the close request did not hide the window";
  desktop->copy("captured while hidden");
  ASSERT_TRUE(desktop->wait_newest_row("captured while hidden"));
  EXPECT_TRUE(desktop->program_running()) << "the close request ended the program";
  EXPECT_FALSE(desktop->main_window_viewable());
  desktop->key(SHORTCUT);
  EXPECT_TRUE(shown_with_focus());
  Page page = wait_page(2);
  EXPECT_EQ(badges(page), (std::vector<std::string>{"plain", "plain"})) << describe(page);
  EXPECT_TRUE(desktop->program_running());
}

TEST_F(EndToEnd, TrayMenuPausesCaptureOpensTheWindowAndQuits) {
  desktop->start_program();
  auto capturing = tray_menu_image();
  ASSERT_TRUE(capturing) << "the tray menu did not open";

  // "Pause capture": the item's label changes (the menu's middle row looks different) and nothing is captured.
  choose(PAUSE);
  auto paused = tray_menu_image();
  ASSERT_TRUE(paused);
  // A longer label can widen the menu, which moves its right edge: compare left of the narrower one's edge.
  auto changed = capturing->differing_rows(*paused, std::min(capturing->width(), paused->width()) - 4);
  EXPECT_FALSE(changed.empty()) << "the paused menu looks the same";
  for (int row : changed)
    EXPECT_TRUE(row > capturing->height() / 3 && row < capturing->height() * 2 / 3)
        << "row " << row << " of " << capturing->height() << " changed, outside the middle item";
  desktop->copy("copied while paused");
  EXPECT_TRUE(desktop->wait_reads(1));

  // "Resume capture" puts the label back; the text seen while paused stays uncaptured, also when copied and read
  // again.
  choose(PAUSE);
  auto resumed = tray_menu_image();
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(*resumed == *capturing) << "the menu does not look as before pausing";
  desktop->copy("copied while paused");
  EXPECT_TRUE(desktop->wait_reads(1));
  desktop->copy("copied after resuming");
  ASSERT_TRUE(desktop->wait_newest_row("copied after resuming"));
  EXPECT_EQ(contents(*desktop->rows()), std::vector<std::string>{"copied after resuming"});
  wait_page(1);

  // "Open window" shows the hidden window with the focus, and gives the focus back to a covered one.
  desktop->request_close();
  ASSERT_TRUE(hidden());
  choose(OPEN_WINDOW);
  EXPECT_TRUE(shown_with_focus()) << "\"Open window\" did not show the hidden window with the focus";
  ASSERT_NE(desktop->open_other_window(), 0u);
  choose(OPEN_WINDOW);
  EXPECT_TRUE(shown_with_focus()) << "\"Open window\" did not focus the covered window";

  choose(QUIT);
  EXPECT_EQ(desktop->wait_program_exit(15s), std::optional<int>(0));
}

TEST_F(EndToEnd, RestartLoadsTheStoredHistoryAndCapturesTheClipboardAgain) {
  desktop->start_program();
  for (const char* text : {"192.168.1.20", "ada@example.org", "#ff8800"}) {
    desktop->copy(text);
    ASSERT_TRUE(desktop->wait_newest_row(text));
  }
  wait_page(3);
  choose(QUIT);
  ASSERT_EQ(desktop->wait_program_exit(15s), std::optional<int>(0));

  // "#ff8800" is still on the clipboard: the new start captures it again, above the stored rows.
  desktop->start_program();
  ASSERT_TRUE(wait_until([&] { return desktop->rows() && desktop->rows()->size() == 4; }, 15s));
  EXPECT_EQ(contents(*desktop->rows()),
            (std::vector<std::string>{"#ff8800", "#ff8800", "ada@example.org", "192.168.1.20"}));
  Page page = wait_page(4);
  EXPECT_EQ(badges(page), (std::vector<std::string>{"color", "color", "email", "plain"})) << describe(page);

  // The loaded entries are the stored texts: the oldest, at the bottom, copies back its own text.
  click_entry_text(page, 3, "192.168.1.20");
  ASSERT_TRUE(desktop->wait_newest_row("192.168.1.20"));
  page = wait_page(5);
  EXPECT_EQ(badges(page), (std::vector<std::string>{"plain", "color", "color", "email", "plain"})) << describe(page);
}

TEST_F(EndToEnd, SecretLookingTextsNeverReachTheStoreOrStandardError) {
  desktop->start_program();
  struct Secret {
    std::string name, text;
    std::vector<std::string> traces;  // what must appear nowhere
  };
  const std::string token = "ghp_Zq4Lw8Rt2Yx6Vb1Nm5Kp9Hs3Jd7Fg0Ac2Ee4";
  const std::string key_body = "MIIEowIBAAKCAQEAu7Bc1dQz9XkLmN2pRsT4vWx6Yz8aBcDeFgHiJkLmNoPqRsTu";
  const std::vector<Secret> secrets = {
      {"access token", "export GITHUB_TOKEN=" + token, {token}},
      {"private key block",
       "-----BEGIN RSA PRIVATE KEY-----\n" + key_body + "\n-----END RSA PRIVATE KEY-----",
       {key_body, "BEGIN RSA PRIVATE KEY"}},
      {"card number", "4111 1111 1111 1111", {"4111 1111 1111 1111", "4111111111111111"}},
      {"long mixed word", "q7Zr2Lm9Xp4Wt8Kd3Vb6", {"q7Zr2Lm9Xp4Wt8Kd3Vb6"}},
  };
  ASSERT_EQ(token.size(), 40u);
  for (const auto& s : secrets) {
    desktop->copy(s.text);
    // The program has read the clipboard while it held the secret.
    EXPECT_TRUE(desktop->wait_reads(1)) << s.name;
  }
  desktop->copy("an ordinary note");
  ASSERT_TRUE(desktop->wait_newest_row("an ordinary note"));
  EXPECT_EQ(contents(*desktop->rows()), std::vector<std::string>{"an ordinary note"});
  wait_page(1);

  std::string err = desktop->program_stderr();
  for (const auto& s : secrets)
    for (const auto& trace : s.traces) {
      EXPECT_EQ(err.find(trace), std::string::npos) << s.name << " on standard error";
      for (const auto& file : fs::recursive_directory_iterator(desktop->data_dir())) {
        if (!file.is_regular_file()) continue;
        EXPECT_EQ(read_bytes(file.path()).find(trace), std::string::npos) << s.name << " in " << file.path();
      }
    }
}

TEST_F(EndToEnd, StoreThatCannotOpenLeavesEverythingWorkingInMemory) {
  fs::create_directories(desktop->store());  // a directory where the store's file belongs
  desktop->copy("on the clipboard at start");
  desktop->start_program();
  Page page = wait_page(1);

  const std::string prefix = "Failed to open the database: ";
  std::string err;
  wait_until([&] { return (err = desktop->program_stderr()).find('\n') != std::string::npos; }, 10s);
  EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line:\n" << err;
  // A file that cannot be opened at all is named in the error's text.
  const std::string ending = ": " + desktop->store().string() + "\n";
  EXPECT_TRUE(err.size() > ending.size() && err.compare(err.size() - ending.size(), ending.size(), ending) == 0) << err;

  // Capture and the page's copy work without the store.
  desktop->copy("second text");
  page = wait_page(2);
  click_entry_text(page, 1, "on the clipboard at start");
  page = wait_page(3);

  hide_and_show_every_way();
  choose(PAUSE);
  desktop->copy("copied while paused");
  EXPECT_TRUE(desktop->wait_reads(1));
  choose(PAUSE);
  desktop->copy("copied while paused");
  EXPECT_TRUE(desktop->wait_reads(1));
  wait_page(3);
  desktop->copy("copied after resuming");
  EXPECT_TRUE(desktop->wait_reads(1));
  wait_page(4);
  EXPECT_EQ(desktop->program_stderr(), err) << "more was written to standard error";
  EXPECT_TRUE(fs::is_directory(desktop->store()));
  choose(QUIT);
  EXPECT_EQ(desktop->wait_program_exit(15s), std::optional<int>(0));
}

// A data home the program cannot use at all: the store fails to open with its one line, and everything else, the
// page's sandboxed processes included, works as usual with the history in memory.
TEST_F(EndToEnd, UnusableDataHomeLeavesEverythingWorkingInMemory) {
  // Root writes into a read-only directory all the same: the program then runs without that override.
  const std::vector<std::string> without_override =
      geteuid() == 0 ? std::vector<std::string>{"setpriv", "--bounding-set", "-dac_override,-dac_read_search",
                                                "--inh-caps", "-dac_override,-dac_read_search"}
                     : std::vector<std::string>{};
  struct Case {
    std::string name;
    std::string data_home;  // relative to the temporary home
    bool read_only_directory;
  };
  const std::vector<Case> cases = {
      {"a file in place of the data home", "not-a-directory", false},
      {"a data home whose parent is a file", "not-a-directory/share", false},
      {"a read-only data home", "read-only", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.reset();  // it takes every process it finds under the test's own along
    desktop = std::make_unique<Desktop>();
    const fs::path file = desktop->home() / "not-a-directory";
    const std::string file_content = "a file, not a directory\n";
    std::ofstream(file) << file_content;
    fs::create_directory(desktop->home() / "read-only");
    fs::permissions(desktop->home() / "read-only", fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
    const fs::path data_home = desktop->home() / c.data_home;
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    desktop->start_program(c.read_only_directory ? without_override : std::vector<std::string>{});

    const std::string expected = "Failed to open the database: ";
    const std::string ending = ": " + (data_home / "org.quorraspindle.app" / "history.db").string() + "\n";
    std::string err;
    wait_until([&] { return (err = desktop->program_stderr()).find('\n') != std::string::npos; }, 10s);
    EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line:\n" << err;
    EXPECT_TRUE(err.size() > ending.size() && err.compare(err.size() - ending.size(), ending.size(), ending) == 0)
        << err;

    // Capture, the page and its copy, in memory.
    desktop->copy("first in memory");
    wait_page(1);
    desktop->copy("second in memory");
    Page page = wait_page(2);
    click_entry_text(page, 1, "first in memory");
    wait_page(3);

    hide_and_show_every_way();
    wait_page(3);

    EXPECT_EQ(desktop->program_stderr(), err) << "more was written to standard error";
    EXPECT_EQ(read_bytes(file), file_content) << "the file in the data home's way changed";
    EXPECT_TRUE(fs::is_empty(desktop->home() / "read-only")) << "something was written into the read-only directory";
    choose(QUIT);
    EXPECT_EQ(desktop->wait_program_exit(15s), std::optional<int>(0));
    if (HasFailure()) break;
  }
}

std::string geometry(const std::optional<WindowInfo>& w) {
  if (!w) return "(no window)";
  return std::to_string(w->width) + "x" + std::to_string(w->height) + "+" + std::to_string(w->x) + "+" +
         std::to_string(w->y);
}

// The window comes back where the user left it and as large, whether the shortcut or the close button hid it and
// whether the shortcut or the tray shows it again.
TEST_F(EndToEnd, HiddenWindowComesBackWithItsPlaceAndSize) {
  desktop->start_program();
  const std::string placed = geometry(desktop->window_info(desktop->main_window()));
  desktop->resize_main_window(520, 700);
  desktop->move_main_window(300, 200);
  std::string moved;
  ASSERT_TRUE(wait_until(
      [&] {
        moved = geometry(desktop->window_info(desktop->main_window()));
        return moved.rfind("520x700+", 0) == 0 && moved.substr(7) != placed.substr(7);
      },
      10s))
      << "placed at " << placed << ", then " << moved;

  struct Round {
    const char* name;
    std::function<void()> hide, show;
  };
  const std::vector<Round> rounds = {
      {"shortcut, shortcut", [&] { desktop->key(SHORTCUT); }, [&] { desktop->key(SHORTCUT); }},
      {"close button, tray", [&] { desktop->request_close(); }, [&] { choose(OPEN_WINDOW); }},
      {"shortcut, tray", [&] { desktop->key(SHORTCUT); }, [&] { choose(OPEN_WINDOW); }},
  };
  for (const auto& round : rounds) {
    round.hide();
    ASSERT_TRUE(hidden()) << round.name;
    round.show();
    EXPECT_TRUE(shown_with_focus()) << round.name;
    std::string now;
    EXPECT_TRUE(wait_until([&] { return (now = geometry(desktop->window_info(desktop->main_window()))) == moved; }, 5s))
        << round.name << ": hidden at " << moved << ", shown at " << now;
  }
  wait_page(0);
}

// A minimised window is not visible to the user: one press of the shortcut, like "Open window", brings it back with
// the focus, and the next press hides it.
TEST_F(EndToEnd, MinimisedWindowComesBackWithOnePress) {
  desktop->start_program();
  struct Round {
    const char* name;
    std::function<void()> show;
  };
  const std::vector<Round> rounds = {
      {"shortcut", [&] { desktop->key(SHORTCUT); }},
      {"tray", [&] { choose(OPEN_WINDOW); }},
  };
  for (const auto& round : rounds) {
    desktop->minimize_main_window();
    ASSERT_TRUE(minimised()) << round.name << ": the window did not minimise";
    round.show();
    EXPECT_TRUE(shown_with_focus()) << round.name << ": one press did not bring the minimised window back";
  }
  desktop->key(SHORTCUT);
  EXPECT_TRUE(hidden()) << "the press after did not hide the window";
  desktop->key(SHORTCUT);
  EXPECT_TRUE(shown_with_focus());
  wait_page(0);
}

}  // namespace
