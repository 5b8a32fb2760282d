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
  // What the report being made (HtmlDiff's make_file, make_file_utf8, make_table) holds now, in
  // bytes, in total; by default nothing is done with it. The total counts:
  //  - the two lists of lines the report works on (its own: the lists given by rvalue, or its
  //    copies of the lists given by reference; never the caller's lists given by reference), by
  //    their real capacity: 32 bytes a line, plus 4 bytes a code point of storage for every line
  //    too long to be stored inside its string;
  //  - the report's table (the cells of every row, as UTF-8, and its per-row lists) and the page
  //    (for make_file_utf8 they are one buffer: the page is written over the cells);
  //  - the marked pairs waiting in the pairing for their other side (a replaced block of lines
  //    is paired only once its second half arrives);
  //  - the line pair search's large buffers (the characters of the lines of the replaced blocks
  //    it has searched, its trees and its table of scores).
  // Small working memory (a few lines' worth at a time, the line matcher's arrays of a few
  // bytes a line) is left out, so the total is what the comparison holds within a small factor.
  //
  // It is told, on the thread that runs the report:
  //  - first, before anything is reserved, with the lists of lines alone;
  //  - BEFORE every large buffer is reserved or grown, with the total it is about to hold (a
  //    buffer being grown by copying counts twice for that moment);
  //  - after memory is let go (lines whose rows are written are released as the report goes; a
  //    grown buffer's old copy; the table once the page is made), once the total has fallen by
  //    HOLDING_STEP since last told;
  //  - as the marked pairs waiting grow and shrink, once they have moved by HOLDING_STEP;
  //  - last, once the page is made and everything else is let go, with the page alone (which
  //    the caller holds from then on).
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

// The fall in what a report holds (and the rise of its waiting pairs) that is worth telling
// holding(); rises of the large buffers are always told.
inline constexpr std::uint64_t HOLDING_STEP = std::uint64_t{1} << 20;

// The installed Interrupt's check, row count and holdings; nothing when none is installed.
void interrupt_check();
void interrupt_rows(std::size_t made);
void interrupt_holding(std::uint64_t bytes);

}  // namespace talmir::textdiff
