// urlclean::clean on links as people share them, and on inputs of growing size to show that time grows linearly.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "urlclean.h"

namespace {

const std::vector<std::string> WITH_TRACKERS = {
    "https://www.example-news.com/2024/05/article-title?utm_source=twitter&utm_medium=social&utm_campaign=spring",
    "https://shop.example.com/dp/B0ABCDEF12?ref=abc&th=1&psc=1&gclid=EAIaIQobChMI8abcdef&utm_source=google",
    "https://www.example.org/watch?v=dQw4w9WgXcQ&fbclid=IwAR3abcdefghijklmnopqrstuvwxyz0123456789",
    "https://blog.example.net/post/123?mc_cid=abc123&mc_eid=def456#comments",
    "https://example.com/landing?_hsenc=p2ANqtz-abc&_hsmi=12345&__hssc=1.2.3&hsCtaTracking=xyz",
};

const std::vector<std::string> WITHOUT_TRACKERS = {
    "https://www.example.com/search?q=clipboard+history&page=2",
    "https://en.wikipedia.org/wiki/Uniform_Resource_Locator",
    "https://github.com/example/project/pull/42#discussion_r123456",
    "https://maps.example.com/?ll=48.8584,2.2945&z=17",
    "just a line of ordinary text that somebody copied",
};

void run_set(benchmark::State& state, const std::vector<std::string>& texts) {
  for (auto _ : state)
    for (const auto& text : texts) benchmark::DoNotOptimize(urlclean::clean(text));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

void BM_TypicalWithTrackers(benchmark::State& state) {
  run_set(state, WITH_TRACKERS);
}
void BM_TypicalWithoutTrackers(benchmark::State& state) {
  run_set(state, WITHOUT_TRACKERS);
}
BENCHMARK(BM_TypicalWithTrackers);
BENCHMARK(BM_TypicalWithoutTrackers);

// The query of n pairs of about ten bytes, every other one a tracker: 100,000 pairs make a megabyte.
std::string query_of(int64_t pairs) {
  std::string s = "https://example.com/p?";
  for (int64_t i = 0; i < pairs; ++i) {
    if (i) s += '&';
    s += (i % 2 ? "utm_x=" : "id=") + std::to_string(i);
  }
  return s;
}

void run_text(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(urlclean::clean(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
}

void BM_QueryPairs(benchmark::State& state) {
  run_text(state, query_of(state.range(0)));
}
BENCHMARK(BM_QueryPairs)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Bad inputs of growing size, each built from one repeated piece.
std::string repeat(const std::string& head, const std::string& piece, int64_t bytes) {
  std::string s = head;
  while (static_cast<int64_t>(s.size()) < bytes) s += piece;
  return s;
}

void BM_PlainText(benchmark::State& state) {
  run_text(state, repeat("", "lorem ipsum ", state.range(0)));
}
void BM_BlanksAndTabsInQuery(benchmark::State& state) {
  run_text(state, repeat("https://example.com/?q=", " \t%20+", state.range(0)) + "end");
}
void BM_DotSegmentsAndEscapes(benchmark::State& state) {
  run_text(state, repeat("https://example.com/", "a/../%2e%2E/%FF/ä/", state.range(0)) + "?a=1");
}
void BM_LongHost(benchmark::State& state) {
  run_text(state, repeat("https://", "ab.", state.range(0)) + "/?a=1");
}
void BM_LongNonAsciiHost(benchmark::State& state) {
  run_text(state, repeat("https://", "bücher.", state.range(0)) + "/?a=1");
}
void BM_LongNonAsciiHostFullStops(benchmark::State& state) {
  run_text(state, repeat("https://", "bücher\uFF0E", state.range(0)) + "/?a=1");
}
void BM_AtSigns(benchmark::State& state) {
  run_text(state, repeat("https://", "u:p@", state.range(0)) + "host/?a=1");
}

// From one to ten megabytes.
#define QS_SIZES \
  Arg(1 << 20)->Arg(2 << 20)->Arg(5 << 20)->Arg(10 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_PlainText)->QS_SIZES;
BENCHMARK(BM_BlanksAndTabsInQuery)->QS_SIZES;
BENCHMARK(BM_DotSegmentsAndEscapes)->QS_SIZES;
BENCHMARK(BM_LongHost)->QS_SIZES;
BENCHMARK(BM_LongNonAsciiHost)->QS_SIZES;
BENCHMARK(BM_LongNonAsciiHostFullStops)->QS_SIZES;
BENCHMARK(BM_AtSigns)->QS_SIZES;

}  // namespace
