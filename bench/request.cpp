// One comparison request through the application object, in process: an upload of an original
// and one compared document answered with the Report page. Times it, then runs it once more with
// heap accounting for the largest amount of heap the request held at once.
//
// Counters: "peak_MB", the heap peak; "text_MB", the two documents' text in code points (4 bytes
// each), the unit the peak is best read in; "peak/text", their ratio (the text and its lines held
// once each come to about 2, as a line costs its text plus a little).
//
// The documents are two medium .docx files of the corpus beside the checkout, or the files named
// by TALMIR_BENCH_ORIGINAL and TALMIR_BENCH_COMPARED.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "bench/heap_count.hpp"
#include "tests/support/files.hpp"
#include "web/wsgitest.hpp"

namespace {

using talmir::wsgitest::FilePart;
using talmir::wsgitest::Request;

std::string path_of(const char* env, const char* corpus_file) {
  if (const char* p = std::getenv(env)) return p;
  return std::string(TALMIR_CORPUS) + "/docx/" + corpus_file;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void BM_ComparisonRequest(benchmark::State& state) {
  const std::string original = path_of("TALMIR_BENCH_ORIGINAL", "poi__stress003.docx");
  const std::string compared = path_of("TALMIR_BENCH_COMPARED", "tika__018367.docx");
  auto original_bytes = talmir::test::read_file(original), compared_bytes = talmir::test::read_file(compared);
  if (!original_bytes || !compared_bytes) {
    state.SkipWithError(
        "the two documents cannot be read (set TALMIR_BENCH_ORIGINAL and TALMIR_BENCH_COMPARED)");
    return;
  }
  const Request request =
      talmir::wsgitest::form_post({{"original", base_name(original), std::move(*original_bytes)},
                                   {"compare", base_name(compared), std::move(*compared_bytes)}});
  std::size_t text_bytes = 0;
  for (const FilePart& f : request.files) {
    const auto text = talmir::wsgitest::get_text(f);
    text_bytes += text ? text->size() * sizeof(char32_t) : 0;
  }
  const talmir::wsgitest::App& app = talmir::wsgitest::app();
  std::size_t answer = 0;
  for (auto _ : state) {
    const auto response = app.handle(request);
    answer = response.body.size();
    if (response.status != 200) state.SkipWithError("the request failed");
  }
  const std::int64_t peak =
      heap_count::peak_of([&] { benchmark::DoNotOptimize(app.handle(request).body.data()); });
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["text_MB"] = static_cast<double>(text_bytes) / 1e6;
  state.counters["peak/text"] = static_cast<double>(peak) / static_cast<double>(text_bytes);
  state.counters["page_MB"] = static_cast<double>(answer) / 1e6;
}

BENCHMARK(BM_ComparisonRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
