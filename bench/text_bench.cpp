// Throughput of the classifier and the sensitive-content filter, from 10 bytes to 10 MB, on ordinary texts and on
// the shapes that would make a backtracking search slow. Equal MB/s across the sizes means linear time.
#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

#include "classify.h"
#include "sensitive.h"

namespace {

struct Kind {
  const char* name;
  const char* unit;  // repeated, then cut to the size
};

const std::vector<Kind> KINDS = {
    {"prose", "The quick brown fox jumps over the lazy dog, and the dog sleeps on in the warm afternoon sun. "},
    {"code", "function parse(input) {\n  const items = input.split(\",\");\n  return items.map((x) => x.trim());\n}\n"},
    {"token", "Qz7w9Lm2Rt5Yp8Nc4Vb6"},  // one long word of letters and digits, and no token prefix
    {"digits", "1234567890"},
    {"dollars", "$"},
    {"a_at", "a@"},
    {"labels", "a."},
};

const std::vector<size_t> SIZES = {10, 1000, 100'000, 10'000'000};

std::string make_text(const char* unit, size_t size) {
  std::string s;
  s.reserve(size + 128);
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

template <typename F>
void run(benchmark::State& state, const std::string& text, F f) {
  for (auto _ : state) benchmark::DoNotOptimize(f(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(text.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

const int registered = [] {
  static std::deque<std::string> texts;  // stable addresses, alive while the benchmarks run
  for (const auto& kind : KINDS) {
    for (size_t size : SIZES) {
      const std::string* text = &texts.emplace_back(make_text(kind.unit, size));
      const std::string suffix = std::string("/") + kind.name + "/" + std::to_string(size);
      benchmark::RegisterBenchmark(("classify" + suffix).c_str(), [text](benchmark::State& state) {
        run(state, *text, [](const std::string& t) { return classify::classify(t); });
      });
      benchmark::RegisterBenchmark(("is_sensitive" + suffix).c_str(), [text](benchmark::State& state) {
        run(state, *text, [](const std::string& t) { return sensitive::is_sensitive(t); });
      });
    }
  }
  return 0;
}();

}  // namespace
