// The comparison engine's speed: ndiff over the two Lists of lines of each input pair, pulled to the
// end, on one core; with the peak of heap memory the run needed. Case a also runs as whole processes:
// GNU diff and tdiff ndiff on the same two files, and tdiff ndiff on two empty files beside it.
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

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compare/differ.hpp"
#include "tests/support/files.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

// ---- Heap accounting: current and peak bytes, so each case can report what it needed. -----------
namespace {
std::atomic<std::size_t> g_current{0}, g_peak{0};
// Kept out of line so that the compiler does not pair them with the operators below.
[[gnu::noinline]] void* raw_alloc(std::size_t n) { return std::malloc(n); }
[[gnu::noinline]] void raw_free(void* p) { std::free(p); }
void note_alloc(std::size_t n) {
  const std::size_t now = g_current.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = raw_alloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  note_alloc(n);
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  g_current.fetch_sub(*reinterpret_cast<std::size_t*>(base));
  raw_free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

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
  std::size_t lines = 0, peak = 0;
  for (auto _ : state) {
    const std::size_t base = g_current.load();
    g_peak.store(base);
    auto delta = talmir::textdiff::ndiff(a, b);
    std::u32string line;
    lines = 0;
    while (delta.next(line)) ++lines;
    benchmark::DoNotOptimize(line);
    peak = std::max(peak, g_peak.load() - base);
  }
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

void BM_ndiff_similar(benchmark::State& state, std::size_t n) {
  if (!ensure_inputs()) {
    state.SkipWithError("benchmark inputs are missing and cannot be generated");
    return;
  }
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
  const std::vector<std::u32string> pool(words.begin(), words.end());
  std::mt19937 rng(14);
  std::set<std::u32string> seen;
  Lines a, b;
  while (a.size() < n) {
    std::u32string line;
    while (line.size() < 60) line += pool[rng() % pool.size()] + U" ";
    line.resize(60);
    if (!seen.insert(line).second) continue;
    a.push_back(line + U"\n");
    b.push_back(line.substr(0, 20) + U"TERM" + line.substr(24) + U"\n");
  }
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
