// The whole text pipeline of one capture (is_sensitive, classify, clean) on 10 MiB texts of the worst shapes found:
// time and extra peak memory for each. Every shape runs in a child process of its own, so that its peak resident size
// (getrusage's ru_maxrss) is its own; the extra memory is that peak less the child's peak before the first call, once
// the text is built and the patterns are compiled.
//
//   pipeline_bench [word...]   only the shapes whose name holds one of the words
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "classify.h"
#include "sensitive.h"
#include "urlclean.h"

namespace {

constexpr size_t SIZE = size_t{10} << 20;

// `head`, then `unit` repeated, then `tail`, about SIZE bytes in all (the units are whole).
std::string shape(std::string_view head, std::string_view unit, std::string_view tail = "") {
  std::string s;
  s.reserve(SIZE + unit.size() + tail.size() + head.size());
  s += head;
  while (s.size() + unit.size() + tail.size() <= SIZE) s += unit;
  s += tail;
  return s;
}

struct Shape {
  const char* name;
  std::function<std::string()> make;
};

const std::vector<Shape> SHAPES = {
    // Ordinary texts.
    {"prose", [] { return shape("", "The quick brown fox jumps over the lazy dog, and the dog sleeps on. "); }},
    {"code", [] { return shape("", "function f(x) {\n  const y = x.split(\",\");\n  return y;\n}\n"); }},
    {"log after a link", [] { return shape("https://example.com/build?id=7\n", "12:00:01 INFO step done\n"); }},
    // The classifier's and the filter's patterns.
    {"one long token", [] { return shape("", "Qz7w9Lm2Rt5Yp8Nc4Vb6"); }},
    {"digits", [] { return shape("", "1234567890"); }},
    {"dollars", [] { return shape("", "$"); }},
    {"a@", [] { return shape("", "a@"); }},
    {"a.", [] { return shape("", "a."); }},
    {"a-", [] { return shape("", "a-"); }},
    {"1.", [] { return shape("", "1."); }},
    {"sk-", [] { return shape("", "sk-"); }},
    {"begin lines", [] { return shape("", "-----BEGIN PGP PRIVATE KEY "); }},
    {"\\frac", [] { return shape("", "\\fracx"); }},
    {"copyright signs", [] { return shape("", "\u00A9"); }},
    {"euro signs", [] { return shape("", "\u20AC"); }},
    {"CJK", [] { return shape("", "\u4E2D\u6587"); }},
    {"ill-formed bytes", [] { return shape("", "\xFF"); }},
    {"ideographic spaces", [] { return shape("", "\u3000"); }},
    {"a@b.c and dots", [] { return shape("a@b", ".c"); }},
    // Queries.
    {"query a&", [] { return shape("https://example.com/?", "a&"); }},
    {"query a=b&", [] { return shape("https://example.com/?", "a=b&"); }},
    {"query trackers", [] { return shape("https://example.com/?", "utm_a=b&"); }},
    {"query &", [] { return shape("https://example.com/?", "&"); }},
    {"query one long name", [] { return shape("https://example.com/?", "ABCDEFGHIJ"); }},
    {"query long names", [] { return shape("https://example.com/?", std::string(1000, 'N') + "=1&"); }},
    {"query %41", [] { return shape("https://example.com/?", "%41"); }},
    {"query %C3%89=&", [] { return shape("https://example.com/?", "%C3%89=&"); }},
    {"query \u00C9=\u00E9&", [] { return shape("https://example.com/?", "\u00C9=\u00E9&"); }},
    {"query ~", [] { return shape("https://example.com/?", "~"); }},
    {"query quotes", [] { return shape("https://example.com/?", "\""); }},
    {"query blanks", [] { return shape("https://example.com/?", " ", "x"); }},
    {"query ?", [] { return shape("https://example.com/?", "?"); }},
    {"query =", [] { return shape("https://example.com/?", "="); }},
    {"query +", [] { return shape("https://example.com/?", "+"); }},
    {"query %zz", [] { return shape("https://example.com/?", "%zz"); }},
    {"query \u20AC", [] { return shape("https://example.com/?", "\u20AC"); }},
    // Paths, fragments and user information.
    {"path a/", [] { return shape("https://example.com/", "a/"); }},
    {"path /", [] { return shape("https://example.com", "/"); }},
    {"path \\", [] { return shape("https://example.com", "\\"); }},
    {"path ../", [] { return shape("https://example.com/", "a/../"); }},
    {"path ./", [] { return shape("https://example.com/", "./%2e/"); }},
    {"path quotes", [] { return shape("https://example.com/", "\"", "?a=1"); }},
    {"path \u20AC", [] { return shape("https://example.com/", "\u20AC", "?a=1"); }},
    {"fragment quotes", [] { return shape("https://example.com/?a=1#", "\""); }},
    {"tabs and newlines", [] { return shape("https://example.com/?q=", "a\t\n", "&utm_a=1"); }},
    {"user:pass@", [] { return shape("https://", "u:p@", "host/?a=1"); }},
    {"long user name", [] { return shape("https://", "u", "@host/?a=1"); }},
    {"port zeros", [] { return shape("https://host:", "0", "443/?a=1"); }},
    {"backslashes after scheme", [] { return shape("https:", "\\", "host/?a=1"); }},
    {"mailto", [] { return shape("mailto:", "a"); }},
    // Hosts.
    {"host ab.", [] { return shape("https://", "ab.", "com/?a=1"); }},
    {"host 1.", [] { return shape("https://", "1.", "1/?a=1"); }},
    {"host %41", [] { return shape("https://", "%41", "/?a=1"); }},
    {"host b\u00FCcher.", [] { return shape("https://", "b\u00FCcher.", "de/?a=1"); }},
    {"host b\u00FCcher\uFF0E", [] { return shape("https://", "b\u00FCcher\uFF0E", "de/?a=1"); }},
    {"host \u05D0.", [] { return shape("https://", "\u05D0.", "il/?a=1"); }},
    {"host \u00DF.", [] { return shape("https://", "\u00DF.", "de/?a=1"); }},
    {"host \u337F.", [] { return shape("https://", "\u337F.", "jp/?a=1"); }},
    {"host one label", [] { return shape("https://", "\u00FC", "/?a=1"); }},
    {"host 0x", [] { return shape("https://0x", "f", "/?a=1"); }},
    {"host [1:", [] { return shape("https://[", "1:", "]/?a=1"); }},
    {"host ::", [] { return shape("https://[", ":", "]/?a=1"); }},
    // Not a text the clipboard gives (it refuses ill-formed UTF-8): each stray byte becomes U+FFFD, 9 bytes encoded.
    {"query ill-formed bytes", [] { return shape("https://example.com/?", "\xFF"); }},
};

struct Figures {
  double sensitive_ms, classify_ms, clean_ms, extra_mb;
  size_t result_bytes;
  bool sensitive;
  char category[16];
};

long max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// In the child: three runs; the times are those of the fastest, the memory is the peak over all of them.
Figures measure(const Shape& s) {
  const std::string text = s.make();
  // Compile every pattern before the baseline.
  for (const char* warm : {"x", "https://a.b/?c=d", "a.b", "#fff", "-1", "+1 555", "$x$", "let x"}) {
    sensitive::is_sensitive(warm);
    classify::classify(warm);
    urlclean::clean(warm);
  }
  const long before = max_rss_kb();
  Figures f{1e9, 1e9, 1e9, 0, 0, false, {}};
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    f.sensitive = sensitive::is_sensitive(text);
    f.sensitive_ms = std::min(f.sensitive_ms, ms_since(start));
    start = std::chrono::steady_clock::now();
    const char* category = classify::classify(text);
    f.classify_ms = std::min(f.classify_ms, ms_since(start));
    start = std::chrono::steady_clock::now();
    const auto cleaned = urlclean::clean(text);
    f.clean_ms = std::min(f.clean_ms, ms_since(start));
    f.result_bytes = cleaned ? cleaned->size() : 0;
    std::snprintf(f.category, sizeof f.category, "%s", category);
  }
  f.extra_mb = static_cast<double>(max_rss_kb() - before) / 1024.0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // Words that pick shapes; options (a Google-benchmark flag from a loop over every benchmark) are ignored.
  std::vector<const char*> words;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--", 2) != 0) words.push_back(argv[i]);
  std::printf("%-24s %9s %9s %9s %9s %9s  %-9s %-9s %s\n", "shape (10 MiB)", "sens. ms", "class. ms", "clean ms",
              "total ms", "extra MB", "sensitive", "category", "cleaned bytes");
  for (const auto& s : SHAPES) {
    if (!words.empty() &&
        std::none_of(words.begin(), words.end(), [&](const char* w) { return std::strstr(s.name, w); }))
      continue;
    int fds[2];
    if (pipe(fds) != 0) return 1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      const Figures f = measure(s);
      ssize_t written = write(fds[1], &f, sizeof f);
      _exit(written == sizeof f ? 0 : 1);
    }
    close(fds[1]);
    Figures f{};
    const ssize_t got = read(fds[0], &f, sizeof f);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof f || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("%-24s failed (status %d)\n", s.name, status);
      continue;
    }
    const double total = f.sensitive_ms + f.classify_ms + f.clean_ms;
    std::printf("%-24s %9.1f %9.1f %9.1f %9.1f %9.1f  %-9s %-9s %zu\n", s.name, f.sensitive_ms, f.classify_ms,
                f.clean_ms, total, f.extra_mb, f.sensitive ? "yes" : "no", f.category, f.result_bytes);
  }
  return 0;
}
