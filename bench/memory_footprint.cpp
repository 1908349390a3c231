// The program's memory footprint in its usual scene: the real program under Xvfb with openbox and a tray, a store of
// 500 entries of 1 KB, the window shown with its page drawn. Prints the resident, proportional and unique set sizes
// (/proc/PID/smaps_rollup) of the program and of every process it started (WebKit's web and network processes and
// their sandbox), then the same once the window is hidden. The kernel's PSS shares libraries out among every process
// on the machine that maps them, so it drops while other WebKit programs run; "PSS scene" shares them out only among
// the processes of this benchmark's own desktop, which is what PSS is on a machine where nothing else runs.
//
//   memory_footprint [--settle SECONDS] [--screenshot FILE.png]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db.h"
#include "desktop.h"
#include "xvfb.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int ENTRIES = 500;
constexpr size_t ENTRY_BYTES = 1024;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Usage {
  pid_t pid;
  std::string name;
  long rss_kb = 0, pss_kb = 0, uss_kb = 0;
};

long field_kb(const std::string& text, const std::string& key) {
  size_t pos = text.find("\n" + key + ":");
  if (pos == std::string::npos) return 0;
  return std::strtol(text.c_str() + pos + key.size() + 2, nullptr, 10);
}

pid_t parent_of(const std::string& pid) {
  std::string stat = read_file(fs::path("/proc") / pid / "stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  long ppid = -1;
  if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) return -1;
  return static_cast<pid_t>(ppid);
}

// The program and all its descendants, parents before children.
std::vector<Usage> footprint(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    children.emplace(parent_of(name), static_cast<pid_t>(std::stol(name)));
  }
  std::vector<Usage> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t pid = todo.front();
    todo.erase(todo.begin());
    fs::path proc = fs::path("/proc") / std::to_string(pid);
    std::string rollup = "\n" + read_file(proc / "smaps_rollup");
    std::string name = read_file(proc / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    out.push_back({pid, name, field_kb(rollup, "Rss"), field_kb(rollup, "Pss"),
                   field_kb(rollup, "Private_Clean") + field_kb(rollup, "Private_Dirty")});
    auto [from, to] = children.equal_range(pid);
    for (auto it = from; it != to; ++it) todo.push_back(it->second);
  }
  return out;
}

// The PSS that the processes of `scene` would have if nothing else ran on the machine: each resident page shared out
// among the processes of the scene that map it, and only among those. Other programs mapping the same libraries (the
// tests of another build, a browser) lower the kernel's PSS from one run to the next; this stays put. Needs the page
// frame numbers, which only root can read; empty otherwise.
std::map<pid_t, double> pss_in_scene(const std::vector<Usage>& scene) {
  constexpr uint64_t PAGE = 4096;
  std::map<pid_t, std::vector<uint64_t>> frames;
  std::unordered_map<uint64_t, int> sharers;
  for (const auto& u : scene) {
    fs::path proc = fs::path("/proc") / std::to_string(u.pid);
    int pagemap = open((proc / "pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    std::ifstream smaps(proc / "smaps");
    std::string line;
    uint64_t start = 0, end = 0;
    std::vector<uint64_t>& mine = frames[u.pid];
    while (std::getline(smaps, line)) {
      // A mapping's own line, "start-end perms offset ...", then its fields, "Rss:   12 kB".
      uint64_t from = 0, to = 0;
      if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " ", &from, &to) == 2) {
        start = from, end = to;
        continue;
      }
      long rss = 0;
      if (std::sscanf(line.c_str(), "Rss: %ld kB", &rss) != 1 || rss == 0) continue;
      std::vector<uint64_t> entries((end - start) / PAGE);
      ssize_t got = pread(pagemap, entries.data(), entries.size() * 8, static_cast<off_t>(start / PAGE * 8));
      for (ssize_t i = 0; i < got / 8; ++i) {
        uint64_t frame = entries[i] & ((uint64_t{1} << 55) - 1);
        if ((entries[i] >> 63) && frame) mine.push_back(frame);
      }
    }
    close(pagemap);
    if (!mine.empty() && std::all_of(mine.begin(), mine.end(), [](uint64_t f) { return f == 0; })) return {};
    for (uint64_t f : mine) ++sharers[f];
  }
  std::map<pid_t, double> out;
  for (const auto& [pid, mine] : frames) {
    double kb = 0;
    for (uint64_t f : mine) kb += 4.0 / sharers[f];
    out[pid] = kb;
  }
  return out;
}

void print(const std::string& scene, const std::vector<Usage>& usage) {
  // The scene: this process and all it started, the desktop's X server, window manager and tray among them.
  auto alone = pss_in_scene(footprint(getpid()));
  std::printf("%s\n  %-8s %-22s %10s %10s %10s %10s\n", scene.c_str(), "pid", "process", "RSS MiB", "PSS MiB",
              "USS MiB", "PSS scene");
  long rss = 0, pss = 0, uss = 0;
  double pss_self = 0;
  for (const auto& u : usage) {
    std::printf("  %-8d %-22s %10.1f %10.1f %10.1f %10.1f\n", u.pid, u.name.c_str(), u.rss_kb / 1024.0,
                u.pss_kb / 1024.0, u.uss_kb / 1024.0, alone.empty() ? 0.0 : alone[u.pid] / 1024.0);
    rss += u.rss_kb, pss += u.pss_kb, uss += u.uss_kb, pss_self += alone.empty() ? 0.0 : alone[u.pid];
  }
  std::printf("  %-31s %10.1f %10.1f %10.1f %10.1f\n\n", "total", rss / 1024.0, pss / 1024.0, uss / 1024.0,
              pss_self / 1024.0);
  std::fflush(stdout);
}

// A kilobyte of prose, different for every entry.
std::string entry_text(int n) {
  static const char* words[] = {"clipboard", "history", "window", "quietly", "keeps", "every", "line", "you",
                                "copied",    "today",   "from",   "notes",   "mail",  "and",   "code", "reviews"};
  std::string s = "Entry " + std::to_string(n) + ":";
  for (size_t i = 0; s.size() < ENTRY_BYTES; ++i) s += std::string(" ") + words[(i * 7 + n) % 16];
  s.resize(ENTRY_BYTES);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int settle = 10;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--settle" && i + 1 < argc)
      settle = std::atoi(argv[++i]);
    else if (a == "--screenshot" && i + 1 < argc)
      screenshot = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--settle SECONDS] [--screenshot FILE.png]\n", argv[0]);
      return 2;
    }
  }

  e2e::Desktop desktop;
  fs::create_directories(desktop.data_dir());
  {
    auto conn = db::init(desktop.store());
    if (!conn) {
      std::fprintf(stderr, "cannot create the store: %s\n", conn.error().message.c_str());
      return 1;
    }
    for (int n = 0; n < ENTRIES; ++n)
      if (!db::insert(*conn, entry_text(n), "text", std::nullopt, 1700000000 + n)) return 1;
  }

  auto started = std::chrono::steady_clock::now();
  desktop.start_program();
  if (!e2e::wait_until([&] { return desktop.page().entries.size() >= 3; }, 60s)) {
    std::fprintf(stderr, "the page did not show the stored entries\n");
    return 1;
  }
  auto drawn = std::chrono::steady_clock::now() - started;
  std::printf("start to entries drawn: %lld ms (including the window manager and the screenshots that check it)\n\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(drawn).count()));
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  print(std::to_string(ENTRIES) + " entries of 1 KB, window shown, " + std::to_string(settle) + " s after drawing",
        footprint(desktop.program_pid()));
  if (!screenshot.empty())
    testsupport::run_command(
        {"import", "-silent", "-window", std::to_string(desktop.main_window()), "-depth", "8", screenshot});

  desktop.key("shift+super+v");
  if (!e2e::wait_until([&] { return !desktop.main_window_viewable(); }, 10s)) {
    std::fprintf(stderr, "the window did not hide\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  print("the same, window hidden for " + std::to_string(settle) + " s", footprint(desktop.program_pid()));

  // Hiding must not cost the page its list.
  desktop.key("shift+super+v");
  if (!e2e::wait_until([&] { return desktop.page().entries.size() >= 3; }, 20s)) {
    std::fprintf(stderr, "the page lost its entries while hidden\n");
    return 1;
  }
  return 0;
}
