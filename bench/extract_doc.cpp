// Text of the largest real .doc files: doc2text in process, `tdiff extract` as a process, and
// Debian's antiword and catdoc on the same files. After the runs a table gives each tool's time
// as a ratio to ours. Built documents of 10,000 and 100,000 paragraphs show how doc2text scales.
//
//   bench_extract_doc [google-benchmark flags]
// The corpus is ../shared/corpus/real/doc beside the checkout, or $TALMIR_CORPUS/doc; the number of
// largest files that give text is $DOC_BENCH_FILES (default 6). Tools that are not installed are left out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "extract/docext.hpp"
#include "extract/errors.hpp"
#include "tests/support/cfb_builder.hpp"
#include "tests/support/files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path corpus_dir() {
  if (const char* env = std::getenv("TALMIR_CORPUS")) return fs::path(env) / "doc";
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "corpus" / "real" / "doc";
}

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return {};
}

// Runs a program with its output thrown away; true when it exited with status 0.
bool run_quietly(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_doc2text(benchmark::State& state, const std::string& bytes) {
  std::size_t chars = 0;
  for (auto _ : state) {
    try {
      const auto text = talmir::docext::doc2text(bytes);
      chars = text ? text->size() : 0;
      benchmark::DoNotOptimize(text);
    } catch (const talmir::ExtractError& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.counters["chars"] = static_cast<double>(chars);
}

void BM_process(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    if (!run_quietly(argv)) {
      state.SkipWithError("the program failed");
      return;
    }
  }
}

// A built document of `lines` paragraphs of 16-bit text, every fourth one holding a hyperlink
// field and every eighth one empty: how doc2text scales past the sizes the corpus offers.
void BM_doc2text_built(benchmark::State& state) {
  std::u16string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    if (i % 8 == 7)
      text += u"\r";
    else if (i % 4 == 3)
      text += u"See \x13 HYPERLINK \"http://example.org/\" \x14the example page\x15 for more.\r";
    else
      text += u"Line of ordinary prose with caf\u00E9 and \u0416 in it, number " +
              std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u".\r";
  }
  talmir::test::WordBuilder w;
  w.add16(text);
  const std::string bytes = w.build().bytes;
  for (auto _ : state) benchmark::DoNotOptimize(talmir::docext::doc2text(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_doc2text_built)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's real time per iteration, keyed by benchmark name, for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        seconds_[r.run_name.function_name] =
            r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  double seconds(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const fs::path dir = corpus_dir();
  if (!fs::is_directory(dir)) {
    std::fprintf(stderr, "no corpus at %s\n", dir.c_str());
    return 0;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".doc") files.push_back(e.path());
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return fs::file_size(a) > fs::file_size(b); });
  // Only documents that give text: the others (Word 95, encrypted) would compare a refusal with a
  // conversion.
  const char* count = std::getenv("DOC_BENCH_FILES");
  const std::size_t wanted = count ? std::strtoul(count, nullptr, 10) : 6;
  std::vector<fs::path> chosen;
  for (const fs::path& f : files) {
    if (chosen.size() >= wanted) break;
    try {
      if (talmir::docext::doc2text(talmir::test::file_bytes(f))) chosen.push_back(f);
    } catch (const talmir::ExtractError&) {
    }
  }
  files = chosen;

  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path tdiff = self.parent_path().parent_path() / "tools" / "tdiff";
  const std::string antiword = find_in_path("antiword"), catdoc = find_in_path("catdoc");

  static std::vector<std::string> contents;  // outlives the registered benchmarks
  contents.reserve(files.size());
  std::vector<std::string> names;
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    names.push_back(name);
    contents.push_back(talmir::test::file_bytes(f));
    benchmark::RegisterBenchmark(("doc2text/" + name).c_str(), BM_doc2text, contents.back())
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    if (fs::exists(tdiff))
      benchmark::RegisterBenchmark(("tdiff_extract/" + name).c_str(), BM_process,
                                   std::vector<std::string>{tdiff.string(), "extract", f.string()})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    if (!antiword.empty())
      benchmark::RegisterBenchmark(("antiword/" + name).c_str(), BM_process,
                                   std::vector<std::string>{antiword, f.string()})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    if (!catdoc.empty())
      benchmark::RegisterBenchmark(("catdoc/" + name).c_str(), BM_process,
                                   std::vector<std::string>{catdoc, f.string()})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Ratios above 1 mean that the other tool takes longer than ours.
  std::printf("\n%-52s %12s %12s %12s %12s %9s %9s %9s %9s\n", "file", "doc2text ms", "tdiff ms", "antiword ms",
              "catdoc ms", "aw/d2t", "cd/d2t", "aw/tdiff", "cd/tdiff");
  for (const std::string& n : names) {
    const double d = reporter.seconds("doc2text/" + n), t = reporter.seconds("tdiff_extract/" + n),
                 a = reporter.seconds("antiword/" + n), c = reporter.seconds("catdoc/" + n);
    auto ratio = [](double x, double y) { return x > 0 && y > 0 ? x / y : 0.0; };
    std::printf("%-52s %12.3f %12.3f %12.3f %12.3f %9.1f %9.1f %9.2f %9.2f\n", n.c_str(), d * 1e3, t * 1e3,
                a * 1e3, c * 1e3, ratio(a, d), ratio(c, d), ratio(a, t), ratio(c, t));
  }
  return 0;
}
