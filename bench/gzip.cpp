// What gzip costs beside the comparison whose report it compresses, per zlib level.
//
//   python3 ../shared/bench/gen_inputs.py /tmp/bench
//   TALMIR_BENCH_INPUTS=/tmp/bench build/<dir>/bench/bench_gzip
//
// Cases a to d are the generated text pairs; "docx" is the load test's pair of real documents
// (extraction included in the comparison), read from the corpus beside the checkout where it is.
// Each iteration makes the report and then compresses it, timing both, so that a changing load on
// the machine weighs on both alike. Counters: gzip/compare is the ratio of the summed times,
// size the compressed report over the plain one, report_MB the plain report.
//
// BM_Packer sets zlib beside the server's packer (web/detail/gzip.hpp, libdeflate) on the same report:
// the gzip of a text answer, the bare DEFLATE of a ZIP member at levels 1 and 6, and CRC-32.
// Counters: MB_per_s of plain input, size the packed bytes over the plain ones.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compare/differ.hpp"
#include "compare/htmldiff.hpp"
#include "tests/support/files.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "web/detail/gzip.hpp"
#include "web/wsgitest.hpp"

namespace {

// One comparison as the service makes it; empty when its inputs are missing.
std::function<std::string()> comparison(const std::string& name) {
  if (name == "docx") {
    const std::string corpus = std::string(TALMIR_SOURCE_DIR) + "/../shared/corpus/real/docx/";
    using talmir::test::file_bytes;
    const auto request = std::make_shared<const talmir::wsgitest::Request>(talmir::wsgitest::form_post(
        {{"original", "poi__stress003.docx", file_bytes(corpus + "poi__stress003.docx")},
         {"compare", "tika__018367.docx", file_bytes(corpus + "tika__018367.docx")}}));
    if (request->files[0].content.empty() || request->files[1].content.empty()) return {};
    return [request] {
      return talmir::wsgitest::extractionJob(request->files[1], *talmir::wsgitest::get_text(request->files[0]));
    };
  }
  const char* dir = std::getenv("TALMIR_BENCH_INPUTS");
  const std::string base = std::string(dir ? dir : "/tmp/bench") + "/" + name + "/";
  const std::string from = talmir::test::file_bytes(base + "from.txt"),
                    to = talmir::test::file_bytes(base + "to.txt");
  if (from.empty() || to.empty()) return {};
  const auto a = talmir::list_of_lines(talmir::utf8_decode(from));
  const auto b = talmir::list_of_lines(talmir::utf8_decode(to));
  return [a, b] { return talmir::textdiff::HtmlDiff().make_file_utf8(a, b); };
}

const char* const kCases[] = {"a", "b", "c", "d", "docx"};

void BM_CompareThenGzip(benchmark::State& state) {
  const std::string name = kCases[state.range(0)];
  const int level = static_cast<int>(state.range(1));
  const auto compare = comparison(name);
  if (!compare) {
    state.SkipWithError(("no input for case " + name).c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  double compare_s = 0, gzip_s = 0;
  std::size_t plain = 0, packed = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::string report = compare();
    const auto t1 = Clock::now();
    const std::string gz = talmir::wsgitest::gzip(report, level);
    const auto t2 = Clock::now();
    compare_s += std::chrono::duration<double>(t1 - t0).count();
    gzip_s += std::chrono::duration<double>(t2 - t1).count();
    plain = report.size();
    packed = gz.size();
  }
  state.SetLabel(name + " level " + std::to_string(level));
  state.counters["gzip/compare"] = gzip_s / compare_s;
  state.counters["size"] = static_cast<double>(packed) / static_cast<double>(plain);
  state.counters["report_MB"] = static_cast<double>(plain) / 1e6;
}

void cases(benchmark::internal::Benchmark* b) {
  for (int c = 0; c < static_cast<int>(std::size(kCases)); ++c)
    for (int level : {1, 3, 6, 9}) b->Args({c, level});
}

BENCHMARK(BM_CompareThenGzip)->Apply(cases)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// zlib in one call over the whole input, as the server packed before: windowBits 15 + 16 for a
// gzip member, -15 for a bare stream.
std::string zlib_pack(std::string_view in, int level, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

enum Packing { kGzip1, kRaw1, kRaw6, kCrc };
const char* const kPackings[] = {"gzip level 1", "raw level 1", "raw level 6", "crc32"};

void BM_Packer(benchmark::State& state) {
  const std::string name = kCases[state.range(0)];
  const bool ours = state.range(1) == 1;
  const auto packing = static_cast<Packing>(state.range(2));
  const auto compare = comparison(name);
  if (!compare) {
    state.SkipWithError(("no input for case " + name).c_str());
    return;
  }
  const std::string report = compare();
  std::size_t packed = 0;
  for (auto _ : state) {
    switch (packing) {
      case kGzip1:
        packed = (ours ? talmir::wsgitest::gzip(report, 1) : zlib_pack(report, 1, 15 + 16)).size();
        break;
      case kRaw1:
      case kRaw6: {
        const int level = packing == kRaw1 ? 1 : 6;
        packed = (ours ? talmir::wsgitest::deflate_raw(report, level) : zlib_pack(report, level, -15)).size();
        break;
      }
      case kCrc:
        benchmark::DoNotOptimize(
            ours ? talmir::wsgitest::crc32_of(report)
                 : crc32(0L, reinterpret_cast<const Bytef*>(report.data()), static_cast<uInt>(report.size())));
        packed = 4;
        break;
    }
  }
  state.SetLabel(name + " " + kPackings[packing] + (ours ? " libdeflate" : " zlib"));
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(report.size()) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["size"] = static_cast<double>(packed) / static_cast<double>(report.size());
}

void packers(benchmark::internal::Benchmark* b) {
  for (int c : {0, 4})
    for (int packing = kGzip1; packing <= kCrc; ++packing)
      for (int ours : {0, 1}) b->Args({c, ours, packing});
}

BENCHMARK(BM_Packer)->Apply(packers)->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
