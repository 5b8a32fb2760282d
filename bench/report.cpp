// Cost of the side-by-side report beside the line delta it is built from, and its peak memory.
//
//   python3 ../shared/bench/gen_inputs.py /tmp/bench
//   TALMIR_BENCH_INPUTS=/tmp/bench build/<dir>/bench/bench_report
//
// Every benchmark reads case a (10,000 prose lines, 3% changed by one word) unless
// TALMIR_BENCH_CASE names another. The counter "peak/text" is the largest amount of heap the
// call held at once beyond what was in use before it (measured in one extra, untimed run),
// divided by the bytes of the two files.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "bench/heap_count.hpp"
#include "compare/differ.hpp"
#include "compare/htmldiff.hpp"
#include "tests/support/files.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace {

using talmir::textdiff::Lines;

struct Input {
  Lines from, to;
  std::size_t bytes = 0;
  bool ok = false;
};

const Input& input() {
  static const Input in = [] {
    Input r;
    const char* dir = std::getenv("TALMIR_BENCH_INPUTS");
    const char* which = std::getenv("TALMIR_BENCH_CASE");
    const std::string base = std::string(dir ? dir : "/tmp/bench") + "/" + (which ? which : "a") + "/";
    for (auto [name, lines] : {std::pair{"from.txt", &r.from}, std::pair{"to.txt", &r.to}}) {
      const auto bytes = talmir::test::read_file(base + name);
      if (!bytes) {
        std::fprintf(stderr, "bench_report: cannot read %s%s (run gen_inputs.py, set TALMIR_BENCH_INPUTS)\n",
                     base.c_str(), name);
        return r;
      }
      r.bytes += bytes->size();
      *lines = talmir::list_of_lines(talmir::utf8_decode(*bytes));
    }
    r.ok = true;
    return r;
  }();
  return in;
}

void report_peak(benchmark::State& state, const Input& in, std::int64_t peak) {
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak/text"] = static_cast<double>(peak) / static_cast<double>(in.bytes);
  state.counters["text_MB"] = static_cast<double>(in.bytes) / 1e6;
}

// Times `f`, then runs it once more with heap accounting for its peak against the text size.
template <class F>
void measure(benchmark::State& state, F&& f) {
  const Input& in = input();
  if (!in.ok) {
    state.SkipWithError("no input files");
    return;
  }
  for (auto _ : state) f(in);
  report_peak(state, in, heap_count::peak_of([&] { f(in); }));
}

// The bare line delta, pulled to its end: the floor any report of it stands on.
void BM_Delta(benchmark::State& state) {
  measure(state, [](const Input& in) {
    auto delta = talmir::textdiff::ndiff(in.from, in.to);
    std::u32string line;
    std::size_t n = 0;
    while (delta.next(line)) n += line.size();
    benchmark::DoNotOptimize(n);
  });
}

void BM_MakeFile(benchmark::State& state) {
  measure(state, [](const Input& in) {
    auto page = talmir::textdiff::HtmlDiff().make_file(in.from, in.to);
    benchmark::DoNotOptimize(page.data());
  });
}

void BM_MakeFileUtf8(benchmark::State& state) {
  measure(state, [](const Input& in) {
    auto page = talmir::textdiff::HtmlDiff().make_file_utf8(in.from, in.to);
    benchmark::DoNotOptimize(page.data());
  });
}

// The web service's own lists are not needed after the report: handing them over saves a copy.
void BM_MakeFileUtf8Consumed(benchmark::State& state) {
  const Input& in = input();
  if (!in.ok) {
    state.SkipWithError("no input files");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    Lines from = in.from, to = in.to;
    state.ResumeTiming();
    auto page = talmir::textdiff::HtmlDiff().make_file_utf8(std::move(from), std::move(to));
    benchmark::DoNotOptimize(page.data());
  }
  Lines from = in.from, to = in.to;
  report_peak(state, in, heap_count::peak_of([&] {
                benchmark::DoNotOptimize(
                    talmir::textdiff::HtmlDiff().make_file_utf8(std::move(from), std::move(to)).data());
              }));
}

// The three pages and the bare delta in turn within every iteration, so that a changing load on
// the machine weighs on all of them alike; the counters are the ratios of the summed times.
void BM_PageOverDelta(benchmark::State& state) {
  const Input& in = input();
  if (!in.ok) {
    state.SkipWithError("no input files");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double delta = 0, u32 = 0, utf8 = 0, consumed = 0;
  auto time = [](auto&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (auto _ : state) {
    delta += time([&] {
      auto d = talmir::textdiff::ndiff(in.from, in.to);
      std::u32string line;
      while (d.next(line)) benchmark::DoNotOptimize(line.data());
    });
    u32 +=
        time([&] { benchmark::DoNotOptimize(talmir::textdiff::HtmlDiff().make_file(in.from, in.to).data()); });
    utf8 += time(
        [&] { benchmark::DoNotOptimize(talmir::textdiff::HtmlDiff().make_file_utf8(in.from, in.to).data()); });
    Lines from = in.from, to = in.to;
    consumed += time([&] {
      benchmark::DoNotOptimize(
          talmir::textdiff::HtmlDiff().make_file_utf8(std::move(from), std::move(to)).data());
    });
  }
  state.counters["make_file/delta"] = u32 / delta;
  state.counters["make_file_utf8/delta"] = utf8 / delta;
  state.counters["consumed/delta"] = consumed / delta;
}

BENCHMARK(BM_Delta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeFileUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeFileUtf8Consumed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOverDelta)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
