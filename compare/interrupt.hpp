#pragma once
// A cooperative stop for long comparisons. Whoever runs a comparison may install an Interrupt on
// its thread for that time (Interrupt::Scope); the engine's long loops (the matcher's search, the
// differ's work loop, the pair search, the report's row loop) then call it every few thousand
// steps, and it ends the comparison by throwing Interrupted, which unwinds through the engine like
// any of its errors. With nothing installed a check costs one counter step in the loop and, every
// few thousand steps, one test of a thread-local pointer.
//
// The same Interrupt hears what a report being made holds (holding()), so that whoever runs it
// can charge the memory to a budget, and refuse it, as the comparison grows.

#include <cstddef>
#include <cstdint>

#include "compare/errors.hpp"

namespace talmir::textdiff {

// The comparison was stopped by its Interrupt; what() says why.
class Interrupted : public Error {
 public:
  using Error::Error;
};

class Interrupt {
 public:
  virtual ~Interrupt() = default;
  // Asked every few thousand steps of a long loop; throws Interrupted to stop the comparison.
  virtual void check() = 0;
  // Asked every few hundred rows of a report with the number of rows made so far; throws
  // Interrupted to stop. By default only the ordinary check.
  virtual void rows(std::size_t made) {
    (void)made;
    check();
  }
  // What the report being made holds now, in total, in bytes (HtmlDiff's make_file and
  // make_file_utf8, make_table and make_table_from, on the thread that runs them); by default
  // nothing is done with it. The total counts, by capacity:
  //  - the two lists of lines the report works on: the lists given up (Lines&&) or its copies of
  //    the lists given (const Lines&; the caller's own are not counted): 32 bytes a line, plus
  //    4 bytes a code point (and one for the end) of every line too long to be kept inside its
  //    string (close to the web service's TextBudget::weight, 32 + 4 a code point). Lines are
  //    let go as their rows are written;
  //  - the table: the cells of every row as UTF-8, and its per-row lists (17 bytes a row, 41
  //    once anchors and links are placed);
  //  - the page: for a UTF-8 page of make_file_utf8 the cell buffer itself, which the page is
  //    written over; otherwise a buffer of its own beside the table;
  //  - the marked pairs waiting in the pairing for their other side (the first half of a
  //    replaced block waits whole);
  //  - the line matcher, as 64 bytes a line of the two lists while the delta is being read;
  //  - the pair search inside replaced blocks: its per-line lists and table of scores, 4 bytes
  //    a character of every line of the blocks it has searched (and 8 a distinct character of
  //    each), its block's counts and its trees (up to 32 MiB).
  // Left out is working memory of a few lines at a time. The total is told:
  //  - first, before the report reserves anything and before it copies lists given by
  //    reference, with the lists alone (a caller that charged the lists it gives up can treat
  //    every later telling as the new size of that charge);
  //  - BEFORE every large buffer is reserved or grown (the cells, the per-row lists, the page,
  //    the matcher, the pair search's lists and trees), with the total about to be held (while
  //    a buffer is grown by copying, its old and new sizes both);
  //  - after memory is let go (lines as their rows are written, a grown buffer's old copy, the
  //    pair search's block), and as the waiting pairs come and go, each time the total has
  //    moved by HOLDING_STEP since it was last told;
  //  - last, after everything else is let go, with the finished page alone (from then on the
  //    caller's). A report that fails or is refused tells nothing more.
  // It may throw (Interrupted, or the caller's own exception, such as a budget's refusal): the
  // report unwinds, freeing all it holds, and the exception reaches the caller unchanged.
  virtual void holding(std::uint64_t bytes) { (void)bytes; }

  // Installs an Interrupt on the current thread for the scope's life (the previous one is put back
  // at its end). The Interrupt must outlive the scope.
  class Scope {
   public:
    explicit Scope(Interrupt& interrupt);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Interrupt* previous_;
  };
};

// How far what a report holds must move, by letting memory go or by pairs waiting, before
// holding() is told again; the rises of its large buffers are always told.
inline constexpr std::uint64_t HOLDING_STEP = std::uint64_t{1} << 20;

// The installed Interrupt's check, row count and holdings; nothing when none is installed.
void interrupt_check();
void interrupt_rows(std::size_t made);
void interrupt_holding(std::uint64_t bytes);

}  // namespace talmir::textdiff
