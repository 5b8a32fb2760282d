// The comparison engine's speed: ndiff over the two Lists of lines of each input pair, pulled to the
// end, on one core; with the peak of heap memory one more run needs (peak_heap_MiB). Case a also runs as whole
// processes: GNU diff and tdiff ndiff on the same two files, and tdiff ndiff on two empty files beside it.
//
// Inputs come from ../shared/bench/gen_inputs.py (next to the checkout); they are generated into
// $TALMIR_BENCH_INPUTS (default /tmp/talmir-bench-inputs) when missing there. Case d is generated a
// again with GEN_D_LINES=600 and GEN_D_LINES=2000 as cases "d600" and "d2000".
//
// "similar/N": one replaced block of N x N lines of 60 characters made of the words of case a,
// line k of the second side being line k of the first with one term renamed, so that every pair
// k, k is exactly as close as the others and every pair search nests one line deeper: the growth
// of the close-pair search with the block size. N is 2,000 and 4,000; 8,000 (about 20 s a run)
// runs only when TALMIR_BENCH_LONG is set.
//
// "tied/N" and "different/N": the memory a comparison keeps. A block of N copies of one line
// against N copies of another, every pair exactly as close as every other (each nested search
// ties throughout); and N distinct lines of random words of case a against N others, close to
// none of them (one search over every pair). N is 2,000 and 8,000: peak_heap_MiB should grow with
// N, not with N * N.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/heap_count.hpp"
#include "compare/differ.hpp"
#include "tests/support/files.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using talmir::textdiff::Lines;

fs::path inputs_dir() {
  const char* env = std::getenv("TALMIR_BENCH_INPUTS");
  return env ? fs::path(env) : fs::path("/tmp/talmir-bench-inputs");
}

fs::path generator() {
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared/bench/gen_inputs.py";
}

bool ensure_inputs() {
  const fs::path dir = inputs_dir();
  if (fs::exists(dir / "a/from.txt") && fs::exists(dir / "d600/d/from.txt") &&
      fs::exists(dir / "d2000/d/from.txt"))
    return true;
  const std::string gen = generator().string();
  if (!fs::exists(gen)) return false;
  std::string cmd = "python3 '";
  cmd += gen;
  cmd += "' '";
  cmd += dir.string();
  for (const char* lines : {"600", "2000"}) {
    cmd += "' && GEN_D_LINES=";
    cmd += lines;
    cmd += " python3 '";
    cmd += gen;
    cmd += "' '";
    cmd += dir.string();
    cmd += "/d";
    cmd += lines;
  }
  cmd += "'";
  return std::system(cmd.c_str()) == 0;
}

Lines read_lines(const fs::path& p) {
  return talmir::list_of_lines(talmir::utf8_decode(talmir::test::file_bytes(p)));
}

fs::path case_dir(const std::string& name) {
  return name.size() > 1 ? inputs_dir() / name / "d" : inputs_dir() / name;
}

void run_ndiff(benchmark::State& state, const Lines& a, const Lines& b) {
  std::size_t lines = 0;
  auto run = [&] {
    auto delta = talmir::textdiff::ndiff(a, b);
    std::u32string line;
    lines = 0;
    while (delta.next(line)) ++lines;
    benchmark::DoNotOptimize(line);
  };
  for (auto _ : state) run();
  const std::int64_t peak = heap_count::peak_of(run);
  state.counters["delta_lines"] = static_cast<double>(lines);
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

void BM_ndiff(benchmark::State& state, const std::string& name) {
  if (!ensure_inputs()) {
    state.SkipWithError("benchmark inputs are missing and cannot be generated");
    return;
  }
  run_ndiff(state, read_lines(case_dir(name) / "from.txt"), read_lines(case_dir(name) / "to.txt"));
}

// The words of case a that are all Latin letters, in lower case.
std::vector<std::u32string> case_a_words() {
  std::set<std::u32string> words;  // the words of case a that are all Latin letters, in lower case
  for (const auto& line : read_lines(inputs_dir() / "a/from.txt")) {
    for (std::size_t p = 0; p < line.size();) {
      std::size_t e = p;
      while (e < line.size() && !talmir::is_space(line[e])) ++e;
      std::u32string w = line.substr(p, e - p);
      const bool letters = !w.empty() && std::all_of(w.begin(), w.end(), [](char32_t c) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
      });
      if (letters) {
        for (auto& c : w)
          if (c <= U'Z') c += U'a' - U'A';
        words.insert(w);
      }
      p = e + 1;
    }
  }
  return {words.begin(), words.end()};
}

// Distinct lines of 60 characters made of random words of the pool.
Lines random_lines(const std::vector<std::u32string>& pool, std::size_t n, std::mt19937& rng,
                   std::set<std::u32string>& seen) {
  Lines out;
  while (out.size() < n) {
    std::u32string line;
    while (line.size() < 60) line += pool[rng() % pool.size()] + U" ";
    line.resize(60);
    if (seen.insert(line).second) out.push_back(line);
  }
  return out;
}

void BM_ndiff_similar(benchmark::State& state, std::size_t n) {
  if (!ensure_inputs()) {
    state.SkipWithError("benchmark inputs are missing and cannot be generated");
    return;
  }
  std::mt19937 rng(14);
  std::set<std::u32string> seen;
  Lines a, b;
  for (const auto& line : random_lines(case_a_words(), n, rng, seen)) {
    a.push_back(line + U"\n");
    b.push_back(line.substr(0, 20) + U"TERM" + line.substr(24) + U"\n");
  }
  run_ndiff(state, a, b);
}

void BM_ndiff_tied(benchmark::State& state, std::size_t n) {
  const Lines a(n, U"the quick brown fox jumps over the lazy dog\n");
  const Lines b(n, U"the quick brown cat leaps over the lazy dog\n");
  run_ndiff(state, a, b);
}

void BM_ndiff_different(benchmark::State& state, std::size_t n) {
  if (!ensure_inputs()) {
    state.SkipWithError("benchmark inputs are missing and cannot be generated");
    return;
  }
  std::mt19937 rng(15);
  std::set<std::u32string> seen;
  const auto pool = case_a_words();
  Lines a = random_lines(pool, n, rng, seen), b = random_lines(pool, n, rng, seen);
  for (Lines* side : {&a, &b})
    for (auto& line : *side) line += U"\n";
  run_ndiff(state, a, b);
}

// A program over the same two files, as a whole process started directly (no shell), its output
// thrown away: GNU diff, and tdiff ndiff (reading, decoding and writing included) for a fair ratio.
void run_process(benchmark::State& state, const std::string& name, std::vector<std::string> args) {
  if (!ensure_inputs()) {
    state.SkipWithError("benchmark inputs are missing and cannot be generated");
    return;
  }
  const fs::path d = case_dir(name);
  args.push_back((d / "from.txt").string());
  args.push_back((d / "to.txt").string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_gnu_diff(benchmark::State& state, const std::string& name) { run_process(state, name, {"diff"}); }

void BM_tdiff_ndiff(benchmark::State& state, const std::string& name) {
  const fs::path tool = fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools" / "tdiff";
  if (!fs::exists(tool)) {
    state.SkipWithError("tdiff is not built");
    return;
  }
  if (name == "empty") {
    // Two empty files: what the process costs beyond its work (start-up, loading, exit).
    fs::create_directories(case_dir(name));
    std::ofstream(case_dir(name) / "from.txt");
    std::ofstream(case_dir(name) / "to.txt");
  }
  run_process(state, name, {tool.string(), "ndiff"});
}

const bool registered = [] {
  for (const std::string name : {"a", "b", "c", "d", "d600", "d2000"})
    benchmark::RegisterBenchmark(("ndiff/" + name).c_str(), BM_ndiff, name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  for (const std::size_t n : {std::size_t{2000}, std::size_t{4000}, std::size_t{8000}}) {
    if (n > 4000 && !std::getenv("TALMIR_BENCH_LONG")) continue;
    benchmark::RegisterBenchmark(("ndiff/similar/" + std::to_string(n)).c_str(), BM_ndiff_similar, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const std::size_t n : {std::size_t{2000}, std::size_t{8000}}) {
    benchmark::RegisterBenchmark(("ndiff/tied/" + std::to_string(n)).c_str(), BM_ndiff_tied, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("ndiff/different/" + std::to_string(n)).c_str(), BM_ndiff_different, n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("gnu_diff/a", BM_gnu_diff, std::string("a"))
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (const std::string name : {"a", "empty"})
    benchmark::RegisterBenchmark(("tdiff_ndiff/" + name).c_str(), BM_tdiff_ndiff, name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
