// What one comparison holds at its peak, and in which phase, on the three pairs that size the
// service's memory budget:
//
//   bench_report_memory --one identical|near|corpus [gzip|member|none]
//   bench_report_memory --check identical|near     the generated pair as .docx, extracted and split,
//                                                  against the lines --one feeds the engine directly
//   bench_report_memory --write DIR                the generated pairs as .docx files in DIR
//
//   identical  60,000 paragraphs of 1,000 characters ("Paragraph 00042 " and prose), the same on
//              both sides: 60 M code points a side
//   near       16,000 paragraphs "the quick brown fox jumps over the lazy dog 00042" against "the
//              quick brown cat jumps over the lazy dog 30042": every row a close pair
//   corpus     the load test's ordinary pair of the real corpus (poi__stress003.docx against
//              tika__018367.docx), extracted
//
// --one runs a job's road the way the service does: the two lists of lines are handed to
// make_file_utf8, then the page is packed as the answer's gzip copy (level 1) or as a ZIP member
// (raw DEFLATE at the work limits' level), or not at all (none: the engine alone). Heap figures come from
// bench/heap_count.hpp (the lists of lines are made while counting, so "in use" includes them); the peak
// resident set is what /usr/bin/time -v says of the whole run, with the allocator set up as the service sets it.
// The differencer and the pairing are also run on their own, on the same lists, for what they hold beyond them.
// The comparison's own account of what it holds (textdiff::Interrupt::holding) is recorded and set beside the
// heap in use.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/heap_count.hpp"
#include "compare/detail/holdings.hpp"
#include "compare/differ.hpp"
#include "compare/htmldiff.hpp"
#include "compare/interrupt.hpp"
#include "compare/mdiff.hpp"
#include "extract/document.hpp"
#include "tests/support/files.hpp"
#include "tests/support/zip_builder.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "web/allocator.hpp"
#include "web/detail/gzip.hpp"
#include "web/detail/textbudget.hpp"
#include "web/worklimits.hpp"
#include "web/zipwrite.hpp"

namespace {

namespace fs = std::filesystem;
using talmir::textdiff::Lines;

double mb(std::int64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// The resident set now and at its peak since the last reset_rss_peak(), in bytes (0 where
// /proc does not tell).
std::int64_t status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1000;
  return 0;
}
std::int64_t rss_now() { return status_kb("VmRSS:"); }
std::int64_t rss_peak() { return status_kb("VmHWM:"); }
void reset_rss_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// ---- The generated pairs, as paragraphs ---------------------------------------------------------

std::vector<std::string> identical_paragraphs() {
  static const char* const kWords[] = {"the",  "contract", "party",   "shall",  "deliver", "goods", "within",
                                       "days", "of",       "notice",  "and",    "payment", "terms", "apply",
                                       "to",   "each",     "invoice", "issued", "under",   "this",  "agreement"};
  std::vector<std::string> out;
  out.reserve(60000);
  unsigned long long state = 42;
  for (int k = 0; k < 60000; ++k) {
    char head[32];
    std::snprintf(head, sizeof head, "Paragraph %05d", k);
    std::string p = head;
    while (p.size() < 1000) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      p += ' ';
      p += kWords[(state >> 33) % (sizeof kWords / sizeof *kWords)];
    }
    p.resize(1000);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> near_paragraphs(const char* animal, int first) {
  std::vector<std::string> out;
  for (int k = 0; k < 16000; ++k) {
    char p[96];
    std::snprintf(p, sizeof p, "the quick brown %s jumps over the lazy dog %05d", animal, first + k);
    out.emplace_back(p);
  }
  return out;
}

struct Pair {
  std::vector<std::string> from, to;
};

Pair generated(const std::string& name) {
  if (name == "identical") {
    Pair p;
    p.from = identical_paragraphs();
    p.to = p.from;
    return p;
  }
  return {near_paragraphs("fox", 0), near_paragraphs("cat", 30000)};
}

// What the splitter makes of the text of these paragraphs (one line each, made by the splitter
// itself, into a list grown the way it grows one), without the whole text beside it.
Lines lines_of(const std::vector<std::string>& paragraphs) {
  Lines out;
  for (const auto& p : paragraphs)
    out.push_back(std::move(talmir::list_of_lines(talmir::utf8_decode(p + "\n"))[0]));
  return out;
}

std::string docx_of(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& p : paragraphs) body += "<w:p><w:r><w:t xml:space=\"preserve\">" + p + "</w:t></w:r></w:p>";
  return talmir::test::ZipBuilder()
      .add("word/document.xml",
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
               body + "</w:body></w:document>")
      .bytes();
}

Lines extracted_lines(const std::string& docx) {
  const auto text = talmir::document::text_of_document(docx, U"docx");
  if (!text) {
    std::fprintf(stderr, "no text extracted\n");
    std::exit(1);
  }
  return talmir::list_of_lines(*text);
}

const fs::path kCorpus = fs::path(TALMIR_CORPUS) / "docx";

// ---- The comparison's phases --------------------------------------------------------------------

// Marks the phases of a report (before its first rows, its rows, its page) from the engine's
// checks, and records what the comparison says it holds.
class Recorder : public talmir::textdiff::Interrupt {
 public:
  void check() override {}
  void rows(std::size_t) override {
    last_rows_in_use = heap_count::in_use.load();
    std::int64_t& phase = saw_rows ? rows_peak : before_rows_peak;
    phase = std::max(phase, heap_count::window());
    saw_rows = true;
  }
  void holding(std::uint64_t bytes) override {
    ++reports;
    const auto held = static_cast<std::int64_t>(bytes);
    const std::int64_t in_use = heap_count::in_use.load();
    if (held > largest) {
      largest = held;
      in_use_at_largest = in_use;
    }
    if (held > 0) worst_under = std::max(worst_under, static_cast<double>(in_use) / static_cast<double>(held));
  }

  bool saw_rows = false;
  std::int64_t before_rows_peak = 0, rows_peak = 0, last_rows_in_use = 0;
  std::int64_t reports = 0, largest = 0, in_use_at_largest = 0;
  double worst_under = 0;
};

std::int64_t heap_of(const Lines& lines) {
  return static_cast<std::int64_t>(talmir::textdiff::detail::lines_bytes(lines));
}

std::int64_t weight_of(const Lines& lines) {
  return static_cast<std::int64_t>(talmir::wsgitest::TextBudget::weight(lines));
}

int one(const std::string& name, const std::string& copy) {
  talmir::wsgitest::tune_allocator(4);  // the allocator as the service sets it up
  heap_count::in_use = 0;
  heap_count::peak = 0;
  heap_count::window_peak = 0;
  heap_count::counting = true;
  Lines from, to;
  if (name == "corpus") {
    if (!fs::exists(kCorpus / "poi__stress003.docx") || !fs::exists(kCorpus / "tika__018367.docx")) {
      std::fprintf(stderr, "the corpus is not beside the checkout (%s)\n", kCorpus.c_str());
      return 1;
    }
    from = extracted_lines(talmir::test::file_bytes(kCorpus / "poi__stress003.docx"));
    to = extracted_lines(talmir::test::file_bytes(kCorpus / "tika__018367.docx"));
  } else {
    const Pair p = generated(name);
    from = lines_of(p.from);
    to = lines_of(p.to);
  }
  const std::int64_t base = heap_count::in_use.load();
  heap_count::peak = base;
  std::printf("pair %s: %zu and %zu lines\n", name.c_str(), from.size(), to.size());
  std::printf("  lines: heap %.1f MB (weight as the text budget counts it: %.1f MB)\n",
              mb(heap_of(from) + heap_of(to)), mb(weight_of(from) + weight_of(to)));

  heap_count::window();
  {
    auto delta = talmir::textdiff::ndiff(from, to);
    std::u32string line;
    while (delta.next(line)) {
    }
  }
  std::printf("  differencer alone, pulled to its end: peak %.1f MB beyond the lines\n",
              mb(heap_count::window() - base));
  {
    auto pairs = talmir::textdiff::_mdiff(from, to);
    talmir::textdiff::MarkedPair p;
    while (pairs.next(p)) {
    }
  }
  std::printf("  pairing (with its differencer), pulled to its end: peak %.1f MB beyond the lines\n",
              mb(heap_count::window() - base));

  // The job starts on an allocator that has given its free memory back, as the service's does
  // once idle; the resident set is followed from here.
  malloc_trim(0);
  reset_rss_peak();
  const std::int64_t rss_start = rss_now();
  Recorder recorder;
  std::string page;
  double seconds = 0;
  {
    const talmir::textdiff::Interrupt::Scope scope(recorder);
    heap_count::window();
    const auto t0 = std::chrono::steady_clock::now();
    page = talmir::textdiff::HtmlDiff().make_file_utf8(std::move(from), std::move(to));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const std::int64_t page_peak = heap_count::window();
  const std::int64_t rss_report = rss_peak();
  const std::int64_t after_page = heap_count::in_use.load();
  std::printf(
      "  report: peak before its first rows %.1f MB, during the rows %.1f MB, while the page is made %.1f MB\n",
      mb(recorder.before_rows_peak), mb(recorder.rows_peak), mb(page_peak));
  std::printf("  report: %.2f s\n", seconds);
  std::printf("  report: in use when the rows are done %.1f MB; the page %.1f MB (capacity %.1f MB)\n",
              mb(recorder.last_rows_in_use), mb(static_cast<std::int64_t>(page.size())),
              mb(static_cast<std::int64_t>(page.capacity())));
  std::int64_t copy_size = 0, copy_capacity = 0;
  if (copy == "none") {
    // the engine alone: its page is all the job holds
  } else if (copy == "member") {
    const auto m = talmir::wsgitest::pack_member(page, talmir::wsgitest::WorkLimits{}.zip_level);
    copy_size = static_cast<std::int64_t>(m.deflated.size());
    copy_capacity = static_cast<std::int64_t>(m.deflated.capacity());
  } else {
    const std::string z = talmir::wsgitest::gzip(page, 1);
    copy_size = static_cast<std::int64_t>(z.size());
    copy_capacity = static_cast<std::int64_t>(z.capacity());
  }
  const std::int64_t copy_peak = heap_count::window();
  std::printf(
      "  copy (%s): %.1f MB (capacity %.1f MB); peak with the page %.1f MB, in use after the page %.1f MB\n",
      copy == "member" ? "ZIP member"
      : copy == "none" ? "none"
                       : "gzip level 1",
      mb(copy_size), mb(copy_capacity), mb(copy_peak), mb(after_page));
  std::printf("  peak heap from the lists on: %.1f MB\n", mb(heap_count::peak.load()));
  std::printf(
      "  resident set: %.1f MB at the start of the report, peak %.1f MB during it, %.1f MB with the copy\n",
      mb(rss_start), mb(rss_report), mb(rss_peak()));
  if (recorder.reports > 0)
    std::printf(
        "  holding(): %lld reports, largest %.1f MB (heap in use then %.1f MB); in use at most %.2f x "
        "the total reported\n",
        static_cast<long long>(recorder.reports), mb(recorder.largest), mb(recorder.in_use_at_largest),
        recorder.worst_under);
  heap_count::counting = false;
  return 0;
}

int check(const std::string& name) {
  const Pair p = generated(name);
  const bool same =
      extracted_lines(docx_of(p.from)) == lines_of(p.from) && extracted_lines(docx_of(p.to)) == lines_of(p.to);
  std::printf("%s: extraction gives %s lines\n", name.c_str(), same ? "the same" : "OTHER");
  return same ? 0 : 1;
}

int write(const fs::path& dir) {
  fs::create_directories(dir);
  for (const char* name : {"identical", "near"}) {
    const Pair p = generated(name);
    std::ofstream(dir / (std::string(name) + "-from.docx"), std::ios::binary) << docx_of(p.from);
    std::ofstream(dir / (std::string(name) + "-to.docx"), std::ios::binary) << docx_of(p.to);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--one" &&
      (args[1] == "identical" || args[1] == "near" || args[1] == "corpus"))
    return one(args[1], args.size() > 2 ? args[2] : "gzip");
  if (args.size() == 2 && args[0] == "--check" && (args[1] == "identical" || args[1] == "near"))
    return check(args[1]);
  if (args.size() == 2 && args[0] == "--write") return write(args[1]);
  std::fprintf(stderr,
               "usage: bench_report_memory --one identical|near|corpus [gzip|member|none]\n"
               "       bench_report_memory --check identical|near\n"
               "       bench_report_memory --write DIR\n");
  return 2;
}
