#pragma once
// The bounds on the work the comparison service takes on, each named after what it protects. The
// application holds one set (App::set_work_limits); the HTTP layer's own limits are in
// ServerSettings.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "web/memory.hpp"

namespace talmir::wsgitest {

struct WorkLimits {
  // The process's memory against many large documents at once: the document text held by the
  // requests being answered, in bytes, counted as 32 bytes and 4 per code point for each line of
  // a document (what its list of lines takes in memory; the extracted text is let go once split).
  // An original is counted once its text is split; a compared document, and the copy of the
  // original's lines its job works on, while the job holds them. A text that would pass the budget waits for
  // room; one that can never fit (larger than the budget itself) is refused at once. By default a
  // quarter of the memory the process may use, at most 1 GiB (web/memory.hpp says why).
  std::uint64_t text_budget = default_budget();
  // How long a request (or one of its jobs) waits for room in the budget before the request is
  // answered 503.
  std::chrono::milliseconds text_budget_wait{3000};

  // The size of one report: its rows (a row shows one line of each side; a document of N lines
  // makes at least N rows). The largest comparison in our corpus of real documents makes 69,281
  // rows (18.6 MB); a few kilobytes of .docx holding 100,000 empty paragraphs would make 100,000
  // rows and a 47 MB page. A comparison past the limit ends with a message instead of a page.
  std::size_t max_report_rows = 80'000;

  // The time one comparison job may take, extraction included, before it ends with a message. The
  // time it stands aside for another request's jobs (JobPool::take_turn) is not counted.
  std::chrono::milliseconds max_comparison_time{120'000};

  // The wait of a small request beside long ones: while another request's job waits for a worker, a
  // job that has held its worker this long gives it up at its next check and waits its turn in the
  // rotation (JobPool). A small comparison beside N long ones on W workers then starts after about
  // N / W quanta (bench_job_turns small_wait, long = near_match/3000, small = the medium .docx
  // pair: beside 8 long ones on 1 worker it started after 68, 83, 164, 404 and 804 ms with quanta
  // of 5, 10, 20, 50 and 100 ms, and after 5.5 s, when all 8 had ended, with none; on 2 workers
  // after 31, 40, 81, 204 and 397 ms, and 3.0 s). What turns cost hardly depends on the quantum:
  // four long comparisons on 1 worker took 1.16 to 1.21 times as long with quanta of 5 to 100 ms
  // (21 to 426 turns) as with none, and 1.12 times with 400 ms (4 turns); on 2 workers 1.08 to 1.16
  // times (turn_cost, interleaved runs on a quiet machine). That is the price of four
  // comparisons under way at once instead of one after another (peak memory 40 MB then 133 MB), not
  // of the turns themselves; so the quantum is chosen by the waits. It is longer than a normal
  // comparison takes whole (2-3 ms the medium pair's, about 9 ms its whole request), so a normal
  // request is not cut into turns; at 5 ms it was (its answer came 15-53 ms after it started). Past
  // the quantum a job runs on to its next check: the longest stretches without one are 3-27 ms on
  // the corpus's largest pairs and gen_inputs' a, b and d (100-320 ms in the first run of the
  // process), 0.2 s before the line matcher's first check on two identical texts of 60,000 lines of
  // 1,000 characters, and 84 ms on the 16,000-line near-match pair (check_gap; 0.76-0.84 s
  // before its close-pair search checked while it filled its trees).
  std::chrono::milliseconds turn_quantum{20};

  // The server's CPU against the packing of ZIP answers: the DEFLATE level of each report (1
  // fastest ... 9 smallest). On the reports of our real corpus (84 pages, 67 MB) level 1 packs at
  // 456 MB/s to 6.0% of the size, level 3 at 413 MB/s to 5.8%, zlib's default 6 at 164 MB/s to
  // 5.3%: level 1 costs a third of 6 for 14% more bytes, and level 3 buys 4% of the bytes for 10%
  // to 25% more time (zlib's figures). libdeflate, which packs them now, is about 1.7 times as
  // fast at level 1 and 2.4 times at level 6, for a few per cent fewer bytes, and level 1 is still
  // the cheapest. The packing costs about as much as the comparisons themselves, so the cheapest
  // level wins.
  int zip_level = 1;
};

}  // namespace talmir::wsgitest
