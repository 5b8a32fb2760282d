// The job pool's turns in time, measured: the figures behind WorkLimits::turn_quantum.
//
// "check_gap/<pair>": one comparison (the report page, as a job makes it) with a watch that notes
// the time between two of the engine's interruption checks, counting from the comparison's start
// and to its end: "longest_ms", the longest such stretch, is how late after its quantum a job can
// stand aside at worst. With TALMIR_BENCH_GAP_TRACE set, the stacks of the checks at both ends of
// the longest stretch are printed (addresses; `addr2line -i -f -C -e bench_job_turns` names them);
// taking a stack at every check slows the larger pairs much.
//
// "turn_cost/<workers>/<quantum ms>": four long comparisons, each a group of its own as four
// requests make, on 1 or 2 workers; the time until all four have ended (near_match/3000), and
// "jobs_cpu_ms", the processor time the four jobs used (what the turns cost in work, whatever
// else the machine runs). Quantum 400 ms, a few turns only (each job stands aside about once),
// tells the cost of the turns themselves from that of having the four under way at once. Quantum 0 is no turns
// in time (each keeps its worker until it ends). "turns" counts the times a job stood aside.
//
// "check_cost/<kind>": what the checks cost one long comparison (near_match/3000): with no watch
// (0), with a job's watch where nobody waits (1), and while another group waits (2).
//
// "small_wait/<workers>/<long N>/<quantum ms>": N long comparisons under way, each its own group,
// then a small one (the medium .docx pair of bench_request, or a 200-line near match where the
// corpus is absent) posted: "wait_ms" until it starts, "answer_ms" until it has ended. The long
// ones are then stopped as a departed client's are.
//
// The pairs, fed to the engine as the lists of lines extraction gives (one line per paragraph):
//   near_match/N: N paragraphs "the quick brown fox jumps over the lazy dog 00042" against "the
//     quick brown cat jumps over the lazy dog 30042" (every line close to every other; 16,000 is
//     the attack's size, 3,000 the long comparison of turn_cost and small_wait);
//   identical: two identical texts of 60,000 paragraphs of 1,000 characters;
//   a, b, d2000: the pairs of ../shared/bench/gen_inputs.py (in $TALMIR_BENCH_INPUTS, default
//     /tmp/talmir-bench-inputs; made there when missing);
//   the largest documents of the corpus beside the checkout against each other.
// Compare quanta by the ratios of one interleaved run:
//   bench_job_turns --benchmark_filter=turn_cost --benchmark_repetitions=3
//     --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compare/htmldiff.hpp"
#include "compare/interrupt.hpp"
#include "extract/document.hpp"
#include "tests/support/files.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "web/detail/jobpool.hpp"
#include "web/worklimits.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using talmir::textdiff::Lines;
using talmir::wsgitest::JobPool;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// --- the pairs ---

struct Pair {
  Lines from, to;
};

Pair near_match(int n) {
  Pair p;
  char line[64];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, "the quick brown fox jumps over the lazy dog %05d", i % 100000);
    p.from.push_back(talmir::utf8_decode(line));
    std::snprintf(line, sizeof line, "the quick brown cat jumps over the lazy dog %05d", (30000 + i) % 100000);
    p.to.push_back(talmir::utf8_decode(line));
  }
  return p;
}

Pair identical() {
  Pair p;
  std::u32string line(1000, U' ');
  for (int i = 0; i < 60000; ++i) {
    for (std::size_t k = 0; k < line.size(); ++k)
      line[k] =
          k % 7 == 6 ? U' ' : static_cast<char32_t>(U'a' + (static_cast<std::size_t>(i) * 31 + k * 7) % 26);
    p.from.push_back(line);
  }
  p.to = p.from;
  return p;
}

fs::path inputs_dir() {
  const char* env = std::getenv("TALMIR_BENCH_INPUTS");
  return env ? fs::path(env) : fs::path("/tmp/talmir-bench-inputs");
}

// The pair of gen_inputs.py called `name` ("a", "b", or "d2000": case d of 2,000 lines).
std::optional<Pair> generated(const std::string& name) {
  const fs::path dir = inputs_dir() / name / (name.size() > 1 ? "d" : "");
  if (!fs::exists(dir / "from.txt")) {
    const fs::path gen =
        fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared/bench/gen_inputs.py";
    if (!fs::exists(gen)) return std::nullopt;
    std::string cmd = name.size() > 1 ? "GEN_D_LINES=" + name.substr(1) + " " : "";
    cmd += "python3 '" + gen.string() + "' '" + (inputs_dir() / (name.size() > 1 ? name : "")).string() + "'";
    if (std::system(cmd.c_str()) != 0 || !fs::exists(dir / "from.txt")) return std::nullopt;
  }
  const auto lines = [](const fs::path& f) {
    return talmir::list_of_lines(talmir::utf8_decode(talmir::test::file_bytes(f)));
  };
  return Pair{lines(dir / "from.txt"), lines(dir / "to.txt")};
}

std::optional<Lines> document_lines(const std::string& rel) {
  const fs::path path = fs::path(TALMIR_CORPUS) / rel;
  const auto bytes = talmir::test::read_file(path);
  if (!bytes) return std::nullopt;
  const std::string ext = path.extension().string().substr(1);
  auto text = talmir::document::text_of_document(*bytes, std::u32string(ext.begin(), ext.end()));
  if (!text) return std::nullopt;
  return talmir::list_of_lines(*text);
}

std::optional<Pair> corpus_pair(const std::string& from, const std::string& to) {
  auto a = document_lines(from), b = document_lines(to);
  if (!a || !b) return std::nullopt;
  return Pair{std::move(*a), std::move(*b)};
}

// Made once each: some take seconds to make.
const std::optional<Pair>& pair_named(const std::string& name) {
  static std::map<std::string, std::optional<Pair>> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::optional<Pair> p;
  if (name.rfind("near_match/", 0) == 0)
    p = near_match(std::stoi(name.substr(11)));
  else if (name == "identical")
    p = identical();
  else if (name == "a" || name == "b" || name == "d2000")
    p = generated(name);
  else if (name == "text1_vs_odf_part1")
    p = corpus_pair("odt/odftk__Text1.odt", "odt/odftk__OpenDocument-v1.2-os-part1.odt");
  else if (name == "excel_vs_odf_part1")
    p = corpus_pair("odt/odftk__excelfileformat.odt", "odt/odftk__OpenDocument-v1.2-os-part1.odt");
  else if (name == "bug65649_vs_excel")
    p = corpus_pair("docx/poi__bug65649.docx", "odt/odftk__excelfileformat.odt");
  else if (name == "medium_docx")
    p = corpus_pair("docx/poi__stress003.docx", "docx/tika__018367.docx");
  return made.emplace(name, std::move(p)).first->second;
}

std::string report(const Pair& p) { return talmir::textdiff::HtmlDiff().make_file_utf8(p.from, p.to); }

// --- check_gap ---

// Notes the stretches between the engine's checks on its thread; with `trace`, the stacks of the
// two checks around the longest one (which slows the comparison: a stack at every check).
class GapWatch final : public talmir::textdiff::Interrupt {
 public:
  explicit GapWatch(bool trace) : trace_(trace) {}
  void check() override { note(); }
  void start() {
    last_trace_.clear();
    last_ = Clock::now();
  }
  void note() {
    const auto now = Clock::now();
    std::vector<void*> trace;
    if (trace_) {
      trace.resize(32);
      trace.resize(static_cast<std::size_t>(backtrace(trace.data(), static_cast<int>(trace.size()))));
    }
    if (now - last_ > longest_) {
      longest_ = now - last_;
      longest_from_ = last_trace_;
      longest_to_ = trace;
    }
    ++checks_;
    last_trace_ = std::move(trace);
    last_ = Clock::now();  // the tracing's own time is not the engine's
  }
  Clock::duration longest() const { return longest_; }
  std::size_t checks() const { return checks_; }
  void print_trace() const {
    std::fprintf(stderr, "the longest stretch from (none: the comparison's start):\n");
    backtrace_symbols_fd(longest_from_.data(), static_cast<int>(longest_from_.size()), STDERR_FILENO);
    std::fprintf(stderr, "to:\n");
    backtrace_symbols_fd(longest_to_.data(), static_cast<int>(longest_to_.size()), STDERR_FILENO);
  }

 private:
  bool trace_;
  Clock::time_point last_;
  Clock::duration longest_{};
  std::size_t checks_ = 0;
  std::vector<void*> last_trace_, longest_from_, longest_to_;
};

void check_gap(benchmark::State& state, const std::string& name) {
  const auto& pair = pair_named(name);
  if (!pair) {
    state.SkipWithError("the pair cannot be made (no corpus or no generator)");
    return;
  }
  const bool trace = std::getenv("TALMIR_BENCH_GAP_TRACE") != nullptr;
  GapWatch watch(trace);
  std::size_t page = 0;
  for (auto _ : state) {
    // As a job does, the report is given the lists to rework in place.
    Lines from = pair->from, to = pair->to;
    talmir::textdiff::Interrupt::Scope scope(watch);
    watch.start();
    page = talmir::textdiff::HtmlDiff().make_file_utf8(std::move(from), std::move(to)).size();
    watch.note();  // the stretch from the last check to the end
  }
  state.counters["longest_ms"] = ms(watch.longest());
  state.counters["checks"] = static_cast<double>(watch.checks());
  state.counters["page_MB"] = static_cast<double>(page) / 1e6;
  state.counters["lines"] = static_cast<double>(pair->from.size() + pair->to.size());
  if (trace) watch.print_trace();
}

// --- turn_cost and small_wait ---

// A watched comparison, as a job runs one: the watch (time limit, departed client, turns) at
// every check, and the times it stood aside counted.
struct Turns {
  std::atomic<std::size_t> count{0};
};

class CountingWatch final : public talmir::textdiff::Interrupt {
 public:
  CountingWatch(Turns& turns, std::shared_ptr<const std::atomic<bool>> abandoned)
      : turns_(turns), abandoned_(std::move(abandoned)) {}
  // What JobWatch::check does, with the turns counted.
  void check() override {
    auto now = Clock::now();
    const auto paused = JobPool::take_turn(now);
    if (paused.count() > 0) ++turns_.count;
    deadline_ += paused;
    now += paused;
    if (abandoned_ && abandoned_->load(std::memory_order_relaxed))
      throw talmir::textdiff::Interrupted("client gone");
    if (now >= deadline_) throw talmir::textdiff::Interrupted("comparison too long");
  }

 private:
  Turns& turns_;
  std::shared_ptr<const std::atomic<bool>> abandoned_;
  Clock::time_point deadline_ = Clock::now() + talmir::wsgitest::WorkLimits{}.max_comparison_time;
};

void compare_watched(const Pair& pair, Turns& turns,
                     std::shared_ptr<const std::atomic<bool>> abandoned = nullptr) {
  CountingWatch watch(turns, std::move(abandoned));
  talmir::textdiff::Interrupt::Scope scope(watch);
  try {
    benchmark::DoNotOptimize(report(pair).size());
  } catch (const talmir::textdiff::Interrupted&) {
  }
}

// Counts ends; wait() returns once `n` have ended.
class Ends {
 public:
  void one() {
    std::lock_guard lock(m_);
    ++ended_;
    cv_.notify_all();
  }
  void wait(std::size_t n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return ended_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t ended_ = 0;
};

Clock::duration quantum_of(std::int64_t ms_arg) {
  // No turns in time: a quantum longer than any comparison.
  return ms_arg == 0 ? std::chrono::hours(24) : Clock::duration(std::chrono::milliseconds(ms_arg));
}

const char* const long_pair = "near_match/3000";

// The processor time of the calling thread (a job keeps its thread while it stands aside, and
// uses none then).
Clock::duration thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

void BM_TurnCost(benchmark::State& state) {
  const auto workers = static_cast<std::size_t>(state.range(0));
  const Pair& pair = *pair_named(long_pair);
  Turns turns;
  std::atomic<Clock::rep> cpu{0};
  for (auto _ : state) {
    JobPool pool(workers, quantum_of(state.range(1)));
    Ends ends;
    std::vector<std::shared_ptr<JobPool::Group>> groups;
    for (int i = 0; i < 4; ++i) {
      groups.push_back(pool.group(1));
      pool.post(groups.back(), [&] {
        const auto start = thread_cpu();
        compare_watched(pair, turns);
        cpu += (thread_cpu() - start).count();
        ends.one();
      });
    }
    ends.wait(4);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["turns"] = static_cast<double>(turns.count) / runs;
  state.counters["jobs_cpu_ms"] = ms(Clock::duration(cpu.load())) / runs;
}

// Kind 2 has a quantum longer than the comparison: the job never stands aside, but every check
// comes while another group waits for the one worker.
void BM_CheckCost(benchmark::State& state) {
  const Pair& pair = *pair_named(long_pair);
  const auto kind = state.range(0);
  for (auto _ : state) {
    if (kind == 0) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(report(pair).size());
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      continue;
    }
    JobPool pool(1, std::chrono::hours(24));
    Ends ends;
    Turns turns;
    const auto g = pool.group(1), other = pool.group(1);
    std::atomic<bool> started{false};
    pool.post(g, [&] {
      started = true;
      while (kind == 2 && pool.waiting() == 0) std::this_thread::yield();
      const auto start = Clock::now();
      compare_watched(pair, turns);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      ends.one();
    });
    while (!started) std::this_thread::yield();
    if (kind == 2) pool.post(other, [&] { ends.one(); });
    ends.wait(kind == 2 ? 2 : 1);
  }
}

void BM_SmallWait(benchmark::State& state) {
  const auto workers = static_cast<std::size_t>(state.range(0));
  const auto n = static_cast<std::size_t>(state.range(1));
  const Pair& big = *pair_named(long_pair);
  const Pair* small = pair_named("medium_docx") ? &*pair_named("medium_docx") : &*pair_named("near_match/200");
  double wait = 0, answer = 0;
  Turns turns;
  for (auto _ : state) {
    JobPool pool(workers, quantum_of(state.range(2)));
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    Ends ends;
    std::atomic<std::size_t> started{0};
    std::vector<std::shared_ptr<JobPool::Group>> groups;
    for (std::size_t i = 0; i < n; ++i) {
      groups.push_back(pool.group(1));
      pool.post(groups.back(), [&] {
        ++started;
        compare_watched(big, turns, abandoned);
        ends.one();
      });
    }
    // Posted once every long one is under way (no turns: once as many as the workers are).
    const std::size_t under_way = state.range(2) == 0 ? std::min(n, workers) : n;
    while (started < under_way) std::this_thread::yield();
    const auto posted = Clock::now();
    std::atomic<Clock::rep> began{0};
    Ends small_ended;
    const auto g = pool.group(1);
    pool.post(g, [&] {
      began = (Clock::now() - posted).count();
      Turns none;
      compare_watched(*small, none);
      small_ended.one();
    });
    small_ended.wait(1);
    const auto done = Clock::now() - posted;
    abandoned->store(true);
    ends.wait(n);
    wait += ms(Clock::duration(began.load()));
    answer += ms(done);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["wait_ms"] = wait / runs;
  state.counters["answer_ms"] = answer / runs;
}

const bool registered = [] {
  for (const char* name : {"near_match/16000", "identical", "a", "b", "d2000", "text1_vs_odf_part1",
                           "excel_vs_odf_part1", "bug65649_vs_excel", "medium_docx"})
    benchmark::RegisterBenchmark((std::string("check_gap/") + name).c_str(),
                                 [name](benchmark::State& s) { check_gap(s, name); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  benchmark::RegisterBenchmark("check_cost", BM_CheckCost)
      ->DenseRange(0, 2)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseManualTime();
  for (std::int64_t workers : {1, 2})
    for (std::int64_t quantum : {0, 5, 10, 20, 50, 100, 400})
      benchmark::RegisterBenchmark("turn_cost", BM_TurnCost)
          ->Args({workers, quantum})
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseRealTime();
  for (std::int64_t workers : {1, 2})
    for (std::int64_t n : {1, 2, 4, 8})
      for (std::int64_t quantum : {0, 5, 10, 20, 50, 100})
        benchmark::RegisterBenchmark("small_wait", BM_SmallWait)
            ->Args({workers, n, quantum})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
