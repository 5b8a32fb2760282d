// What the ZIP answer costs beside the comparisons it packs: eight reports of a 25-page document
// (the first 1,000 lines of case a, about 60 KB of prose, 3% of its lines changed).
//
//   python3 ../shared/bench/gen_inputs.py /tmp/bench
//   TALMIR_BENCH_INPUTS=/tmp/bench build/<dir>/bench/bench_zip_answer
//
// BM_Comparisons   the eight reports made one after another: the comparisons' own cost
// BM_ZipWriterAdd  the eight reports packed one after another by ZipWriter::add (zlib's default
//                  level 6), the way the request thread once packed them after the jobs
// BM_PackMembers/L the eight reports packed at level L, as the jobs now do, then the archive
//                  written from the packed members; "bytes" is the archive's size
// BM_Answer/L      the whole answer through App::handle with 4 job workers (wall time), the
//                  reports packed in their jobs at level L

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compare/htmldiff.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "web/wsgitest.hpp"

namespace {

using talmir::textdiff::Lines;
using namespace talmir::wsgitest;

constexpr std::size_t kLines = 1000;
constexpr int kReports = 8;

struct Input {
  std::u32string from, to;
  std::vector<std::string> reports;
  bool ok = false;
};

std::u32string first_lines(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  std::string line, text;
  for (std::size_t n = 0; n < kLines && std::getline(f, line); ++n) text += line + "\n";
  return talmir::utf8_decode(text);
}

std::string report(const std::u32string& from, const std::u32string& to) {
  return talmir::textdiff::HtmlDiff().make_file_utf8(talmir::list_of_lines(from), talmir::list_of_lines(to));
}

const Input& input() {
  static const Input in = [] {
    Input r;
    const char* dir = std::getenv("TALMIR_BENCH_INPUTS");
    const std::string base = std::string(dir ? dir : "/tmp/bench") + "/a/";
    r.from = first_lines(base + "from.txt");
    r.to = first_lines(base + "to.txt");
    if (r.from.empty() || r.to.empty()) {
      std::fprintf(stderr, "bench_zip_answer: cannot read %s (run gen_inputs.py, set TALMIR_BENCH_INPUTS)\n",
                   base.c_str());
      return r;
    }
    for (int i = 0; i < kReports; ++i) r.reports.push_back(report(r.from, r.to));
    r.ok = true;
    return r;
  }();
  return in;
}

bool ready(benchmark::State& state) {
  if (input().ok) return true;
  state.SkipWithError("no input files");
  return false;
}

void BM_Comparisons(benchmark::State& state) {
  if (!ready(state)) return;
  const Input& in = input();
  for (auto _ : state)
    for (int i = 0; i < kReports; ++i) benchmark::DoNotOptimize(report(in.from, in.to));
}

void BM_ZipWriterAdd(benchmark::State& state) {
  if (!ready(state)) return;
  std::size_t bytes = 0;
  for (auto _ : state) {
    ZipWriter z(std::tm{});
    for (const auto& r : input().reports) z.add("a vs b.html", r);
    bytes = z.finish().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_PackMembers(benchmark::State& state) {
  if (!ready(state)) return;
  const int level = static_cast<int>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<PackedMember> packed;
    for (const auto& r : input().reports) packed.push_back(pack_member(r, level));
    ZipWriter z(std::tm{});
    for (const auto& p : packed) z.add("a vs b.html", p);
    bytes = z.finish().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Answer(benchmark::State& state) {
  if (!ready(state)) return;
  const Input& in = input();
  App app(App::Services{
      [&](const Upload& u) -> std::optional<std::u32string> {
        return u.file.name == "original" ? in.from : in.to;
      },
      [](const Lines& a, const Lines& b) { return talmir::textdiff::HtmlDiff().make_file_utf8(a, b); }});
  app.set_job_workers(4);
  WorkLimits limits;
  limits.zip_level = static_cast<int>(state.range(0));
  app.set_work_limits(limits);
  Request req;
  req.method = "POST";
  req.files.push_back({"original", "a.docx", ""});
  for (int i = 0; i < kReports; ++i) req.files.push_back({"compare", "b" + std::to_string(i) + ".docx", ""});
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Response r = app.handle(req);
    if (r.status != 200) state.SkipWithError("answer failed");
    bytes = r.body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_Comparisons)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipWriterAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackMembers)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Answer)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
